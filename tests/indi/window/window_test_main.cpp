#include "imaging/io/LeaseBreakSignal.h"

#include <QApplication>
#include <QTemporaryDir>
#include <cstdlib>
#include <gtest/gtest.h>

// See indi_test_main.cpp: libindiclient 1.9.9 leaks its devices by design.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libindiclient.so\n";
}

// The real main window and the focus window on the offscreen platform; the windows keep their
// settings in a folder of this run's own.
int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QTemporaryDir config;
    ::setenv("XDG_CONFIG_HOME", config.path().toLocal8Bit().constData(), 1);
    QApplication app(argc, argv);
    nuvarel::installLeaseBreakHandler();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
