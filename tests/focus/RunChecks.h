#pragma once

#include "SimulatedFocuser.h"
#include "focus/FocusDriver.h"
#include "focus/FocuserRun.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nuvarel::focus::test {

struct Driven {
    FocusOutcome outcome;
    std::vector<std::string> lines;
};

// The run carried out by the command-line driver, with the lines it printed.
inline Driven drive(FocusHardware& hardware, FocusProcedure& run,
                    const std::atomic<bool>* stop = nullptr) {
    std::vector<std::string> lines;
    FocusOutcome outcome = runFocus(
        hardware, run, [&](std::string_view line) { lines.emplace_back(line); }, {}, stop);
    return {std::move(outcome), std::move(lines)};
}

// Drives `run` from `start`, the user stopping before call `c.stopAtCall` (-1: never), and
// expects it to fail as `c.kind` with a message beginning `c.message`, said last, and the
// focuser back at the start, its draw tube too (the way back takes up the backlash); one that
// could not be brought back (`c.returns` false) was tried once, no more.
template <class Trouble, class Case>
void expectFailsBackAtStart(SimulatedFocuser<Trouble>& telescope, FocuserRun& run, int start,
                            const Case& c) {
    std::atomic<bool> stop{false};
    telescope.beforeCall = [&](int calls) {
        if (calls == c.stopAtCall)
            stop = true;
    };
    const Driven r = drive(telescope, run, &stop);

    const auto* failed = std::get_if<Failed>(&r.outcome);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->kind, c.kind);
    EXPECT_EQ(failed->message.rfind(c.message, 0), 0u) << failed->message;
    EXPECT_EQ(r.lines.back(), "focus failed: " + failed->message);
    EXPECT_EQ(failed->returnedToStart, c.returns);
    EXPECT_EQ(run.phase(), FocuserRun::Phase::Failed);
    if (c.returns) {
        EXPECT_EQ(telescope.reported(), start);
        EXPECT_EQ(telescope.optical(), start);
    } else
        EXPECT_EQ(telescope.moves(), telescope.trouble.focuserDeadFrom + 2);
}

} // namespace nuvarel::focus::test
