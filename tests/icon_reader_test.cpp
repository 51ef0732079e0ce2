/*
 * Tests the icon reader against icons built in memory: a good one-image icon, copies with the type
 * or count word overwritten or the bytes cut short, an image Qt cannot decode, every prefix of a
 * good file, and a source that claims a huge size. Failures are compared by their message text
 * through errorOf, which reads from a byte vector or from any ByteSource.
 */
#include "imaging/icon/IconReader.h"

#include "files/BmpBuilder.h"
#include "files/ByteWriter.h"
#include "files/IconBuilder.h"
#include "imaging/core/ImageError.h"

#include <QColor>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace nuvarel {
namespace {

using test::BmpBuilder;
using test::cut;
using test::IconBuilder;
using Bytes = std::vector<std::uint8_t>;

// A one-image icon, 16 x 16 at 32 bits: red in the top half, blue in the bottom half.
Bytes redOverBlueIcon() {
    // x is ignored, so rows 0 to 7 are opaque red and rows 8 to 15 opaque blue, written as
    // 0xAARRGGBB.
    const auto argb = [](int, int y) { return y < 8 ? 0xFFFF0000u : 0xFF0000FFu; };
    return IconBuilder()
        .image(16, 16, IconBuilder::bmpImage(BmpBuilder::packed(32, 16, 16, argb)))
        .build();
}

// Takes the bytes by value and returns the changed copy, so every case can start from the same
// good icon.
Bytes withWord(Bytes bytes, std::size_t offset, std::uint16_t value) {
    test::put16(bytes, offset, value);
    return bytes;
}

std::string errorOf(ByteSource& source) {
    try {
        readIcon(source);
    } catch (const ImageError& error) {
        return error.what();
    }
    // No exception means the read succeeded; returning this text makes such a case fail its
    // comparison with an error message.
    return "loaded";
}

std::string errorOf(const Bytes& bytes) {
    MemorySource source(bytes);
    return errorOf(source);
}

TEST(IconReader, ShowsTheFirstImageAtItsSize) {
    const Bytes file = redOverBlueIcon();
    MemorySource source(file);
    const Picture picture = readIcon(source);

    EXPECT_EQ(picture.kind(), Picture::Kind::Icon);
    EXPECT_EQ(picture.width(), 16);
    EXPECT_EQ(picture.height(), 16);
    // Samples both ends of each half: row 7 is the last red row and row 8 the first blue one.
    EXPECT_EQ(picture.rendering().pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(picture.rendering().pixelColor(15, 7), QColor(Qt::red));
    EXPECT_EQ(picture.rendering().pixelColor(0, 8), QColor(Qt::blue));
    EXPECT_EQ(picture.rendering().pixelColor(15, 15), QColor(Qt::blue));
}

TEST(IconReader, RefusesBrokenHeadersAndDirectories) {
    const Bytes icon = redOverBlueIcon();
    const std::string readError = messages::streamReadError();
    const std::string notAnIcon = messages::invalidIcon();
    struct Case {
        const char* name;
        Bytes bytes;
        std::string message;
    };
    // Offset 2 holds the type word and offset 4 the image count. The header is 6 bytes and each
    // directory entry is 16, so 21 bytes stop inside the first entry and 22 bytes hold only one of
    // two entries. A type-2 file cut to 6 bytes still gives the type error, so the type is checked
    // before any entry is read.
    const Case cases[] = {
        {"empty file", {}, readError},
        {"cut inside the header", cut(icon, 5), readError},
        {"type 2 (a cursor)", withWord(icon, 2, 2), notAnIcon},
        {"type 0xFFFF", withWord(icon, 2, 0xFFFF), notAnIcon},
        {"type checked before the directory", cut(withWord(icon, 2, 2), 6), notAnIcon},
        {"no images", withWord(icon, 4, 0), notAnIcon},
        {"count 65535 in a short file", withWord(icon, 4, 0xFFFF), readError},
        {"cut inside the directory", cut(icon, 21), readError},
        {"two entries, one present", cut(withWord(icon, 4, 2), 22), readError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf(c.bytes), c.message);
    }
}

// Past the directory nothing is reported: an image Qt cannot decode shows as a transparent
// picture of the entry's size, where 0 stands for 256.
TEST(IconReader, UndecodableImageShowsBlankAtTheEntrySize) {
    const Bytes file = IconBuilder().image(256, 48, Bytes(64, 0xAB)).build();
    MemorySource source(file);
    const Picture picture = readIcon(source);

    ASSERT_EQ(picture.width(), 256);
    ASSERT_EQ(picture.height(), 48);
    // ASSERT stops at the first pixel that is not transparent instead of reporting all 12288.
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 256; ++x)
            ASSERT_EQ(picture.rendering().pixelColor(x, y).alpha(), 0) << x << "," << y;
}

// Every prefix of a good icon: a read error while the directory is incomplete, after that
// an icon of the first entry's size, whatever Qt makes of the cut image.
TEST(IconReader, EveryPrefixFailsCleanlyOrLoadsAtTheEntrySize) {
    const Bytes icon = redOverBlueIcon();
    for (std::size_t length = 0; length <= icon.size(); ++length) {
        SCOPED_TRACE(length);
        const Bytes prefix = cut(icon, length);
        MemorySource source(prefix);
        // 22 bytes is the 6-byte header plus one 16-byte entry; any shorter prefix has no complete
        // directory.
        if (length < 22) {
            EXPECT_EQ(errorOf(prefix), messages::streamReadError());
            continue;
        }
        const Picture picture = readIcon(source);
        EXPECT_EQ(picture.width(), 16);
        EXPECT_EQ(picture.height(), 16);
    }
}

// A file far larger than any icon is refused before it is read into memory.
TEST(IconReader, RefusesAnOversizedFileWithoutReadingIt) {
    class HugeSource final : public ByteSource {
      public:
        explicit HugeSource(const Bytes& start) : start_(start) {}
        // Claims 2^40 bytes but serves only the real icon's bytes, counting how many are asked
        // for.
        std::uint64_t size() const override { return std::uint64_t(1) << 40; }
        std::size_t readAt(std::uint64_t offset, void* destination, std::size_t count) override {
            bytesAsked += count;
            return start_.readAt(offset, destination, count);
        }
        std::uint64_t bytesAsked = 0;

      private:
        MemorySource start_;
    };
    const Bytes icon = redOverBlueIcon();
    HugeSource source(icon);
    EXPECT_EQ(errorOf(source), messages::invalidIcon());
    // At most the 6-byte header may be read before the file is refused.
    EXPECT_LE(source.bytesAsked, 6u);
}

} // namespace
} // namespace nuvarel
