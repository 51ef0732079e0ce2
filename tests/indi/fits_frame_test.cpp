// The FITS intake: every pixel type a camera driver sends, the cube and Bayer forms, and the
// files it must refuse without reading past them or allocating what a header claims.

#include "FitsFiles.h"

#include "imaging/core/ImageError.h"
#include "indi/FitsFrame.h"

#include <cmath>
#include <fitsio.h>
#include <gtest/gtest.h>
#include <limits>

namespace nuvarel::indi {
namespace {

using test::handMadeFits;
using test::makeFits;

// One row of the pixel-type table: name becomes the test's suffix, imageType is the cfitsio image
// type handed to makeFits, and values are the six samples of a 3 x 2 image.
struct TypeCase {
    const char* name;
    int imageType;
    std::vector<double> values; // 3 x 2, written and expected back exactly
};

class FitsPixelTypes : public ::testing::TestWithParam<TypeCase> {};

// Pixels come back as floats in the order they were written, row 0 first. Every listed value, up
// to 16777216 = 2^24, is exact in a float, so EXPECT_FLOAT_EQ can demand an exact match.
TEST_P(FitsPixelTypes, ReadBackExactlyInFileOrder) {
    const TypeCase& c = GetParam();
    const FitsFrame frame = readFits(makeFits(c.imageType, {3, 2}, c.values));
    ASSERT_EQ(frame.width, 3);
    ASSERT_EQ(frame.height, 2);
    // A file without a BAYERPAT card reads as having no pattern.
    EXPECT_EQ(frame.bayer, BayerPattern::None);
    for (std::size_t i = 0; i < c.values.size(); ++i)
        EXPECT_FLOAT_EQ(frame.pixels[i], static_cast<float>(c.values[i])) << "pixel " << i;
}

// The lambda names each instance after its case, so a failure reads as, for example,
// Bitpix/FitsPixelTypes.ReadBackExactlyInFileOrder/bitpix16_bzero.
INSTANTIATE_TEST_SUITE_P(
    Bitpix, FitsPixelTypes,
    ::testing::Values(TypeCase{"bitpix8", BYTE_IMG, {0, 1, 127, 128, 254, 255}},
                      TypeCase{"bitpix16_signed", SHORT_IMG, {-32768, -1, 0, 1, 1000, 32767}},
                      // BITPIX 16 with BZERO 32768: the unsigned 16-bit camera's usual file.
                      TypeCase{"bitpix16_bzero", USHORT_IMG, {0, 1, 32767, 32768, 40000, 65535}},
                      TypeCase{"bitpix32", LONG_IMG, {-100000, 0, 1, 65536, 1000000, 16777216}},
                      TypeCase{"bitpix_minus32", FLOAT_IMG, {-0.5, 0, 0.25, 1, 3.5e4, 1e6}}),
    [](const auto& info) { return std::string(info.param.name); });

// Non-finite samples of either sign become 0, while the finite neighbour 5 keeps its value.
TEST(FitsFrame, NanAndInfinityReadAsZero) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const FitsFrame frame = readFits(makeFits(FLOAT_IMG, {2, 2}, {nan, 5, inf, -inf}));
    EXPECT_EQ(frame.pixels, (std::vector<float>{0, 5, 0, 0}));
}

// A third axis of length 1 gives planes 1 and leaves the pixels as a plain 2 x 2 image.
TEST(FitsFrame, CubeOfOnePlaneIsTheImage) {
    const FitsFrame frame = readFits(makeFits(USHORT_IMG, {2, 2, 1}, {1, 2, 3, 4}));
    EXPECT_EQ(frame.planes, 1);
    EXPECT_EQ(frame.pixels, (std::vector<float>{1, 2, 3, 4}));
}

TEST(FitsFrame, RgbCubeIsTheMeanOfItsPlanes) {
    // Planes red, green, blue of a 2 x 1 image.
    const FitsFrame frame = readFits(makeFits(USHORT_IMG, {2, 1, 3}, {30, 300, 60, 600, 90, 900}));
    // The file holds whole planes in turn: red {30, 300}, green {60, 600}, blue {90, 900}. Each
    // output pixel is the mean across planes, so (30+60+90)/3 = 60 and (300+600+900)/3 = 600.
    EXPECT_EQ(frame.planes, 3);
    ASSERT_EQ(frame.pixels.size(), 2u);
    EXPECT_FLOAT_EQ(frame.pixels[0], 60);
    EXPECT_FLOAT_EQ(frame.pixels[1], 600);
    EXPECT_EQ(frame.bayer, BayerPattern::None);
}

// A negative xOffset means neither offset keyword is written. yOffset is only used together with
// xOffset.
struct BayerCase {
    const char* keyword;
    long xOffset, yOffset;
    BayerPattern expected;
};

class FitsBayer : public ::testing::TestWithParam<BayerCase> {};

TEST_P(FitsBayer, PatternKeptAndShiftedByOddOffsets) {
    const BayerCase& c = GetParam();
    std::map<std::string, long> offsets;
    // With a negative xOffset the map stays empty, so the file has no XBAYROFF or YBAYROFF cards.
    if (c.xOffset >= 0)
        offsets = {{"XBAYROFF", c.xOffset}, {"YBAYROFF", c.yOffset}};
    // A flat 4 x 4 frame of 7. Only the header cards decide the expected pattern.
    const FitsFrame frame = readFits(makeFits(USHORT_IMG, {4, 4}, std::vector<double>(16, 7),
                                              {{"BAYERPAT", c.keyword}}, offsets));
    EXPECT_EQ(frame.bayer, c.expected);
}

// The keyword is matched regardless of case. An odd X offset swaps the columns of the 2 x 2 cell
// (RGGB to GRBG), an odd Y offset swaps its rows (RGGB to GBRG), and both give BGGR. An unknown
// name gives None.
INSTANTIATE_TEST_SUITE_P(Patterns, FitsBayer,
                         ::testing::Values(BayerCase{"RGGB", -1, -1, BayerPattern::RGGB},
                                           BayerCase{"BGGR", -1, -1, BayerPattern::BGGR},
                                           BayerCase{"GRBG", -1, -1, BayerPattern::GRBG},
                                           BayerCase{"GBRG", -1, -1, BayerPattern::GBRG},
                                           BayerCase{"rggb", 0, 0, BayerPattern::RGGB},
                                           BayerCase{"RGGB", 1, 0, BayerPattern::GRBG},
                                           BayerCase{"RGGB", 0, 1, BayerPattern::GBRG},
                                           BayerCase{"RGGB", 1, 1, BayerPattern::BGGR},
                                           BayerCase{"CYMK", 0, 0, BayerPattern::None}));

// The colours of a flat field seen through each grid: red 1, green 2, blue 4.
FitsFrame flatThroughGrid(BayerPattern pattern, int width, int height) {
    // bayerName spells the cell's four colours in reading order, so index (y % 2) * 2 + x % 2
    // picks the colour at (x, y). For GRBG at (1, 0), index 1 is 'R', value 1.
    const std::string name = bayerName(pattern);
    FitsFrame frame;
    frame.width = width;
    frame.height = height;
    frame.bayer = pattern;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const char c = name[static_cast<std::size_t>((y % 2) * 2 + x % 2)];
            frame.pixels.push_back(c == 'R' ? 1.0f : c == 'G' ? 2.0f : 4.0f);
        }
    }
    return frame;
}

// Every pattern's flat field must debayer to red 1, green 2, blue 4 at every pixel, including row
// 2 and column 4 of the 5 x 3 frame, which lie in cut cells.
TEST(FitsFrame, DebayerGivesEachPixelItsCellsColours) {
    for (BayerPattern p :
         {BayerPattern::RGGB, BayerPattern::BGGR, BayerPattern::GRBG, BayerPattern::GBRG}) {
        SCOPED_TRACE(bayerName(p));
        // Odd sizes: the last row and column belong to cut cells.
        const ColourFrame colour = debayerForDisplay(flatThroughGrid(p, 5, 3));
        // Three floats per pixel: 5 x 3 pixels x 3 = 45.
        ASSERT_EQ(colour.rgb.size(), 5u * 3u * 3u);
        for (std::size_t i = 0; i < colour.rgb.size(); i += 3) {
            EXPECT_FLOAT_EQ(colour.rgb[i], 1) << "pixel " << i / 3;
            EXPECT_FLOAT_EQ(colour.rgb[i + 1], 2) << "pixel " << i / 3;
            EXPECT_FLOAT_EQ(colour.rgb[i + 2], 4) << "pixel " << i / 3;
        }
    }
}

// Declared ahead so withKeys and the odd-file table can use it before its definition below.
std::vector<std::string> imageCards(const std::string& bitpix,
                                    const std::vector<std::string>& axes);

// Files that are odd but whole: read, with the keyword that cannot be understood ignored.
// The first two rows are the fuzzer's findings: cfitsio reads a memory file in whole 2880-byte
// blocks (past the end of one without its last padding), and its own integer conversion
// overflows on a long bare word.
struct OddCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    BayerPattern bayer;
};

class FitsOddFiles : public ::testing::TestWithParam<OddCase> {};

// Every odd case is a 2 x 2 image whose pixels must all read as 0. Only the recovered pattern
// differs between cases.
TEST_P(FitsOddFiles, ReadWholeWithoutRunningPastTheBytes) {
    const FitsFrame frame = readFits(GetParam().bytes);
    EXPECT_EQ(frame.width, 2);
    EXPECT_EQ(frame.height, 2);
    EXPECT_EQ(frame.pixels, std::vector<float>(4, 0));
    EXPECT_EQ(frame.bayer, GetParam().bayer);
}

// Appends the extra cards after those of a 2 x 2 BITPIX 16 image.
std::vector<std::string> withKeys(std::vector<std::string> cards) {
    std::vector<std::string> all = imageCards("16", {"2", "2"});
    all.insert(all.end(), cards.begin(), cards.end());
    return all;
}

// The first case gives 8 bytes after the header, exactly 2 x 2 pixels of 2 bytes, with no padding
// to a block. The offsets of 40 R's and of 1.5 are dropped while the pattern is kept, a bare RGGB
// is still read, and 70 G's leave no pattern.
INSTANTIATE_TEST_SUITE_P(
    Headers, FitsOddFiles,
    ::testing::Values(
        OddCase{"no_padding_after_the_data", handMadeFits(imageCards("16", {"2", "2"}), 8),
                BayerPattern::None},
        OddCase{
            "offset_is_a_long_bare_word",
            handMadeFits(withKeys({"BAYERPAT= 'RGGB'", "XBAYROFF= " + std::string(40, 'R')}), 2880),
            BayerPattern::RGGB},
        OddCase{
            "offset_is_not_an_integer",
            handMadeFits(withKeys({"BAYERPAT= 'RGGB'", "XBAYROFF=                  1.5"}), 2880),
            BayerPattern::RGGB},
        OddCase{"pattern_is_a_bare_word", handMadeFits(withKeys({"BAYERPAT= RGGB"}), 2880),
                BayerPattern::RGGB},
        OddCase{"pattern_is_a_long_bare_word",
                handMadeFits(withKeys({"BAYERPAT= " + std::string(70, 'G')}), 2880),
                BayerPattern::None}),
    [](const auto& info) { return std::string(info.param.name); });

// messagePart must appear in the error text. An empty part matches any message, so those cases
// check only that the file is refused.
struct RefusalCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* messagePart;
};

// 64 x 32 unsigned 16-bit samples: 4096 bytes of data following the 2880-byte header.
std::vector<std::uint8_t> validFile() {
    return makeFits(USHORT_IMG, {64, 32}, std::vector<double>(64 * 32, 100));
}

// Takes the vector by value, so only the copy is shortened.
std::vector<std::uint8_t> cutAt(std::vector<std::uint8_t> bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

// The header and part of the 4096 bytes of data.
std::vector<std::uint8_t> truncated() {
    // 3880 bytes: the whole header block and 1000 of the 4096 data bytes.
    return cutAt(validFile(), 2880 + 1000);
}

// The header of a valid file, its NAXIS2 raised so the data would run past the end.
std::vector<std::uint8_t> lyingHeader() {
    auto bytes = validFile();
    // The lie has the same length as the card, so the header keeps its layout. Only the row count
    // changes, claiming 64 x 3200 x 2 = 409600 bytes of data.
    const std::string card = "NAXIS2  =                   32";
    const std::string lie = "NAXIS2  =                 3200";
    const auto at = std::search(bytes.begin(), bytes.end(), card.begin(), card.end());
    std::copy(lie.begin(), lie.end(), at);
    return bytes;
}

std::vector<std::uint8_t> text(const std::string& s) {
    return {s.begin(), s.end()};
}

std::vector<std::string> imageCards(const std::string& bitpix,
                                    const std::vector<std::string>& axes) {
    // SIMPLE, BITPIX and NAXIS come first, then one NAXISn card per axis. Values go in as given
    // text, so cases can pass overflowing, negative or zero lengths; an empty axis list writes
    // NAXIS = 0.
    std::vector<std::string> cards = {"SIMPLE  =                    T", "BITPIX  = " + bitpix,
                                      "NAXIS   = " + std::to_string(axes.size())};
    for (std::size_t i = 0; i < axes.size(); ++i)
        cards.push_back("NAXIS" + std::to_string(i + 1) + "  = " + axes[i]);
    return cards;
}

class FitsRefusals : public ::testing::TestWithParam<RefusalCase> {};

// readFits returning at all fails the case. Only ImageError is caught, so any other exception also
// fails it.
TEST_P(FitsRefusals, RefusedWithAMessage) {
    const RefusalCase& c = GetParam();
    try {
        readFits(c.bytes);
        FAIL() << "accepted";
    } catch (const ImageError& e) {
        EXPECT_NE(std::string(e.what()).find(c.messagePart), std::string::npos) << e.what();
    }
}

// too_many_pixels claims 16384 x 8192 = 134217728 pixels with no data, and must be refused by its
// count. One axis, four axes, and a third axis of 2 are refused; with the cube tests above,
// readFits accepts two axes or a third of length 1 or 3.
INSTANTIATE_TEST_SUITE_P(
    Files, FitsRefusals,
    ::testing::Values(
        RefusalCase{"empty", {}, "not a FITS file"},
        RefusalCase{"bmp", text("BM6\0\0\0\0\0\0\0" + std::string(3000, 'x')), "not a FITS file"},
        RefusalCase{"text", text(std::string(6000, 'A')), "not a FITS file"},
        RefusalCase{"truncated_data", truncated(), "bytes of data"},
        RefusalCase{"truncated_header", cutAt(validFile(), 1000), "ends inside its header"},
        RefusalCase{"lying_header", lyingHeader(), "bytes of data"},
        RefusalCase{"too_wide", handMadeFits(imageCards("16", {"20000", "1"}), 40000),
                    "NAXIS1 20000"},
        RefusalCase{"too_many_pixels", handMadeFits(imageCards("8", {"16384", "8192"}), 0),
                    "pixels"},
        RefusalCase{"naxis_overflows",
                    handMadeFits(imageCards("16", {"99999999999999999999", "2"}), 0), ""},
        RefusalCase{"naxis_negative", handMadeFits(imageCards("16", {"-4", "2"}), 0), ""},
        RefusalCase{"naxis_zero_length", handMadeFits(imageCards("16", {"0", "2"}), 0), "NAXIS1 0"},
        RefusalCase{"no_image", handMadeFits(imageCards("16", {}), 0), "no image"},
        RefusalCase{"one_axis", handMadeFits(imageCards("16", {"8"}), 16), "NAXIS 1"},
        RefusalCase{"four_axes", handMadeFits(imageCards("16", {"2", "2", "1", "1"}), 8),
                    "NAXIS 4"},
        RefusalCase{"two_planes", handMadeFits(imageCards("16", {"2", "2", "2"}), 16), "NAXIS3 2"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace nuvarel::indi
