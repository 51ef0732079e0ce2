// Writes the FITS fuzzer's seed corpus: small files that take each path of the intake (every
// BITPIX, BZERO, the cube forms, BAYERPAT with offsets, a float image with NaN). Usage:
//
//     nuvarel_fuzz_indi_seeds OUTDIR     (writes OUTDIR/fits)
//
// The outputs are committed under fuzz/corpus/fits; the INDI XML seeds in
// fuzz/corpus/indi_xml are written by hand, from what indiserver 1.9.9 sends.

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fitsio.h>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

bool write(const fs::path& path, int imageType, std::vector<long> axes, const char* bayer = nullptr,
           long xOffset = -1) {
    fitsfile* file = nullptr;
    int status = 0;
    const std::string name = "!" + path.string(); // "!" overwrites
    fits_create_file(&file, name.c_str(), &status);
    fits_create_img(file, imageType, static_cast<int>(axes.size()), axes.data(), &status);
    if (bayer != nullptr) {
        fits_write_key(file, TSTRING, "BAYERPAT", const_cast<char*>(bayer), nullptr, &status);
        if (xOffset >= 0) {
            fits_write_key(file, TLONG, "XBAYROFF", &xOffset, nullptr, &status);
            fits_write_key(file, TLONG, "YBAYROFF", &xOffset, nullptr, &status);
        }
    }
    long count = 1;
    for (long a : axes)
        count *= a;
    std::vector<double> values(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<double>((i * 37) % 251);
    if (imageType == FLOAT_IMG && !values.empty())
        values[0] = NAN;
    fits_write_img(file, TDOUBLE, 1, count, values.data(), &status);
    fits_close_file(file, &status);
    if (status != 0)
        std::fprintf(stderr, "cannot write %s: cfitsio status %d\n", path.c_str(), status);
    return status == 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    const fs::path dir = fs::path(argv[1]) / "fits";
    fs::create_directories(dir);
    bool ok = true;
    ok &= write(dir / "bitpix8.fits", BYTE_IMG, {7, 5});
    ok &= write(dir / "bitpix16.fits", SHORT_IMG, {7, 5});
    ok &= write(dir / "bitpix16_bzero.fits", USHORT_IMG, {8, 6});
    ok &= write(dir / "bitpix32.fits", LONG_IMG, {5, 3});
    ok &= write(dir / "bitpix_minus32.fits", FLOAT_IMG, {4, 4});
    ok &= write(dir / "bitpix_minus64.fits", DOUBLE_IMG, {3, 2});
    ok &= write(dir / "cube1.fits", USHORT_IMG, {4, 3, 1});
    ok &= write(dir / "cube_rgb.fits", USHORT_IMG, {4, 3, 3});
    ok &= write(dir / "bayer_rggb.fits", USHORT_IMG, {6, 4}, "RGGB");
    ok &= write(dir / "bayer_gbrg_offset.fits", USHORT_IMG, {5, 5}, "GBRG", 1);
    return ok ? 0 : 1;
}
