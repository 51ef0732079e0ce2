#pragma once

#include "imaging/core/Picture.h"
#include "imaging/draw/Canvas.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace nuvarel {

class FileHold;

// An image control's picture and size, without the widget: the picture, the diagram and
// the hidden comparison surface of the main window are each one of these.
//
// A surface is reached in two ways that treat a picture without a bitmap differently, and
// their names say which: ...OrNewWhite (pixel reads, drawing on the diagram) gives an empty
// control a white bitmap of its size and refuses an icon or metafile; ...OrNewEmpty (the
// marker) silently swaps anything that is not a bitmap for an empty 0 x 0 bitmap.
class Surface {
  public:
    Surface(int width, int height);

    // The control's size. A loaded picture with both sides above 0 sets it; nothing else does.
    int width() const { return width_; }
    int height() const { return height_; }
    const Picture& picture() const { return picture_; }

    // Loads the file; on any failure the old picture and size stay exactly as they were.
    void loadFromFile(const std::string& fileName);
    // The same, keeping the file in `hold` for a load of the same file straight after.
    void loadFromFile(const std::string& fileName, FileHold& hold);
    // Loads the file again after a load that kept it in `hold`: takes the held picture when
    // the file cannot have changed since, which gives the very picture a load would, and
    // loads it otherwise. The hold is let go first either way.
    void reloadFromFile(const std::string& fileName, FileHold& hold);
    // Replaces the picture, with the sizing rule of a load.
    void setPicture(Picture picture);

    // The red byte of a pixel, read through the surface: 255 outside the bitmap. Points are
    // 64-bit so that offsets from a scan point near the ends of the 32-bit range cannot wrap;
    // such points lie outside every bitmap.
    int readIntensity(std::int64_t x, std::int64_t y);

    // The bitmap; an empty control first gets a white one of its size (and repaints), an
    // icon or metafile throws ImageError. For reads that want whole rows.
    Bitmap& bitmapOrNewWhite();
    // Drawing on bitmapOrNewWhite(), for the diagram.
    Canvas canvasOnBitmapOrNewWhite();

    // The bitmap; a picture that holds none is first replaced by an empty 0 x 0 bitmap
    // (the control keeps its size).
    Bitmap& bitmapOrNewEmpty();
    // Drawing on bitmapOrNewEmpty(), for the marker.
    Canvas canvasOnBitmapOrNewEmpty();

    // Called after every change of the picture or its pixels, so the control repaints: with
    // the rectangle that drawing changed, or with nothing when the whole picture may have.
    using ChangeListener = std::function<void(std::optional<PixelRect> changed)>;
    void setChangeListener(ChangeListener listener) { listener_ = std::move(listener); }

  private:
    void notify(std::optional<PixelRect> changed = std::nullopt);

    int width_;
    int height_;
    Picture picture_;
    ChangeListener listener_;
};

} // namespace nuvarel
