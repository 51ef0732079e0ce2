// Frames are loaded again and again, so a load whose bytes equal the last load's shares its
// memory, and drawing copies first. Whatever is shared, every picture must read as its file
// did when it was loaded, plus what was drawn on that picture alone.

#include "imaging/bmp/BmpReader.h"
#include "imaging/core/ImageError.h"
#include "imaging/draw/Canvas.h"
#include "imaging/io/PictureFile.h"

#include "files/BmpBuilder.h"

#include <QTemporaryDir>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <utility>

namespace {

using namespace nuvarel;
using nuvarel::test::BmpBuilder;

// 1024 x 700 at 24 bits: past the size from which buffers are shared.
constexpr int Width = 1024;
constexpr int Height = 700;

ColorValue skyAt(int x, int y, int seed) {
    return rgb(std::uint8_t(x * 7 + y * 3 + seed), std::uint8_t(x ^ y), std::uint8_t(seed));
}

using Change = std::function<ColorValue(int x, int y, ColorValue sky)>;
const Change Unchanged = [](int, int, ColorValue c) { return c; };

std::vector<std::uint8_t> skyFile(const Change& change = Unchanged) {
    return BmpBuilder::rgb24(Width, Height,
                             [&](int x, int y) { return change(x, y, skyAt(x, y, 1)); })
        .build();
}

// Where the picture differs from the sky as `change` leaves it; empty if nowhere.
std::string differences(const Picture& p, const Change& change = Unchanged) {
    int count = 0;
    std::ostringstream out;
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x)
            if (p.bitmap()->pixel(x, y) != change(x, y, skyAt(x, y, 1)) && count++ == 0)
                out << "the first at (" << x << ", " << y << "); ";
    if (count > 0)
        out << count << " pixels differ";
    return out.str();
}

// The sky with the canvas's first rectangle, 10 x 10 from (at, at): a black border round white.
Change squareAt(int at) {
    return [at](int x, int y, ColorValue c) {
        if (x < at || x >= at + 10 || y < at || y >= at + 10)
            return c;
        return x == at || y == at || x == at + 9 || y == at + 9 ? clBlack : clWhite;
    };
}

const std::uint8_t* memoryOf(const Picture& p) {
    return std::as_const(*p.bitmap()).bits();
}

class PixelMemoryTest : public ::testing::Test {
  protected:
    void write(const std::vector<std::uint8_t>& bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    QTemporaryDir dir;
    std::string path = dir.filePath("frame.bmp").toStdString();
};

TEST_F(PixelMemoryTest, AnUnchangedFrameSharesItsMemoryUntilOneIsDrawnOn) {
    write(skyFile());
    Picture first = loadPictureFile(path);
    Picture second = loadPictureFile(path);
    EXPECT_EQ(memoryOf(first), memoryOf(second)) << "one copy of the frame";

    Canvas(*second.bitmap()).rectangle(10, 10, 20, 20);
    EXPECT_NE(memoryOf(first), memoryOf(second));
    EXPECT_EQ(differences(second, squareAt(10)), "");
    EXPECT_EQ(differences(first), "") << "drawing on one picture changed the other";

    // Memory drawn on is never shared again, not even when the file comes to hold the same
    // pixels: drawing on that picture would change the other.
    Canvas(*first.bitmap()).rectangle(30, 30, 40, 40);
    write(skyFile(squareAt(30)));
    const Picture third = loadPictureFile(path);
    Canvas(*first.bitmap()).rectangle(50, 50, 60, 60);
    EXPECT_EQ(differences(third, squareAt(30)), "");
}

TEST_F(PixelMemoryTest, AChangedFrameReadsWhatTheFileNowHolds) {
    // Rows are stored bottom-up, 3 bytes a pixel, with no padding at this width.
    const std::pair<const char*, Change> changes[] = {
        {"first byte stored",
         [](int x, int y, ColorValue c) { return x == 0 && y == Height - 1 ? c ^ 0x10000 : c; }},
        {"one pixel in the middle",
         [](int x, int y, ColorValue c) { return x == 500 && y == 350 ? c ^ 1 : c; }},
        {"last byte stored",
         [](int x, int y, ColorValue c) { return x == Width - 1 && y == 0 ? c ^ 1 : c; }},
        {"everywhere", [](int x, int y, ColorValue) { return skyAt(x, y, 2); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        write(skyFile());
        const Picture before = loadPictureFile(path);
        write(skyFile(change));
        const Picture after = loadPictureFile(path);
        EXPECT_NE(memoryOf(before), memoryOf(after));
        EXPECT_EQ(differences(after, change), "");
        EXPECT_EQ(differences(before), "");
    }
}

// A file whose size was taken before it shrank: the rows it no longer holds read black, as
// those of a short file do, whether or not an earlier load of the frame is there to compare.
TEST(PixelMemory, BytesAFileNoLongerHoldsReadAsZero) {
    class Shrunk final : public ByteSource {
      public:
        Shrunk(const std::vector<std::uint8_t>& bytes, std::size_t holds)
            : bytes_(bytes), holds_(holds) {}
        std::uint64_t size() const override { return bytes_.size(); }
        std::size_t readAt(std::uint64_t offset, void* to, std::size_t count) override {
            return MemorySource({bytes_.data(), holds_}).readAt(offset, to, count);
        }

      private:
        const std::vector<std::uint8_t>& bytes_;
        std::size_t holds_;
    };
    const std::vector<std::uint8_t> file = skyFile();
    const std::size_t tenRowsShort = file.size() - std::size_t(Width) * 3 * 10;
    const auto topTenBlack = [](int, int y, ColorValue c) { return y < 10 ? clBlack : c; };
    for (bool earlierLoad : {false, true}) {
        SCOPED_TRACE(earlierLoad ? "with an earlier load" : "alone");
        MemorySource whole(file);
        const Picture earlier = earlierLoad ? Picture::fromBitmap(readBmp(whole)) : Picture();
        Shrunk shrunk(file, tenRowsShort);
        const Picture picture = Picture::fromBitmap(readBmp(shrunk));
        EXPECT_EQ(differences(picture, topTenBlack), "");
        if (earlierLoad) {
            EXPECT_EQ(differences(earlier), "");
        }
    }
}

} // namespace
