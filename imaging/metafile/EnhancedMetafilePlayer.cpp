// Enhanced metafile (EMF) records, played onto a metafile::Player.
//
// An EMF record is a 32-bit type and a 32-bit length in bytes, a multiple of 4. Its
// parameters are 32-bit unless the record's name ends in "16". Objects are named by the
// index their creating record gives; indexes with the top bit set are stock objects.

#include "imaging/metafile/EnhancedMetafilePlayer.h"

#include "imaging/metafile/GdiObjects.h"
#include "imaging/metafile/MetafileRecord.h"
#include "imaging/metafile/MetafileRecordTypes.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <vector>

namespace nuvarel::metafile {
namespace {

// Keeps a file that creates object after object from growing the table without end.
constexpr std::size_t MaxEnhancedObjects = 1 << 16;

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

} // namespace

void playEnhancedRecords(std::span<const std::uint8_t> file, Player& player) {
    EnhancedPlayer(player).play(file);
}

} // namespace nuvarel::metafile
