/*
 * Builds FITS files as byte vectors for tests, either through cfitsio or by writing the header
 * cards as plain text. makeFits writes a temporary file, checks the cfitsio status once at the
 * end, and reads the file back before the temporary directory is removed.
 */
#include "FitsFiles.h"

#include <QTemporaryDir>
#include <fitsio.h>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace nuvarel::indi::test {

std::vector<std::uint8_t> makeFits(int imageType, const std::vector<long>& axes,
                                   const std::vector<double>& values,
                                   const std::map<std::string, std::string>& stringKeys,
                                   const std::map<std::string, long>& integerKeys) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("made.fits").toStdString();
    fitsfile* file = nullptr;
    int status = 0;
    // cfitsio calls do nothing while status is nonzero, so the single check after closing covers
    // every step.
    fits_create_file(&file, path.c_str(), &status);
    // Copied because cfitsio takes non-const pointers.
    std::vector<long> naxes = axes;
    fits_create_img(file, imageType, static_cast<int>(naxes.size()), naxes.data(), &status);
    for (const auto& [k, v] : stringKeys)
        fits_write_key(file, TSTRING, k.c_str(), const_cast<char*>(v.c_str()), nullptr, &status);
    for (const auto& [k, v] : integerKeys) {
        long value = v;
        fits_write_key(file, TLONG, k.c_str(), &value, nullptr, &status);
    }
    std::vector<double> data = values;
    // cfitsio numbers the first element 1.
    fits_write_img(file, TDOUBLE, 1, static_cast<LONGLONG>(data.size()), data.data(), &status);
    fits_close_file(file, &status);
    if (status != 0)
        throw std::runtime_error("cfitsio could not write the test file: " +
                                 std::to_string(status));
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> handMadeFits(const std::vector<std::string>& cards,
                                       std::size_t dataBytes) {
    std::string header;
    for (const std::string& card : cards)
        header += (card + std::string(80, ' ')).substr(0, 80);
    header += (std::string("END") + std::string(80, ' ')).substr(0, 80);
    // Rounds up to whole 2880-byte blocks: three cards and END make 320 bytes, padded to 2880; 36
    // cards and END make 2960, padded to 5760.
    header.resize((header.size() + 2879) / 2880 * 2880, ' ');
    std::vector<std::uint8_t> out(header.begin(), header.end());
    // The data part is not padded to a block.
    out.resize(out.size() + dataBytes, 0);
    return out;
}

} // namespace nuvarel::indi::test
