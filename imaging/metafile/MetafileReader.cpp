// Metafiles (.wmf, .emf): pictures stored as recorded drawing calls.
//
// Two kinds are read, told apart by their content and not by the file's extension:
//   - An enhanced metafile (EMF) starts with its header record: type 1 (EMR_HEADER) and,
//     at offset 40, the signature " EMF". Its size is its frame (in 0.01 mm) at 96 dpi,
//     or where the frame is empty its bounds (in reference-device pixels).
//   - Anything else must be a placeable Windows metafile: the 22-byte header that Aldus
//     put before a Windows metafile (WMF) to give it a size, a key, a bounding box in
//     metafile units, the units per inch, and a checksum (the XOR of its first ten 16-bit
//     words), followed by the metafile's own 18-byte header and its records. Its size is
//     the box at 96 dpi. A plain Windows metafile has no size of its own and is refused.
// A file that ends before the header that tells its kind and size is a read error
// ("Stream-Lesefehler"); a header that is there but wrong, or a size over
// MaxPictureSide, makes the file invalid ("Metadatei ist ungültig").
// At most MaxMetafileBytes are read: records past them count as past the end of the file,
// which ends the drawing there.

#include "imaging/metafile/MetafileReader.h"

#include "imaging/core/ImageError.h"
#include "imaging/io/LittleEndian.h"
#include "imaging/metafile/MetafileRenderer.h"

#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

namespace nuvarel {
namespace {

constexpr std::uint64_t MaxMetafileBytes = 16u << 20;
constexpr std::int64_t MaxPictureSide = 8192;
constexpr double ScreenDpi = 96;
constexpr double HundredthsOfMmPerInch = 2540;

constexpr std::size_t PlaceableHeaderSize = 22;
constexpr std::size_t WindowsHeaderSize = 18;
constexpr std::uint32_t PlaceableKey = 0x9AC6CDD7;
constexpr std::size_t EnhancedSignatureEnd = 44;
constexpr std::size_t EnhancedHeaderSize = 88; // up to the reference device's size
constexpr std::uint32_t EmrHeader = 1;
constexpr std::uint32_t EnhancedSignature = 0x464D4520; // " EMF"

using Bytes = std::span<const std::uint8_t>;

[[noreturn]] void invalid() {
    throw ImageError(messages::invalidMetafile());
}
[[noreturn]] void endsEarly() {
    throw ImageError(messages::streamReadError());
}

std::vector<std::uint8_t> readCapped(ByteSource& source) {
    std::vector<std::uint8_t> bytes(std::size_t(std::min(source.size(), MaxMetafileBytes)));
    // A file that shrank since it was opened gives what is still there.
    bytes.resize(source.readAt(0, bytes.data(), bytes.size()));
    return bytes;
}

int checkedSide(double pixels) {
    const auto side = std::llround(pixels);
    if (!(pixels >= 0) || side > MaxPictureSide)
        invalid();
    return int(side);
}

bool isEnhanced(Bytes file) {
    return file.size() >= EnhancedSignatureEnd && le::u32(file, 0) == EmrHeader &&
           le::u32(file, 40) == EnhancedSignature;
}

QImage readEnhanced(Bytes file) {
    // EMR_HEADER: 4 record size, 8 bounds (left, top, right, bottom; device pixels,
    // inclusive), 24 frame (the same, in 0.01 mm), 40 signature, 72 reference device size
    // in pixels, 80 the same in millimetres.
    if (file.size() < EnhancedHeaderSize)
        endsEarly();
    const std::uint32_t headerSize = le::u32(file, 4);
    if (headerSize < EnhancedHeaderSize)
        invalid();
    if (headerSize > file.size())
        endsEarly();

    const std::int64_t boundsWidth = std::int64_t(le::i32(file, 16)) - le::i32(file, 8) + 1;
    const std::int64_t boundsHeight = std::int64_t(le::i32(file, 20)) - le::i32(file, 12) + 1;
    const QRectF frameMm(QPointF(le::i32(file, 24), le::i32(file, 28)),
                         QPointF(le::i32(file, 32), le::i32(file, 36)));
    const double devicePixelsX = le::i32(file, 72);
    const double devicePixelsY = le::i32(file, 76);
    const double deviceMmX = le::i32(file, 80);
    const double deviceMmY = le::i32(file, 84);

    QSize size;
    QRectF frame; // in reference-device pixels
    if (frameMm.width() > 0 && frameMm.height() > 0) {
        size = QSize(checkedSide(frameMm.width() * ScreenDpi / HundredthsOfMmPerInch),
                     checkedSide(frameMm.height() * ScreenDpi / HundredthsOfMmPerInch));
        // The reference device's resolution turns the frame into its pixels; a header
        // without one is taken as made on a 96 dpi screen.
        double perHundredthX = ScreenDpi / HundredthsOfMmPerInch;
        double perHundredthY = perHundredthX;
        if (devicePixelsX > 0 && devicePixelsY > 0 && deviceMmX > 0 && deviceMmY > 0) {
            perHundredthX = devicePixelsX / (deviceMmX * 100);
            perHundredthY = devicePixelsY / (deviceMmY * 100);
        }
        frame = QRectF(frameMm.left() * perHundredthX, frameMm.top() * perHundredthY,
                       frameMm.width() * perHundredthX, frameMm.height() * perHundredthY);
    } else if (boundsWidth > 0 && boundsHeight > 0) {
        size = QSize(checkedSide(double(boundsWidth)), checkedSide(double(boundsHeight)));
        frame =
            QRectF(le::i32(file, 8), le::i32(file, 12), double(boundsWidth), double(boundsHeight));
    }
    // A metafile that draws nothing has neither and is an empty picture.
    return renderEnhancedMetafile(file, size, frame);
}

QImage readPlaceable(Bytes file) {
    // Placeable header: 0 key, 4 handle, 6 box (left, top, right, bottom; signed), 14 units
    // per inch, 16 reserved, 20 checksum.
    if (le::u32(file, 0) != PlaceableKey)
        invalid();
    std::uint16_t checksum = 0;
    for (std::size_t offset = 0; offset < 20; offset += 2)
        checksum ^= le::u16(file, offset);
    if (checksum != le::u16(file, 20))
        invalid();
    const std::uint16_t unitsPerInch = le::u16(file, 14);
    if (unitsPerInch == 0)
        invalid();
    const QRectF box(QPointF(le::i16(file, 6), le::i16(file, 8)),
                     QPointF(le::i16(file, 10), le::i16(file, 12)));
    const QSize size(checkedSide(std::abs(box.width()) * ScreenDpi / unitsPerInch),
                     checkedSide(std::abs(box.height()) * ScreenDpi / unitsPerInch));

    // The Windows metafile's header: 0 type (1 in memory, 2 on disk), 2 header size in
    // 16-bit words (9).
    if (file.size() < PlaceableHeaderSize + WindowsHeaderSize)
        endsEarly();
    const Bytes metafile = file.subspan(PlaceableHeaderSize);
    const std::uint16_t type = le::u16(metafile, 0);
    if ((type != 1 && type != 2) || le::u16(metafile, 2) * 2u != WindowsHeaderSize)
        invalid();
    return renderWindowsMetafile(metafile.subspan(WindowsHeaderSize), size, box);
}

} // namespace

Picture readMetafile(ByteSource& source) {
    const std::vector<std::uint8_t> bytes = readCapped(source);
    const Bytes file(bytes);
    if (file.size() < PlaceableHeaderSize)
        endsEarly();
    return Picture::metafile(isEnhanced(file) ? readEnhanced(file) : readPlaceable(file));
}

} // namespace nuvarel
