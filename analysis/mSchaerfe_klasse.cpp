#include "analysis/mSchaerfe_klasse.h"

#include "imaging/Surface.h"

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
    std::vector<std::uint8_t> reds(std::size_t(bitmap.width()));
    for (int y = 0; y < h; ++y) {
        bitmap.redRow(y, reds.data());
        const auto first = reds.begin();
        const auto brightest = std::max_element(first, first + w);
        const int value = *brightest;
        if (value < best.value)
            continue;
        consider(best, {value, int(brightest - first), y});
        if (best.value == 255 && best.x == 0)
            break;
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
    const nuvarel::Bitmap& bitmap = image.surfaceBitmap();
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
