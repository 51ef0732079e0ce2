#pragma once

#include "indi/IndiClient.h"

#include <QPoint>
#include <QTemporaryDir>
#include <QWidget>
#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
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
    // `showFrames` is called with the frame file once the first frame is written there.
    // `scanPoint` tells where the main window's scan point is, the star to focus on.
    FocusWindow(std::function<void(const QString&)> showFrames, std::function<QPoint()> scanPoint,
                QWidget* parent = nullptr);
    ~FocusWindow() override;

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

  signals:
    void frameShown(const QString& file);
    void focusFinished(bool ok, const QString& message);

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
    void frameReceived(const QString& camera, nuvarel::indi::FrameHandle frame);
    void focuserChanged(const QString& focuser, int position, bool busy);
    void moveBy(nuvarel::indi::FocusDirection direction);
    void moveToTarget();
    void toggleAutofocus();
    void refreshPlot();
    void say(const QString& text);
    QPoint starInFrame() const;

    std::function<void(const QString&)> showFrames_;
    std::function<QPoint()> scanPoint_;
    std::unique_ptr<nuvarel::indi::IndiClient> client_;
    std::unique_ptr<nuvarel::indi::FocusRunner> runner_;
    QTemporaryDir framesDir_;
    std::shared_ptr<nuvarel::indi::ShownFrames> shownFrames_;
    bool framesShown_ = false;
    bool exposing_ = false;
    QSize lastFrame_;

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
