// The webcam launcher, tools/webcam.sh, run for real with a stand-in for Nuvarel: it must
// start Nuvarel only on a frame that has come, explain a camera that cannot deliver, and
// stop ffmpeg when Nuvarel closes.

#include "support/Ffmpeg.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Notes where and with what it was started, which ffmpeg ran beside it and what the frame
// was, then ends once ffmpeg has rewritten the frame.
constexpr const char* StandIn = R"sh(#!/bin/sh
echo "$PWD" > "$NOTES/folder"
echo "$@" > "$NOTES/arguments"
# ffmpeg rewrites the frame in place ten times a second; a plain copy can meet it cut short,
# so copy until the copy is as long as its header says.
tries=0
until cp frame.bmp "$NOTES/first.bmp" &&
    [ "$(od -An -tu4 -j2 -N4 "$NOTES/first.bmp" | tr -d ' ')" = "$(wc -c < "$NOTES/first.bmp")" ]
do
    tries=$((tries + 1))
    [ "$tries" -gt 300 ] && exit 4
    sleep 0.01
done
for stat in /proc/[0-9]*/stat; do
    read -r pid name state parent rest < "$stat" 2> /dev/null || continue
    [ "$parent" = "$PPID" ] && [ "$name" = "(ffmpeg)" ] && echo "$pid"
done > "$NOTES/ffmpeg"
waited=0
while cmp -s frame.bmp "$NOTES/first.bmp";
do
    waited=$((waited + 1))
    [ "$waited" -gt 300 ] && exit 3
    sleep 0.1
done
)sh";

class WebcamScript : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(notes()));
        ASSERT_TRUE(QDir().mkpath(folder()));
        QFile standIn(nuvarel());
        ASSERT_TRUE(standIn.open(QIODevice::WriteOnly));
        standIn.write(StandIn);
        standIn.close();
        standIn.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QString notes() const { return dir.filePath("notes"); }
    QString folder() const { return dir.filePath("demo"); }
    QString nuvarel() const { return dir.filePath("nuvarel"); }
    bool nuvarelStarted() const { return QFileInfo::exists(notes() + "/arguments"); }
    QByteArray note(const char* name) const {
        QFile file(notes() + "/" + name);
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
    }

    // Runs the script to its end; its exit code, with its error text in `errors`.
    int run(const QStringList& arguments) {
        QProcess script;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("NOTES", notes());
        script.setProcessEnvironment(environment);
        script.start("bash", QStringList{NUVAREL_WEBCAM_SCRIPT, "--folder", folder(), "--nuvarel",
                                         nuvarel()} +
                                 arguments);
        if (!script.waitForFinished(90000)) {
            script.kill();
            script.waitForFinished();
            ADD_FAILURE() << "the script did not end";
            return -1;
        }
        errors = QString::fromUtf8(script.readAllStandardError());
        return script.exitStatus() == QProcess::NormalExit ? script.exitCode() : -1;
    }

    QTemporaryDir dir;
    QString errors;
};

struct Refusal {
    const char* name;
    QStringList arguments;
    int exitCode;
    std::vector<const char*> explains; // pieces of the message
    bool needsFfmpeg = false;
};

class WebcamScriptRefuses : public WebcamScript, public ::testing::WithParamInterface<Refusal> {};

void PrintTo(const Refusal& r, std::ostream* os) {
    *os << r.name;
}

TEST_P(WebcamScriptRefuses, ExplainsAndStartsNoNuvarel) {
    const Refusal& r = GetParam();
    if (r.needsFfmpeg && ffmpeg::program().isEmpty())
        GTEST_SKIP() << ffmpeg::MissingReason;
    // A frame of an earlier run must not pass for one from the camera.
    QFile stale(folder() + "/frame.bmp");
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write(QByteArray(100, 'B'));
    stale.close();

    EXPECT_EQ(run(r.arguments), r.exitCode) << errors.toStdString();
    for (const char* piece : r.explains)
        EXPECT_TRUE(errors.contains(piece)) << "no \"" << piece << "\" in:\n"
                                            << errors.toStdString();
    EXPECT_FALSE(nuvarelStarted());
}

INSTANTIATE_TEST_SUITE_P(
    Webcam, WebcamScriptRefuses,
    ::testing::Values(
        Refusal{"MissingCamera",
                {"/dev/nuvarel-no-camera"},
                1,
                {"No camera at /dev/nuvarel-no-camera", "plugged in", "ls /dev/video"}},
        Refusal{"MissingCameraChecked",
                {"/dev/nuvarel-no-camera", "--check"},
                1,
                {"No camera at /dev/nuvarel-no-camera"}},
        Refusal{"NotADevice", {"/etc/passwd"}, 1, {"/etc/passwd is not a camera"}},
        Refusal{"DeviceThatIsNoCamera",
                {"/dev/null"},
                1,
                {"ffmpeg could not read pictures from /dev/null", "Inappropriate ioctl"},
                true},
        Refusal{"RateZero", {"--rate", "0"}, 2, {"--rate takes frames a second above 0"}},
        Refusal{"RateNotANumber", {"--rate", "fast"}, 2, {"not 'fast'"}},
        Refusal{"SizeWithoutHeight", {"--size", "1280"}, 2, {"--size takes WIDTHxHEIGHT"}},
        Refusal{"OptionWithoutValue", {"--size"}, 2, {"--size needs a value"}},
        Refusal{"UnknownOption", {"--fps", "5"}, 2, {"unknown option --fps"}}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// ffmpeg's test picture stands in for the camera: the whole chain runs as with one.
TEST_F(WebcamScript, StartsNuvarelOnTheFrameAndStopsFfmpegWithIt) {
    if (ffmpeg::program().isEmpty())
        GTEST_SKIP() << ffmpeg::MissingReason;
    ASSERT_EQ(run({"--test-pattern", "--size", "320x240", "--rate", "10"}), 0)
        << errors.toStdString();

    EXPECT_EQ(note("folder"), QFileInfo(folder()).canonicalFilePath().toUtf8());
    EXPECT_EQ(note("arguments"), "frame.bmp");
    // A whole 24-bit frame of the asked size was there when Nuvarel started.
    const QByteArray first = [&] {
        QFile file(notes() + "/first.bmp");
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    ASSERT_EQ(first.size(), 54 + 320 * 240 * 3);
    EXPECT_EQ(first.mid(0, 2), "BM");
    EXPECT_EQ(first[28], 24);

    const QByteArray ffmpegPid = note("ffmpeg");
    ASSERT_FALSE(ffmpegPid.isEmpty()) << "no ffmpeg ran beside Nuvarel";
    EXPECT_FALSE(QFileInfo::exists("/proc/" + ffmpegPid)) << "ffmpeg outlived Nuvarel";
}

} // namespace
