#include "ui/VCurvePlot.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

VCurvePlot::VCurvePlot(QWidget* parent) : QWidget(parent) {
    setMinimumSize(240, 160);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void VCurvePlot::setCurve(std::vector<nuvarel::focus::FocusSample> samples,
                          std::optional<nuvarel::focus::CurveFit> fit, std::optional<int> chosen) {
    samples_ = std::move(samples);
    fit_ = std::move(fit);
    chosen_ = chosen;
    update();
}

void VCurvePlot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    const QRectF area = QRectF(rect()).adjusted(44, 10, -10, -28);
    p.setPen(Qt::gray);
    p.drawRect(area);
    if (samples_.empty()) {
        p.drawText(area, Qt::AlignCenter, tr("The V-curve appears here during a run."));
        return;
    }
    double x0 = samples_.front().position, x1 = x0, top = 0;
    for (const auto& s : samples_) {
        x0 = std::min(x0, double(s.position));
        x1 = std::max(x1, double(s.position));
        top = std::max(top, s.hfd);
    }
    if (chosen_) {
        x0 = std::min(x0, double(*chosen_));
        x1 = std::max(x1, double(*chosen_));
    }
    const double margin = std::max(1.0, (x1 - x0) * 0.05);
    x0 -= margin;
    x1 += margin;
    top *= 1.1;
    const auto at = [&](double position, double hfd) {
        return QPointF(area.left() + (position - x0) / (x1 - x0) * area.width(),
                       area.bottom() - std::clamp(hfd / top, 0.0, 1.0) * area.height());
    };
    p.setPen(Qt::black);
    p.drawText(QRectF(0, area.top(), 40, 16), Qt::AlignRight, QString::number(top, 'f', 1));
    p.drawText(QRectF(0, area.bottom() - 16, 40, 16), Qt::AlignRight, QStringLiteral("0"));
    p.drawText(QRectF(area.left(), area.bottom() + 4, 120, 18), Qt::AlignLeft,
               QString::number(int(x0)));
    p.drawText(QRectF(area.right() - 120, area.bottom() + 4, 120, 18), Qt::AlignRight,
               QString::number(int(x1)));
    p.drawText(QRectF(area.left(), area.bottom() + 4, area.width(), 18), Qt::AlignHCenter,
               tr("focuser position / HFD px"));
    p.setRenderHint(QPainter::Antialiasing);
    if (fit_ && fit_->anyValid()) {
        QPainterPath curve;
        for (int i = 0; i <= 200; ++i) {
            const double x = x0 + (x1 - x0) * i / 200;
            const QPointF point = at(x, fit_->curve.at(x));
            i == 0 ? curve.moveTo(point) : curve.lineTo(point);
        }
        p.setPen(QPen(QColor(0, 90, 200), 1.5));
        p.drawPath(curve);
    }
    if (chosen_) {
        p.setPen(QPen(QColor(0, 150, 0), 1.5, Qt::DashLine));
        p.drawLine(at(*chosen_, 0), at(*chosen_, top));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(200, 0, 0));
    for (const auto& s : samples_)
        p.drawEllipse(at(s.position, s.hfd), 3.5, 3.5);
}
