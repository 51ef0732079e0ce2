#pragma once

#include "analysis/bahtinov/FocusErrorTrend.h"
#include "ui/PlotStrip.h"

// The Bahtinov focus errors of the last profiles as a small line plot around a zero line,
// oldest on the left, positive up, the plot symmetric about zero; the one closest to zero
// is ringed.
class FocusErrorStrip : public PlotStrip {
    Q_OBJECT
  public:
    explicit FocusErrorStrip(QWidget* parent);

    void setTrend(const nuvarel::FocusErrorTrend& trend);

  private:
    void draw(QPainter& p) override;

    nuvarel::FocusErrorTrend trend_;
};
