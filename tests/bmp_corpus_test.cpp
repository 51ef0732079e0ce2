// The BMP reader over Jason Summers' BMP Suite 2.8 (tests/data/bmpsuite, see SOURCE.md):
// one row for every file of g/, q/, b/ and x/ with what our reader decides, and, where it
// loads, how it compares with the suite's reference rendering.
//
// The suite's README names the reference of each file: html/<name>.png where one exists,
// else a shared one (pal8.png for most 8-bit files, rgb24.png for opaque 24/32-bit files,
// and so on). Where our rules read a file differently from its reference,
// the row says why.

#include "imaging/bmp/BmpReader.h"
#include "imaging/core/ImageError.h"
#include "imaging/io/SharedFile.h"

#include <QImage>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace nuvarel {
namespace {

namespace fs = std::filesystem;

// Every table path and every reference image is resolved below this folder: the row files
// directly, the reference PNGs in its html subfolder, and the four folders that CoversEveryFile
// scans.
const fs::path Suite = fs::path(NUVAREL_TEST_DATA) / "bmpsuite";

// How DecidesAsTheTableSays compares a loaded row with its reference: None stops before any image
// is opened; the two Within1 modes raise the per-channel tolerance from 0 to 1; the two Opaque
// modes skip every reference pixel whose alpha is not 255; ExactOrBlack lets any pixel our reader
// made clBlack pass, whatever the reference holds there.
enum class Compare {
    None,          // loads; no reference applies (the row says why)
    Exact,         // every pixel as in the reference
    Within1,       // within 1 per channel: the reference widens 16-bit channels otherwise
    Opaque,        // exact where the reference is opaque: our reader ignores alpha
    OpaqueWithin1, // both of the above
    ExactOrBlack,  // as in the reference, or black where our rules read black
};

// One parameter of the BmpCorpus tests and one file of the suite; CoversEveryFile requires exactly
// one row per file on disk, so a file added to the data folders needs a row here.
struct Row {
    const char* file;      // below bmpsuite/
    std::string failure;   // the exact message; empty when the file loads
    const char* reference; // below bmpsuite/html/; null with Compare::None or a failure
    // Consulted only when failure is empty; with a failure the comparison never starts, so failing
    // rows carry None.
    Compare compare;
    const char* why; // what is odd about the file and why we decide so
};

// A default-constructed string: decisionOf returns it for a load that throws nothing, so loading
// and failing rows are checked by the same EXPECT_EQ against the row's failure field.
const std::string Loads;
// The expected texts come from the messages functions, so each row checks the exact wording and a
// changed message shows up in every failing row.
const std::string Invalid = messages::invalidBitmap();
const std::string Short = messages::streamReadError();
const std::string TooBig = messages::outOfMemory();

// clang-format off
const std::vector<Row> Table = {
    // g/: good files. All load and match their reference.
    {"g/pal1.bmp",          Loads, "pal1.png",            Compare::Exact,   "1 bit, black and white"},
    {"g/pal1bg.bmp",        Loads, "pal1bg.png",          Compare::Exact,   "1 bit, two colours"},
    {"g/pal1wb.bmp",        Loads, "pal1.png",            Compare::Exact,   "1 bit, palette white first"},
    {"g/pal4.bmp",          Loads, "pal4.png",            Compare::Exact,   "4 bits, 12 colours used"},
    {"g/pal4gs.bmp",        Loads, "pal4gs.png",          Compare::Exact,   "4 bits, greys"},
    {"g/pal4rle.bmp",       Loads, "pal4.png",            Compare::Exact,   "RLE4"},
    {"g/pal8-0.bmp",        Loads, "pal8.png",            Compare::Exact,   "colours used 0: 256 entries"},
    {"g/pal8.bmp",          Loads, "pal8.png",            Compare::Exact,   "8 bits, 252 colours used"},
    {"g/pal8gs.bmp",        Loads, "pal8gs.png",          Compare::Exact,   "8 bits, greys"},
    {"g/pal8nonsquare.bmp", Loads, "pal8nonsquare-e.png", Compare::Exact,   "127 x 32 with non-square pixels, which we "
                                                                            "ignore; -v.png is stretched to the aspect"},
    {"g/pal8os2.bmp",       Loads, "pal8.png",            Compare::Exact,   "OS/2 core header, 3-byte entries"},
    {"g/pal8rle.bmp",       Loads, "pal8.png",            Compare::Exact,   "RLE8"},
    {"g/pal8topdown.bmp",   Loads, "pal8.png",            Compare::Exact,   "top-down"},
    {"g/pal8v4.bmp",        Loads, "pal8.png",            Compare::Exact,   "108-byte V4 header"},
    {"g/pal8v5.bmp",        Loads, "pal8.png",            Compare::Exact,   "124-byte V5 header"},
    {"g/pal8w124.bmp",      Loads, "pal8w124.png",        Compare::Exact,   "width 124, no row padding"},
    {"g/pal8w125.bmp",      Loads, "pal8w125.png",        Compare::Exact,   "width 125, 3 bytes padding"},
    {"g/pal8w126.bmp",      Loads, "pal8w126.png",        Compare::Exact,   "width 126, 2 bytes padding"},
    {"g/rgb16-565.bmp",     Loads, "rgb16-565.png",       Compare::Within1, "5-6-5 bit fields"},
    {"g/rgb16-565pal.bmp",  Loads, "rgb16-565.png",       Compare::Within1, "5-6-5 with a colour table, read past"},
    {"g/rgb16.bmp",         Loads, "rgb16.png",           Compare::Within1, "uncompressed 16 bits: 5-5-5"},
    {"g/rgb16bfdef.bmp",    Loads, "rgb16.png",           Compare::Within1, "5-5-5 given as bit fields"},
    {"g/rgb24.bmp",         Loads, "rgb24.png",           Compare::Exact,   "24 bits"},
    {"g/rgb24pal.bmp",      Loads, "rgb24.png",           Compare::Exact,   "24 bits with a colour table, read past"},
    {"g/rgb32.bmp",         Loads, "rgb24.png",           Compare::Exact,   "uncompressed 32 bits: 8-8-8"},
    {"g/rgb32bf.bmp",       Loads, "rgb24.png",           Compare::Exact,   "32-bit bit fields in odd places"},
    {"g/rgb32bfdef.bmp",    Loads, "rgb24.png",           Compare::Exact,   "8-8-8 given as bit fields"},

    // q/: questionable files.
    {"q/pal1huffmsb.bmp",     Invalid, nullptr, Compare::None,         "OS/2 2.x Huffman 1D: compression 3 with 1 bit"},
    {"q/pal1p1.bmp",          Loads, "pal1p1.png",      Compare::Exact, "1-entry palette: index 1 reads black"},
    {"q/pal2.bmp",            Invalid, nullptr, Compare::None,         "2 bits a pixel"},
    {"q/pal2color.bmp",       Invalid, nullptr, Compare::None,         "2 bits a pixel"},
    {"q/pal4rlecut.bmp",      Loads, "pal4rlecut-b.png", Compare::Exact, "RLE4 ending early: the rest stays black, as in "
                                                                          "the suite's -b rendering"},
    {"q/pal4rletrns.bmp",     Loads, "pal4rletrns-b.png", Compare::Exact, "RLE4 deltas: skipped pixels stay black (-b)"},
    {"q/pal8offs.bmp",        Loads, nullptr, Compare::None,           "100-byte gap before the pixel data: our reader "
                                                                          "starts them after the colour table, read shifted"},
    {"q/pal8os2-hs.bmp",      Loads, "pal8.png", Compare::Exact,       "OS/2; odd file-header fields, which we do not use"},
    {"q/pal8os2-sz.bmp",      Loads, "pal8.png", Compare::Exact,       "OS/2; file size 0, which we do not use"},
    {"q/pal8os2sp.bmp",       Loads, nullptr, Compare::None,           "OS/2 with a 252-entry table: an OS/2 core table "
                                                                          "is always 256 entries, so the pixels are read 12 "
                                                                          "bytes shifted"},
    {"q/pal8os2v2-16.bmp",    Short, nullptr, Compare::None,           "16-byte OS/2 2.x header read as 40 bytes: the "
                                                                          "colours-used field lands in the colour table and "
                                                                          "claims 13369344 entries, past the file's end"},
    {"q/pal8os2v2-40sz.bmp",  Loads, "pal8.png", Compare::Exact,       "OS/2 2.x stored with a 40-byte header"},
    {"q/pal8os2v2-sz.bmp",    Loads, "pal8.png", Compare::Exact,       "64-byte OS/2 2.x header; odd file size"},
    {"q/pal8os2v2.bmp",       Loads, "pal8.png", Compare::Exact,       "64-byte OS/2 2.x header, read as an info header"},
    {"q/pal8oversizepal.bmp", Loads, "pal8.png", Compare::Exact,       "300 entries: all read, 256 kept"},
    {"q/pal8rlecut.bmp",      Loads, "pal8rlecut-b.png", Compare::Exact, "RLE8 ending early: the rest stays black (-b)"},
    {"q/pal8rletrns.bmp",     Loads, "pal8rletrns-b.png", Compare::Exact, "RLE8 deltas: skipped pixels stay black (-b)"},
    {"q/rgb16-231.bmp",       Loads, "rgb16-231.png",   Compare::Exact,   "2-3-1 bit fields"},
    {"q/rgb16-3103.bmp",      Loads, "rgb16-3103.png",  Compare::Within1, "3-10-3 bit fields: green narrowed"},
    {"q/rgb16faketrns.bmp",   Loads, "rgb16.png",       Compare::Within1, "bit 15 set on some pixels: ignored, as the "
                                                                            "platform does; rgb16faketrns.png takes it for alpha"},
    {"q/rgb24jpeg.bmp",       Invalid, nullptr, Compare::None,           "JPEG payload (compression 4)"},
    {"q/rgb24largepal.bmp",   Loads, "rgb24.png",       Compare::Exact,   "24 bits with a 300-entry table, read past"},
    {"q/rgb24lprof.bmp",      Loads, "rgb24.png",       Compare::Exact,   "V5 with a linked profile, not used"},
    {"q/rgb24png.bmp",        Invalid, nullptr, Compare::None,           "PNG payload (compression 5)"},
    {"q/rgb24prof.bmp",       Loads, "rgb24.png",       Compare::Exact,   "V5 with an embedded sRGB profile, not used"},
    {"q/rgb24prof2.bmp",      Loads, nullptr, Compare::None,             "V5 whose embedded profile transforms the colours: "
                                                                            "we do not apply profiles, so the stored pixels "
                                                                            "read differently from rgb24.png"},
    {"q/rgb24rle24.bmp",      Invalid, nullptr, Compare::None,           "OS/2 2.x RLE24: compression 4 with 24 bits"},
    {"q/rgb32-111110.bmp",    Loads, "rgb24.png",       Compare::Within1, "11-11-10 bit fields: channels narrowed"},
    {"q/rgb32-7187.bmp",      Loads, "rgb32-7187.png",  Compare::Within1, "7-18-7 bit fields"},
    {"q/rgb32-xbgr.bmp",      Loads, "rgb24.png",       Compare::Exact,   "V5 bit fields x-b-g-r"},
    {"q/rgb32fakealpha.bmp",  Loads, "rgb24.png",       Compare::Exact,   "fourth byte set: ignored"},
    {"q/rgb32h52.bmp",        Loads, "rgb24.png",       Compare::Exact,   "masks from a 52-byte header"},
    {"q/rgba16-1924.bmp",     Loads, "rgba16-1924.png", Compare::Opaque,  "1-9-2 bit fields, alpha ignored"},
    {"q/rgba16-4444.bmp",     Loads, "rgba16-4444.png", Compare::Opaque,  "4-4-4 bit fields, alpha ignored"},
    {"q/rgba16-5551.bmp",     Loads, "rgba16-5551.png", Compare::OpaqueWithin1, "5-5-5 bit fields, alpha ignored"},
    {"q/rgba32-1.bmp",        Loads, "rgba32.png",      Compare::Opaque,  "8-8-8 bit fields, alpha ignored"},
    {"q/rgba32-1010102.bmp",  Loads, "rgba32-1010102.png", Compare::OpaqueWithin1, "10-10-10 bit fields, alpha ignored"},
    {"q/rgba32-2.bmp",        Loads, "rgba32.png",      Compare::Opaque,  "bit fields in odd places, alpha ignored"},
    {"q/rgba32-61754.bmp",    Loads, "rgba32-61754.png", Compare::OpaqueWithin1, "6-17-5 bit fields, alpha ignored"},
    {"q/rgba32-81284.bmp",    Loads, "rgba32-81284.png", Compare::OpaqueWithin1, "8-12-8 bit fields, alpha ignored"},
    {"q/rgba32abf.bmp",       Invalid, nullptr, Compare::None,           "BI_ALPHABITFIELDS (compression 6)"},
    {"q/rgba32h56.bmp",       Loads, "rgba32.png",      Compare::Opaque,  "masks from a 56-byte header, alpha ignored"},
    {"q/rgba64.bmp",          Invalid, nullptr, Compare::None,           "64 bits a pixel"},

    // b/: bad files.
    {"b/badbitcount.bmp",    Invalid, nullptr, Compare::None,     "bit count 30000"},
    {"b/badbitssize.bmp",    Loads, "pal1.png", Compare::Exact,   "image size 2129587950: we read only what the "
                                                                  "bitmap holds"},
    {"b/baddens1.bmp",       Loads, "pal1.png", Compare::Exact,   "odd pixels-per-metre: not used"},
    {"b/baddens2.bmp",       Loads, "pal1.png", Compare::Exact,   "odd pixels-per-metre: not used"},
    {"b/badfilesize.bmp",    Loads, "pal1.png", Compare::Exact,   "wrong file size: not used"},
    {"b/badheadersize.bmp",  Loads, "pal1.png", Compare::Exact,   "header size 66: read as an info header and skipped "
                                                                  "to its end"},
    {"b/badpalettesize.bmp", Short, nullptr, Compare::None,       "colours used 305402420: the table would end past "
                                                                  "the file"},
    {"b/badplanes.bmp",      Invalid, nullptr, Compare::None,     "plane count 30000"},
    {"b/badrle.bmp",         Loads, nullptr, Compare::None,       "RLE8 runs past the row end: dropped"},
    {"b/badrle4.bmp",        Loads, nullptr, Compare::None,       "RLE4 runs past the row end: dropped"},
    {"b/badrle4bis.bmp",     Loads, nullptr, Compare::None,       "RLE4 runs and deltas past the bitmap: dropped"},
    {"b/badrle4ter.bmp",     Loads, nullptr, Compare::None,       "RLE4 runs and deltas past the bitmap: dropped"},
    {"b/badrlebis.bmp",      Loads, nullptr, Compare::None,       "RLE8 runs and deltas past the bitmap: dropped"},
    {"b/badrleter.bmp",      Loads, nullptr, Compare::None,       "RLE8 runs and deltas past the bitmap: dropped"},
    {"b/badwidth.bmp",       Invalid, nullptr, Compare::None,     "negative width"},
    {"b/pal8badindex.bmp",   Loads, "pal8.png", Compare::ExactOrBlack, "101-entry table: indices past it read black"},
    {"b/reallybig.bmp",      TooBig, nullptr, Compare::None,      "3000000 x 2000000, past Bitmap::MaxPixels"},
    {"b/rgb16-880.bmp",      Loads, "rgb16-880.png", Compare::Exact, "8-8-0 bit fields: a zero blue mask reads 0"},
    {"b/rletopdown.bmp",     Invalid, nullptr, Compare::None,     "RLE8 stored top-down"},
    {"b/shortfile.bmp",      Loads, "pal1.png", Compare::ExactOrBlack, "cut inside the pixel data: the missing top "
                                                                        "rows read palette entry 0, black"},

    // x/: an OS/2 bitmap array.
    {"x/ba-bm.bmp",          Invalid, nullptr, Compare::None,     "signature \"BA\": an OS/2 bitmap array"},
};
// clang-format on

std::vector<std::uint8_t> readFile(const fs::path& path) {
    // Reads the whole file in binary; a file that cannot be opened yields an empty vector, which
    // the test asserts against instead of loading nothing.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the load and maps its outcome to the table's terms: Loads on success, the ImageError text
// otherwise; any other exception passes through and fails the test.
template <typename Load> std::string decisionOf(Load load) {
    try {
        load();
        return Loads;
    } catch (const ImageError& e) {
        return e.what();
    }
}

// Builds the gtest parameter name, which may hold only letters, digits and underscores:
// "q/pal8os2v2-16.bmp" loses its last four characters and becomes "q_pal8os2v2_16".
std::string nameOf(const Row& row) {
    std::string name = row.file;
    // Every table entry ends in ".bmp", so cutting four characters is exact.
    name = name.substr(0, name.size() - 4); // without ".bmp"
    std::replace_if(
        name.begin(), name.end(),
        [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
}

// Found by gtest through argument-dependent lookup, so a failure names the file instead of dumping
// the Row's bytes.
void PrintTo(const Row& row, std::ostream* os) {
    *os << row.file;
}

// Parameterised by Row: both tests below run once for every table entry.
class BmpCorpus : public ::testing::TestWithParam<Row> {};

TEST_P(BmpCorpus, DecidesAsTheTableSays) {
    const Row& row = GetParam();
    // Every assertion below then reports the row's reason with it.
    SCOPED_TRACE(row.why);
    const fs::path path = Suite / row.file;
    const auto bytes = readFile(path);
    // A missing or empty file would read as zero bytes and decide like an empty bitmap, so it
    // stops here with its path.
    ASSERT_FALSE(bytes.empty()) << path;

    // From memory.
    MemorySource memory(bytes);
    // Stays default-constructed when the memory load fails; only a loading row goes on to use it.
    Bitmap bitmap;
    EXPECT_EQ(decisionOf([&] { bitmap = readBmp(memory); }), row.failure);
    // From the real file, the same decision.
    EXPECT_EQ(decisionOf([&] {
                  auto file = SharedFile::open(path.string());
                  readBmp(*file);
              }),
              row.failure);
    // Rows that fail, or that load with no reference that applies, end here; only the
    // memory-loaded bitmap is compared.
    if (!row.failure.empty() || row.compare == Compare::None)
        return;

    // A missing or unreadable reference gives a null image, caught on the next line with its name.
    QImage reference(QString::fromStdString((Suite / "html" / row.reference).string()));
    ASSERT_FALSE(reference.isNull()) << row.reference;
    // ARGB32 gives every reference, paletted or not, one QRgb form with an alpha byte for the
    // Opaque modes to test.
    reference = reference.convertToFormat(QImage::Format_ARGB32);
    // Sizes must match before the loops, which index both images with the bitmap's bounds.
    ASSERT_EQ(bitmap.width(), reference.width());
    ASSERT_EQ(bitmap.height(), reference.height());

    const bool opaqueOnly = row.compare == Compare::Opaque || row.compare == Compare::OpaqueWithin1;
    // The bool converts to 1 for the Within1 modes and to 0 for the rest.
    const int tolerance = row.compare == Compare::Within1 || row.compare == Compare::OpaqueWithin1;
    int mismatches = 0;
    for (int y = 0; y < bitmap.height(); ++y) {
        for (int x = 0; x < bitmap.width(); ++x) {
            const QRgb want = reference.pixel(x, y);
            // In the Opaque modes only fully opaque reference pixels count; one with alpha below
            // 255 is not compared at all.
            if (opaqueOnly && qAlpha(want) != 255)
                continue;
            const ColorValue got = bitmap.pixel(x, y);
            // In ExactOrBlack a black pixel passes even where the reference is not black, as in
            // pal8badindex, whose indices past its 101-entry table read black.
            if (row.compare == Compare::ExactOrBlack && got == clBlack)
                continue;
            // The largest of the three channel differences: reference red 0x84 against ours 0x83
            // gives 1, which passes with tolerance 1 and fails with 0. ColorValue keeps red in its
            // low byte, so its channels come through redOf, greenOf and blueOf rather than in QRgb
            // order.
            const int difference =
                std::max({std::abs(qRed(want) - redOf(got)), std::abs(qGreen(want) - greenOf(got)),
                          std::abs(qBlue(want) - blueOf(got))});
            // Every mismatch is counted but only the first three are reported, so a wholly wrong
            // picture does not flood the log; the count is checked after the loops.
            if (difference > tolerance && ++mismatches <= 3)
                ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << std::hex << got
                              << " (0x00BBGGRR), reference " << (want & 0xFFFFFF) << " (0xRRGGBB)";
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// Every prefix of every file through its headers and colour table (where a short file
// matters) and a sample beyond: each loads with the whole file's size or fails with one of
// the reader's messages. Under ASan/UBSan this also shows that none reads out of bounds.
TEST_P(BmpCorpus, EveryShortFileDecidesCleanly) {
    const Row& row = GetParam();
    const auto bytes = readFile(Suite / row.file);
    MemorySource whole(bytes);
    // -1 stays when the whole file fails; then any non-empty prefix that loads fails the size
    // checks below, so for a failing file every non-empty prefix must fail too.
    int width = -1, height = -1;
    // The whole file fixes the size every loading prefix must have; its failure message is left to
    // the first test.
    try {
        const Bitmap b = readBmp(whole);
        width = b.width();
        height = b.height();
    } catch (const ImageError&) {
    }

    // Dense up to just past the pixel-data offset the file states (the reader does not use
    // it, but it tells where headers and colour table end), sparse beyond.
    std::size_t stated = 0;
    // The pixel-data offset of the file header, little-endian at bytes 10..13: for an 8-bit file
    // with a 40-byte header and 256 entries it is 14 + 40 + 1024 = 1078. The top byte is shifted
    // only after widening to size_t, where the shift cannot overflow int.
    if (bytes.size() >= 14)
        stated = std::size_t(bytes[10] | bytes[11] << 8 | bytes[12] << 16) | std::size_t(bytes[13])
                                                                                 << 24;
    // Every prefix length is tried up to 8 bytes past that offset, capped at the file size and at
    // 1400 bytes; with the 1078 above that is every length from 0 to 1086.
    const std::size_t dense = std::min<std::size_t>({bytes.size(), stated + 8, 1400});
    const std::set<std::string> messages = {Invalid, Short, TooBig};
    // Past the dense part the step is 509 bytes, so long files cost a few hundred loads; the last
    // length tried may fall short of the full size, which the whole-file load above covers.
    for (std::size_t n = 0; n <= bytes.size(); n += n < dense ? 1 : 509) {
        // A span over the first n bytes of the same buffer, so no prefix is copied.
        MemorySource prefix(std::span(bytes.data(), n));
        try {
            const Bitmap b = readBmp(prefix);
            // An empty input is the empty bitmap, not a failure.
            if (n == 0) {
                ASSERT_TRUE(b.isEmpty());
            } else {
                // A cut inside the pixel data must not change the picture's size, only its
                // content.
                ASSERT_EQ(b.width(), width) << n << " bytes";
                ASSERT_EQ(b.height(), height) << n << " bytes";
            }
        } catch (const ImageError& e) {
            // A failure must be one of the three messages the table uses; any other text, or an
            // exception other than ImageError, fails the test.
            ASSERT_TRUE(messages.count(e.what())) << n << " bytes: " << e.what();
        }
    }
}

// One instance per table row, named by nameOf so a failing file shows in the test name.
INSTANTIATE_TEST_SUITE_P(BmpSuite, BmpCorpus, ::testing::ValuesIn(Table),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return nameOf(info.param);
                         });

// The table has a row for every file of the four folders, and no row without its file.
TEST(BmpCorpusTable, CoversEveryFile) {
    std::set<std::string> onDisk;
    // directory_iterator does not recurse, so only entries directly in each folder count, whatever
    // their extension.
    for (const char* folder : {"g", "q", "b", "x"})
        for (const auto& entry : fs::directory_iterator(Suite / folder))
            onDisk.insert(std::string(folder) + "/" + entry.path().filename().string());
    std::set<std::string> inTable;
    for (const Row& row : Table)
        EXPECT_TRUE(inTable.insert(row.file).second) << "twice: " << row.file;
    // Set equality checks both ways: no file without a row and no row without a file.
    EXPECT_EQ(inTable, onDisk);
    EXPECT_EQ(onDisk.size(), 91u); // 27 good, 43 questionable, 20 bad, 1 OS/2 array
}

} // namespace
} // namespace nuvarel
