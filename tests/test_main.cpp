#include "imaging/io/LeaseBreakSignal.h"

#include <QGuiApplication>
#include <cstdlib>
#include <gtest/gtest.h>

// The metafile renderer draws text, which needs a GUI application and its fonts.
int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    nuvarel::installLeaseBreakHandler();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
