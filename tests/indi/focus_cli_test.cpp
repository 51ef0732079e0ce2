// nuvarel-focus, the program itself, run as a user runs it: against the real indiserver with
// INDI's camera and focuser simulators, and against servers that fail it.

#include "FocusSimulators.h"

#include "indi/IndiClient.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <iostream>

namespace nuvarel::indi {
namespace {

using namespace std::chrono_literals;
using test::FocusCamera;
using test::FocusFocuser;
using test::IndiServer;

// A whole run takes seconds; this only stops a hung program from hanging the suite.
constexpr int RunDeadlineMs = 180000;

QString focusProgram() {
#ifdef NUVAREL_FOCUS_CLI
    return NUVAREL_FOCUS_CLI;
#else
    // The build tree keeps the tests in tests/indi/ and the program in tools/focus_cli/.
    return QCoreApplication::applicationDirPath() + "/../../tools/focus_cli/nuvarel-focus";
#endif
}

// The program, started; its output read as it comes.
class FocusProgram {
  public:
    explicit FocusProgram(const QStringList& arguments) {
        if (!QFileInfo(focusProgram()).isExecutable())
            ADD_FAILURE() << "no program at " << focusProgram().toStdString()
                          << " (build the target nuvarel-focus)";
        process_.start(focusProgram(), arguments);
        clock_.start();
    }
    ~FocusProgram() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(RunDeadlineMs);
        }
    }

    // Until `count` lines of standard output start with `prefix`, or the program ends.
    bool waitForLines(const QString& prefix, int count = 1, int ms = RunDeadlineMs) {
        const QDeadlineTimer deadline(ms);
        while (!deadline.hasExpired()) {
            take();
            int seen = 0;
            for (const QString& line : out_)
                seen += line.startsWith(prefix) ? 1 : 0;
            if (seen >= count)
                return true;
            if (process_.state() == QProcess::NotRunning)
                return false;
            process_.waitForReadyRead(100);
        }
        return false;
    }
    // Until it ends; false when it does not within `ms`.
    bool finish(int ms = RunDeadlineMs) {
        const bool ended = process_.state() == QProcess::NotRunning || process_.waitForFinished(ms);
        take();
        return ended;
    }

    // SIGTERM, as a kill or a closing terminal sends it.
    void terminate() { process_.terminate(); }
    // SIGINT, as Ctrl-C sends it.
    void interrupt() { ::kill(pid_t(process_.processId()), SIGINT); }

    // Until, after its first exposure, `client` sees `focuser` moving away from `start` (its
    // event loop runs meanwhile, and takes in the program's output too).
    bool waitForMove(IndiClient& client, const QString& focuser, int start) {
        return client.waitUntil(
                   [&] {
                       take();
                       const bool exposed =
                           std::any_of(out_.begin(), out_.end(),
                                       [](const QString& l) { return l.startsWith("position "); });
                       return process_.state() == QProcess::NotRunning ||
                              (exposed && client.focuserBusy(focuser) &&
                               client.focuserPosition(focuser) != start);
                   },
                   RunDeadlineMs) &&
               process_.state() != QProcess::NotRunning;
    }

    int exitCode() const {
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }
    qint64 elapsedMs() const { return clock_.elapsed(); }
    const QStringList& out() const { return out_; }
    const QString& err() const { return err_; }
    std::string transcript() const {
        return ("stdout:\n" + out_.join('\n') + "\nstderr:\n" + err_).toStdString();
    }

  private:
    void take() {
        partial_ += QString::fromUtf8(process_.readAllStandardOutput());
        const int end = partial_.lastIndexOf('\n');
        if (end >= 0) {
            out_ += partial_.left(end).split('\n');
            partial_ = partial_.mid(end + 1);
        }
        err_ += QString::fromUtf8(process_.readAllStandardError());
    }

    QProcess process_;
    QElapsedTimer clock_;
    QStringList out_;
    QString partial_;
    QString err_;
};

QStringList focusArguments(const QString& server, const QString& camera = FocusCamera,
                           const QString& focuser = FocusFocuser) {
    return {"--server",  server,  "--camera",   camera,
            "--focuser", focuser, "--exposure", QString::number(test::FocusExposure)};
}

TEST(FocusProgram, HelpAndBadArguments) {
    FocusProgram help({"--help"});
    ASSERT_TRUE(help.finish());
    EXPECT_EQ(help.exitCode(), 0);
    EXPECT_TRUE(help.out().join('\n').contains(
        "nuvarel-focus --server HOST[:PORT] --camera NAME --focuser NAME"))
        << help.transcript();

    struct Case {
        QStringList arguments;
        QString named; // what the message must name
    };
    // Everything needed but the server, and one thing wrong after it.
    const auto with = [](QStringList wrong) {
        return QStringList{"--server", "localhost", "--camera", "C", "--focuser", "F"} + wrong;
    };
    const std::vector<Case> cases = {
        {{"--camera", "C", "--focuser", "F"}, "--server"}, {with({"--points", "4"}), "--points"},
        {with({"--exposure", "0"}), "--exposure"},         {with({"--star", "12"}), "--star"},
        {with({"--backlash", "-5"}), "--backlash"},        {with({"--speed", "3"}), "speed"},
        {with({"--method", "mask"}), "--method"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        FocusProgram program(c.arguments);
        ASSERT_TRUE(program.finish());
        EXPECT_EQ(program.exitCode(), 1);
        EXPECT_TRUE(program.out().isEmpty() || program.out() == QStringList{""});
        EXPECT_TRUE(program.err().contains(c.named)) << program.transcript();
    }
}

// The whole chain as a user runs it: the program picks the star (passing over a brighter
// saturated one and one on the edge), runs the focus from 15000 steps outside and reports
// each exposure and the best focus.
TEST(FocusProgram, FocusesFromFarOutsideAndReportsEveryExposure) {
    constexpr int Best = 30000;
    constexpr int Start = Best + 15000;
    IndiServer server({"indi_simulator_ccd", "indi_simulator_focus"}, test::focusField());
    IndiClient client;
    test::readyFocusSimulators(client, server, Best, Start);
    if (HasFatalFailure())
        return;

    FocusProgram program(focusArguments(server.address()));
    ASSERT_TRUE(program.finish()) << program.transcript();
    const double seconds = program.elapsedMs() / 1000.0;
    ASSERT_EQ(program.exitCode(), 0) << program.transcript();
    EXPECT_TRUE(program.err().isEmpty()) << program.transcript();

    const QRegularExpression exposure(R"(^position (\d+)  HFD (\d+\.\d\d)$)");
    const QRegularExpression last(R"(^best focus (\d+)  HFD (\d+\.\d\d)$)");
    const QStringList& lines = program.out();
    ASSERT_GE(lines.size(), 2) << program.transcript();
    for (int i = 0; i + 1 < lines.size(); ++i)
        EXPECT_TRUE(exposure.match(lines[i]).hasMatch()) << lines[i].toStdString();
    EXPECT_EQ(exposure.match(lines.first()).captured(1).toInt(), Start);
    const auto best = last.match(lines.last());
    ASSERT_TRUE(best.hasMatch()) << program.transcript();
    const int position = best.captured(1).toInt();
    const double hfd = best.captured(2).toDouble();
    // The confirming exposure, at the best focus, is the last one listed.
    EXPECT_EQ(exposure.match(lines[lines.size() - 2]).captured(1).toInt(), position);
    std::cout << "[ nuvarel-focus ] from " << Start << " to " << position << " (best " << Best
              << "): " << lines.size() - 1 << " exposures, " << seconds << " s\n";
    RecordProperty("exposures", int(lines.size() - 1));
    RecordProperty("seconds", std::to_string(seconds));
    EXPECT_LE(std::abs(position - Best), 400) << program.transcript();
    // The star as sharp as the simulator draws it at best focus, and the focuser there, as
    // the server has it now.
    EXPECT_NEAR(hfd, test::FocusedStarHfd, 0.06 * test::FocusedStarHfd) << program.transcript();
    EXPECT_EQ(test::readFocuserFresh(server, FocusFocuser).position, position);
    // The program put the camera's frame back.
    EXPECT_TRUE(client.waitUntil(
        [&] { return client.property(FocusCamera, "CCD_FRAME")->numbers.at("WIDTH") == 1280; },
        test::FocusWaitMs));
}

// Asked for the mask where the sky shows none, the program says so before it moves the
// focuser.
TEST(FocusProgram, BahtinovWithoutAPatternFailsBeforeMoving) {
    constexpr int Start = 45000;
    IndiServer server({"indi_simulator_ccd", "indi_simulator_focus"}, test::focusField());
    IndiClient client;
    test::readyFocusSimulators(client, server, 30000, Start);
    if (HasFatalFailure())
        return;
    FocusProgram program(focusArguments(server.address()) + QStringList{"--method", "bahtinov"});
    ASSERT_TRUE(program.finish()) << program.transcript();
    EXPECT_EQ(program.exitCode(), 1) << program.transcript();
    EXPECT_TRUE(program.out().isEmpty() || program.out() == QStringList{""})
        << program.transcript();
    EXPECT_TRUE(program.err().contains("No Bahtinov pattern about the star at "))
        << program.transcript();
    EXPECT_EQ(test::readFocuserFresh(server, FocusFocuser).position, Start);
}

TEST(FocusProgram, ServerThatIsNotThereIsNamed) {
    const QString address = "localhost:" + QString::number(IndiServer::freePort());
    FocusProgram program(focusArguments(address));
    ASSERT_TRUE(program.finish());
    EXPECT_EQ(program.exitCode(), 1);
    EXPECT_TRUE(program.err().contains("No INDI server answers at " + address))
        << program.transcript();
}

TEST(FocusProgram, DeviceThatDoesNotExistIsNamedWithThoseThatDo) {
    IndiServer server({"indi_simulator_ccd", "indi_simulator_focus"});
    // Both drivers up first: the program names the devices the server has when it asks.
    IndiClient client;
    QString error;
    ASSERT_TRUE(client.connectToServer(server.address(), &error)) << error.toStdString();
    ASSERT_TRUE(client.waitForDevices({FocusCamera, FocusFocuser}, test::FocusWaitMs, &error))
        << error.toStdString();
    for (const auto& [camera, focuser, missing] :
         {std::tuple{QString("CCD Simulatr"), FocusFocuser, QString("CCD Simulatr")},
          std::tuple{FocusCamera, QString("Focuser"), QString("Focuser")}}) {
        SCOPED_TRACE(missing.toStdString());
        FocusProgram program(focusArguments(server.address(), camera, focuser));
        ASSERT_TRUE(program.finish(test::FocusWaitMs)) << program.transcript();
        EXPECT_EQ(program.exitCode(), 1);
        const QString& err = program.err();
        EXPECT_TRUE(err.contains("no device \"" + missing + "\"")) << program.transcript();
        EXPECT_TRUE(err.contains("\"" + FocusCamera + "\"")) << program.transcript();
        EXPECT_TRUE(err.contains("\"" + FocusFocuser + "\"")) << program.transcript();
    }
}

// The run ends on the server's going, not on a deadline: the message says why.
TEST(FocusProgram, ServerThatDiesMidRunFailsWithWhy) {
    IndiServer server({"indi_simulator_ccd", "indi_simulator_focus"}, test::focusField());
    IndiClient client;
    test::readyFocusSimulators(client, server, 30000, 45000);
    if (HasFatalFailure())
        return;
    FocusProgram program(focusArguments(server.address()));
    ASSERT_TRUE(program.waitForLines("position ")) << program.transcript();
    server.kill();
    ASSERT_TRUE(program.finish(60000)) << program.transcript();
    EXPECT_EQ(program.exitCode(), 1);
    // Whichever device was under way when the server went, the message names it and why.
    EXPECT_TRUE(program.err().contains("went away")) << program.transcript();
    EXPECT_TRUE(program.err().contains(FocusCamera) || program.err().contains(FocusFocuser))
        << program.transcript();
    EXPECT_FALSE(program.out().join('\n').contains("best focus")) << program.transcript();
}

// The focuser's travel cut (FOCUS_MAX) below where the run is going, while it moves: the
// focuser cannot reach a later target, the run fails and brings it back to its start.
TEST(FocusProgram, FocuserThatCannotReachItsTargetFailsAndReturnsToItsStart) {
    constexpr int Start = 25000;
    IndiServer server({NUVAREL_SIM_DRIVER});
    IndiClient client;
    test::readyOurSimulator(client, server, Start, {2000, true, 0});
    if (HasFatalFailure())
        return;
    QString error;
    ASSERT_TRUE(client.setNumbersAndWait(test::OurSimulator, "SIM_FOCUS",
                                         {{"BEST_POSITION", 40000}}, test::FocusWaitMs, &error))
        << error.toStdString();
    FocusProgram program(focusArguments(server.address(), test::OurSimulator, test::OurSimulator) +
                         QStringList{"--method", "hfd"});
    ASSERT_TRUE(program.waitForMove(client, test::OurSimulator, Start)) << program.transcript();
    ASSERT_TRUE(client.setNumbersAndWait(test::OurSimulator, "FOCUS_MAX",
                                         {{"FOCUS_MAX_VALUE", 30000}}, test::FocusWaitMs, &error))
        << error.toStdString();
    ASSERT_TRUE(program.finish()) << program.transcript();
    EXPECT_EQ(program.exitCode(), 1);
    EXPECT_TRUE(program.err().contains("the focuser did not reach")) << program.transcript();
    EXPECT_TRUE(program.err().contains(test::OurSimulator)) << program.transcript();
    EXPECT_EQ(test::readFocuserFresh(server, test::OurSimulator).position, Start);
}

// SIGINT (Ctrl-C) while the focuser moves, on a focuser that refuses a new target while it
// moves and has 300 steps of play: the move is cut short, and the focuser comes back to its
// start from above once it stands, the draw tube with it.
TEST(FocusProgram, InterruptedMidMoveLeavesTheFocuserAndTheDrawTubeAtTheStart) {
    constexpr int Start = 46000;
    IndiServer server({NUVAREL_SIM_DRIVER});
    IndiClient client;
    test::readyOurSimulator(client, server, Start);
    if (HasFatalFailure())
        return;
    FocusProgram program(focusArguments(server.address(), test::OurSimulator, test::OurSimulator) +
                         QStringList{"--method", "hfd", "--backlash", "300"});
    ASSERT_TRUE(program.waitForMove(client, test::OurSimulator, Start)) << program.transcript();
    program.interrupt();
    ASSERT_TRUE(program.finish()) << program.transcript();
    EXPECT_EQ(program.exitCode(), 1);
    EXPECT_TRUE(program.err().contains("focus failed: stopped by the user"))
        << program.transcript();
    const test::FreshFocuser focuser = test::readFocuserFresh(server, test::OurSimulator, true);
    EXPECT_EQ(focuser.position, Start);
    EXPECT_EQ(focuser.opticsAt, Start);
}

// Stopped by a signal mid-run: the focuser goes back to its start before the program ends.
// The star is given by hand here rather than picked.
TEST(FocusProgram, StoppedBySignalReturnsTheFocuserToItsStart) {
    constexpr int Start = 45000;
    IndiServer server({"indi_simulator_ccd", "indi_simulator_focus"}, test::focusField());
    IndiClient client;
    test::readyFocusSimulators(client, server, 30000, Start);
    if (HasFatalFailure())
        return;
    FocusProgram program(focusArguments(server.address()) + QStringList{"--star", "640,513"});
    // Stopped away from the start: the second exposure is the probe's.
    ASSERT_TRUE(program.waitForLines("position ", 2)) << program.transcript();
    // The star asked for, far out of focus where the run starts.
    const auto first =
        QRegularExpression(R"(^position (\d+)  HFD (\d+\.\d\d)$)").match(program.out().first());
    ASSERT_TRUE(first.hasMatch()) << program.transcript();
    EXPECT_EQ(first.captured(1).toInt(), Start);
    EXPECT_GT(first.captured(2).toDouble(), 10.0) << program.transcript();
    program.terminate();
    ASSERT_TRUE(program.finish(test::FocusWaitMs)) << program.transcript();
    EXPECT_EQ(program.exitCode(), 1);
    EXPECT_TRUE(program.err().contains("stopped")) << program.transcript();
    EXPECT_EQ(test::readFocuserFresh(server, FocusFocuser).position, Start);
}

} // namespace
} // namespace nuvarel::indi
