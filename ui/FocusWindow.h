#pragma once

#include "indi/IndiClient.h"

#include <QPoint>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class UserDialogs;
class VCurvePlot;
namespace nuvarel::indi {
class FocusRunner;
class ShownFrames;
} // namespace nuvarel::indi

// The focus window: a camera and a focuser on an INDI server, here or at the telescope, and
// the automatic focus that turns the focuser itself. A window of its own beside the main
// window, which it feeds the way a capture program would: each frame, stretched to 8 bits,
// is written whole (a temporary file renamed over the name) to a frame file in a folder of
// its own, which the main window opens as if chosen in "Open Bitmap", with its timer on.
// The settings are remembered between runs.
class FocusWindow : public QWidget {
    Q_OBJECT
  public:
    // How long the program, once told to end, waits for a stopped run's focuser to return.
    static constexpr int ReturnWaitMs = 30000;

    // `showFrames` is called with the frame file once the first frame is written there, and
    // again whenever the frames change size. `scanPoint` tells where the main window's scan
    // point is, the star to focus on. Questions go through `dialogs`.
    FocusWindow(UserDialogs& dialogs, std::function<void(const QString&)> showFrames,
                std::function<QPoint()> scanPoint, QWidget* parent = nullptr);
    ~FocusWindow() override;

    // The program ends. With no run under way the window closes without asking: true. A run
    // under way is stopped instead, and `whenStopped` called once its focuser is back, or
    // after ReturnWaitMs without it: false until then.
    bool closeWithProgram(std::function<void()> whenStopped);

    // Connects to HOST[:PORT] (localhost:7624 when empty); false with the message shown.
    bool connectToServer(const QString& hostPort);
    nuvarel::indi::IndiClient& client() { return *client_; }
    QString frameFile() const;
    // The frames lately written there, for measuring the main window's picture at the
    // camera's depth.
    std::shared_ptr<const nuvarel::indi::ShownFrames> shownFrames() const { return shownFrames_; }
    QString status() const;
    VCurvePlot* plot() const { return plot_; }

    // The controls, for tests and shortcuts.
    QComboBox* cameraBox() const { return camera_; }
    QComboBox* focuserBox() const { return focuser_; }
    QDoubleSpinBox* exposureBox() const { return exposure_; }
    QPushButton* exposeButton() const { return expose_; }
    QPushButton* autofocusButton() const { return autofocus_; }
    QComboBox* methodBox() const { return method_; }
    QSpinBox* backlashBox() const { return backlash_; }
    QSpinBox* binningBox() const { return binning_; }
    QCheckBox* subframeBox() const { return subframe_; }
    QSpinBox* subframeSizeBox() const { return subframeSize_; }
    QPushButton* inButton() const { return in_; }
    QPushButton* outButton() const { return out_; }
    QPushButton* moveButton() const { return moveTo_; }

  signals:
    void frameShown(const QString& file);
    void focusFinished(bool ok, const QString& message);
    // Where the star to focus on now lies in the picture of the frame file (a run chose it,
    // or a subframe was centred on it), for the main window's scan point.
    void starChosen(const QPoint& picturePixel);

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void build();
    void loadSettings();
    void saveSettings() const;
    void connectClicked();
    void devicesChanged();
    bool ensureDevice(const QString& device);
    void toggleExposures();
    bool applyReadout(const QString& camera, QString* note);
    void frameReceived(const QString& camera, nuvarel::indi::FrameHandle frame);
    void focuserChanged(const QString& focuser, int position, bool busy);
    void moveBy(nuvarel::indi::FocusDirection direction);
    void moveToTarget();
    void toggleAutofocus();
    void stopRun();
    void showRunUnderWay(bool running);
    void runEnded();
    void refreshPlot();
    void say(const QString& text);
    QPoint starInFrame() const;

    // Where a frame lies on the sensor: INDI gives CCD_FRAME in unbinned sensor pixels, and
    // each frame pixel covers `bin` of them on either axis.
    struct FrameGeometry {
        QPoint origin;
        int binX = 1;
        int binY = 1;
    };

    UserDialogs& dialogs_;
    std::function<void(const QString&)> showFrames_;
    std::function<QPoint()> scanPoint_;
    std::unique_ptr<nuvarel::indi::IndiClient> client_;
    std::unique_ptr<nuvarel::indi::FocusRunner> runner_;
    QTemporaryDir framesDir_;
    std::shared_ptr<nuvarel::indi::ShownFrames> shownFrames_;
    QSize shownSize_; // of the frames the main window was last given; empty before the first
    bool exposing_ = false;
    QSize lastFrame_;
    FrameGeometry lastGeometry_;
    // The star's pixel in the next frame shown, for the main window's scan point; or its
    // sensor pixel, when a subframe was centred on it.
    std::optional<QPoint> pendingStar_;
    std::optional<QPoint> starOnSensor_;
    // The program ends once the stopped run is over.
    std::function<void()> afterRun_;
    QTimer returnWait_;
    bool gaveUpWaiting_ = false;
    bool closingWithProgram_ = false;

    QLineEdit* server_ = nullptr;
    QPushButton* connect_ = nullptr;
    QComboBox* camera_ = nullptr;
    QComboBox* focuser_ = nullptr;
    QDoubleSpinBox* exposure_ = nullptr;
    QSpinBox* binning_ = nullptr;
    QCheckBox* subframe_ = nullptr;
    QSpinBox* subframeSize_ = nullptr;
    QPushButton* expose_ = nullptr;
    QLabel* position_ = nullptr;
    QSpinBox* step_ = nullptr;
    QPushButton* in_ = nullptr;
    QPushButton* out_ = nullptr;
    QSpinBox* target_ = nullptr;
    QPushButton* moveTo_ = nullptr;
    QSpinBox* points_ = nullptr;
    QSpinBox* backlash_ = nullptr;
    QComboBox* method_ = nullptr;
    QPushButton* autofocus_ = nullptr;
    VCurvePlot* plot_ = nullptr;
    QLabel* status_ = nullptr;
};
