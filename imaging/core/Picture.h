#pragma once

#include "imaging/core/Bitmap.h"

#include <QImage>
#include <memory>
#include <optional>

namespace nuvarel {

// What an image control holds: nothing, a bitmap, or an icon or metafile that can only be
// shown. Icons and metafiles keep a rendering for display and their own size.
//
// A picture owns its bitmap alone: it moves but does not copy, so drawing on one picture
// can never change another.
class Picture {
  public:
    enum class Kind { Nothing, Bitmap, Icon, Metafile };

    Picture() = default;
    Picture(Picture&&) noexcept = default;
    Picture& operator=(Picture&&) noexcept = default;
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;

    static Picture fromBitmap(Bitmap bitmap);
    static Picture icon(QImage rendering);
    static Picture metafile(QImage rendering);

    // The same picture, sharing a bitmap's memory until either is drawn on; nothing where the
    // bitmap's memory cannot be shared (Bitmap::share).
    std::optional<Picture> share() const;

    Kind kind() const { return kind_; }
    bool holdsBitmap() const { return kind_ == Kind::Bitmap; }
    int width() const;
    int height() const;

    // The bitmap; null for every other kind, which has none to give.
    Bitmap* bitmap() { return bitmap_.get(); }
    const Bitmap* bitmap() const { return bitmap_.get(); }

    // The icon's or metafile's look; null for the other kinds.
    const QImage& rendering() const { return rendering_; }

  private:
    Kind kind_ = Kind::Nothing;
    std::unique_ptr<Bitmap> bitmap_;
    QImage rendering_;
};

} // namespace nuvarel
