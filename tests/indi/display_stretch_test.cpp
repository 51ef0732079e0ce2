// The display stretch and the frame file it writes, read back by Nuvarel's own BMP reader.

#include "imaging/bmp/BmpReader.h"
#include "imaging/io/ByteSource.h"
#include "indi/DisplayStretch.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace nuvarel::indi {
namespace {

// A 9 x 7 sky of 1000 with a noise of +-10, one star peaking at 5000 above it.
FitsFrame skyWithStar() {
    FitsFrame frame;
    frame.width = 9;
    frame.height = 7;
    for (int i = 0; i < 63; ++i)
        frame.pixels.push_back(1000.0f + static_cast<float>((i * 7) % 21 - 10));
    frame.pixels[3 * 9 + 4] = 6000; // the peak
    frame.pixels[3 * 9 + 5] = 3500; // halfway up
    return frame;
}

// The sky just above black with its noise, an unsaturated peak below the top, and only a
// pixel at the camera's top value at 255.
TEST(DisplayStretch, SkyNearBlackAndOnlyASaturatedPeakAtTheTop) {
    const FitsFrame frame = skyWithStar();
    const StretchLevels levels = stretchLevels(frame);
    EXPECT_LE(levels.black, 1000 - 10); // the darkest sky pixel: none of its noise is cut
    EXPECT_GT(levels.black, 1000 - 60);
    const DisplayImage image = stretchForDisplay(frame, levels);
    auto grey = [&](const DisplayImage& i, int x, int y) {
        return i.rgb[static_cast<std::size_t>(y * 9 + x) * 3];
    };
    EXPECT_EQ(grey(image, 4, 3), 250);
    EXPECT_NEAR(grey(image, 5, 3), 124, 3);
    EXPECT_LT(grey(image, 0, 0), 10);

    EXPECT_EQ(grey(stretchForDisplay(frame, stretchLevels(frame, 65535)), 4, 3), 250);
    EXPECT_EQ(grey(stretchForDisplay(frame, stretchLevels(frame, 6000)), 4, 3), 255);
}

TEST(DisplayStretch, FlatFrameShowsBlackWithoutDividingByZero) {
    FitsFrame frame;
    frame.width = 2;
    frame.height = 2;
    frame.pixels = {7, 7, 7, 7};
    const DisplayImage image = stretchForDisplay(frame, stretchLevels(frame));
    EXPECT_EQ(image.rgb, std::vector<std::uint8_t>(12, 0));
}

TEST(DisplayStretch, FrameFileIsAWholeBmpInPlaceOfTheOld) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("frame.bmp").toStdString();
    {
        QFile old(QString::fromStdString(path));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("an older frame");
    }
    FitsFrame frame = skyWithStar();
    frame.bayer = BayerPattern::RGGB; // the colour path: 3 channels in the file
    writeStretchedFrame(frame, path);

    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    MemorySource source({reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                         static_cast<std::size_t>(bytes.size())});
    const Bitmap bmp = readBmp(source);
    ASSERT_EQ(bmp.width(), 9);
    ASSERT_EQ(bmp.height(), 7);
    EXPECT_EQ(bmp.bitCount(), 24);
    const DisplayImage expected = stretchForDisplay(frame, stretchLevels(frame));
    for (int y = 0; y < 7; ++y) {
        for (int x = 0; x < 9; ++x) {
            const std::uint32_t c = bmp.pixel(x, y); // 0x00BBGGRR
            const std::size_t i = static_cast<std::size_t>(y * 9 + x) * 3;
            ASSERT_EQ(c & 0xFF, expected.rgb[i]) << x << "," << y;
            ASSERT_EQ((c >> 8) & 0xFF, expected.rgb[i + 1]) << x << "," << y;
            ASSERT_EQ((c >> 16) & 0xFF, expected.rgb[i + 2]) << x << "," << y;
        }
    }
    // Nothing but the frame file is left in the folder.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"frame.bmp"});
}

} // namespace
} // namespace nuvarel::indi
