#include "focus/CurveFit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

namespace {

using nuvarel::focus::CurveFit;
using nuvarel::focus::CurveModel;
using nuvarel::focus::CurveSample;

constexpr double Best = 40000.0;

// Real optics: 2.5 px at best, the asymptotes growing 1 px per 1000 steps.
double hyperbola(double x) {
    const double u = (x - Best) / 2500.0;
    return 2.5 * std::sqrt(1.0 + u * u);
}
// The camera simulator's: the same 2.5 px, 17.5 px at 15 000 steps out.
double parabola(double x) {
    const double d = (x - Best) / 15000.0;
    return 2.5 + 15.0 * d * d;
}
double hill(double x) {
    const double d = (x - Best) / 15000.0;
    return 12.0 - 6.0 * d * d;
}

std::vector<CurveSample> sampled(const std::function<double(double)>& hfd,
                                 const std::vector<double>& positions, double noise,
                                 unsigned seed = 7) {
    std::mt19937 random(seed);
    std::vector<CurveSample> samples;
    for (const double x : positions) {
        const double h = hfd(x);
        std::normal_distribution<double> scatter(0.0, noise * h);
        // The weights the run gives: 2 % of the HFD and a floor.
        samples.push_back({x, h + (noise > 0.0 ? scatter(random) : 0.0), 0.02 * h + 0.02});
    }
    return samples;
}

std::vector<double> across(double from, double to, int count) {
    std::vector<double> positions;
    for (int i = 0; i < count; ++i)
        positions.push_back(from + (to - from) * i / (count - 1));
    return positions;
}

struct VertexCase {
    const char* name;
    std::function<double(double)> hfd;
    std::vector<double> positions;
    double noise;
    CurveModel model;
    double tolerance; // steps
};

TEST(CurveFit, FindsTheVertexAndTheGeneratingModel) {
    const VertexCase cases[] = {
        {"exact hyperbola", hyperbola, across(30000, 50000, 7), 0.0, CurveModel::Hyperbola, 1.0},
        {"noisy hyperbola", hyperbola, across(30000, 50000, 7), 0.02, CurveModel::Hyperbola, 150.0},
        // A far start on one arm, the rest close around the vertex, as a run samples.
        {"noisy hyperbola, one arm far",
         hyperbola,
         {55000, 52500, 44000, 41500, 39000, 36500, 41000},
         0.02,
         CurveModel::Hyperbola,
         200.0},
        {"exact parabola", parabola, across(25000, 55000, 7), 0.0, CurveModel::Parabola, 1.0},
        {"noisy parabola", parabola, across(25000, 55000, 7), 0.02, CurveModel::Parabola, 250.0},
        {"noisy parabola, one arm far",
         parabola,
         {25000, 27500, 34000, 37500, 41000, 44500, 48000},
         0.02,
         CurveModel::Parabola,
         300.0},
    };
    for (const VertexCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto samples = sampled(c.hfd, c.positions, c.noise);
        const CurveFit fit = nuvarel::focus::fitFocusCurve(samples);
        ASSERT_TRUE(fit.hasMinimum);
        EXPECT_EQ(fit.model, c.model);
        EXPECT_EQ(fit.curve.model, c.model);
        EXPECT_NEAR(fit.curve.best, Best, c.tolerance);
        EXPECT_NEAR(fit.curve.hfdAtBest, 2.5, c.noise > 0.0 ? 0.15 : 1e-6);
        // The uncertainty is an honest one: the true vertex lies within a few sigma of it.
        if (c.noise > 0.0) {
            EXPECT_GT(fit.bestSigma, 0.0);
            EXPECT_LT(std::abs(fit.curve.best - Best), 4.0 * fit.bestSigma);
            EXPECT_LT(fit.reducedChi2, 4.0);
        }
    }
}

TEST(CurveFit, RecoversTheHyperbolasShape) {
    const CurveFit fit =
        nuvarel::focus::fitFocusCurve(sampled(hyperbola, across(28000, 52000, 9), 0.0));
    EXPECT_NEAR(fit.curve.shape, 2500.0, 0.1);
    EXPECT_NEAR(fit.curve.at(Best + 10000), hyperbola(Best + 10000), 1e-6);
    EXPECT_LT(fit.hyperbola.chi2, 1e-12);
    EXPECT_GT(fit.parabola.chi2, 1.0);
}

// The sigmas passed in weigh the samples against each other; the vertex's uncertainty comes
// from the scatter the samples show, whatever the sigmas' scale.
TEST(CurveFit, UncertaintyFollowsTheScatterNotTheScaleOfTheSigmas) {
    for (double (*hfd)(double) : {hyperbola, parabola}) {
        const auto samples = sampled(hfd, across(28000, 52000, 9), 0.03, 3);
        auto loose = samples;
        for (CurveSample& s : loose)
            s.sigma *= 10.0;
        const CurveFit fit = nuvarel::focus::fitFocusCurve(samples);
        const CurveFit looseFit = nuvarel::focus::fitFocusCurve(loose);
        EXPECT_NEAR(looseFit.curve.best, fit.curve.best, 1e-6 * Best);
        EXPECT_NEAR(looseFit.bestSigma, fit.bestSigma, 1e-6 * fit.bestSigma);
        // Three times the scatter, three times the uncertainty.
        const CurveFit wider =
            nuvarel::focus::fitFocusCurve(sampled(hfd, across(28000, 52000, 9), 0.09, 3));
        EXPECT_NEAR(wider.bestSigma / fit.bestSigma, 3.0, 0.6);
    }
}

struct NoMinimumCase {
    const char* name;
    std::function<double(double)> hfd;
    std::vector<double> positions;
    int beyond; // where the vertex lies, when any model has one
};

TEST(CurveFit, ReportsNoMinimumInsideTheRange) {
    const NoMinimumCase cases[] = {
        // From 15 000 steps out, a V that never turns: best focus lies past the samples.
        {"above focus", hyperbola, across(55000, 46000, 5), -1},
        {"below focus", hyperbola, across(20000, 36000, 6), +1},
        {"parabola's arm", parabola, across(42000, 60000, 6), -1},
    };
    for (const NoMinimumCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CurveFit fit = nuvarel::focus::fitFocusCurve(sampled(c.hfd, c.positions, 0.01));
        EXPECT_FALSE(fit.hasMinimum);
        EXPECT_EQ(fit.beyond, c.beyond);
    }
    // A hill has no vertex to focus at: the parabola opens downward, the hyperbola degenerates.
    const CurveFit hillFit =
        nuvarel::focus::fitFocusCurve(sampled(hill, across(25000, 55000, 7), 0.01));
    EXPECT_FALSE(hillFit.hasMinimum);
    EXPECT_FALSE(hillFit.parabola.valid);

    // A star that does not change: whatever vertex the noise suggests is no focus.
    const CurveFit flatFit = nuvarel::focus::fitFocusCurve(
        sampled([](double) { return 6.0; }, across(25000, 55000, 7), 0.02));
    EXPECT_FALSE(flatFit.hasMinimum);

    // Too few samples to fit three parameters.
    const auto two = sampled(hyperbola, {38000, 42000}, 0.0);
    EXPECT_FALSE(nuvarel::focus::fitFocusCurve(two).hasMinimum);
    EXPECT_FALSE(nuvarel::focus::fitFocusCurve(two).anyValid());
}

} // namespace
