#include "analysis/IntensityProfile.h"

namespace nuvarel {

void clearDiagram(Canvas& diagram) {
    diagram.setPenColor(clWhite);
    diagram.rectangle(0, 0, DiagramWidth, DiagramHeight);
}

void drawBar(Canvas& diagram, int column, int value) {
    // A 1-pixel line leaves out its end point, so the bar is exactly `value` pixels high.
    diagram.moveTo(column, DiagramHeight - 1);
    diagram.lineTo(column, DiagramHeight - 1 - value);
}

} // namespace nuvarel
