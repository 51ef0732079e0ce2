// The main window's link to the focus window: how it is opened, and how its frames come in.

#include "indi/ShownFrames.h"
#include "ui/FocusReadout.h"
#include "ui/FocusWindow.h"
#include "ui/orvane_hauptunit.h"

#include <QFileInfo>
#include <QKeySequence>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>

void TForm2::ConnectFocusWindow() {
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), this);
    connect(shortcut, &QShortcut::activated, this, [this] { ShowFocusWindow(); });
    connect(Readout, &FocusReadout::largeNumberClicked, this, [this] { ShowFocusWindow(); });
}

FocusWindow* TForm2::ShowFocusWindow(const QString& server) {
    if (!focusWindow_) {
        focusWindow_ = std::make_unique<FocusWindow>(
            dialogs_, [this](const QString& file) { ShowLiveFrames(file); },
            [] { return QPoint(ScanX, ScanY); });
        connect(focusWindow_.get(), &FocusWindow::starChosen, this, &TForm2::MoveScanPoint);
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

// The scan point onto the star the focus window follows, as the scroll bars move it: the
// marker is drawn there and the next profile goes through it. Only while the main window
// shows the focus window's frames.
void TForm2::MoveScanPoint(const QPoint& picturePixel) {
    if (!focusWindow_ ||
        OpenDialog1.FileName != QFileInfo(focusWindow_->frameFile()).absoluteFilePath())
        return;
    ScrollBar1->setValue(picturePixel.x());
    ScrollBar2->setValue(picturePixel.y());
}
