// nuvarel-capture-sim: a stand-in for a webcam capture program, for trying Nuvarel without a
// telescope. See usageText() or --help.

#include "capture_simulator/Keyboard.h"
#include "capture_simulator/Options.h"
#include "capture_simulator/Simulator.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace nuvarel::capture_sim;
using Clock = std::chrono::steady_clock;

volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int) {
    stopRequested = 1;
}

// No SA_RESTART: a signal must cut the frame wait short, and the loop then leaves main so
// the terminal is restored on the way out.
void installStopHandlers() {
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        sigaction(signal, &action, nullptr);
    }
}

// kill(pid, 0) alone would keep a finished but unreaped child alive, so zombies count as
// gone too.
bool processGone(pid_t pid) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) {
        return true;
    }
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return false;
    }
    const std::size_t close = line.rfind(')'); // the command name may hold spaces
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

std::string focusGauge(double position) {
    // -1.5 .. +1.5 in 31 cells; the middle one is best focus.
    std::string gauge(31, '-');
    gauge[15] = '|';
    const int cell = std::clamp(static_cast<int>((position + 1.5) * 10.0 + 0.5), 0, 30);
    gauge[static_cast<std::size_t>(cell)] = '*';
    return gauge;
}

void printStatus(Simulator& sim, bool live) {
    FocusDrive& focus = sim.focus();
    // Padded in place, so "held" fully covers "drifting".
    std::printf(live ? "\rframe %6lld  focus %+5.2f [%s] %-8s"
                     : "frame %lld  focus %+.2f [%s] %s\n",
                static_cast<long long>(sim.framesWritten()), focus.position(),
                focusGauge(focus.position()).c_str(), focus.drifting() ? "drifting" : "held");
    std::fflush(stdout);
}

void handleKey(int key, Simulator& sim) {
    switch (key) {
    case '+':
    case '=': // the + key without shift on most layouts
        sim.focus().turn(FocusDrive::HandStep);
        break;
    case '-':
    case '_':
        sim.focus().turn(-FocusDrive::HandStep);
        break;
    case 'a':
    case 'A':
        sim.focus().resumeDrift();
        break;
    case 'q':
    case 'Q':
    case 27: // Esc
        stopRequested = 1;
        break;
    default:
        break;
    }
}

int run(const SimOptions& options) {
    Simulator sim(options);
    installStopHandlers();
    Keyboard keyboard;
    // A status line redrawn in place only makes sense on a terminal we have to ourselves.
    const bool live =
        !options.quiet && ::isatty(STDOUT_FILENO) != 0 && ::tcgetpgrp(STDOUT_FILENO) == ::getpgrp();
    if (!options.quiet) {
        std::printf("Writing %dx%d %d-bit frames to %s every %d ms%s\n", options.sky.width,
                    options.sky.height, options.depth, options.output.c_str(), options.intervalMs,
                    keyboard.active() ? "  (+/- focus, a drift, q quit)" : "");
        std::fflush(stdout);
    }

    const auto interval = std::chrono::milliseconds(options.intervalMs);
    auto due = Clock::now();
    int status = 0;
    while (!stopRequested) {
        if (options.exitWithPid != 0 && processGone(options.exitWithPid)) {
            break;
        }
        try {
            sim.writeNextFrame();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%snuvarel-capture-sim: %s\n", live ? "\n" : "", e.what());
            status = 1;
            break;
        }
        if (live) {
            printStatus(sim, true);
        }
        if (sim.finished()) {
            break;
        }
        // A frame that took longer than the interval delays the next; it never starts a burst.
        due = std::max(due + interval, Clock::now());
        while (!stopRequested) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()).count();
            if (left <= 0) {
                break;
            }
            const int key = keyboard.waitKey(static_cast<int>(left));
            if (key >= 0) {
                handleKey(key, sim);
                if (live) {
                    printStatus(sim, true);
                }
            }
        }
    }
    if (live) {
        std::printf("\n");
    }
    if (!options.quiet && !live && status == 0) {
        printStatus(sim, false); // where it stopped, for logs
    }
    return status;
}

} // namespace

int main(int argc, char** argv) {
    const std::string program = argc > 0 ? argv[0] : "nuvarel-capture-sim";
    const ParseResult parsed = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    switch (parsed.action) {
    case ParseResult::Action::Help:
        std::fputs(usageText(program).c_str(), stdout);
        return 0;
    case ParseResult::Action::Error:
        std::fprintf(stderr, "nuvarel-capture-sim: %s\nTry '%s --help'.\n", parsed.error.c_str(),
                     program.c_str());
        return 2;
    case ParseResult::Action::Run:
        break;
    }
    try {
        return run(parsed.options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "nuvarel-capture-sim: %s\n", e.what());
        return 1;
    }
}
