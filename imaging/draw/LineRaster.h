#pragma once

#include <functional>

namespace nuvarel {

// Which pixels the Windows GDI paints for a line, a pen's round end and a rectangle's border,
// as observed against Windows. The functions only
// compute pixels: they hand each run of pixels, already clipped, to a sink, and the canvas
// writes them.
//
// Coordinates may be any int: all work is clipped to the box first, so a line from far
// outside costs no more than the pixels it paints inside, and no arithmetic overflows.

// The box pixels are kept in: columns 0 .. width - 1, rows 0 .. height - 1.
struct ClipBox {
    int width = 0;
    int height = 0;
};

// Receives the pixels x0 .. x1 (both included, x0 <= x1) of row y, all inside the box.
// Runs of one call may overlap; painting a pixel twice must do no harm.
using SpanSink = std::function<void(int y, int x0, int x1)>;

// A 1-pixel pen (GDI width 0 or 1): Bresenham steps from (x1, y1) towards (x2, y2), the end
// point left out. Where the exact line passes half-way between two pixels, the one with the
// smaller minor coordinate is taken, whichever way the line runs, so a line and its
// reverse share every pixel but their ends.
void rasterThinLine(int x1, int y1, int x2, int y2, ClipBox clip, const SpanSink& sink);

// A pen of width 2 or more: the stroke body and a round end at each end point, which also
// makes consecutive lines meet with round joins. A zero-length line paints one round end.
void rasterWideLine(int x1, int y1, int x2, int y2, int penWidth, ClipBox clip,
                    const SpanSink& sink);

// The round end of a pen of width w >= 2 at (x, y): the pixels whose centres lie strictly
// inside the circle of diameter sqrt(w * w - 1) centred on the point (for an even width,
// half a pixel up and to the left of it). Width 3 gives the 5-pixel plus.
void rasterPenEnd(int x, int y, int penWidth, ClipBox clip, const SpanSink& sink);

} // namespace nuvarel
