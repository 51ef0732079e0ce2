// The brightest-pixel search over the 4096 x 4096 frame, beside the pass it cannot beat: one
// vectorised loop taking the maximum of every byte of the same bitmap.

#include "BenchFrames.h"

#include "analysis/mSchaerfe_klasse.h"
#include "imaging/core/Surface.h"

#include <algorithm>
#include <benchmark/benchmark.h>

namespace {

// Loaded anew for each run, so that no frame stays in memory beside the other benchmarks'.
nuvarel::Surface bigPicture() {
    nuvarel::Surface s(1, 1);
    s.loadFromFile(bench::frame("4096_24").path);
    return s;
}

void BM_FindBrightest(benchmark::State& state) {
    nuvarel::Surface picture = bigPicture();
    for (auto _ : state) {
        Schaerfe search; // a fresh result, so that every run really searches
        search.FindBrightest(picture.width(), picture.height(), picture);
        benchmark::DoNotOptimize(search.MaxValue());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) *
                            std::int64_t(picture.picture().bitmap()->byteCount()));
}
BENCHMARK(BM_FindBrightest)->Unit(benchmark::kMillisecond);

void BM_BandwidthPass(benchmark::State& state) {
    const nuvarel::Surface picture = bigPicture();
    const nuvarel::Bitmap& b = *picture.picture().bitmap();
    const std::uint8_t* bytes = b.bits();
    const std::size_t n = b.byteCount();
    for (auto _ : state) {
        std::uint8_t best = 0;
        for (std::size_t i = 0; i < n; ++i)
            best = std::max(best, bytes[i]);
        benchmark::DoNotOptimize(best);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(n));
}
BENCHMARK(BM_BandwidthPass)->Unit(benchmark::kMillisecond);

} // namespace
