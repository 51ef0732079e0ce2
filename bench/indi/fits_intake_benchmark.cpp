// What a camera frame costs on its way from the INDI image connection to the frame file:
// the FITS intake (cfitsio, BZERO applied, into floats), the measure image of a Bayer frame,
// and the display stretch with the 24-bit BMP encoding. The frame is a 16-bit 4656 x 3520
// (16.4 Mpx, a common cooled astronomy camera's size) sky with noise and one star.

#include "indi/DisplayStretch.h"
#include "indi/FitsFrame.h"
#include "indi/FrameRows.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdlib>
#include <fitsio.h>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr long Width = 4656;
constexpr long Height = 3520;

std::vector<std::uint8_t> makeFrameFile(const char* bayer) {
    char path[] = "/tmp/nuvarel-fits-bench-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0)
        throw std::runtime_error("no temporary file");
    ::close(fd);
    fitsfile* file = nullptr;
    int status = 0;
    const std::string name = std::string("!") + path;
    long axes[2] = {Width, Height};
    fits_create_file(&file, name.c_str(), &status);
    fits_create_img(file, USHORT_IMG, 2, axes, &status);
    if (bayer != nullptr)
        fits_write_key(file, TSTRING, "BAYERPAT", const_cast<char*>(bayer), nullptr, &status);
    std::vector<unsigned short> pixels(static_cast<std::size_t>(Width * Height));
    unsigned state = 12345;
    for (long y = 0; y < Height; ++y) {
        for (long x = 0; x < Width; ++x) {
            state = state * 1664525u + 1013904223u;
            const double dx = static_cast<double>(x) - 2000.3, dy = static_cast<double>(y) - 1500.7;
            const double star = 30000.0 * std::exp(-(dx * dx + dy * dy) / (2 * 2.5 * 2.5));
            pixels[static_cast<std::size_t>(y * Width + x)] =
                static_cast<unsigned short>(1000 + (state >> 26) + star);
        }
    }
    fits_write_img(file, TUSHORT, 1, Width * Height, pixels.data(), &status);
    fits_close_file(file, &status);
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>()};
    ::unlink(path);
    if (status != 0)
        throw std::runtime_error("cfitsio could not write the frame");
    return bytes;
}

void readFits16Mpx(benchmark::State& state) {
    const auto bytes = makeFrameFile(nullptr);
    for (auto _ : state)
        benchmark::DoNotOptimize(nuvarel::indi::readFits(bytes));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(readFits16Mpx)->Unit(benchmark::kMillisecond);

// A colour frame balanced to grey for the star measures.
void frameRowsBayer16Mpx(benchmark::State& state) {
    const auto frame = nuvarel::indi::readFits(makeFrameFile("RGGB"));
    for (auto _ : state)
        benchmark::DoNotOptimize(nuvarel::indi::frameRows(frame).row(0));
}
BENCHMARK(frameRowsBayer16Mpx)->Unit(benchmark::kMillisecond);

void stretchAndEncode(benchmark::State& state, const char* bayer) {
    const auto frame = nuvarel::indi::readFits(makeFrameFile(bayer));
    for (auto _ : state) {
        const auto levels = nuvarel::indi::stretchLevels(frame);
        benchmark::DoNotOptimize(
            nuvarel::indi::encodeBmp24(nuvarel::indi::stretchForDisplay(frame, levels)));
    }
}
BENCHMARK_CAPTURE(stretchAndEncode, grey16Mpx, nullptr)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(stretchAndEncode, bayer16Mpx, "RGGB")->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
