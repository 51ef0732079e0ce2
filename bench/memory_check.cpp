// How much memory the program holds for a large frame: the real main window, offscreen,
// first empty, then with a 4096 x 4096 24-bit frame open (and its star found and profiled,
// as a user starts), then with the timer refresh on while the capture simulator keeps
// writing new frames under the file's name. Prints the
// resident and peak sizes of each stage beside the empty window's, and fails (exit code 1)
// when the timer stage holds more than the empty window plus 2.5 decoded frames.
//
//   nuvarel_memory_check [--seconds S] [--side N] [--corner]
//
// --corner leaves the scan point at (0, 0), where the two sample pixels may miss a change:
// the picture and the comparison surface then hold different frames, and a load beside
// them makes three for a moment.

#include "imaging/io/LeaseBreakSignal.h"
#include "ui/orvane_hauptunit.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

class OpenTheFrame final : public UserDialogs {
  public:
    explicit OpenTheFrame(QString name) : name_(std::move(name)) {}
    std::optional<QString> chooseFile(QWidget*, const QString&) override { return name_; }
    void showMessage(QWidget*, const QString&) override {}
    void showError(QWidget*, const QString& message) override {
        ++errors;
        lastError = message;
    }

    int errors = 0;
    QString lastError;

  private:
    QString name_;
};

struct Memory {
    long long resident = 0; // kB
    long long peak = 0;     // kB
};

// VmRSS and VmHWM from /proc/self/status.
Memory memoryNow() {
    Memory m;
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:")
            status >> m.resident;
        else if (key == "VmHWM:")
            status >> m.peak;
        status.ignore(1 << 20, '\n');
    }
    return m;
}

void runEventsFor(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

void printStage(const char* stage, const Memory& m, const Memory& empty) {
    std::printf("%-34s %8.1f MB %8.1f MB %+9.1f MB %+9.1f MB\n", stage, m.resident / 1024.0,
                m.peak / 1024.0, (m.resident - empty.resident) / 1024.0,
                (m.peak - empty.resident) / 1024.0);
}

void quietOffscreenPlatform(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type != QtWarningMsg || !message.contains(QLatin1String("propagateSizeHints")))
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

} // namespace

int main(int argc, char** argv) {
    int seconds = 20;
    int side = 4096;
    bool corner = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--corner")
            corner = true;
        else if (option == "--seconds" && i + 1 < argc)
            seconds = std::atoi(argv[++i]);
        else if (option == "--side" && i + 1 < argc)
            side = std::atoi(argv[++i]);
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    qInstallMessageHandler(quietOffscreenPlatform);
    QApplication app(argc, argv);
    nuvarel::installLeaseBreakHandler();

    QTemporaryDir folder;
    const QString frame = QDir(folder.path()).filePath("frame.bmp");
    OpenTheFrame dialogs(frame);
    ResetFormState();
    TForm2 form(dialogs);
    form.show();
    runEventsFor(1000);
    const Memory empty = memoryNow();

    // The writer: a new frame of the same sky as fast as it can render one, each renamed over
    // the file's name so that every load meets a whole frame.
    QProcess simulator;
    simulator.start(NUVAREL_CAPTURE_SIM,
                    {"--output", frame, "--width", QString::number(side), "--height",
                     QString::number(side), "--depth", "24", "--mode", "rename", "--interval",
                     "100", "--brightness", "2000", "--quiet"});
    QElapsedTimer waited;
    waited.start();
    while (!QFileInfo::exists(frame) && waited.elapsed() < 60000)
        runEventsFor(50);
    if (!QFileInfo::exists(frame)) {
        std::fprintf(stderr, "the capture simulator wrote no frame\n");
        return 2;
    }

    // As the user starts: open the frame, find the star, profile it.
    form.SpeedButton3->click();
    if (!corner) {
        form.SpeedButton1->click();
        form.SpeedButton5->click();
    }
    runEventsFor(1000);
    const Memory opened = memoryNow();

    form.SpeedButton8->click();
    int profiles = 0;
    QString label = form.Label1->text();
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < seconds * 1000) {
        runEventsFor(20);
        if (form.Label1->text() != label) {
            ++profiles;
            label = form.Label1->text();
        }
    }
    form.SpeedButton8->click();
    const Memory watching = memoryNow();
    simulator.kill();
    simulator.waitForFinished();

    const double frameMb = double(side) * side * 3 / (1024.0 * 1024.0);
    const double budgetMb = empty.resident / 1024.0 + 2.5 * frameMb;
    std::printf("%-34s %11s %11s %12s %12s\n", "", "resident", "peak", "over empty", "peak over");
    printStage("empty window", empty, empty);
    printStage(corner ? "frame open" : "frame open, star profiled", opened, empty);
    printStage("timer on, file changing", watching, empty);
    std::printf(
        "\ndecoded frame %.1f MB (%d x %d, 24 bits); budget: empty + 2.5 frames = %.1f MB\n",
        frameMb, side, side, budgetMb);
    std::printf("%d profiles drawn in %d s, %d error boxes%s%s\n", profiles, seconds,
                dialogs.errors, dialogs.errors ? ", the last: " : "",
                qPrintable(dialogs.lastError));
    const bool within = watching.peak / 1024.0 <= budgetMb;
    std::printf("peak %s the budget\n", within ? "within" : "OVER");
    return within ? 0 : 1;
}
