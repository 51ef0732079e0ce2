// The timer's reload after its comparison load takes the picture that load read, but only
// while nothing can have changed the file: the lease unbroken and the name still leading to
// the same file. Anything else lets the file go and loads it anew.

#include "imaging/core/Surface.h"
#include "imaging/io/FileHold.h"
#include "imaging/io/PictureFile.h"

#include "files/BmpBuilder.h"
#include "files/WriteFile.h"
#include "files/WriterProbe.h"

#include <QTemporaryDir>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace nuvarel;
using nuvarel::test::BmpBuilder;
using nuvarel::test::openForWritingElsewhere;
using nuvarel::test::writeFile;

std::vector<std::uint8_t> frame(int level) {
    return BmpBuilder::rgb24(640, 480,
                             [level](int x, int y) {
                                 return rgb(std::uint8_t(x + level), std::uint8_t(y),
                                            std::uint8_t(level));
                             })
        .build();
}

bool leaseAvailable(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    const bool available = fd >= 0 && ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
    if (fd >= 0)
        ::close(fd);
    return available;
}

class FileHoldTest : public ::testing::Test {
  public:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath("frame.bmp").toStdString();
        writeFile(path, frame(1));
        if (!leaseAvailable(path))
            GTEST_SKIP() << "no read lease in " << dir.path().toStdString();
        comparison.loadFromFile(path, hold);
    }
    ColorValue shownAt(int x, int y) { return picture.picture().bitmap()->pixel(x, y); }
    bool sharesTheComparisonsMemory() {
        return picture.picture().bitmap()->bits() == comparison.picture().bitmap()->bits();
    }

    QTemporaryDir dir;
    std::string path;
    FileHold hold;
    Surface comparison{553, 729};
    Surface picture{553, 729};
};

TEST_F(FileHoldTest, AnUnchangedFileGivesTheLoadedPictureWithoutReadingItAgain) {
    picture.reloadFromFile(path, hold);
    EXPECT_TRUE(sharesTheComparisonsMemory());
    EXPECT_EQ(picture.width(), 640);
    EXPECT_EQ(shownAt(10, 20), rgb(11, 20, 1));
    // Let go: a writer gets in at once.
    EXPECT_EQ(openForWritingElsewhere(path), 0);

    // Drawing on the picture leaves the comparison as the file was.
    picture.bitmapOrNewWhite().setPixel(10, 20, clRed);
    EXPECT_EQ(shownAt(10, 20), clRed);
    EXPECT_EQ(comparison.picture().bitmap()->pixel(10, 20), rgb(11, 20, 1));
}

TEST_F(FileHoldTest, AnythingThatMayHaveChangedTheFileLetsItGoAndLoadsAfresh) {
    const struct {
        const char* what;
        std::function<std::string(FileHoldTest&)> change; // gives the name to reload
        ColorValue expected;                              // at (10, 20) after the reload
    } cases[] = {
        {"a writer asked for the file",
         [](FileHoldTest& t) {
             EXPECT_EQ(openForWritingElsewhere(t.path), EWOULDBLOCK);
             return t.path;
         },
         rgb(11, 20, 1)},
        {"another file renamed over the name",
         [](FileHoldTest& t) {
             const std::string next = t.dir.filePath("next.bmp").toStdString();
             writeFile(next, frame(7));
             EXPECT_EQ(::rename(next.c_str(), t.path.c_str()), 0);
             return t.path;
         },
         rgb(17, 20, 7)},
        {"the permissions changed",
         [](FileHoldTest& t) {
             EXPECT_EQ(::chmod(t.path.c_str(), 0640), 0);
             return t.path;
         },
         rgb(11, 20, 1)},
        {"another name",
         [](FileHoldTest& t) {
             const std::string other = t.dir.filePath("other.bmp").toStdString();
             writeFile(other, frame(3));
             return other;
         },
         rgb(13, 20, 3)},
        {"the hold was let go",
         [](FileHoldTest& t) {
             t.hold.release();
             return t.path;
         },
         rgb(11, 20, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        hold.release();
        writeFile(path, frame(1));
        ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
        comparison.loadFromFile(path, hold);

        picture.reloadFromFile(c.change(*this), hold);
        EXPECT_FALSE(sharesTheComparisonsMemory()); // read again, into memory of its own
        EXPECT_EQ(shownAt(10, 20), c.expected);
        EXPECT_EQ(openForWritingElsewhere(path), 0); // and the file was let go
    }
}

} // namespace
