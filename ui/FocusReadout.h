#pragma once

#include "analysis/bahtinov/Bahtinov.h"
#include "analysis/bahtinov/FocusErrorTrend.h"
#include "analysis/star/FocusReading.h"
#include "analysis/star/FocusTrend.h"

#include <QObject>
#include <optional>

class QLabel;
class QWidget;
class FocusErrorStrip;
class TrendStrip;
namespace nuvarel {
class Surface;
}

// The focus read-out in the free band above the diagram (client area x 760..1073, y 0..87,
// clear of "Intensity" at y 88): the star's HFD in large digits, a line with the row's FWHM,
// the star's peak and the saturation and past-best cues, and the trend strip beside them.
// When the star shows a Bahtinov mask's pattern, the same places show its focus error
// instead (BahtinovReadout.h) and its trend around zero; the first profile without one
// brings the HFD back. Empty until the first profile; updated with every profile drawn.
class FocusReadout : public QObject {
    Q_OBJECT
  public:
    explicit FocusReadout(QWidget* client);

    // A profile has been drawn through (x, y) of the picture in the diagram's pen colour.
    // Everything is worked out before anything is shown, so a failure leaves the read-out
    // as it was.
    void profileDrawn(nuvarel::Surface& picture, nuvarel::Surface& diagram, int x, int y);
    // A new trend: both strips empty and the past-best cue goes.
    void resetTrend();

    // The large text: the HFD, or the Bahtinov focus error.
    QLabel* hfdLabel() const { return hfd_; }
    QLabel* detailsLabel() const { return details_; }
    TrendStrip* trendStrip() const { return strip_; }
    FocusErrorStrip* errorStrip() const { return errorStrip_; }
    // The HFDs of the profiles that showed no Bahtinov pattern.
    const nuvarel::FocusTrend& trend() const { return trend_; }
    // The focus errors of the profiles that showed one.
    const nuvarel::FocusErrorTrend& errorTrend() const { return errors_; }

  private:
    void showTexts();

    QLabel* hfd_;
    QLabel* details_;
    TrendStrip* strip_;
    FocusErrorStrip* errorStrip_;
    nuvarel::FocusReader reader_;
    nuvarel::FocusTrend trend_;
    nuvarel::FocusErrorTrend errors_;
    std::optional<nuvarel::FocusReading> last_; // of the last profile without a pattern
    nuvarel::BahtinovMeasure bahtinov_;         // of the last profile
};
