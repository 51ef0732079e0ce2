#pragma once

#include "indi/FitsFrame.h"

#include <QElapsedTimer>
#include <QMap>
#include <QObject>
#include <QRect>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QTimer;

namespace nuvarel::indi {

class Connection;

// One INDI property as the Qt thread last saw it.
struct PropertyValue {
    enum class State { Idle, Ok, Busy, Alert };
    enum class Kind { Number, Switch, Text, Light, Blob, Unknown };
    Kind kind = Kind::Unknown;
    State state = State::Idle;
    std::map<QString, double> numbers;
    std::map<QString, double> minimum;
    std::map<QString, double> maximum;
    std::map<QString, bool> switches;
    bool anyOfMany = false; // a switch vector whose switches are independent
    std::map<QString, QString> texts;
};

struct FocuserLimits {
    int minimum = 0;
    int maximum = 0;
};

// The steps of a focuser move: "in" makes the position number smaller, as INDI's
// FOCUS_INWARD does.
enum class FocusDirection { In, Out };

using FrameHandle = std::shared_ptr<const FitsFrame>;

// Nuvarel's INDI client: one server, its devices, a camera's exposures and a focuser's moves.
//
// Two libindiclient connections to the same server: the control connection never gets a
// BLOB (the server's default), the image connection gets the camera's BLOBs (B_ALSO once the
// camera's image property is known to it; the camera counts as connected once the server has
// answered a ping sent after that), so a focuser's position or an exposure's end
// never waits behind megabytes of base64. Both libraries' callbacks run on their own threads;
// every one of them is copied into plain values and posted to the thread that owns this
// object, which keeps the property table below. Images are decoded from FITS on the image
// connection's thread and handed over whole. Only this object's thread may call it.
//
// Every operation that waits for a device has a deadline (deadlineMs(), 30 s unless set):
// a device that stops answering is reported with a message, and so is a server that goes
// away. Beside the signals, the ...AndWait calls block (running this thread's event loop)
// until the answer or the deadline, for a command-line tool.
class IndiClient : public QObject {
    Q_OBJECT

  public:
    static constexpr int DefaultPort = 7624;
    static constexpr int DefaultDeadlineMs = 30000;

    explicit IndiClient(QObject* parent = nullptr);
    ~IndiClient() override;

    // "host", "host:port" or "" (localhost:7624). Blocks until both connections stand or
    // fail: at once when nothing listens, within 5 s when the host does not answer.
    bool connectToServer(const QString& hostPort, QString* error);
    void disconnectFromServer();
    bool isConnected() const { return connected_; }
    QString server() const { return host_ + ":" + QString::number(port_); }

    void setDeadlineMs(int ms) { deadlineMs_ = ms; }
    int deadlineMs() const { return deadlineMs_; }

    // Devices by name, in the order the server announced them.
    QStringList devices() const { return deviceOrder_; }
    QStringList cameras() const;  // have CCD_EXPOSURE, or say they are CCDs
    QStringList focusers() const; // have ABS_FOCUS_POSITION, or say they are focusers
    bool hasDevice(const QString& device) const { return devices_.contains(device); }
    // The message for a device name the server does not have: it names those it has.
    QString unknownDeviceMessage(const QString& device) const;
    std::optional<PropertyValue> property(const QString& device, const QString& name) const;
    // The highest value a camera's pixels can take, from its bit depth; 0 when it does not
    // say.
    double cameraTop(const QString& camera) const;
    QString lastMessage(const QString& device) const { return messages_.value(device); }

    // Sends CONNECT; deviceConnected or deviceFailed follows.
    void connectDevice(const QString& device);
    bool isDeviceConnected(const QString& device) const;

    // Sets elements of a number property (the others keep their values) or turns one switch of
    // a switch property on. Returns false with a message when the device or property is unknown.
    bool setNumbers(const QString& device, const QString& property,
                    const std::map<QString, double>& values, QString* error);
    bool setSwitch(const QString& device, const QString& property, const QString& element,
                   QString* error);

    // Camera.
    bool setBinning(const QString& camera, int x, int y, QString* error);
    bool setSubframe(const QString& camera, const QRect& frame, QString* error);
    // One exposure: frameReceived or exposureFailed follows. The frame is the image of the
    // chip exposed (CCD1) that the camera sent for this exposure; a guide head's image, a
    // video stream's frame and the late image of an exposure stopped before are not it.
    bool startExposure(const QString& camera, double seconds, QString* error);
    // Exposures one after the other until stopExposures: a frameReceived for each.
    bool startContinuous(const QString& camera, double seconds, QString* error);
    void stopExposures(const QString& camera);

    // Focuser.
    std::optional<int> focuserPosition(const QString& focuser) const;
    std::optional<FocuserLimits> focuserLimits(const QString& focuser) const;
    bool focuserBusy(const QString& focuser) const;
    // Steps a second, as the focuser's earlier moves showed (from the command to the position
    // it stopped at, so the server's and the driver's delays count in); none before a move.
    std::optional<double> focuserSpeed(const QString& focuser) const;
    // How long a move from where the focuser stands to `position` may take: deadlineMs() for a
    // focuser of unknown speed (before its first move), and twice the time the way takes at
    // its measured speed on top.
    int moveDeadlineMs(const QString& focuser, int position) const;
    // focuserMoved or focuserMoveFailed follows, within `deadlineMs` (0: moveDeadlineMs()).
    // A target past the limits is refused.
    bool moveFocuserTo(const QString& focuser, int position, QString* error, int deadlineMs = 0);
    // Sends FOCUS_ABORT_MOTION; false when the focuser has none. The move under way ends
    // without a focuserMoved or focuserMoveFailed: the focuser stands once its position is no
    // longer Busy.
    bool abortFocuser(const QString& focuser, QString* error);
    bool moveFocuserBy(const QString& focuser, FocusDirection direction, int steps, QString* error);

    // Blocking forms. Each returns false (or nothing) with a message on failure or when
    // `ms` runs out.
    bool waitForDevices(const QStringList& names, int ms, QString* error);
    bool connectDeviceAndWait(const QString& device, int ms, QString* error);
    bool setNumbersAndWait(const QString& device, const QString& property,
                           const std::map<QString, double>& values, int ms, QString* error);
    bool setSwitchAndWait(const QString& device, const QString& property, const QString& element,
                          int ms, QString* error);
    FrameHandle exposeAndWait(const QString& camera, double seconds, int ms, QString* error);
    std::optional<int> moveFocuserAndWait(const QString& focuser, int position, int ms,
                                          QString* error);
    // Runs this thread's events until `done` holds or `ms` runs out.
    bool waitUntil(const std::function<bool()>& done, int ms);

  signals:
    void serverLost(const QString& message);
    // The connection ended, lost or closed by disconnectFromServer(); after every exposure
    // and move under way has failed with the same message.
    void disconnected(const QString& message);
    void devicesChanged();
    void propertyChanged(const QString& device, const QString& property);
    void deviceMessage(const QString& device, const QString& message);
    void deviceConnected(const QString& device);
    void deviceFailed(const QString& device, const QString& message);
    void frameReceived(const QString& camera, nuvarel::indi::FrameHandle frame);
    void exposureFailed(const QString& camera, const QString& message);
    void focuserChanged(const QString& focuser, int position, bool busy);
    void focuserMoved(const QString& focuser, int position);
    void focuserMoveFailed(const QString& focuser, const QString& message);
    // After every change the client takes in; the blocking calls wait on it.
    void updated();

  private:
    friend class Connection;
    struct Device {
        std::map<QString, PropertyValue> properties;
        int driverInterface = 0;
        bool imageReady = false; // the image connection gets this camera's BLOBs
    };
    struct Exposure {
        bool active = false;
        bool continuous = false;
        double seconds = 0;
        // Exposures sent whose start (or refusal) the image connection has not yet seen.
        int unanswered = 0;
        QTimer* deadline = nullptr;
    };
    struct Move {
        bool active = false;
        int target = 0;
        int from = 0;
        bool sawBusy = false;
        QTimer* deadline = nullptr;
        QElapsedTimer clock;
    };
    struct Answer {
        bool waiting = false;
        PropertyValue::State state = PropertyValue::State::Idle;
    };

    // Called on this thread with what the connections' threads copied.
    void takeDevice(const QString& device);
    void takeProperty(const QString& device, const QString& name, const PropertyValue& value,
                      bool defined);
    void dropProperty(const QString& device, const QString& name);
    void takeMessage(const QString& device, const QString& message);
    void takeImageReady(const QString& device);
    void takeExposureReset(const QString& device);
    void takeExposureStart(const QString& device);
    void takeFrame(const QString& device, FrameHandle frame, const QString& error);
    void takeServerLost();
    void closeConnections();
    // Fails every exposure and move under way with `message`, then says disconnected.
    void endWaits(const QString& message);

    bool checkDevice(const QString& device, QString* error) const;
    bool sendExposure(const QString& camera, double seconds, QString* error);
    void failExposure(const QString& camera, const QString& message);
    void finishMove(const QString& focuser, bool ok, const QString& message);
    QTimer* deadlineTimer(std::function<void()> onExpiry);
    void markAwaiting(const QString& device, const QString& property);
    bool waitForAnswer(const QString& device, const QString& property, int ms, QString* error);

    std::unique_ptr<Connection> control_;
    std::unique_ptr<Connection> images_;
    QString host_ = "localhost";
    int port_ = DefaultPort;
    bool connected_ = false;
    int deadlineMs_ = DefaultDeadlineMs;
    QStringList deviceOrder_;
    QMap<QString, Device> devices_;
    QMap<QString, QString> messages_;
    QMap<QString, Exposure> exposures_;
    QMap<QString, Move> moves_;
    QMap<QString, double> speeds_; // focuser: steps a second
    quint64 generation_ = 0;       // counts the connections closed
    QMap<QString, QTimer*> connecting_;
    QMap<QString, Answer> answers_; // "device\nproperty"
};

} // namespace nuvarel::indi

Q_DECLARE_METATYPE(nuvarel::indi::FrameHandle)
