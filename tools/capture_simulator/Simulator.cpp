/*
 * Simulator owns a copy of the options, the star field built from them and the focuser. Each
 * writeNextFrame renders at the focuser's current position, writes the file, then moves the
 * focuser on. driftFrameBytes reuses frameBytes to rebuild any frame from the options alone.
 */
#include "capture_simulator/Simulator.h"

#include "capture_simulator/BmpWriter.h"
#include "capture_simulator/FrameFile.h"

namespace nuvarel::capture_sim {

Simulator::Simulator(const SimOptions& options)
    : options_(options), field_(options.sky),
      focus_(options.focusPeriodSeconds, options.intervalMs, options.focusStart) {}

// The counter and focuser move only after the write succeeds, so a throwing write leaves the next
// frame unchanged.
std::vector<std::uint8_t> Simulator::writeNextFrame() {
    std::vector<std::uint8_t> bmp =
        frameBytes(field_, options_.depth, framesWritten_, focus_.position());
    writeFrameFile(options_.output, bmp, options_.file);
    ++framesWritten_;
    focus_.advance();
    return bmp;
}

std::vector<std::uint8_t> frameBytes(const StarField& field, int depth, std::int64_t frame,
                                     double focus) {
    return encodeBmp(field.render(frame, focus), depth);
}

std::vector<std::uint8_t> driftFrameBytes(const SimOptions& options, std::int64_t frame) {
    const double focus = FocusDrive::driftPosition(frame, options.focusPeriodSeconds,
                                                   options.intervalMs, options.focusStart);
    return frameBytes(StarField(options.sky), options.depth, frame, focus);
}

} // namespace nuvarel::capture_sim
