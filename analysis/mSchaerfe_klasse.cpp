#include "analysis/mSchaerfe_klasse.h"

#include "imaging/core/Surface.h"

#include <algorithm>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// A pixel with its place; `precedes` is the column-major order of the search.
struct Candidate {
    int value = -1;
    int x = 0;
    int y = 0;
    bool precedes(const Candidate& other) const {
        return x < other.x || (x == other.x && y < other.y);
    }
};

// Keeps the brighter one; on a tie the one met first in column order.
void consider(Candidate& best, const Candidate& c) {
    if (c.value > best.value || (c.value == best.value && c.precedes(best)))
        best = c;
}

// The largest of `width` red bytes lying `step` bytes apart, the first at `reds`.
std::uint8_t brightestRed(const std::uint8_t* reds, int step, int width) {
    std::uint8_t brightest = 0;
    int x = 0;
#if defined(__SSE2__)
    // Whole vectors, with the bytes that are not red masked to 0: one pass at the speed of
    // reading the row. Red lies 2 bytes into every 3- or 4-byte pixel.
    if (step == 3 || step == 4) {
        const std::uint8_t* row = reds - 2;
        __m128i top = _mm_setzero_si128();
        if (step == 4) {
            const __m128i redMask = _mm_set1_epi32(0x00FF0000);
            for (; x + 4 <= width; x += 4) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * x));
                top = _mm_max_epu8(top, _mm_and_si128(v, redMask));
            }
        } else {
            // 16 pixels in 48 bytes; red is every third byte from byte 2 on. Three running
            // maxima, so that no vector waits for the one before.
            const __m128i m0 = _mm_setr_epi8(0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0);
            const __m128i m1 = _mm_setr_epi8(0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0);
            const __m128i m2 = _mm_setr_epi8(-1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1);
            __m128i t1 = top, t2 = top;
            for (; x + 16 <= width; x += 16) {
                const auto* p = reinterpret_cast<const __m128i*>(row + 3 * std::size_t(x));
                top = _mm_max_epu8(top, _mm_and_si128(_mm_loadu_si128(p), m0));
                t1 = _mm_max_epu8(t1, _mm_and_si128(_mm_loadu_si128(p + 1), m1));
                t2 = _mm_max_epu8(t2, _mm_and_si128(_mm_loadu_si128(p + 2), m2));
            }
            top = _mm_max_epu8(top, _mm_max_epu8(t1, t2));
        }
        top = _mm_max_epu8(top, _mm_srli_si128(top, 8));
        top = _mm_max_epu8(top, _mm_srli_si128(top, 4));
        top = _mm_max_epu8(top, _mm_srli_si128(top, 2));
        top = _mm_max_epu8(top, _mm_srli_si128(top, 1));
        brightest = std::uint8_t(_mm_cvtsi128_si32(top));
    }
#endif
    for (; x < width; ++x)
        brightest = std::max(brightest, reds[std::size_t(x) * std::size_t(step)]);
    return brightest;
}

// The brightest of `width` red bytes lying `step` bytes apart, and where it first occurs in
// row y if it beats `best`. The row's maximum rules out most rows at once; only a row that
// can win is searched for its first column, and on a tie only up to the column of `best`.
void considerRow(Candidate& best, const std::uint8_t* reds, int step, int width, int y) {
    const std::uint8_t brightest = brightestRed(reds, step, width);
    if (brightest < best.value)
        return;
    const int limit =
        brightest == best.value ? std::min(width, best.x + (y < best.y ? 1 : 0)) : width;
    for (int x = 0; x < limit; ++x)
        if (reds[std::size_t(x) * std::size_t(step)] == brightest) {
            best = {brightest, x, y};
            return;
        }
}

// The brightest pixel of the bitmap's part of the area; the first such pixel in column order
// wins the ties. Rows are read in the order they lie in memory (bottom-up bitmaps from the
// last row), which is what the processor's prefetching serves best.
Candidate brightestInside(const nuvarel::Bitmap& bitmap, int width, int height) {
    Candidate best;
    if (bitmap.isEmpty()) {
        best = {0, 0, 0}; // the black placeholder pixel
        return best;
    }
    const int w = std::min(width, bitmap.width());
    const int h = std::min(height, bitmap.height());
    // 24- and 32-bit pixels hold their red byte at a fixed place: read it where it lies.
    const bool direct =
        bitmap.bitCount() == 24 || (bitmap.bitCount() == 32 && bitmap.masks() == nuvarel::Masks888);
    const int step = bitmap.bitCount() / 8;
    std::vector<std::uint8_t> reds(direct ? 0 : std::size_t(bitmap.width()));
    const bool bottomUp = bitmap.rowOrder() == nuvarel::RowOrder::BottomUp;
    for (int i = 0; i < h; ++i) {
        const int y = bottomUp ? h - 1 - i : i;
        if (direct) {
            considerRow(best, bitmap.scanLine(y) + 2, step, w, y);
        } else {
            bitmap.redRow(y, reds.data());
            considerRow(best, reds.data(), 1, w, y);
        }
    }
    return best;
}

// The first point of the area, in column order, that lies outside the bitmap (and so reads
// 255), if there is one.
bool firstOutside(const nuvarel::Bitmap& bitmap, int width, int height, Candidate& out) {
    const int w = bitmap.isEmpty() ? 0 : bitmap.width();
    const int h = bitmap.isEmpty() ? 0 : bitmap.height();
    if (bitmap.isEmpty()) {
        // Only (0, 0) answers, from the placeholder.
        if (height > 1)
            out = {255, 0, 1};
        else if (width > 1)
            out = {255, 1, 0};
        else
            return false;
        return true;
    }
    if (height > h)
        out = {255, 0, h};
    else if (width > w)
        out = {255, w, 0};
    else
        return false;
    return true;
}

} // namespace

Schaerfe::Schaerfe() : FMaxValue(0), FMaxY(0), FMaxX(0) {}

void Schaerfe::FindBrightest(std::int32_t width, std::int32_t height, nuvarel::Surface& image) {
    if (width <= 0 || height <= 0)
        return;
    const nuvarel::Bitmap& bitmap = image.bitmapOrNewWhite();
    Candidate best = brightestInside(bitmap, width, height);
    Candidate outside;
    if (firstOutside(bitmap, width, height, outside))
        consider(best, outside);
    // The column-major walk with a strictly-greater test ends on the first occurrence of
    // the area's maximum, and moves only if that beats the stored one.
    if (best.value > FMaxValue) {
        FMaxValue = best.value;
        FMaxX = best.x;
        FMaxY = best.y;
    }
}
