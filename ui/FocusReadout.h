#pragma once

#include "analysis/bahtinov/Bahtinov.h"
#include "analysis/bahtinov/FocusErrorTrend.h"
#include "analysis/star/FocusReading.h"
#include "analysis/star/FocusTrend.h"
#include "imaging/core/ColorValue.h"

#include <QObject>
#include <QThreadPool>
#include <functional>
#include <mutex>
#include <optional>

class QLabel;
class QWidget;
class FocusErrorStrip;
class TrendStrip;
namespace nuvarel {
class Bitmap;
class Surface;
} // namespace nuvarel

// The focus read-out in the free band above the diagram (client area x 760..1073, y 0..87,
// clear of "Intensity" at y 88): the star's HFD in large digits, a line with the row's FWHM,
// the star's peak and the saturation and past-best cues, and the trend strip beside them.
// When the star shows a Bahtinov mask's pattern, the same places show its focus error
// instead (BahtinovReadout.h) and its trend around zero; the first profile without one
// brings the HFD back. Empty until the first profile; updated with every profile drawn.
//
// The measuring runs on a thread of its own, beside the window, so a profile is on screen
// without waiting for it. One measurement at a time: the next profile first waits for the
// last one's, so read-outs keep their profiles' order and hold at most one frame.
class FocusReadout : public QObject {
    Q_OBJECT
  public:
    explicit FocusReadout(QWidget* client);
    ~FocusReadout() override;

    // A profile has been drawn through (x, y) of the picture in the diagram's pen colour.
    // Everything is worked out before anything is shown, so a failure leaves the read-out
    // as it was.
    void profileDrawn(nuvarel::Surface& picture, nuvarel::Surface& diagram, int x, int y);
    // Whether a profile's read-out is still being worked out.
    bool isMeasuring() const { return measuring_; }

    // Where a picture was made from a deeper frame (a camera's, stretched to 8 bits), the
    // rows to measure instead, at the frame's own depth; none for a picture of its own. Called
    // on the measuring thread with the picture's rows, the point, and how far around it the
    // picture must be the frame's.
    using DeepRows = std::function<std::optional<nuvarel::IntensityRows>(
        const nuvarel::IntensityRows& shown, int x, int y, int reach)>;
    void setDeepRows(DeepRows deepRows);
  signals:
    // A click on the large number: the way to the focus window.
    void largeNumberClicked();

  public:
    // A new trend: both strips empty and the past-best cue goes; the measurement under way,
    // if any, is shown first.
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

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // What a profile's picture shows: a Bahtinov pattern, or else the star's reading.
    struct Measured {
        nuvarel::BahtinovMeasure bahtinov;
        std::optional<nuvarel::FocusReading> reading;
    };
    static Measured measure(nuvarel::FocusReader& reader, const DeepRows& deepRows,
                            const nuvarel::Bitmap& picture, int x, int y);
    static Measured measure(nuvarel::FocusReader& reader, const nuvarel::IntensityRows& starRows,
                            const nuvarel::IntensityRows& bahtinovRows, int x, int y);
    // A measurement done on the measuring thread, waiting to be shown.
    struct Result {
        std::optional<Measured> measured; // none when it failed
        nuvarel::ColorValue penColor;
    };
    void finishMeasuring();
    void showResult();
    void showMeasured(const Measured& measured, nuvarel::ColorValue penColor);
    void showTexts();

    QLabel* hfd_;
    QLabel* details_;
    TrendStrip* strip_;
    FocusErrorStrip* errorStrip_;
    nuvarel::FocusReader reader_;
    DeepRows deepRows_;
    QThreadPool measuringThread_;
    bool measuring_ = false;
    std::mutex resultMutex_;
    std::optional<Result> result_;
    nuvarel::FocusTrend trend_;
    nuvarel::FocusErrorTrend errors_;
    std::optional<nuvarel::FocusReading> last_;        // of the last profile without a pattern
    std::optional<nuvarel::StarMeasurement> lastStar_; // the last star of the trend
    nuvarel::BahtinovMeasure bahtinov_;                // of the last profile
};
