#pragma once

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QPen>
#include <QString>
#include <cstdint>
#include <variant>

namespace nuvarel::metafile {

// The pens, brushes and fonts that metafile records create and select, made from the
// fields of their LOGPEN, LOGBRUSH and LOGFONT structures.

struct LogicalFont {
    QFont face;
    double height = 0; // logical units; 0 for the default size
};
// An object we create but do not play (palette, region, pattern brush): it holds its slot.
struct Placeholder {};
using GdiObject = std::variant<Placeholder, QPen, QBrush, LogicalFont>;

// COLORREF is 0x00BBGGRR; the top byte (palette flags) is ignored.
QColor colorRef(std::uint32_t value);

// PS_* pen styles: the low nibble is the dash style, then the end cap (0x0F00) and join
// (0xF000) of a wide pen. Width 0 is one pixel whatever the mapping; wider pens scale.
QPen makePen(std::uint32_t style, double width, const QColor& color);

// BS_* brush styles and HS_* hatches. Pattern brushes show as their colour.
QBrush makeBrush(std::uint32_t style, const QColor& color, std::uint32_t hatch);

// LOGFONT: a negative height is the character height, a positive one the cell height;
// both are taken as the pixel size. Weights run 1..1000, 0 meaning the default.
LogicalFont makeFont(double height, int weight, bool italic, bool underline, bool strikeOut,
                     const QString& faceName);

} // namespace nuvarel::metafile
