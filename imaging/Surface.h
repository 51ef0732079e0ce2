#pragma once

#include "imaging/Canvas.h"
#include "imaging/Picture.h"

#include <cstdint>
#include <functional>
#include <string>

namespace nuvarel {

// An image control's picture and size, without the widget: the picture, the diagram and
// the hidden comparison surface of the main window are each one of these.
//
// A surface is reached in two ways that treat a picture without a bitmap differently:
// through the surface (pixel reads, drawing on the diagram) an empty picture first gets a
// white bitmap of the control's size and an icon or metafile refuses; through the
// picture's bitmap (the marker) an icon or metafile is silently swapped for an empty bitmap.
class Surface {
  public:
    Surface(int width, int height);

    // The control's size. A loaded picture with both sides above 0 sets it; nothing else does.
    int width() const { return width_; }
    int height() const { return height_; }
    const Picture& picture() const { return picture_; }

    // Loads the file; on any failure the old picture and size stay exactly as they were.
    void loadFromFile(const std::string& fileName);
    // Replaces the picture, with the sizing rule of a load.
    void setPicture(Picture picture);

    // The red byte of a pixel, read through the surface: 255 outside the bitmap. Points are
    // 64-bit so that offsets from a scan point near the ends of the 32-bit range cannot wrap;
    // such points lie outside every bitmap.
    int readIntensity(std::int64_t x, std::int64_t y);

    // The bitmap reached through the surface, for reads that want whole rows.
    Bitmap& surfaceBitmap() { return bitmapThroughSurface(); }

    // Drawing through the surface, for the diagram.
    Canvas canvas();
    // Drawing through the picture's bitmap, for the marker.
    Canvas pictureCanvas();
    // The picture's bitmap, made empty first when the picture holds none.
    Bitmap& pictureBitmap();

    // Called after every change of the picture or its pixels, so the control repaints.
    void setChangeListener(std::function<void()> listener) { listener_ = std::move(listener); }

  private:
    Bitmap& bitmapThroughSurface();
    void notify();

    int width_;
    int height_;
    Picture picture_;
    std::function<void()> listener_;
};

} // namespace nuvarel
