#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace nuvarel::indi::test {

// A FITS file written by cfitsio: an image of cfitsio's image type (BYTE_IMG, SHORT_IMG,
// USHORT_IMG (BITPIX 16, BZERO 32768), LONG_IMG, FLOAT_IMG) with the given axes, its values
// in FITS order (x fastest, then y, then plane), and string keywords beside.
std::vector<std::uint8_t> makeFits(int imageType, const std::vector<long>& axes,
                                   const std::vector<double>& values,
                                   const std::map<std::string, std::string>& stringKeys = {},
                                   const std::map<std::string, long>& integerKeys = {});

// A header written card by card, as a hostile sender would: each entry is one card's text,
// END is added and the header padded to 2880 bytes; `dataBytes` zero bytes follow.
std::vector<std::uint8_t> handMadeFits(const std::vector<std::string>& cards,
                                       std::size_t dataBytes);

} // namespace nuvarel::indi::test
