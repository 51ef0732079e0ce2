// The worst a tiny file can ask for: a few dozen bytes that declare the largest picture we
// make. Shown, watched by the timer and marked, such a picture must cost no more than its
// own bitmap, which holds memory only where pixels were written.

#include "support/EventPump.h"
#include "support/FormFixture.h"

#include "files/BmpBuilder.h"

#include <QScreen>
#include <QWindow>
#include <fstream>
#include <unistd.h>

namespace {

using namespace nuvarel;
using nuvarel::test::BmpBuilder;

std::int64_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::int64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

class HugeClaimTest : public FormFixture {};

TEST_F(HugeClaimTest, ATinyFileClaimingTheLargestPictureCostsNoMoreThanItsBitmap) {
    constexpr int Side = 16384; // 2^28 pixels: Bitmap::MaxPixels
    const std::pair<const char*, std::vector<std::uint8_t>> files[] = {
        // Three red pixels at the bottom left, then the end of the bitmap.
        {"Rle8", BmpBuilder::indexed(8, Side, Side, {clRed}, {})
                     .compression(1)
                     .pixelData({3, 0, 0, 1})
                     .build()},
        {"Bits32WithoutPixels", BmpBuilder::packed(32, 1, 1, {})
                                    .storedWidth(Side)
                                    .storedHeight(Side)
                                    .truncate(54)
                                    .build()},
    };
    form->show();
    ASSERT_TRUE(runEventsUntil([&] { return form->windowHandle()->isExposed(); }));
    for (const auto& [name, file] : files) {
        SCOPED_TRACE(name);
        ASSERT_LT(file.size(), 70u);
        const std::int64_t before = residentBytes();
        openFrame(file);
        ASSERT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join("|").toStdString();
        ASSERT_EQ(form->Image1->size(), QSize(Side, Side));

        // The timer reloads the file into the comparison surface at every tick; the window
        // goes on handling events between them.
        form->SpeedButton8->click();
        const nuvarel::Bitmap* compared = nullptr;
        int ticks = 0;
        ASSERT_TRUE(runEventsUntil(
            [&] {
                const nuvarel::Bitmap* now = form->Image3->surface().picture().bitmap();
                ticks += now != compared;
                compared = now;
                return ticks > 3;
            },
            30000));
        form->SpeedButton8->click();
        form->ScrollBar1->setValue(40); // reloads and marks
        form->ScrollBar2->setValue(30);
        QCoreApplication::processEvents();

        // The window shows the picture's corner as it reads, marker included.
        const QImage screen = form->screen()->grabWindow(form->winId()).toImage();
        const Bitmap& bitmap = *picture().picture().bitmap();
        const int rows = std::min(200, screen.height());
        int differ = 0;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < 200; ++x)
                differ += QColor(screen.pixel(x, y)).rgb() != qRgb(redOf(bitmap.pixel(x, y)),
                                                                   greenOf(bitmap.pixel(x, y)),
                                                                   blueOf(bitmap.pixel(x, y)));
        EXPECT_EQ(differ, 0);
        EXPECT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join("|").toStdString();
        // Its bitmap would take 1 GiB if every page were touched, and a display copy as much;
        // shown, watched and marked, it holds only the pages drawn on.
        EXPECT_LT(residentBytes() - before, std::int64_t(32) << 20);
    }
}

} // namespace
