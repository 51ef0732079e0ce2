#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace nuvarel {

// A picture's intensities, 0 .. maxLevel(): 255 for a picture's 8-bit grey levels, up to
// 65535 for a camera's own deeper values. Read a row at a time on first use and kept, so a
// measurement around one star touches only the rows near it: a few dozen rows of a
// 1920 x 1080 frame rather than two megabytes. The rows may be cut to a band of columns
// around the star; points beyond it count as outside the picture.
class IntensityRows {
  public:
    using Level = std::uint16_t;
    static constexpr int ByteTop = 255;

    // Writes the intensities of `count` columns from column `first` of row y (0 at the top)
    // to `out`.
    using RowReader = std::function<void(int y, int first, int count, Level* out)>;

    // All columns, or only those from `first` to `last`.
    IntensityRows(int width, int height, RowReader reader, int maxLevel = ByteTop);
    IntensityRows(int width, int height, RowReader reader, int first, int last,
                  int maxLevel = ByteTop);
    // Rows lying one after the other, `stride` elements apart; the values must outlive this.
    static IntensityRows fromGrey(int width, int height, const std::uint8_t* pixels,
                                  std::size_t stride);
    static IntensityRows fromLevels(int width, int height, const Level* levels, std::size_t stride,
                                    int maxLevel);

    int width() const { return width_; }
    int height() const { return height_; }
    // The columns kept.
    int left() const { return left_; }
    int right() const { return right_; }
    bool contains(int x, int y) const { return x >= left_ && y >= 0 && x <= right_ && y < height_; }
    // The top value: a pixel there is saturated.
    int maxLevel() const { return maxLevel_; }

    // Row y, which must lie inside the picture: element i is column left() + i.
    const Level* row(int y) const {
        const Level* kept = rows_[std::size_t(y)].get();
        return kept ? kept : load(y);
    }
    int at(int x, int y) const { return row(y)[x - left_]; }

  private:
    const Level* load(int y) const;

    int width_;
    int height_;
    RowReader reader_;
    int left_;
    int right_;
    int maxLevel_;
    mutable std::vector<std::unique_ptr<Level[]>> rows_;
};

} // namespace nuvarel
