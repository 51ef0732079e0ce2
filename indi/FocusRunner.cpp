#include "indi/FocusRunner.h"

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
        setup_.settings.minPosition = setup_.bahtinov.minPosition = limits->minimum;
        setup_.settings.maxPosition = setup_.bahtinov.maxPosition = limits->maximum;
    }
    setup_.bahtinov.backlash = setup_.settings.backlash;
    startPosition_ = *position;
    star_ = setup.star.value_or(QPoint());
    vcurve_.reset();
    bahtinov_.reset();
    active_ = true;
    if (!setup.star || setup.method == Method::Auto) {
        surveying_ = true;
        carryOut(focus::Expose{});
    } else if (setup.method == Method::Bahtinov) {
        bahtinov_ = std::make_unique<focus::BahtinovRun>(*position, setup_.bahtinov);
        carryOut(bahtinov_->start());
    } else {
        vcurve_ = std::make_unique<focus::VCurveRun>(*position, setup_.settings);
        carryOut(vcurve_->start());
    }
    return true;
}

void FocusRunner::stop() {
    if (!active_)
        return;
    if (surveying_) { // nothing has moved yet
        end();
        emit failed(tr("focus failed: stopped"));
        return;
    }
    answer(focus::StopRequested{});
}

focus::FocusProcedure* FocusRunner::procedure() const {
    if (vcurve_)
        return vcurve_.get();
    return bahtinov_.get();
}

void FocusRunner::answer(const focus::Event& event) {
    if (!active_)
        return;
    if (!procedure()) { // the first frame's fault: nothing has moved yet
        if (const auto* fault = std::get_if<focus::Fault>(&event)) {
            end();
            emit failed(tr("focus failed: %1").arg(QString::fromStdString(fault->message)));
        }
        return;
    }
    if (const std::optional<focus::Command> next = procedure()->handle(event))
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
        const std::optional<double> bahtinovError = done->bahtinovError;
        emit progressed();
        end();
        emit finished(best, hfd, bahtinovError);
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
    if (surveying_) {
        survey(*frame);
        return;
    }
    answer(measure(*frame, bahtinov_ != nullptr));
    if (active_)
        emit progressed();
}

void FocusRunner::survey(const FitsFrame& frame) {
    surveying_ = false;
    const double top = client_.cameraTop(setup_.camera);
    if (!setup_.star) {
        const std::optional<QPointF> star =
            pickFocusStar(frame, top, 32, setup_.method != Method::Hfd);
        if (!star) {
            end();
            emit failed(tr("focus failed: no star in the frame to focus on"));
            return;
        }
        star_ = star->toPoint();
    }
    const focus::Measured first = measure(frame, setup_.method != Method::Hfd);
    emit starChosen(QPointF(star_));
    const bool pattern = first.bahtinov.found;
    if (setup_.method == Method::Bahtinov && !pattern) {
        end();
        emit failed(tr("focus failed: the star shows no Bahtinov pattern"));
        return;
    }
    if (setup_.method == Method::Bahtinov || (setup_.method == Method::Auto && pattern))
        bahtinov_ = std::make_unique<focus::BahtinovRun>(startPosition_, setup_.bahtinov);
    else
        vcurve_ = std::make_unique<focus::VCurveRun>(startPosition_, setup_.settings);
    const focus::Command command = procedure()->start();
    // A run that begins by exposing where the focuser stands takes this frame as its own.
    if (std::holds_alternative<focus::Expose>(command)) {
        answer(first);
        if (active_)
            emit progressed();
    } else {
        carryOut(command);
    }
}

focus::Measured FocusRunner::measure(const FitsFrame& frame, bool bahtinov) {
    // Saturation against the camera's own top value, which only the client knows.
    StarMeasurement m;
    const focus::Measured measured =
        readFocusStar(frame, star_, client_.cameraTop(setup_.camera), bahtinov, m);
    if (measured.starFound)
        star_ = QPoint(int(std::lround(m.x)), int(std::lround(m.y)));
    emit exposed(client_.focuserPosition(setup_.focuser).value_or(target_), m.hfd, m.found());
    return measured;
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
    surveying_ = false;
}

} // namespace nuvarel::indi
