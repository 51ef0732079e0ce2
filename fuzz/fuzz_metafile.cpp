// libFuzzer entry point for the metafile reader and its record player: any bytes give a
// metafile picture or an ImageError with one of the product's messages, in bounded time.

#include "imaging/ByteSource.h"
#include "imaging/ImageError.h"
#include "imaging/MetafileReader.h"

#include <QGuiApplication>
#include <QtGlobal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

// The records are played with QPainter and text needs fonts: both want a GUI application.
// The offscreen platform needs no display.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QGuiApplication app(*argc, *argv);
    // Qt warns on the console about odd fonts and painter states that broken records make;
    // millions of such lines would only slow the run down.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    nuvarel::MemorySource source({data, size});
    try {
        const nuvarel::Picture picture = nuvarel::readMetafile(source);
        volatile int sink = picture.width() + picture.height();
        (void)sink;
    } catch (const nuvarel::ImageError&) {
    }
    return 0;
}
