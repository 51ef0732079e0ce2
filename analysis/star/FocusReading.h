#pragma once

#include "analysis/IntensityRows.h"
#include "analysis/star/StarMeasure.h"

#include <optional>
#include <string>

namespace nuvarel {

// What the focus read-out shows for one profile: the star at the scan point and the width
// of the drawn row through it.
struct FocusReading {
    StarMeasurement star;
    // Of the drawn row, hot pixels taken out (ProfileFwhm); none without a star.
    std::optional<double> fwhm;
};

class FocusReader {
  public:
    FocusReading read(const IntensityRows& picture, int scanX, int scanY);

  private:
    StarMeter meter_;
};

// One reading with a reader of its own.
FocusReading readFocus(const IntensityRows& picture, int scanX, int scanY);

// The read-out's two lines: "HFD 4.7" and "FWHM 4.5  Peak 212", the second followed by
// "  saturated" when any pixel of the star sits at 255 (its true peak is then unknown) and
// by "  past best" when the trend says so; "HFD --" and "no star" without a star.
struct ReadoutText {
    std::string hfd;
    std::string details;
};

ReadoutText readoutText(const FocusReading& reading, bool pastBest);

} // namespace nuvarel
