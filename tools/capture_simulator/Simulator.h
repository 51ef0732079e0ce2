#pragma once

#include "capture_simulator/FocusDrive.h"
#include "capture_simulator/Options.h"
#include "capture_simulator/StarField.h"

#include <cstdint>
#include <vector>

namespace nuvarel::capture_sim {

// The capture loop's state without its clock and terminal: which frame comes next, where
// the focuser stands, and how a frame becomes the file.
class Simulator {
  public:
    explicit Simulator(const SimOptions& options);

    const SimOptions& options() const { return options_; }
    const StarField& field() const { return field_; }
    FocusDrive& focus() { return focus_; }
    std::int64_t framesWritten() const { return framesWritten_; }
    bool finished() const { return options_.frames > 0 && framesWritten_ >= options_.frames; }

    // Renders the next frame at the focuser's current position, writes it to the output
    // file, then lets the focuser drift on. Returns the bytes written.
    std::vector<std::uint8_t> writeNextFrame();

  private:
    SimOptions options_;
    StarField field_;
    FocusDrive focus_;
    std::int64_t framesWritten_ = 0;
};

// The file as frame k (0-based) comes out at a given focuser position.
std::vector<std::uint8_t> frameBytes(const StarField& field, int depth, std::int64_t frame,
                                     double focus);

// The file the simulator writes as frame k when nobody turns the focuser: lets a test that
// reads the output know every frame it may legitimately find there.
std::vector<std::uint8_t> driftFrameBytes(const SimOptions& options, std::int64_t frame);

} // namespace nuvarel::capture_sim
