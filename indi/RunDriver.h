#pragma once

#include "focus/FocusProtocol.h"
#include "indi/IndiClient.h"

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

class QTimer;

namespace nuvarel::indi {

// The one driver between a focus procedure (focus/FocusProtocol.h) and an INDI camera and
// focuser, for the focus window (FocusRunner) and nuvarel-focus alike: each command goes to
// the client, each answer comes back to the procedure as its event, on the client's thread,
// without blocking. So stopping, faults and the way back behave the same in both.
//
// - A move may take as long as IndiClient::moveDeadlineMs() says: longer for a long way at
//   the focuser's measured speed. A focuser still Busy when that runs out is silent: it is
//   stopped where it is (FOCUS_ABORT_MOTION), the run hears a fault, and the next move (the
//   way back) gets SilentFocuserMs at most.
// - A target the focuser refuses (Alert, or past the limits it announced) is a miss where it
//   stands.
// - Stop during a move stops the move (FOCUS_ABORT_MOTION where the focuser has one, else the
//   move is waited out), waits until the focuser stands and tells the procedure where: its
//   way back starts from there. No target is sent to a focuser that is still moving, so one
//   that refuses a new target while it moves ends at the start all the same.
// - Stop during an exposure aborts the exposure; a stop once the procedure is on its way back
//   changes nothing.
// - A connection that ends (Disconnect, a lost server) ends the run at once with its message:
//   nothing can bring the focuser back then, and nothing is left waiting.
class RunDriver : public QObject {
    Q_OBJECT
  public:
    static constexpr int SilentFocuserMs = 5000;

    struct Devices {
        QString camera;
        QString focuser;
        double exposureSeconds = 1.0;
    };
    // An exposure's frame as the procedure's measurement.
    using Reader = std::function<focus::Measured(const FitsFrame&)>;

    explicit RunDriver(IndiClient& client, QObject* parent = nullptr);
    ~RunDriver() override;

    // Carries out `procedure` (not yet started; it must outlive the run) from where the
    // focuser stands, which must stand still. `first`: a reading already taken there, which
    // answers the run's first exposure when the run begins with one. The outcome comes as
    // finished or failed, possibly before this returns.
    void start(focus::FocusProcedure& procedure, const Devices& devices, Reader read,
               std::optional<focus::Measured> first = std::nullopt);
    void stop();
    bool running() const { return procedure_ != nullptr; }
    // Why the last move that missed its target did, as the client said; empty while none has.
    QString lastMoveProblem() const { return lastMoveProblem_; }

  signals:
    // Each exposure, read, before the procedure takes it.
    void exposed(int position, const nuvarel::focus::Measured& measured);
    // After the procedure took an exposure, while the run goes on.
    void progressed();
    void finished(const nuvarel::focus::Finished& result);
    void failed(const nuvarel::focus::Failed& failure);

  private:
    enum class Waiting { Nothing, Move, Exposure, Standing };

    void carryOut(const focus::Command& command);
    void answer(const focus::Event& event);
    void move(int target);
    void expose();
    void stood(int position);
    void end();
    void endLost(const QString& message);
    std::string named(const QString& device, const QString& message) const;

    void onFrame(const QString& camera, FrameHandle frame);
    void onExposureFailed(const QString& camera, const QString& message);
    void onMoved(const QString& focuser, int position);
    void onMoveFailed(const QString& focuser, const QString& message);
    void onFocuserChanged(const QString& focuser, int position, bool busy);
    void onPropertyChanged(const QString& device, const QString& property);

    IndiClient& client_;
    focus::FocusProcedure* procedure_ = nullptr;
    Devices devices_;
    Reader read_;
    std::optional<focus::Measured> first_;
    Waiting waiting_ = Waiting::Nothing;
    int start_ = 0;
    int position_ = 0;
    int target_ = 0;
    bool aborted_ = false; // the move under way was sent FOCUS_ABORT_MOTION
    bool silent_ = false;  // the last move's deadline ran out without an answer
    QString lastMoveProblem_;
    QTimer* standing_; // how long a focuser may take to stand after an abort
};

} // namespace nuvarel::indi
