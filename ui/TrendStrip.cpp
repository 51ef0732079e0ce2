#include "ui/TrendStrip.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace {

constexpr int Inset = 6;               // px between the frame and the plot: room for the best ring
constexpr std::size_t MinSlots = 20;   // points the strip is laid out for at least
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
    if (image_.size() != size())
        image_ = QImage(size(), QImage::Format_RGB32);
    image_.fill(Paper);
    QPainter p(&image_);
    const bool past = trend_.pastBest();
    p.setPen(QPen(past ? PastBestFrame : Frame, past ? 3 : 1, Qt::SolidLine, Qt::SquareCap,
                  Qt::MiterJoin));
    p.drawRect(past ? QRect(1, 1, width() - 3, height() - 3)
                    : QRect(0, 0, width() - 1, height() - 1));

    const auto& points = trend_.points();
    const auto best = trend_.best();
    if (points.empty() || !best) {
        update();
        return;
    }
    const auto [low, high] = std::minmax_element(
        points.begin(), points.end(), [](const auto& a, const auto& b) { return a.hfd < b.hfd; });
    // Smallest HFD at the bottom, as the V of a focus run; a flat trend sits in the middle.
    const QRect plot = rect().adjusted(Inset, Inset, -Inset, -Inset);
    // A young trend spreads out to fill the strip, from MinSlots points on.
    const double places = double(std::max(points.size(), MinSlots) - 1);
    const auto at = [&](std::size_t i) {
        const int x = plot.left() + int(std::lround(plot.width() * double(i) / places));
        const double share =
            high->hfd > low->hfd ? (points[i].hfd - low->hfd) / (high->hfd - low->hfd) : 0.5;
        return QPoint(x, plot.bottom() - int(std::lround(plot.height() * share)));
    };

    const QPoint bestPoint = at(*best);
    p.setPen(QPen(BestMark, 1, Qt::DotLine));
    p.drawLine(plot.left(), bestPoint.y(), plot.right(), bestPoint.y());
    QPolygon line;
    line.reserve(int(points.size()));
    for (std::size_t i = 0; i < points.size(); ++i)
        line << at(i);
    p.setPen(Line);
    p.drawPolyline(line);
    for (std::size_t i = 0; i < points.size(); ++i)
        p.fillRect(QRect(line[int(i)] - QPoint(1, 1), QSize(3, 3)),
                   fromColorValue(points[i].color));
    p.setPen(QPen(BestMark, 2));
    p.drawEllipse(bestPoint, 4, 4);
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
