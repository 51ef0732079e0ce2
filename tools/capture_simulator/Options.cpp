/*
 * Turns the command line into SimOptions and supplies the help text. parseOptions walks the
 * arguments once. Three bare flags are handled inline; every other --name looks up a setter in a
 * table, which parses and range-checks its value straight into the options, so a repeated option
 * keeps its last value. Any bad input throws Invalid, which the parser catches and turns into a
 * one-line error, leaving the action as Error. Checks that span several options run only after the
 * loop.
 */
#include "capture_simulator/Options.h"

#include "capture_simulator/BmpWriter.h"
#include "capture_simulator/FocusDrive.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <sstream>

namespace nuvarel::capture_sim {
namespace {

// Accepts only text that from_chars consumes to its end, so trailing junk, leading spaces or a
// plus sign fail: '12ms' and ' 12' are rejected. For a floating-point T, from_chars also reads
// forms such as 'nan' and 'inf', which number() then turns away by its range test.
template <typename T> bool parseNumber(const std::string& text, T& out) {
    const char* first = text.data();
    const char* last = first + text.size();
    auto [end, ec] = std::from_chars(first, last, out);
    return ec == std::errc() && end == last && !text.empty();
}

// Thrown only inside parseOptions and caught there, so no option error escapes the parser as an
// exception.
struct Invalid {
    std::string message;
};

// Formats a bound for an error message through a stream, so 0.9 shows as 0.9 and the largest
// uint64 appears in full.
template <typename T> std::string show(T value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

// T is deduced from lo and hi, so integer bounds make the value an integer and '1.5' fails to
// parse for them. The test is written as a negated inclusive range so that a NaN, which compares
// false either way, is refused too. For example, --interval 0 throws "--interval wants a number
// from 1 to 3600000, not '0'".
template <typename T> T number(const std::string& option, const std::string& text, T lo, T hi) {
    T value{};
    if (!parseNumber(text, value) || !(value >= lo && value <= hi)) {
        throw Invalid{"--" + option + " wants a number from " + show(lo) + " to " + show(hi) +
                      ", not '" + text + "'"};
    }
    return value;
}

} // namespace

ParseResult parseOptions(const std::vector<std::string>& args) {
    ParseResult result;
    SimOptions& o = result.options;
    using Setter = std::function<void(const std::string& name, const std::string& value)>;
    // Options that take a value, keyed by name without the leading dashes. Each setter writes into
    // o by reference and gets the name only for its error message. Flags without a value are not
    // in this table.
    const std::map<std::string, Setter> valued = {
        {"output", [&](auto&, auto& v) { o.output = v; }},
        {"interval", [&](auto& n, auto& v) { o.intervalMs = number(n, v, 1, 3600000); }},
        {"width", [&](auto& n, auto& v) { o.sky.width = number(n, v, 1, 16384); }},
        {"height", [&](auto& n, auto& v) { o.sky.height = number(n, v, 1, 16384); }},
        {"depth",
         [&](auto&, auto& v) {
             // Parses into o.depth directly and leaves the choice of allowed depths to
             // isSupportedBmpDepth; the message lists the depths the usage text offers.
             if (!parseNumber(v, o.depth) || !isSupportedBmpDepth(o.depth)) {
                 throw Invalid{"--depth must be 8, 24 or 32, not '" + v + "'"};
             }
         }},
        {"stars", [&](auto& n, auto& v) { o.sky.stars = number(n, v, 0, 100); }},
        {"brightness", [&](auto& n, auto& v) { o.sky.brightness = number(n, v, 0, 65535); }},
        {"seeing", [&](auto& n, auto& v) { o.sky.seeingFwhm = number(n, v, 0.5, 50.0); }},
        {"hot-pixels", [&](auto& n, auto& v) { o.sky.hotPixels = number(n, v, 0, 10000); }},
        {"companion",
         [&](auto& n, auto& v) { o.sky.companionDistance = number(n, v, 0.0, 16384.0); }},
        {"ring", [&](auto& n, auto& v) { o.sky.ringRadius = number(n, v, 0.0, 4096.0); }},
        {"obstruction", [&](auto& n, auto& v) { o.sky.obstruction = number(n, v, 0.0, 0.9); }},
        {"collimation", [&](auto& n, auto& v) { o.sky.holeOffset = number(n, v, 0.0, 0.5); }},
        {"vanes", [&](auto& n, auto& v) { o.sky.vanes = number(n, v, 0, 8); }},
        {"unevenness", [&](auto& n, auto& v) { o.sky.unevenness = number(n, v, 0.0, 1.0); }},
        {"speckle", [&](auto& n, auto& v) { o.sky.speckle = number(n, v, 0.0, 1.0); }},
        {"read-noise", [&](auto& n, auto& v) { o.sky.readNoise = number(n, v, 0.0, 1000.0); }},
        {"gain", [&](auto& n, auto& v) { o.sky.photonGain = number(n, v, 0.0, 1000.0); }},
        {"mode",
         [&](auto&, auto& v) {
             // Only these two exact lowercase words are accepted, so 'Rename' is an error.
             if (v == "inplace") {
                 o.file.mode = WriteMode::InPlace;
             } else if (v == "rename") {
                 o.file.mode = WriteMode::Rename;
             } else {
                 throw Invalid{"--mode must be inplace or rename, not '" + v + "'"};
             }
         }},
        {"seed",
         [&](auto& n, auto& v) {
             // The type is spelled out because the literal 0 would deduce int and clash with the
             // uint64 maximum. A leading minus does not parse for an unsigned type, so --seed -1
             // is an error rather than a wrap to the maximum.
             o.sky.seed = number<std::uint64_t>(n, v, 0, std::numeric_limits<std::uint64_t>::max());
         }},
        {"frames",
         [&](auto& n, auto& v) {
             // 0 is allowed and means run until stopped, because Simulator::finished only ends a
             // positive count.
             o.frames = number<std::int64_t>(n, v, 0, std::numeric_limits<std::int64_t>::max());
         }},
        {"focus-period",
         [&](auto& n, auto& v) { o.focusPeriodSeconds = number(n, v, 0.0, 86400.0); }},
        {"focus",
         [&](auto& n, auto& v) {
             // Bounded by the focuser's own limit, so the start position is one FocusDrive
             // accepts.
             o.focusStart = number(n, v, -FocusDrive::Limit, FocusDrive::Limit);
         }},
        {"chunk-pause", [&](auto& n, auto& v) { o.file.chunkPauseMs = number(n, v, 0, 10000); }},
        {"exit-with-pid",
         [&](auto& n, auto& v) {
             // SimOptions uses 0 to mean no PID, hence the lower bound of 1. pid_t is named so the
             // upper bound matches its type.
             o.exitWithPid = number<pid_t>(n, v, 1, std::numeric_limits<pid_t>::max());
         }},
    };

    try {
        for (std::size_t i = 0; i < args.size(); ++i) {
            const std::string& arg = args[i];
            // Help wins only if it comes before any bad argument, and it skips the --output check,
            // so '--help' alone prints help.
            if (arg == "--help" || arg == "-h") {
                result.action = ParseResult::Action::Help;
                return result;
            }
            if (arg == "--quiet") {
                o.quiet = true;
                continue;
            }
            // Only switches the mask on; its shape keeps SkyConfig's defaults.
            if (arg == "--bahtinov") {
                o.sky.mask.on = true;
                continue;
            }
            // Anything not starting with two dashes is refused. That includes single-dash forms
            // other than -h, and stray values after an option that already got its value with '='.
            if (arg.rfind("--", 0) != 0) {
                throw Invalid{"unexpected argument '" + arg + "'"};
            }
            const std::size_t eq = arg.find('=');
            // For '--interval=100', eq is 10 and the name is the 8 characters from index 2,
            // 'interval'; with no '=' the name runs to the end. A flag written with a value, such
            // as '--quiet=1', reaches this lookup and is reported as unknown.
            const std::string name = arg.substr(2, eq == std::string::npos ? eq : eq - 2);
            const auto setter = valued.find(name);
            if (setter == valued.end()) {
                throw Invalid{"unknown option '--" + name + "'"};
            }
            std::string value;
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
            } else if (i + 1 < args.size()) {
                // The next argument is taken as the value whatever it looks like, so '--output
                // --quiet' writes to a file named --quiet.
                value = args[++i];
            } else {
                throw Invalid{"--" + name + " needs a value"};
            }
            setter->second(name, value);
        }
        // Checked after the loop, so --output may come anywhere. '--output=' with nothing after it
        // also ends up here.
        if (o.output.empty()) {
            throw Invalid{"--output PATH is required"};
        }
        // A rule across two options that the setters cannot check one at a time, because the
        // options may come in either order. It mirrors StarField's own test, so the user gets a
        // named message instead of its exception. For example, obstruction 0.35 allows collimation
        // up to 0.65.
        if (o.sky.holeOffset > 1.0 - o.sky.obstruction) {
            throw Invalid{"--collimation puts the hole past the aperture's rim"};
        }
    } catch (const Invalid& invalid) {
        // The action is still Error from ParseResult's default, so only the message needs setting.
        result.error = invalid.message;
        return result;
    }
    result.action = ParseResult::Action::Run;
    return result;
}

// Puts the program name in front of a raw string, so the option list's layout stays as written.
// The defaults it quotes are not read from SimOptions.
std::string usageText(const std::string& program) {
    return "Usage: " + program + " --output PATH [options]\n" + R"(
Plays a webcam pointed at a few stars: keeps overwriting PATH with the newest
synthetic BMP frame while the focuser drifts through best focus and back.
On a terminal, + and - turn the focuser by hand, a resumes the drift, q quits.

  --output PATH          the frame file to keep overwriting (required)
  --interval MS          time between frames (default 200)
  --width W --height H   frame size (default 640 x 480)
  --depth 8|24|32        bits per pixel; 8 uses a 256-grey palette (default 8)
  --stars N              number of stars, the first the brightest (default 3)
  --brightness B         brightest star's peak grey level at best focus; 255 and
                         more saturate its core, as a bright star does, and show
                         clear rings out of focus, e.g. 2000 (default 200)
  --seeing FWHM          star width at best focus, pixels: 3.5 for a long focal
                         length, 1.2 for a short-focus webcam rig under good
                         seeing (default 3.5)
  --hot-pixels N         stuck pixels, each at a fixed place and level, 150 to 250,
                         in every frame (default 0)
  --companion DIST       a second star DIST pixels from the brightest, half as
                         bright; 0 for none (default 0)
  --ring R               outer radius of a star's out-of-focus ring at focus 1,
                         pixels; 0 picks 12, less on small frames (default 0)
  --obstruction F        the secondary mirror's share of the aperture's diameter,
                         the hole in a defocused star: 0 for a refractor, 0.35 a
                         Schmidt-Cassegrain's (default 0.35)
  --collimation OFF      the hole off the ring's centre, as a share of the
                         aperture's radius, as a miscollimated telescope shows
                         it; 0.1 is plainly lopsided (default 0)
  --vanes N              spider vanes holding the secondary, 0 to 8; 4 for most
                         Newtonians (default 0)
  --unevenness U         brightness across the ring uneven by this share of its
                         mean, darkest to brightest, as seeing makes it; 0.3 to
                         0.5 on real rings (default 0)
  --speckle S            a finer grain of that share over it (default 0)
  --read-noise N         the sensor's read noise, grey levels (default 2)
  --gain G               electrons per grey level, for the light's photon noise;
                         0 leaves it out (default 0)
  --mode inplace|rename  inplace truncates and rewrites PATH in a few writes, as
                         capture programs do; rename writes a temporary file
                         beside PATH and renames it over PATH (default inplace)
  --chunk-pause MS       inplace only: pause between the writes of one frame, so
                         readers meet half-written files more often (default 0)
  --seed S               sky, noise and seeing seed (default 1)
  --frames N             stop after N frames; 0 runs until stopped (default 0)
  --focus-period S       seconds for one drift out-in-out; 0 holds the focuser
                         until it is turned by hand (default 30)
  --focus F              focuser position to start from: 0 is best focus, 1 shows
                         rings; from -1.5 to 1.5 (default 1)
  --bahtinov             put a Bahtinov mask on the telescope: each star shows
                         three spikes, and the middle one slides across the
                         crossing of the other two as the focus changes
  --exit-with-pid PID    stop once process PID has ended
  --quiet                print nothing but errors
  --help                 show this text
)";
}

} // namespace nuvarel::capture_sim
