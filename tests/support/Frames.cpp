/*
 * Builds uncompressed BMP files in memory for the window's tests and writes them to disk. headers
 * lays down the 14-byte file header and the 40-byte info header. bmp24 and grey8 append a palette
 * if they need one, then the rows bottom-up, each padded to a multiple of four bytes. star draws
 * through bmp24, and write stores the bytes in a file.
 */
#include "support/Frames.h"

#include <QFile>
#include <stdexcept>

namespace frames {
namespace {

// Every BMP field is little-endian, so the low byte goes first.
void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(v >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// The stride rounds each row up to whole 32-bit words: 5 pixels at 24 bits give (120 + 31) / 32 *
// 4 = 16 bytes. The pixels start after both headers and the palette: 54 bytes in with no palette,
// 1078 with 256 entries.
std::vector<std::uint8_t> headers(int width, int height, int bitCount, int paletteSize) {
    const std::uint32_t stride = (std::uint32_t(width) * bitCount + 31) / 32 * 4;
    const std::uint32_t offset = 14 + 40 + 4 * paletteSize;
    std::vector<std::uint8_t> out{'B', 'M'};
    put32(out, offset + stride * height);
    put32(out, 0);
    put32(out, offset);
    put32(out, 40);
    put32(out, std::uint32_t(width));
    put32(out, std::uint32_t(height));
    put16(out, 1);
    put16(out, std::uint16_t(bitCount));
    // These six zero words are the compression (none), the image size, both resolutions and both
    // colour counts.
    for (int i = 0; i < 6; ++i)
        put32(out, 0);
    return out;
}

} // namespace

std::vector<std::uint8_t> bmp24(int width, int height, const PixelFunction& pixel) {
    auto out = headers(width, height, 24, 0);
    // This matches the stride: width 5 gives 15 colour bytes and (4 - 15 % 4) % 4 = 1 padding
    // byte.
    const int padding = (4 - width * 3 % 4) % 4;
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x) {
            const nuvarel::ColorValue c = pixel(x, y);
            out.insert(out.end(), {nuvarel::blueOf(c), nuvarel::greenOf(c), nuvarel::redOf(c)});
        }
        out.insert(out.end(), std::size_t(padding), 0);
    }
    return out;
}

std::vector<std::uint8_t> grey8(int width, int height, const PixelFunction& pixel) {
    auto out = headers(width, height, 8, 256);
    for (int i = 0; i < 256; ++i)
        out.insert(out.end(), {std::uint8_t(i), std::uint8_t(i), std::uint8_t(i), 0});
    const int padding = (4 - width % 4) % 4;
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x)
            out.push_back(nuvarel::redOf(pixel(x, y)));
        out.insert(out.end(), std::size_t(padding), 0);
    }
    return out;
}

std::vector<std::uint8_t> star(int width, int height, int starX, int starY, int brightness) {
    return bmp24(width, height, [=](int x, int y) {
        const std::uint8_t v = x == starX && y == starY ? std::uint8_t(brightness) : 0;
        return nuvarel::rgb(v, v, v);
    });
}

void write(const QString& path, const std::vector<std::uint8_t>& bytes) {
    QFile file(path);
    // Throws when the file cannot be opened or when fewer bytes are written than given.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) !=
            qint64(bytes.size()))
        throw std::runtime_error("cannot write " + path.toStdString());
}

} // namespace frames
