#include "analysis/bahtinov/FocusErrorTrend.h"
#include "analysis/BitmapRows.h"
#include "analysis/star/FocusReading.h"
#include "analysis/star/FocusTrend.h"
#include "capture_simulator/StarField.h"
#include "imaging/core/Bitmap.h"
#include "imaging/core/Surface.h"
#include "ui/FocusReadout.h"
#include "ui/orvane_hauptunit.h"

#include <benchmark/benchmark.h>
#include <cmath>

// The focus read-out's share of a profile, on 1920 x 1080 24-bit frames: the star
// measurement (rows read out of the bitmap included), the trend update, and the whole
// read-out of the real window as a drawn profile runs it, the search for a Bahtinov pattern
// included, on a plain star and on one behind a mask. Beside them, the idle timer
// tick of timer_tick_benchmark.cpp: the read-out should cost a small part of even that.
namespace {

constexpr int Width = 1920, Height = 1080;
constexpr int StarX = 960, StarY = 540;

// A 20-level sky with noise of about 2 levels and one star, its light a function of the
// distance from (StarX + 0.3, StarY - 0.2).
nuvarel::Bitmap frame(double (*light)(double r)) {
    nuvarel::Bitmap b(Width, Height, 24, nuvarel::RowOrder::BottomUp);
    std::uint32_t noise = 11;
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
            noise = noise * 1664525 + 1013904223;
            const double v = 20 + light(std::hypot(x - StarX - 0.3, y - StarY + 0.2)) +
                             ((noise >> 24) % 7) - 3.0;
            const auto grey = std::uint8_t(std::clamp(std::lround(v), 0L, 255L));
            b.setPixel(x, y, nuvarel::rgb(grey, grey, grey));
        }
    return b;
}

// Made for each run, not kept: a frame-sized bitmap kept for the whole program would count
// as a frame in use, and the loads measured later would then find no spare memory to reuse.
// A capture simulator frame as the 24-bit picture the window shows.
nuvarel::Bitmap greyPicture(const nuvarel::capture_sim::GreyImage& grey) {
    nuvarel::Bitmap b(Width, Height, 24, nuvarel::RowOrder::BottomUp);
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x)
            b.setPixel(x, y, nuvarel::rgb(grey.at(x, y), grey.at(x, y), grey.at(x, y)));
    return b;
}

nuvarel::Bitmap focusedStar() {
    return frame([](double r) { return 200 * std::exp(-r * r / 8); });
}

// Far out of focus: a ring of radii 8 and 22 px.
nuvarel::Bitmap defocusedRing() {
    return frame([](double r) { return r >= 8 && r < 22 ? 40.0 : 0.0; });
}

void measure(benchmark::State& state, const nuvarel::Bitmap& picture, int x) {
    nuvarel::FocusReader reader;
    for (auto _ : state) {
        const nuvarel::FocusReading r =
            reader.read(nuvarel::intensityRows(picture, x, nuvarel::StarMeter::Reach), x, StarY);
        benchmark::DoNotOptimize(r.star.hfd);
    }
}

void BM_FocusReadingFocusedStar(benchmark::State& state) {
    measure(state, focusedStar(), StarX);
}
BENCHMARK(BM_FocusReadingFocusedStar)->Unit(benchmark::kMicrosecond);

void BM_FocusReadingDefocusedRing(benchmark::State& state) {
    measure(state, defocusedRing(), StarX + 15); // the scan point on the ring's wall
}
BENCHMARK(BM_FocusReadingDefocusedRing)->Unit(benchmark::kMicrosecond);

// A Schmidt-Cassegrain's ring 50 px across, its brightness uneven by 40 % and crossed by
// four vanes' shadows, with photon noise: it floods as several arcs, which the measurement
// gathers into one star.
void BM_FocusReadingUnevenRing(benchmark::State& state) {
    nuvarel::capture_sim::SkyConfig sky;
    sky.width = Width;
    sky.height = Height;
    sky.stars = 1;
    sky.jitter = 0;
    sky.ringRadius = 25;
    sky.unevenness = 0.4;
    sky.vanes = 4;
    sky.photonGain = 4;
    sky.brightness = 2000;
    const nuvarel::capture_sim::StarField field(sky);
    const auto grey = field.render(0, 1.0);
    nuvarel::Bitmap b = greyPicture(grey);
    const int x = int(std::lround(field.stars()[0].x));
    nuvarel::FocusReader reader;
    for (auto _ : state) {
        const nuvarel::FocusReading r =
            reader.read(nuvarel::intensityRows(b, x, nuvarel::StarMeter::Reach), x,
                        int(std::lround(field.stars()[0].y)));
        benchmark::DoNotOptimize(r.star.hfd);
    }
}
BENCHMARK(BM_FocusReadingUnevenRing)->Unit(benchmark::kMicrosecond);

void BM_FocusTrendUpdate(benchmark::State& state) {
    nuvarel::FocusTrend trend;
    double hfd = 4.0;
    for (auto _ : state) {
        hfd = hfd > 12 ? 4.0 : hfd * 1.01;
        trend.add(hfd, nuvarel::clRed);
        benchmark::DoNotOptimize(trend.pastBest());
        benchmark::DoNotOptimize(trend.best());
    }
}
BENCHMARK(BM_FocusTrendUpdate)->Unit(benchmark::kMicrosecond);

class NoDialogs final : public UserDialogs {
  public:
    std::optional<QString> chooseFile(QWidget*, const QString&) override { return {}; }
    void showMessage(QWidget*, const QString&) override {}
    void showError(QWidget*, const QString&) override {}
};

// The read-out as a drawn profile runs it: measurements, trend, labels and strip. A picture
// drawn on, as this one is, cannot share its memory with the measuring thread, so the
// read-out is worked out in place: the thread's work for a loaded frame, plus the showing.
void readout(benchmark::State& state, nuvarel::Bitmap picture, int x, int y, bool bahtinov) {
    NoDialogs dialogs;
    ResetFormState();
    TForm2 form(dialogs);
    form.Image1->surface().setPicture(nuvarel::Picture::fromBitmap(std::move(picture)));
    form.Image2->surface().canvasOnBitmapOrNewWhite().setPenColor(nuvarel::clRed);
    for (auto _ : state)
        form.Readout->profileDrawn(form.Image1->surface(), form.Image2->surface(), x, y);
    if (bahtinov ? form.Readout->errorTrend().values().empty()
                 : form.Readout->trend().points().empty())
        state.SkipWithError("nothing measured");
}

void BM_FocusReadoutOfAProfile(benchmark::State& state) {
    readout(state, frame([](double r) { return 200 * std::exp(-r * r / 8); }), StarX, StarY, false);
}
BENCHMARK(BM_FocusReadoutOfAProfile)->Unit(benchmark::kMicrosecond);

// The capture simulator's bright star behind a mask, a little out of focus.
void BM_FocusReadoutOfABahtinovProfile(benchmark::State& state) {
    nuvarel::capture_sim::SkyConfig sky;
    sky.width = Width;
    sky.height = Height;
    sky.brightness = 2000;
    sky.mask.on = true;
    const nuvarel::capture_sim::StarField field(sky);
    const auto grey = field.render(0, 0.3);
    nuvarel::Bitmap b = greyPicture(grey);
    readout(state, std::move(b), int(std::lround(field.stars()[0].x)),
            int(std::lround(field.stars()[0].y)), true);
}
BENCHMARK(BM_FocusReadoutOfABahtinovProfile)->Unit(benchmark::kMicrosecond);

} // namespace
