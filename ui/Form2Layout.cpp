// The main window's layout: every control at its place, size, text and initial state,
// laid out for 96 pixels per inch.

#include "ui/orvane_hauptunit.h"

#include "ui/FocusReadout.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

const QString TForm2::HelpText = QStringLiteral(
    "Fokussierhilfe zum richtigen Schrfstellen von Webcam's bei der Astrofotografie. Das "
    "Intensity-Diagramm zeigt die Helligkeit der Pixel an, ausgehend von dem roten Scanpoint. "
    "Mit dem Timer kann man das ausegwählte Bild immer wieder aktualisieren lassen, bei einer "
    "Veränderung, zum Beispiel wenn man es neu aufgenommen hat (gleicher Dateiname!!!),  wird "
    "das Diagramm mit aktualisiert, aber in einer andern Farbe, sodass man eine Verbesserung "
    "oder Verschlechterung optimal erkennt!");

namespace {

// The extent of the controls other than the picture: below it the window scrolls.
constexpr QSize ControlsExtent(1073, 689);
constexpr QSize OuterSize(1097, 737);

QPushButton* speedButton(QWidget* parent, int left, int top, const QString& caption, bool enabled) {
    auto* button = new QPushButton(caption, parent);
    button->setGeometry(left, top, 137, 41);
    button->setEnabled(enabled);
    button->setFocusPolicy(Qt::NoFocus); // speed buttons never take the keyboard focus
    return button;
}

QScrollBar* scrollBar(QWidget* parent, Qt::Orientation orientation, QRect geometry) {
    auto* bar = new QScrollBar(orientation, parent);
    bar->setGeometry(geometry);
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setSingleStep(1);
    bar->setPageStep(1);
    bar->setFocusPolicy(Qt::StrongFocus);
    return bar;
}

// Labels are opaque: they paint their parent's colour behind the text.
QLabel* label(QWidget* parent, int left, int top, const QString& text) {
    auto* l = new QLabel(text, parent);
    l->move(left, top);
    l->setAutoFillBackground(true);
    l->adjustSize();
    return l;
}

} // namespace

void TForm2::CreateControls() {
    setWindowTitle(QStringLiteral("Nuvarel "));
    setWindowIcon(QIcon(QStringLiteral(":/icons/nuvarel-32.png")));

    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(11);
    font.setBold(true);
    setFont(font);

    // The client area scrolls only when it is smaller than the controls' extent.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    scrollArea_ = new QScrollArea(this);
    scrollArea_->setFrameShape(QFrame::NoFrame);
    scrollArea_->setWidgetResizable(true);
    scrollArea_->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(scrollArea_);

    auto* client = new QWidget;
    client->setMinimumSize(ControlsExtent);
    QPalette palette = client->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Highlight));
    client->setPalette(palette);
    client->setAutoFillBackground(true);
    scrollArea_->setWidget(client);

    // Creation order is painting order: the picture lies beneath everything else.
    Image1 = new ImageControl(client, 0, 0, 553, 731);
    SpeedButton2 = speedButton(client, 760, 520, QStringLiteral("Refresh Image"), false);
    SpeedButton3 = speedButton(client, 760, 424, QStringLiteral("Open Bitmap"), true);
    SpeedButton1 = speedButton(client, 760, 472, QStringLiteral("Look for Bright Stars"), false);
    SpeedButton4 = speedButton(client, 760, 568, QStringLiteral("Close"), true);
    Image2 = new ImageControl(client, 768, 112, 300, 256);
    SpeedButton5 = speedButton(client, 760, 376, QStringLiteral("Scan Intensity Diagramm"), false);
    SpeedButton6 = speedButton(client, 936, 376, QStringLiteral("Clear Diagramm"), false);
    SpeedButton7 = speedButton(client, 936, 424, QStringLiteral("Show/Hide Scanpoint"), false);
    SpeedButton8 = speedButton(client, 760, 648, QStringLiteral("Timerrefresh"), false);
    Image3 = new ImageControl(client, 0, 0, 553, 729);
    Image3->setVisible(false);

    Label2 = new QLabel(QStringLiteral("Intensity"), client);
    // The layout's Terminal raster font (character height 19) sizes "Intensity" to 100 x 18.
    // Linux has no Terminal: a bold monospace of 15 pixels, widened to Terminal's broad
    // cells, fills the same box and so stays clear of the diagram's top row below it.
    QFont terminal(QStringLiteral("DejaVu Sans Mono"));
    terminal.setStyleHint(QFont::TypeWriter);
    terminal.setPixelSize(15);
    terminal.setStretch(122);
    terminal.setBold(true);
    Label2->setFont(terminal);
    Label2->move(864, 88);
    Label2->setAutoFillBackground(true);
    Label2->adjustSize();

    Label3 = label(client, 16, 584, HelpText);
    Label3->setWordWrap(true);
    Label3->setFixedWidth(494);
    Label3->setFixedHeight(Label3->heightForWidth(494));

    ScrollBar1 = scrollBar(client, Qt::Horizontal, QRect(760, 616, 313, 25));
    ScrollBar2 = scrollBar(client, Qt::Vertical, QRect(904, 384, 25, 225));

    Panel1 = new QFrame(client);
    Panel1->setGeometry(944, 472, 129, 137);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setLineWidth(1);
    QPalette face = Panel1->palette();
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    Panel1->setPalette(face);
    Panel1->setAutoFillBackground(true);
    Label1 = label(Panel1, 8, 8, QString());
    Label1->resize(3, 14); // its size while empty; a text sizes it

    Timer1 = new QTimer(this);
    Timer1->setInterval(100);

    Readout = new FocusReadout(client);

    setTabOrder(ScrollBar1, ScrollBar2);
    ScrollBar1->setFocus();
    resize(OuterSize);
}

void TForm2::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (sizedToFrame_)
        return;
    sizedToFrame_ = true;
    // The outer size counts the window manager's frame, known only once shown.
    QTimer::singleShot(0, this, [this] {
        const QSize frame = frameGeometry().size() - size();
        if (frame.width() <= 0 && frame.height() <= 0)
            return;
        resize(std::max(OuterSize.width() - frame.width(), ControlsExtent.width()),
               std::max(OuterSize.height() - frame.height(), ControlsExtent.height()));
    });
}
