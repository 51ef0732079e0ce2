#pragma once

#include "analysis/star/FocusTrend.h"

#include <QImage>
#include <QWidget>

// The HFDs of the last profiles as a small line plot, oldest on the left,
// each point in the colour of its profile as the diagram drew it, the best ringed and its
// level drawn across, the frame red once the focus has gone past the best. A click starts
// a new trend.
class TrendStrip : public QWidget {
    Q_OBJECT
  public:
    explicit TrendStrip(QWidget* parent);

    // Draws the trend into the strip's picture; painting only copies it.
    void setTrend(const nuvarel::FocusTrend& trend);

  signals:
    void clicked();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void render();

    nuvarel::FocusTrend trend_;
    QImage image_;
};
