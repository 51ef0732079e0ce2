// Which camera frame a picture shows, told by the picture's levels, and the frame's own values
// handed out for measuring.

#include "indi/FrameRows.h"
#include "indi/ShownFrames.h"

#include <gtest/gtest.h>
#include <memory>

namespace nuvarel::indi {
namespace {

// A 40 x 30 sky of 2000 with some noise and a star peaking 600 above it at (20, 15).
FrameHandle skyWithStar(int seed) {
    auto frame = std::make_shared<FitsFrame>();
    frame->width = 40;
    frame->height = 30;
    for (int i = 0; i < 40 * 30; ++i)
        frame->pixels.push_back(2000.0f + float((i * 7 + seed * 13) % 41 - 20));
    frame->pixels[15 * 40 + 20] = 2600;
    return frame;
}

// The picture's rows as the main window reads them: the red bytes.
struct Picture {
    DisplayImage image;
    std::vector<std::uint8_t> red;
    IntensityRows rows() const {
        return IntensityRows::fromGrey(image.width, image.height, red.data(),
                                       std::size_t(image.width));
    }
};

Picture pictureOf(DisplayImage image) {
    Picture p{std::move(image), {}};
    for (std::size_t i = 0; i < p.image.rgb.size(); i += 3)
        p.red.push_back(p.image.rgb[i]);
    return p;
}

TEST(ShownFrames, APictureMadeOfAFrameIsMeasuredOnTheFramesOwnValues) {
    ShownFrames frames;
    const FrameHandle first = skyWithStar(1);
    const FrameHandle second = skyWithStar(2);
    const Picture firstPicture = pictureOf(stretchedFrame(*first));
    const Picture secondPicture = pictureOf(stretchedFrame(*second));
    ASSERT_NE(firstPicture.red, secondPicture.red);
    frames.remember(first, firstPicture.image, 65535);
    frames.remember(second, secondPicture.image, 65535);

    for (const auto& [picture, frame] :
         {std::pair{&firstPicture, first}, {&secondPicture, second}}) {
        const auto deep = frames.deepRows(picture->rows(), 20, 15, 8);
        ASSERT_TRUE(deep);
        EXPECT_EQ(deep->maxLevel(), 65535);
        EXPECT_EQ(deep->at(20, 15), 2600);
        EXPECT_EQ(deep->at(3, 4), int(frame->at(3, 4)));
    }

    // One level off near the point, another size, or a frame long gone: the picture's own.
    Picture touched = firstPicture;
    touched.red[12 * 40 + 17] ^= 1;
    EXPECT_FALSE(frames.deepRows(touched.rows(), 20, 15, 8));
    const std::vector<std::uint8_t> narrow(39 * 30, 10);
    EXPECT_FALSE(frames.deepRows(IntensityRows::fromGrey(39, 30, narrow.data(), 39), 20, 15, 8));
    for (int seed = 3; seed < 3 + int(ShownFrames::Kept); ++seed) {
        const FrameHandle later = skyWithStar(seed);
        frames.remember(later, stretchedFrame(*later), 65535);
    }
    EXPECT_FALSE(frames.deepRows(firstPicture.rows(), 20, 15, 8));
}

// A colour sensor's frame of a flat sky, each site of its grid at its own level, reads flat:
// the sites balanced to one sky. A grey frame reads as it is.
TEST(ShownFrames, FrameRowsBalanceAColourGridToGrey) {
    for (BayerPattern pattern : {BayerPattern::RGGB, BayerPattern::GBRG}) {
        FitsFrame colour;
        colour.width = 6;
        colour.height = 4;
        colour.bayer = pattern;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x)
                colour.pixels.push_back(float(100 * (1 + (x % 2) + 2 * (y % 2))));
        const IntensityRows rows = frameRows(colour);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x)
                EXPECT_EQ(rows.at(x, y), rows.at(0, 0)) << x << "," << y;
    }
    const FrameHandle grey = skyWithStar(1);
    EXPECT_EQ(frameRows(*grey).at(5, 7), int(grey->at(5, 7)));
}

// A camera of fewer bits saturates at its own top; values beyond 16 bits are scaled to fit.
TEST(ShownFrames, FrameRowsKeepTheCamerasTop) {
    FitsFrame twelveBit = *skyWithStar(1);
    for (float& v : twelveBit.pixels)
        v = std::min(v / 8, 4095.0f);
    EXPECT_EQ(frameRows(twelveBit, 4095).maxLevel(), 4095);
    EXPECT_EQ(frameRows(twelveBit, 0).maxLevel(), 65535);
    // Sent shifted up to 16 bits, its top is where its values end.
    FitsFrame shifted = twelveBit;
    shifted.pixels[0] = 65520;
    EXPECT_EQ(frameRows(shifted, 4095).maxLevel(), 65520);

    FitsFrame deep = *skyWithStar(1);
    deep.pixels[0] = 131070;
    const IntensityRows scaled = frameRows(deep, 262143);
    EXPECT_EQ(scaled.maxLevel(), 65535);
    // The brightest value, short of the camera's top, is the highest level below saturation.
    EXPECT_EQ(scaled.at(0, 0), 65534);
}

} // namespace
} // namespace nuvarel::indi
