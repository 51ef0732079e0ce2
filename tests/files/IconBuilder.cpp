/*
 * Writes icon files in memory. image(), type() and storedCount() only record settings. build()
 * lays out the header and the directory from the queued images, then appends each image's bytes in
 * the order it was added. bmpImage() and pngImage() make image payloads to pass to image().
 */
#include "files/IconBuilder.h"

#include "files/ByteWriter.h"

#include <QBuffer>
#include <QImage>
#include <stdexcept>

namespace nuvarel::test {

IconBuilder& IconBuilder::image(int width, int height, Bytes bytes) {
    images_.push_back({width, height, std::move(bytes)});
    return *this;
}

IconBuilder& IconBuilder::type(std::uint16_t value) {
    type_ = value;
    return *this;
}

IconBuilder& IconBuilder::storedCount(std::uint16_t count) {
    storedCount_ = count;
    return *this;
}

IconBuilder::Bytes IconBuilder::build() const {
    // ICONDIR: 0 reserved, 2 type, 4 count. Each ICONDIRENTRY: 0 width, 1 height, 2 colour
    // count, 3 reserved, 4 planes, 6 bit count, 8 image length, 12 image offset.
    Le file;
    // storedCount_ replaces the real count when set, so a test can write a directory that
    // disagrees with its entries.
    file.u16(0).u16(type_).u16(storedCount_.value_or(std::uint16_t(images_.size())));
    // The first image starts after the 6-byte header and all 16-byte entries: with 2 images, at 6
    // + 32 = 38.
    std::uint32_t offset = 6 + 16 * std::uint32_t(images_.size());
    for (const Entry& e : images_) {
        // u8 keeps the low byte, so a width of 256 is stored as 0.
        file.u8(unsigned(e.width)).u8(unsigned(e.height)).u8(0).u8(0).u16(1).u16(32);
        file.u32(std::uint32_t(e.bytes.size())).u32(offset);
        // Each later entry's offset moves past the image before it, so the images follow one
        // another with no gaps.
        offset += std::uint32_t(e.bytes.size());
    }
    for (const Entry& e : images_)
        file.append(e.bytes);
    return file.bytes;
}

IconBuilder::Bytes IconBuilder::bmpImage(BmpBuilder pixels, std::optional<Bytes> andMask) {
    const std::size_t maskBytes =
        std::size_t(bitmapStride(pixels.width(), 1)) * std::size_t(pixels.height());
    // pixels is taken by value, so doubling its stored height (16 rows stored as 32) leaves the
    // caller's builder unchanged.
    Bytes image = pixels.storedHeight(2 * pixels.height()).noFileHeader().build();
    const Bytes mask = andMask.value_or(Bytes(maskBytes, 0));
    image.insert(image.end(), mask.begin(), mask.end());
    return image;
}

IconBuilder::Bytes IconBuilder::pngImage(int width, int height, const BmpBuilder::ColorFn& color) {
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const ColorValue c = color(x, y);
            // Alpha is always 255, whatever colour the callback gives.
            image.setPixel(x, y, qRgba(redOf(c), greenOf(c), blueOf(c), 255));
        }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        throw std::runtime_error("cannot encode a PNG");
    return Bytes(png.begin(), png.end());
}

} // namespace nuvarel::test
