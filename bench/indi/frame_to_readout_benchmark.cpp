// An INDI camera's frame from the wire to the focus read-out: the FITS intake, the stretch
// written whole to the frame file, the main window's load of that file, and the star
// measured at the scan point, beside the FITS intake alone. A 256 x 256 subframe around the
// star and a whole 1280 x 1024 frame, 16-bit, sky with noise and one star.

#include "analysis/BitmapRows.h"
#include "analysis/star/StarMeasure.h"
#include "imaging/io/PictureFile.h"
#include "indi/DisplayStretch.h"
#include "indi/FitsFrame.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cmath>
#include <fitsio.h>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> starFits(long width, long height) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("frame.fits").toStdString();
    fitsfile* file = nullptr;
    int status = 0;
    long axes[2] = {width, height};
    fits_create_file(&file, ("!" + path).c_str(), &status);
    fits_create_img(file, USHORT_IMG, 2, axes, &status);
    std::vector<unsigned short> pixels(static_cast<std::size_t>(width * height));
    unsigned state = 7;
    for (long y = 0; y < height; ++y)
        for (long x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            const double dx = double(x) - width / 2.0 - 0.3, dy = double(y) - height / 2.0 - 0.6;
            const double star = 20000.0 * std::exp(-(dx * dx + dy * dy) / (2 * 2.0 * 2.0));
            pixels[static_cast<std::size_t>(y * width + x)] =
                static_cast<unsigned short>(1000 + (state >> 25) + star);
        }
    fits_write_img(file, TUSHORT, 1, width * height, pixels.data(), &status);
    fits_close_file(file, &status);
    if (status != 0)
        throw std::runtime_error("cfitsio could not write the frame");
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void BM_IndiFitsIntake(benchmark::State& state) {
    const auto bytes = starFits(state.range(0), state.range(1));
    for (auto _ : state)
        benchmark::DoNotOptimize(nuvarel::indi::readFits(bytes));
}
BENCHMARK(BM_IndiFitsIntake)->Args({256, 256})->Args({1280, 1024})->Unit(benchmark::kMillisecond);

void BM_IndiFrameToReadout(benchmark::State& state) {
    const auto bytes = starFits(state.range(0), state.range(1));
    QTemporaryDir dir;
    const std::string path = dir.filePath("frame.bmp").toStdString();
    const int x = int(state.range(0) / 2), y = int(state.range(1) / 2);
    nuvarel::StarMeter meter;
    for (auto _ : state) {
        const nuvarel::indi::FitsFrame frame = nuvarel::indi::readFits(bytes);
        nuvarel::indi::writeStretchedFrame(frame, path, 65535);
        const nuvarel::Picture picture = nuvarel::loadPictureFile(path);
        const nuvarel::StarMeasurement m = meter.measure(
            nuvarel::intensityRows(*picture.bitmap(), x, nuvarel::StarMeter::Reach), x, y);
        if (!m.found())
            state.SkipWithError("no star measured");
        benchmark::DoNotOptimize(m);
    }
}
BENCHMARK(BM_IndiFrameToReadout)->Args({256, 256})->Args({1280, 1024})->Unit(benchmark::kMillisecond);

} // namespace
