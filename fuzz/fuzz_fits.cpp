// libFuzzer entry point for the FITS intake: any bytes give a frame or an ImageError with a
// message. Anything else (a sanitizer report, another exception, a hang, an allocation past
// -malloc_limit_mb) is a fault, in our bounds or in what cfitsio is asked to do.
// cfitsio itself is Debian's build, not instrumented: the fuzzer sees our side's branches
// and catches cfitsio's faults only where they crash or pass through a sanitizer's hooks.

#include "imaging/core/ImageError.h"
#include "indi/FitsFrame.h"
#include "indi/FrameRows.h"

#include <cstddef>
#include <cstdint>
#include <fitsio.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const nuvarel::indi::FitsFrame frame = nuvarel::indi::readFits({data, size});
        // Every pixel the frame claims is there; the Bayer paths read each cell.
        volatile float sink = 0;
        if (frame.width > 0 && frame.height > 0)
            sink = sink + frame.at(frame.width - 1, frame.height - 1);
        if (frame.pixels.size() <= 4096) {
            const auto colour = nuvarel::indi::debayerForDisplay(frame);
            const auto rows = nuvarel::indi::frameRows(frame);
            if (!colour.rgb.empty())
                sink = sink + colour.rgb.back() + rows.at(frame.width - 1, frame.height - 1);
        }
    } catch (const nuvarel::ImageError&) {
    }
    fits_clear_errmsg();
    return 0;
}
