#pragma once

#include "imaging/Bitmap.h"

#include <QImage>
#include <memory>

namespace nuvarel {

// What an image control holds: nothing, a bitmap, or an icon or metafile that can only be
// shown. Icons and metafiles keep a rendering for display and their own size.
class Picture {
  public:
    enum class Kind { Nothing, Bitmap, Icon, Metafile };

    Picture() = default;
    static Picture fromBitmap(Bitmap bitmap);
    static Picture icon(QImage rendering);
    static Picture metafile(QImage rendering);

    Kind kind() const { return kind_; }
    bool holdsBitmap() const { return kind_ == Kind::Bitmap; }
    int width() const;
    int height() const;

    // Only valid while holdsBitmap().
    Bitmap& bitmap() { return *bitmap_; }
    const Bitmap& bitmap() const { return *bitmap_; }

    // The icon's or metafile's look; null for the other kinds.
    const QImage& rendering() const { return rendering_; }

  private:
    Kind kind_ = Kind::Nothing;
    std::shared_ptr<Bitmap> bitmap_;
    QImage rendering_;
};

} // namespace nuvarel
