/*
 * Keeps a control's picture and size, loads pictures from files and hands out the bitmap to read
 * or draw on. Every change of the picture reaches the listener through notify(), with no
 * rectangle; drawing through a returned Canvas reports the painted rectangle instead. A picture
 * with a zero side leaves the size as it was.
 */
#include "imaging/core/Surface.h"

#include "imaging/core/ImageError.h"
#include "imaging/io/FileHold.h"
#include "imaging/io/PictureFile.h"

namespace nuvarel {

Surface::Surface(int width, int height) : width_(width), height_(height) {}

void Surface::loadFromFile(const std::string& fileName) {
    setPicture(loadPictureFile(fileName));
}

void Surface::loadFromFile(const std::string& fileName, FileHold& hold) {
    setPicture(loadPictureFile(fileName, &hold));
}

// Without a held picture this loads plainly, passing no hold on.
void Surface::reloadFromFile(const std::string& fileName, FileHold& hold) {
    if (std::optional<Picture> same = hold.takeIfUnchanged(fileName))
        setPicture(std::move(*same));
    else
        loadFromFile(fileName);
}

void Surface::setPicture(Picture picture) {
    picture_ = std::move(picture);
    // A 0 x 0 bitmap, say, leaves a 200 x 100 control at 200 x 100.
    if (picture_.width() > 0 && picture_.height() > 0) {
        width_ = picture_.width();
        height_ = picture_.height();
    }
    notify();
}

Bitmap& Surface::bitmapOrNewWhite() {
    switch (picture_.kind()) {
    case Picture::Kind::Nothing: {
        Bitmap white = Bitmap::screenFormat(width_, height_);
        white.fill(clWhite);
        // The control keeps its size: only the picture appears.
        picture_ = Picture::fromBitmap(std::move(white));
        notify();
        break;
    }
    case Picture::Kind::Bitmap:
        break;
    default:
        throw ImageError(messages::bitmapOnly());
    }
    return *picture_.bitmap();
}

int Surface::readIntensity(std::int64_t x, std::int64_t y) {
    const Bitmap& bitmap = bitmapOrNewWhite();
    // Checked after bitmapOrNewWhite(), so even a point outside the int range gives an empty
    // control its white bitmap first.
    if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX)
        return redOf(InvalidColor);
    return redOf(bitmap.pixel(int(x), int(y)));
}

Canvas Surface::canvasOnBitmapOrNewWhite() {
    // The listener captures this surface, so the canvas must not outlive it.
    return Canvas(bitmapOrNewWhite(), [this](const PixelRect& painted) { notify(painted); });
}

Bitmap& Surface::bitmapOrNewEmpty() {
    if (!picture_.holdsBitmap()) {
        picture_ = Picture::fromBitmap(Bitmap());
        notify();
    }
    return *picture_.bitmap();
}

Canvas Surface::canvasOnBitmapOrNewEmpty() {
    return Canvas(bitmapOrNewEmpty(), [this](const PixelRect& painted) { notify(painted); });
}

void Surface::notify(std::optional<PixelRect> changed) {
    if (listener_)
        listener_(changed);
}

} // namespace nuvarel
