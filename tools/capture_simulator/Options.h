#pragma once

#include "capture_simulator/FrameFile.h"
#include "capture_simulator/StarField.h"

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace nuvarel::capture_sim {

struct SimOptions {
    std::string output;
    int intervalMs = 200;
    int depth = 8;
    SkyConfig sky;
    FrameFileOptions file;
    std::int64_t frames = 0; // 0 = until stopped
    double focusPeriodSeconds = 30.0;
    double focusStart = 1.0;
    pid_t exitWithPid = 0; // 0 = none
    bool quiet = false;
};

struct ParseResult {
    enum class Action { Run, Help, Error };
    Action action = Action::Error;
    SimOptions options;
    std::string error; // for Error: what was wrong, in one line
};

// Parses the arguments after the program name. Long options take their value either as the
// next argument or after '=' (--interval=100).
ParseResult parseOptions(const std::vector<std::string>& args);

std::string usageText(const std::string& program);

} // namespace nuvarel::capture_sim
