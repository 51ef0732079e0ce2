// The BMP files ffmpeg writes, in every pixel format its BMP encoder offers and at widths
// that need every row padding, read by our reader and compared with the pixels ffmpeg
// itself decodes from the same file.

#include "support/Ffmpeg.h"

#include "imaging/core/ImageError.h"
#include "imaging/io/PictureFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace nuvarel {
namespace {

struct FfmpegCase {
    const char* pixelFormat; // ffmpeg's name
    int width;
    int height;
    int bitCount; // what the file says
    // The bits of each channel that must agree. ffmpeg widens a 4-bit channel by shifting
    // (15 reads 240); we repeat the bits, as the BMP Suite's reference pictures do (255).
    int significantBits = 8;
};

// Widths 37, 38, 39 and 40 leave 1, 2, 3 and 0 bytes of a 24-bit row to pad and land on
// every padding of the 1-, 8- and 16-bit rows too.
std::vector<FfmpegCase> cases() {
    struct Format {
        const char* name;
        int bitCount;
        int significantBits = 8;
        bool atFrameSize = false; // also at the webcam demo's 1920 x 1080
    };
    const Format formats[] = {
        {"bgr24", 24, 8, true}, {"bgra", 32, 8, true}, {"rgb565le", 16},
        {"rgb555le", 16},       {"rgb444le", 16, 4},   {"pal8", 8},
        {"gray", 8, 8, true},   {"rgb8", 8},           {"bgr8", 8},
        {"rgb4_byte", 8},       {"bgr4_byte", 8},      {"monob", 1},
    };
    std::vector<FfmpegCase> all;
    for (const Format& f : formats) {
        for (const auto& [w, h] : {std::pair{1, 1}, {37, 11}, {38, 9}, {39, 7}, {40, 5}})
            all.push_back({f.name, w, h, f.bitCount, f.significantBits});
        if (f.atFrameSize)
            all.push_back({f.name, 1920, 1080, f.bitCount, f.significantBits});
    }
    return all;
}

std::string caseName(const FfmpegCase& c) {
    return std::string(c.pixelFormat) + "_" + std::to_string(c.width) + "x" +
           std::to_string(c.height);
}

void PrintTo(const FfmpegCase& c, std::ostream* os) {
    *os << caseName(c);
}

// All files are written by one ffmpeg run and decoded by a second: each run costs a start
// of ffmpeg, which a busy machine makes slow.
class FfmpegBmp : public ::testing::TestWithParam<FfmpegCase> {
  protected:
    static void SetUpTestSuite() {
        if (ffmpeg::program().isEmpty())
            return;
        folder = std::make_unique<QTemporaryDir>();
        const std::vector<FfmpegCase> all = cases();
        // A colourful test picture with edges and gradients, scaled to each size.
        QStringList graph{QString("[0]split=%1").arg(all.size())};
        for (std::size_t i = 0; i < all.size(); ++i)
            graph.first() += QString("[in%1]").arg(i);
        QStringList write{"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=1"};
        QStringList decode;
        for (std::size_t i = 0; i < all.size(); ++i) {
            const FfmpegCase& c = all[i];
            graph << QString("[in%1]scale=%2:%3[out%1]").arg(i).arg(c.width).arg(c.height);
            write << "-map" << QString("[out%1]").arg(i) << "-frames:v"
                  << "1"
                  << "-pix_fmt" << c.pixelFormat << "-y" << bmpFile(c);
            decode << "-i" << bmpFile(c);
        }
        write.insert(4, "-filter_complex");
        write.insert(5, graph.join(';'));
        for (std::size_t i = 0; i < all.size(); ++i)
            decode << "-map" << QString("%1:v").arg(i) << "-f"
                   << "rawvideo"
                   << "-pix_fmt"
                   << "rgb24"
                   << "-y" << rgbFile(all[i]);
        try {
            ffmpeg::run(write);
            ffmpeg::run(decode);
        } catch (const std::exception& e) {
            setUpFailure = e.what();
        }
    }
    static void TearDownTestSuite() { folder.reset(); }

    static QString bmpFile(const FfmpegCase& c) {
        return folder->filePath(QString::fromStdString(caseName(c)) + ".bmp");
    }
    // The pixels as ffmpeg decodes them from the BMP file: RGB, 3 bytes each, top row first.
    static QString rgbFile(const FfmpegCase& c) {
        return folder->filePath(QString::fromStdString(caseName(c)) + ".rgb");
    }

    static inline std::unique_ptr<QTemporaryDir> folder;
    static inline std::string setUpFailure;
};

TEST_P(FfmpegBmp, ReadsWhatFfmpegWrote) {
    if (!folder)
        GTEST_SKIP() << ffmpeg::MissingReason;
    ASSERT_EQ(setUpFailure, "");
    const FfmpegCase& c = GetParam();
    QFile rgbIn(rgbFile(c));
    ASSERT_TRUE(rgbIn.open(QIODevice::ReadOnly));
    const QByteArray rgb = rgbIn.readAll();
    ASSERT_EQ(rgb.size(), qsizetype(3) * c.width * c.height);

    Picture picture;
    try {
        picture = loadPictureFile(bmpFile(c).toStdString());
    } catch (const ImageError& e) {
        FAIL() << "refused: " << e.what();
    }
    ASSERT_TRUE(picture.holdsBitmap());
    const Bitmap& b = *picture.bitmap();
    ASSERT_EQ(b.width(), c.width);
    ASSERT_EQ(b.height(), c.height);
    EXPECT_EQ(b.bitCount(), c.bitCount);

    const int drop = 8 - c.significantBits;
    int mismatches = 0;
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
            const auto* p = reinterpret_cast<const std::uint8_t*>(rgb.constData()) +
                            3 * (std::size_t(y) * c.width + x);
            const ColorValue ours = b.pixel(x, y);
            if ((redOf(ours) >> drop == p[0] >> drop && greenOf(ours) >> drop == p[1] >> drop &&
                 blueOf(ours) >> drop == p[2] >> drop) ||
                ++mismatches > 5)
                continue;
            ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << std::hex << ours
                          << " where ffmpeg reads " << int(p[0]) << " " << int(p[1]) << " "
                          << int(p[2]);
        }
    EXPECT_EQ(mismatches, 0);
}

INSTANTIATE_TEST_SUITE_P(Bmp, FfmpegBmp, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<FfmpegCase>& info) {
                             return caseName(info.param);
                         });

} // namespace
} // namespace nuvarel
