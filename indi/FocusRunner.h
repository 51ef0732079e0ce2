#pragma once

#include "focus/VCurveRun.h"
#include "indi/IndiClient.h"

#include <QObject>
#include <QPoint>
#include <memory>

class QTimer;

namespace nuvarel::indi {

// The automatic focus (focus/VCurveRun.h) carried out by a camera and a focuser on an INDI
// server, for a window: every command of the run goes to the client, and every answer of the
// client comes back to the run as its event, on this thread, without blocking. A device that
// does not answer within the client's deadline is a fault of that device; a stop asks the run
// to bring the focuser back first.
class FocusRunner : public QObject {
    Q_OBJECT
  public:
    struct Setup {
        QString camera;
        QString focuser;
        double exposure = 1.0; // seconds
        QPoint star;           // frame pixel of the star to follow
        focus::VCurveSettings settings;
    };

    FocusRunner(IndiClient& client, QObject* parent = nullptr);
    ~FocusRunner() override;

    // Starts a run from where the focuser stands; false with a message when it cannot.
    bool start(const Setup& setup, QString* error);
    void stop();
    bool running() const { return active_; }
    // The run under way, or the last one; none before the first.
    const focus::VCurveRun* run() const { return run_.get(); }

  signals:
    // A sample joined the V-curve, or the fit through it changed.
    void progressed();
    // Each exposure as the run took it, with the focuser's position.
    void exposed(int position, double hfd, bool starFound);
    void finished(int best, double hfd);
    void failed(const QString& message);

  private:
    void carryOut(const focus::Command& command);
    void answer(const focus::Event& event);
    void onFrame(const QString& camera, FrameHandle frame);
    void onExposureFailed(const QString& camera, const QString& message);
    void onMoved(const QString& focuser, int position);
    void onMoveFailed(const QString& focuser, const QString& message);
    void onServerLost(const QString& message);
    void end();

    IndiClient& client_;
    Setup setup_;
    std::unique_ptr<focus::VCurveRun> run_;
    bool active_ = false;
    int target_ = 0;
    QPoint star_;
};

} // namespace nuvarel::indi
