/*
 * Keeps the last few camera frames beside the 8-bit pictures made of them, under one mutex, and
 * tells which frame a measured picture came from by comparing levels around a point. remember
 * appends and drops the oldest; deepRows searches newest first, takes the shared handle under the
 * lock and converts it outside.
 */
#include "indi/ShownFrames.h"

#include "indi/FrameRows.h"

#include <algorithm>

namespace nuvarel::indi {

void ShownFrames::remember(FrameHandle frame, DisplayImage shown, double top) {
    const std::lock_guard lock(mutex_);
    entries_.push_back({std::move(frame), std::move(shown), top});
    // With Kept at 4, a fifth frame pushes out the first.
    if (entries_.size() > Kept)
        entries_.pop_front();
}

void ShownFrames::forget() {
    const std::lock_guard lock(mutex_);
    entries_.clear();
}

// The picture's rows read red, as every 8-bit measure reads them; the stretch gives grey or
// colour alike in red.
bool ShownFrames::sameAround(const DisplayImage& image, const IntensityRows& shown, int x, int y,
                             int reach) {
    // A picture of another size cannot match, and this check keeps the indexing below in bounds.
    if (image.width != shown.width() || image.height != shown.height())
        return false;
    // The window is clipped to the picture and to the columns `shown` holds.
    const int left = std::max({x - reach, shown.left(), 0});
    const int right = std::min({x + reach, shown.right(), image.width - 1});
    const int top = std::max(y - reach, 0);
    const int bottom = std::min(y + reach, image.height - 1);
    // A window that clips to nothing counts as no match.
    if (left > right || top > bottom)
        return false;
    for (int row = top; row <= bottom; ++row) {
        const IntensityRows::Level* levels = shown.row(row);
        const std::uint8_t* rgb =
            image.rgb.data() + 3 * (std::size_t(row) * std::size_t(image.width));
        // Only each pixel's red byte is compared.
        for (int column = left; column <= right; ++column)
            if (levels[column - shown.left()] != rgb[3 * std::size_t(column)])
                return false;
    }
    return true;
}

std::optional<IntensityRows> ShownFrames::deepRows(const IntensityRows& shown, int x, int y,
                                                   int reach) const {
    FrameHandle frame;
    double top = 0;
    {
        const std::lock_guard lock(mutex_);
        // Searching in reverse lets the newest matching frame win.
        const auto match = std::find_if(entries_.rbegin(), entries_.rend(), [&](const Entry& e) {
            return sameAround(e.shown, shown, x, y, reach);
        });
        if (match == entries_.rend())
            return std::nullopt;
        frame = match->frame;
        top = match->top;
    }
    // The conversion, the costly part, outside the lock: the frame is shared, not copied.
    return frameRows(*frame, top);
}

} // namespace nuvarel::indi
