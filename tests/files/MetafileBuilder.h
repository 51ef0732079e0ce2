#pragma once

#include "files/ByteWriter.h"
#include "imaging/metafile/MetafileRecordTypes.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace nuvarel::test {

// Writes metafiles in memory, record by record:
//
//     auto emf = EmfBuilder().select(0x80000004).rectangle(10, 10, 30, 30).build();
//     auto wmf = WmfBuilder({0, 0, 192, 96, 192}).rectangle(10, 10, 20, 20).build();
//
// record() writes the record's head from its parameters; raw() appends bytes as they are,
// for records whose own length is wrong.

using MetafilePoints = std::vector<std::pair<int, int>>;

// ---- Enhanced metafiles ----

struct EmfHeader {
    int bounds[4] = {0, 0, 95, 47};
    int frame[4] = {0, 0, 2540, 1270}; // 0.01 mm: 1 x 0.5 inch, 96 x 48 at 96 dpi
    int devicePixels = 960;            // per 254 mm: a 96 dpi reference device
    // Stored in the header record's size field; the record itself is always its 88 bytes.
    std::uint32_t headerSize = 88;
};

// An enhanced metafile: the header record, the records, EMR_EOF; the header's record count
// and file size fields are those of the whole file.
class EmfBuilder {
  public:
    explicit EmfBuilder(EmfHeader header = {}) : header_(header) {}

    // A record of `type`, its length rounded up to whole 4-byte words.
    EmfBuilder& record(std::uint32_t type, const Le& params = {});
    EmfBuilder& raw(const Le& bytes);
    EmfBuilder& rectangle(int left, int top, int right, int bottom);
    EmfBuilder& select(std::uint32_t index);

    std::vector<std::uint8_t> build() const;

  private:
    EmfHeader header_;
    Le records_;
    std::uint32_t count_ = 0;
};

// The parameters of the "16" polygon records: bounds, point count, 16-bit points.
Le emfPoly16(const MetafilePoints& points);
// EMR_EXTTEXTOUTW's parameters: `text` at its reference point (x, y), without clipping or
// character spacing.
Le emfTextOut(int x, int y, const std::u16string& text);

// ---- Placeable Windows metafiles ----

struct WmfBox {
    int left = 0, top = 0, right = 96, bottom = 48;
    unsigned unitsPerInch = 96; // one unit a picture pixel
};

// A placeable Windows metafile: the placeable header with its checksum, the metafile's own
// header, the records, META_EOF.
class WmfBuilder {
  public:
    explicit WmfBuilder(WmfBox box = {}) : box_(box) {}

    // A record of `function`; its length counts the parameters' whole words.
    WmfBuilder& record(std::uint16_t function, const Le& params = {});
    WmfBuilder& raw(const Le& bytes);
    WmfBuilder& rectangle(int left, int top, int right, int bottom);

    std::vector<std::uint8_t> build() const;
    // Without the placeable header: a plain Windows metafile.
    std::vector<std::uint8_t> buildPlain() const;

  private:
    WmfBox box_;
    Le records_;
};

// Sets the placeable header's checksum (bytes 20..21), the XOR of its first ten words: for a
// header changed after it was built.
std::vector<std::uint8_t> sealPlaceableHeader(std::vector<std::uint8_t> bytes);

// The parameters of META_POLYGON and META_POLYLINE: point count, points.
Le wmfPoints(const MetafilePoints& points);

} // namespace nuvarel::test
