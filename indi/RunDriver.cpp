// The driver of a focus run over INDI (see RunDriver.h for its shape).
//
// Facts of INDI's focuser interface it relies on:
//   - ABS_FOCUS_POSITION goes Busy while the focuser moves and Ok where it stopped, or Alert
//     for a target it refuses (some drivers refuse one while they move) or a move it gives up.
//   - FOCUS_ABORT_MOTION stops a move under way; the driver then sets ABS_FOCUS_POSITION to
//     something other than Busy (INDI's own base class: Idle), and answers the switch. Both
//     come after every update of the move the abort cut short, so once either is in and the
//     position is not Busy, the focuser stands where it says.

#include "indi/RunDriver.h"

#include <QTimer>
#include <algorithm>

namespace nuvarel::indi {

RunDriver::RunDriver(IndiClient& client, QObject* parent)
    : QObject(parent), client_(client), standing_(new QTimer(this)) {
    standing_->setSingleShot(true);
    connect(standing_, &QTimer::timeout, this, [this] {
        if (waiting_ != Waiting::Standing)
            return;
        waiting_ = Waiting::Nothing;
        silent_ = true;
        answer(focus::Fault{focus::Device::Focuser,
                            named(devices_.focuser, QString("did not stand still within %1 s of "
                                                            "being told to stop")
                                                        .arg(client_.deadlineMs() / 1000))});
    });
    connect(&client_, &IndiClient::frameReceived, this, &RunDriver::onFrame);
    connect(&client_, &IndiClient::exposureFailed, this, &RunDriver::onExposureFailed);
    connect(&client_, &IndiClient::focuserMoved, this, &RunDriver::onMoved);
    connect(&client_, &IndiClient::focuserMoveFailed, this, &RunDriver::onMoveFailed);
    connect(&client_, &IndiClient::focuserChanged, this, &RunDriver::onFocuserChanged);
    connect(&client_, &IndiClient::propertyChanged, this, &RunDriver::onPropertyChanged);
    connect(&client_, &IndiClient::disconnected, this, [this](const QString& message) {
        if (running())
            endLost(message);
    });
}

RunDriver::~RunDriver() = default;

void RunDriver::start(focus::FocusProcedure& procedure, const Devices& devices, Reader read,
                      std::optional<focus::Measured> first) {
    procedure_ = &procedure;
    devices_ = devices;
    read_ = std::move(read);
    first_ = first;
    waiting_ = Waiting::Nothing;
    start_ = position_ = client_.focuserPosition(devices.focuser).value_or(0);
    aborted_ = silent_ = false;
    lastMoveProblem_.clear();
    carryOut(procedure.start());
}

void RunDriver::stop() {
    if (!running() || procedure_->returning())
        return;
    switch (waiting_) {
    case Waiting::Move: {
        // The way back waits until the focuser stands: a new target now would be refused by
        // some focusers, or leave the draw tube wherever the first move had brought it.
        QString ignored;
        aborted_ = client_.abortFocuser(devices_.focuser, &ignored);
        waiting_ = Waiting::Standing;
        if (aborted_)
            standing_->start(client_.deadlineMs());
        // Without an abort the move ends as it would, at its own deadline at the latest.
        break;
    }
    case Waiting::Exposure:
        client_.stopExposures(devices_.camera);
        waiting_ = Waiting::Nothing;
        answer(focus::StopRequested{});
        break;
    case Waiting::Nothing:
        answer(focus::StopRequested{});
        break;
    case Waiting::Standing:
        break; // already stopping
    }
}

void RunDriver::carryOut(const focus::Command& command) {
    if (const auto* m = std::get_if<focus::MoveFocuser>(&command)) {
        move(m->position);
    } else if (std::holds_alternative<focus::Expose>(command)) {
        expose();
    } else if (const auto* done = std::get_if<focus::Finished>(&command)) {
        const focus::Finished result = *done;
        end();
        emit finished(result);
    } else if (const auto* failure = std::get_if<focus::Failed>(&command)) {
        const focus::Failed result = *failure;
        end();
        emit failed(result);
    }
}

void RunDriver::answer(const focus::Event& event) {
    if (!running())
        return;
    if (std::optional<focus::Command> next = procedure_->handle(event)) {
        carryOut(*next);
        return;
    }
    // A procedure that waits while nothing is under way would wait for ever.
    if (running() && waiting_ == Waiting::Nothing) {
        end();
        emit failed(focus::Failed{focus::FailureKind::Stopped,
                                  "the focus procedure stopped giving commands", false});
    }
}

void RunDriver::move(int target) {
    first_.reset(); // it shows the star where the focuser stood
    target_ = target;
    // A target past the limits the focuser announced is not sent: it stays where it stands,
    // and the run hears a miss.
    if (const auto limits = client_.focuserLimits(devices_.focuser);
        limits && (target < limits->minimum || target > limits->maximum)) {
        lastMoveProblem_ = QString("%1 is outside %2's range %3 .. %4")
                               .arg(target)
                               .arg(devices_.focuser)
                               .arg(limits->minimum)
                               .arg(limits->maximum);
        answer(focus::FocuserMissed{position_});
        return;
    }
    // A focuser that just let a whole deadline run out is not waited for as long again.
    const int deadline =
        silent_ ? std::min(SilentFocuserMs, client_.moveDeadlineMs(devices_.focuser, target)) : 0;
    QString error;
    if (!client_.moveFocuserTo(devices_.focuser, target, &error, deadline)) {
        if (!client_.isConnected())
            endLost(error);
        else
            answer(focus::Fault{focus::Device::Focuser, named(devices_.focuser, error)});
        return;
    }
    aborted_ = false;
    waiting_ = Waiting::Move;
}

void RunDriver::expose() {
    if (first_) {
        const focus::Measured m = *first_;
        first_.reset();
        emit exposed(position_, m);
        answer(m);
        if (running())
            emit progressed();
        return;
    }
    QString error;
    if (!client_.startExposure(devices_.camera, devices_.exposureSeconds, &error)) {
        if (!client_.isConnected())
            endLost(error);
        else
            answer(focus::Fault{focus::Device::Camera, named(devices_.camera, error)});
        return;
    }
    waiting_ = Waiting::Exposure;
}

void RunDriver::onFrame(const QString& camera, FrameHandle frame) {
    if (waiting_ != Waiting::Exposure || camera != devices_.camera || !frame)
        return;
    waiting_ = Waiting::Nothing;
    const focus::Measured m = read_(*frame);
    emit exposed(position_, m);
    answer(m);
    if (running())
        emit progressed();
}

void RunDriver::onExposureFailed(const QString& camera, const QString& message) {
    if (waiting_ != Waiting::Exposure || camera != devices_.camera)
        return;
    if (!client_.isConnected()) {
        endLost(message);
        return;
    }
    waiting_ = Waiting::Nothing;
    answer(focus::Fault{focus::Device::Camera, named(camera, message)});
}

void RunDriver::onMoved(const QString& focuser, int position) {
    if (!running() || focuser != devices_.focuser)
        return;
    if (waiting_ == Waiting::Standing) {
        stood(position);
        return;
    }
    if (waiting_ != Waiting::Move)
        return;
    waiting_ = Waiting::Nothing;
    position_ = position;
    silent_ = false;
    if (position == target_)
        answer(focus::FocuserArrived{position});
    else
        answer(focus::FocuserMissed{position});
}

void RunDriver::onMoveFailed(const QString& focuser, const QString& message) {
    if (!running() || focuser != devices_.focuser ||
        (waiting_ != Waiting::Move && waiting_ != Waiting::Standing))
        return;
    if (!client_.isConnected()) {
        endLost(message);
        return;
    }
    const auto state = client_.property(focuser, "ABS_FOCUS_POSITION");
    const std::optional<int> at = client_.focuserPosition(focuser);
    const bool busy = client_.focuserBusy(focuser);
    if (waiting_ == Waiting::Standing && at && !busy) {
        stood(*at); // the move the stop waited out ended short
        return;
    }
    waiting_ = Waiting::Nothing;
    // Refused or given up by the focuser: it stands where it stopped, a miss.
    if (state && state->state == PropertyValue::State::Alert && at && !busy) {
        silent_ = false;
        lastMoveProblem_ = message;
        position_ = *at;
        answer(focus::FocuserMissed{*at});
        return;
    }
    // No answer by the deadline. One still under way is stopped where it is, so the way back
    // starts from a focuser that stands still.
    silent_ = true;
    if (busy) {
        QString ignored;
        client_.abortFocuser(focuser, &ignored);
    }
    answer(focus::Fault{focus::Device::Focuser, named(focuser, message)});
}

void RunDriver::onFocuserChanged(const QString& focuser, int position, bool busy) {
    if (waiting_ == Waiting::Standing && aborted_ && !busy && focuser == devices_.focuser)
        stood(position);
}

void RunDriver::onPropertyChanged(const QString& device, const QString& property) {
    if (waiting_ != Waiting::Standing || !aborted_ || device != devices_.focuser ||
        property != "FOCUS_ABORT_MOTION" || client_.focuserBusy(device))
        return;
    const auto abort = client_.property(device, property);
    if (abort && abort->state != PropertyValue::State::Busy)
        if (const std::optional<int> at = client_.focuserPosition(device))
            stood(*at);
}

void RunDriver::stood(int position) {
    standing_->stop();
    waiting_ = Waiting::Nothing;
    position_ = position;
    answer(focus::StopRequested{position});
}

void RunDriver::end() {
    standing_->stop();
    procedure_ = nullptr;
    waiting_ = Waiting::Nothing;
    first_.reset();
}

void RunDriver::endLost(const QString& message) {
    // Nothing answers any more; where the focuser was left is where it was last seen.
    const bool moving = waiting_ == Waiting::Move || waiting_ == Waiting::Standing;
    const bool camera = waiting_ == Waiting::Exposure;
    const bool back = !moving && position_ == start_;
    QString text = message;
    if (moving)
        text += " while " + devices_.focuser + " was moving";
    else if (camera)
        text += " while " + devices_.camera + " was exposing";
    if (!back)
        text += QString("; the focuser could not be brought back to %1").arg(start_);
    end();
    emit failed(
        focus::Failed{camera ? focus::FailureKind::CameraFault : focus::FailureKind::FocuserFault,
                      text.toStdString(), back});
}

std::string RunDriver::named(const QString& device, const QString& message) const {
    return (message.contains(device) ? message : device + ": " + message).toStdString();
}

} // namespace nuvarel::indi
