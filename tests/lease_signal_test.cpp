// Who owns the lease-break signal: the program installs its handler once at start-up, and
// the file access never replaces a handler behind its back.
#include "imaging/io/LeaseBreakSignal.h"
#include "imaging/io/SharedFile.h"

#include <QTemporaryDir>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace nuvarel {
namespace {

volatile std::sig_atomic_t customHandlerRuns = 0;
void customHandler(int) {
    customHandlerRuns = customHandlerRuns + 1;
}

class LeaseSignal : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        std::ofstream(file) << "frame";
    }
    void TearDown() override { installLeaseBreakHandler(); }

    QTemporaryDir dir;
    std::string file = dir.filePath("frame.bmp").toStdString();
};

TEST_F(LeaseSignal, OpeningAFileKeepsTheCallersHandler) {
    struct sigaction action {};
    action.sa_handler = customHandler;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(::sigaction(SIGIO, &action, nullptr), 0);

    const auto opened = SharedFile::open(file);
    struct sigaction after {};
    ASSERT_EQ(::sigaction(SIGIO, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, &customHandler);
    EXPECT_TRUE(leaseBreaksAreHandled());
}

// With SIGIO at its default (which would end the process on a lease break) the file is
// read without a lease rather than the library installing a handler of its own.
TEST_F(LeaseSignal, WithoutAHandlerFilesAreReadWithoutALease) {
    ASSERT_NE(std::signal(SIGIO, SIG_DFL), SIG_ERR);
    EXPECT_FALSE(leaseBreaksAreHandled());
    const auto opened = SharedFile::open(file);
    EXPECT_FALSE(opened->isLeased());
    struct sigaction after {};
    ASSERT_EQ(::sigaction(SIGIO, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, SIG_DFL);
    char bytes[5] = {};
    EXPECT_EQ(opened->readAt(0, bytes, 5), 5u);
}

TEST_F(LeaseSignal, TheInstalledHandlerCountsAsHandled) {
    installLeaseBreakHandler();
    EXPECT_TRUE(leaseBreaksAreHandled());
    ASSERT_EQ(::raise(SIGIO), 0); // survived
}

} // namespace
} // namespace nuvarel
