#pragma once

#include "analysis/star/StarMeasure.h"
#include "focus/BahtinovRun.h"
#include "focus/VCurveRun.h"
#include "indi/IndiClient.h"
#include "indi/RunDriver.h"

#include <QObject>
#include <QPoint>
#include <memory>
#include <optional>

class QTimer;

namespace nuvarel::indi {

// The automatic focus (focus/VCurveRun.h, focus/BahtinovRun.h) carried out by a camera and a
// focuser on an INDI server, for a window, on this thread, without blocking. The run's
// commands go to the devices through RunDriver, as nuvarel-focus's do: a stop cuts a move
// short and brings the focuser back to its start from the backlash side, a silent device is a
// fault of that device, and a Disconnect or a lost server ends the run at once with its
// message, after which a run can start again.
//
// Without a star given, or with the method left to it, the runner first takes one frame: it
// picks the star there (pickFocusStar) and, by whether the star shows a Bahtinov mask's
// pattern, the run; that frame is the run's first reading when the run starts by exposing.
class FocusRunner : public QObject {
    Q_OBJECT
  public:
    enum class Method { Auto, Hfd, Bahtinov };

    struct Setup {
        QString camera;
        QString focuser;
        double exposure = 1.0;      // seconds
        std::optional<QPoint> star; // frame pixel of the star to follow; none: the brightest
        Method method = Method::Auto;
        focus::VCurveSettings settings;
        focus::BahtinovSettings bahtinov;
    };

    FocusRunner(IndiClient& client, QObject* parent = nullptr);
    ~FocusRunner() override;

    // Starts a run from where the focuser stands; false with a message when it cannot (one
    // under way, a focuser that moves or does not tell its position).
    bool start(const Setup& setup, QString* error);
    // The focuser goes back to where the run began; failed follows once it is there, or at
    // once before anything has moved.
    void stop();
    bool running() const { return active_; }
    // Where the run under way, or the last one, began.
    int startPosition() const { return startPosition_; }
    // The run under way, or the last one, of either kind; none before the first.
    const focus::VCurveRun* run() const { return vcurve_.get(); }
    const focus::BahtinovRun* bahtinovRun() const { return bahtinov_.get(); }

  signals:
    // A sample joined the V-curve or the line, or the fit through it changed.
    void progressed();
    // Each exposure as the run took it, with the focuser's position.
    void exposed(int position, double hfd, bool starFound);
    // The star the run follows, as chosen on its first frame: a pixel of that frame.
    void starChosen(QPointF framePixel);
    // `bahtinovError`: the confirmed focus error of a run through the mask.
    void finished(int best, double hfd, std::optional<double> bahtinovError);
    // "focus failed: " and why, as nuvarel-focus says it; the focuser is back at its start
    // unless the message says it could not be brought back.
    void failed(const QString& message);

  private:
    void onFrame(const QString& camera, FrameHandle frame);
    // The first frame: the star and the method.
    void survey(const FitsFrame& frame);
    focus::Measured measure(const FitsFrame& frame, bool bahtinov);
    void surveyFailed(const QString& message);
    void begin(focus::FocusProcedure& procedure, std::optional<focus::Measured> first);
    focus::FocusProcedure* procedure() const;

    IndiClient& client_;
    RunDriver driver_;
    Setup setup_;
    int startPosition_ = 0;
    bool surveying_ = false;
    std::unique_ptr<focus::VCurveRun> vcurve_;
    std::unique_ptr<focus::BahtinovRun> bahtinov_;
    bool active_ = false;
    QPoint star_;
    StarMeasurement lastStar_; // of the last exposure measured
};

} // namespace nuvarel::indi
