// The main window's link to the focus window: how it is opened, and how its frames come in.

#include "indi/ShownFrames.h"
#include "ui/FocusReadout.h"
#include "ui/FocusWindow.h"
#include "ui/orvane_hauptunit.h"

#include <QKeySequence>
#include <QPushButton>
#include <QShortcut>

void TForm2::ConnectFocusWindow() {
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), this);
    connect(shortcut, &QShortcut::activated, this, [this] { ShowFocusWindow(); });
    connect(Readout, &FocusReadout::largeNumberClicked, this, [this] { ShowFocusWindow(); });
}

FocusWindow* TForm2::ShowFocusWindow(const QString& server) {
    if (!focusWindow_) {
        focusWindow_ =
            std::make_unique<FocusWindow>([this](const QString& file) { ShowLiveFrames(file); },
                                          [] { return QPoint(ScanX, ScanY); });
        // The camera's frames are measured at their own depth, not as the 8-bit picture.
        Readout->setDeepRows([frames = focusWindow_->shownFrames()](
                                 const nuvarel::IntensityRows& shown, int x, int y, int reach) {
            return frames->deepRows(shown, x, y, reach);
        });
    }
    focusWindow_->show();
    focusWindow_->raise();
    focusWindow_->activateWindow();
    if (!server.isNull())
        focusWindow_->connectToServer(server);
    return focusWindow_.get();
}

// The frame file is opened as a capture program's would be: chosen in "Open Bitmap", then
// watched by the timer refresh.
void TForm2::ShowLiveFrames(const QString& frameFile) {
    OpenBitmapFile(frameFile);
    if (!TimerRefreshOn)
        SpeedButton8->click();
}
