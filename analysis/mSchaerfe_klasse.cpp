#include "analysis/mSchaerfe_klasse.h"

#include "imaging/core/Surface.h"

#include <algorithm>
#include <vector>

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

// The brightest of `width` red bytes lying `step` bytes apart, and where it first occurs
// before column `before` if it ties with `best`: a row scanned the way memory lies.
void considerRow(Candidate& best, const std::uint8_t* reds, int step, int width, int y) {
    std::uint8_t brightest = 0;
    for (int x = 0; x < width; ++x)
        brightest = std::max(brightest, reds[std::size_t(x) * std::size_t(step)]);
    if (brightest < best.value)
        return;
    // On a tie only an earlier column can win, so the search stops at the current best.
    const int limit = brightest == best.value ? std::min(width, best.x) : width;
    for (int x = 0; x < limit; ++x)
        if (reds[std::size_t(x) * std::size_t(step)] == brightest) {
            best = {brightest, x, y};
            return;
        }
}

// The brightest pixel of the bitmap's part of the area, read row by row because that is how
// the memory lies; the first such pixel in column order wins the ties.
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
    for (int y = 0; y < h && !(best.value == 255 && best.x == 0); ++y) {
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
