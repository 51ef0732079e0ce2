#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace nuvarel {

// A picture's intensities (0..255), read a row at a time on first use and kept, so a
// measurement around one star touches only the rows near it: a few dozen rows of a
// 1920 x 1080 frame rather than two megabytes. The rows may be cut to a band of columns
// around the star; points beyond it count as outside the picture.
class IntensityRows {
  public:
    // Writes the intensities of `count` columns from column `first` of row y (0 at the top)
    // to `out`.
    using RowReader = std::function<void(int y, int first, int count, std::uint8_t* out)>;

    // All columns, or only those from `first` to `last`.
    IntensityRows(int width, int height, RowReader reader);
    IntensityRows(int width, int height, RowReader reader, int first, int last);
    // Rows lying one after the other, `stride` bytes apart; the bytes must outlive this.
    static IntensityRows fromGrey(int width, int height, const std::uint8_t* pixels,
                                  std::size_t stride);

    int width() const { return width_; }
    int height() const { return height_; }
    // The columns kept.
    int left() const { return left_; }
    int right() const { return right_; }
    bool contains(int x, int y) const { return x >= left_ && y >= 0 && x <= right_ && y < height_; }

    // Row y, which must lie inside the picture: element i is column left() + i.
    const std::uint8_t* row(int y) const {
        const std::uint8_t* kept = rows_[std::size_t(y)].get();
        return kept ? kept : load(y);
    }
    int at(int x, int y) const { return row(y)[x - left_]; }

  private:
    const std::uint8_t* load(int y) const;

    int width_;
    int height_;
    RowReader reader_;
    int left_;
    int right_;
    mutable std::vector<std::unique_ptr<std::uint8_t[]>> rows_;
};

} // namespace nuvarel
