// Hostile files: whatever the capture file holds, a load gives a picture or one of the
// product's messages, in bounded time and memory, and nothing blocks.
//
// One table of limits over the three readers (bytes -> the message, or "loads"), then the
// file-system cases that only loadPictureFile meets: files that are not regular files, a
// file held open by a writer, and many loads in a row. Every fault the fuzzers (fuzz/)
// find becomes a row of the table.

#include "files/BmpBuilder.h"
#include "files/ByteWriter.h"
#include "files/IconBuilder.h"
#include "files/MetafileBuilder.h"
#include "files/WriteFile.h"
#include "files/WriterProbe.h"

#include "imaging/bmp/BmpReader.h"
#include "imaging/core/ImageError.h"
#include "imaging/core/Surface.h"
#include "imaging/icon/IconReader.h"
#include "imaging/io/LeaseBreakSignal.h"
#include "imaging/io/PictureFile.h"
#include "imaging/io/SharedFile.h"
#include "imaging/metafile/MetafileReader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define NUVAREL_HOSTILE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NUVAREL_HOSTILE_ASAN 1
#endif
#endif

namespace nuvarel {
namespace {

namespace fs = std::filesystem;
using test::BmpBuilder;
using test::cut;
using test::EmfBuilder;
using test::EmfHeader;
using test::IconBuilder;
using test::Le;
using test::put16;
using test::WmfBuilder;
using test::openForWritingElsewhere;
using test::writeFile;
using Bytes = std::vector<std::uint8_t>;

// ---- Fixtures ---------------------------------------------------------------------------

std::vector<ColorValue> palette(std::size_t count) {
    std::vector<ColorValue> p;
    for (std::size_t i = 0; i < count; ++i)
        p.push_back(rgb(std::uint8_t(40 * i + 10), std::uint8_t(200 - 30 * i), 0x80));
    return p;
}

ColorValue colorAt(int x, int y) {
    return rgb(std::uint8_t(x * 40 + 7), std::uint8_t(y * 50 + 3), 9);
}

BmpBuilder rgb24() {
    return BmpBuilder::rgb24(3, 2, colorAt);
}
BmpBuilder packed(int bits) {
    return BmpBuilder::packed(bits, 3, 2, [](int x, int) { return std::uint32_t(x); });
}
// RLE pictures 3 x 2 through a 4-entry palette: entry 0 is not black, so what a stream
// leaves black is told apart from what it paints.
BmpBuilder rle8(Bytes stream) {
    return BmpBuilder::indexed(8, 3, 2, palette(4), {}).compression(1).pixelData(std::move(stream));
}
BmpBuilder rle4(Bytes stream) {
    return BmpBuilder::indexed(4, 3, 2, palette(4), {}).compression(2).pixelData(std::move(stream));
}

// The bitmap header of an icon image that claims `width` x `height` (the height counts the
// AND mask too) and no pixels after it.
Bytes iconImageHeader(std::int32_t width, std::int32_t height) {
    return BmpBuilder::packed(32, 0, 0, {})
        .storedWidth(width)
        .storedHeight(height)
        .noFileHeader()
        .build();
}

// A placeable Windows metafile of one rectangle, 32 x 16; `patch` changes its bytes before
// the header's checksum is set (left as it was when not `resealed`).
Bytes placeable(std::function<void(Bytes&)> patch = {}, bool resealed = true) {
    Bytes file = WmfBuilder({0, 0, 32, 16, 96}).rectangle(2, 2, 20, 12).build();
    if (patch)
        patch(file);
    return resealed ? test::sealPlaceableHeader(file) : file;
}

// An enhanced metafile of a 32 x 16 picture with `records`. `frameRight` is in 0.01 mm (847
// is 32 pixels at 96 dpi).
Bytes enhanced(const Le& records, std::int32_t frameRight = 847, std::uint32_t headerSize = 88) {
    return EmfBuilder({{0, 0, 31, 15}, {0, 0, frameRight, 423}, 960, headerSize})
        .raw(records)
        .build();
}

// ---- The table --------------------------------------------------------------------------

enum class Reader { Bmp, Icon, Metafile };

const std::string Loads = "loads";

struct Pixel {
    int x, y;
    ColorValue color;
};

struct Limit {
    std::string name;
    Reader reader;
    Bytes bytes;
    std::string outcome; // the exact message, or Loads
    int width = -1;      // when loaded: the picture's size (-1: not checked)
    int height = -1;
    std::vector<Pixel> pixels = {}; // when a bitmap loaded: pixels it shows
};

void PrintTo(const Limit& limit, std::ostream* os) {
    *os << limit.name;
}

Picture read(Reader reader, const Bytes& bytes) {
    MemorySource source(bytes);
    switch (reader) {
    case Reader::Bmp:
        return Picture::fromBitmap(readBmp(source));
    case Reader::Icon:
        return readIcon(source);
    case Reader::Metafile:
        return readMetafile(source);
    }
    return {};
}

// Files that end anywhere before their pixel data: inside the file header, the header-size
// field, the bitmap header, the masks or the colour table.
void addEveryCut(std::vector<Limit>& rows, const std::string& name, const BmpBuilder& builder) {
    const Bytes whole = builder.build();
    for (std::size_t n = 1; n < builder.layout().pixelData; ++n)
        rows.push_back({name + "CutAt" + std::to_string(n), Reader::Bmp,
                        Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(n)),
                        messages::streamReadError()});
}

std::vector<Limit> bmpLimits() {
    const std::string invalid = messages::invalidBitmap();
    const std::string shortRead = messages::streamReadError();
    const std::string tooBig = messages::outOfMemory();
    const auto p4 = palette(4);
    std::vector<Limit> rows;
    auto add = [&](std::string name, Bytes bytes, std::string outcome, int width = -1,
                   int height = -1, std::vector<Pixel> pixels = {}) {
        rows.push_back({std::move(name), Reader::Bmp, std::move(bytes), std::move(outcome), width,
                        height, std::move(pixels)});
    };

    // Every header kind, with its masks and colour table, cut at every offset.
    addEveryCut(rows, "Core12Pal4", BmpBuilder::indexed(4, 3, 2, palette(3), {}).os2());
    addEveryCut(rows, "Info40Pal8", BmpBuilder::indexed(8, 3, 2, palette(5), {}));
    addEveryCut(rows, "Info40Bitfields16", packed(16).bitfields(Masks565));
    addEveryCut(rows, "StatedSize16Pal1",
                BmpBuilder::indexed(1, 3, 2, palette(2), {}).storedHeaderSize(16));
    addEveryCut(rows, "V2Header52Bitfields", packed(16).headerSize(52).bitfields(Masks555));
    addEveryCut(rows, "V3Header56Bitfields", packed(32).headerSize(56).bitfields(Masks888));
    addEveryCut(rows, "Os2V2Header64Pal1",
                BmpBuilder::indexed(1, 3, 2, palette(2), {}).headerSize(64));
    addEveryCut(rows, "V4Header108Pal4",
                BmpBuilder::indexed(4, 3, 2, palette(3), {}).headerSize(108));
    addEveryCut(rows, "V5Header124BitfieldsAndTable",
                BmpBuilder::indexed(32, 3, 2, palette(2), {}).headerSize(124).bitfields(Masks888));
    add("ZeroLength", {}, Loads, 0, 0);

    // Sizes. Zero is a picture without pixels; the cap is on pixels, checked before the
    // bitmap's memory is asked for, so a tiny file cannot make a huge one.
    add("WidthZero", rgb24().storedWidth(0).build(), Loads, 0, 2);
    add("HeightZero", rgb24().storedHeight(0).build(), Loads, 3, 0);
    add("WidthIntMaxHeightZero", rgb24().storedWidth(INT_MAX).storedHeight(0).build(), Loads,
        INT_MAX, 0);
    add("WidthNegative", rgb24().storedWidth(-1).build(), invalid);
    add("WidthIntMin", rgb24().storedWidth(INT_MIN).build(), invalid);
    add("HeightNegativeIsTopDown", rgb24().storedHeight(-2).build(), Loads, 3, 2);
    add("HeightIntMin", rgb24().storedHeight(INT_MIN).build(), invalid);
    add("HeightIntMinPlusOne", rgb24().storedHeight(INT_MIN + 1).build(), tooBig);
    add("PixelsJustPastCap",
        BmpBuilder::indexed(1, 1, 1, p4, {}).storedWidth(16385).storedHeight(16384).build(),
        tooBig);
    add("HugeWidth", rgb24().storedWidth(INT_MAX).build(), tooBig);
    add("HugeHeight", rgb24().storedHeight(INT_MAX).build(), tooBig);
    add("HugeRleHeight", rle8({0, 1}).storedHeight(INT_MAX).build(), tooBig);
    add("Core12Huge", rgb24().os2().storedWidth(65535).storedHeight(65535).build(), tooBig);
    // Row and image sizes whose arithmetic overflows 32 bits (a 2^32-byte row), or 64 bits
    // (INT_MAX^2 pixels of 4 bytes), all from files of 78 bytes.
    add("RowSizeOver32Bits", packed(32).storedWidth(1 << 30).storedHeight(1).build(), tooBig);
    add("ImageSizeOver64Bits",
        packed(32).storedWidth(INT_MAX).storedHeight(-INT_MAX).imageSize(0).build(), tooBig);
    add("StoredImageSizeMax", rgb24().imageSize(0xFFFFFFFF).build(), Loads, 3, 2,
        {{0, 0, colorAt(0, 0)}, {2, 1, colorAt(2, 1)}});

    // Header fields the system refuses.
    for (int bits : {0, 2, 3, 64})
        add("BitCount" + std::to_string(bits), rgb24().storedBitCount(std::uint16_t(bits)).build(),
            invalid);
    for (int planes : {0, 2, 0xFFFF})
        add("Planes" + std::to_string(planes), rgb24().planes(std::uint16_t(planes)).build(),
            invalid);
    add("Core12Planes0", rgb24().os2().planes(0).build(), invalid);
    // Malformed and short: the header's own checks come first.
    add("BitCount2AndCut", rgb24().storedBitCount(2).truncate(54 + 1).build(), invalid);

    // Counts that claim more than the file holds fail on the short read; nothing is
    // allocated from the claim first.
    add("ColorsUsed2Pow31", BmpBuilder::indexed(8, 3, 2, p4, {}).colorsUsed(0x80000000).build(),
        shortRead);
    add("ColorsUsed2Pow31In24Bits", rgb24().colorsUsed(0x80000000).build(), shortRead);
    add("HeaderSize2Pow31", rgb24().storedHeaderSize(0x80000000).build(), shortRead);

    // RLE: runs past the end of a row are cut there (no wrap into the next row), runs past
    // the end of the image are dropped, a delta that leaves the image ends the decoding,
    // and neither the padding of an absolute run nor the end-of-bitmap marker is needed.
    const ColorValue black = clBlack;
    add("Rle8RunPastRowEnd", rle8({200, 1, 0, 1}).build(), Loads, 3, 2,
        {{2, 1, p4[1]}, {0, 0, black}});
    add("Rle8AbsolutePastRowEnd", rle8({0, 5, 1, 2, 3, 1, 2, 0, 0, 1}).build(), Loads, 3, 2,
        {{0, 1, p4[1]}, {2, 1, p4[3]}, {0, 0, black}});
    add("Rle4RunPastRowEnd", rle4({255, 0x12, 0, 1}).build(), Loads, 3, 2,
        {{0, 1, p4[1]}, {1, 1, p4[2]}, {2, 1, p4[1]}, {0, 0, black}});
    add("Rle8RunsPastTheTop", rle8({0, 0, 0, 0, 0, 0, 3, 1, 200, 2, 0, 0, 9, 3}).build(), Loads, 3,
        2, {{0, 0, black}, {0, 1, black}});
    add("Rle8DeltaPastRowEnd", rle8({1, 1, 0, 2, 3, 0, 1, 2}).build(), Loads, 3, 2,
        {{0, 1, p4[1]}, {1, 1, black}});
    add("Rle8DeltaPastTheTop", rle8({1, 1, 0, 2, 0, 2, 1, 2}).build(), Loads, 3, 2,
        {{0, 1, p4[1]}, {0, 0, black}});
    add("Rle8DeltaCutShort", rle8({1, 1, 0, 2, 1}).build(), Loads, 3, 2, {{0, 1, p4[1]}});
    add("Rle8AbsoluteOddPadded", rle8({0, 3, 1, 2, 3, 0, 0, 0, 1, 2, 0, 1}).build(), Loads, 3, 2,
        {{0, 1, p4[1]}, {2, 1, p4[3]}, {0, 0, p4[2]}});
    add("Rle8AbsolutePaddingMissingAtEnd", rle8({0, 3, 1, 2, 3}).build(), Loads, 3, 2,
        {{2, 1, p4[3]}});
    add("Rle8AbsoluteCutShort", rle8({0, 200, 1, 2}).build(), Loads, 3, 2,
        {{1, 1, p4[2]}, {2, 1, black}});
    add("Rle4AbsoluteOddCount", rle4({0, 3, 0x12, 0x30, 0, 0, 1, 0x33}).build(), Loads, 3, 2,
        {{0, 1, p4[1]}, {2, 1, p4[3]}, {0, 0, p4[3]}});
    add("Rle8NoEndOfBitmap", rle8({3, 1, 0, 0, 3, 2}).build(), Loads, 3, 2,
        {{0, 1, p4[1]}, {2, 0, p4[2]}});
    add("Rle8OddLengthStream", rle8({3, 1, 0}).build(), Loads, 3, 2, {{2, 1, p4[1]}});

    // Colour masks: zero reads 0 in its channel, overlapping masks each read their bits,
    // bits the pixel does not have read 0; a mask with a gap is refused.
    add("MasksAllZero", packed(16).bitfields({0, 0, 0}).build(), Loads, 3, 2, {{2, 0, black}});
    add("MaskZeroRed", packed(16).bitfields({0, 0x03E0, 0x001F}).build(), Loads, 3, 2);
    add("MasksOverlap", packed(32).bitfields({0xFF, 0xFF, 0xFF}).build(), Loads, 3, 2,
        {{2, 0, rgb(2, 2, 2)}});
    add("MaskPastThePixel", packed(16).bitfields({0xFFFF0000, 0x03E0, 0x001F}).build(), Loads, 3,
        2);
    add("MasksFull", packed(32).bitfields({0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}).build(), Loads, 3,
        2);
    add("MaskWithGap", packed(16).bitfields({0x7C00, 0x03E0, 0x0015}).build(), invalid);
    add("MaskWithGapInV5", packed(32).headerSize(124).bitfields({0x80000001, 0xFF00, 0xFF}).build(),
        invalid);
    return rows;
}

std::vector<Limit> iconLimits() {
    const std::string invalid = messages::invalidIcon();
    const std::string shortRead = messages::streamReadError();
    const Bytes garbage(24, 0xA5);
    std::vector<Limit> rows;
    auto add = [&](std::string name, Bytes bytes, std::string outcome, int width = -1,
                   int height = -1) {
        rows.push_back(
            {std::move(name), Reader::Icon, std::move(bytes), std::move(outcome), width, height});
    };

    add("IconEmptyFile", {}, shortRead);
    add("IconCutInHeader", Bytes{0, 0, 1, 0, 1}, shortRead);
    // No image to show is not an icon; a directory that runs past the file is a short read,
    // measured before anything is read for it.
    add("IconZeroEntries", IconBuilder().build(), invalid);
    add("Icon65535Entries", IconBuilder().image(16, 16, garbage).storedCount(0xFFFF).build(),
        shortRead);
    add("IconDirectoryCutShort",
        cut(IconBuilder().image(16, 16, garbage).storedCount(2).build(), 30), shortRead);
    add("IconTypeCursor", IconBuilder().type(2).image(16, 16, garbage).build(), invalid);
    add("IconTypeMax", IconBuilder().type(0xFFFF).image(16, 16, garbage).build(), invalid);
    // Image data Qt cannot decode shows blank at the entry's size; an entry byte 0 is 256.
    add("IconUndecodableImage", IconBuilder().image(16, 16, garbage).build(), Loads, 16, 16);
    add("IconSideZeroIs256", IconBuilder().image(256, 256, garbage).build(), Loads, 256, 256);
    {
        Bytes pastEnd = IconBuilder().image(8, 8, garbage).build();
        for (std::size_t at = 14; at < 22; ++at) // image length and offset: 0xFFFFFFFF
            pastEnd[at] = 0xFF;
        add("IconImagePastTheFile", pastEnd, Loads, 8, 8);
    }
    // An image header that claims a huge bitmap: shown at the entry's size, nothing huge made.
    add("IconImageClaimsHugeSize",
        IconBuilder().image(16, 16, iconImageHeader(0x7FFF, 0xFFFE)).build(), Loads, 16, 16);
    add("IconImageClaimsNegativeSize",
        IconBuilder().image(16, 16, iconImageHeader(INT_MIN, INT_MIN)).build(), Loads, 16, 16);
    return rows;
}

std::vector<Limit> metafileLimits() {
    const std::string invalid = messages::invalidMetafile();
    const std::string shortRead = messages::streamReadError();
    std::vector<Limit> rows;
    auto add = [&](std::string name, Bytes bytes, std::string outcome, int width = -1,
                   int height = -1) {
        rows.push_back({std::move(name), Reader::Metafile, std::move(bytes), std::move(outcome),
                        width, height});
    };

    const Bytes whole = placeable();
    const Bytes plainWindowsMetafile(whole.begin() + 22, whole.end());
    add("PlaceableLoads", whole, Loads, 32, 16);
    add("PlaceableWrongChecksum", placeable([](Bytes& b) { b[20] ^= 1; }, false), invalid);
    add("PlaceableChecksumOfAnotherHeader", placeable([](Bytes& b) { put16(b, 10, 33); }, false),
        invalid);
    add("PlaceableZeroUnitsPerInch", placeable([](Bytes& b) { put16(b, 14, 0); }), invalid);
    add("PlaceableHugeBox", placeable([](Bytes& b) {
            put16(b, 6, 0x8000);
            put16(b, 10, 0x7FFF);
            put16(b, 14, 1);
        }),
        invalid);
    add("PlaceableCutInPlaceableHeader", cut(placeable(), 21), shortRead);
    add("PlaceableCutInMetafileHeader", cut(placeable(), 30), shortRead);
    add("PlainWindowsMetafile", plainWindowsMetafile, invalid);
    add("EmptyMetafile", {}, shortRead);
    // A record of no length, or one longer than the file, ends the drawing.
    add("PlaceableRecordOfNoLength", placeable([](Bytes& b) { b[40] = 0; }), Loads, 32, 16);
    add("PlaceableRecordPastTheFile",
        placeable([](Bytes& b) { b[40] = b[41] = b[42] = b[43] = 0xFF; }), Loads, 32, 16);

    add("EnhancedLoads", enhanced(Le()), Loads, 32, 16);
    add("EnhancedHeaderTooSmall", enhanced(Le(), 847, 8), invalid);
    add("EnhancedHeaderPastTheFile", enhanced(Le(), 847, 0x7FFFFFFF), shortRead);
    add("EnhancedCutInHeader", cut(enhanced(Le()), 60), shortRead);
    add("EnhancedHugeFrame", enhanced(Le(), INT_MAX), invalid);
    add("EnhancedRecordOfNoLength", enhanced(Le().u32(43).u32(0)), Loads, 32, 16);
    add("EnhancedRecordPastTheFile", enhanced(Le().u32(43).u32(0xFFFFFFF0)), Loads, 32, 16);
    // Counts far beyond the record are skipped before anything is allocated for them.
    add("EnhancedPolygonCountMax", enhanced(Le().u32(86).u32(28).zeros(16).u32(0xFFFFFFFF)), Loads,
        32, 16);
    add("EnhancedPolyPolygonCountsMax",
        enhanced(Le().u32(91).u32(36).zeros(16).u32(0xFFFFFFFF).u32(0xFFFFFFFF).u32(0)), Loads, 32,
        16);
    add("EnhancedTextLengthMax",
        enhanced(Le().u32(84).u32(76).zeros(28).i32(0).i32(0).u32(0xFFFFFFFF).u32(76).zeros(24)),
        Loads, 32, 16);
    return rows;
}

std::vector<Limit> allLimits() {
    std::vector<Limit> all;
    for (auto part : {bmpLimits(), iconLimits(), metafileLimits()})
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

class HostileFiles : public ::testing::TestWithParam<Limit> {};

TEST_P(HostileFiles, GiveThePictureOrTheDefinedMessage) {
    const Limit& limit = GetParam();
    Picture picture;
    try {
        picture = read(limit.reader, limit.bytes);
    } catch (const ImageError& e) {
        EXPECT_EQ(e.what(), limit.outcome);
        return;
    }
    ASSERT_EQ(limit.outcome, Loads) << "loaded instead of failing";
    if (limit.width >= 0) {
        EXPECT_EQ(picture.width(), limit.width);
        EXPECT_EQ(picture.height(), limit.height);
    }
    for (const Pixel& p : limit.pixels)
        EXPECT_EQ(picture.bitmap()->pixel(p.x, p.y), p.color)
            << "pixel (" << p.x << ", " << p.y << ")";
}

INSTANTIATE_TEST_SUITE_P(Hostile, HostileFiles, ::testing::ValuesIn(allLimits()),
                         [](const ::testing::TestParamInfo<Limit>& info) {
                             return info.param.name;
                         });

// ---- Files that are not regular files, and files being written --------------------------

class TempDir {
  public:
    TempDir()
        : path_(fs::temp_directory_path() / ("nuvarel_hostile_" + std::to_string(::getpid()))) {
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempDir() { fs::remove_all(path_); }
    fs::path operator/(const std::string& name) const { return path_ / name; }

  private:
    fs::path path_;
};

// The start of the open-failure message for this file; the system's text follows it.
std::string openFailurePrefix(const fs::path& path) {
    return messages::cannotOpen(path.string(), "");
}

// A load of `path` on another thread, so that a load that blocks fails the test instead of
// hanging it.
class BackgroundLoad {
  public:
    explicit BackgroundLoad(fs::path path)
        : path_(std::move(path)), load_(std::async(std::launch::async, [this]() -> std::string {
              try {
                  loadPictureFile(path_.string());
                  return {};
              } catch (const ImageError& e) {
                  return e.what();
              }
          })) {}

    bool done() const {
        return load_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }

    // The load's message, "" when it loaded. A load still running after far longer than any
    // load takes, even in the sanitizer build on a busy machine, blocks: that fails the test,
    // and `release` lets the load go.
    std::string message(const std::function<void()>& release = {}) {
        if (load_.wait_for(std::chrono::seconds(30)) == std::future_status::timeout) {
            ADD_FAILURE() << "the load of " << path_ << " blocks";
            if (release)
                release();
        }
        return load_.get();
    }

  private:
    fs::path path_;
    std::future<std::string> load_;
};

std::string loadWithDeadline(const fs::path& path, const std::function<void()>& release = {}) {
    return BackgroundLoad(path).message(release);
}

TEST(HostileFiles, NonRegularFilesFailWithTheOpenFailure) {
    const TempDir dir;
    const fs::path folder = dir / "x.bmp";
    fs::create_directory(folder);
    const fs::path fifo = dir / "fifo.bmp";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    const fs::path zero = dir / "frame.bmp";
    fs::create_symlink("/dev/zero", zero);
    const fs::path zeroIcon = dir / "frame.ico";
    fs::create_symlink("/dev/zero", zeroIcon);

    // A reader blocked in opening the FIFO is let go by opening its other end.
    auto releaseFifo = [&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    };
    for (const auto& [path, release] : std::vector<std::pair<fs::path, std::function<void()>>>{
             {folder, {}}, {fifo, releaseFifo}, {zero, {}}, {zeroIcon, {}}}) {
        const std::string message = loadWithDeadline(path, release);
        EXPECT_TRUE(message.starts_with(openFailurePrefix(path))) << path << ": " << message;
        EXPECT_GT(message.size(), openFailurePrefix(path).size()) << "no system text";
    }
}

// A second process that holds a file open for writing until release().
class Writer {
  public:
    explicit Writer(const fs::path& path) {
        int ready[2], hold[2];
        if (::pipe(ready) != 0 || ::pipe(hold) != 0)
            throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only async-signal-safe calls in the child of a threaded process.
            const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
            char byte = fd >= 0 ? 'w' : 'x';
            (void)!::write(ready[1], &byte, 1);
            ::close(hold[1]);
            (void)!::read(hold[0], &byte, 1); // until the parent closes its end
            ::close(fd);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        holdEnd_ = hold[1];
        char byte = 0;
        opened_ = ::read(ready[0], &byte, 1) == 1 && byte == 'w';
        ::close(ready[0]);
    }
    ~Writer() { release(); }

    bool opened() const { return opened_; }
    // Tells the writer to close the file, and waits until it has.
    void release() {
        if (holdEnd_ >= 0)
            ::close(holdEnd_);
        holdEnd_ = -1;
        if (pid_ > 0)
            ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    int holdEnd_ = -1;
    bool opened_ = false;
};

// Whether this file system gives read leases, which keep writers out while we read.
std::string leaseUnavailable(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return std::strerror(errno);
    std::string reason;
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) != 0)
        reason = std::string("no read lease on ") + path.parent_path().string() + ": " +
                 std::strerror(errno);
    else
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
    ::close(fd);
    return reason;
}

// Whether this process has `path` open: a load on another thread has started.
bool openHere(const fs::path& path) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", error))
        if (fs::read_symlink(entry.path(), error) == path)
            return true;
    return false;
}

TEST(HostileFiles, FileHeldOpenForWritingIsRefusedUntilTheWriterCloses) {
    const TempDir dir;
    const fs::path frame = dir / "frame.bmp";
    writeFile(frame, rgb24().build());
    if (const std::string reason = leaseUnavailable(frame); !reason.empty())
        GTEST_SKIP() << reason;

    Writer writer(frame);
    ASSERT_TRUE(writer.opened());
    const std::string message = loadWithDeadline(frame);
    EXPECT_TRUE(message.starts_with(openFailurePrefix(frame))) << message;
    EXPECT_GT(message.size(), openFailurePrefix(frame).size()) << "no system text";
    writer.release();
    EXPECT_EQ(loadWithDeadline(frame), "");
}

// A writer that closes while the load waits for it is waited for. The writer closes when
// told, once the load has opened the file. A machine so busy that the writer cannot run
// within the load's wait (SharedFile::WriterWaitMilliseconds) makes the load rightly fail;
// such a round is run again.
TEST(HostileFiles, AWriterThatClosesWhileTheLoadWaitsIsWaitedFor) {
    const TempDir dir;
    const fs::path frame = dir / "frame.bmp";
    writeFile(frame, rgb24().build());
    if (const std::string reason = leaseUnavailable(frame); !reason.empty())
        GTEST_SKIP() << reason;

    int refused = 0;
    for (; refused < 20; ++refused) {
        Writer writer(frame);
        ASSERT_TRUE(writer.opened());
        BackgroundLoad load(frame);
        while (!openHere(frame) && !load.done())
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        writer.release();
        const std::string message = load.message();
        if (message.empty())
            break;
        ASSERT_TRUE(message.starts_with(openFailurePrefix(frame))) << message;
    }
    EXPECT_LT(refused, 20) << "no load waited for the writer to close";
}

// While we read a file no one may write it: a writer's open is held off (without waiting, it
// fails at once) and breaks our lease, which signals us; the test main set that signal to
// be caught, so this process lives on and finishes its read. Then the writer gets in.
TEST(HostileFiles, AWriterIsHeldOffWhileWeHoldTheFileAndGetsInAfter) {
    const TempDir dir;
    const fs::path frame = dir / "frame.bmp";
    writeFile(frame, rgb24().build());
    if (const std::string reason = leaseUnavailable(frame); !reason.empty())
        GTEST_SKIP() << reason;
    ASSERT_TRUE(leaseBreaksAreHandled());

    {
        const auto file = SharedFile::open(frame.string());
        ASSERT_TRUE(file->isLeased());
        EXPECT_EQ(openForWritingElsewhere(frame), EWOULDBLOCK);
        std::uint8_t signature[2] = {};
        ASSERT_EQ(file->readAt(0, signature, 2), 2u);
        EXPECT_EQ(signature[0], 'B');
        EXPECT_EQ(signature[1], 'M');
        EXPECT_EQ(openForWritingElsewhere(frame), EWOULDBLOCK);
    }
    EXPECT_EQ(openForWritingElsewhere(frame), 0);
}

// ---- Many loads -------------------------------------------------------------------------

std::size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * std::size_t(::sysconf(_SC_PAGESIZE));
}

std::size_t openDescriptors() {
    return std::size_t(
        std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{}));
}

// The timer loads the file ten times a second for as long as the program runs: loads that
// succeed and loads that fail keep neither memory nor file descriptors.
TEST(HostileFiles, ManyLoadsKeepNeitherMemoryNorDescriptors) {
    const TempDir dir;
    const fs::path good = dir / "frame.bmp";
    writeFile(good, BmpBuilder::rgb24(32, 24, colorAt).build());
    const fs::path cut = dir / "cut.bmp";
    writeFile(cut, rgb24().truncate(30).build());

    Surface surface(553, 731);
    auto loadMany = [&](int count) {
        for (int i = 0; i < count; ++i) {
            surface.loadFromFile(good.string());
            if (i % 10 == 0) {
                EXPECT_THROW(surface.loadFromFile(cut.string()), ImageError);
            }
        }
    };
    loadMany(1000); // the allocator's pools settle first
    const std::size_t residentBefore = residentBytes();
    const std::size_t descriptorsBefore = openDescriptors();
    loadMany(10000);
    EXPECT_EQ(openDescriptors(), descriptorsBefore);
    EXPECT_EQ(surface.picture().bitmap()->pixel(31, 23), colorAt(31, 23));
#ifdef NUVAREL_HOSTILE_ASAN
    // LeakSanitizer checks at exit instead; AddressSanitizer's quarantine grows the RSS.
    (void)residentBefore;
#else
    EXPECT_LT(residentBytes(), residentBefore + (8u << 20));
#endif
}

} // namespace
} // namespace nuvarel
