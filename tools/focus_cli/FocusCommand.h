#pragma once

#include <QPoint>
#include <QString>
#include <QStringList>
#include <atomic>
#include <optional>

namespace nuvarel::focuscli {

// How focus is found: by the star's HFD (the V-curve), by a Bahtinov mask's error, or by
// whichever the first frame shows (a mask's pattern about the star: the mask).
enum class FocusMethod { Auto, Hfd, Bahtinov };

// What the command line asks for.
struct FocusOptions {
    QString server;
    QString camera;
    QString focuser;
    double exposureSeconds = 1.0;
    int points = 7;
    int step = 0; // 0: from the star's sizes; with the mask, the probe's distance
    int backlash = 0;
    FocusMethod method = FocusMethod::Auto;
    std::optional<QPoint> star; // pixels of the camera's whole frame
};

struct ParsedArguments {
    std::optional<FocusOptions> options; // none: help was asked for, or `error` says why not
    bool help = false;
    QString error;
};

// The arguments after the program's name.
ParsedArguments parseArguments(const QStringList& arguments);
QString usage();

// Connects, readies the devices, picks the star, runs the automatic focus and says how it
// went: one line per exposure and the best focus on standard output, a failure on standard
// error. Returns the exit status: 0 when focused, 1 otherwise. Needs a QCoreApplication.
// `stop`, when set (by a signal), ends the run with the focuser back at its start.
int runFocusCommand(const FocusOptions& options, const std::atomic<bool>* stop);

} // namespace nuvarel::focuscli
