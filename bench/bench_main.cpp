#include "imaging/io/LeaseBreakSignal.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <cstdlib>

// The timer-tick benchmark drives the real main window, which needs an application.
int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    nuvarel::installLeaseBreakHandler();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
