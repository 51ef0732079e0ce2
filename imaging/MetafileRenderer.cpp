// Plays Windows metafile (WMF) and enhanced metafile (EMF) records with QPainter.
//
// Both formats are lists of records that replay calls on a Windows device context. Drawing
// records carry logical coordinates, which the context maps to the device through its
// window and viewport (origin and extent each).
//   - A WMF record is a 32-bit length in 16-bit words and a 16-bit function number. Its
//     parameters follow as 16-bit words in the reverse order of the call's arguments, so a
//     point is stored y first. Created objects (pens, brushes, fonts, palettes, regions)
//     take the lowest free slot of the object table and are named by that slot.
//   - An EMF record is a 32-bit type and a 32-bit length in bytes, a multiple of 4. Its
//     parameters are 32-bit unless the record's name ends in "16". Objects are named by the
//     index their creating record gives; indexes with the top bit set are stock objects.
// We play what makes up most drawings and skip the rest (bitmaps, regions, clipping,
// paths, world transforms, raster operations). Text is drawn upright in the text colour,
// without a background, as GDI draws it outside its advanced graphics mode.

#include "imaging/MetafileRenderer.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <unordered_map>
#include <variant>
#include <vector>

namespace nuvarel {
namespace {

// Bounds that keep a hostile file from keeping the painter busy or memory growing.
constexpr int MaxRecords = 1 << 20;
constexpr std::size_t MaxSavedContexts = 1024;
constexpr std::size_t MaxEnhancedObjects = 1 << 16;
constexpr std::size_t MaxWindowsObjects = 0xFFFF; // WMF slots are numbered in 16 bits
constexpr std::uint64_t MaxTextLength = 8192;     // longer strings are cut
// Painting costs a point per pixel it may touch: up to 256 times the picture's area, and
// never more than 2^30 points, about a second of painting.
constexpr double OverdrawAllowance = 256;
constexpr double MaxPaintedPixels = double(1 << 30);
// Shapes that reach this far outside the picture come only from broken mappings; they are
// skipped rather than handed to the rasterizer.
constexpr double MaxReach = double(1 << 22);
constexpr double MaxTextPixels = 4096;
constexpr double MaxPenWidth = 32767;
// The size of the default font (no font selected, or one of height 0), in picture pixels.
constexpr double DefaultTextPixels = 12;

// Mapping modes (MM_*) that use the window and viewport extents.
constexpr std::uint32_t MmText = 1;
constexpr std::uint32_t MmIsotropic = 7;
constexpr std::uint32_t MmAnisotropic = 8;

// Little-endian reads inside one record. Callers check a field with holds() before using
// it; a read outside the record gives 0 all the same, never a byte past it.
class Record {
  public:
    explicit Record(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    bool holds(std::uint64_t offset, std::uint64_t count) const {
        return offset <= bytes_.size() && count <= bytes_.size() - offset;
    }
    std::uint8_t u8(std::uint64_t offset) const { return holds(offset, 1) ? bytes_[offset] : 0; }
    std::uint16_t u16(std::uint64_t offset) const {
        return holds(offset, 2) ? std::uint16_t(bytes_[offset] | bytes_[offset + 1] << 8) : 0;
    }
    std::uint32_t u32(std::uint64_t offset) const {
        return holds(offset, 4) ? std::uint32_t(u16(offset)) | std::uint32_t(u16(offset + 2)) << 16
                                : 0;
    }
    std::int16_t i16(std::uint64_t offset) const { return std::int16_t(u16(offset)); }
    std::int32_t i32(std::uint64_t offset) const { return std::int32_t(u32(offset)); }

  private:
    std::span<const std::uint8_t> bytes_;
};

// `count` (x, y) points of 16- or 32-bit coordinates at `offset`; none when the record is
// too short to hold them all, which is checked before anything is allocated.
std::optional<QPolygonF> readPoints(const Record& record, std::uint64_t offset, std::uint64_t count,
                                    int coordinateBytes) {
    const std::uint64_t pointBytes = 2u * coordinateBytes;
    if (!record.holds(offset, count * pointBytes))
        return std::nullopt;
    QPolygonF points;
    points.reserve(qsizetype(count));
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t at = offset + i * pointBytes;
        if (coordinateBytes == 2)
            points.append(QPointF(record.i16(at), record.i16(at + 2)));
        else
            points.append(QPointF(record.i32(at), record.i32(at + 4)));
    }
    return points;
}

QRectF corners(double left, double top, double right, double bottom) {
    return QRectF(QPointF(left, top), QPointF(right, bottom)).normalized();
}

// COLORREF is 0x00BBGGRR; the top byte (palette flags) is ignored.
QColor colorRef(std::uint32_t value) {
    return QColor(int(value & 0xFF), int(value >> 8 & 0xFF), int(value >> 16 & 0xFF));
}

struct LogicalFont {
    QFont face;
    double height = 0; // logical units; 0 for the default size
};
// An object we create but do not play (palette, region, pattern brush): it holds its slot.
struct Placeholder {};
using GdiObject = std::variant<Placeholder, QPen, QBrush, LogicalFont>;

// PS_* pen styles: the low nibble is the dash style, then the end cap (0x0F00) and join
// (0xF000) of a wide pen. Width 0 is one pixel whatever the mapping; wider pens scale.
QPen makePen(std::uint32_t style, double width, const QColor& color) {
    static constexpr Qt::PenStyle Dashes[] = {Qt::SolidLine, Qt::DashLine, Qt::DotLine,
                                              Qt::DashDotLine, Qt::DashDotDotLine};
    const std::uint32_t dash = style & 0x0F;
    if (dash == 5) // PS_NULL
        return QPen(Qt::NoPen);
    QPen pen(color);
    pen.setStyle(dash < 5 ? Dashes[dash] : Qt::SolidLine);
    pen.setWidthF(std::clamp(width, 0.0, MaxPenWidth));
    const std::uint32_t cap = style & 0x0F00;
    pen.setCapStyle(cap == 0x100 ? Qt::SquareCap : cap == 0x200 ? Qt::FlatCap : Qt::RoundCap);
    const std::uint32_t join = style & 0xF000;
    pen.setJoinStyle(join == 0x1000   ? Qt::BevelJoin
                     : join == 0x2000 ? Qt::MiterJoin
                                      : Qt::RoundJoin);
    return pen;
}

// BS_* brush styles and HS_* hatches. Pattern brushes show as their colour.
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

// LOGFONT: a negative height is the character height, a positive one the cell height;
// both are taken as the pixel size. Weights run 1..1000, 0 meaning the default.
LogicalFont makeFont(double height, int weight, bool italic, bool underline, bool strikeOut,
                     const QString& faceName) {
    LogicalFont font;
    font.height = std::abs(height);
    if (!faceName.isEmpty())
        font.face.setFamily(faceName);
    if (weight > 0)
        font.face.setWeight(QFont::Weight(std::clamp(weight, 1, 1000)));
    font.face.setItalic(italic);
    font.face.setUnderline(underline);
    font.face.setStrikeOut(strikeOut);
    return font;
}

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

// device = (logical - window origin) * viewport extent / window extent + viewport origin.
// The extents count only in the two scalable mapping modes (isotropic is taken as
// anisotropic); the fixed metric modes are taken as MM_TEXT.
QTransform logicalToDevice(const DeviceContext& dc) {
    double sx = 1;
    double sy = 1;
    const bool scalable = dc.mapMode == MmIsotropic || dc.mapMode == MmAnisotropic;
    if (scalable && dc.windowExtent.width() != 0 && dc.windowExtent.height() != 0) {
        sx = dc.viewportExtent.width() / dc.windowExtent.width();
        sy = dc.viewportExtent.height() / dc.windowExtent.height();
    }
    return QTransform(sx, 0, 0, sy, dc.viewportOrigin.x() - dc.windowOrigin.x() * sx,
                      dc.viewportOrigin.y() - dc.windowOrigin.y() * sy);
}

// The device context drawn onto the picture, with the painting budget.
class Player {
  public:
    Player(QSize size, const QTransform& deviceToImage, const DeviceContext& initial)
        : image_(size, QImage::Format_ARGB32_Premultiplied), deviceToImage_(deviceToImage),
          dc_(initial),
          budget_(std::min(OverdrawAllowance * size.width() * size.height(), MaxPaintedPixels)) {
        image_.fill(Qt::transparent);
        painter_.begin(&image_);
        mappingChanged();
    }

    QImage finish() {
        painter_.end();
        return std::move(image_);
    }

    DeviceContext& dc() { return dc_; }
    bool exhausted() const { return budget_ < 0; }

    void mappingChanged() {
        logicalToImage_ = logicalToDevice(dc_) * deviceToImage_;
        painter_.setWorldTransform(logicalToImage_);
    }

    void save() {
        if (saved_.size() < MaxSavedContexts)
            saved_.push_back(dc_);
    }

    // RestoreDC: a negative number counts back from the last save, a positive one counts
    // from the first; one that names no save is refused, as GDI refuses it.
    void restore(std::int32_t which) {
        const auto depth = std::int64_t(saved_.size());
        const std::int64_t level = which < 0 ? depth + which + 1 : which;
        if (which == 0 || level < 1 || level > depth)
            return;
        dc_ = saved_[std::size_t(level - 1)];
        saved_.resize(std::size_t(level - 1));
        mappingChanged();
    }

    void select(const GdiObject& object) {
        if (const auto* pen = std::get_if<QPen>(&object))
            dc_.pen = *pen;
        else if (const auto* brush = std::get_if<QBrush>(&object))
            dc_.brush = *brush;
        else if (const auto* font = std::get_if<LogicalFont>(&object))
            dc_.font = *font;
    }

    void moveTo(QPointF point) { dc_.position = point; }

    void lineTo(QPointF point) {
        polyline(QPolygonF{dc_.position, point});
        dc_.position = point;
    }

    void polylineTo(const QPolygonF& points) {
        if (points.isEmpty())
            return;
        polyline(QPolygonF{dc_.position} + points);
        dc_.position = points.last();
    }

    void polyline(const QPolygonF& points) { polyPolygon({points}, false); }
    void polygon(const QPolygonF& points) { polyPolygon({points}, true); }

    void polyPolygon(const std::vector<QPolygonF>& shapes, bool closed) {
        if (!admit(shapes, closed))
            return;
        QPainterPath path;
        path.setFillRule(dc_.fillRule);
        for (const QPolygonF& shape : shapes) {
            if (shape.size() < 2)
                continue;
            path.addPolygon(shape);
            if (closed)
                path.closeSubpath();
        }
        if (path.isEmpty())
            return;
        painter_.setPen(dc_.pen);
        painter_.setBrush(closed ? dc_.brush : Qt::NoBrush);
        painter_.drawPath(path);
    }

    void rectangle(const QRectF& box) {
        if (!admit({QPolygonF(box)}, true))
            return;
        painter_.setPen(dc_.pen);
        painter_.setBrush(dc_.brush);
        painter_.drawRect(box);
    }

    void ellipse(const QRectF& box) {
        if (!admit({QPolygonF(box)}, true))
            return;
        painter_.setPen(dc_.pen);
        painter_.setBrush(dc_.brush);
        painter_.drawEllipse(box);
    }

    void text(QPointF reference, const QString& text) {
        if (text.isEmpty() || !logicalToImage_.isInvertible())
            return;
        // Only the font's height follows the mapping; the text itself stays upright.
        const double scale = std::hypot(logicalToImage_.m12(), logicalToImage_.m22());
        const double pixels = dc_.font.height > 0 ? dc_.font.height * scale : DefaultTextPixels;
        if (!(pixels <= MaxTextPixels))
            return;
        QFont font = dc_.font.face;
        font.setPixelSize(std::max(1, int(std::lround(pixels))));
        const QFontMetricsF metrics(font);
        const double width = metrics.horizontalAdvance(text);

        // TA_* alignment: TA_RIGHT 2 and TA_CENTER 6 move the reference point to the text's
        // right or middle; TA_BOTTOM 8 and TA_BASELINE 24 to its bottom or baseline. The
        // default is its top left.
        QPointF baseline = logicalToImage_.map(reference);
        const std::uint32_t horizontal = dc_.textAlign & 6;
        const std::uint32_t vertical = dc_.textAlign & 24;
        if (horizontal == 2)
            baseline.rx() -= width;
        else if (horizontal == 6)
            baseline.rx() -= width / 2;
        if (vertical == 0)
            baseline.ry() += metrics.ascent();
        else if (vertical == 8)
            baseline.ry() -= metrics.descent();

        const QRectF box(baseline.x(), baseline.y() - metrics.ascent(), width, metrics.height());
        if (!withinReach(box) || !spend(clippedArea(box) + 1))
            return;
        painter_.save();
        painter_.resetTransform();
        painter_.setFont(font);
        painter_.setPen(dc_.textColor);
        painter_.drawText(baseline, text);
        painter_.restore();
    }

  private:
    static bool withinReach(const QRectF& bounds) {
        // Written so that a NaN fails too.
        return std::abs(bounds.left()) <= MaxReach && std::abs(bounds.right()) <= MaxReach &&
               std::abs(bounds.top()) <= MaxReach && std::abs(bounds.bottom()) <= MaxReach;
    }

    double clampX(double x) const { return std::clamp(x, 0.0, double(image_.width())); }
    double clampY(double y) const { return std::clamp(y, 0.0, double(image_.height())); }

    double clippedArea(const QRectF& bounds) const {
        return (clampX(bounds.right()) - clampX(bounds.left())) *
               (clampY(bounds.bottom()) - clampY(bounds.top()));
    }

    double penWidthOnImage() const {
        if (dc_.pen.style() == Qt::NoPen)
            return 0;
        if (dc_.pen.widthF() == 0)
            return 1;
        const double scale = std::sqrt(std::abs(logicalToImage_.determinant()));
        return std::min(dc_.pen.widthF() * scale, double(image_.width() + image_.height()));
    }

    bool spend(double pixels) {
        budget_ -= pixels;
        return budget_ >= 0;
    }

    // Lets a shape be painted when its mapping is sane and the budget covers the pixels it
    // may touch: its clipped bounds when filled, and along each edge the clipped run of the
    // edge times the pen's width.
    bool admit(const std::vector<QPolygonF>& shapes, bool filled) {
        if (!logicalToImage_.isInvertible())
            return false;
        const double penWidth = penWidthOnImage();
        double cost = 1;
        for (const QPolygonF& shape : shapes) {
            const QPolygonF onImage = logicalToImage_.map(shape);
            const QRectF bounds = onImage.boundingRect();
            if (!withinReach(bounds))
                return false;
            if (filled && dc_.brush.style() != Qt::NoBrush)
                cost += clippedArea(bounds);
            for (qsizetype i = 1; i <= onImage.size(); ++i) {
                if (i == onImage.size() && !filled)
                    break;
                const QPointF a = onImage[i - 1];
                const QPointF b = onImage[i % onImage.size()];
                const double run = std::abs(clampX(b.x()) - clampX(a.x())) +
                                   std::abs(clampY(b.y()) - clampY(a.y()));
                cost += (run + 1) * (penWidth + 1);
            }
        }
        return spend(cost);
    }

    QImage image_;
    QPainter painter_;
    QTransform deviceToImage_;
    QTransform logicalToImage_;
    DeviceContext dc_;
    std::vector<DeviceContext> saved_;
    double budget_;
};

// ---- Enhanced metafiles ----

// EMR_* record types.
enum EnhancedRecord : std::uint32_t {
    EmrPolygon = 3,
    EmrPolyline = 4,
    EmrPolylineTo = 6,
    EmrSetWindowExtEx = 9,
    EmrSetWindowOrgEx = 10,
    EmrSetViewportExtEx = 11,
    EmrSetViewportOrgEx = 12,
    EmrEof = 14,
    EmrSetMapMode = 17,
    EmrSetPolyFillMode = 19,
    EmrSetTextAlign = 22,
    EmrSetTextColor = 24,
    EmrMoveToEx = 27,
    EmrSaveDc = 33,
    EmrRestoreDc = 34,
    EmrSelectObject = 37,
    EmrCreatePen = 38,
    EmrCreateBrushIndirect = 39,
    EmrDeleteObject = 40,
    EmrEllipse = 42,
    EmrRectangle = 43,
    EmrLineTo = 54,
    EmrExtCreateFontIndirectW = 82,
    EmrExtTextOutW = 84,
    EmrPolygon16 = 86,
    EmrPolyline16 = 87,
    EmrPolylineTo16 = 89,
    EmrPolyPolyline16 = 90,
    EmrPolyPolygon16 = 91,
    EmrExtCreatePen = 95,
};

constexpr std::uint32_t StockObjectFlag = 0x80000000;

// Stock objects by number: brushes WHITE 0, LTGRAY 1, GRAY 2, DKGRAY 3, BLACK 4, NULL 5;
// pens WHITE 6, BLACK 7, NULL 8; fonts 10 to 17 (but 15, the palette).
std::optional<GdiObject> stockObject(std::uint32_t number) {
    switch (number) {
    case 0:
        return QBrush(Qt::white);
    case 1:
        return QBrush(QColor(0xC0, 0xC0, 0xC0));
    case 2:
        return QBrush(QColor(0x80, 0x80, 0x80));
    case 3:
        return QBrush(QColor(0x40, 0x40, 0x40));
    case 4:
        return QBrush(Qt::black);
    case 5:
        return QBrush(Qt::NoBrush);
    case 6:
        return makePen(0, 0, Qt::white);
    case 7:
        return makePen(0, 0, Qt::black);
    case 8:
        return QPen(Qt::NoPen);
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 16:
    case 17:
        return LogicalFont{};
    default:
        return std::nullopt;
    }
}

class EnhancedPlayer {
  public:
    explicit EnhancedPlayer(Player& player) : player_(player) {}

    void play(std::span<const std::uint8_t> file) {
        std::size_t offset = 0;
        for (int played = 0; played < MaxRecords && !player_.exhausted(); ++played) {
            // Every record: 0 type, 4 size in bytes (at least these 8, a multiple of 4).
            const Record head(file.subspan(offset));
            if (!head.holds(0, 8))
                return;
            const std::uint32_t type = head.u32(0);
            const std::uint32_t size = head.u32(4);
            if (size < 8 || size % 4 != 0 || !head.holds(0, size) || type == EmrEof)
                return;
            playRecord(type, Record(file.subspan(offset, size)));
            offset += size;
        }
    }

  private:
    static QPointF point(const Record& r, std::uint64_t offset) {
        return QPointF(r.i32(offset), r.i32(offset + 4));
    }
    static QRectF box(const Record& r, std::uint64_t offset) {
        return corners(r.i32(offset), r.i32(offset + 4), r.i32(offset + 8), r.i32(offset + 12));
    }
    static QSizeF extent(const Record& r, std::uint64_t offset) {
        return QSizeF(r.i32(offset), r.i32(offset + 4));
    }

    void playRecord(std::uint32_t type, const Record& r) {
        DeviceContext& dc = player_.dc();
        switch (type) {
        // One value or point at 8.
        case EmrSetWindowExtEx:
        case EmrSetWindowOrgEx:
        case EmrSetViewportExtEx:
        case EmrSetViewportOrgEx:
            if (!r.holds(8, 8))
                return;
            if (type == EmrSetWindowExtEx)
                dc.windowExtent = extent(r, 8);
            else if (type == EmrSetWindowOrgEx)
                dc.windowOrigin = point(r, 8);
            else if (type == EmrSetViewportExtEx)
                dc.viewportExtent = extent(r, 8);
            else
                dc.viewportOrigin = point(r, 8);
            player_.mappingChanged();
            return;
        case EmrSetMapMode:
            if (r.holds(8, 4)) {
                dc.mapMode = r.u32(8);
                player_.mappingChanged();
            }
            return;
        case EmrSetPolyFillMode: // ALTERNATE 1, WINDING 2
            if (r.holds(8, 4))
                dc.fillRule = r.u32(8) == 2 ? Qt::WindingFill : Qt::OddEvenFill;
            return;
        case EmrSetTextAlign:
            if (r.holds(8, 4))
                dc.textAlign = r.u32(8);
            return;
        case EmrSetTextColor:
            if (r.holds(8, 4))
                dc.textColor = colorRef(r.u32(8));
            return;
        case EmrMoveToEx:
            if (r.holds(8, 8))
                player_.moveTo(point(r, 8));
            return;
        case EmrLineTo:
            if (r.holds(8, 8))
                player_.lineTo(point(r, 8));
            return;
        case EmrSaveDc:
            player_.save();
            return;
        case EmrRestoreDc:
            if (r.holds(8, 4))
                player_.restore(r.i32(8));
            return;
        case EmrSelectObject:
            if (r.holds(8, 4))
                select(r.u32(8));
            return;
        case EmrDeleteObject:
            if (r.holds(8, 4))
                objects_.erase(r.u32(8));
            return;
        // 8 index, then LOGPEN: 12 style, 16 width (x; y unused), 24 colour.
        case EmrCreatePen:
            if (r.holds(8, 20))
                create(r.u32(8), makePen(r.u32(12), r.i32(16), colorRef(r.u32(24))));
            return;
        // 8 index, 12..27 an optional bitmap's place, then EXTLOGPEN: 28 style, 32 width,
        // 36 brush style, 40 colour. Only geometric pens (0x10000) take their width.
        case EmrExtCreatePen:
            if (r.holds(8, 36)) {
                const std::uint32_t style = r.u32(28);
                const double width = style & 0x10000 ? double(r.u32(32)) : 0;
                create(r.u32(8), r.u32(36) == 1 ? QPen(Qt::NoPen)
                                                : makePen(style, width, colorRef(r.u32(40))));
            }
            return;
        // 8 index, then LOGBRUSH: 12 style, 16 colour, 20 hatch.
        case EmrCreateBrushIndirect:
            if (r.holds(8, 16))
                create(r.u32(8), makeBrush(r.u32(12), colorRef(r.u32(16)), r.u32(20)));
            return;
        // 8 index, then LOGFONTW: 12 height, 28 weight, 32 italic, 33 underline,
        // 34 strike-out, 40 face name (32 UTF-16 units, ended by a 0 if shorter).
        case EmrExtCreateFontIndirectW:
            if (r.holds(8, 32)) {
                QString face;
                for (std::uint64_t i = 0; i < 32 && r.holds(40 + 2 * i, 2) && r.u16(40 + 2 * i);
                     ++i)
                    face.append(QChar(r.u16(40 + 2 * i)));
                create(r.u32(8),
                       makeFont(r.i32(12), r.i32(28), r.u8(32), r.u8(33), r.u8(34), face));
            }
            return;
        case EmrRectangle:
            if (r.holds(8, 16))
                player_.rectangle(box(r, 8));
            return;
        case EmrEllipse:
            if (r.holds(8, 16))
                player_.ellipse(box(r, 8));
            return;
        // 8 bounds, 24 point count, 28 points.
        case EmrPolygon:
        case EmrPolyline:
        case EmrPolylineTo:
        case EmrPolygon16:
        case EmrPolyline16:
        case EmrPolylineTo16:
            playPoly(type, r);
            return;
        case EmrPolyPolyline16:
        case EmrPolyPolygon16:
            playPolyPoly(type == EmrPolyPolygon16, r);
            return;
        case EmrExtTextOutW:
            playText(r);
            return;
        default:
            return;
        }
    }

    void playPoly(std::uint32_t type, const Record& r) {
        if (!r.holds(24, 4))
            return;
        const bool wide = type == EmrPolygon || type == EmrPolyline || type == EmrPolylineTo;
        const auto points = readPoints(r, 28, r.u32(24), wide ? 4 : 2);
        if (!points)
            return;
        if (type == EmrPolygon || type == EmrPolygon16)
            player_.polygon(*points);
        else if (type == EmrPolyline || type == EmrPolyline16)
            player_.polyline(*points);
        else
            player_.polylineTo(*points);
    }

    // 8 bounds, 24 shape count, 28 point count, 32 the shapes' point counts (32-bit), then
    // the points of all shapes.
    void playPolyPoly(bool closed, const Record& r) {
        if (!r.holds(24, 8))
            return;
        const std::uint64_t shapeCount = r.u32(24);
        if (!r.holds(32, shapeCount * 4))
            return;
        const auto points = readPoints(r, 32 + shapeCount * 4, r.u32(28), 2);
        if (!points)
            return;
        std::vector<QPolygonF> shapes;
        shapes.reserve(shapeCount);
        qsizetype next = 0;
        for (std::uint64_t i = 0; i < shapeCount; ++i) {
            const std::uint32_t count = r.u32(32 + i * 4);
            if (count > std::uint64_t(points->size() - next))
                return;
            shapes.push_back(points->mid(next, qsizetype(count)));
            next += qsizetype(count);
        }
        player_.polyPolygon(shapes, closed);
    }

    // 8 bounds, 24 graphics mode, 28/32 scales, then EMRTEXT: 36 reference point,
    // 44 character count, 48 string offset from the record's start (UTF-16).
    void playText(const Record& r) {
        if (!r.holds(36, 16))
            return;
        const std::uint64_t length = r.u32(44);
        const std::uint64_t offset = r.u32(48);
        if (!r.holds(offset, length * 2))
            return;
        QString text;
        text.reserve(qsizetype(std::min(length, MaxTextLength)));
        for (std::uint64_t i = 0; i < std::min(length, MaxTextLength); ++i)
            text.append(QChar(r.u16(offset + 2 * i)));
        player_.text(point(r, 36), text);
    }

    void create(std::uint32_t index, GdiObject object) {
        if (index & StockObjectFlag)
            return;
        if (objects_.size() < MaxEnhancedObjects || objects_.contains(index))
            objects_[index] = std::move(object);
    }

    void select(std::uint32_t index) {
        if (index & StockObjectFlag) {
            if (const auto stock = stockObject(index & ~StockObjectFlag))
                player_.select(*stock);
            return;
        }
        if (const auto found = objects_.find(index); found != objects_.end())
            player_.select(found->second);
    }

    Player& player_;
    std::unordered_map<std::uint32_t, GdiObject> objects_;
};

// ---- Windows metafiles ----

// META_* function numbers.
enum WindowsRecord : std::uint16_t {
    MetaEof = 0x0000,
    MetaSaveDc = 0x001E,
    MetaCreatePalette = 0x00F7,
    MetaSetPolyFillMode = 0x0106,
    MetaRestoreDc = 0x0127,
    MetaSelectObject = 0x012D,
    MetaSetTextAlign = 0x012E,
    MetaDibCreatePatternBrush = 0x0142,
    MetaDeleteObject = 0x01F0,
    MetaCreatePatternBrush = 0x01F9,
    MetaSetTextColor = 0x0209,
    MetaSetWindowOrg = 0x020B,
    MetaSetWindowExt = 0x020C,
    MetaLineTo = 0x0213,
    MetaMoveTo = 0x0214,
    MetaCreatePenIndirect = 0x02FA,
    MetaCreateFontIndirect = 0x02FB,
    MetaCreateBrushIndirect = 0x02FC,
    MetaPolygon = 0x0324,
    MetaPolyline = 0x0325,
    MetaEllipse = 0x0418,
    MetaRectangle = 0x041B,
    MetaTextOut = 0x0521,
    MetaPolyPolygon = 0x0538,
    MetaCreateRegion = 0x06FF,
    MetaExtTextOut = 0x0A32,
};

class WindowsPlayer {
  public:
    explicit WindowsPlayer(Player& player) : player_(player) {}

    void play(std::span<const std::uint8_t> records) {
        std::size_t offset = 0;
        for (int played = 0; played < MaxRecords && !player_.exhausted(); ++played) {
            // Every record: 0 size in 16-bit words (at least these 3), 4 function number.
            const Record head(records.subspan(offset));
            if (!head.holds(0, 6))
                return;
            const std::uint64_t size = std::uint64_t(head.u32(0)) * 2;
            const std::uint16_t function = head.u16(4);
            if (size < 6 || !head.holds(0, size) || function == MetaEof)
                return;
            playRecord(function, Record(records.subspan(offset, size)));
            offset += size;
        }
    }

  private:
    // Points and boxes are stored y before x, bottom-right before top-left.
    static QPointF point(const Record& r, std::uint64_t offset) {
        return QPointF(r.i16(offset + 2), r.i16(offset));
    }
    static QRectF box(const Record& r, std::uint64_t offset) {
        return corners(r.i16(offset + 6), r.i16(offset + 4), r.i16(offset + 2), r.i16(offset));
    }

    void playRecord(std::uint16_t function, const Record& r) {
        DeviceContext& dc = player_.dc();
        // The parameters start at 6. The viewport stays the picture, so records that set
        // the viewport or the mapping mode are skipped with the other unknown ones.
        switch (function) {
        case MetaSetWindowOrg:
        case MetaSetWindowExt:
            if (!r.holds(6, 4))
                return;
            if (function == MetaSetWindowOrg)
                dc.windowOrigin = point(r, 6);
            else
                dc.windowExtent = QSizeF(r.i16(8), r.i16(6));
            player_.mappingChanged();
            return;
        case MetaSetPolyFillMode:
            if (r.holds(6, 2))
                dc.fillRule = r.u16(6) == 2 ? Qt::WindingFill : Qt::OddEvenFill;
            return;
        case MetaSetTextAlign:
            if (r.holds(6, 2))
                dc.textAlign = r.u16(6);
            return;
        case MetaSetTextColor:
            if (r.holds(6, 4))
                dc.textColor = colorRef(r.u32(6));
            return;
        case MetaMoveTo:
            if (r.holds(6, 4))
                player_.moveTo(point(r, 6));
            return;
        case MetaLineTo:
            if (r.holds(6, 4))
                player_.lineTo(point(r, 6));
            return;
        case MetaSaveDc:
            player_.save();
            return;
        case MetaRestoreDc:
            if (r.holds(6, 2))
                player_.restore(r.i16(6));
            return;
        case MetaSelectObject:
            if (r.holds(6, 2))
                select(r.u16(6));
            return;
        case MetaDeleteObject:
            if (r.holds(6, 2))
                remove(r.u16(6));
            return;
        // A created object takes its slot even when its record is too short to read, so
        // that the objects after it keep their numbers.
        // LOGPEN16: 6 style, 8 width (x; y unused), 12 colour.
        case MetaCreatePenIndirect:
            create(r.holds(6, 10) ? GdiObject(makePen(r.u16(6), r.i16(8), colorRef(r.u32(12))))
                                  : Placeholder{});
            return;
        // LOGBRUSH16: 6 style, 8 colour, 12 hatch.
        case MetaCreateBrushIndirect:
            create(r.holds(6, 8) ? GdiObject(makeBrush(r.u16(6), colorRef(r.u32(8)), r.u16(12)))
                                 : Placeholder{});
            return;
        // LOGFONT16: 6 height, 14 weight, 16 italic, 17 underline, 18 strike-out,
        // 24 face name (up to 32 bytes, ended by a 0 if shorter).
        case MetaCreateFontIndirect:
            if (r.holds(6, 13)) {
                QString face;
                for (std::uint64_t i = 0; i < 32 && r.holds(24 + i, 1) && r.u8(24 + i); ++i)
                    face.append(QChar(r.u8(24 + i)));
                create(makeFont(r.i16(6), r.i16(14), r.u8(16), r.u8(17), r.u8(18), face));
            } else {
                create(Placeholder{});
            }
            return;
        case MetaCreatePalette:
        case MetaCreatePatternBrush:
        case MetaDibCreatePatternBrush:
        case MetaCreateRegion:
            create(Placeholder{});
            return;
        case MetaRectangle:
            if (r.holds(6, 8))
                player_.rectangle(box(r, 6));
            return;
        case MetaEllipse:
            if (r.holds(6, 8))
                player_.ellipse(box(r, 6));
            return;
        // 6 point count, 8 points as (x, y): the one place x comes first.
        case MetaPolyline:
        case MetaPolygon:
            if (r.holds(6, 2) && r.i16(6) >= 0) {
                if (const auto points = readPoints(r, 8, std::uint64_t(r.i16(6)), 2))
                    player_.polyPolygon({*points}, function == MetaPolygon);
            }
            return;
        case MetaPolyPolygon:
            playPolyPolygon(r);
            return;
        case MetaTextOut:
            playTextOut(r);
            return;
        case MetaExtTextOut:
            playExtTextOut(r);
            return;
        default:
            return;
        }
    }

    // 6 polygon count, 8 the polygons' point counts (16-bit), then all their points.
    void playPolyPolygon(const Record& r) {
        if (!r.holds(6, 2))
            return;
        const std::uint64_t shapeCount = r.u16(6);
        if (!r.holds(8, shapeCount * 2))
            return;
        std::vector<QPolygonF> shapes;
        std::uint64_t offset = 8 + shapeCount * 2;
        for (std::uint64_t i = 0; i < shapeCount; ++i) {
            const auto points = readPoints(r, offset, r.u16(8 + i * 2), 2);
            if (!points)
                return;
            shapes.push_back(*points);
            offset += std::uint64_t(points->size()) * 4;
        }
        player_.polyPolygon(shapes, true);
    }

    static QString latin1(const Record& r, std::uint64_t offset, std::uint64_t length) {
        QString text;
        for (std::uint64_t i = 0; i < std::min(length, MaxTextLength); ++i)
            text.append(QChar(r.u8(offset + i)));
        return text;
    }

    // 6 length, 8 the string (padded to an even length), then y and x.
    void playTextOut(const Record& r) {
        if (!r.holds(6, 2) || r.i16(6) < 0)
            return;
        const std::uint64_t length = std::uint64_t(r.i16(6));
        const std::uint64_t padded = length + length % 2;
        if (!r.holds(8, padded + 4))
            return;
        player_.text(point(r, 8 + padded), latin1(r, 8, length));
    }

    // 6 y, 8 x, 10 length, 12 options, 14 a clipping rectangle when the options hold
    // ETO_OPAQUE (2) or ETO_CLIPPED (4), then the string.
    void playExtTextOut(const Record& r) {
        if (!r.holds(6, 8) || r.i16(10) < 0)
            return;
        const std::uint64_t length = std::uint64_t(r.i16(10));
        const std::uint64_t stringAt = r.u16(12) & 6 ? 22 : 14;
        if (!r.holds(stringAt, length))
            return;
        player_.text(point(r, 6), latin1(r, stringAt, length));
    }

    // The lowest free slot: one freed earlier, else the next never used.
    void create(GdiObject object) {
        if (!freeSlots_.empty()) {
            slots_[*freeSlots_.begin()] = std::move(object);
            freeSlots_.erase(freeSlots_.begin());
        } else if (slots_.size() < MaxWindowsObjects) {
            slots_.emplace_back(std::move(object));
        }
    }

    void select(std::uint16_t slot) {
        if (slot < slots_.size() && slots_[slot])
            player_.select(*slots_[slot]);
    }

    void remove(std::uint16_t slot) {
        if (slot < slots_.size() && slots_[slot]) {
            slots_[slot].reset();
            freeSlots_.insert(slot);
        }
    }

    Player& player_;
    std::vector<std::optional<GdiObject>> slots_;
    std::set<std::uint16_t> freeSlots_;
};

} // namespace

QImage renderEnhancedMetafile(std::span<const std::uint8_t> file, QSize size, QRectF frame) {
    if (size.isEmpty())
        return {};
    // The frame fills the picture.
    QTransform deviceToImage;
    if (frame.width() != 0 && frame.height() != 0)
        deviceToImage =
            QTransform::fromTranslate(-frame.left(), -frame.top()) *
            QTransform::fromScale(size.width() / frame.width(), size.height() / frame.height());
    Player player(size, deviceToImage, DeviceContext{});
    EnhancedPlayer(player).play(file);
    return player.finish();
}

QImage renderWindowsMetafile(std::span<const std::uint8_t> records, QSize size, QRectF box) {
    if (size.isEmpty())
        return {};
    // Shown as a placeable metafile is: its box is the window and the picture the viewport.
    DeviceContext dc;
    dc.mapMode = MmAnisotropic;
    dc.windowOrigin = box.topLeft();
    dc.windowExtent = box.size();
    dc.viewportExtent = QSizeF(size);
    Player player(size, QTransform(), dc);
    WindowsPlayer(player).play(records);
    return player.finish();
}

} // namespace nuvarel
