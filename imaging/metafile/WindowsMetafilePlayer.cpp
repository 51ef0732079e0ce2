// Windows metafile (WMF) records, played onto a metafile::Player.
//
// A WMF record is a 32-bit length in 16-bit words and a 16-bit function number. Its
// parameters follow as 16-bit words in the reverse order of the call's arguments, so a
// point is stored y first. Created objects (pens, brushes, fonts, palettes, regions) take
// the lowest free slot of the object table and are named by that slot.

#include "imaging/metafile/WindowsMetafilePlayer.h"

#include "imaging/metafile/GdiObjects.h"
#include "imaging/metafile/MetafileRecord.h"
#include "imaging/metafile/MetafileRecordTypes.h"

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

namespace nuvarel::metafile {
namespace {

// Slots are numbered in 16 bits, which also bounds the table a hostile file can grow.
constexpr std::size_t MaxWindowsObjects = 0xFFFF;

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

void playWindowsRecords(std::span<const std::uint8_t> records, Player& player) {
    WindowsPlayer(player).play(records);
}

} // namespace nuvarel::metafile
