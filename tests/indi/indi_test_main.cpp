#include <QCoreApplication>
#include <gtest/gtest.h>

// libindiclient 1.9.9 never frees a server's devices and their properties: they hold each
// other through shared pointers, so a client that only connects and disconnects leaves them
// all behind (a plain BaseClient shows it under LeakSanitizer). The library is stripped, so
// the suppression can only name it; leaks of our own allocations are still reported.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libindiclient.so\n";
}

// The INDI client hands its results over through this thread's event loop.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
