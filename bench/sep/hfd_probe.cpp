// Prints Nuvarel's star measurement for stars in 8-bit greyscale PGM files, one line per
// star, for comparing with other tools (bench/sep/compare_sep.py):
//
//     nuvarel_hfd_probe FILE X Y [FILE X Y ...]
//     -> found hfd fwhm x y background noise snr peak     (one line per star)

#include "analysis/star/FocusReading.h"
#include "analysis/IntensityRows.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Grey {
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
};

// Binary PGM ("P5"), maximum value 255, no comments.
bool readPgm(const char* path, Grey& out) {
    std::ifstream file(path, std::ios::binary);
    std::string magic;
    int maximum = 0;
    if (!(file >> magic >> out.width >> out.height >> maximum) || magic != "P5" || maximum != 255)
        return false;
    file.get();
    out.pixels.resize(std::size_t(out.width) * std::size_t(out.height));
    return bool(
        file.read(reinterpret_cast<char*>(out.pixels.data()), std::streamsize(out.pixels.size())));
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4 || (argc - 1) % 3 != 0) {
        std::fprintf(stderr, "usage: %s FILE X Y [FILE X Y ...]\n", argv[0]);
        return 2;
    }
    for (int i = 1; i + 2 < argc; i += 3) {
        Grey grey;
        if (!readPgm(argv[i], grey)) {
            std::fprintf(stderr, "%s: not an 8-bit binary PGM\n", argv[i]);
            return 1;
        }
        const auto rows = nuvarel::IntensityRows::fromGrey(grey.width, grey.height,
                                                           grey.pixels.data(), grey.width);
        const nuvarel::FocusReading r =
            nuvarel::readFocus(rows, std::atoi(argv[i + 1]), std::atoi(argv[i + 2]));
        std::printf("%d %.4f %.4f %.3f %.3f %.3f %.3f %.1f %d\n", r.star.found() ? 1 : 0, r.star.hfd,
                    r.star.fwhm.value_or(0.0), r.star.x, r.star.y, r.star.background, r.star.noise,
                    r.star.snr, r.star.peak);
    }
    return 0;
}
