/*
 * Draws a Bahtinov focus error trend as a small plot: setTrend copies the trend and asks for a
 * redraw, and draw frames the strip, draws the zero line at mid-height, then plots each value
 * scaled by the trend's span, marks every point and rings the best one.
 */
#include "ui/FocusErrorStrip.h"

#include <QPainter>
#include <cmath>

namespace {

const QColor Zero(0, 150, 0);  // in focus
const QColor Point(0, 0, 200); // each frame's error

} // namespace

FocusErrorStrip::FocusErrorStrip(QWidget* parent)
    : PlotStrip(parent, QStringLiteral("Bahtinov focus error trend"),
                QStringLiteral("Bahtinov focus error of the last 100 profiles around zero; "
                               "click to start a new trend")) {}

void FocusErrorStrip::setTrend(const nuvarel::FocusErrorTrend& trend) {
    trend_ = trend;
    redraw();
}

void FocusErrorStrip::draw(QPainter& p) {
    p.setPen(Frame);
    p.drawRect(0, 0, width() - 1, height() - 1);

    const QRect plot = plotArea();
    const int zeroY = plot.top() + plot.height() / 2;
    p.setPen(QPen(Zero, 1));
    p.drawLine(plot.left(), zeroY, plot.right(), zeroY);

    const auto& values = trend_.values();
    const auto best = trend_.best();
    // With no best value, only the frame and zero line are shown.
    if (!best)
        return;
    const double span = trend_.span();
    // Positive errors go up; for example, a plot 50 px high with span 2 puts a value of 1 at
    // lround(12.5) = 13 px above zero.
    const auto at = [&](std::size_t i) {
        return QPoint(columnOf(plot, i, values.size()),
                      zeroY - int(std::lround(plot.height() / 2.0 * values[i] / span)));
    };
    QPolygon line;
    line.reserve(int(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i)
        line << at(i);
    p.setPen(Line);
    p.drawPolyline(line);
    // A 3×3 square centred on each point.
    for (const QPoint& point : line)
        p.fillRect(QRect(point - QPoint(1, 1), QSize(3, 3)), Point);
    p.setPen(QPen(BestMark, 2));
    p.drawEllipse(at(*best), 4, 4);
}
