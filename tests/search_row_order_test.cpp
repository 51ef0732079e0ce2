// The brightest-pixel search reads rows in the order they lie in memory and rules rows out by
// their maximum, with vector loops over 24- and 32-bit rows. Whatever the row order, pixel
// format and width (whole vector blocks and the pixels left over), it must end where the
// column-by-column walk ends.

#include "analysis/mSchaerfe_klasse.h"
#include "imaging/core/Surface.h"

#include "support/ColumnWalk.h"

#include <gtest/gtest.h>
#include <random>

namespace {

using nuvarel::Bitmap;
using nuvarel::RowOrder;
using nuvarel::Surface;
using nuvarel::test::ColumnWalk;

TEST(SearchRowOrder, EndsWhereTheColumnWalkEnds) {
    std::mt19937 random(7);
    for (int round = 0; round < 160; ++round) {
        const int bitCount = std::array{8, 16, 24, 32}[round % 4];
        const RowOrder order = round % 8 < 4 ? RowOrder::TopDown : RowOrder::BottomUp;
        const int w = 1 + int(random() % 70), h = 1 + int(random() % 30);
        std::vector<nuvarel::ColorValue> palette;
        for (int i = 0; i < 256; ++i)
            palette.push_back(nuvarel::rgb(std::uint8_t(i), std::uint8_t(random()), 0));
        Bitmap b(w, h, bitCount, order,
                 bitCount == 8 ? palette : std::vector<nuvarel::ColorValue>{});
        // Few levels, so that ties lie in many rows and columns; green and blue brighter than
        // any red, so that only the red bytes can decide.
        const int levels = 1 + int(random() % 4);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const auto v = std::uint8_t(int(random() % levels) * 60);
                b.setPixel(x, y, bitCount == 8 ? palette[v] : nuvarel::rgb(v, 250, 255));
            }
        const int areaW = std::max(1, w - int(random() % 3)),
                  areaH = std::max(1, h - int(random() % 3));
        Surface picture(w, h);
        picture.setPicture(nuvarel::Picture::fromBitmap(std::move(b)));

        Schaerfe search;
        ColumnWalk walk;
        // A second search starts from the first one's result.
        for (int repeat = 0; repeat < 2; ++repeat) {
            search.FindBrightest(areaW, areaH, picture);
            walk.run(areaW, areaH, picture);
            ASSERT_EQ(search.MaxValue(), walk.value) << "round " << round;
            ASSERT_EQ(search.MaxX(), walk.x) << "round " << round;
            ASSERT_EQ(search.MaxY(), walk.y) << "round " << round;
        }
    }
}

} // namespace
