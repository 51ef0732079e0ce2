/*
 * Runs the focus window: it links to an INDI server through its own client, drives one camera and
 * one focuser from the controls, and hands automatic focus runs to a FocusRunner whose progress
 * fills the V-curve plot. Each frame of the chosen camera is stretched, written to a frame file in
 * a temporary folder, and kept in ShownFrames; the main window hears of it through `showFrames_`
 * and the frameShown signal. A star position is carried from frame to frame through
 * `starOnSensor_` and `pendingStar_` and leaves as starChosen. Closing while a run is under way
 * goes through closeWithProgram, runEnded and the `returnWait_` timer, which together call the
 * program's `whenStopped` once.
 */
#include "ui/FocusWindow.h"

#include "indi/DisplayStretch.h"
#include "indi/FocusRunner.h"
#include "indi/ShownFrames.h"
#include "ui/UserDialogs.h"
#include "ui/VCurvePlot.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <exception>

namespace {

using nuvarel::indi::FocusDirection;
using nuvarel::indi::PropertyValue;

// Milliseconds to wait for a device to connect, or for a camera to take new CCD_FRAME or
// CCD_BINNING values, before the wait reports an error.
constexpr int DeviceWaitMs = 10000;

// Every button of the window is made here, so none of them becomes an auto-default button.
QPushButton* button(const QString& text, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setAutoDefault(false);
    return b;
}

// Reads one element of a number property, falling back to `otherwise` when the property is absent
// or lacks that element. For example, number(info, "CCD_MAX_X", 0) gives 0 for a camera with no
// CCD_INFO.
double number(const std::optional<PropertyValue>& p, const char* element, double otherwise) {
    if (!p)
        return otherwise;
    const auto it = p->numbers.find(QString::fromLatin1(element));
    return it == p->numbers.end() ? otherwise : it->second;
}

// The sensor's size in its own pixels: CCD_INFO's, else the largest frame CCD_FRAME takes;
// empty when the camera tells neither.
QSize sensorSize(const nuvarel::indi::IndiClient& client, const QString& camera) {
    const auto info = client.property(camera, QStringLiteral("CCD_INFO"));
    QSize size(int(number(info, "CCD_MAX_X", 0)), int(number(info, "CCD_MAX_Y", 0)));
    // The fallback is also taken when only one of CCD_MAX_X and CCD_MAX_Y is missing or zero.
    if (size.isEmpty()) {
        const auto frame = client.property(camera, QStringLiteral("CCD_FRAME"));
        if (frame && frame->maximum.count(QStringLiteral("WIDTH")) &&
            frame->maximum.count(QStringLiteral("HEIGHT")))
            size = QSize(int(frame->maximum.at(QStringLiteral("WIDTH"))),
                         int(frame->maximum.at(QStringLiteral("HEIGHT"))));
    }
    // A negative maximum gives the default QSize(), which callers test with isEmpty().
    return size.isValid() ? size : QSize();
}

// The frame the camera is set to now, in sensor pixels. Without CCD_FRAME this is an empty
// rectangle at (0,0), which never equals a wanted frame, so applyReadout then always sets it.
QRect currentFrame(const nuvarel::indi::IndiClient& client, const QString& camera) {
    const auto frame = client.property(camera, QStringLiteral("CCD_FRAME"));
    return QRect(int(number(frame, "X", 0)), int(number(frame, "Y", 0)),
                 int(number(frame, "WIDTH", 0)), int(number(frame, "HEIGHT", 0)));
}

// `length` sensor pixels centred on `centre`, moved inside [0, limit) when the sensor's size
// is known, so a star near the edge still gets a whole subframe.
std::pair<int, int> spanAround(int centre, int length, int limit) {
    // With limit 1000 and length 256: centre 100 gives start -28, clamped to 0; centre 950 gives
    // 822, clamped to 744. A length of 2000 shrinks to 1000 and starts at 0. Shrinking the length
    // first keeps limit - length at least 0, as std::clamp needs. With limit 0 the start may be
    // negative.
    int start = centre - length / 2;
    if (limit > 0) {
        length = std::min(length, limit);
        start = std::clamp(start, 0, limit - length);
    }
    return {start, length};
}

} // namespace

// client_ must be made before runner_, which keeps a reference to it. build() must run before
// loadSettings(), which writes into the widgets build() creates.
FocusWindow::FocusWindow(UserDialogs& dialogs, std::function<void(const QString&)> showFrames,
                         std::function<QPoint()> scanPoint, QWidget* parent)
    : QWidget(parent, Qt::Window), dialogs_(dialogs), showFrames_(std::move(showFrames)),
      scanPoint_(std::move(scanPoint)), client_(std::make_unique<nuvarel::indi::IndiClient>()),
      runner_(std::make_unique<nuvarel::indi::FocusRunner>(*client_)),
      shownFrames_(std::make_shared<nuvarel::indi::ShownFrames>()) {
    setWindowTitle(tr("Nuvarel focus"));
    build();
    loadSettings();
    connect(client_.get(), &nuvarel::indi::IndiClient::devicesChanged, this,
            &FocusWindow::devicesChanged);
    connect(client_.get(), &nuvarel::indi::IndiClient::frameReceived, this,
            &FocusWindow::frameReceived);
    connect(client_.get(), &nuvarel::indi::IndiClient::exposureFailed, this,
            [this](const QString& camera, const QString& message) {
                // A failure while a run is under way leaves the Start/Stop button as it is. The
                // message is shown either way.
                if (exposing_ && !runner_->running()) {
                    exposing_ = false;
                    expose_->setText(tr("Start"));
                }
                say(tr("%1: %2").arg(camera, message));
            });
    connect(client_.get(), &nuvarel::indi::IndiClient::focuserChanged, this,
            &FocusWindow::focuserChanged);
    connect(client_.get(), &nuvarel::indi::IndiClient::focuserMoveFailed, this,
            [this](const QString& focuser, const QString& message) {
                say(tr("%1: %2").arg(focuser, message));
            });
    connect(client_.get(), &nuvarel::indi::IndiClient::serverLost, this,
            [this](const QString& message) {
                // Losing the server ends continuous exposures and resets the Connect button. The
                // run controls are left to the runner's own signals.
                exposing_ = false;
                expose_->setText(tr("Start"));
                connect_->setText(tr("Connect"));
                say(message);
            });
    connect(runner_.get(), &nuvarel::indi::FocusRunner::progressed, this,
            &FocusWindow::refreshPlot);
    // The frame the star was chosen on is shown next (the runner hears of frames first).
    connect(runner_.get(), &nuvarel::indi::FocusRunner::starChosen, this, [this](QPointF pixel) {
        // lround rounds halves away from zero, so (120.5, 64.4) becomes (121, 64). The point waits
        // in pendingStar_ until frameReceived emits it with the next frame.
        pendingStar_ = QPoint(int(std::lround(pixel.x())), int(std::lround(pixel.y())));
    });
    connect(runner_.get(), &nuvarel::indi::FocusRunner::finished, this,
            [this](int best, double hfd, std::optional<double> bahtinovError) {
                showRunUnderWay(false);
                // A Bahtinov run reports its error and a V-curve run its HFD, both with two
                // decimals.
                const QString message =
                    bahtinovError
                        ? tr("best focus %1  Bahtinov %2").arg(best).arg(*bahtinovError, 0, 'f', 2)
                        : tr("best focus %1  HFD %2").arg(best).arg(hfd, 0, 'f', 2);
                say(message);
                emit focusFinished(true, message);
                // Called last, so a waiting whenStopped runs after the controls are enabled again
                // and focusFinished has gone out.
                runEnded();
            });
    connect(runner_.get(), &nuvarel::indi::FocusRunner::failed, this, [this](const QString& why) {
        showRunUnderWay(false);
        say(why);
        emit focusFinished(false, why);
        runEnded();
    });
    // Gives up on the focuser's return. gaveUpWaiting_ lets a later closeWithProgram close at
    // once, and std::exchange empties afterRun_ so that runEnded cannot call it a second time.
    returnWait_.setSingleShot(true);
    connect(&returnWait_, &QTimer::timeout, this, [this] {
        gaveUpWaiting_ = true;
        if (const auto then = std::exchange(afterRun_, nullptr))
            then();
    });
}

FocusWindow::~FocusWindow() {
    // Settings are saved here as well as in closeEvent, so they are kept even when the window was
    // never closed.
    saveSettings();
    runner_.reset(); // before the client it listens to
}

void FocusWindow::build() {
    auto* layout = new QVBoxLayout(this);

    auto* serverRow = new QHBoxLayout;
    server_ = new QLineEdit(this);
    // The placeholder shows the address that connectToServer reports using when the field is
    // empty.
    server_->setPlaceholderText(QStringLiteral("localhost:7624"));
    connect_ = button(tr("Connect"), this);
    serverRow->addWidget(new QLabel(tr("INDI server"), this));
    serverRow->addWidget(server_, 1);
    serverRow->addWidget(connect_);
    layout->addLayout(serverRow);

    auto* camera = new QGroupBox(tr("Camera"), this);
    auto* cameraForm = new QFormLayout(camera);
    camera_ = new QComboBox(camera);
    exposure_ = new QDoubleSpinBox(camera);
    // From one millisecond to one hour, three decimals.
    exposure_->setRange(0.001, 3600);
    exposure_->setDecimals(3);
    exposure_->setValue(1.0);
    exposure_->setSuffix(QStringLiteral(" s"));
    binning_ = new QSpinBox(camera);
    binning_->setRange(1, 4);
    auto* subRow = new QHBoxLayout;
    subframe_ = new QCheckBox(tr("around the star,"), camera);
    subframeSize_ = new QSpinBox(camera);
    // In frame pixels at the chosen binning. applyReadout multiplies by the binning, so 256 px at
    // bin 2 asks the camera for 512 sensor pixels.
    subframeSize_->setRange(32, 4096);
    subframeSize_->setValue(256);
    subframeSize_->setSuffix(QStringLiteral(" px"));
    subRow->addWidget(subframe_);
    subRow->addWidget(subframeSize_);
    expose_ = button(tr("Start"), camera);
    cameraForm->addRow(tr("Device"), camera_);
    cameraForm->addRow(tr("Exposure"), exposure_);
    cameraForm->addRow(tr("Binning"), binning_);
    cameraForm->addRow(tr("Subframe"), subRow);
    cameraForm->addRow(tr("Exposures"), expose_);
    layout->addWidget(camera);

    auto* focuser = new QGroupBox(tr("Focuser"), this);
    auto* focuserForm = new QFormLayout(focuser);
    focuser_ = new QComboBox(focuser);
    position_ = new QLabel(QStringLiteral("--"), focuser);
    auto* stepRow = new QHBoxLayout;
    step_ = new QSpinBox(focuser);
    step_->setRange(1, 100000);
    step_->setValue(100);
    in_ = button(tr("In"), focuser);
    out_ = button(tr("Out"), focuser);
    stepRow->addWidget(step_);
    stepRow->addWidget(in_);
    stepRow->addWidget(out_);
    auto* targetRow = new QHBoxLayout;
    target_ = new QSpinBox(focuser);
    target_->setRange(0, 10000000);
    moveTo_ = button(tr("Move"), focuser);
    targetRow->addWidget(target_);
    targetRow->addWidget(moveTo_);
    focuserForm->addRow(tr("Device"), focuser_);
    focuserForm->addRow(tr("Position"), position_);
    focuserForm->addRow(tr("Step"), stepRow);
    focuserForm->addRow(tr("Move to"), targetRow);
    layout->addWidget(focuser);

    auto* run = new QGroupBox(tr("Automatic focus"), this);
    auto* runLayout = new QVBoxLayout(run);
    auto* runRow = new QHBoxLayout;
    points_ = new QSpinBox(run);
    // Points of a run, 5 to 15; only the V-curve method is told of them here, together with
    // backlash.
    points_->setRange(5, 15);
    points_->setValue(7);
    backlash_ = new QSpinBox(run);
    backlash_->setRange(0, 100000);
    method_ = new QComboBox(run);
    method_->addItems({tr("Auto"), tr("HFD"), tr("Bahtinov")});
    method_->setToolTip(tr("Auto: through a Bahtinov mask when the star shows its pattern, "
                           "else by the V-curve of the HFD"));
    autofocus_ = button(tr("Autofocus"), run);
    runRow->addWidget(new QLabel(tr("Method"), run));
    runRow->addWidget(method_);
    runRow->addWidget(new QLabel(tr("Points"), run));
    runRow->addWidget(points_);
    runRow->addWidget(new QLabel(tr("Backlash"), run));
    runRow->addWidget(backlash_);
    runRow->addStretch(1);
    runRow->addWidget(autofocus_);
    runLayout->addLayout(runRow);
    plot_ = new VCurvePlot(run);
    runLayout->addWidget(plot_, 1);
    layout->addWidget(run, 1);

    status_ = new QLabel(this);
    status_->setWordWrap(true);
    layout->addWidget(status_);

    connect(connect_, &QPushButton::clicked, this, &FocusWindow::connectClicked);
    connect(expose_, &QPushButton::clicked, this, &FocusWindow::toggleExposures);
    connect(in_, &QPushButton::clicked, this, [this] { moveBy(FocusDirection::In); });
    connect(out_, &QPushButton::clicked, this, [this] { moveBy(FocusDirection::Out); });
    connect(moveTo_, &QPushButton::clicked, this, &FocusWindow::moveToTarget);
    connect(autofocus_, &QPushButton::clicked, this, &FocusWindow::toggleAutofocus);
}

// The defaults match build()'s. The camera and focuser names are not read here: devicesChanged
// reads them when the lists first fill.
void FocusWindow::loadSettings() {
    QSettings s;
    s.beginGroup(QStringLiteral("focus"));
    server_->setText(s.value(QStringLiteral("server")).toString());
    exposure_->setValue(s.value(QStringLiteral("exposure"), 1.0).toDouble());
    binning_->setValue(s.value(QStringLiteral("binning"), 1).toInt());
    subframe_->setChecked(s.value(QStringLiteral("subframe"), false).toBool());
    subframeSize_->setValue(s.value(QStringLiteral("subframeSize"), 256).toInt());
    step_->setValue(s.value(QStringLiteral("step"), 100).toInt());
    points_->setValue(s.value(QStringLiteral("points"), 7).toInt());
    backlash_->setValue(s.value(QStringLiteral("backlash"), 0).toInt());
    // The clamp keeps a stored index outside the three methods from selecting no method.
    method_->setCurrentIndex(std::clamp(s.value(QStringLiteral("method"), 0).toInt(), 0, 2));
}

void FocusWindow::saveSettings() const {
    QSettings s;
    s.beginGroup(QStringLiteral("focus"));
    s.setValue(QStringLiteral("server"), server_->text());
    s.setValue(QStringLiteral("camera"), camera_->currentText());
    s.setValue(QStringLiteral("focuser"), focuser_->currentText());
    s.setValue(QStringLiteral("exposure"), exposure_->value());
    s.setValue(QStringLiteral("binning"), binning_->value());
    s.setValue(QStringLiteral("subframe"), subframe_->isChecked());
    s.setValue(QStringLiteral("subframeSize"), subframeSize_->value());
    s.setValue(QStringLiteral("step"), step_->value());
    s.setValue(QStringLiteral("points"), points_->value());
    s.setValue(QStringLiteral("backlash"), backlash_->value());
    s.setValue(QStringLiteral("method"), method_->currentIndex());
}

// Either way the window goes; Ctrl+F brings it back.
void FocusWindow::closeEvent(QCloseEvent* event) {
    // The question is asked only while a run is under way and the program is not ending;
    // closeWithProgram has already stopped the run in that case. When ask() returns false the run
    // goes on with the window hidden.
    if (runner_->running() && !closingWithProgram_ &&
        dialogs_.ask(this,
                     tr("A focus run is under way. Stop it (the focuser goes back to where the "
                        "run began) or keep it running?"),
                     tr("Stop"), tr("Keep running")))
        stopRun();
    saveSettings();
    event->accept();
}

bool FocusWindow::closeWithProgram(std::function<void()> whenStopped) {
    // Set first, so that the close() below, or a close while waiting, does not ask about the run.
    closingWithProgram_ = true;
    if (runner_->running() && !gaveUpWaiting_) {
        // A second call while waiting drops its own whenStopped and returns false.
        if (!afterRun_) { // a second "Close" while the focuser returns changes nothing
            afterRun_ = std::move(whenStopped);
            returnWait_.start(ReturnWaitMs);
            say(tr("Stopping: the focuser goes back to where the run began, then Nuvarel "
                   "closes."));
            runner_->stop();
        }
        // The caller waits for whenStopped. After ReturnWaitMs gaveUpWaiting_ is set, and the next
        // call closes even though the run has not finished.
        return false;
    }
    // This close() reaches closeEvent, which saves the settings and accepts without asking.
    close();
    return true;
}

void FocusWindow::runEnded() {
    // Stopping the timer keeps it from firing after the run has ended on its own.
    returnWait_.stop();
    if (const auto then = std::exchange(afterRun_, nullptr))
        then();
}

void FocusWindow::say(const QString& text) {
    status_->setText(text);
}

QString FocusWindow::status() const {
    return status_->text();
}

QString FocusWindow::frameFile() const {
    // The folder is a QTemporaryDir, removed with the window, so the frame file lasts only while
    // the window does.
    return framesDir_.filePath(QStringLiteral("frame.bmp"));
}

bool FocusWindow::connectToServer(const QString& hostPort) {
    // The address is written into the field so that saveSettings keeps it.
    server_->setText(hostPort);
    QString error;
    say(tr("Connecting to %1 ...")
            .arg(hostPort.isEmpty() ? QStringLiteral("localhost:7624") : hostPort));
    if (!client_->connectToServer(hostPort, &error)) {
        say(error);
        return false;
    }
    connect_->setText(tr("Disconnect"));
    say(tr("Connected to %1.").arg(client_->server()));
    // The device lists are filled at once, without waiting for the client's devicesChanged signal.
    devicesChanged();
    return true;
}

void FocusWindow::connectClicked() {
    if (client_->isConnected()) {
        // Any run is asked to stop before the server link is dropped.
        stopRun();
        client_->disconnectFromServer();
        connect_->setText(tr("Connect"));
        say(tr("Disconnected."));
        return;
    }
    connectToServer(server_->text().trimmed());
}

// The device lists follow the server; the last choices are taken again when they come back.
void FocusWindow::devicesChanged() {
    // The last chosen names are read from the same "focus" group that saveSettings writes.
    QSettings s;
    s.beginGroup(QStringLiteral("focus"));
    const auto refill = [&](QComboBox* box, const QStringList& names, const QString& key) {
        // An empty box, as on the first fill after start, takes the saved name; otherwise the name
        // shown now is kept.
        const QString current =
            box->currentText().isEmpty() ? s.value(key).toString() : box->currentText();
        // When the list is unchanged the box is left alone, so its selection stays and no
        // index-change signal is emitted.
        if (QStringList(names) == [&] {
                QStringList now;
                for (int i = 0; i < box->count(); ++i)
                    now << box->itemText(i);
                return now;
            }())
            return;
        box->clear();
        box->addItems(names);
        // When the kept name is gone, the box keeps the first item that adding to an empty combo
        // box selects.
        if (const int at = box->findText(current); at >= 0)
            box->setCurrentIndex(at);
    };
    refill(camera_, client_->cameras(), QStringLiteral("camera"));
    refill(focuser_, client_->focusers(), QStringLiteral("focuser"));
}

// An empty name is refused; a device that is already connected is used as it is; any other device
// is connected, waiting up to DeviceWaitMs.
bool FocusWindow::ensureDevice(const QString& device) {
    if (device.isEmpty()) {
        say(tr("Choose a device first."));
        return false;
    }
    if (client_->isDeviceConnected(device))
        return true;
    QString error;
    if (!client_->connectDeviceAndWait(device, DeviceWaitMs, &error)) {
        say(error);
        return false;
    }
    return true;
}

// Where the star lies in the camera's frame: the main window's scan point when it shows our
// frames, else the frame's middle.
QPoint FocusWindow::starInFrame() const {
    // Without a scan point callback the point is (-1,-1), which falls to the middle. With a
    // 640×480 last frame, a scan point at (700,10) gives (320,240). With no frame yet the result
    // is (0,0), so callers check lastFrame_ first.
    const QPoint p = scanPoint_ ? scanPoint_() : QPoint(-1, -1);
    if (p.x() >= 0 && p.y() >= 0 && p.x() < lastFrame_.width() && p.y() < lastFrame_.height())
        return p;
    return QPoint(lastFrame_.width() / 2, lastFrame_.height() / 2);
}

void FocusWindow::toggleExposures() {
    const QString camera = camera_->currentText();
    if (exposing_) {
        // Stopping needs no device check; the button returns to Start at once.
        client_->stopExposures(camera);
        exposing_ = false;
        expose_->setText(tr("Start"));
        return;
    }
    if (!ensureDevice(camera))
        return;
    QString note, error;
    // applyReadout shows its own errors. A binning that cannot be set comes back in `note` and
    // does not stop the exposures.
    if (!applyReadout(camera, &note))
        return;
    if (!client_->startContinuous(camera, exposure_->value(), &error)) {
        say(error);
        return;
    }
    exposing_ = true;
    expose_->setText(tr("Stop"));
    say(tr("Exposing %1 s frames.").arg(exposure_->value()) +
        (note.isEmpty() ? QString() : QStringLiteral(" ") + note));
}

// The subframe and the binning the controls ask for, set before the exposures start, the
// subframe first: it is a whole number of bins wide, and some cameras (INDI's CCD simulator)
// bin only a frame their binning divides. A subframe the camera refuses is said and nothing
// is exposed, for the frames would not be the ones asked for; a camera that does not bin
// exposes without (`note` says so).
//
// The subframe is centred on the star's sensor pixel: the last frame's pixel taken through
// that frame's origin and binning, and `side` pixels of the new frame across at the new
// binning. Unticked, the camera reads its whole sensor again.
bool FocusWindow::applyReadout(const QString& camera, QString* note) {
    const int bin = binning_->value();
    QString error;
    // A camera without CCD_FRAME fails only when a subframe is asked for; otherwise it goes
    // straight on to binning.
    if (const auto frame = client_->property(camera, QStringLiteral("CCD_FRAME")); !frame) {
        if (subframe_->isChecked()) {
            say(tr("%1 has no subframe.").arg(camera));
            return false;
        }
    } else {
        const QSize sensor = sensorSize(*client_, camera);
        QRect wanted;
        std::optional<QPoint> star;
        // A ticked subframe with no frame received yet leaves `wanted` empty, so the camera keeps
        // its current frame.
        if (subframe_->isChecked() && !lastFrame_.isEmpty()) {
            const QPoint pixel = starInFrame();
            // The middle of the sensor pixels under the frame's pixel.
            star = QPoint(
                lastGeometry_.origin.x() + pixel.x() * lastGeometry_.binX + lastGeometry_.binX / 2,
                lastGeometry_.origin.y() + pixel.y() * lastGeometry_.binY + lastGeometry_.binY / 2);
            // `side` is in sensor pixels: the box's frame pixels at the new binning.
            const int side = subframeSize_->value() * bin;
            const auto [x, width] = spanAround(star->x(), side, sensor.width());
            const auto [y, height] = spanAround(star->y(), side, sensor.height());
            wanted = QRect(x, y, width, height);
        } else if (!subframe_->isChecked() && !sensor.isEmpty()) {
            // Unticked, the whole sensor is read again, but only when its size is known; otherwise
            // the frame is left as it is.
            wanted = QRect(QPoint(0, 0), sensor);
        }
        // The frame is set only when it differs from the camera's current one, which spares a wait
        // of up to DeviceWaitMs.
        if (!wanted.isEmpty() && wanted != currentFrame(*client_, camera) &&
            !client_->setNumbersAndWait(camera, QStringLiteral("CCD_FRAME"),
                                        {{QStringLiteral("X"), wanted.x()},
                                         {QStringLiteral("Y"), wanted.y()},
                                         {QStringLiteral("WIDTH"), wanted.width()},
                                         {QStringLiteral("HEIGHT"), wanted.height()}},
                                        DeviceWaitMs, &error)) {
            say(error);
            return false;
        }
        // Set only once the frame has been accepted. It is cleared to nullopt when no subframe was
        // centred, so frameReceived does not act on an older star.
        starOnSensor_ = star;
    }

    const auto binning = client_->property(camera, QStringLiteral("CCD_BINNING"));
    if (!binning)
        *note = tr("%1 does not bin.").arg(camera);
    else if ((number(binning, "HOR_BIN", 0) != bin || number(binning, "VER_BIN", 0) != bin) &&
             !client_->setNumbersAndWait(
                 camera, QStringLiteral("CCD_BINNING"),
                 {{QStringLiteral("HOR_BIN"), bin}, {QStringLiteral("VER_BIN"), bin}}, DeviceWaitMs,
                 &error))
        *note = error;
    return true;
}

// Every frame, continuous or the run's, goes to the main window through the frame file.
void FocusWindow::frameReceived(const QString& camera, nuvarel::indi::FrameHandle frame) {
    // Frames of other cameras are ignored, as are null handles.
    if (!frame || camera != camera_->currentText())
        return;
    lastFrame_ = QSize(frame->width, frame->height);
    // The frame's readout as the camera states it now: set before the exposure, it came first.
    const QRect readout = currentFrame(*client_, camera);
    const auto binning = client_->property(camera, QStringLiteral("CCD_BINNING"));
    // The max(1, …) keeps a missing or zero binning from becoming a divisor of 0 in the star
    // conversion below.
    lastGeometry_ = {readout.topLeft(), std::max(1, int(number(binning, "HOR_BIN", 1))),
                     std::max(1, int(number(binning, "VER_BIN", 1)))};
    // The camera's top value, so that only what the camera saturated shows as saturated.
    const auto top = float(client_->cameraTop(camera));
    // The stretch or the write may throw. The message is then shown and nothing is emitted, but
    // lastFrame_ and lastGeometry_ already describe this frame.
    try {
        nuvarel::indi::DisplayImage shown = nuvarel::indi::stretchedFrame(*frame, top);
        nuvarel::indi::writeDisplayImage(shown, frameFile().toStdString());
        shownFrames_->remember(frame, std::move(shown), top);
    } catch (const std::exception& e) {
        say(QString::fromLocal8Bit(e.what()));
        return;
    }
    // Frames of another size are opened again, so the main window's scroll bars reach all
    // of them.
    if (shownSize_ != lastFrame_ && showFrames_) {
        shownSize_ = lastFrame_;
        showFrames_(frameFile());
    }
    // Emitted for every frame, whether or not showFrames_ was called.
    emit frameShown(frameFile());
    // The star a subframe was centred on, through this frame's own origin and binning.
    if (const std::optional<QPoint> star = std::exchange(starOnSensor_, std::nullopt))
        pendingStar_ = QPoint((star->x() - lastGeometry_.origin.x()) / lastGeometry_.binX,
                              (star->y() - lastGeometry_.origin.y()) / lastGeometry_.binY);
    // The picture is the frame pixel for pixel, so the frame's pixel is the picture's.
    if (const std::optional<QPoint> star = std::exchange(pendingStar_, std::nullopt);
        star && QRect(QPoint(0, 0), lastFrame_).contains(*star))
        emit starChosen(*star);
}

void FocusWindow::focuserChanged(const QString& focuser, int position, bool busy) {
    // Reports from focusers other than the chosen one are ignored.
    if (focuser != focuser_->currentText())
        return;
    position_->setText(busy ? tr("%1 (moving)").arg(position) : QString::number(position));
}

void FocusWindow::moveBy(FocusDirection direction) {
    const QString focuser = focuser_->currentText();
    if (!ensureDevice(focuser))
        return;
    QString error;
    // Moves by the Step value, in the given direction; errors only reach the status line.
    if (!client_->moveFocuserBy(focuser, direction, step_->value(), &error))
        say(error);
}

void FocusWindow::moveToTarget() {
    const QString focuser = focuser_->currentText();
    if (!ensureDevice(focuser))
        return;
    QString error;
    // Moves to the absolute Move to value; errors only reach the status line.
    if (!client_->moveFocuserTo(focuser, target_->value(), &error))
        say(error);
}

void FocusWindow::stopRun() {
    // Does nothing when idle, so connectClicked and closeEvent can call it without checking.
    if (!runner_->running())
        return;
    // Said first: a run that has not moved yet ends at once, and says so itself.
    say(tr("Stopping: the focuser goes back to where the run began."));
    runner_->stop();
}

// While a run is under way nothing here may move its focuser, change its camera's readout or
// take its frames from the main window.
void FocusWindow::showRunUnderWay(bool running) {
    // autofocus_ stays enabled because it becomes the Stop button. exposure_, method_, points_ and
    // backlash_ are not in this list.
    for (QWidget* control : std::initializer_list<QWidget*>{
             camera_, expose_, binning_, subframe_, subframeSize_, focuser_, in_, out_, moveTo_})
        control->setEnabled(!running);
    autofocus_->setText(running ? tr("Stop") : tr("Autofocus"));
}

void FocusWindow::toggleAutofocus() {
    if (runner_->running()) {
        stopRun();
        return;
    }
    const QString camera = camera_->currentText(), focuser = focuser_->currentText();
    // Both devices are checked, and connected if needed, before anything changes.
    if (!ensureDevice(camera) || !ensureDevice(focuser))
        return;
    if (exposing_)
        toggleExposures(); // the run takes its own exposures
    nuvarel::indi::FocusRunner::Setup setup;
    setup.camera = camera;
    setup.focuser = focuser;
    setup.exposure = exposure_->value();
    // The star under the scan point once frames are shown; before, the run picks the brightest.
    if (!lastFrame_.isEmpty())
        setup.star = starInFrame();
    // The combo's index is cast straight to Method, so the item order Auto, HFD, Bahtinov must
    // match that enum's order.
    setup.method = nuvarel::indi::FocusRunner::Method(method_->currentIndex());
    setup.settings.points = points_->value();
    setup.settings.backlash = backlash_->value();
    // The plot is emptied before the run starts, so a failed start also leaves it empty.
    plot_->setCurve({}, std::nullopt, std::nullopt);
    say(tr("Automatic focus running."));
    QString error;
    // On a start failure the controls stay enabled and the error replaces the running message.
    if (!runner_->start(setup, &error)) {
        say(error);
        return;
    }
    // A run whose first exposure cannot start has ended already, and said why.
    showRunUnderWay(runner_->running());
}

void FocusWindow::refreshPlot() {
    // A Bahtinov run takes precedence over a V-curve run.
    if (const nuvarel::focus::BahtinovRun* line = runner_->bahtinovRun()) {
        std::optional<int> chosen;
        // The chosen position is where the fitted line crosses zero. A zero slope has no crossing,
        // so nothing is chosen; a zero at 12345.6 is shown as 12346.
        if (line->line() && line->line()->slope != 0)
            chosen = int(std::lround(line->line()->zero()));
        plot_->setLine(line->samples(), line->line(), chosen);
        return;
    }
    const nuvarel::focus::VCurveRun* run = runner_->run();
    // Before any run there is nothing to plot.
    if (!run)
        return;
    std::optional<int> chosen;
    // A best position is marked only when the fit has a minimum.
    if (run->fit() && run->fit()->hasMinimum)
        chosen = int(std::lround(run->fit()->curve.best));
    plot_->setCurve(run->samples(), run->fit(), chosen);
}
