/*
 * Gives each trend plot a cached RGB32 picture of the strip's size: redraw fills it white, lets
 * the subclass's draw paint the plot onto it and asks for a repaint, and every resize rebuilds it,
 * so paintEvent only copies the exposed rectangle. A left click emits clicked.
 */
#include "ui/PlotStrip.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace {

constexpr int Inset = 6;             // px between the frame and the plot: room for the best ring
constexpr std::size_t MinSlots = 20; // points the strip is laid out for at least
const QColor Paper = Qt::white;      // as the diagram's

} // namespace

const QColor PlotStrip::Frame(128, 128, 128);
const QColor PlotStrip::Line(170, 170, 170);
const QColor PlotStrip::BestMark(230, 120, 0);

PlotStrip::PlotStrip(QWidget* parent, const QString& name, const QString& toolTip)
    : QWidget(parent) {
    setAccessibleName(name);
    setToolTip(toolTip);
    setCursor(Qt::PointingHandCursor);
    // The cached picture covers the whole strip, so Qt need not paint a background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void PlotStrip::redraw() {
    // The picture is reallocated only when the size changed; otherwise the same buffer is
    // refilled.
    if (image_.size() != size())
        image_ = QImage(size(), QImage::Format_RGB32);
    image_.fill(Paper);
    QPainter painter(&image_);
    draw(painter);
    update();
}

QRect PlotStrip::plotArea() const {
    return rect().adjusted(Inset, Inset, -Inset, -Inset);
}

int PlotStrip::columnOf(const QRect& plot, std::size_t i, std::size_t count) {
    // Example: with 5 points, places is max(5, 20) - 1 = 19, so point 4 on a 100 px plot stands at
    // left + lround(400 / 19) = left + 21; with 40 points, places is 39 and point 39 reaches the
    // right edge.
    const double places = double(std::max(count, MinSlots) - 1);
    return plot.left() + int(std::lround(plot.width() * double(i) / places));
}

void PlotStrip::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    redraw();
}

void PlotStrip::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.drawImage(event->rect(), image_, event->rect());
}

void PlotStrip::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        emit clicked();
}
