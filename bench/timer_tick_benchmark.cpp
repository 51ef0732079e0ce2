// The work the running program repeats: a timer tick that finds a changed frame (load into
// the comparison surface, compare, reload, profile, repaint), a tick on an unchanged frame,
// and one step of a scroll bar on a 4096 x 4096 frame (reload, marker, repaint). The main
// window is real and shown on the offscreen platform, so a repaint is what the user's screen
// would get: the dirty part of the window.

#include "BenchFrames.h"

#include "ui/orvane_hauptunit.h"

#include <QApplication>
#include <QPushButton>
#include <QScrollBar>
#include <benchmark/benchmark.h>

namespace {

class OpenOnce final : public UserDialogs {
  public:
    explicit OpenOnce(const std::string& name) : name_(QString::fromStdString(name)) {}
    std::optional<QString> chooseFile(QWidget*, const QString&) override { return name_; }
    void showMessage(QWidget*, const QString&) override {}
    void showError(QWidget*, const QString& message) override { errors << message; }

    QStringList errors;

  private:
    QString name_;
};

// The window with `frame` opened and painted.
struct OpenWindow {
    explicit OpenWindow(const bench::Frame& frame) : dialogs(frame.path) {
        ResetFormState();
        form = std::make_unique<TForm2>(dialogs);
        form->show();
        form->SpeedButton3->click();
        repaint();
    }
    void repaint() { QApplication::processEvents(); }
    bool failed(benchmark::State& state) const {
        if (dialogs.errors.isEmpty())
            return false;
        state.SkipWithError(dialogs.errors.first().toStdString().c_str());
        return true;
    }

    OpenOnce dialogs;
    std::unique_ptr<TForm2> form;
};

void BM_TickChanged(benchmark::State& state) {
    const bench::Frame& a = bench::frame("1080p_24");
    const QString names[] = {QString::fromStdString(a.nextPath), QString::fromStdString(a.path)};
    OpenWindow window(a);
    // The scan point on the star, whose brightness differs between the two frames.
    ScanX = a.width / 2;
    ScanY = a.height / 2;
    int next = 0;
    for (auto _ : state) {
        // As if the capture program had saved the other frame under the name.
        window.form->OpenDialog1.FileName = names[next];
        next ^= 1;
        window.form->Timer1Timer();
        window.repaint();
    }
    if (ProfileColor == nuvarel::clBlue && state.iterations() < 4)
        state.SkipWithError("no change was found");
    window.failed(state);
}
BENCHMARK(BM_TickChanged)->Unit(benchmark::kMillisecond);

void BM_TickUnchanged(benchmark::State& state) {
    OpenWindow window(bench::frame("1080p_24"));
    for (auto _ : state) {
        window.form->Timer1Timer();
        window.repaint();
    }
    if (ProfileColor != nuvarel::clBlue)
        state.SkipWithError("an unchanged frame was profiled");
    window.failed(state);
}
BENCHMARK(BM_TickUnchanged)->Unit(benchmark::kMillisecond);

void BM_ScrollStep(benchmark::State& state) {
    OpenWindow window(bench::frame("4096_24"));
    QScrollBar* bar = window.form->ScrollBar1;
    int step = 0;
    for (auto _ : state) {
        bar->setValue(200 + (step ^= 1));
        window.repaint();
    }
    window.failed(state);
}
BENCHMARK(BM_ScrollStep)->Unit(benchmark::kMillisecond);

} // namespace
