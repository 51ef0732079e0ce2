#pragma once

#include "imaging/core/ImageError.h"
#include "imaging/core/Picture.h"
#include "imaging/io/ByteSource.h"

#include <QGuiApplication>
#include <QtGlobal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Icons are decoded and metafiles played with Qt's image and painter classes, and text needs
// fonts: both want a GUI application, which the offscreen platform gives without a display.
// Qt warns on the console about every broken input; millions of such lines would only slow
// the run down, so they are dropped.
inline void startQuietGuiApplication(int* argc, char*** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QGuiApplication app(*argc, *argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
}

// Feeds the bytes to a display-only reader: any input gives a picture or an ImageError with
// one of the product's messages; anything else escaping is a fault.
template <class Reader>
int fuzzPictureReader(Reader read, const std::uint8_t* data, std::size_t size) {
    nuvarel::MemorySource source({data, size});
    try {
        const nuvarel::Picture picture = read(source);
        volatile int sink = picture.width() + picture.height();
        (void)sink;
    } catch (const nuvarel::ImageError&) {
    }
    return 0;
}
