// Loading a camera frame: a 1920 x 1080 24-bit bottom-up BMP, as the capture program
// writes it, read end to end by loadPictureFile against the floor of reading the same
// bytes with plain read() calls. The reader keeps the file's own format and reads the
// pixel data with one call straight into the bitmap, so it should cost no more than twice
// the plain read.

#include "BenchFiles.h"

#include "imaging/io/PictureFile.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

constexpr int Width = 1920;
constexpr int Height = 1080;

const std::string& framePath() {
    static const std::string path =
        bench::writeTemporary("nuvarel_load_benchmark.bmp", bench::frame24(Width, Height));
    return path;
}

void BM_PlainRead(benchmark::State& state) {
    const std::string& path = framePath();
    std::vector<std::uint8_t> buffer;
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = bench::plainRead(path, buffer);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
}
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMicrosecond);

void BM_LoadPictureFile(benchmark::State& state) {
    const std::string& path = framePath();
    std::int64_t bytes = 0;
    for (auto _ : state) {
        nuvarel::Picture picture = nuvarel::loadPictureFile(path);
        benchmark::DoNotOptimize(picture.bitmap()->bits());
        bytes = std::int64_t(picture.bitmap()->byteCount()) + 54;
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * bytes);
}
BENCHMARK(BM_LoadPictureFile)->Unit(benchmark::kMicrosecond);

} // namespace
