#pragma once

#include "imaging/core/Bitmap.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Pictures as text, one character a pixel and one line a row, so that a test can state
// which pixels a drawing paints and a failure shows the whole picture.
namespace pixelart {

// The bitmap's pixels through `legend` (colour -> character); '?' for a colour not in it.
inline std::string draw(const nuvarel::Bitmap& bitmap,
                        const std::map<nuvarel::ColorValue, char>& legend) {
    std::string text;
    for (int y = 0; y < bitmap.height(); ++y) {
        for (int x = 0; x < bitmap.width(); ++x) {
            const auto it = legend.find(bitmap.pixel(x, y));
            text += it == legend.end() ? '?' : it->second;
        }
        text += '\n';
    }
    return text;
}

// Rows of art joined into one picture.
inline std::string join(const std::vector<std::string>& rows) {
    std::string text;
    for (const std::string& row : rows)
        text += row + '\n';
    return text;
}

// A width x height field of '.' with `art` laid on it, its top-left character at
// (left, top); whatever falls outside the field is cut off. '.' in the art is transparent.
inline std::string place(const std::vector<std::string>& art, int width, int height,
                         std::int64_t left, std::int64_t top) {
    std::vector<std::string> field(std::size_t(height), std::string(std::size_t(width), '.'));
    for (std::int64_t r = 0; r < std::int64_t(art.size()); ++r)
        for (std::int64_t c = 0; c < std::int64_t(art[r].size()); ++c) {
            const std::int64_t x = left + c, y = top + r;
            if (art[r][c] != '.' && x >= 0 && y >= 0 && x < width && y < height)
                field[std::size_t(y)][std::size_t(x)] = art[r][c];
        }
    return join(field);
}

inline int count(const std::string& picture, char c) {
    int n = 0;
    for (char p : picture)
        n += p == c;
    return n;
}

} // namespace pixelart
