#pragma once

#include <QImage>
#include <QRectF>
#include <QSize>
#include <cstdint>
#include <span>

namespace nuvarel {

// Plays the drawing records of a metafile onto a transparent image of the picture's size,
// for display only. The common drawing records are played (lines, polylines, polygons,
// rectangles, ellipses, text, with pens, brushes, fonts and the window mapping); all
// others are skipped. A record that is too short for what it claims is skipped; a record
// of no length, or one that runs past the end of the bytes, ends the playing, and what was
// drawn before it stays. The number of records and the pixels painted are capped, so that
// no file keeps the painter busy for long.

// `file` is the whole enhanced metafile, header record first. `frame` is the part of the
// reference device, in its pixels, that the picture shows.
QImage renderEnhancedMetafile(std::span<const std::uint8_t> file, QSize size, QRectF frame);

// `records` are the records that follow a Windows metafile's header. `box` is the placeable
// header's bounding box, in the metafile's own units: the window the picture shows until a
// record sets another one.
QImage renderWindowsMetafile(std::span<const std::uint8_t> records, QSize size, QRectF box);

} // namespace nuvarel
