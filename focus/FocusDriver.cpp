/*
 * Carries out a FocusProcedure on blocking FocusHardware and formats the lines it reports.
 * runFocus loops: each Command is either carried out, as a move or an exposure, with its result
 * turned into an Event fed back through handle(), or it ends the run and is returned. A stop flag
 * is checked between calls and delivered once as StopRequested. Hardware exceptions become Fault
 * events, so the procedure decides how to recover and bring the focuser back.
 */
#include "focus/FocusDriver.h"

#include <cstdio>

namespace nuvarel::focus {

namespace {

std::string hfdText(double hfd) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", hfd);
    return text;
}

// Signed, so the side of focus shows even at +0.00.
std::string errorText(double error) {
    char text[32];
    std::snprintf(text, sizeof text, "%+.2f", error);
    return text;
}

} // namespace

std::string exposureLine(int position, const Measured& m, FocusMeasure measure) {
    std::string line = "position " + std::to_string(position);
    if (measure == FocusMeasure::Bahtinov)
        return line + (m.bahtinov.found ? "  Bahtinov " + errorText(m.bahtinov.errorPx)
                                        : std::string("  no pattern"));
    if (!m.starFound)
        return line + "  no star";
    return line + "  HFD " + hfdText(m.hfd) + (m.saturated ? "  saturated" : "");
}

std::string outcomeLine(const FocusOutcome& outcome) {
    if (const auto* failed = std::get_if<Failed>(&outcome))
        return "focus failed: " + failed->message;
    const Finished& done = std::get<Finished>(outcome);
    return "best focus " + std::to_string(done.best) +
           (done.bahtinovError ? "  Bahtinov " + errorText(*done.bahtinovError)
                               : "  HFD " + hfdText(done.hfd) + (done.saturated ? "  saturated" : ""));
}

FocusOutcome runFocus(FocusHardware& hardware, FocusProcedure& procedure,
                      const std::function<void(std::string_view)>& report,
                      const DriverDeadlines& deadlines, const std::atomic<bool>* stop) {
    // Tracked so each exposure line names where the focuser actually stands; it starts from the
    // hardware's reading and takes each move's real stopping point.
    int position = hardware.focuserPosition();
    std::optional<Command> command = procedure.start();
    bool stopSent = false;
    for (;;) {
        // A procedure that waits has nothing under way here: every call below returns.
        if (!command)
            return Failed{FailureKind::Stopped, "the focus procedure stopped giving commands",
                          false};
        if (const auto* done = std::get_if<Finished>(&*command)) {
            report(outcomeLine(*done));
            return *done;
        }
        if (const auto* failed = std::get_if<Failed>(&*command)) {
            report(outcomeLine(*failed));
            return *failed;
        }
        // The flag stays set, so stopSent delivers it only once; continue rechecks the new
        // command, which may already be Finished or Failed.
        if (stop && !stopSent && stop->load()) {
            stopSent = true;
            // None: the procedure is already on its way back; carry on with what it asked.
            if (auto next = procedure.handle(StopRequested{}))
                command = std::move(next);
            continue;
        }
        Event event = StopRequested{};
        try {
            if (const auto* move = std::get_if<MoveFocuser>(&*command)) {
                position = hardware.moveFocuser(move->position, deadlines.move);
                // Compares where the focuser stands with its target to choose FocuserArrived or
                // FocuserMissed.
                event = position == move->position ? Event{FocuserArrived{position}}
                                                   : Event{FocuserMissed{position}};
            } else {
                // Finished and Failed returned above, so any command other than a move is an
                // Expose.
                const Measured m = hardware.expose(deadlines.exposure);
                report(exposureLine(position, m, procedure.measure()));
                event = m;
            }
        } catch (const HardwareFault& fault) {
            // When a move throws, position keeps the last known stand.
            event = Fault{fault.device(), fault.what()};
        }
        command = procedure.handle(event);
    }
}

} // namespace nuvarel::focus
