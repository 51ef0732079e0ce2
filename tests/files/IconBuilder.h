#pragma once

#include "files/BmpBuilder.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace nuvarel::test {

// Writes icon files in memory: the 6-byte header, one 16-byte directory entry per image,
// then the images in order. Like BmpBuilder it writes what it is told, broken or not:
//
//     auto bytes = IconBuilder()
//                      .image(16, 16, IconBuilder::bmpImage(BmpBuilder::packed(32, 16, 16, raw)))
//                      .build();
class IconBuilder {
  public:
    using Bytes = std::vector<std::uint8_t>;

    // Adds an image whose directory entry states `width` x `height` (256 is stored as 0, as
    // the format writes it), one plane and 32 bits; the entry's length and offset are the
    // image's own.
    IconBuilder& image(int width, int height, Bytes bytes);
    // The type field: 1 an icon (the default), 2 a cursor.
    IconBuilder& type(std::uint16_t value);
    // The image-count field, whatever images were added.
    IconBuilder& storedCount(std::uint16_t count);

    Bytes build() const;

    // An image in BMP form as an icon stores it: `pixels` without its file header, its
    // stored height doubled to count the AND mask, then the mask. `andMask` is the mask as
    // stored (1 bit a pixel, rows padded to 4 bytes); by default all zero, every pixel opaque.
    static Bytes bmpImage(BmpBuilder pixels, std::optional<Bytes> andMask = {});
    // An image in PNG form, opaque, in the colours `color` gives.
    static Bytes pngImage(int width, int height, const BmpBuilder::ColorFn& color);

  private:
    struct Entry {
        int width, height;
        Bytes bytes;
    };
    std::uint16_t type_ = 1;
    std::optional<std::uint16_t> storedCount_;
    std::vector<Entry> images_;
};

} // namespace nuvarel::test
