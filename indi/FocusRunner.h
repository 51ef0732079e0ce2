#pragma once

#include "focus/BahtinovRun.h"
#include "focus/VCurveRun.h"
#include "indi/IndiClient.h"

#include <QObject>
#include <QPoint>
#include <memory>
#include <optional>

class QTimer;

namespace nuvarel::indi {

// The automatic focus (focus/VCurveRun.h, focus/BahtinovRun.h) carried out by a camera and a
// focuser on an INDI server, for a window: every command of the run goes to the client, and
// every answer of the client comes back to the run as its event, on this thread, without
// blocking. A device that does not answer within the client's deadline is a fault of that
// device; a stop asks the run to bring the focuser back first.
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

    // Starts a run from where the focuser stands; false with a message when it cannot.
    bool start(const Setup& setup, QString* error);
    void stop();
    bool running() const { return active_; }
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
    void failed(const QString& message);

  private:
    void carryOut(const focus::Command& command);
    void answer(const focus::Event& event);
    void onFrame(const QString& camera, FrameHandle frame);
    // The first frame: the star and the method.
    void survey(const FitsFrame& frame);
    focus::Measured measure(const FitsFrame& frame, bool bahtinov);
    void onExposureFailed(const QString& camera, const QString& message);
    void onMoved(const QString& focuser, int position);
    void onMoveFailed(const QString& focuser, const QString& message);
    void onServerLost(const QString& message);
    void end();
    focus::FocusProcedure* procedure() const;

    IndiClient& client_;
    Setup setup_;
    int startPosition_ = 0;
    bool surveying_ = false;
    std::unique_ptr<focus::VCurveRun> vcurve_;
    std::unique_ptr<focus::BahtinovRun> bahtinov_;
    bool active_ = false;
    int target_ = 0;
    QPoint star_;
};

} // namespace nuvarel::indi
