#include "imaging/core/BitmapImage.h"

#include "imaging/core/ChannelBits.h"
#include "imaging/core/VectorState.h"

#include <atomic>
#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define NUVAREL_X86 1
#endif

namespace nuvarel {
namespace {

constexpr std::uint32_t Opaque = 0xFF000000u;

std::atomic<RowLoops> widestLoops{RowLoops::Avx2};

bool allowed(RowLoops loops) {
    return loops <= widestLoops.load(std::memory_order_relaxed);
}

std::uint32_t screenPixel(ColorValue c) {
    return Opaque | std::uint32_t(redOf(c)) << 16 | std::uint32_t(greenOf(c)) << 8 | blueOf(c);
}

std::uint32_t fromBgr(const std::uint8_t* p) {
    return Opaque | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}

std::uint32_t fromGrey(std::uint8_t level) {
    return Opaque | std::uint32_t(level) * 0x010101u;
}

// The 8-8-8 layout is 0x??RRGGBB in memory; the unused byte becomes opaque.
static_assert(std::endian::native == std::endian::little, "pixels are read as little-endian");
std::uint32_t fromXrgb(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v | Opaque;
}

#ifdef NUVAREL_X86
// The 24- and 32-bit vector loops write 16 pixels at a time past the cache: the screen's
// memory is written once and not read back while painting, and a large frame would only
// push everything else out of the cache (measured: a fifth less time for a 1080p 32-bit
// paint). Streaming wants 16-byte aligned stores, so each row starts pixel by pixel up to
// that boundary, and ends with a fence that orders the streamed stores before anything
// written after the paint.
bool unaligned(const std::uint32_t* out) {
    return (reinterpret_cast<std::uintptr_t>(out) & 15) != 0;
}

// Sixteen BGR pixels (48 bytes) at a time: each 16-byte load is shuffled into four 0RGB
// words, then made opaque.
__attribute__((target("ssse3"))) void bgrRowSsse3(const std::uint8_t* in, std::uint32_t* out,
                                                  int count) {
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i opaque = _mm_set1_epi32(int(Opaque));
    int i = 0;
    for (; i < count && unaligned(out + i); ++i)
        out[i] = fromBgr(in + 3 * i);
    for (; i + 16 <= count; i += 16) {
        const auto* p = reinterpret_cast<const __m128i*>(in + 3 * std::size_t(i));
        const __m128i a = _mm_loadu_si128(p);
        const __m128i b = _mm_loadu_si128(p + 1);
        const __m128i c = _mm_loadu_si128(p + 2);
        auto* o = reinterpret_cast<__m128i*>(out + i);
        _mm_stream_si128(o, _mm_or_si128(_mm_shuffle_epi8(a, spread), opaque));
        _mm_stream_si128(o + 1,
                         _mm_or_si128(_mm_shuffle_epi8(_mm_alignr_epi8(b, a, 12), spread), opaque));
        _mm_stream_si128(o + 2,
                         _mm_or_si128(_mm_shuffle_epi8(_mm_alignr_epi8(c, b, 8), spread), opaque));
        _mm_stream_si128(o + 3,
                         _mm_or_si128(_mm_shuffle_epi8(_mm_srli_si128(c, 4), spread), opaque));
    }
    _mm_sfence();
    for (; i < count; ++i)
        out[i] = fromBgr(in + 3 * std::size_t(i));
}

bool hasSsse3() {
    static const bool has = __builtin_cpu_supports("ssse3");
    return has && allowed(RowLoops::Ssse3);
}

bool hasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has && allowed(RowLoops::Avx2);
}

// SSE2 is part of every x86-64 processor.
bool hasSse2() {
    return allowed(RowLoops::Sse2);
}

// Sixteen grey levels at a time: the 16 bytes stand in both halves of a 256-bit register, and
// one shuffle per eight pixels spreads each level over the three colour bytes. A quarter
// fewer instructions per pixel than the 128-bit loop below, which the 8 MB a 1080p frame
// fills on screen rewards.
__attribute__((target("avx2"))) void greyRowAvx2(const std::uint8_t* in, std::uint32_t* out,
                                                 int count) {
    const __m256i opaque = _mm256_set1_epi32(int(Opaque));
    const __m256i first = _mm256_setr_epi8(0, 0, 0, -1, 1, 1, 1, -1, 2, 2, 2, -1, 3, 3, 3, -1, 4, 4,
                                           4, -1, 5, 5, 5, -1, 6, 6, 6, -1, 7, 7, 7, -1);
    const __m256i second = _mm256_add_epi8(first, _mm256_set1_epi8(8)); // -1 stays negative
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256i v =
            _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)));
        auto* o = reinterpret_cast<__m256i*>(out + i);
        _mm256_storeu_si256(o, _mm256_or_si256(_mm256_shuffle_epi8(v, first), opaque));
        _mm256_storeu_si256(o + 1, _mm256_or_si256(_mm256_shuffle_epi8(v, second), opaque));
    }
    for (; i < count; ++i)
        out[i] = fromGrey(in[i]);
}
#endif

void bgrRow(const std::uint8_t* in, std::uint32_t* out, int count) {
#ifdef NUVAREL_X86
    if (hasSsse3())
        return bgrRowSsse3(in, out, count);
#endif
    for (int i = 0; i < count; ++i)
        out[i] = fromBgr(in + 3 * std::size_t(i));
}

// Grey levels i -> 0xFFiiiiii, by doubling each byte twice. Ordinary stores: with a quarter
// of the bytes to read, the paint of a grey frame is served best from the cache.
void greyRow(const std::uint8_t* in, std::uint32_t* out, int count) {
    int i = 0;
#ifdef NUVAREL_X86
    if (hasAvx2())
        return greyRowAvx2(in, out, count);
    const __m128i opaque = _mm_set1_epi32(int(Opaque));
    for (; hasSse2() && i + 16 <= count; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i lo = _mm_unpacklo_epi8(v, v);
        const __m128i hi = _mm_unpackhi_epi8(v, v);
        auto* o = reinterpret_cast<__m128i*>(out + i);
        _mm_storeu_si128(o, _mm_or_si128(_mm_unpacklo_epi16(lo, lo), opaque));
        _mm_storeu_si128(o + 1, _mm_or_si128(_mm_unpackhi_epi16(lo, lo), opaque));
        _mm_storeu_si128(o + 2, _mm_or_si128(_mm_unpacklo_epi16(hi, hi), opaque));
        _mm_storeu_si128(o + 3, _mm_or_si128(_mm_unpackhi_epi16(hi, hi), opaque));
    }
#endif
    for (; i < count; ++i)
        out[i] = fromGrey(in[i]);
}

void xrgbRow(const std::uint8_t* in, std::uint32_t* out, int count) {
    int i = 0;
#ifdef NUVAREL_X86
    const __m128i opaque = _mm_set1_epi32(int(Opaque));
    const bool vectors = hasSse2();
    for (; vectors && i < count && unaligned(out + i); ++i)
        out[i] = fromXrgb(in + 4 * i);
    for (; vectors && i + 16 <= count; i += 16) {
        const auto* p = reinterpret_cast<const __m128i*>(in + 4 * std::size_t(i));
        auto* o = reinterpret_cast<__m128i*>(out + i);
        for (int k = 0; k < 4; ++k)
            _mm_stream_si128(o + k, _mm_or_si128(_mm_loadu_si128(p + k), opaque));
    }
    _mm_sfence();
#endif
    for (; i < count; ++i)
        out[i] = fromXrgb(in + 4 * std::size_t(i));
}

} // namespace

void limitRowLoops(RowLoops widest) {
    widestLoops.store(widest, std::memory_order_relaxed);
}

ScreenRows::Channel ScreenRows::channelFor(std::uint32_t mask) {
    Channel c;
    c.mask = mask;
    if (mask == 0)
        return c;
    c.shift = std::countr_zero(mask);
    const int bits = int(std::bit_width(mask >> c.shift));
    if (bits > 8) {
        c.narrow = bits - 8;
        return c;
    }
    c.widen = true;
    for (std::uint32_t v = 0; v < (1u << bits); ++v)
        c.widened[v] = std::uint8_t(rescaleChannel(v, bits, 8));
    return c;
}

ScreenRows::ScreenRows(const Bitmap& bitmap) : bitmap_(bitmap) {
    const int bits = bitmap.bitCount();
    if (bits <= 8) {
        // Indices past the colour table read black.
        const auto& colors = bitmap.palette();
        const std::size_t entries = std::size_t(1) << bits;
        for (std::size_t i = 0; i < entries; ++i)
            palette_[i] = screenPixel(i < colors.size() ? colors[i] : clBlack);
        greyRamp_ = bits == 8;
        for (std::uint32_t i = 0; i < 256 && greyRamp_; ++i)
            greyRamp_ = palette_[i] == (Opaque | i * 0x010101u);
    } else if (bits == 16 || (bits == 32 && bitmap.masks() != Masks888)) {
        red_ = channelFor(bitmap.masks().red);
        green_ = channelFor(bitmap.masks().green);
        blue_ = channelFor(bitmap.masks().blue);
    }
}

std::uint32_t ScreenRows::fromMasks(std::uint32_t raw) const {
    auto level = [raw](const Channel& c) -> std::uint32_t {
        const std::uint32_t v = (raw & c.mask) >> c.shift;
        return c.widen ? c.widened[v] : (v >> c.narrow) & 0xFF;
    };
    return Opaque | level(red_) << 16 | level(green_) << 8 | level(blue_);
}

bool ScreenRows::streamsRows() const {
#ifdef NUVAREL_X86
    return (bitmap_.bitCount() == 24 && hasSsse3()) ||
           (bitmap_.bitCount() == 32 && bitmap_.masks() == Masks888);
#else
    return false;
#endif
}

void ScreenRows::convert(int y, int x, int count, std::uint32_t* out) const {
    clearUpperVectorState();
    const std::uint8_t* row = bitmap_.scanLine(y);
    switch (bitmap_.bitCount()) {
    case 1:
        for (int i = 0; i < count; ++i) {
            const int c = x + i;
            out[i] = palette_[(row[c >> 3] >> (7 - (c & 7))) & 1];
        }
        break;
    case 4:
        for (int i = 0; i < count; ++i) {
            const int c = x + i;
            out[i] = palette_[(row[c >> 1] >> ((c & 1) ? 0 : 4)) & 0xF];
        }
        break;
    case 8:
        if (greyRamp_) {
            greyRow(row + x, out, count);
        } else {
            for (int i = 0; i < count; ++i)
                out[i] = palette_[row[x + i]];
        }
        break;
    case 16:
        for (int i = 0; i < count; ++i) {
            const std::uint8_t* p = row + 2 * std::size_t(x + i);
            out[i] = fromMasks(std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8);
        }
        break;
    case 24:
        bgrRow(row + 3 * std::size_t(x), out, count);
        break;
    default:
        if (bitmap_.masks() == Masks888) {
            xrgbRow(row + 4 * std::size_t(x), out, count);
        } else {
            for (int i = 0; i < count; ++i) {
                const std::uint8_t* p = row + 4 * std::size_t(x + i);
                out[i] = fromMasks(std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 |
                                   std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24);
            }
        }
        break;
    }
}

QImage toQImage(const Bitmap& bitmap) {
    if (bitmap.isEmpty())
        return {};
    QImage image(bitmap.width(), bitmap.height(), QImage::Format_RGB32);
    if (image.isNull())
        return {};
    const ScreenRows rows(bitmap);
    for (int y = 0; y < bitmap.height(); ++y)
        rows.convert(y, 0, bitmap.width(), reinterpret_cast<std::uint32_t*>(image.scanLine(y)));
    return image;
}

} // namespace nuvarel
