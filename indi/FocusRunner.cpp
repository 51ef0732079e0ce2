#include "indi/FocusRunner.h"

#include "indi/FrameMeasure.h"
#include "indi/IndiFocusHardware.h"

#include <cmath>

namespace nuvarel::indi {

FocusRunner::FocusRunner(IndiClient& client, QObject* parent) : QObject(parent), client_(client) {
    connect(&client_, &IndiClient::frameReceived, this, &FocusRunner::onFrame);
    connect(&client_, &IndiClient::exposureFailed, this, &FocusRunner::onExposureFailed);
    connect(&client_, &IndiClient::focuserMoved, this, &FocusRunner::onMoved);
    connect(&client_, &IndiClient::focuserMoveFailed, this, &FocusRunner::onMoveFailed);
    connect(&client_, &IndiClient::serverLost, this, &FocusRunner::onServerLost);
}

FocusRunner::~FocusRunner() = default;

bool FocusRunner::start(const Setup& setup, QString* error) {
    if (active_) {
        *error = tr("A focus run is under way.");
        return false;
    }
    const std::optional<int> position = client_.focuserPosition(setup.focuser);
    if (!position) {
        *error = tr("The focuser %1 does not tell its position.").arg(setup.focuser);
        return false;
    }
    setup_ = setup;
    if (const std::optional<FocuserLimits> limits = client_.focuserLimits(setup.focuser)) {
        setup_.settings.minPosition = limits->minimum;
        setup_.settings.maxPosition = limits->maximum;
    }
    star_ = setup.star;
    run_ = std::make_unique<focus::VCurveRun>(*position, setup_.settings);
    active_ = true;
    carryOut(run_->start());
    return true;
}

void FocusRunner::stop() {
    if (active_)
        answer(focus::StopRequested{});
}

void FocusRunner::answer(const focus::Event& event) {
    if (!active_)
        return;
    if (const std::optional<focus::Command> next = run_->handle(event))
        carryOut(*next);
}

void FocusRunner::carryOut(const focus::Command& command) {
    QString error;
    if (const auto* move = std::get_if<focus::MoveFocuser>(&command)) {
        target_ = move->position;
        if (!client_.moveFocuserTo(setup_.focuser, move->position, &error))
            answer(focus::Fault{focus::Device::Focuser, error.toStdString()});
    } else if (std::holds_alternative<focus::Expose>(command)) {
        if (!client_.startExposure(setup_.camera, setup_.exposure, &error))
            answer(focus::Fault{focus::Device::Camera, error.toStdString()});
    } else if (const auto* done = std::get_if<focus::Finished>(&command)) {
        const int best = done->best;
        const double hfd = done->hfd;
        emit progressed();
        end();
        emit finished(best, hfd);
    } else if (const auto* failure = std::get_if<focus::Failed>(&command)) {
        const QString message = QString::fromStdString(failure->message);
        emit progressed();
        end();
        emit failed(message);
    }
}

// Each frame is measured where the star was last seen, so a star that drifts is followed.
void FocusRunner::onFrame(const QString& camera, FrameHandle frame) {
    if (!active_ || camera != setup_.camera || !frame)
        return;
    const StarMeasurement m = measureFrameStar(*frame, star_.x(), star_.y());
    if (m.found())
        star_ = QPoint(int(std::lround(m.x)), int(std::lround(m.y)));
    // Saturation against the camera's own top value, which only the client knows.
    const double top = client_.cameraTop(setup_.camera);
    focus::Measured measured;
    measured.starFound = m.found();
    measured.saturated = m.found() && starSaturated(*frame, m, top);
    measured.hfd = m.hfd;
    emit exposed(client_.focuserPosition(setup_.focuser).value_or(target_), m.hfd, m.found());
    answer(measured);
    if (active_)
        emit progressed();
}

void FocusRunner::onExposureFailed(const QString& camera, const QString& message) {
    if (active_ && camera == setup_.camera)
        answer(focus::Fault{focus::Device::Camera, message.toStdString()});
}

void FocusRunner::onMoved(const QString& focuser, int position) {
    if (!active_ || focuser != setup_.focuser)
        return;
    if (position == target_)
        answer(focus::FocuserArrived{position});
    else
        answer(focus::FocuserMissed{position});
}

void FocusRunner::onMoveFailed(const QString& focuser, const QString& message) {
    if (!active_ || focuser != setup_.focuser)
        return;
    if (const std::optional<int> position = client_.focuserPosition(focuser);
        position && *position != target_ && !client_.focuserBusy(focuser))
        answer(focus::FocuserMissed{*position});
    else
        answer(focus::Fault{focus::Device::Focuser, message.toStdString()});
}

void FocusRunner::onServerLost(const QString& message) {
    if (!active_)
        return;
    // Nothing can answer any more: the run reports without waiting for the way back.
    answer(focus::Fault{focus::Device::Focuser, message.toStdString()});
    if (active_)
        answer(focus::Fault{focus::Device::Focuser, message.toStdString()});
}

// The run is kept, for its samples and fit, until the next one starts.
void FocusRunner::end() {
    active_ = false;
}

} // namespace nuvarel::indi
