#include "ui/FocusErrorStrip.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace {

// As the HFD's trend strip, so the two read the same.
constexpr int Inset = 6;             // px between the frame and the plot: room for the best ring
constexpr std::size_t MinSlots = 20; // points the strip is laid out for at least
const QColor Paper = Qt::white;
const QColor Frame(128, 128, 128);
const QColor Zero(0, 150, 0);       // in focus
const QColor Line(170, 170, 170);   // joins the points
const QColor Point(0, 0, 200);      // each frame's error
const QColor BestMark(230, 120, 0); // rings the best

} // namespace

FocusErrorStrip::FocusErrorStrip(QWidget* parent) : QWidget(parent) {
    setAccessibleName(QStringLiteral("Bahtinov focus error trend"));
    setToolTip(QStringLiteral(
        "Bahtinov focus error of the last 100 profiles around zero; click to start a new trend"));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void FocusErrorStrip::setTrend(const nuvarel::FocusErrorTrend& trend) {
    trend_ = trend;
    render();
}

void FocusErrorStrip::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    render();
}

void FocusErrorStrip::render() {
    if (image_.size() != size())
        image_ = QImage(size(), QImage::Format_RGB32);
    image_.fill(Paper);
    QPainter p(&image_);
    p.setPen(Frame);
    p.drawRect(0, 0, width() - 1, height() - 1);

    const QRect plot = rect().adjusted(Inset, Inset, -Inset, -Inset);
    const int zeroY = plot.top() + plot.height() / 2;
    p.setPen(QPen(Zero, 1));
    p.drawLine(plot.left(), zeroY, plot.right(), zeroY);

    const auto& values = trend_.values();
    const auto best = trend_.best();
    if (!best) {
        update();
        return;
    }
    const double span = trend_.span();
    const double places = double(std::max(values.size(), MinSlots) - 1);
    const auto at = [&](std::size_t i) {
        const int x = plot.left() + int(std::lround(plot.width() * double(i) / places));
        return QPoint(x, zeroY - int(std::lround(plot.height() / 2.0 * values[i] / span)));
    };
    QPolygon line;
    line.reserve(int(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i)
        line << at(i);
    p.setPen(Line);
    p.drawPolyline(line);
    for (const QPoint& point : line)
        p.fillRect(QRect(point - QPoint(1, 1), QSize(3, 3)), Point);
    p.setPen(QPen(BestMark, 2));
    p.drawEllipse(at(*best), 4, 4);
    update();
}

void FocusErrorStrip::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.drawImage(event->rect(), image_, event->rect());
}

void FocusErrorStrip::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        emit clicked();
}
