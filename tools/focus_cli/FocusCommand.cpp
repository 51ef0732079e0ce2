// The automatic focus from the command line: the INDI devices readied, the star chosen, the
// V-curve run (focus/VCurveRun.h) or, on a Bahtinov mask's pattern, the run along its error
// (focus/BahtinovRun.h), its commands carried to the devices by indi/RunDriver.h in this
// thread's event loop: the same driver as the focus window's, so a stop, a fault and the way
// back go the same in both.
//
// Deadlines: every answer a device owes (connecting, a setting) is waited for 30 s; a move
// 30 s, longer for a long way at the speed the focuser showed, and the way back after a
// focuser that let its deadline run out 5 s (RunDriver); an image its exposure time and 30 s
// more. So a fault shows within a deadline of when the answer was due, including the
// focuser's way back, and a camera that stopped answering is not waited for again to put its
// frame back. A server that is not there fails at once.

#include "FocusCommand.h"

#include "focus/BahtinovRun.h"
#include "focus/FocusDriver.h"
#include "focus/VCurveRun.h"
#include "indi/IndiClient.h"
#include "indi/IndiFocusHardware.h"
#include "indi/RunDriver.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <unistd.h>

namespace nuvarel::focuscli {

using namespace std::chrono_literals;

namespace {

constexpr std::chrono::milliseconds AnswerDeadline = 30s;
constexpr std::chrono::milliseconds ImageAnswer = 20s;
constexpr std::chrono::milliseconds RestoreDeadline = 5s;
// How often a stop asked for by a signal is looked for while the run waits.
constexpr int StopPollMs = 50;
// The kinds of properties a device defines once connected follow its CONNECTION at once.
constexpr int PropertiesMs = 5000;
// A server announces the devices it runs as soon as asked; a device list that has not grown
// for this long holds all there are.
constexpr qint64 DeviceListSettledMs = 3000;
constexpr qint64 EmptyServerMs = 10000;

// A failure before the run: the message goes to standard error as it is.
struct CommandFailure : std::runtime_error {
    explicit CommandFailure(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// libindiclient tells standard error about every connection it opens and closes; that is
// not ours to say, and standard error carries only a failure here.
class QuietStandardError {
  public:
    QuietStandardError() {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && null >= 0)
            ::dup2(null, STDERR_FILENO);
        if (null >= 0)
            ::close(null);
    }
    ~QuietStandardError() {
        std::fflush(stderr);
        if (saved_ >= 0) {
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
        }
    }
    QuietStandardError(const QuietStandardError&) = delete;
    QuietStandardError& operator=(const QuietStandardError&) = delete;

  private:
    int saved_ = -1;
};

void printLine(std::FILE* to, const std::string& line) {
    std::fputs(line.c_str(), to);
    std::fputc('\n', to);
    std::fflush(to);
}

QString listed(const QStringList& names) {
    return names.isEmpty() ? QString("none") : "\"" + names.join("\", \"") + "\"";
}

// Waits for both devices; a name the server does not have fails as soon as its device list
// stops growing, with the message that lists those it has.
void waitForDevices(indi::IndiClient& client, const QStringList& names) {
    const auto missing = [&]() -> QString {
        for (const QString& n : names)
            if (!client.hasDevice(n))
                return n;
        return {};
    };
    QElapsedTimer clock;
    clock.start();
    QStringList seen = client.devices();
    qint64 changed = 0;
    while (clock.elapsed() < AnswerDeadline.count()) {
        if (missing().isEmpty())
            return;
        client.waitUntil([&] { return missing().isEmpty() || !client.isConnected(); }, 250);
        if (!client.isConnected())
            throw CommandFailure("The INDI server at " + client.server() + " went away");
        if (client.devices() != seen) {
            seen = client.devices();
            changed = clock.elapsed();
        }
        const qint64 quiet = clock.elapsed() - changed;
        if (missing().isEmpty() || quiet > (seen.isEmpty() ? EmptyServerMs : DeviceListSettledMs))
            break;
    }
    if (!missing().isEmpty())
        throw CommandFailure(client.unknownDeviceMessage(missing()));
}

void connectDevice(indi::IndiClient& client, const QString& device, const char* property,
                   const QString& kind, const QStringList& ofKind) {
    QString error;
    if (!client.connectDeviceAndWait(device, int(AnswerDeadline.count()), &error))
        throw CommandFailure(error);
    if (!client.waitUntil([&] { return client.property(device, property).has_value(); },
                          PropertiesMs))
        throw CommandFailure(QString("\"%1\" is not a %2 (it has no %3); the server's %2s: %4")
                                 .arg(device, kind, property, listed(ofKind)));
}

QString measureFailure(const StarMeasurement& m) {
    switch (m.status) {
    case StarMeasurement::Status::HotPixel:
        return "only a hot pixel stands there";
    case StarMeasurement::Status::Blended:
        return "two stars too close to tell apart";
    case StarMeasurement::Status::Edge:
        return "the star is cut by the frame's edge";
    default:
        return "nothing stands out of the sky's noise there";
    }
}

bool parsePositive(const QString& text, double* out) {
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (!ok || !(v > 0) || !std::isfinite(v))
        return false;
    *out = v;
    return true;
}

bool parseCount(const QString& text, int minimum, int* out) {
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok || v < minimum)
        return false;
    *out = v;
    return true;
}

} // namespace

QString usage() {
    return "Usage: nuvarel-focus --server HOST[:PORT] --camera NAME --focuser NAME\n"
           "                     [--method auto|hfd|bahtinov] [--exposure SECONDS]\n"
           "                     [--points N] [--step STEPS] [--backlash STEPS] [--star X,Y]\n"
           "\n"
           "Focuses a telescope automatically over INDI: takes a frame and picks the brightest\n"
           "star away from the edges. Through a Bahtinov mask, reads the mask's focus error,\n"
           "moves the focuser a step to see how the error changes and moves to where it is\n"
           "zero, in three or four exposures; without one, samples the star's half-flux\n"
           "diameter (HFD) across best focus, fits the V-curve and moves the focuser to its\n"
           "bottom. Prints one line per exposure, \"position P  HFD H\" or \"position P\n"
           "Bahtinov E\" (E the signed error in pixels), and last \"best focus P  HFD H\" or\n"
           "\"best focus P  Bahtinov E\" (exit status 0); an HFD line ends in \"  saturated\"\n"
           "when the camera clipped the star's core. On failure a message on standard\n"
           "error, exit status 1, the focuser back where it started.\n"
           "\n"
           "  --server HOST[:PORT]  the INDI server (port 7624 unless given)\n"
           "  --camera NAME         the camera's INDI device name\n"
           "  --focuser NAME        the focuser's INDI device name (an absolute focuser)\n"
           "  --method METHOD       auto (default): by the mask when the first frame shows its\n"
           "                        pattern about the star, else by the HFD; hfd: the V-curve;\n"
           "                        bahtinov: by the mask, failing when there is no pattern\n"
           "  --exposure SECONDS    each exposure (default 1)\n"
           "  --points N            samples on the V-curve, at least 5 (default 7)\n"
           "  --step STEPS          spacing of the samples around best focus (default: from\n"
           "                        the star's sizes); with the mask, the first move (default:\n"
           "                        a twentieth of the focuser's range)\n"
           "  --backlash STEPS      the focuser's play; every position is approached moving\n"
           "                        inward, a move outward first goes this far past (default 0)\n"
           "  --star X,Y            focus on the star at this pixel of the camera's whole\n"
           "                        frame instead of picking one\n"
           "  -h, --help            this text\n";
}

ParsedArguments parseArguments(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({"h", "help"}, "");
    const QCommandLineOption server("server", "", "HOST[:PORT]");
    const QCommandLineOption camera("camera", "", "NAME");
    const QCommandLineOption focuser("focuser", "", "NAME");
    const QCommandLineOption exposure("exposure", "", "SECONDS");
    const QCommandLineOption points("points", "", "N");
    const QCommandLineOption step("step", "", "STEPS");
    const QCommandLineOption backlash("backlash", "", "STEPS");
    const QCommandLineOption star("star", "", "X,Y");
    const QCommandLineOption method("method", "", "METHOD");
    parser.addOptions(
        {help, server, camera, focuser, exposure, points, step, backlash, star, method});

    ParsedArguments out;
    // QCommandLineParser wants the program's name first.
    if (!parser.parse(QStringList{"nuvarel-focus"} + arguments)) {
        out.error = parser.errorText();
        return out;
    }
    if (parser.isSet(help)) {
        out.help = true;
        return out;
    }
    if (!parser.positionalArguments().isEmpty()) {
        out.error = "unexpected argument \"" + parser.positionalArguments().first() + "\"";
        return out;
    }
    FocusOptions o;
    for (const auto* required : {&server, &camera, &focuser}) {
        if (!parser.isSet(*required) || parser.value(*required).trimmed().isEmpty()) {
            out.error = "--" + required->names().first() + " is needed";
            return out;
        }
    }
    o.server = parser.value(server).trimmed();
    o.camera = parser.value(camera);
    o.focuser = parser.value(focuser);
    if (parser.isSet(exposure) && !parsePositive(parser.value(exposure), &o.exposureSeconds)) {
        out.error = "--exposure wants seconds above 0, not \"" + parser.value(exposure) + "\"";
        return out;
    }
    if (parser.isSet(points) && !parseCount(parser.value(points), 5, &o.points)) {
        out.error =
            "--points wants a whole number of 5 or more, not \"" + parser.value(points) + "\"";
        return out;
    }
    if (parser.isSet(step) && !parseCount(parser.value(step), 1, &o.step)) {
        out.error =
            "--step wants a whole number of steps above 0, not \"" + parser.value(step) + "\"";
        return out;
    }
    if (parser.isSet(backlash) && !parseCount(parser.value(backlash), 0, &o.backlash)) {
        out.error = "--backlash wants a whole number of steps, 0 or more, not \"" +
                    parser.value(backlash) + "\"";
        return out;
    }
    if (parser.isSet(method)) {
        const QString m = parser.value(method).trimmed().toLower();
        if (m == "auto")
            o.method = FocusMethod::Auto;
        else if (m == "hfd")
            o.method = FocusMethod::Hfd;
        else if (m == "bahtinov")
            o.method = FocusMethod::Bahtinov;
        else {
            out.error =
                "--method wants auto, hfd or bahtinov, not \"" + parser.value(method) + "\"";
            return out;
        }
    }
    if (parser.isSet(star)) {
        const QStringList xy = parser.value(star).split(',');
        bool okX = false, okY = false;
        const int x = xy.size() == 2 ? xy[0].trimmed().toInt(&okX) : 0;
        const int y = xy.size() == 2 ? xy[1].trimmed().toInt(&okY) : 0;
        if (!okX || !okY || x < 0 || y < 0) {
            out.error = "--star wants the pixel X,Y (two whole numbers, 0 or more), not \"" +
                        parser.value(star) + "\"";
            return out;
        }
        o.star = QPoint(x, y);
    }
    out.options = o;
    return out;
}

namespace {

int focusWith(indi::IndiClient& client, const FocusOptions& options,
              const std::atomic<bool>* stop) {
    indi::IndiFocusHardware::Settings settings;
    settings.exposureSeconds = options.exposureSeconds;
    const bool maskWanted = options.method != FocusMethod::Hfd;
    indi::IndiFocusHardware hardware(client, options.camera, options.focuser, settings);
    const auto imageDeadline =
        std::chrono::milliseconds(std::llround(options.exposureSeconds * 1000)) + ImageAnswer;
    bool cameraTouched = false;

    try {
        QString error;
        bool connected = false;
        {
            QuietStandardError quiet;
            connected = client.connectToServer(options.server, &error);
        }
        if (!connected)
            throw CommandFailure(error);
        waitForDevices(client, {options.camera, options.focuser});
        connectDevice(client, options.camera, "CCD_EXPOSURE", "camera", client.cameras());
        connectDevice(client, options.focuser, "ABS_FOCUS_POSITION", "focuser", client.focusers());
        // A connected device defines its properties one after another; the frame and the
        // sensor's size follow the exposure's a moment later. A camera without them fails
        // with a message of its own below.
        client.waitUntil(
            [&] {
                for (const char* name : {"CCD_FRAME", "CCD_INFO", "CCD_BINNING"})
                    if (!client.property(options.camera, name))
                        return false;
                return true;
            },
            PropertiesMs);
        const auto limits = client.focuserLimits(options.focuser);
        if (!limits || limits->minimum >= limits->maximum)
            throw CommandFailure(options.focuser + " announces no range for its position");

        // The first frame: the whole sensor, to find the star on.
        cameraTouched = true;
        const indi::FrameHandle whole = hardware.wholeFrame(imageDeadline);
        // The mask's pattern is read off the spikes, so the brightest star serves it even
        // saturated; the HFD wants one that is not.
        const auto pick = [&](bool saturatedToo) {
            const auto picked = indi::pickFocusStar(*whole, hardware.cameraTop(), 32, saturatedToo);
            if (!picked)
                throw CommandFailure(
                    QString("No star to focus on in %1's %2 s frame: none stands whole, alone "
                            "and unsaturated away from the edges (change the exposure, or "
                            "give --star X,Y)")
                        .arg(options.camera)
                        .arg(options.exposureSeconds));
            return *picked;
        };
        QPointF star;
        if (options.star) {
            star = *options.star;
            if (star.x() >= whole->width || star.y() >= whole->height)
                throw CommandFailure(QString("--star %1,%2 lies outside the camera's %3 x %4 frame")
                                         .arg(options.star->x())
                                         .arg(options.star->y())
                                         .arg(whole->width)
                                         .arg(whole->height));
        } else {
            star = pick(maskWanted);
        }
        const auto where = [&] {
            return QString("%1,%2").arg(std::lround(star.x())).arg(std::lround(star.y()));
        };
        const auto patternAt = [&](QPointF at) {
            return indi::bahtinovNear(*whole, int(std::lround(at.x())), int(std::lround(at.y())),
                                      hardware.cameraTop())
                .found;
        };
        // The first frame decides: a pattern about the star means the mask is on. Decided
        // before the camera is aimed, which reads out a square about one star only.
        bool mask = maskWanted && !options.star && patternAt(star);
        if (maskWanted && !mask && !options.star && options.method == FocusMethod::Auto)
            star = pick(false); // no mask after all: the HFD wants an unsaturated star
        // The pattern's faint spikes want a wider square read out, the HFD alone does not.
        hardware.readBahtinov(mask || (maskWanted && options.star.has_value()));
        const StarMeasurement m = hardware.aimAt(*whole, star, AnswerDeadline);
        if (!indi::focusable(m))
            throw CommandFailure("No star to focus on at " + where() + " of " + options.camera +
                                 "'s frame: " + measureFailure(m));
        if (maskWanted && options.star) {
            mask = patternAt(QPointF(m.x, m.y));
            hardware.readBahtinov(mask);
        }
        if (options.method == FocusMethod::Bahtinov && !mask)
            throw CommandFailure("No Bahtinov pattern about the star at " + where() + " of " +
                                 options.camera +
                                 "'s frame: is the mask on? (--method hfd focuses without it)");
        if (!mask && indi::starSaturated(*whole, m, hardware.cameraTop()))
            throw CommandFailure("The star at " + where() + " is saturated: shorten the exposure");

        // The run starts where the focuser stands, and no target goes to one that moves.
        if (!client.waitUntil(
                [&] { return !client.isConnected() || !client.focuserBusy(options.focuser); },
                int(AnswerDeadline.count())))
            throw CommandFailure(options.focuser + " is still moving after " +
                                 QString::number(AnswerDeadline.count() / 1000) + " s");
        const int start = hardware.focuserPosition();
        std::unique_ptr<focus::FocusProcedure> run;
        if (mask) {
            focus::BahtinovSettings bahtinov;
            bahtinov.probe = options.step;
            bahtinov.backlash = options.backlash;
            bahtinov.minPosition = limits->minimum;
            bahtinov.maxPosition = limits->maximum;
            run = std::make_unique<focus::BahtinovRun>(start, bahtinov);
        } else {
            focus::VCurveSettings vcurve;
            vcurve.points = options.points;
            vcurve.step = options.step;
            vcurve.backlash = options.backlash;
            vcurve.minPosition = limits->minimum;
            vcurve.maxPosition = limits->maximum;
            run = std::make_unique<focus::VCurveRun>(start, vcurve);
        }

        // Each exposure's line as it comes; the last one once the run has ended.
        indi::RunDriver driver(client);
        std::optional<focus::FocusOutcome> outcome;
        QEventLoop loop;
        QObject::connect(&driver, &indi::RunDriver::exposed,
                         [&](int position, const focus::Measured& m) {
                             printLine(stdout, focus::exposureLine(position, m, run->measure()));
                         });
        QObject::connect(&driver, &indi::RunDriver::finished, [&](const focus::Finished& done) {
            outcome = done;
            loop.quit();
        });
        QObject::connect(&driver, &indi::RunDriver::failed, [&](const focus::Failed& failure) {
            outcome = failure;
            loop.quit();
        });
        // A signal handler may only set a flag; the event loop looks at it.
        QTimer stopWatch;
        QObject::connect(&stopWatch, &QTimer::timeout, [&] {
            if (stop && stop->load())
                driver.stop();
        });
        stopWatch.start(StopPollMs);
        driver.start(
            *run, {options.camera, options.focuser, options.exposureSeconds},
            [&](const indi::FitsFrame& frame) { return hardware.read(frame); },
            hardware.takeFirstReading());
        if (stop && stop->load())
            driver.stop();
        if (!outcome)
            loop.exec();
        stopWatch.stop();

        std::string last = focus::outcomeLine(*outcome);
        const auto* failed = std::get_if<focus::Failed>(&*outcome);
        if (!failed || failed->kind != focus::FailureKind::CameraFault)
            hardware.restoreCamera(RestoreDeadline);
        if (!failed) {
            printLine(stdout, last);
            return 0;
        }
        if (failed->kind == focus::FailureKind::FocuserMissed &&
            !driver.lastMoveProblem().isEmpty())
            last += " (" + driver.lastMoveProblem().toStdString() + ")";
        printLine(stderr, last);
        return 1;
    } catch (const CommandFailure& failure) {
        if (cameraTouched)
            hardware.restoreCamera(RestoreDeadline);
        printLine(stderr, std::string("nuvarel-focus: ") + failure.what());
    } catch (const focus::HardwareFault& fault) {
        if (cameraTouched && fault.device() != focus::Device::Camera)
            hardware.restoreCamera(RestoreDeadline);
        printLine(stderr, std::string("nuvarel-focus: ") + fault.what());
    }
    return 1;
}

} // namespace

int runFocusCommand(const FocusOptions& options, const std::atomic<bool>* stop) {
    indi::IndiClient client;
    client.setDeadlineMs(int(AnswerDeadline.count()));
    const int status = focusWith(client, options, stop);
    QuietStandardError quiet;
    client.disconnectFromServer();
    return status;
}

} // namespace nuvarel::focuscli
