/*
 * Plots an automatic focus run in one of two modes: setCurve fills HFD samples and a fit, setLine
 * fills Bahtinov errors and a line, each clearing the other mode's data. paintEvent decides
 * between the two modes by whether errors_ is empty. It derives one shared Axes from all
 * positions, including the chosen one, and from the largest value. Then it draws the labels and
 * hands over to paintCurve or paintLine.
 */
#include "ui/VCurvePlot.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

// Positions across, values up from `bottom` to `top`, in the plot's frame.
struct VCurvePlot::Axes {
    QRectF area;
    double x0, x1, bottom, top;
    QPointF at(double position, double value) const {
        // Positions map linearly across the area and may fall outside it; values are clamped, so
        // anything above top or below bottom is drawn on the frame's edge.
        return QPointF(area.left() + (position - x0) / (x1 - x0) * area.width(),
                       area.bottom() -
                           std::clamp((value - bottom) / (top - bottom), 0.0, 1.0) * area.height());
    }
};

VCurvePlot::VCurvePlot(QWidget* parent) : QWidget(parent) {
    setMinimumSize(240, 160);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void VCurvePlot::setCurve(std::vector<nuvarel::focus::FocusSample> samples,
                          std::optional<nuvarel::focus::CurveFit> fit, std::optional<int> chosen) {
    samples_ = std::move(samples);
    fit_ = std::move(fit);
    errors_.clear();
    line_.reset();
    chosen_ = chosen;
    update();
}

void VCurvePlot::setLine(std::vector<nuvarel::focus::BahtinovSample> samples,
                         std::optional<nuvarel::focus::BahtinovLine> line,
                         std::optional<int> chosen) {
    errors_ = std::move(samples);
    line_ = line;
    samples_.clear();
    fit_.reset();
    chosen_ = chosen;
    update();
}

void VCurvePlot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    const QRectF area = QRectF(rect()).adjusted(44, 10, -10, -28);
    p.setPen(Qt::gray);
    p.drawRect(area);
    // Positions are never empty past this check, so the minmax_element results below can be
    // dereferenced; a chosen position with no samples still shows the placeholder.
    if (samples_.empty() && errors_.empty()) {
        p.drawText(area, Qt::AlignCenter, tr("The V-curve appears here during a run."));
        return;
    }
    std::vector<int> positions;
    double bottom = 0, top = 0;
    for (const auto& s : samples_) {
        positions.push_back(s.position);
        top = std::max(top, s.hfd);
    }
    for (const auto& s : errors_) {
        positions.push_back(s.position);
        top = std::max(top, std::abs(s.error) + s.uncertainty);
    }
    if (chosen_)
        positions.push_back(*chosen_);
    const auto [low, high] = std::minmax_element(positions.begin(), positions.end());
    // Example: positions 1000 to 1400 give a margin of 20 and an axis from 980 to 1420; a single
    // position of 500 gives a margin of 1, so x1 - x0 is never zero.
    const double margin = std::max(1.0, (*high - *low) * 0.05);
    // Ten percent of headroom above the largest value, for example 4.0 to 4.4; the floor of 0.1
    // keeps top - bottom above zero when every value is zero.
    top = std::max(top * 1.1, 0.1);
    if (!errors_.empty())
        bottom = -top; // the error around its zero
    const Axes axes{area, *low - margin, *high + margin, bottom, top};

    p.setPen(Qt::black);
    p.drawText(QRectF(0, area.top(), 40, 16), Qt::AlignRight, QString::number(top, 'f', 1));
    p.drawText(QRectF(0, area.bottom() - 16, 40, 16), Qt::AlignRight,
               errors_.empty() ? QStringLiteral("0") : QString::number(bottom, 'f', 1));
    p.drawText(QRectF(area.left(), area.bottom() + 4, 120, 18), Qt::AlignLeft,
               QString::number(int(axes.x0)));
    p.drawText(QRectF(area.right() - 120, area.bottom() + 4, 120, 18), Qt::AlignRight,
               QString::number(int(axes.x1)));
    p.drawText(QRectF(area.left(), area.bottom() + 4, area.width(), 18), Qt::AlignHCenter,
               errors_.empty() ? tr("focuser position / HFD px")
                               : tr("focuser position / Bahtinov error px"));
    p.setRenderHint(QPainter::Antialiasing);
    errors_.empty() ? paintCurve(p, axes) : paintLine(p, axes);
}

void VCurvePlot::paintCurve(QPainter& p, const Axes& axes) {
    if (fit_ && fit_->anyValid()) {
        QPainterPath curve;
        // The fit is sampled at 201 evenly spaced positions from x0 to x1 and joined by straight
        // segments.
        for (int i = 0; i <= 200; ++i) {
            const double x = axes.x0 + (axes.x1 - axes.x0) * i / 200;
            const QPointF point = axes.at(x, fit_->curve.at(x));
            i == 0 ? curve.moveTo(point) : curve.lineTo(point);
        }
        p.setPen(QPen(QColor(0, 90, 200), 1.5));
        p.drawPath(curve);
    }
    if (chosen_) {
        p.setPen(QPen(QColor(0, 150, 0), 1.5, Qt::DashLine));
        p.drawLine(axes.at(*chosen_, axes.bottom), axes.at(*chosen_, axes.top));
    }
    // A saturated star's sample hollow, grey when its flat top kept it out of the fit.
    const QColor red(200, 0, 0);
    for (const auto& s : samples_) {
        // An unsaturated sample is a filled red dot without an outline; a saturated one has only
        // an outline, red when it counted in the fit and grey when it did not.
        p.setPen(s.saturated ? QPen(s.counted ? red : Qt::gray, 1.5) : QPen(Qt::NoPen));
        p.setBrush(s.saturated ? QBrush(Qt::NoBrush) : QBrush(red));
        p.drawEllipse(axes.at(s.position, s.hfd), 3.5, 3.5);
    }
}

void VCurvePlot::paintLine(QPainter& p, const Axes& axes) {
    p.setPen(QPen(Qt::gray, 1, Qt::DotLine));
    p.drawLine(axes.at(axes.x0, 0), axes.at(axes.x1, 0));
    // A line whose slope is zero is left out.
    if (line_ && line_->slope != 0) {
        p.setPen(QPen(QColor(0, 90, 200), 1.5));
        p.drawLine(axes.at(axes.x0, line_->slope * axes.x0 + line_->intercept),
                   axes.at(axes.x1, line_->slope * axes.x1 + line_->intercept));
    }
    if (chosen_) {
        p.setPen(QPen(QColor(0, 150, 0), 1.5, Qt::DashLine));
        p.drawLine(axes.at(*chosen_, axes.bottom), axes.at(*chosen_, axes.top));
    }
    for (const auto& s : errors_) {
        p.setPen(QPen(QColor(200, 0, 0), 1));
        // Each reading gets a vertical bar from error minus to error plus its uncertainty, and a
        // dot at the error itself.
        p.drawLine(axes.at(s.position, s.error - s.uncertainty),
                   axes.at(s.position, s.error + s.uncertainty));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(200, 0, 0));
        p.drawEllipse(axes.at(s.position, s.error), 3.5, 3.5);
    }
}
