#pragma once

#include "analysis/bahtinov/FocusErrorTrend.h"

#include <QImage>
#include <QWidget>

// The Bahtinov focus errors of the last profiles as a small line plot around a zero line,
// oldest on the left, positive up, the plot symmetric about zero; the one closest to zero
// is ringed. A click starts a new trend.
class FocusErrorStrip : public QWidget {
    Q_OBJECT
  public:
    explicit FocusErrorStrip(QWidget* parent);

    // Draws the trend into the strip's picture; painting only copies it.
    void setTrend(const nuvarel::FocusErrorTrend& trend);

  signals:
    void clicked();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void render();

    nuvarel::FocusErrorTrend trend_;
    QImage image_;
};
