/*
 * Builds enhanced and placeable Windows metafiles. Each builder collects encoded records in
 * records_ through record() or raw(). build() then writes a header in front and an end-of-file
 * record behind. emfPoly16(), emfTextOut() and wmfPoints() only make parameter blocks for
 * record(). sealPlaceableHeader() recomputes the checksum that WmfBuilder::build() writes.
 */
#include "files/MetafileBuilder.h"

namespace nuvarel::test {

using namespace metafile;

namespace {
constexpr std::uint32_t EmfSignature = 0x464D4520; // " EMF"
constexpr std::uint32_t PlaceableKey = 0x9AC6CDD7;
} // namespace

EmfBuilder& EmfBuilder::record(std::uint32_t type, const Le& params) {
    Le record;
    // The size counts the 8-byte head plus the parameters rounded up to whole words: 6 parameter
    // bytes give 8 + 8 = 16.
    record.u32(type).u32(std::uint32_t(8 + (params.bytes.size() + 3) / 4 * 4));
    record.append(params.bytes);
    while (record.bytes.size() % 4)
        record.u8(0);
    records_.append(record.bytes);
    // Only record() adds to count_; bytes appended through raw() are not counted in the header's
    // record count.
    ++count_;
    return *this;
}

EmfBuilder& EmfBuilder::raw(const Le& bytes) {
    records_.append(bytes.bytes);
    return *this;
}

EmfBuilder& EmfBuilder::rectangle(int left, int top, int right, int bottom) {
    return record(EmrRectangle, Le().i32(left).i32(top).i32(right).i32(bottom));
}

EmfBuilder& EmfBuilder::select(std::uint32_t index) {
    return record(EmrSelectObject, Le().u32(index));
}

std::vector<std::uint8_t> EmfBuilder::build() const {
    // EMR_HEADER: 0 type, 4 size, 8 bounds, 24 frame, 40 signature, 44 version, 48 file
    // size, 52 record count, 56 handles, 58 reserved, 60 description length and offset,
    // 68 palette entries, 72 reference device in pixels, 80 in millimetres.
    Le file;
    file.u32(1).u32(header_.headerSize);
    for (int v : header_.bounds)
        file.i32(v);
    for (int v : header_.frame)
        file.i32(v);
    // The record count adds 2 for the header and EOF records; the 0 is the file size, patched once
    // the whole file is known.
    file.u32(EmfSignature).u32(0x10000).u32(0).u32(count_ + 2);
    file.u16(8).u16(0).u32(0).u32(0).u32(0);
    file.i32(header_.devicePixels).i32(header_.devicePixels).i32(254).i32(254);
    file.append(records_.bytes);
    // EMR_EOF, 20 bytes: no palette entries, palette offset 16, and its own size repeated last.
    file.u32(EmrEof).u32(20).u32(0).u32(16).u32(20);
    // The file size is written last, into byte 48, after every record and EOF are in place.
    put32(file.bytes, 48, std::uint32_t(file.bytes.size()));
    return file.bytes;
}

Le emfPoly16(const MetafilePoints& points) {
    return Le().i32(0).i32(0).i32(0).i32(0).u32(std::uint32_t(points.size())).points16(points);
}

Le emfTextOut(int x, int y, const std::u16string& text) {
    Le params;
    params.i32(0).i32(0).i32(0).i32(0).u32(1).u32(0).u32(0);             // bounds, mode, scales
    // 76 is 8 bytes of record head plus the 68 parameter bytes before the string.
    params.i32(x).i32(y).u32(std::uint32_t(text.size())).u32(76).u32(0); // string at 76
    params.i32(0).i32(0).i32(0).i32(0).u32(0); // rectangle, spacing offset
    for (char16_t c : text)
        params.u16(c);
    return params;
}

WmfBuilder& WmfBuilder::record(std::uint16_t function, const Le& params) {
    // The size is in 16-bit words: 3 for the size and function fields plus the parameters, an odd
    // last byte not counted. A rectangle's 8 bytes give 7 words.
    records_.u32(std::uint32_t(3 + params.bytes.size() / 2)).u16(function);
    records_.append(params.bytes);
    return *this;
}

WmfBuilder& WmfBuilder::raw(const Le& bytes) {
    records_.append(bytes.bytes);
    return *this;
}

WmfBuilder& WmfBuilder::rectangle(int left, int top, int right, int bottom) {
    // The rectangle's coordinates are written in reverse order: bottom, right, top, left.
    return record(MetaRectangle, Le().i16(bottom).i16(right).i16(top).i16(left));
}

std::vector<std::uint8_t> WmfBuilder::buildPlain() const {
    // META_HEADER: 0 type, 2 header size in words, 4 version, 6 file size in words,
    // 10 object count, 12 largest record in words, 16 unused.
    Le file;
    // The file size is 9 header words, then the records, then the 3 words of META_EOF.
    const auto words = std::uint32_t(9 + records_.bytes.size() / 2 + 3);
    file.u16(1).u16(9).u16(0x0300).u32(words).u16(4).u32(words).u16(0);
    file.append(records_.bytes);
    file.u32(3).u16(MetaEof);
    return file.bytes;
}

std::vector<std::uint8_t> WmfBuilder::build() const {
    // Placeable header: 0 key, 4 handle, 6 box, 14 units per inch, 16 reserved, 20 checksum.
    Le file;
    file.u32(PlaceableKey).u16(0);
    file.i16(box_.left).i16(box_.top).i16(box_.right).i16(box_.bottom);
    // The checksum is written as 0 here and filled in by sealPlaceableHeader().
    file.u16(box_.unitsPerInch).u32(0).u16(0);
    file.append(buildPlain());
    return sealPlaceableHeader(file.bytes);
}

std::vector<std::uint8_t> sealPlaceableHeader(std::vector<std::uint8_t> bytes) {
    unsigned checksum = 0;
    // XORs the ten little-endian words at bytes 0 to 19.
    for (std::size_t offset = 0; offset < 20; offset += 2)
        checksum ^= bytes[offset] | bytes[offset + 1] << 8;
    put16(bytes, 20, checksum);
    return bytes;
}

Le wmfPoints(const MetafilePoints& points) {
    return Le().i16(int(points.size())).points16(points);
}

} // namespace nuvarel::test
