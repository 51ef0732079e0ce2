#include "focus/CurveFit.h"
#include "focus/VCurveRun.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

// What the automatic focus computes between two exposures: the fit of both focus curves to
// the samples so far (done after every sample), and a whole run's decisions against a
// telescope that answers at once. Read beside an exposure of a second or more: the run's own
// work is what these figures are, the rest is waiting for the camera and the focuser.
namespace {

using namespace nuvarel::focus;

// Real optics: 2.5 px at best focus 40 000, 1 px more per 1000 steps far out, 1.5 % noise.
double hfdAt(double position) {
    const double u = (position - 40000.0) / 2500.0;
    return 2.5 * std::sqrt(1.0 + u * u);
}

std::vector<CurveSample> samples(int count) {
    std::mt19937 random(5);
    std::vector<CurveSample> s;
    for (int i = 0; i < count; ++i) {
        const double x = 30000.0 + 20000.0 * i / (count - 1);
        const double h = hfdAt(x);
        std::normal_distribution<double> scatter(0.0, 0.015 * h);
        s.push_back({x, h + scatter(random), 0.02 * h + 0.02});
    }
    return s;
}

void BM_FocusCurveFit(benchmark::State& state) {
    const auto s = samples(int(state.range(0)));
    for (auto _ : state) {
        const CurveFit fit = fitFocusCurve(s);
        benchmark::DoNotOptimize(fit.curve.best);
    }
}
BENCHMARK(BM_FocusCurveFit)->Arg(7)->Arg(12)->Unit(benchmark::kMicrosecond);

// From 15 000 steps out to the confirming exposure: every command and every fit.
void BM_VCurveRunDecisions(benchmark::State& state) {
    for (auto _ : state) {
        VCurveRun run(55000, {});
        std::optional<Command> command = run.start();
        int position = 55000;
        while (command && !std::holds_alternative<Finished>(*command) &&
               !std::holds_alternative<Failed>(*command)) {
            if (const auto* move = std::get_if<MoveFocuser>(&*command)) {
                position = move->position;
                command = run.handle(FocuserArrived{position});
            } else {
                command = run.handle(Measured{true, false, hfdAt(position), 0.0});
            }
        }
        if (!command || !std::holds_alternative<Finished>(*command)) {
            state.SkipWithError("the run did not finish");
            break;
        }
        benchmark::DoNotOptimize(std::get<Finished>(*command).best);
    }
}
BENCHMARK(BM_VCurveRunDecisions)->Unit(benchmark::kMicrosecond);

} // namespace
