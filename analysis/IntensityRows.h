#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace nuvarel {

// A picture's intensities (0..255), read a whole row at a time on first use and kept, so a
// measurement around one star touches only the rows near it: a few dozen rows of a
// 1920 x 1080 frame rather than two megabytes.
class IntensityRows {
  public:
    // Writes the `width` intensities of row y (0 at the top) to `out`.
    using RowReader = std::function<void(int y, std::uint8_t* out)>;

    IntensityRows(int width, int height, RowReader reader);
    // Rows lying one after the other, `stride` bytes apart; the bytes must outlive this.
    static IntensityRows fromGrey(int width, int height, const std::uint8_t* pixels,
                                  std::size_t stride);

    int width() const { return width_; }
    int height() const { return height_; }
    bool contains(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }

    // Row y, which must lie inside the picture.
    const std::uint8_t* row(int y) const {
        const std::uint8_t* kept = rows_[std::size_t(y)].get();
        return kept ? kept : load(y);
    }
    int at(int x, int y) const { return row(y)[x]; }

  private:
    const std::uint8_t* load(int y) const;

    int width_;
    int height_;
    RowReader reader_;
    mutable std::vector<std::unique_ptr<std::uint8_t[]>> rows_;
};

} // namespace nuvarel
