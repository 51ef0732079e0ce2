#include "imaging/io/LeaseBreakSignal.h"
#include "ui/orvane_hauptunit.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QStyleFactory>
#include <QTimer>
#include <csignal>
#include <cstdio>

// The program: one window, whose event loop runs until it is closed.
int main(int argc, char** argv) {
    QApplication application(argc, argv);
    nuvarel::installLeaseBreakHandler();
    // An INDI server that goes away: a write to its socket fails with EPIPE and the focus
    // window reports the loss, rather than the signal ending the program without a word.
    std::signal(SIGPIPE, SIG_IGN);
    // The title is the caption of every message box; the window's own caption differs.
    application.setApplicationName("Nuvarel");
    // The controls are drawn in the classic style, without visual themes.
    if (QStyle* classic = QStyleFactory::create("Windows"))
        application.setStyle(classic);

    QCommandLineParser parser;
    parser.setApplicationDescription("A focusing aid for astrophotography with a webcam.");
    parser.addHelpOption();
    const QCommandLineOption indi(
        "indi", "Open the focus window on the INDI server at HOST[:PORT] (localhost:7624).",
        "HOST[:PORT]");
    parser.addOption(indi);
    parser.addPositionalArgument(
        "file", "The frame file to open at start, as \"Open Bitmap\" would.", "[file]");
    parser.process(application);
    const QStringList files = parser.positionalArguments();
    if (files.size() > 1) {
        std::fprintf(stderr, "nuvarel: one file at most\n%s", qPrintable(parser.helpText()));
        return 2;
    }

    QtUserDialogs dialogs;
    TForm2 form(dialogs);
    Form2 = &form;
    form.show();
    // Once the event loop runs, so that a failure shows its error box over the window.
    if (!files.isEmpty() && !files.first().isEmpty())
        QTimer::singleShot(0, &form, [&form, file = files.first()] { form.OpenBitmapFile(file); });
    if (parser.isSet(indi))
        QTimer::singleShot(0, &form, [&form, server = parser.value(indi)] {
            form.ShowFocusWindow(server.isNull() ? QStringLiteral("") : server);
        });
    return application.exec();
}
