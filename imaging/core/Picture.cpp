/*
 * Each factory sets the kind together with its payload: a bitmap owned through a unique pointer,
 * or a rendering for icons and metafiles. Sharing copies the kind and shares whichever payload is
 * present, and the size readers choose their source by kind.
 */
#include "imaging/core/Picture.h"

namespace nuvarel {

Picture Picture::fromBitmap(Bitmap bitmap) {
    Picture p;
    p.kind_ = Kind::Bitmap;
    p.bitmap_ = std::make_unique<Bitmap>(std::move(bitmap));
    return p;
}

Picture Picture::icon(QImage rendering) {
    Picture p;
    p.kind_ = Kind::Icon;
    p.rendering_ = std::move(rendering);
    return p;
}

Picture Picture::metafile(QImage rendering) {
    Picture p;
    p.kind_ = Kind::Metafile;
    p.rendering_ = std::move(rendering);
    return p;
}

std::optional<Picture> Picture::share() const {
    Picture p;
    p.kind_ = kind_;
    if (bitmap_) {
        std::optional<Bitmap> shared = bitmap_->share();
        // If the bitmap's memory cannot be shared, the whole share fails, rather than returning a
        // picture that lacks its bitmap.
        if (!shared)
            return std::nullopt;
        p.bitmap_ = std::make_unique<Bitmap>(std::move(*shared));
    }
    p.rendering_ = rendering_; // a QImage shares its pixels until written
    return p;
}

int Picture::width() const {
    switch (kind_) {
    case Kind::Nothing:
        return 0;
    case Kind::Bitmap:
        return bitmap_->width();
    // Icons and metafiles both take their size from their rendering.
    default:
        return rendering_.width();
    }
}

int Picture::height() const {
    switch (kind_) {
    case Kind::Nothing:
        return 0;
    case Kind::Bitmap:
        return bitmap_->height();
    default:
        return rendering_.height();
    }
}

} // namespace nuvarel
