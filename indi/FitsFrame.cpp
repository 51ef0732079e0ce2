// The FITS intake: a camera's image, as an INDI driver sends it, into a grey frame.
//
// A FITS file is 2880-byte blocks: a header of 80-character cards (SIMPLE, BITPIX, NAXIS,
// NAXIS1 .. NAXISn, optional BZERO/BSCALE, BAYERPAT, ..., END), then the data, big-endian.
// cfitsio does the reading (W. Pence, "CFITSIO", ASP Conf. Ser. 172, 1999): it parses the
// header, converts every BITPIX to float and applies BZERO/BSCALE, so a 16-bit camera's
// unsigned values (stored as signed with BZERO 32768) come back as 0 .. 65535.
//
// What we add is the bounds, checked before anything is allocated from a header value:
//   - the axis count (2, or 3 with one or three planes) and each axis length (1 .. MaxFitsSide),
//     so no product of lengths can overflow;
//   - the pixel count (MaxFitsPixels) and the size of the received bytes (MaxFitsFileBytes);
//   - the data the header announces must lie inside the bytes we hold: a header that lies
//     about its size is refused rather than read past its end (cfitsio would stop with an
//     end-of-file error too, but only after we had allocated the frame for it).
// A three-plane cube is read plane by plane into the grey sum, so it needs no more memory
// than one plane beside the frame.
//
// Two faults of Debian's cfitsio 4.2 are within a sender's reach, and both are kept away
// here (fuzz/fuzz_fits.cpp found them): memory files are read in whole blocks, past the end
// of bytes whose size is not a multiple of 2880, and the conversion of an integer keyword
// overflows a buffer on a long bare word. See readFits and readIntegerKey.
//
// BAYERPAT names the colours of the first 2 x 2 cell as stored. XBAYROFF/YBAYROFF, when a
// driver writes them, say how far the grid is shifted (a subframe at an odd offset): an odd
// offset swaps the cell's columns or rows.

#include "indi/FitsFrame.h"

#include "imaging/core/ImageError.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <fitsio.h>
#include <memory>

namespace nuvarel::indi {
namespace {

constexpr std::size_t FitsBlock = 2880;

[[noreturn]] void refuse(const std::string& why) {
    throw ImageError("FITS image refused: " + why);
}

std::string cfitsioText(int status) {
    char text[FLEN_STATUS] = {};
    fits_get_errstatus(status, text);
    return text;
}

struct FitsCloser {
    void operator()(fitsfile* file) const {
        int status = 0;
        fits_close_file(file, &status);
    }
};
using FitsHandle = std::unique_ptr<fitsfile, FitsCloser>;

BayerPattern parseBayer(const std::string& name) {
    if (name == "RGGB")
        return BayerPattern::RGGB;
    if (name == "BGGR")
        return BayerPattern::BGGR;
    if (name == "GRBG")
        return BayerPattern::GRBG;
    if (name == "GBRG")
        return BayerPattern::GBRG;
    return BayerPattern::None;
}

// The grid seen from one pixel further right (swap the columns) or further down (the rows).
BayerPattern shiftBayer(BayerPattern p, bool oddX, bool oddY) {
    if (p == BayerPattern::None)
        return p;
    static const BayerPattern swapColumns[] = {BayerPattern::None, BayerPattern::GRBG,
                                               BayerPattern::GBRG, BayerPattern::RGGB,
                                               BayerPattern::BGGR};
    static const BayerPattern swapRows[] = {BayerPattern::None, BayerPattern::GBRG,
                                            BayerPattern::GRBG, BayerPattern::BGGR,
                                            BayerPattern::RGGB};
    if (oddX)
        p = swapColumns[static_cast<int>(p)];
    if (oddY)
        p = swapRows[static_cast<int>(p)];
    return p;
}

// The raw value text of a keyword, "" when absent. Our own keywords are read this way and
// parsed here: cfitsio 4.2's own integer conversion (fits_read_key with TLONGLONG) writes
// past its message buffer for a value that is a long bare word (found by the fuzzer; the
// fortified build aborts), and a hostile sender chooses our keywords' values.
std::string rawValue(fitsfile* file, const char* key) {
    char value[FLEN_VALUE] = {};
    char comment[FLEN_COMMENT] = {};
    int status = 0;
    if (fits_read_keyword(file, key, value, comment, &status) != 0) {
        fits_clear_errmsg();
        return "";
    }
    return value;
}

// A quoted string value without its quotes and blanks, upper case.
std::string readStringKey(fitsfile* file, const char* key) {
    std::string value = rawValue(file, key);
    value.erase(
        std::remove_if(value.begin(), value.end(), [](char c) { return c == '\'' || c == ' '; }),
        value.end());
    std::transform(value.begin(), value.end(), value.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return value;
}

// An integer value; anything that is not one reads as 0, as an absent keyword does.
long long readIntegerKey(fitsfile* file, const char* key) {
    const std::string value = rawValue(file, key);
    const char* first = value.data();
    const char* last = value.data() + value.size();
    while (first != last && *first == ' ')
        ++first;
    if (first != last && *first == '+')
        ++first;
    long long number = 0;
    const auto [end, error] = std::from_chars(first, last, number);
    if (error != std::errc() || std::any_of(end, last, [](char c) { return c != ' '; }))
        return 0;
    return number;
}

// The colour (0 red, 1 green, 2 blue) of the filter at column cx, row cy of the 2 x 2 cell.
int filterColour(BayerPattern p, int cx, int cy) {
    static const char* const names[] = {"", "RGGB", "BGGR", "GRBG", "GBRG"};
    const char c = names[static_cast<int>(p)][cy * 2 + cx];
    return c == 'R' ? 0 : c == 'G' ? 1 : 2;
}

} // namespace

std::string bayerName(BayerPattern pattern) {
    static const char* const names[] = {"", "RGGB", "BGGR", "GRBG", "GBRG"};
    return names[static_cast<int>(pattern)];
}

FitsFrame readFits(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > MaxFitsFileBytes)
        refuse("the file is larger than " + std::to_string(MaxFitsFileBytes >> 20) + " MB");

    // cfitsio reads a memory file in whole 2880-byte blocks and reads past the end of one
    // whose size is not a multiple of that (found by the fuzzer). Such a file (a writer that
    // left off the last block's padding, or a cut one) is read from a padded copy; a whole
    // one is read in place: read-only memory files are never written or grown by cfitsio.
    std::vector<std::uint8_t> padded;
    if (bytes.size() % FitsBlock != 0) {
        padded.assign(bytes.begin(), bytes.end());
        padded.resize((bytes.size() / FitsBlock + 1) * FitsBlock, 0);
    }
    void* memory = padded.empty() ? const_cast<std::uint8_t*>(bytes.data()) : padded.data();
    std::size_t memorySize = padded.empty() ? bytes.size() : padded.size();
    fitsfile* raw = nullptr;
    int status = 0;
    if (fits_open_memfile(&raw, "image.fits", READONLY, &memory, &memorySize, 0, nullptr,
                          &status) != 0) {
        if (raw != nullptr) {
            int ignored = 0;
            fits_close_file(raw, &ignored);
        }
        fits_clear_errmsg();
        refuse("not a FITS file (" + cfitsioText(status) + ")");
    }
    FitsHandle file(raw);

    int bitpix = 0;
    int naxis = 0;
    long long naxes[3] = {0, 0, 0};
    if (fits_get_img_paramll(file.get(), 3, &bitpix, &naxis, naxes, &status) != 0) {
        fits_clear_errmsg();
        refuse("unreadable image header (" + cfitsioText(status) + ")");
    }
    if (naxis == 0)
        refuse("the primary header holds no image");
    if (naxis != 2 && naxis != 3)
        refuse("NAXIS " + std::to_string(naxis) + " (2, or 3 with 1 or 3 planes, is read)");
    const long long planes = naxis == 3 ? naxes[2] : 1;
    if (planes != 1 && planes != 3)
        refuse("NAXIS3 " + std::to_string(planes) + " (1 or 3 planes are read)");
    for (int axis = 0; axis < 2; ++axis) {
        if (naxes[axis] < 1 || naxes[axis] > MaxFitsSide)
            refuse("NAXIS" + std::to_string(axis + 1) + " " + std::to_string(naxes[axis]) +
                   " (1 .. " + std::to_string(MaxFitsSide) + ")");
    }
    const long long pixels = naxes[0] * naxes[1]; // both at most 2^14: no overflow
    if (pixels > MaxFitsPixels)
        refuse(std::to_string(naxes[0]) + " x " + std::to_string(naxes[1]) + " pixels (at most " +
               std::to_string(MaxFitsPixels) + ")");

    // The data the header announces must be in the bytes we hold. The padding of the last
    // block to 2880 bytes is not asked for: some writers leave it off.
    long long headStart = 0, dataStart = 0, dataEnd = 0;
    if (fits_get_hduaddrll(file.get(), &headStart, &dataStart, &dataEnd, &status) != 0) {
        fits_clear_errmsg();
        refuse("unreadable image header (" + cfitsioText(status) + ")");
    }
    const long long dataBytes = pixels * planes * (std::abs(bitpix) / 8);
    const long long size = static_cast<long long>(bytes.size());
    if (dataStart < 0 || dataStart > size)
        refuse("the file ends inside its header");
    if (dataBytes > size - dataStart)
        refuse("the header announces " + std::to_string(dataBytes) + " bytes of data but " +
               std::to_string(size - dataStart) + " follow it");

    FitsFrame frame;
    frame.width = static_cast<int>(naxes[0]);
    frame.height = static_cast<int>(naxes[1]);
    frame.planes = static_cast<int>(planes);
    frame.pixels.assign(static_cast<std::size_t>(pixels), 0.0f);
    std::vector<float> plane(planes > 1 ? static_cast<std::size_t>(pixels) : 0);
    for (long long p = 0; p < planes; ++p) {
        float* target = planes > 1 ? plane.data() : frame.pixels.data();
        int anyNull = 0;
        if (fits_read_img(file.get(), TFLOAT, p * pixels + 1, pixels, nullptr, target, &anyNull,
                          &status) != 0) {
            fits_clear_errmsg();
            refuse("unreadable pixel data (" + cfitsioText(status) + ")");
        }
        if (planes > 1) {
            for (std::size_t i = 0; i < plane.size(); ++i)
                frame.pixels[i] += plane[i] / 3.0f;
        }
    }
    // NaN marks a missing pixel in floating-point files; it must not poison sums downstream.
    for (float& v : frame.pixels) {
        if (!std::isfinite(v))
            v = 0.0f;
    }

    if (planes == 1) {
        const BayerPattern grid = parseBayer(readStringKey(file.get(), "BAYERPAT"));
        frame.bayer = shiftBayer(grid, readIntegerKey(file.get(), "XBAYROFF") % 2 != 0,
                                 readIntegerKey(file.get(), "YBAYROFF") % 2 != 0);
    }
    return frame;
}

std::array<float, 3> cellColour(const FitsFrame& frame, int x, int y) {
    if (frame.bayer == BayerPattern::None || frame.width < 2 || frame.height < 2) {
        const float grey = frame.at(x, y);
        return {grey, grey, grey};
    }
    // Two back keeps the grid's phase for a cut last cell.
    int x0 = x & ~1;
    int y0 = y & ~1;
    if (x0 + 1 >= frame.width)
        x0 -= 2;
    if (y0 + 1 >= frame.height)
        y0 -= 2;
    std::array<float, 3> sum = {0, 0, 0};
    for (int cy = 0; cy < 2; ++cy)
        for (int cx = 0; cx < 2; ++cx)
            sum[static_cast<std::size_t>(filterColour(frame.bayer, cx, cy))] +=
                frame.at(x0 + cx, y0 + cy);
    return {sum[0], sum[1] / 2, sum[2]};
}

ColourFrame debayerForDisplay(const FitsFrame& frame) {
    ColourFrame out;
    out.width = frame.width;
    out.height = frame.height;
    out.rgb.resize(frame.pixels.size() * 3);
    // One colour per cell, written to the cell's pixels.
    for (int y0 = 0; y0 < frame.height; y0 += 2) {
        for (int x0 = 0; x0 < frame.width; x0 += 2) {
            const bool grey = frame.bayer == BayerPattern::None;
            const std::array<float, 3> cell = cellColour(frame, x0, y0);
            for (int y = y0; y < std::min(y0 + 2, frame.height); ++y) {
                for (int x = x0; x < std::min(x0 + 2, frame.width); ++x) {
                    const std::array<float, 3> c = grey ? cellColour(frame, x, y) : cell;
                    const std::size_t i =
                        (static_cast<std::size_t>(y) * static_cast<std::size_t>(frame.width) +
                         static_cast<std::size_t>(x)) *
                        3;
                    std::copy(c.begin(), c.end(), out.rgb.begin() + static_cast<std::ptrdiff_t>(i));
                }
            }
        }
    }
    return out;
}

} // namespace nuvarel::indi
