#pragma once

#include "imaging/core/Surface.h"

#include <QImage>
#include <QWidget>

// An image control: shows its surface's picture 1:1 from its top-left corner and takes
// the surface's size. With no picture it paints nothing, so what lies beneath shows.
class ImageControl : public QWidget {
    Q_OBJECT
  public:
    ImageControl(QWidget* parent, int left, int top, int width, int height);

    nuvarel::Surface& surface() { return surface_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void surfaceChanged();

    nuvarel::Surface surface_;
    QImage shown_;
    bool stale_ = true;
};
