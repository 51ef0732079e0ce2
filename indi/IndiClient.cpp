// The INDI client (see IndiClient.h for its shape).
//
// INDI (E. C. Downey, "INDI: Instrument-Neutral Distributed Interface", 2007; protocol 1.7)
// is XML over TCP: the server forwards each driver's defXXXVector (a property and its
// elements), setXXXVector (new values and a state: Idle, Ok, Busy, Alert) and message
// elements to its clients, and a client's newXXXVector to the driver. We speak it through
// Debian's libindiclient (INDI::BaseClient, 1.9.9), which parses the XML, keeps a copy of
// every device's properties and calls us back on its own listening thread.
//
// Threads: a callback copies what it needs out of the library's property (names, values,
// limits, state) and posts the copy to this object's thread through a queued call; nothing
// on our side reads the library's table from its thread. Our table lives on our thread only.
// Sending builds a property of our own from our table and hands it to the library, which
// only writes it out: the library's own copy, which its thread keeps writing, is never touched
// from ours.
//
// Facts that the code relies on, learnt from indiserver 1.9.9:
//   - A client that sends no enableBLOB gets no BLOBs (mode Never): the control connection
//     never waits behind an image.
//   - The image connection asks for Also (BLOBs beside the rest), not Only. A server that
//     runs a device of another server ("device@host:port") passes enableBLOB on to that
//     server, where it is the mode of the one connection all of the chained device's traffic
//     comes through: Only there would starve every client of everything but the images.
//     The image connection ignores all but the BLOBs; the rest costs it a little parsing.
//   - The server answers a pingRequest after everything the client sent before it, so the
//     reply to a ping sent after enableBLOB says the new mode is in place: a camera that
//     answers at once (or a short exposure) cannot send its image before we can get it.
//   - A move or an exposure ends with the property's state going from Busy to Ok, or to
//     Alert on failure; a fast focuser can go straight to Ok with its new position.
//   - A camera sends CCD_EXPOSURE Busy once it has started an exposure and its image (BLOB
//     CCD1) before the exposure turns Ok; a guide head's image comes as CCD2, a video
//     stream's frames as CCD1 in a ".stream" format, neither with a CCD_EXPOSURE of its own.
//     The server keeps one driver's messages in order on each connection, so the image
//     connection sees an exposure's start before its image, and an aborted exposure's late
//     image before the next exposure's start: that is how an image is told to be the
//     exposure's (see takeExposureStart and takeFrame).

#include "indi/IndiClient.h"

#include "imaging/core/ImageError.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <baseclient.h>
#include <basedevice.h>
#include <cmath>
#include <mutex>
#include <string_view>

namespace nuvarel::indi {
namespace {

// libindi's numbering of the driver interfaces (DRIVER_INFO.DRIVER_INTERFACE).
constexpr int CcdInterface = 1 << 1;
constexpr int FocuserInterface = 1 << 3;

constexpr int ServerAnswerSeconds = 5;

PropertyValue::State stateOf(IPState s) {
    switch (s) {
    case IPS_OK:
        return PropertyValue::State::Ok;
    case IPS_BUSY:
        return PropertyValue::State::Busy;
    case IPS_ALERT:
        return PropertyValue::State::Alert;
    default:
        return PropertyValue::State::Idle;
    }
}

PropertyValue copyOf(INDI::Property property) {
    PropertyValue value;
    value.state = stateOf(property.getState());
    switch (property.getType()) {
    case INDI_NUMBER: {
        value.kind = PropertyValue::Kind::Number;
        INDI::PropertyNumber numbers(property);
        for (const auto& w : numbers) {
            value.numbers[w.getName()] = w.getValue();
            value.minimum[w.getName()] = w.getMin();
            value.maximum[w.getName()] = w.getMax();
        }
        break;
    }
    case INDI_SWITCH: {
        value.kind = PropertyValue::Kind::Switch;
        INDI::PropertySwitch switches(property);
        value.anyOfMany = switches.getRule() == ISR_NOFMANY;
        for (const auto& w : switches)
            value.switches[w.getName()] = w.getState() == ISS_ON;
        break;
    }
    case INDI_TEXT: {
        value.kind = PropertyValue::Kind::Text;
        INDI::PropertyText texts(property);
        for (const auto& w : texts)
            value.texts[w.getName()] = QString::fromUtf8(w.getText());
        break;
    }
    case INDI_LIGHT:
        value.kind = PropertyValue::Kind::Light;
        break;
    case INDI_BLOB:
        value.kind = PropertyValue::Kind::Blob;
        break;
    default:
        break;
    }
    return value;
}

QString key(const QString& device, const QString& property) {
    return device + '\n' + property;
}

} // namespace

// One libindiclient connection. Its callbacks run on the library's thread and only post.
class Connection : public INDI::BaseClient {
  public:
    enum class Role { Control, Images };

    Connection(IndiClient* owner, Role role)
        : owner_(owner), role_(role), generation_(owner->generation_) {}
    ~Connection() override { detachAndClose(); }

    // After this no callback reaches the owner; then the connection closes.
    void detachAndClose() {
        {
            std::lock_guard lock(mutex_);
            owner_ = nullptr;
        }
        if (isServerConnected())
            disconnectServer();
    }

  protected:
    void newDevice(INDI::BaseDevice device) override {
        if (role_ != Role::Control)
            return;
        const QString name = QString::fromUtf8(device.getDeviceName());
        post([name](IndiClient* c) { c->takeDevice(name); });
    }

    void newProperty(INDI::Property property) override { take(property, true); }
    void updateProperty(INDI::Property property) override { take(property, false); }

    void removeProperty(INDI::Property property) override {
        if (role_ != Role::Control)
            return;
        const QString device = QString::fromUtf8(property.getDeviceName());
        const QString name = QString::fromUtf8(property.getName());
        post([device, name](IndiClient* c) { c->dropProperty(device, name); });
    }

    void newMessage(INDI::BaseDevice device, int messageId) override {
        if (role_ != Role::Control)
            return;
        const QString name = QString::fromUtf8(device.getDeviceName());
        const QString text = QString::fromStdString(device.messageQueue(messageId));
        post([name, text](IndiClient* c) { c->takeMessage(name, text); });
    }

    void newPingReply(std::string uid) override {
        const QString id = QString::fromStdString(uid);
        if (role_ == Role::Images && id.startsWith("images ")) {
            const QString device = id.mid(7);
            post([device](IndiClient* c) { c->takeImageReady(device); });
        }
    }

    void serverDisconnected(int) override {
        post([](IndiClient* c) { c->takeServerLost(); });
    }

  private:
    void take(INDI::Property property, bool defined) {
        const QString device = QString::fromUtf8(property.getDeviceName());
        const QString name = QString::fromUtf8(property.getName());
        if (role_ == Role::Control) {
            const PropertyValue value = copyOf(property);
            post([device, name, value, defined](IndiClient* c) {
                c->takeProperty(device, name, value, defined);
            });
            return;
        }
        if (name == "CCD_EXPOSURE") {
            watchExposure(device, property.getState(), defined);
            return;
        }
        if (property.getType() != INDI_BLOB)
            return;
        if (defined) {
            // The camera has an image property: from now on its images come here. The server
            // answers a ping after everything sent before it, so its answer says that it has
            // the new mode; an image sent before that would not reach us.
            setBLOBMode(B_ALSO, property.getDeviceName(), nullptr);
            sendPingRequest(("images " + device).toUtf8().constData());
            return;
        }
        takeImage(device, INDI::PropertyBlob(property));
    }

    // The exposure's state as this connection sees it, in the order of the images: a Busy
    // that opens an exposure (after another state, or after the last exposure's image) is
    // a start; an Alert outside an exposure is a refusal. Either answers one exposure sent.
    void watchExposure(const QString& device, IPState state, bool defined) {
        bool& open = exposureOpen_[device];
        if (defined) { // a driver (re)started, or someone's exposure under way: none of ours
            open = state == IPS_BUSY;
            post([device](IndiClient* c) { c->takeExposureReset(device); });
            return;
        }
        const bool answer = !open && (state == IPS_BUSY || state == IPS_ALERT);
        open = state == IPS_BUSY;
        if (answer)
            post([device](IndiClient* c) { c->takeExposureStart(device); });
    }

    // Decoded here, off the owner's thread: a large frame costs this thread, not the window's.
    // Only the main chip's image is an exposure's: a guide head's (CCD2) and a video stream's
    // frames are someone else's and are dropped undecoded.
    void takeImage(const QString& device, const INDI::PropertyBlob& blobs) {
        if (std::string_view(blobs.getName()) != "CCD1")
            return;
        for (const auto& blob : blobs) {
            if (blob.getBlobLen() <= 0 || blob.getBlob() == nullptr)
                continue;
            const QString format = QString::fromUtf8(blob.getFormat());
            if (format.startsWith(".stream", Qt::CaseInsensitive))
                return;
            exposureOpen_[device] = false; // its exposure is over; the next Busy opens one
            const auto* bytes = static_cast<const std::uint8_t*>(blob.getBlob());
            const std::span<const std::uint8_t> data(bytes,
                                                     static_cast<std::size_t>(blob.getBlobLen()));
            FrameHandle frame;
            QString error;
            if (!format.startsWith(".fits", Qt::CaseInsensitive) &&
                !format.startsWith(".fit", Qt::CaseInsensitive)) {
                error = QString("the camera sent a %1 image, not FITS: set its transfer format "
                                "to FITS")
                            .arg(format);
            } else {
                try {
                    frame = std::make_shared<const FitsFrame>(readFits(data));
                } catch (const ImageError& e) {
                    error = QString::fromStdString(e.what());
                } catch (const std::bad_alloc&) {
                    error = "not enough memory for the image";
                }
            }
            post([device, frame, error](IndiClient* c) { c->takeFrame(device, frame, error); });
            return; // one image per BLOB vector: a camera's CCD1 holds one
        }
    }

    template <class F> void post(F f) {
        std::lock_guard lock(mutex_);
        if (owner_ == nullptr)
            return;
        IndiClient* owner = owner_;
        // What a connection closed since posted (a server lost just before a reconnect) is
        // not news of the connection that replaced it.
        QMetaObject::invokeMethod(
            owner,
            [owner, f, generation = generation_]() {
                if (owner->generation_ == generation)
                    f(owner);
            },
            Qt::QueuedConnection);
    }

    std::mutex mutex_;
    IndiClient* owner_;
    Role role_;
    std::map<QString, bool> exposureOpen_; // the library's thread only
    quint64 generation_;
};

IndiClient::IndiClient(QObject* parent) : QObject(parent) {
    qRegisterMetaType<FrameHandle>();
}

// Quietly: nothing may call a client that is going.
IndiClient::~IndiClient() {
    closeConnections();
}

// Floating-point cameras say 32 bits or more; their values have no ceiling to speak of.
double IndiClient::cameraTop(const QString& camera) const {
    const auto info = property(camera, "CCD_INFO");
    if (!info || !info->numbers.count("CCD_BITSPERPIXEL"))
        return 0;
    const double bits = info->numbers.at("CCD_BITSPERPIXEL");
    return bits >= 1 && bits <= 24 ? std::exp2(bits) - 1 : 0;
}

bool IndiClient::connectToServer(const QString& hostPort, QString* error) {
    disconnectFromServer();
    host_ = "localhost";
    port_ = DefaultPort;
    const QString address = hostPort.trimmed();
    if (!address.isEmpty()) {
        const int colon = address.lastIndexOf(':');
        if (colon >= 0) {
            bool ok = false;
            const int port = address.mid(colon + 1).toInt(&ok);
            if (!ok || port <= 0 || port > 65535) {
                if (error)
                    *error = QString("\"%1\" is not HOST[:PORT] with a port of 1 .. 65535")
                                 .arg(hostPort);
                return false;
            }
            port_ = port;
            if (colon > 0)
                host_ = address.left(colon);
        } else {
            host_ = address;
        }
    }

    auto open = [this](Connection::Role role) {
        auto connection = std::make_unique<Connection>(this, role);
        connection->setServer(host_.toUtf8().constData(), static_cast<unsigned>(port_));
        connection->setConnectionTimeout(ServerAnswerSeconds, 0);
        if (!connection->connectServer())
            connection.reset();
        return connection;
    };
    control_ = open(Connection::Role::Control);
    if (control_)
        images_ = open(Connection::Role::Images);
    if (!control_ || !images_) {
        disconnectFromServer();
        if (error)
            *error = QString("No INDI server answers at %1 (is indiserver running there?)")
                         .arg(server());
        return false;
    }
    connected_ = true;
    return true;
}

void IndiClient::disconnectFromServer() {
    if (connected_) {
        const QString message = QString("Disconnected from the INDI server at %1").arg(server());
        endWaits(message);
        emit disconnected(message);
        emit updated();
    }
    closeConnections();
}

void IndiClient::closeConnections() {
    ++generation_;
    // Detached first, so the closing connections' last callbacks never arrive.
    if (images_)
        images_->detachAndClose();
    if (control_)
        control_->detachAndClose();
    images_.reset();
    control_.reset();
    connected_ = false;
    for (auto* timer : connecting_)
        delete timer;
    connecting_.clear();
    for (auto& e : exposures_)
        delete e.deadline;
    exposures_.clear();
    for (auto& m : moves_)
        delete m.deadline;
    moves_.clear();
    speeds_.clear();
    devices_.clear();
    deviceOrder_.clear();
    messages_.clear();
    answers_.clear();
}

QStringList IndiClient::cameras() const {
    QStringList out;
    for (const QString& name : deviceOrder_) {
        const Device& d = devices_[name];
        if (d.properties.count("CCD_EXPOSURE") || (d.driverInterface & CcdInterface))
            out << name;
    }
    return out;
}

QStringList IndiClient::focusers() const {
    QStringList out;
    for (const QString& name : deviceOrder_) {
        const Device& d = devices_[name];
        if (d.properties.count("ABS_FOCUS_POSITION") || (d.driverInterface & FocuserInterface))
            out << name;
    }
    return out;
}

QString IndiClient::unknownDeviceMessage(const QString& device) const {
    const QString known =
        deviceOrder_.isEmpty() ? QString("none") : "\"" + deviceOrder_.join("\", \"") + "\"";
    return QString("The INDI server at %1 has no device \"%2\"; its devices: %3")
        .arg(server(), device, known);
}

std::optional<PropertyValue> IndiClient::property(const QString& device,
                                                  const QString& name) const {
    const auto d = devices_.constFind(device);
    if (d == devices_.cend())
        return std::nullopt;
    const auto p = d->properties.find(name);
    if (p == d->properties.end())
        return std::nullopt;
    return p->second;
}

bool IndiClient::checkDevice(const QString& device, QString* error) const {
    if (!connected_) {
        if (error)
            *error = "Not connected to an INDI server";
        return false;
    }
    if (!devices_.contains(device)) {
        if (error)
            *error = unknownDeviceMessage(device);
        return false;
    }
    return true;
}

// --- Devices -------------------------------------------------------------------------------

void IndiClient::connectDevice(const QString& device) {
    QString error;
    if (!checkDevice(device, &error)) {
        emit deviceFailed(device, error);
        return;
    }
    if (isDeviceConnected(device)) {
        emit deviceConnected(device);
        return;
    }
    delete connecting_.take(device);
    connecting_[device] = deadlineTimer([this, device] {
        connecting_.take(device)->deleteLater();
        QString why = QString("%1 did not connect within %2 s").arg(device).arg(deadlineMs_ / 1000);
        if (!lastMessage(device).isEmpty())
            why += ": " + lastMessage(device);
        emit deviceFailed(device, why);
        emit updated();
    });
    // The device's CONNECTION may not have reached us yet (a device is announced before its
    // properties); then it is sent as soon as it is defined.
    if (property(device, "CONNECTION")) {
        QString ignored; // a failure shows as deviceFailed at the deadline
        setSwitch(device, "CONNECTION", "CONNECT", &ignored);
    }
}

bool IndiClient::isDeviceConnected(const QString& device) const {
    const auto connection = property(device, "CONNECTION");
    if (!connection || connection->state != PropertyValue::State::Ok)
        return false;
    const auto on = connection->switches.find("CONNECT");
    if (on == connection->switches.end() || !on->second)
        return false;
    // A camera is ready once it can expose and its images have a way to us.
    const Device& d = devices_[device];
    if (d.properties.count("CCD_EXPOSURE") || (d.driverInterface & CcdInterface))
        return d.properties.count("CCD_EXPOSURE") && d.imageReady;
    return true;
}

// What we send is built from our own table, never from the library's: its listening thread
// writes the library's copy of a property whenever the device sends it, and a countdown or a
// moving focuser sends often.
bool IndiClient::setNumbers(const QString& device, const QString& property,
                            const std::map<QString, double>& values, QString* error) {
    if (!checkDevice(device, error))
        return false;
    const auto known = this->property(device, property);
    if (!known || known->kind != PropertyValue::Kind::Number) {
        if (error)
            *error = QString("%1 has no number property %2").arg(device, property);
        return false;
    }
    for (const auto& [element, value] : values) {
        if (!known->numbers.count(element)) {
            if (error)
                *error = QString("%1's %2 has no element %3").arg(device, property, element);
            return false;
        }
    }
    // The whole vector goes out: a driver may read every element of it.
    INDI::PropertyNumber numbers(known->numbers.size());
    numbers.setDeviceName(device.toUtf8().constData());
    numbers.setName(property.toUtf8().constData());
    std::size_t i = 0;
    for (const auto& [element, value] : known->numbers) {
        const auto wanted = values.find(element);
        numbers[i].setName(element.toUtf8().constData());
        numbers[i].setValue(wanted != values.end() ? wanted->second : value);
        ++i;
    }
    markAwaiting(device, property);
    control_->sendNewNumber(numbers);
    return true;
}

bool IndiClient::setSwitch(const QString& device, const QString& property, const QString& element,
                           QString* error) {
    if (!checkDevice(device, error))
        return false;
    const auto known = this->property(device, property);
    if (!known || known->kind != PropertyValue::Kind::Switch || !known->switches.count(element)) {
        if (error)
            *error = QString("%1 has no switch %2.%3").arg(device, property, element);
        return false;
    }
    // One of many (and at most one): the others go off; any of many keeps them as they are.
    INDI::PropertySwitch switches(known->switches.size());
    switches.setDeviceName(device.toUtf8().constData());
    switches.setName(property.toUtf8().constData());
    std::size_t i = 0;
    for (const auto& [name, on] : known->switches) {
        switches[i].setName(name.toUtf8().constData());
        const bool state = name == element || (known->anyOfMany && on);
        switches[i].setState(state ? ISS_ON : ISS_OFF);
        ++i;
    }
    markAwaiting(device, property);
    control_->sendNewSwitch(switches);
    return true;
}

// --- Camera --------------------------------------------------------------------------------

bool IndiClient::setBinning(const QString& camera, int x, int y, QString* error) {
    return setNumbers(camera, "CCD_BINNING", {{"HOR_BIN", x}, {"VER_BIN", y}}, error);
}

bool IndiClient::setSubframe(const QString& camera, const QRect& frame, QString* error) {
    return setNumbers(
        camera, "CCD_FRAME",
        {{"X", frame.x()}, {"Y", frame.y()}, {"WIDTH", frame.width()}, {"HEIGHT", frame.height()}},
        error);
}

bool IndiClient::startExposure(const QString& camera, double seconds, QString* error) {
    exposures_[camera].continuous = false;
    return sendExposure(camera, seconds, error);
}

bool IndiClient::startContinuous(const QString& camera, double seconds, QString* error) {
    if (!sendExposure(camera, seconds, error))
        return false;
    exposures_[camera].continuous = true;
    return true;
}

void IndiClient::stopExposures(const QString& camera) {
    auto e = exposures_.find(camera);
    if (e == exposures_.end())
        return;
    e->continuous = false;
    if (e->active && connected_) {
        QString ignored;
        setSwitch(camera, "CCD_ABORT_EXPOSURE", "ABORT", &ignored);
    }
    e->active = false;
    delete e->deadline;
    e->deadline = nullptr;
}

bool IndiClient::sendExposure(const QString& camera, double seconds, QString* error) {
    if (!checkDevice(camera, error))
        return false;
    if (!isDeviceConnected(camera)) {
        if (error)
            *error = QString("%1 is not connected").arg(camera);
        return false;
    }
    if (!setNumbers(camera, "CCD_EXPOSURE", {{"CCD_EXPOSURE_VALUE", seconds}}, error))
        return false;
    Exposure& e = exposures_[camera];
    e.active = true;
    e.seconds = seconds;
    ++e.unanswered;
    delete e.deadline;
    const int ms = static_cast<int>(std::ceil(seconds * 1000.0)) + deadlineMs_;
    e.deadline = deadlineTimer([this, camera, ms] {
        failExposure(camera, QString("No image from %1 within %2 s of starting the exposure")
                                 .arg(camera)
                                 .arg(ms / 1000));
    });
    e.deadline->start(ms);
    return true;
}

void IndiClient::failExposure(const QString& camera, const QString& message) {
    auto e = exposures_.find(camera);
    if (e == exposures_.end() || !e->active)
        return;
    e->active = false;
    e->continuous = false;
    e->deadline->deleteLater();
    e->deadline = nullptr;
    emit exposureFailed(camera, message);
    emit updated();
}

// --- Focuser -------------------------------------------------------------------------------

std::optional<int> IndiClient::focuserPosition(const QString& focuser) const {
    const auto p = property(focuser, "ABS_FOCUS_POSITION");
    if (!p || !p->numbers.count("FOCUS_ABSOLUTE_POSITION"))
        return std::nullopt;
    return static_cast<int>(std::lround(p->numbers.at("FOCUS_ABSOLUTE_POSITION")));
}

std::optional<FocuserLimits> IndiClient::focuserLimits(const QString& focuser) const {
    const auto p = property(focuser, "ABS_FOCUS_POSITION");
    if (!p || !p->minimum.count("FOCUS_ABSOLUTE_POSITION"))
        return std::nullopt;
    return FocuserLimits{static_cast<int>(std::lround(p->minimum.at("FOCUS_ABSOLUTE_POSITION"))),
                         static_cast<int>(std::lround(p->maximum.at("FOCUS_ABSOLUTE_POSITION")))};
}

bool IndiClient::focuserBusy(const QString& focuser) const {
    const auto p = property(focuser, "ABS_FOCUS_POSITION");
    return p && p->state == PropertyValue::State::Busy;
}

bool IndiClient::moveFocuserTo(const QString& focuser, int position, QString* error,
                               int deadlineMs) {
    if (!checkDevice(focuser, error))
        return false;
    const auto limits = focuserLimits(focuser);
    if (!limits) {
        if (error)
            *error =
                QString("%1 has no absolute position (is it a connected focuser?)").arg(focuser);
        return false;
    }
    if (position < limits->minimum || position > limits->maximum) {
        if (error)
            *error = QString("Position %1 is outside %2's range %3 .. %4")
                         .arg(position)
                         .arg(focuser)
                         .arg(limits->minimum)
                         .arg(limits->maximum);
        return false;
    }
    const int ms = deadlineMs > 0 ? deadlineMs : moveDeadlineMs(focuser, position);
    const int from = focuserPosition(focuser).value_or(position);
    if (!setNumbers(focuser, "ABS_FOCUS_POSITION", {{"FOCUS_ABSOLUTE_POSITION", position}}, error))
        return false;
    Move& m = moves_[focuser];
    m.active = true;
    m.target = position;
    m.from = from;
    m.sawBusy = false;
    m.clock.start();
    delete m.deadline;
    m.deadline = deadlineTimer([this, focuser, ms] {
        finishMove(focuser, false,
                   QString("%1 did not finish its move within %2 s")
                       .arg(focuser)
                       .arg(std::max(1, (ms + 500) / 1000)));
    });
    m.deadline->start(ms);
    return true;
}

std::optional<double> IndiClient::focuserSpeed(const QString& focuser) const {
    const auto it = speeds_.constFind(focuser);
    if (it == speeds_.cend())
        return std::nullopt;
    return *it;
}

// The deadline of any answer, and twice the time the measured speed needs on top: a focuser
// slowed by a cold night or a heavy camera still arrives in time, a silent one is found out.
int IndiClient::moveDeadlineMs(const QString& focuser, int position) const {
    const auto speed = focuserSpeed(focuser);
    const auto from = focuserPosition(focuser);
    if (!speed || !from)
        return deadlineMs_;
    const double ms = deadlineMs_ + 2000.0 * std::abs(position - *from) / *speed;
    return int(std::min(ms, 24.0 * 3600 * 1000));
}

bool IndiClient::abortFocuser(const QString& focuser, QString* error) {
    const auto abort = property(focuser, "FOCUS_ABORT_MOTION");
    if (!abort || !abort->switches.count("ABORT")) {
        if (error)
            *error = QString("%1 cannot abort a move (it has no FOCUS_ABORT_MOTION)").arg(focuser);
        return false;
    }
    if (!setSwitch(focuser, "FOCUS_ABORT_MOTION", "ABORT", error))
        return false;
    auto m = moves_.find(focuser);
    if (m != moves_.end() && m->active) {
        m->active = false;
        m->deadline->deleteLater();
        m->deadline = nullptr;
    }
    return true;
}

bool IndiClient::moveFocuserBy(const QString& focuser, FocusDirection direction, int steps,
                               QString* error) {
    const auto position = focuserPosition(focuser);
    const auto limits = focuserLimits(focuser);
    if (!position || !limits)
        return moveFocuserTo(focuser, 0, error); // gives the message
    const long long target =
        static_cast<long long>(*position) + (direction == FocusDirection::In ? -1LL : 1LL) * steps;
    const int clamped =
        static_cast<int>(std::clamp<long long>(target, limits->minimum, limits->maximum));
    return moveFocuserTo(focuser, clamped, error);
}

void IndiClient::finishMove(const QString& focuser, bool ok, const QString& message) {
    auto m = moves_.find(focuser);
    if (m == moves_.end() || !m->active)
        return;
    m->active = false;
    m->deadline->deleteLater();
    m->deadline = nullptr;
    const int at = focuserPosition(focuser).value_or(m->target);
    // A move too short or too quick to time says nothing of the speed.
    const double seconds = m->clock.elapsed() / 1000.0;
    if (ok && std::abs(at - m->from) >= 10 && seconds >= 0.05)
        speeds_[focuser] = std::abs(at - m->from) / seconds;
    if (ok)
        emit focuserMoved(focuser, at);
    else
        emit focuserMoveFailed(focuser, message);
    emit updated();
}

// --- Taking in what the connections post ---------------------------------------------------

void IndiClient::takeDevice(const QString& device) {
    if (!devices_.contains(device)) {
        devices_.insert(device, Device{});
        deviceOrder_ << device;
    }
    emit devicesChanged();
    emit updated();
}

void IndiClient::takeProperty(const QString& device, const QString& name,
                              const PropertyValue& value, bool defined) {
    if (!devices_.contains(device))
        takeDevice(device);
    Device& d = devices_[device];
    d.properties[name] = value;
    if (name == "DRIVER_INFO" && value.texts.count("DRIVER_INTERFACE")) {
        d.driverInterface = value.texts.at("DRIVER_INTERFACE").toInt();
        emit devicesChanged();
    }
    if (defined && (name == "CCD_EXPOSURE" || name == "ABS_FOCUS_POSITION"))
        emit devicesChanged();

    auto answer = answers_.find(key(device, name));
    if (!defined && answer != answers_.end() && answer->waiting &&
        value.state != PropertyValue::State::Busy) {
        answer->waiting = false;
        answer->state = value.state;
    }

    if (name == "CONNECTION" || (name == "CCD_EXPOSURE" && defined)) {
        if (name == "CONNECTION" && defined && connecting_.contains(device) &&
            !isDeviceConnected(device)) {
            QString ignored;
            setSwitch(device, "CONNECTION", "CONNECT", &ignored);
        }
        if (connecting_.contains(device) && isDeviceConnected(device)) {
            delete connecting_.take(device);
            emit deviceConnected(device);
        } else if (connecting_.contains(device) && value.state == PropertyValue::State::Alert) {
            delete connecting_.take(device);
            emit deviceFailed(device,
                              QString("%1 could not connect: %2").arg(device, lastMessage(device)));
        }
    }

    if (name == "CCD_EXPOSURE" && value.state == PropertyValue::State::Alert) {
        QString why = QString("The exposure on %1 failed").arg(device);
        if (!lastMessage(device).isEmpty())
            why += ": " + lastMessage(device);
        failExposure(device, why);
    }

    if (name == "ABS_FOCUS_POSITION" && value.numbers.count("FOCUS_ABSOLUTE_POSITION")) {
        const bool busy = value.state == PropertyValue::State::Busy;
        const double at = value.numbers.at("FOCUS_ABSOLUTE_POSITION");
        // The move this update ends is done with before anyone hears of it: a slot that sends
        // the next move must not have this update taken for that move's answer.
        auto m = moves_.find(device);
        if (m != moves_.end() && m->active && !defined) {
            if (value.state == PropertyValue::State::Alert) {
                QString why = QString("%1 reported a failed move").arg(device);
                if (!lastMessage(device).isEmpty())
                    why += ": " + lastMessage(device);
                finishMove(device, false, why);
            } else if (busy) {
                m->sawBusy = true;
            } else if (value.state == PropertyValue::State::Ok &&
                       (m->sawBusy || std::abs(at - m->target) < 0.5)) {
                finishMove(device, true, {});
            }
        }
        emit focuserChanged(device, static_cast<int>(std::lround(at)), busy);
    }
    emit propertyChanged(device, name);
    emit updated();
}

void IndiClient::dropProperty(const QString& device, const QString& name) {
    auto d = devices_.find(device);
    if (d == devices_.end())
        return;
    d->properties.erase(name);
    if (name == "CCD1")
        d->imageReady = false;
    emit propertyChanged(device, name);
    emit updated();
}

void IndiClient::takeMessage(const QString& device, const QString& message) {
    messages_[device] = message;
    emit deviceMessage(device, message);
    emit updated();
}

void IndiClient::takeImageReady(const QString& device) {
    if (!devices_.contains(device))
        takeDevice(device);
    devices_[device].imageReady = true;
    if (connecting_.contains(device) && isDeviceConnected(device)) {
        delete connecting_.take(device);
        emit deviceConnected(device);
    }
    emit updated();
}

void IndiClient::takeExposureReset(const QString& device) {
    auto e = exposures_.find(device);
    if (e != exposures_.end())
        e->unanswered = 0;
}

void IndiClient::takeExposureStart(const QString& device) {
    auto e = exposures_.find(device);
    if (e != exposures_.end() && e->unanswered > 0)
        --e->unanswered;
}

// An image is the exposure's when one of ours is under way and every exposure we sent has
// started (or been refused) before the image came: the driver takes them in order, so an
// image before the last one's start belongs to one before it, aborted or stopped. Any other
// image, another client's for one, is not ours to take.
void IndiClient::takeFrame(const QString& device, FrameHandle frame, const QString& error) {
    auto e = exposures_.find(device);
    const bool expected = e != exposures_.end() && e->active && e->unanswered == 0;
    if (!expected)
        return;
    if (!frame) {
        failExposure(device, QString("The image from %1 cannot be read: %2").arg(device, error));
        return;
    }
    e->active = false;
    e->deadline->deleteLater();
    e->deadline = nullptr;
    // Emitted before the next exposure starts, so a slot that stops the series is in time.
    emit frameReceived(device, frame);
    e = exposures_.find(device);
    if (e != exposures_.end() && e->continuous) {
        QString why;
        if (!sendExposure(device, e->seconds, &why))
            emit exposureFailed(device, why);
    }
    emit updated();
}

void IndiClient::takeServerLost() {
    if (!connected_)
        return;
    const QString message = QString("The INDI server at %1 went away").arg(server());
    endWaits(message);
    emit serverLost(message);
    emit disconnected(message);
    emit updated();
}

void IndiClient::endWaits(const QString& message) {
    const QStringList cameras = exposures_.keys();
    const QStringList focusers = moves_.keys();
    connected_ = false;
    for (const QString& c : cameras)
        failExposure(c, message);
    for (const QString& f : focusers)
        finishMove(f, false, message);
    for (auto it = connecting_.begin(); it != connecting_.end(); it = connecting_.erase(it)) {
        const QString device = it.key();
        it.value()->deleteLater();
        emit deviceFailed(device, message);
    }
}

// --- Deadlines and waiting -----------------------------------------------------------------

QTimer* IndiClient::deadlineTimer(std::function<void()> onExpiry) {
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, std::move(onExpiry));
    timer->start(deadlineMs_);
    return timer;
}

void IndiClient::markAwaiting(const QString& device, const QString& property) {
    answers_[key(device, property)] = Answer{true, PropertyValue::State::Idle};
}

bool IndiClient::waitUntil(const std::function<bool()>& done, int ms) {
    if (done())
        return true;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(this, &IndiClient::updated, &loop, [&] {
        if (done())
            loop.quit();
    });
    deadline.start(ms);
    loop.exec();
    return done();
}

bool IndiClient::waitForAnswer(const QString& device, const QString& property, int ms,
                               QString* error) {
    const QString k = key(device, property);
    const bool answered = waitUntil([&] { return !connected_ || !answers_[k].waiting; }, ms);
    if (!connected_) {
        if (error)
            *error = QString("The INDI server at %1 went away").arg(server());
        return false;
    }
    if (!answered) {
        if (error)
            *error = QString("%1 did not answer about %2 within %3 s")
                         .arg(device, property)
                         .arg(ms / 1000);
        return false;
    }
    if (answers_[k].state == PropertyValue::State::Alert) {
        if (error)
            *error = QString("%1 refused %2: %3").arg(device, property, lastMessage(device));
        return false;
    }
    return true;
}

bool IndiClient::waitForDevices(const QStringList& names, int ms, QString* error) {
    const auto allThere = [&] {
        for (const QString& n : names) {
            if (!devices_.contains(n))
                return false;
        }
        return true;
    };
    if (waitUntil([&] { return !connected_ || allThere(); }, ms) && connected_)
        return true;
    if (error) {
        *error =
            connected_ ? QString() : QString("The INDI server at %1 went away. ").arg(server());
        for (const QString& n : names) {
            if (!devices_.contains(n)) {
                *error += unknownDeviceMessage(n);
                break;
            }
        }
    }
    return false;
}

bool IndiClient::connectDeviceAndWait(const QString& device, int ms, QString* error) {
    if (!checkDevice(device, error))
        return false;
    bool done = false;
    QString failure;
    QMetaObject::Connection ok = connect(this, &IndiClient::deviceConnected, this,
                                         [&](const QString& d) { done = done || d == device; });
    QMetaObject::Connection bad =
        connect(this, &IndiClient::deviceFailed, this, [&](const QString& d, const QString& why) {
            if (d == device)
                failure = why;
        });
    connectDevice(device);
    const bool finished = waitUntil([&] { return done || !failure.isEmpty(); }, ms);
    disconnect(ok);
    disconnect(bad);
    if (done)
        return true;
    if (error)
        *error = finished ? failure
                          : QString("%1 did not connect within %2 s").arg(device).arg(ms / 1000);
    return false;
}

// A device defines its properties one after another once connected; the blocking setters wait
// for the one they set, so a tool can connect and set at once.
bool IndiClient::setNumbersAndWait(const QString& device, const QString& property,
                                   const std::map<QString, double>& values, int ms,
                                   QString* error) {
    waitUntil([&] { return !connected_ || this->property(device, property); }, ms);
    return setNumbers(device, property, values, error) &&
           waitForAnswer(device, property, ms, error);
}

bool IndiClient::setSwitchAndWait(const QString& device, const QString& property,
                                  const QString& element, int ms, QString* error) {
    waitUntil([&] { return !connected_ || this->property(device, property); }, ms);
    return setSwitch(device, property, element, error) &&
           waitForAnswer(device, property, ms, error);
}

FrameHandle IndiClient::exposeAndWait(const QString& camera, double seconds, int ms,
                                      QString* error) {
    FrameHandle frame;
    QString failure;
    QMetaObject::Connection got =
        connect(this, &IndiClient::frameReceived, this, [&](const QString& c, FrameHandle f) {
            if (c == camera && !frame)
                frame = std::move(f);
        });
    QMetaObject::Connection bad =
        connect(this, &IndiClient::exposureFailed, this, [&](const QString& c, const QString& why) {
            if (c == camera)
                failure = why;
        });
    // A device may call itself connected before it has defined its camera properties, and a
    // driver that does not say it is a camera cannot be told from one that is not yet ready.
    waitUntil(
        [&] {
            return !connected_ || (property(camera, "CCD_EXPOSURE") && devices_.contains(camera) &&
                                   devices_[camera].imageReady);
        },
        ms);
    if (!startExposure(camera, seconds, error)) {
        disconnect(got);
        disconnect(bad);
        return nullptr;
    }
    const bool finished = waitUntil([&] { return frame || !failure.isEmpty(); }, ms);
    disconnect(got);
    disconnect(bad);
    if (frame)
        return frame;
    if (!finished) {
        stopExposures(camera);
        failure = QString("No image from %1 within %2 s").arg(camera).arg(ms / 1000);
    }
    if (error)
        *error = failure;
    return nullptr;
}

std::optional<int> IndiClient::moveFocuserAndWait(const QString& focuser, int position, int ms,
                                                  QString* error) {
    std::optional<int> reached;
    QString failure;
    QMetaObject::Connection ok =
        connect(this, &IndiClient::focuserMoved, this, [&](const QString& f, int at) {
            if (f == focuser)
                reached = at;
        });
    QMetaObject::Connection bad = connect(this, &IndiClient::focuserMoveFailed, this,
                                          [&](const QString& f, const QString& why) {
                                              if (f == focuser)
                                                  failure = why;
                                          });
    const bool started = moveFocuserTo(focuser, position, error);
    const bool finished =
        started && waitUntil([&] { return reached.has_value() || !failure.isEmpty(); }, ms);
    disconnect(ok);
    disconnect(bad);
    if (!started)
        return std::nullopt;
    if (!finished)
        failure = QString("%1 did not finish its move within %2 s").arg(focuser).arg(ms / 1000);
    if (!reached && error)
        *error = failure;
    return reached;
}

} // namespace nuvarel::indi
