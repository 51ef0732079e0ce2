#include "imaging/io/LeaseBreakSignal.h"
#include "ui/orvane_hauptunit.h"

#include <QApplication>
#include <QStyleFactory>

// The program: one window, whose event loop runs until it is closed.
int main(int argc, char** argv) {
    QApplication application(argc, argv);
    nuvarel::installLeaseBreakHandler();
    // The title is the caption of every message box; the window's own caption differs.
    application.setApplicationName("Nuvarel");
    // The controls are drawn in the classic style, without visual themes.
    if (QStyle* classic = QStyleFactory::create("Windows"))
        application.setStyle(classic);

    QtUserDialogs dialogs;
    TForm2 form(dialogs);
    Form2 = &form;
    form.show();
    return application.exec();
}
