#include "support/DiagramReading.h"
#include "support/EventPump.h"
#include "support/Ffmpeg.h"
#include "support/FormFixture.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <algorithm>
#include <set>

namespace {

using namespace nuvarel;

constexpr int Width = 1920;
constexpr int Height = 1080;
constexpr int Frames = 50; // five seconds at ten a second
constexpr qint64 FrameBytes = 54 + qint64(Width) * Height * 3;

// Frame n is grey at one level throughout. The level is never 0, so that rows missing from
// a half-written file (read as zeros) cannot pass for a frame, and every frame's differs
// from its neighbours'.
int levelOf(int n) {
    return 1 + n * 37 % 255;
}

// ffmpeg's synthetic source: the level is computed on a small frame and scaled up, which
// keeps ffmpeg well ahead of ten frames a second on a busy machine.
QString source() {
    return QString("color=c=black:s=16x16:r=10,format=gray,geq=lum='1+mod(N*37\\,255)',"
                   "scale=%1:%2:flags=neighbor")
        .arg(Width)
        .arg(Height);
}

struct Writing {
    const char* name;
    QStringList options; // of ffmpeg's image2 muxer, besides -update 1
};

void PrintTo(const Writing& w, std::ostream* os) {
    *os << w.name;
}

// The real ffmpeg rewrites one BMP file ten times a second while the timer refresh watches
// it: in place (-update 1 truncates and rewrites the file) or through a temporary file
// renamed over it (-atomic_writing 1). Every profile must come from one whole frame.
class FfmpegWriterTest : public FormFixture, public ::testing::WithParamInterface<Writing> {
  protected:
    void TearDown() override {
        writer.kill();
        writer.waitForFinished();
    }

    // The level of the shown picture, when every pixel has it; -1 otherwise.
    int uniformPictureLevel() {
        const Bitmap& shown = *picture().picture().bitmap();
        if (shown.width() != Width || shown.height() != Height || shown.bitCount() != 24)
            return -1;
        const std::uint8_t* bits = shown.bits();
        const bool uniform = std::all_of(bits, bits + shown.byteCount(),
                                         [&](std::uint8_t b) { return b == bits[0]; });
        return uniform ? bits[0] : -1;
    }

    QProcess writer;
};

TEST_P(FfmpegWriterTest, EveryProfileIsOneWholeFrame) {
    if (ffmpeg::program().isEmpty())
        GTEST_SKIP() << ffmpeg::MissingReason;
    const QStringList options = GetParam().options;
    if (options.contains("-atomic_writing") && !ffmpeg::muxerHasOption("image2", "atomic_writing"))
        GTEST_SKIP() << "the installed ffmpeg's image2 muxer has no -atomic_writing option";

    std::set<int> levels;
    for (int n = 0; n < Frames; ++n)
        levels.insert(levelOf(n));
    const QString file = path("frame.bmp");
    // -re: in real time, as a camera delivers.
    writer.start(ffmpeg::program(),
                 ffmpeg::quiet() +
                     QStringList{"-re", "-f", "lavfi", "-i", source(), "-frames:v",
                                 QString::number(Frames), "-pix_fmt", "bgr24", "-f", "image2",
                                 "-update", "1"} +
                     options + QStringList{"-y", file});
    ASSERT_TRUE(writer.waitForStarted());
    ASSERT_TRUE(runEventsUntil([&] { return QFileInfo(file).size() == FrameBytes; }, 30000))
        << writer.readAllStandardError().toStdString();

    // The first frame may be met mid-write: the load then waits or fails, so retry.
    ASSERT_TRUE(runEventsUntil(
        [&] {
            dialogs.errors.clear();
            open(file);
            return dialogs.errors.isEmpty();
        },
        30000));
    dialogs.fileAnswers.clear();
    form->ScrollBar1->setValue(Width / 2);
    form->ScrollBar2->setValue(Height / 2);
    form->SpeedButton5->click(); // the blue profile, from a reloaded picture
    form->SpeedButton8->click();
    // From here on the timer alone reads the file.
    dialogs.errors.clear();

    int profiles = 0;
    int lastLevel = -1;
    ColorValue seenColor = ProfileColor;
    QString seenLabel = form->Label1->text();
    const int finalLevel = levelOf(Frames - 1);
    // Until the writer has ended and its last frame has been profiled.
    ASSERT_TRUE(runEventsUntil(
        [&] {
            if (ProfileColor != seenColor || form->Label1->text() != seenLabel) {
                seenColor = ProfileColor;
                seenLabel = form->Label1->text();
                ++profiles;
                lastLevel = uniformPictureLevel();
                EXPECT_TRUE(levels.count(lastLevel))
                    << "profile " << profiles << " came from a torn picture";
                for (int c = 0; c < 300; ++c)
                    if (barHeight(diagram(), c, ProfileColor) != lastLevel) {
                        ADD_FAILURE()
                            << "profile " << profiles << ", column " << c << ": bar "
                            << barHeight(diagram(), c, ProfileColor) << ", picture " << lastLevel;
                        break;
                    }
            }
            return writer.state() == QProcess::NotRunning && lastLevel == finalLevel;
        },
        60000))
        << profiles << " profiles, the last at level " << lastLevel;

    EXPECT_EQ(writer.exitCode(), 0) << writer.readAllStandardError().toStdString();
    // Red, green, black, then blue on a cleared diagram, and on.
    EXPECT_GE(profiles, 4);
    EXPECT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join("\n").toStdString();
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, FfmpegWriterTest,
                         ::testing::Values(Writing{"InPlace", {}},
                                           Writing{"AtomicWriting", {"-atomic_writing", "1"}}),
                         [](const ::testing::TestParamInfo<Writing>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
