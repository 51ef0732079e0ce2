// nuvarel-focus: the automatic focus over INDI, from the command line (see FocusCommand.h).

#include "FocusCommand.h"

#include <QCoreApplication>
#include <atomic>
#include <csignal>
#include <cstdio>

// libindiclient 1.9.9 never frees a server's devices and their properties (they hold each
// other through shared pointers); under LeakSanitizer that would fail every run. The library
// is stripped, so the suppression can only name it.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libindiclient.so\n";
}

namespace {

std::atomic<bool> stopRequested{false};

// Ctrl-C or a kill: the run stops between two calls and brings the focuser back first.
extern "C" void requestStop(int) {
    stopRequested.store(true);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const auto parsed = nuvarel::focuscli::parseArguments(app.arguments().mid(1));
    if (parsed.help) {
        std::fputs(nuvarel::focuscli::usage().toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (!parsed.options) {
        std::fprintf(stderr, "nuvarel-focus: %s\nTry nuvarel-focus --help.\n",
                     parsed.error.toLocal8Bit().constData());
        return 1;
    }
    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);
    // A server that goes away mid-run: a write to its socket fails with EPIPE, and the client
    // reports the loss, rather than the signal ending the program without a word.
    std::signal(SIGPIPE, SIG_IGN);
    return nuvarel::focuscli::runFocusCommand(*parsed.options, &stopRequested);
}
