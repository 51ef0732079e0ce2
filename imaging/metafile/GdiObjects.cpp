/*
 * Turns the numeric fields of metafile colour, pen, brush and font records into Qt values, falling
 * back to plain defaults for unknown styles and bounding widths and weights.
 */
#include "imaging/metafile/GdiObjects.h"

#include <algorithm>
#include <cmath>

namespace nuvarel::metafile {
namespace {

constexpr double MaxPenWidth = 32767;

} // namespace

QColor colorRef(std::uint32_t value) {
    // The red channel sits in the lowest byte: 0x00FF8000 gives red 0x00, green 0x80 and blue
    // 0xFF, and the top byte is ignored.
    return QColor(int(value & 0xFF), int(value >> 8 & 0xFF), int(value >> 16 & 0xFF));
}

QPen makePen(std::uint32_t style, double width, const QColor& color) {
    static constexpr Qt::PenStyle Dashes[] = {Qt::SolidLine, Qt::DashLine, Qt::DotLine,
                                              Qt::DashDotLine, Qt::DashDotDotLine};
    // The low four bits pick the dash; 5 means no pen, and values above 5 draw solid.
    const std::uint32_t dash = style & 0x0F;
    if (dash == 5) // PS_NULL
        return QPen(Qt::NoPen);
    QPen pen(color);
    pen.setStyle(dash < 5 ? Dashes[dash] : Qt::SolidLine);
    pen.setWidthF(std::clamp(width, 0.0, MaxPenWidth));
    // Example: style 0x1203 gives a dash-dot line with flat caps and bevel joins.
    const std::uint32_t cap = style & 0x0F00;
    pen.setCapStyle(cap == 0x100 ? Qt::SquareCap : cap == 0x200 ? Qt::FlatCap : Qt::RoundCap);
    const std::uint32_t join = style & 0xF000;
    pen.setJoinStyle(join == 0x1000   ? Qt::BevelJoin
                     : join == 0x2000 ? Qt::MiterJoin
                                      : Qt::RoundJoin);
    return pen;
}

QBrush makeBrush(std::uint32_t style, const QColor& color, std::uint32_t hatch) {
    static constexpr Qt::BrushStyle Hatches[] = {Qt::HorPattern,   Qt::VerPattern,
                                                 Qt::FDiagPattern, Qt::BDiagPattern,
                                                 Qt::CrossPattern, Qt::DiagCrossPattern};
    if (style == 1) // BS_NULL
        return QBrush(Qt::NoBrush);
    if (style == 2) // BS_HATCHED
        return QBrush(color, hatch < 6 ? Hatches[hatch] : Qt::SolidPattern);
    return QBrush(color);
}

LogicalFont makeFont(double height, int weight, bool italic, bool underline, bool strikeOut,
                     const QString& faceName) {
    LogicalFont font;
    // The sign is dropped, so -12 and 12 both give a height of 12.
    font.height = std::abs(height);
    if (!faceName.isEmpty())
        font.face.setFamily(faceName);
    // A weight of zero or less leaves the default weight; larger values are capped at 1000.
    if (weight > 0)
        font.face.setWeight(QFont::Weight(std::clamp(weight, 1, 1000)));
    font.face.setItalic(italic);
    font.face.setUnderline(underline);
    font.face.setStrikeOut(strikeOut);
    return font;
}

} // namespace nuvarel::metafile
