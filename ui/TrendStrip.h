#pragma once

#include "analysis/star/FocusTrend.h"
#include "ui/PlotStrip.h"

// The HFDs of the last profiles as a small line plot, oldest on the left,
// each point in the colour of its profile as the diagram drew it, the best ringed and its
// level drawn across, the frame red once the focus has gone past the best.
class TrendStrip : public PlotStrip {
    Q_OBJECT
  public:
    explicit TrendStrip(QWidget* parent);

    void setTrend(const nuvarel::FocusTrend& trend);

  private:
    void draw(QPainter& p) override;

    nuvarel::FocusTrend trend_;
};
