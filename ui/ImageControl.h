#pragma once

#include "imaging/core/Surface.h"

#include <QImage>
#include <QWidget>
#include <optional>

namespace nuvarel {
class ScreenRows;
}

// An image control: shows its surface's picture 1:1 from its top-left corner and takes
// the surface's size. With no picture it paints nothing, so what lies beneath shows.
//
// A bitmap is converted for the screen only where a paint asks for it, straight from the
// bitmap's own memory, so the control keeps no display copy of the picture: a window showing
// part of a large frame converts only that part, and a marker repaints only its rectangle.
class ImageControl : public QWidget {
    Q_OBJECT
  public:
    ImageControl(QWidget* parent, int left, int top, int width, int height);

    nuvarel::Surface& surface() { return surface_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void surfaceChanged(std::optional<nuvarel::PixelRect> changed);
    bool paintIntoImage(QPainter& painter, const QRegion& region, const nuvarel::ScreenRows& rows);
    void paintInBands(QPainter& painter, const QRegion& region, const nuvarel::ScreenRows& rows);

    nuvarel::Surface surface_;
    // What drawing changed since the last paint.
    QRect changedSincePaint_;
    // Rows converted for a paint that cannot be written into its target directly.
    QImage band_;
};
