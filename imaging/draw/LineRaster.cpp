#include "imaging/draw/LineRaster.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace nuvarel {
namespace {

using i64 = std::int64_t;
using u64 = std::uint64_t;
// The wide pen's products (a 32-bit delta times a 33-bit row distance, or a width squared
// times a length squared) need more than 64 bits. GCC and Clang, our compilers, have these.
__extension__ typedef __int128 Wide;
__extension__ typedef unsigned __int128 UWide;

u64 magnitude(i64 v) {
    return v < 0 ? u64(-v) : u64(v);
}

template <class T> T floorDiv(T a, T d) { // d > 0
    const T q = a / d;
    return (a % d != 0 && a < 0) ? q - 1 : q;
}
template <class T> T ceilDiv(T a, T d) { // d > 0
    const T q = a / d;
    return (a % d != 0 && a > 0) ? q + 1 : q;
}

// Most of a wide pen's quotients fit in 64 bits, whose division is much the quicker.
Wide ceilDivWide(Wide a, Wide d) {
    constexpr Wide low = std::numeric_limits<i64>::min(), high = std::numeric_limits<i64>::max();
    if (a >= low && a <= high && d <= high)
        return ceilDiv<i64>(i64(a), i64(d));
    return ceilDiv(a, d);
}

// The largest r with r * r <= n, for n < 2^62.
u64 isqrt(u64 n) {
    u64 r = u64(std::sqrt(double(n)));
    while (r * r > n)
        --r;
    while ((r + 1) * (r + 1) <= n)
        ++r;
    return r;
}

// The smallest i in [lo, hi] for which `holds` is true, where `holds` is false up to some
// point and true from there on; hi + 1 when it is nowhere true.
template <class Pred> i64 firstWhere(i64 lo, i64 hi, Pred holds) {
    while (lo <= hi) {
        const i64 mid = lo + (hi - lo) / 2;
        if (holds(mid))
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return lo;
}

// How far a wide pen reaches along one axis, before and after the line's own pixel.
struct Reach {
    i64 before = 0;
    i64 after = 0;
};

// The pen's cross-section, w long and square to the line, spans o = w * a / len along the
// axis whose delta across the line is `a` (len = sqrt(a^2 + b^2)). The stroke covers the
// offsets i with -o/2 <= i < o/2: floor(o/2) before the line and ceil(o/2) after it.
// Exact: m = floor(o/2) is the largest m with (2m)^2 * len^2 <= (w a)^2.
Reach axisReach(i64 w, u64 a, u64 b) {
    const u64 wa = u64(w) * a; // < 2^63
    const UWide target = UWide(wa) * wa;
    const UWide len2 = UWide(a) * a + UWide(b) * b;
    const u64 most = u64(w) / 2; // o <= w
    const auto within = [&](u64 m) { return UWide(2 * m) * (2 * m) * len2 <= target; };
    u64 m = std::min<u64>(most, u64(double(wa) / (2.0 * std::sqrt(double(len2)))));
    while (m > 0 && !within(m))
        --m;
    while (m < most && within(m + 1))
        ++m;
    const bool exact = UWide(2 * m) * (2 * m) * len2 == target;
    return {i64(m), i64(exact ? m : m + 1)};
}

void emit(const SpanSink& sink, i64 y, i64 x0, i64 x1) {
    sink(int(y), int(x0), int(x1));
}

// The stroke of a pen of width w >= 2 between the two points, without its round ends.
//
// With c the line's x in a row and k = dx / dy, the row is covered over
// [c - before_x - |k| before_y, c + after_x + |k| after_y), the reaches of axisReach; a
// horizontal line covers the rows [y - before_y, y + after_y). Along the line's major axis
// (both axes at 45 degrees) the body stays within the end points' coordinates.
// For width 3 this gives what the GDI paints: 3 rows for a horizontal line; at 45 degrees
// (reach 1 before and 2 after on both axes) x = c - 2 .. c + 3 in every row.
// Other slopes and widths follow the same rule; no observation of the GDI covers them.
void rasterWideBody(i64 ax, i64 ay, i64 bx, i64 by, i64 w, ClipBox clip, const SpanSink& sink) {
    const i64 dx = bx - ax;
    const i64 dy = by - ay;
    if (dx == 0 && dy == 0)
        return;
    const u64 adx = magnitude(dx);
    const u64 ady = magnitude(dy);
    const Reach rx = axisReach(w, ady, adx);
    const Reach ry = axisReach(w, adx, ady);

    i64 left = 0, right = i64(clip.width) - 1;
    i64 top = 0, bottom = i64(clip.height) - 1;
    if (adx >= ady) {
        left = std::max(left, std::min(ax, bx));
        right = std::min(right, std::max(ax, bx));
    }
    if (ady >= adx) {
        top = std::max(top, std::min(ay, by));
        bottom = std::min(bottom, std::max(ay, by));
    }
    if (dy == 0) {
        top = std::max(top, ay - ry.before);
        bottom = std::min(bottom, ay + ry.after - 1);
        if (left <= right)
            for (i64 y = top; y <= bottom; ++y)
                emit(sink, y, left, right);
        return;
    }
    if (adx > ady) {
        // Rows beyond the segment's own ones, by at most the pen's reach.
        top = std::max(top, std::min(ay, by) - w - 2);
        bottom = std::min(bottom, std::max(ay, by) + w + 2);
    }
    if (left > right || top > bottom)
        return;

    // In row y the run is first(y) .. last(y); dirX is the x change over |dy| rows downwards.
    const Wide dirX = dy > 0 ? dx : -dx;
    const Wide rows = Wide(ady);
    const auto first = [&](i64 y) {
        return ax - rx.before + ceilDivWide(dirX * (y - ay) - Wide(adx) * ry.before, rows);
    };
    const auto last = [&](i64 y) {
        return ax + rx.after + ceilDivWide(dirX * (y - ay) + Wide(adx) * ry.after, rows) - 1;
    };
    // Both ends of the run move the same way from row to row, so the rows whose run meets
    // left .. right form one interval.
    const auto meetsLeft = [&](i64 y) { return last(y) >= left; };
    const auto meetsRight = [&](i64 y) { return first(y) <= right; };
    if (dirX >= 0) {
        top = firstWhere(top, bottom, meetsLeft);
        bottom = firstWhere(top, bottom, [&](i64 y) { return !meetsRight(y); }) - 1;
    } else {
        top = firstWhere(top, bottom, meetsRight);
        bottom = firstWhere(top, bottom, [&](i64 y) { return !meetsLeft(y); }) - 1;
    }
    for (i64 y = top; y <= bottom; ++y)
        emit(sink, y, i64(std::max<Wide>(first(y), left)), i64(std::min<Wide>(last(y), right)));
}

} // namespace

void rasterThinLine(int x1, int y1, int x2, int y2, ClipBox clip, const SpanSink& sink) {
    const i64 dx = i64(x2) - x1;
    const i64 dy = i64(y2) - y1;
    const bool xMajor = magnitude(dx) > magnitude(dy);
    const i64 major0 = xMajor ? x1 : y1;
    const i64 minor0 = xMajor ? y1 : x1;
    const i64 dMinor = xMajor ? dy : dx;
    const i64 step = (xMajor ? dx : dy) < 0 ? -1 : 1;
    const u64 steps = magnitude(xMajor ? dx : dy); // pixels painted: the end is left out
    const u64 rise = magnitude(dMinor);
    const i64 majorSize = xMajor ? clip.width : clip.height;
    const i64 minorSize = xMajor ? clip.height : clip.width;
    if (steps == 0 || majorSize <= 0 || minorSize <= 0)
        return;

    // The minor coordinate after i steps: the exact one rounded to the nearest pixel, a tie
    // going to the smaller coordinate (GDI's octant bias). i * rise < 2^64.
    const auto minorAt = [&](i64 i) {
        const u64 q = u64(i) * rise;
        const u64 whole = q / steps;
        const u64 rest = q % steps;
        if (dMinor >= 0)
            return minor0 + i64(whole + (2 * rest > steps ? 1 : 0));
        return minor0 - i64(whole + (2 * rest >= steps ? 1 : 0));
    };

    // Steps whose major coordinate is inside the box ...
    i64 lo = 0;
    i64 hi = i64(steps) - 1;
    if (step > 0) {
        lo = std::max(lo, -major0);
        hi = std::min(hi, majorSize - 1 - major0);
    } else {
        lo = std::max(lo, major0 - (majorSize - 1));
        hi = std::min(hi, major0);
    }
    // ... and, the minor coordinate being monotonic, whose minor coordinate is too.
    if (dMinor >= 0) {
        lo = firstWhere(lo, hi, [&](i64 i) { return minorAt(i) >= 0; });
        hi = firstWhere(lo, hi, [&](i64 i) { return minorAt(i) >= minorSize; }) - 1;
    } else {
        lo = firstWhere(lo, hi, [&](i64 i) { return minorAt(i) < minorSize; });
        hi = firstWhere(lo, hi, [&](i64 i) { return minorAt(i) < 0; }) - 1;
    }
    for (i64 i = lo; i <= hi; ++i) {
        const i64 major = major0 + step * i;
        const i64 minor = minorAt(i);
        if (xMajor)
            emit(sink, minor, major, major);
        else
            emit(sink, major, minor, minor);
    }
}

void rasterPenEnd(int x, int y, int penWidth, ClipBox clip, const SpanSink& sink) {
    const i64 w = penWidth;
    if (w < 2)
        return;
    // In doubled coordinates, offsets from the centre are 2u + odd and 2v + odd, with
    // odd = 1 for an even width; a pixel is in when their squares sum to less than w^2 - 1.
    const i64 odd = w % 2 == 0 ? 1 : 0;
    const i64 limit = w * w - 1;
    const i64 reach = w / 2 + 1;
    const i64 top = std::max<i64>(0, i64(y) - reach);
    const i64 bottom = std::min<i64>(i64(clip.height) - 1, i64(y) + reach);
    for (i64 row = top; row <= bottom; ++row) {
        const i64 v = 2 * (row - y) + odd;
        const i64 room = limit - v * v;
        if (room <= 0)
            continue;
        const i64 s = i64(isqrt(u64(room - 1))); // the largest s with s^2 < room
        const i64 x0 = std::max<i64>(0, x + ceilDiv<i64>(-s - odd, 2));
        const i64 x1 = std::min<i64>(i64(clip.width) - 1, x + floorDiv<i64>(s - odd, 2));
        if (x0 <= x1)
            emit(sink, row, x0, x1);
    }
}

void rasterWideLine(int x1, int y1, int x2, int y2, int penWidth, ClipBox clip,
                    const SpanSink& sink) {
    if (clip.width <= 0 || clip.height <= 0)
        return;
    rasterWideBody(x1, y1, x2, y2, penWidth, clip, sink);
    rasterPenEnd(x1, y1, penWidth, clip, sink);
    if (x1 != x2 || y1 != y2)
        rasterPenEnd(x2, y2, penWidth, clip, sink);
}

} // namespace nuvarel
