#pragma once

#include "imaging/metafile/GdiObjects.h"

#include <QPointF>
#include <QSizeF>
#include <cstdint>

namespace nuvarel::metafile {

// Mapping modes (MM_*) that use the window and viewport extents.
inline constexpr std::uint32_t MmText = 1;
inline constexpr std::uint32_t MmIsotropic = 7;
inline constexpr std::uint32_t MmAnisotropic = 8;

// What a Windows device context holds and SaveDC keeps.
struct DeviceContext {
    QPen pen = makePen(0, 0, Qt::black);
    QBrush brush = QBrush(Qt::white);
    LogicalFont font;
    QColor textColor = Qt::black;
    std::uint32_t textAlign = 0;
    Qt::FillRule fillRule = Qt::OddEvenFill;
    QPointF position;
    std::uint32_t mapMode = MmText;
    QPointF windowOrigin;
    QSizeF windowExtent{1, 1};
    QPointF viewportOrigin;
    QSizeF viewportExtent{1, 1};
};

} // namespace nuvarel::metafile
