#include "BenchFiles.h"

#include "ui/orvane_hauptunit.h"

#include <QPushButton>
#include <benchmark/benchmark.h>

// One timer tick on an unchanged 1920 x 1080 frame, beside reading the same file's bytes:
// an idle watch should cost little more than looking at the file.
namespace {

class OpenOnce final : public UserDialogs {
  public:
    explicit OpenOnce(QString name) : name_(std::move(name)) {}
    std::optional<QString> chooseFile(QWidget*, const QString&) override { return name_; }
    void showMessage(QWidget*, const QString&) override {}
    void showError(QWidget*, const QString& message) override {
        throw std::runtime_error(message.toStdString());
    }

  private:
    QString name_;
};

const std::string& frameFile() {
    static const std::string path =
        bench::writeTemporary("nuvarel-tick.bmp", bench::frame24(1920, 1080));
    return path;
}

void BM_TimerTickUnchanged(benchmark::State& state) {
    OpenOnce dialogs(QString::fromStdString(frameFile()));
    ResetFormState();
    TForm2 form(dialogs);
    form.SpeedButton3->click();
    for (auto _ : state)
        form.Timer1Timer();
    if (ProfileColor != nuvarel::clBlue)
        state.SkipWithError("an unchanged file was profiled");
}
BENCHMARK(BM_TimerTickUnchanged)->Unit(benchmark::kMillisecond);

void BM_PlainReadOfTheFrame(benchmark::State& state) {
    std::vector<std::uint8_t> buffer;
    for (auto _ : state)
        benchmark::DoNotOptimize(bench::plainRead(frameFile(), buffer));
}
BENCHMARK(BM_PlainReadOfTheFrame)->Unit(benchmark::kMillisecond);

} // namespace
