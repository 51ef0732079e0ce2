#include "ui/TrendStrip.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace {

constexpr int Inset = 4;               // px between the frame and the plot
const QColor Paper = Qt::white;        // as the diagram's
const QColor Frame(128, 128, 128);     // an ordinary trend
const QColor PastBestFrame(220, 0, 0); // gone past the best
const QColor Line(170, 170, 170);      // joins the points
const QColor BestMark(230, 120, 0);    // rings the best and marks its level

// A diagram colour (0x00BBGGRR) as Qt's.
QColor fromColorValue(std::uint32_t c) {
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

} // namespace

TrendStrip::TrendStrip(QWidget* parent) : QWidget(parent) {
    setAccessibleName(QStringLiteral("HFD trend"));
    setToolTip(QStringLiteral("HFD of the last 100 profiles; click to start a new trend"));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TrendStrip::setTrend(const nuvarel::FocusTrend& trend) {
    trend_ = trend;
    render();
}

void TrendStrip::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    render();
}

void TrendStrip::render() {
    image_ = QImage(size(), QImage::Format_RGB32);
    image_.fill(Paper);
    QPainter p(&image_);
    p.setRenderHint(QPainter::Antialiasing);
    const bool past = trend_.pastBest();
    p.setPen(QPen(past ? PastBestFrame : Frame, past ? 3 : 1));
    p.drawRect(QRectF(0.5, 0.5, width() - 1.0, height() - 1.0));

    const auto& points = trend_.points();
    const auto best = trend_.best();
    if (points.empty() || !best) {
        update();
        return;
    }
    const auto [low, high] = std::minmax_element(
        points.begin(), points.end(), [](const auto& a, const auto& b) { return a.hfd < b.hfd; });
    // Smallest HFD at the bottom, as the V of a focus run; a flat trend sits in the middle.
    const double span = std::max(high->hfd - low->hfd, 1e-9);
    const QRectF plot(Inset, Inset, width() - 2.0 * Inset, height() - 2.0 * Inset);
    const auto at = [&](std::size_t i) {
        const double x =
            plot.left() + plot.width() * double(i) / double(nuvarel::FocusTrend::Capacity - 1);
        const double y = high->hfd == low->hfd
                             ? plot.center().y()
                             : plot.bottom() - plot.height() * (points[i].hfd - low->hfd) / span;
        return QPointF(x, y);
    };

    const QPointF bestPoint = at(*best);
    p.setPen(QPen(BestMark, 1, Qt::DotLine));
    p.drawLine(QPointF(plot.left(), bestPoint.y()), QPointF(plot.right(), bestPoint.y()));
    QPainterPath line(at(0));
    for (std::size_t i = 1; i < points.size(); ++i)
        line.lineTo(at(i));
    p.setPen(QPen(Line, 1));
    p.drawPath(line);
    p.setPen(Qt::NoPen);
    for (std::size_t i = 0; i < points.size(); ++i) {
        p.setBrush(fromColorValue(points[i].color));
        p.drawEllipse(at(i), 1.8, 1.8);
    }
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(BestMark, 1.5));
    p.drawEllipse(bestPoint, 4.0, 4.0);
    update();
}

void TrendStrip::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.drawImage(event->rect(), image_, event->rect());
}

void TrendStrip::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        emit clicked();
}
