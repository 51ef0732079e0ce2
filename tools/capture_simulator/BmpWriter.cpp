/*
 * Encodes a grey image as an uncompressed BMP file at 8, 24 or 32 bits. encodeBmp rejects other
 * depths and images whose pixels do not fill width × height. It then sizes the file with
 * bmpRowStride and bmpPixelOffset and writes both headers, the grey palette for 8 bits, and the
 * rows bottom-up with padding. The stride and offset helpers are also declared in the header, so
 * the same positions can be worked out outside the encoder.
 */
#include "capture_simulator/BmpWriter.h"

#include <stdexcept>

namespace nuvarel::capture_sim {
namespace {

// BMP fields are little-endian whatever the host is.
void putU16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

void putU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    putU16(out, v & 0xFFFF);
    putU16(out, v >> 16);
}

// 2835 pixels per metre × 0.0254 metres per inch gives about 72 pixels per inch.
constexpr std::uint32_t PixelsPerMetre72Dpi = 2835;

} // namespace

bool isSupportedBmpDepth(int bitsPerPixel) {
    return bitsPerPixel == 8 || bitsPerPixel == 24 || bitsPerPixel == 32;
}

std::size_t bmpRowStride(int width, int bitsPerPixel) {
    const std::size_t bits =
        static_cast<std::size_t>(width) * static_cast<std::size_t>(bitsPerPixel);
    // Rounds the bits up to whole 32-bit words. Width 3 at 24 bits is 72 bits, and (72 + 31) / 32
    // * 4 = 12 bytes. Width 5 at 8 bits is 40 bits, which gives 8 bytes.
    return (bits + 31) / 32 * 4;
}

std::size_t bmpPixelOffset(int bitsPerPixel) {
    // An 8-bit file starts its pixels at 54 + 1024 = 1078; 24- and 32-bit files start them at 54.
    return BmpHeadersSize + (bitsPerPixel == 8 ? 256 * 4 : 0);
}

std::vector<std::uint8_t> encodeBmp(const GreyImage& image, int bitsPerPixel) {
    if (!isSupportedBmpDepth(bitsPerPixel)) {
        throw std::invalid_argument("BMP depth must be 8, 24 or 32 bits");
    }
    // This check ensures that pixels holds exactly width × height values before the row loop reads
    // them.
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() !=
            static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height)) {
        throw std::invalid_argument("BMP needs a non-empty image whose pixels fill it");
    }

    const std::size_t stride = bmpRowStride(image.width, bitsPerPixel);
    const std::size_t pixelOffset = bmpPixelOffset(bitsPerPixel);
    const std::size_t imageSize = stride * static_cast<std::size_t>(image.height);
    const std::size_t fileSize = pixelOffset + imageSize;
    // The file size and the pixel offset go into 32-bit fields, so a file beyond 4 GiB is refused
    // rather than written with a truncated size.
    if (fileSize > 0xFFFFFFFFu) {
        throw std::invalid_argument("image too large for a BMP file");
    }

    std::vector<std::uint8_t> out;
    // Exactly fileSize bytes are appended below, so the vector is allocated only once.
    out.reserve(fileSize);

    // BITMAPFILEHEADER
    out.push_back('B');
    out.push_back('M');
    putU32(out, static_cast<std::uint32_t>(fileSize));
    putU32(out, 0); // two reserved words
    putU32(out, static_cast<std::uint32_t>(pixelOffset));

    // BITMAPINFOHEADER; a positive height means the rows are stored bottom-up.
    putU32(out, 40);
    putU32(out, static_cast<std::uint32_t>(image.width));
    putU32(out, static_cast<std::uint32_t>(image.height));
    putU16(out, 1); // planes
    putU16(out, static_cast<std::uint32_t>(bitsPerPixel));
    putU32(out, 0); // BI_RGB
    putU32(out, static_cast<std::uint32_t>(imageSize));
    putU32(out, PixelsPerMetre72Dpi);
    putU32(out, PixelsPerMetre72Dpi);
    // Only the 8-bit file carries a colour table, so only it declares 256 colours.
    putU32(out, bitsPerPixel == 8 ? 256 : 0); // colours used
    putU32(out, 0);                           // all colours important

    if (bitsPerPixel == 8) {
        for (std::uint32_t grey = 0; grey < 256; ++grey) {
            const auto g = static_cast<std::uint8_t>(grey);
            out.insert(out.end(), {g, g, g, 0}); // blue, green, red, reserved
        }
    }

    const std::size_t bytesPerPixel = static_cast<std::size_t>(bitsPerPixel) / 8;
    // The padding is whatever the stride adds beyond the pixel bytes. Width 5 at 24 bits gives 16
    // - 15 = 1 byte; 32-bit rows are already whole words and need none.
    const std::size_t padding = stride - bytesPerPixel * static_cast<std::size_t>(image.width);
    // The last image row is written first, matching the positive height in the header.
    for (int y = image.height - 1; y >= 0; --y) {
        for (int x = 0; x < image.width; ++x) {
            const std::uint8_t g = image.at(x, y);
            if (bitsPerPixel == 8) {
                out.push_back(g);
            } else {
                out.insert(out.end(), {g, g, g});
                if (bitsPerPixel == 32) {
                    out.push_back(0);
                }
            }
        }
        out.insert(out.end(), padding, 0);
    }
    return out;
}

} // namespace nuvarel::capture_sim
