/*
 * Runs one focus run for an IndiClient. start checks that the focuser reports its position and
 * stands still, copies the setup, and then either takes one survey exposure (no star given, or
 * Method::Auto) or hands a Bahtinov or V-curve procedure straight to the RunDriver. The survey
 * frame goes through onFrame to survey, which picks the star if needed, measures it, chooses the
 * procedure and passes that first measurement to begin. active_ and surveying_ gate every handler:
 * surveying_ covers only the single survey frame, and active_ lasts until the driver's finished or
 * failed signal or surveyFailed.
 */
#include "indi/FocusRunner.h"

#include "indi/IndiFocusHardware.h"

#include <cmath>

namespace nuvarel::indi {

namespace {

QString failureText(const std::string& why) {
    return QObject::tr("focus failed: %1").arg(QString::fromStdString(why));
}

} // namespace

FocusRunner::FocusRunner(IndiClient& client, QObject* parent)
    : QObject(parent), client_(client), driver_(client) {
    // The first frame is the runner's own; every later one the driver's.
    connect(&client_, &IndiClient::frameReceived, this, &FocusRunner::onFrame);
    connect(&client_, &IndiClient::exposureFailed, this,
            [this](const QString& camera, const QString& message) {
                if (surveying_ && camera == setup_.camera)
                    surveyFailed(message);
            });
    connect(&client_, &IndiClient::disconnected, this, [this](const QString& message) {
        if (surveying_)
            surveyFailed(message);
    });
    // Reports lastStar_ as the latest measure call left it, not the Measured the driver passes.
    connect(&driver_, &RunDriver::exposed, this, [this](int position, const focus::Measured&) {
        emit exposed(position, lastStar_.hfd, lastStar_.found());
    });
    connect(&driver_, &RunDriver::progressed, this, &FocusRunner::progressed);
    // Clearing active_ before emitting lets a receiver start another run from its slot.
    connect(&driver_, &RunDriver::finished, this, [this](const focus::Finished& done) {
        active_ = false;
        emit progressed();
        emit finished(done.best, done.hfd, done.bahtinovError);
    });
    connect(&driver_, &RunDriver::failed, this, [this](const focus::Failed& failure) {
        active_ = false;
        emit progressed();
        emit failed(failureText(failure.message));
    });
}

FocusRunner::~FocusRunner() = default;

// error is dereferenced without a check, so callers must pass a valid pointer whenever start can
// fail.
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
    // The run's start is where the focuser stands, and no target goes to one that moves.
    if (client_.focuserBusy(setup.focuser)) {
        *error = tr("The focuser %1 is moving: start once it stands.").arg(setup.focuser);
        return false;
    }
    setup_ = setup;
    // Limits reported by the focuser replace the configured ones for both procedures, so whichever
    // one runs keeps the same range and backlash.
    if (const std::optional<FocuserLimits> limits = client_.focuserLimits(setup.focuser)) {
        setup_.settings.minPosition = setup_.bahtinov.minPosition = limits->minimum;
        setup_.settings.maxPosition = setup_.bahtinov.maxPosition = limits->maximum;
    }
    setup_.bahtinov.backlash = setup_.settings.backlash;
    startPosition_ = *position;
    star_ = setup.star.value_or(QPoint());
    lastStar_ = {};
    vcurve_.reset();
    bahtinov_.reset();
    // Auto surveys even when a star is given, because the choice between Bahtinov and V-curve
    // rests on the first frame showing a pattern.
    if (!setup.star || setup.method == Method::Auto) {
        if (!client_.startExposure(setup.camera, setup.exposure, error))
            return false;
        active_ = true;
        surveying_ = true;
    } else if (setup.method == Method::Bahtinov) {
        bahtinov_ = std::make_unique<focus::BahtinovRun>(*position, setup_.bahtinov);
        active_ = true;
        begin(*bahtinov_, std::nullopt);
    } else {
        vcurve_ = std::make_unique<focus::VCurveRun>(*position, setup_.settings);
        active_ = true;
        begin(*vcurve_, std::nullopt);
    }
    return true;
}

// During the survey no procedure exists yet, so the exposure is cancelled here; otherwise only the
// driver's finished or failed handler clears active_.
void FocusRunner::stop() {
    if (!active_)
        return;
    if (surveying_) { // nothing has moved yet
        client_.stopExposures(setup_.camera);
        surveyFailed(tr("stopped by the user"));
        return;
    }
    driver_.stop();
}

// Null when neither procedure has been made, for example while surveying or after a failed survey.
focus::FocusProcedure* FocusRunner::procedure() const {
    if (vcurve_)
        return vcurve_.get();
    return bahtinov_.get();
}

void FocusRunner::begin(focus::FocusProcedure& procedure, std::optional<focus::Measured> first) {
    // Decided by which procedure exists, so measure looks for a Bahtinov pattern only in a
    // Bahtinov run.
    const bool bahtinov = bahtinov_ != nullptr;
    driver_.start(
        procedure, {setup_.camera, setup_.focuser, setup_.exposure},
        [this, bahtinov](const FitsFrame& frame) { return measure(frame, bahtinov); }, first);
}

void FocusRunner::surveyFailed(const QString& message) {
    surveying_ = false;
    active_ = false;
    emit failed(tr("focus failed: %1").arg(message));
}

void FocusRunner::onFrame(const QString& camera, FrameHandle frame) {
    if (surveying_ && camera == setup_.camera && frame)
        survey(*frame);
}

void FocusRunner::survey(const FitsFrame& frame) {
    // Cleared first, so later frames from the camera are no longer surveyed and reach only the
    // driver.
    surveying_ = false;
    const double top = client_.cameraTop(setup_.camera);
    if (!setup_.star) {
        const std::optional<QPointF> star =
            pickFocusStar(frame, top, 32, setup_.method != Method::Hfd);
        if (!star) {
            surveyFailed(tr("no star in the frame to focus on"));
            return;
        }
        star_ = star->toPoint();
    }
    // Passed to begin as the procedure's first measurement, so this frame is measured once and
    // counted.
    const focus::Measured first = measure(frame, setup_.method != Method::Hfd);
    emit starChosen(QPointF(star_));
    const bool pattern = first.bahtinov.found;
    if (setup_.method == Method::Bahtinov && !pattern) {
        surveyFailed(tr("the star shows no Bahtinov pattern"));
        return;
    }
    if (setup_.method == Method::Bahtinov || (setup_.method == Method::Auto && pattern)) {
        bahtinov_ = std::make_unique<focus::BahtinovRun>(startPosition_, setup_.bahtinov);
        begin(*bahtinov_, first);
    } else {
        vcurve_ = std::make_unique<focus::VCurveRun>(startPosition_, setup_.settings);
        begin(*vcurve_, first);
    }
}

// Each frame is measured where the star was last seen, so a star that drifts is followed.
focus::Measured FocusRunner::measure(const FitsFrame& frame, bool bahtinov) {
    // Saturation against the camera's own top value, which only the client knows.
    const focus::Measured measured =
        readFocusStar(frame, star_, client_.cameraTop(setup_.camera), bahtinov, lastStar_);
    // star_ follows the measured centre, rounded: a centre at (101.6, 47.2) sets the next search
    // at (102, 47).
    if (measured.starFound)
        star_ = QPoint(int(std::lround(lastStar_.x)), int(std::lround(lastStar_.y)));
    return measured;
}

} // namespace nuvarel::indi
