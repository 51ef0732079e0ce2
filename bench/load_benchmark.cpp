// From the file to the screen, for each frame of the set, beside what bounds it: the floor
// (reading the file and writing the decoded size once), Qt's own BMP reader and stb_image.
// Registered frame by frame, so each frame's figures stand together in the output.

#include "BenchFrames.h"

#include "imaging/io/PictureFile.h"
#include "ui/orvane_hauptunit.h"

#include <QImage>
#include <benchmark/benchmark.h>
#include <cstring>
#include <stb_image.h>

namespace {

using bench::Frame;

class NoDialogs final : public UserDialogs {
  public:
    std::optional<QString> chooseFile(QWidget*, const QString&) override { return {}; }
    void showMessage(QWidget*, const QString&) override {}
    void showError(QWidget*, const QString&) override {}
};

void countBytes(benchmark::State& state, const Frame& f) {
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(f.fileBytes));
}

void floorOf(benchmark::State& state, const Frame& f) {
    // Both buffers are sized and touched once first: the floor pays for no fresh memory.
    std::vector<std::uint8_t> file(f.fileBytes + 1, 1);
    std::vector<std::uint8_t> decoded(f.pixelBytes, 1);
    for (auto _ : state) {
        const std::size_t n = bench::plainRead(f.path, file);
        std::memcpy(decoded.data(), file.data() + (n - f.pixelBytes), f.pixelBytes);
        benchmark::DoNotOptimize(decoded.data());
        benchmark::ClobberMemory();
    }
    countBytes(state, f);
}

void load(benchmark::State& state, const Frame& f) {
    for (auto _ : state) {
        const nuvarel::Picture picture = nuvarel::loadPictureFile(f.path);
        benchmark::DoNotOptimize(picture.bitmap()->bits());
    }
    countBytes(state, f);
}

// A new frame as the user waits for it: the load into the picture control and its first
// paint, into an image of the control's size as the window's backing store would be. The two
// frames of the sky take turns, so that every load brings new pixels.
void frameToScreen(benchmark::State& state, const Frame& f) {
    NoDialogs dialogs;
    ResetFormState();
    TForm2 form(dialogs);
    QImage screen(f.width, f.height, QImage::Format_RGB32);
    screen.fill(Qt::black);
    const std::string* paths[] = {&f.path, &f.nextPath};
    int next = 0;
    for (auto _ : state) {
        form.Image1->surface().loadFromFile(*paths[next]);
        next ^= 1;
        form.Image1->render(&screen, QPoint(), QRegion(), QWidget::DrawChildren);
        benchmark::DoNotOptimize(screen.constBits());
    }
    if (form.Image1->size() != QSize(f.width, f.height))
        state.SkipWithError("the control did not take the picture's size");
    countBytes(state, f);
}

void qtLoad(benchmark::State& state, const Frame& f) {
    const QString path = QString::fromStdString(f.path);
    for (auto _ : state) {
        QImage image(path, "BMP");
        if (image.isNull())
            state.SkipWithError("Qt could not read the frame");
        benchmark::DoNotOptimize(image.constBits());
    }
    countBytes(state, f);
}

void stbLoad(benchmark::State& state, const Frame& f) {
    for (auto _ : state) {
        int width = 0, height = 0, channels = 0;
        unsigned char* pixels = stbi_load(f.path.c_str(), &width, &height, &channels, 0);
        if (!pixels)
            state.SkipWithError("stb_image could not read the frame");
        benchmark::DoNotOptimize(pixels);
        stbi_image_free(pixels);
    }
    countBytes(state, f);
}

const bool registered = [] {
    using Fn = void (*)(benchmark::State&, const Frame&);
    const std::pair<const char*, Fn> kinds[] = {
        {"BM_Floor", floorOf}, {"BM_Load", load},       {"BM_FrameToScreen", frameToScreen},
        {"BM_QtLoad", qtLoad}, {"BM_StbLoad", stbLoad},
    };
    for (const char* name : {"1080p_8", "1080p_24", "1080p_32", "4096_24"})
        for (const auto& [kind, fn] : kinds)
            benchmark::RegisterBenchmark(
                (std::string(kind) + "/" + name).c_str(),
                [fn = fn, name = std::string(name)](benchmark::State& state) {
                    fn(state, bench::frame(name));
                })
                ->Unit(benchmark::kMillisecond);
    return true;
}();

} // namespace
