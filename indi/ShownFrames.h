#pragma once

#include "analysis/IntensityRows.h"
#include "indi/DisplayStretch.h"
#include "indi/IndiClient.h"

#include <deque>
#include <mutex>
#include <optional>

namespace nuvarel::indi {

// The camera frames lately shown as 8-bit pictures, each beside the picture made of it, so
// that whoever measures a picture can tell which frame it shows and measure the frame's own
// values instead. A picture is known by its content: the frame whose picture holds the same
// levels around the point measured. That holds whichever way the picture came (a file read
// back by a timer, a refresh) and cannot mistake another picture for a frame. Thread-safe: the
// frames arrive on the window's thread and are looked up on a measuring thread.
class ShownFrames {
  public:
    static constexpr std::size_t Kept = 4;

    // `top`: the camera's top value (0: not known).
    void remember(FrameHandle frame, DisplayImage shown, double top);
    void forget();

    // The rows of the frame that `shown` (a picture's 8-bit rows) was made of, when its levels
    // within `reach` of (x, y) are the picture's of a frame remembered; the newest such frame.
    std::optional<IntensityRows> deepRows(const IntensityRows& shown, int x, int y,
                                          int reach) const;

  private:
    struct Entry {
        FrameHandle frame;
        DisplayImage shown;
        double top;
    };
    static bool sameAround(const DisplayImage& image, const IntensityRows& shown, int x, int y,
                           int reach);

    mutable std::mutex mutex_;
    std::deque<Entry> entries_; // oldest first
};

} // namespace nuvarel::indi
