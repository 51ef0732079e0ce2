// What the user sees: the image control, painted offscreen, shows every pixel as the picture
// reads it, for every pixel format and row order the readers produce, and keeps doing so
// as the marker is drawn into the picture and only the changed part is repainted.

#include "support/EventPump.h"
#include "support/FormFixture.h"

#include "files/BmpBuilder.h"
#include "imaging/core/BitmapImage.h"

#include <QPainter>
#include <QScreen>
#include <QWindow>
#include <sstream>

namespace {

using namespace nuvarel;
using nuvarel::test::BmpBuilder;

using Bytes = std::vector<std::uint8_t>;

// A pixel value from a hash of its place, so that neighbours and channels all differ.
std::uint32_t noise(int x, int y) {
    std::uint32_t h = std::uint32_t(x) * 0x9E3779B1u ^ std::uint32_t(y + 17) * 0x85EBCA77u;
    h ^= h >> 13;
    h *= 0x2C1B3C6Du;
    return h ^ (h >> 16);
}

ColorValue noiseColor(int x, int y) {
    return noise(x, y) & 0xFFFFFF;
}

std::vector<ColorValue> colours(int count) {
    std::vector<ColorValue> p;
    for (int i = 0; i < count; ++i)
        p.push_back(noiseColor(i, 1000));
    return p;
}

struct DisplayCase {
    std::string name;
    Bytes file;
};

std::ostream& operator<<(std::ostream& out, const DisplayCase& c) {
    return out << c.name;
}

// Widths that leave a partial byte, word or vector block at each row's end.
std::vector<DisplayCase> displayCases() {
    auto raw = [](int x, int y) { return noise(x, y); };
    auto index = [](int mod) { return [mod](int x, int y) { return noise(x, y) % mod; }; };
    std::vector<DisplayCase> c;
    c.push_back({"Palette1", BmpBuilder::indexed(1, 13, 7, colours(2), index(2)).build()});
    c.push_back({"Palette4TopDown",
                 BmpBuilder::indexed(4, 11, 6, colours(16), index(16)).topDown().build()});
    c.push_back({"GreyRamp8", BmpBuilder::grey8(37, 9, [](int x, int y) {
                                  return std::uint8_t(noise(x, y));
                              }).build()});
    // Indices past a 40-entry table read black.
    c.push_back(
        {"Palette8ShortTable", BmpBuilder::indexed(8, 21, 5, colours(40), index(60)).build()});
    c.push_back({"Bits16Uncompressed555", BmpBuilder::packed(16, 19, 6, raw).build()});
    c.push_back({"Bits16Masks565", BmpBuilder::packed(16, 19, 6, raw).bitfields(Masks565).build()});
    c.push_back(
        {"Bits16Masks444TopDown",
         BmpBuilder::packed(16, 10, 4, raw).bitfields({0x0F00, 0x00F0, 0x000F}).topDown().build()});
    c.push_back({"Rgb24", BmpBuilder::rgb24(37, 9, noiseColor).build()});
    c.push_back({"Rgb24TopDown", BmpBuilder::rgb24(35, 5, noiseColor).topDown().build()});
    // The unused top byte holds noise too: the screen shows it opaque all the same.
    c.push_back({"Bits32Uncompressed", BmpBuilder::packed(32, 41, 5, raw).build()});
    c.push_back({"Bits32MasksSwapped",
                 BmpBuilder::packed(32, 17, 5, raw).bitfields({0xFF, 0xFF00, 0xFF0000}).build()});
    c.push_back({"Bits32Masks10BitTopDown", BmpBuilder::packed(32, 9, 4, raw)
                                                .bitfields({0x3FF00000, 0x000FFC00, 0x000003FF})
                                                .topDown()
                                                .build()});
    c.push_back({"Bits32NoGreen",
                 BmpBuilder::packed(32, 6, 3, raw).bitfields({0xFF0000, 0, 0x1F}).build()});
    // Run-length pixels become the screen's 32-bit format: runs, an absolute run, a delta.
    c.push_back({"Rle8", BmpBuilder::indexed(8, 6, 4, colours(256), {})
                             .compression(1)
                             .pixelData({3, 10, 0, 3, 20, 21, 22, 0, 0, 0, 2, 1, 1, 2, 40, 0, 1})
                             .build()});
    c.push_back({"Rle4", BmpBuilder::indexed(4, 5, 3, colours(16), {})
                             .compression(2)
                             .pixelData({5, 0x12, 0, 0, 0, 3, 0x45, 0x60, 0, 0, 2, 0xF0, 0, 1})
                             .build()});
    return c;
}

// Where the image `shown`, from `origin` on, differs from the bitmap's own pixel reads; empty
// when they agree everywhere.
std::string differences(const QImage& shown, QPoint origin, const Bitmap& bitmap,
                        const QRect& area) {
    std::ostringstream out;
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb s = shown.pixel(origin + QPoint(x, y));
            const ColorValue c = bitmap.pixel(x, y);
            if (qRed(s) == redOf(c) && qGreen(s) == greenOf(c) && qBlue(s) == blueOf(c))
                continue;
            if (count++ < 3)
                out << "(" << x << ", " << y << ") shows " << std::hex << (s & 0xFFFFFF) << " for "
                    << unsigned(rgb(blueOf(c), greenOf(c), redOf(c))) << std::dec << "; ";
        }
    if (count > 0)
        out << count << " pixels differ";
    return out.str();
}

std::string differences(const QImage& shown, QPoint origin, const Bitmap& bitmap) {
    return differences(shown, origin, bitmap, QRect(0, 0, bitmap.width(), bitmap.height()));
}

class DisplayPathTest : public FormFixture, public ::testing::WithParamInterface<DisplayCase> {
  protected:
    const Bitmap& shownBitmap() { return *picture().picture().bitmap(); }
};

TEST_P(DisplayPathTest, TheControlShowsThePicturesOwnPixels) {
    openFrame(GetParam().file);
    ASSERT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join("|").toStdString();
    const Bitmap& bitmap = shownBitmap();
    ASSERT_EQ(form->Image1->size(), QSize(bitmap.width(), bitmap.height()));

    // Into a 32-bit image, as the window's backing store is, by every row loop the
    // converter can choose on some processor.
    for (auto loops : {nuvarel::RowLoops::Plain, nuvarel::RowLoops::Sse2,
                       nuvarel::RowLoops::Ssse3, nuvarel::RowLoops::Avx2}) {
        nuvarel::limitRowLoops(loops);
        EXPECT_EQ(differences(form->Image1->grab().toImage(), {}, bitmap), "") << int(loops);
    }

    // Into another format, which Qt's own painting converts to.
    QImage packed(form->Image1->size(), QImage::Format_RGB888);
    packed.fill(Qt::black);
    form->Image1->render(&packed);
    EXPECT_EQ(differences(packed, {}, bitmap), "");

    // Part of the control, at an offset into a larger image: the rest stays as it was.
    const QRect part(1, 1, bitmap.width() - 2, bitmap.height() - 1);
    const QPoint offset(5, 3);
    QImage larger(bitmap.width() + 10, bitmap.height() + 10, QImage::Format_ARGB32_Premultiplied);
    larger.fill(qRgb(1, 2, 3));
    form->Image1->render(&larger, offset + part.topLeft(), QRegion(part));
    EXPECT_EQ(differences(larger, offset, bitmap, part), "");
    int untouched = 0;
    for (int y = 0; y < larger.height(); ++y)
        for (int x = 0; x < larger.width(); ++x)
            untouched += larger.pixel(x, y) == qRgb(1, 2, 3);
    EXPECT_EQ(untouched, larger.width() * larger.height() - part.width() * part.height());
}

INSTANTIATE_TEST_SUITE_P(EveryPixelFormat, DisplayPathTest, ::testing::ValuesIn(displayCases()),
                         [](const auto& info) { return info.param.name; });

// The window as the screen shows it: whatever the last repaints left in its backing store.
class ScreenTest : public FormFixture {
  protected:
    void SetUp() override {
        FormFixture::SetUp();
        form->show();
        ASSERT_TRUE(runEventsUntil([&] { return form->windowHandle()->isExposed(); }));
    }
    QImage screen() {
        QCoreApplication::processEvents();
        return form->screen()->grabWindow(form->winId()).toImage();
    }
};

TEST_F(ScreenTest, MarkersAndProfilesRepaintWhatTheyChange) {
    const std::pair<const char*, Bytes> frames[] = {
        {"Rgb24", BmpBuilder::rgb24(97, 61, noiseColor).build()},
        {"GreyRamp8",
         BmpBuilder::grey8(97, 61, [](int x, int y) { return std::uint8_t(noise(x, y) % 120); })
             .build()},
        {"Palette4TopDown",
         BmpBuilder::indexed(4, 97, 61, colours(16), [](int x, int y) { return noise(x, y) % 16; })
             .topDown()
             .build()},
    };
    for (const auto& [name, file] : frames) {
        SCOPED_TRACE(name);
        openFrame(file);
        EXPECT_EQ(differences(screen(), {}, *picture().picture().bitmap()), "");

        // A scroll bar reloads and draws the marker; "Show/Hide Scanpoint" then removes it by
        // reloading and draws it again without one, and the search draws a second one.
        form->ScrollBar1->setValue(30);
        form->ScrollBar2->setValue(20);
        EXPECT_EQ(differences(screen(), {}, *picture().picture().bitmap()), "");
        form->SpeedButton7->click();
        EXPECT_EQ(differences(screen(), {}, *picture().picture().bitmap()), "");
        form->SpeedButton7->click();
        EXPECT_EQ(differences(screen(), {}, *picture().picture().bitmap()), "");
        if (std::string(name) == "Rgb24") {
            EXPECT_EQ(pictureIntensity(30, 20), 255); // the marker really is there
        }
        form->SpeedButton1->click();
        EXPECT_EQ(differences(screen(), {}, *picture().picture().bitmap()), "");

        // The diagram lies inside the window at (768, 112).
        form->SpeedButton5->click();
        EXPECT_EQ(differences(screen(), {768, 112}, *diagram().picture().bitmap()), "");
        EXPECT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join("|").toStdString();
    }
}

} // namespace
