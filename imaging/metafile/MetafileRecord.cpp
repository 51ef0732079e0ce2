/*
 * Turns a record's raw fields into the points and boxes that the players draw, reading only inside
 * the record's bounds.
 */
#include "imaging/metafile/MetafileRecord.h"

namespace nuvarel::metafile {

std::optional<QPolygonF> readPoints(const Record& record, std::uint64_t offset, std::uint64_t count,
                                    int coordinateBytes) {
    const std::uint64_t pointBytes = 2u * coordinateBytes;
    // The whole run is checked before reserve, so a huge point count from the file allocates
    // nothing.
    if (!record.holds(offset, count * pointBytes))
        return std::nullopt;
    QPolygonF points;
    points.reserve(qsizetype(count));
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t at = offset + i * pointBytes;
        // Any size other than 2 is read as 32-bit coordinates.
        if (coordinateBytes == 2)
            points.append(QPointF(record.i16(at), record.i16(at + 2)));
        else
            points.append(QPointF(record.i32(at), record.i32(at + 4)));
    }
    return points;
}

QRectF corners(double left, double top, double right, double bottom) {
    // normalized() swaps reversed corners: left 10, right 2 gives x 2, width 8.
    return QRectF(QPointF(left, top), QPointF(right, bottom)).normalized();
}

} // namespace nuvarel::metafile
