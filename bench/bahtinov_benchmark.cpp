#include "analysis/BitmapRows.h"
#include "analysis/bahtinov/Bahtinov.h"
#include "capture_simulator/StarField.h"
#include "imaging/core/Bitmap.h"

#include <benchmark/benchmark.h>

#include <cmath>

// The Bahtinov measure on a 1920 x 1080 frame, as the timer would run it on each frame it
// draws: the rows around the star read, the spikes found and fitted. Read
// beside BM_TimerTickUnchanged and BM_PlainReadOfTheFrame from the same run.
namespace {

using nuvarel::capture_sim::SkyConfig;
using nuvarel::capture_sim::StarField;

struct Frame {
    nuvarel::Bitmap picture;
    int starX = 0;
    int starY = 0;
};

// The capture simulator's sky, a bright star with a clipped core, a little out of focus.
Frame frame(bool mask) {
    SkyConfig sky;
    sky.width = 1920;
    sky.height = 1080;
    sky.brightness = 2000;
    sky.mask.on = mask;
    const StarField field(sky);
    const auto grey = field.render(0, 0.3);
    Frame f{nuvarel::Bitmap(sky.width, sky.height, 24, nuvarel::RowOrder::BottomUp),
            int(std::lround(field.stars()[0].x)), int(std::lround(field.stars()[0].y))};
    for (int y = 0; y < sky.height; ++y) {
        std::uint8_t* row = f.picture.scanLine(y);
        for (int x = 0; x < sky.width; ++x)
            row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = grey.at(x, y);
    }
    return f;
}

void measure(benchmark::State& state, const Frame& f, bool expectFound) {
    for (auto _ : state) {
        const nuvarel::BahtinovMeasure m = nuvarel::measureBahtinov(
            nuvarel::intensityRows(f.picture, f.starX, nuvarel::bahtinovReach()), f.starX, f.starY);
        benchmark::DoNotOptimize(m.errorPx);
        if (m.found() != expectFound) {
            state.SkipWithError("unexpected result");
            break;
        }
    }
}

// The frames are made for each run, not kept: a frame-sized bitmap kept for the whole
// program would count as a frame in use, and the loads measured later would then find no
// spare memory to reuse.
void BM_BahtinovPattern(benchmark::State& state) {
    measure(state, frame(true), true);
}
BENCHMARK(BM_BahtinovPattern)->Unit(benchmark::kMicrosecond);

// A star without a mask: the search for spikes runs and finds none.
void BM_BahtinovPlainStar(benchmark::State& state) {
    measure(state, frame(false), false);
}
BENCHMARK(BM_BahtinovPlainStar)->Unit(benchmark::kMicrosecond);

} // namespace
