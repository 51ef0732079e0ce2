// libFuzzer entry point for the icon reader: any bytes give an icon picture or an
// ImageError with one of the product's messages.

#include "imaging/ByteSource.h"
#include "imaging/IconReader.h"
#include "imaging/ImageError.h"

#include <QGuiApplication>
#include <QtGlobal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

// The reader draws with QPainter, which wants a GUI application; the offscreen platform
// needs no display.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QGuiApplication app(*argc, *argv);
    // Qt's image readers warn on the console about every broken input; millions of such
    // lines would only slow the run down.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    nuvarel::MemorySource source({data, size});
    try {
        const nuvarel::Picture picture = nuvarel::readIcon(source);
        volatile int sink = picture.width() + picture.height();
        (void)sink;
    } catch (const nuvarel::ImageError&) {
    }
    return 0;
}
