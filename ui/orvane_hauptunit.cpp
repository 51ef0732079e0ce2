#include "ui/orvane_hauptunit.h"

#include "analysis/FrameChange.h"
#include "analysis/IntensityProfile.h"
#include "analysis/ProfileColorCycle.h"
#include "imaging/core/ImageError.h"
#include "imaging/draw/Marker.h"
#include "imaging/io/FileHold.h"
#include "ui/FocusReadout.h"
#include "ui/FocusWindow.h"

#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <new>
#include <utility>

using nuvarel::ColorValue;

std::int32_t ScanX = 0;
std::int32_t ScanY = 0;
std::int32_t Intensity = 0;
bool ScanPointShown = false;
bool TimerRefreshOn = false;
ColorValue ProfileColor = 0;

TForm2* Form2 = nullptr;

void ResetFormState() {
    ScanX = 0;
    ScanY = 0;
    Intensity = 0;
    ScanPointShown = false;
    TimerRefreshOn = false;
    ProfileColor = 0;
}

namespace {

std::string fileSystemName(const QString& name) {
    return QFile::encodeName(name).toStdString();
}

} // namespace

TForm2::TForm2(UserDialogs& dialogs, QWidget* parent) : QWidget(parent), dialogs_(dialogs) {
    CreateControls();
    ConnectEvents();
    FormCreate();
}

TForm2::~TForm2() {
    Timer1->stop();
    focusWindow_.reset(); // it calls back into this window
}

void TForm2::ConnectEvents() {
    const std::pair<QPushButton*, void (TForm2::*)()> clicks[] = {
        {SpeedButton1, &TForm2::SpeedButton1Click}, {SpeedButton2, &TForm2::SpeedButton2Click},
        {SpeedButton3, &TForm2::SpeedButton3Click}, {SpeedButton4, &TForm2::SpeedButton4Click},
        {SpeedButton5, &TForm2::SpeedButton5Click}, {SpeedButton6, &TForm2::SpeedButton6Click},
        {SpeedButton7, &TForm2::SpeedButton7Click}, {SpeedButton8, &TForm2::SpeedButton8Click},
    };
    for (const auto& [button, handler] : clicks)
        connect(button, &QPushButton::clicked, this,
                [this, handler] { Guarded([this, handler] { (this->*handler)(); }); });
    connect(ScrollBar1, &QScrollBar::valueChanged, this,
            [this] { ScrollBarChanged([this] { ScrollBar1Change(); }); });
    connect(ScrollBar2, &QScrollBar::valueChanged, this,
            [this] { ScrollBarChanged([this] { ScrollBar2Change(); }); });
    connect(Timer1, &QTimer::timeout, this, [this] { Guarded([this] { Timer1Timer(); }, true); });
    ConnectFocusWindow();
}

template <class Handler> void TForm2::Guarded(Handler handler, bool fromTimer) {
    // No exception may unwind through Qt's event loop: this is the boundary.
    try {
        handler();
    } catch (const std::bad_alloc&) {
        ShowErrorBox(QString::fromStdString(nuvarel::messages::outOfMemory()), fromTimer);
    } catch (const std::exception& e) {
        ShowErrorBox(QString::fromStdString(e.what()), fromTimer);
    }
}

template <class Handler> void TForm2::ScrollBarChanged(Handler handler) {
    // A change made by "Open Bitmap" runs inside that handler, and its failure ends it; the
    // exception is carried past Qt's signal delivery and rethrown there.
    if (settingScrollRange_) {
        try {
            handler();
        } catch (...) {
            pendingFailure_ = std::current_exception();
        }
        return;
    }
    Guarded(handler);
}

void TForm2::SetScrollMaximum(QScrollBar* bar, int maximum) {
    settingScrollRange_ = true;
    bar->setMaximum(maximum);
    settingScrollRange_ = false;
    if (pendingFailure_)
        std::rethrow_exception(std::exchange(pendingFailure_, nullptr));
}

void TForm2::ShowErrorBox(const QString& message, bool fromTimer) {
    // A file that stays unreadable fails every tick; one box at a time is enough.
    if (fromTimer && errorBoxOpen_)
        return;
    QString text = message;
    if (!text.isEmpty() && text.back() > QChar('.'))
        text += QChar('.');
    const bool wasOpen = std::exchange(errorBoxOpen_, true);
    dialogs_.showError(this, text);
    errorBoxOpen_ = wasOpen;
}

// ---- Start-up and close

void TForm2::FormCreate() {
    Schaerfe1 = std::make_unique<Schaerfe>();
    Intensity = 0;
    Image1->surface().bitmapOrNewEmpty(); // an empty bitmap, reached through the picture
    ScanPointShown = true;
    TimerRefreshOn = false;
    ProfileColor = nuvarel::clBlue;
}

void TForm2::SpeedButton4Click() {
    close();
}

// "Close" ends the program, the focus window with it. A focus run under way is stopped
// first, and the window stays until its focuser is back (30 s at most); then the last
// window closes and the program ends.
void TForm2::closeEvent(QCloseEvent* event) {
    if (focusWindow_ && !focusWindow_->closeWithProgram([this] {
            QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
        })) {
        event->ignore();
        return;
    }
    Timer1->stop();
    QWidget::closeEvent(event);
}

// ---- The image file

void TForm2::ReloadPicture() {
    Image1->surface().loadFromFile(fileSystemName(OpenDialog1.FileName));
}

void TForm2::ReloadPicture(nuvarel::FileHold& tickLoad) {
    Image1->surface().reloadFromFile(fileSystemName(OpenDialog1.FileName), tickLoad);
}

void TForm2::SpeedButton3Click() {
    OpenChosenBitmap(dialogs_.chooseFile(this, OpenDialog1.FileName));
}

void TForm2::OpenBitmapFile(const QString& fileName) {
    // The dialog confirms full names, so a later dialog starts in the file's folder.
    const QString fullName = QFileInfo(fileName).absoluteFilePath();
    Guarded([this, &fullName] { OpenChosenBitmap(fullName); });
}

void TForm2::OpenChosenBitmap(const std::optional<QString>& chosen) {
    if (chosen) {
        const bool another = *chosen != OpenDialog1.FileName;
        OpenDialog1.FileName = *chosen;
        ReloadPicture();
        // Another file holds another star: its HFDs start a trend of their own.
        if (another)
            Readout->resetTrend();
    }
    SetScrollMaximum(ScrollBar1, Image1->surface().width() - 1);
    SetScrollMaximum(ScrollBar2, Image1->surface().height() - 1);
    for (QPushButton* button :
         {SpeedButton1, SpeedButton2, SpeedButton5, SpeedButton6, SpeedButton7, SpeedButton8})
        button->setEnabled(true);
}

void TForm2::SpeedButton2Click() {
    ReloadPicture();
}

// ---- Scan point and marker

void TForm2::DrawMarker() {
    nuvarel::Canvas canvas = Image1->surface().canvasOnBitmapOrNewEmpty();
    nuvarel::drawMarker(canvas, ScanX, ScanY);
}

void TForm2::ScrollBar1Change() {
    ScanX = ScrollBar1->value();
    ReloadPicture();
    DrawMarker();
}

void TForm2::ScrollBar2Change() {
    ScanY = ScrollBar2->value();
    ReloadPicture();
    DrawMarker();
}

void TForm2::SpeedButton7Click() {
    if (ScanPointShown) {
        ScanPointShown = false;
        ReloadPicture();
    } else {
        ScanPointShown = true;
        DrawMarker();
    }
}

// ---- Brightest-pixel search

void TForm2::SpeedButton1Click() {
    ScanPointShown = true;
    nuvarel::Surface& picture = Image1->surface();
    Schaerfe1->FindBrightest(picture.width(), picture.height(), picture);
    dialogs_.showMessage(this, QString::number(Schaerfe1->MaxValue()));
    dialogs_.showMessage(this, QString::number(Schaerfe1->MaxY()));
    dialogs_.showMessage(this, QString::number(Schaerfe1->MaxX()));
    ScanX = Schaerfe1->MaxX();
    ScanY = Schaerfe1->MaxY();
    DrawMarker();
}

// ---- Intensity diagram

void TForm2::ClearDiagram() {
    nuvarel::Canvas diagram = Image2->surface().canvasOnBitmapOrNewWhite();
    nuvarel::clearDiagram(diagram);
}

void TForm2::ScanProfile() {
    nuvarel::Canvas diagram = Image2->surface().canvasOnBitmapOrNewWhite();
    Intensity = 0;
    nuvarel::scanProfile(Image1->surface(), diagram, ScanX, ScanY, [](int v) { Intensity = v; });
    Label1->setText(QStringLiteral("max.Peak: ") + QString::number(Intensity));
    Label1->adjustSize();
    Readout->profileDrawn(Image1->surface(), Image2->surface(), ScanX, ScanY);
}

void TForm2::SpeedButton5Click() {
    ScanPointShown = false;
    ReloadPicture();
    ClearDiagram();
    Image2->surface().canvasOnBitmapOrNewWhite().setPenColor(nuvarel::clBlue);
    ScanProfile();
}

void TForm2::SpeedButton6Click() {
    ClearDiagram();
}

// ---- Timer refresh

void TForm2::SpeedButton8Click() {
    if (!TimerRefreshOn) {
        TimerRefreshOn = true;
        Timer1->start();
        if (!Timer1->isActive())
            throw nuvarel::ImageError(nuvarel::messages::notEnoughTimers());
        SpeedButton8->setText(QStringLiteral("Timerrefresh ist an"));
    } else {
        TimerRefreshOn = false;
        Timer1->stop();
        SpeedButton8->setText(QStringLiteral("Timerrefresh ist aus"));
    }
}

void TForm2::Timer1Timer() {
    nuvarel::Surface& picture = Image1->surface();
    nuvarel::Surface& fresh = Image3->surface();
    // The file stays under its lease until the reload, which then need not read it again
    // when no writer came in between; the tick's end lets it go.
    nuvarel::FileHold tickLoad;
    fresh.loadFromFile(fileSystemName(OpenDialog1.FileName), tickLoad);

    if (!nuvarel::frameChanged(picture, fresh, ScanX, ScanY))
        return;

    ReloadPicture(tickLoad);
    ScanPointShown = false;
    Intensity = 0;
    const ColorValue before = ProfileColor;
    ProfileColor = nuvarel::nextProfileColor(ProfileColor);
    if (nuvarel::cycleClearsDiagram(before))
        ClearDiagram();
    Image2->surface().canvasOnBitmapOrNewWhite().setPenColor(ProfileColor);
    ScanProfile();
}
