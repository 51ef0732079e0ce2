#pragma once

#include <QGuiApplication>
#include <QtGlobal>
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
