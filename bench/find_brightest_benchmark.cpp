#include "analysis/mSchaerfe_klasse.h"
#include "imaging/core/Surface.h"

#include <algorithm>
#include <benchmark/benchmark.h>

// The search over a 4096 x 4096 24-bit picture, beside the floor it cannot beat: one plain
// pass over the same pixel memory for its largest red byte.
namespace {

nuvarel::Surface& bigPicture() {
    static nuvarel::Surface surface = [] {
        nuvarel::Bitmap b(4096, 4096, 24, nuvarel::RowOrder::BottomUp);
        std::uint32_t noise = 7;
        for (std::size_t i = 0; i < b.byteCount(); ++i) {
            noise = noise * 1664525 + 1013904223;
            b.bits()[i] = std::uint8_t((noise >> 24) % 200);
        }
        b.setPixel(3000, 2000, nuvarel::rgb(250, 250, 250));
        nuvarel::Surface s(4096, 4096);
        s.setPicture(nuvarel::Picture::fromBitmap(std::move(b)));
        return s;
    }();
    return surface;
}

void BM_FindBrightest(benchmark::State& state) {
    nuvarel::Surface& picture = bigPicture();
    for (auto _ : state) {
        Schaerfe search; // a fresh result, so every run really searches
        search.FindBrightest(picture.width(), picture.height(), picture);
        benchmark::DoNotOptimize(search.MaxValue());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) *
                            std::int64_t(picture.bitmapOrNewWhite().byteCount()));
}
BENCHMARK(BM_FindBrightest)->Unit(benchmark::kMillisecond);

void BM_PlainMaximumScan(benchmark::State& state) {
    const nuvarel::Bitmap& b = bigPicture().bitmapOrNewWhite();
    for (auto _ : state) {
        std::uint8_t best = 0;
        for (int y = 0; y < b.height(); ++y) {
            const std::uint8_t* row = b.scanLine(y);
            for (int x = 0; x < b.width(); ++x)
                best = std::max(best, row[3 * x + 2]);
        }
        benchmark::DoNotOptimize(best);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(b.byteCount()));
}
BENCHMARK(BM_PlainMaximumScan)->Unit(benchmark::kMillisecond);

} // namespace
