// Plays Windows metafile (WMF) and enhanced metafile (EMF) records with QPainter.
//
// Both formats are lists of records that replay calls on a Windows device context. Drawing
// records carry logical coordinates, which the context maps to the device through its
// window and viewport (origin and extent each). We play what makes up most drawings and
// skip the rest (bitmaps, regions, clipping, paths, world transforms, raster operations).
// Text is drawn upright in the text colour, without a background, as GDI draws it outside
// its advanced graphics mode.
//
// The work is shared out: MetafileRecord reads a record's fields inside its bounds,
// GdiObjects makes pens, brushes and fonts, MetafilePlayer is the device context drawn onto
// the picture, and EnhancedMetafilePlayer and WindowsMetafilePlayer play each format.

#include "imaging/metafile/MetafileRenderer.h"

#include "imaging/metafile/EnhancedMetafilePlayer.h"
#include "imaging/metafile/MetafileDeviceContext.h"
#include "imaging/metafile/MetafilePlayer.h"
#include "imaging/metafile/WindowsMetafilePlayer.h"

#include <QTransform>

namespace nuvarel {

QImage renderEnhancedMetafile(std::span<const std::uint8_t> file, QSize size, QRectF frame) {
    if (size.isEmpty())
        return {};
    // The frame fills the picture.
    QTransform deviceToImage;
    if (frame.width() != 0 && frame.height() != 0)
        deviceToImage =
            QTransform::fromTranslate(-frame.left(), -frame.top()) *
            QTransform::fromScale(size.width() / frame.width(), size.height() / frame.height());
    metafile::Player player(size, deviceToImage, metafile::DeviceContext{});
    metafile::playEnhancedRecords(file, player);
    return player.finish();
}

QImage renderWindowsMetafile(std::span<const std::uint8_t> records, QSize size, QRectF box) {
    if (size.isEmpty())
        return {};
    // Shown as a placeable metafile is: its box is the window and the picture the viewport.
    metafile::DeviceContext dc;
    dc.mapMode = metafile::MmAnisotropic;
    dc.windowOrigin = box.topLeft();
    dc.windowExtent = box.size();
    dc.viewportExtent = QSizeF(size);
    metafile::Player player(size, QTransform(), dc);
    metafile::playWindowsRecords(records, player);
    return player.finish();
}

} // namespace nuvarel
