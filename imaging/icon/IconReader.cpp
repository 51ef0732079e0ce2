// Windows icon files (.ico).
//
// An icon file is a six-byte header (ICONDIR), one 16-byte directory entry per image
// (ICONDIRENTRY), then the images themselves, each a BMP without its file header or a PNG.
//
// We read the header and the directory ourselves, because they decide what the user reads:
//   - a file that ends before its header or its directory is a read error
//     ("Stream-Lesefehler"), and the directory is measured against the file size before
//     anything is read for it, so a count of 65535 in a short file allocates nothing;
//   - a type word above 1 is not an icon ("Ungültiges Symbol"), and neither is an empty
//     directory (no image to show; the nearest message we have);
//   - a file over MaxIconFileSize is refused as not an icon too: no real icon comes near it,
//     and it keeps a hostile file from being read into memory whole.
// The images are left to Qt's own icon reader. The picture takes the size of the first
// directory entry; an image Qt cannot decode shows as a transparent picture of that size.
// The kind is chosen by the file name, and content errors past the directory are not
// reported, so such a file still loads.

#include "imaging/icon/IconReader.h"

#include "imaging/core/ImageError.h"
#include "imaging/io/LittleEndian.h"

#include <QByteArray>
#include <QPainter>
#include <cstdint>
#include <span>

namespace nuvarel {
namespace {

constexpr std::uint64_t IconDirSize = 6;
constexpr std::uint64_t IconDirEntrySize = 16;
constexpr std::uint64_t MaxIconFileSize = 16u << 20;

void readExactly(ByteSource& source, std::uint64_t offset, void* destination, std::size_t count) {
    if (source.readAt(offset, destination, count) != count)
        throw ImageError(messages::streamReadError());
}

bool directoryFits(std::uint64_t fileSize, std::uint16_t count) {
    return fileSize >= IconDirSize + count * IconDirEntrySize;
}

// Qt is only asked for an image that lies inside the file, which also keeps its reader
// from complaining on the console about seeks past the end.
bool imageFits(std::uint64_t fileSize, std::uint32_t offset, std::uint32_t length) {
    return offset <= fileSize && length <= fileSize - offset;
}

// A width or height byte of 0 stands for 256, the largest size the byte cannot hold.
int entrySide(std::uint8_t stored) {
    return stored == 0 ? 256 : stored;
}

QImage render(const QByteArray& file, bool decodable, int width, int height) {
    QImage rendering(width, height, QImage::Format_ARGB32_Premultiplied);
    rendering.fill(Qt::transparent);
    const QImage decoded = decodable ? QImage::fromData(file, "ICO") : QImage();
    if (!decoded.isNull()) {
        // Drawn at the entry's size even when the image inside claims another one.
        QPainter painter(&rendering);
        painter.drawImage(QRect(0, 0, width, height), decoded);
    }
    return rendering;
}

} // namespace

Picture readIcon(ByteSource& source) {
    const std::uint64_t fileSize = source.size();

    // ICONDIR: 0 reserved, 2 type (1 = icon), 4 image count.
    std::uint8_t header[IconDirSize];
    readExactly(source, 0, header, sizeof header);
    const std::uint16_t type = le::u16(header, 2);
    const std::uint16_t count = le::u16(header, 4);
    if (type > 1 || count == 0)
        throw ImageError(messages::invalidIcon());
    if (!directoryFits(fileSize, count))
        throw ImageError(messages::streamReadError());
    if (fileSize > MaxIconFileSize)
        throw ImageError(messages::invalidIcon());

    // The whole file goes to Qt. The first ICONDIRENTRY (at offset 6) gives the picture's
    // size and says where Qt will look: 0 width, 1 height, 8 image length, 12 image offset.
    QByteArray file(qsizetype(fileSize), Qt::Uninitialized);
    readExactly(source, 0, file.data(), std::size_t(fileSize));
    const std::span<const std::uint8_t> entry(
        reinterpret_cast<const std::uint8_t*>(file.constData()) + IconDirSize, IconDirEntrySize);
    const bool decodable = imageFits(fileSize, le::u32(entry, 12), le::u32(entry, 8));
    return Picture::icon(render(file, decodable, entrySide(entry[0]), entrySide(entry[1])));
}

} // namespace nuvarel
