#pragma once

#include "analysis/mSchaerfe_klasse.h"
#include "imaging/core/ColorValue.h"
#include "ui/ImageControl.h"
#include "ui/UserDialogs.h"

#include <QPoint>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>

namespace nuvarel {
class FileHold;
}

class FocusReadout;
class FocusWindow;
class QFrame;
class QLabel;
class QPushButton;
class QScrollArea;
class QScrollBar;
class QTimer;

// The state all handlers share, for the whole run. Zero or false until FormCreate.
extern std::int32_t ScanX;
extern std::int32_t ScanY;
extern std::int32_t Intensity;
extern bool ScanPointShown;
extern bool TimerRefreshOn;
extern nuvarel::ColorValue ProfileColor;

// Sets the shared state back to its values at program start (tests make several windows).
void ResetFormState();

// The file-open dialog: it only remembers the last confirmed name.
struct TOpenDialog {
    QString FileName;
};

// The main window: nineteen controls at fixed places, one handler per control event.
class TForm2 : public QWidget {
    Q_OBJECT
  public:
    explicit TForm2(UserDialogs& dialogs, QWidget* parent = nullptr);
    ~TForm2() override;

    // Controls, under the names the handlers use.
    ImageControl* Image1 = nullptr;
    QPushButton* SpeedButton2 = nullptr;
    QPushButton* SpeedButton3 = nullptr;
    QPushButton* SpeedButton1 = nullptr;
    QPushButton* SpeedButton4 = nullptr;
    ImageControl* Image2 = nullptr;
    QPushButton* SpeedButton5 = nullptr;
    QPushButton* SpeedButton6 = nullptr;
    QPushButton* SpeedButton7 = nullptr;
    QPushButton* SpeedButton8 = nullptr;
    ImageControl* Image3 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QScrollBar* ScrollBar1 = nullptr;
    QScrollBar* ScrollBar2 = nullptr;
    QFrame* Panel1 = nullptr;
    QLabel* Label1 = nullptr;
    TOpenDialog OpenDialog1;
    QTimer* Timer1 = nullptr;
    // Beyond the layout: the focus read-out in the free band above the diagram.
    FocusReadout* Readout = nullptr;

    Schaerfe& schaerfe() { return *Schaerfe1; }
    QScrollArea* scrollArea() const { return scrollArea_; }
    // The help text of Label3.
    static const QString HelpText;

    // Handlers. Each runs inside the error-box boundary when its event fires.
    void FormCreate();
    void SpeedButton1Click();
    void SpeedButton2Click();
    void SpeedButton3Click();
    void SpeedButton4Click();
    void SpeedButton5Click();
    void SpeedButton6Click();
    void SpeedButton7Click();
    void SpeedButton8Click();
    void ScrollBar1Change();
    void ScrollBar2Change();
    void Timer1Timer();

    // "Open Bitmap" with `fileName` as the name confirmed in its dialog, inside the error-box
    // boundary: a file named when the program starts opens the same way.
    void OpenBitmapFile(const QString& fileName);

    // Beyond the layout: the focus window with a camera and a focuser on an INDI server
    // (`server` HOST[:PORT] to connect to at once, or empty), opened by Ctrl+F and by a click
    // on the read-out's large number; its frames come in through a frame file, opened here as
    // "Open Bitmap" would with the timer refresh on.
    FocusWindow* ShowFocusWindow(const QString& server = {});
    void ShowLiveFrames(const QString& frameFile);
    void MoveScanPoint(const QPoint& picturePixel);

    // Shared routines.
    void ReloadPicture();
    // The same after a timer tick's load of the file that kept it in `tickLoad`.
    void ReloadPicture(nuvarel::FileHold& tickLoad);
    void DrawMarker();
    void ClearDiagram();
    void ScanProfile();

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void CreateControls();
    void ConnectEvents();
    void ConnectFocusWindow();
    // Runs a handler; a failure stops it where it failed and is shown in the error box.
    template <class Handler> void Guarded(Handler handler, bool fromTimer = false);
    void ShowErrorBox(const QString& message, bool fromTimer);
    // "Open Bitmap" after its dialog, given the name confirmed there or nothing (cancelled).
    void OpenChosenBitmap(const std::optional<QString>& chosen);
    template <class Handler> void ScrollBarChanged(Handler handler);
    // Sets a scroll bar's maximum; a change handler that this runs and that fails ends the
    // caller with the same failure.
    void SetScrollMaximum(QScrollBar* bar, int maximum);

    UserDialogs& dialogs_;
    std::unique_ptr<Schaerfe> Schaerfe1;
    QScrollArea* scrollArea_ = nullptr;
    bool errorBoxOpen_ = false;
    bool settingScrollRange_ = false;
    std::exception_ptr pendingFailure_;
    bool sizedToFrame_ = false;
    std::unique_ptr<FocusWindow> focusWindow_;
};

extern TForm2* Form2;
