/*
 * Draws the HFD trend onto the strip's picture: setTrend copies the trend and redraws. draw frames
 * the strip, then scales each HFD between the trend's smallest and largest to the plot's height,
 * and draws the best point's level, the line through the points, each point in its profile's
 * colour, and a ring on the best.
 */
#include "ui/TrendStrip.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace {

const QColor PastBestFrame(220, 0, 0); // gone past the best

// A diagram colour (0x00BBGGRR) as Qt's.
QColor fromColorValue(std::uint32_t c) {
    // Red comes from the lowest byte and blue from the third, so 0x00FF0000 becomes pure blue.
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

} // namespace

TrendStrip::TrendStrip(QWidget* parent)
    : PlotStrip(parent, QStringLiteral("HFD trend"),
                QStringLiteral("HFD of the last 100 profiles; click to start a new trend")) {}

void TrendStrip::setTrend(const nuvarel::FocusTrend& trend) {
    trend_ = trend;
    redraw();
}

void TrendStrip::draw(QPainter& p) {
    const bool past = trend_.pastBest();
    p.setPen(QPen(past ? PastBestFrame : Frame, past ? 3 : 1, Qt::SolidLine, Qt::SquareCap,
                  Qt::MiterJoin));
    // The 3 px pen is centred on a rectangle inset by 1, so the thick frame covers pixels 0 to 2
    // from each edge and stays inside the strip.
    p.drawRect(past ? QRect(1, 1, width() - 3, height() - 3)
                    : QRect(0, 0, width() - 1, height() - 1));

    const auto& points = trend_.points();
    const auto best = trend_.best();
    // With no points or no best index, only the frame is drawn.
    if (points.empty() || !best)
        return;
    const auto [low, high] = std::minmax_element(
        points.begin(), points.end(), [](const auto& a, const auto& b) { return a.hfd < b.hfd; });
    // Smallest HFD at the bottom, as the V of a focus run; a flat trend sits in the middle.
    const QRect plot = plotArea();
    const auto at = [&](std::size_t i) {
        const double share =
            high->hfd > low->hfd ? (points[i].hfd - low->hfd) / (high->hfd - low->hfd) : 0.5;
        return QPoint(columnOf(plot, i, points.size()),
                      plot.bottom() - int(std::lround(plot.height() * share)));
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
}
