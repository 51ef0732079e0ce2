/*
 * Shows the real modal dialogs through Qt's QFileDialog and QMessageBox; each is run with exec, so
 * every call returns only once the user has answered.
 */
#include "ui/UserDialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

namespace {

void showBox(QWidget* parent, QMessageBox::Icon icon, const QString& text) {
    // OK is both the default and the escape button, so Enter and Esc each close the box.
    QMessageBox box(icon, QStringLiteral("Nuvarel"), text, QMessageBox::Ok, parent);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    box.exec();
}

} // namespace

std::optional<QString> QtUserDialogs::chooseFile(QWidget* parent, const QString& currentName) {
    QFileDialog dialog(parent);
    dialog.setFileMode(QFileDialog::AnyFile); // typed names need not exist
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setOption(QFileDialog::ReadOnly, false);
    // With no current name, the dialog opens in its own default folder and leaves the name empty.
    if (!currentName.isEmpty()) {
        const QFileInfo current(currentName);
        dialog.setDirectory(current.absolutePath());
        dialog.selectFile(current.fileName());
    }
    // A cancel, or an accept with nothing selected, gives nothing; otherwise the first selected
    // name is returned.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

void QtUserDialogs::showMessage(QWidget*, const QString& text) {
    // Result boxes are centred on the screen, not on the window: no parent, but modal to
    // the whole application all the same.
    showBox(nullptr, QMessageBox::NoIcon, text);
}

void QtUserDialogs::showError(QWidget* parent, const QString& message) {
    showBox(parent, QMessageBox::Critical, message);
}

bool QtUserDialogs::ask(QWidget* parent, const QString& text, const QString& first,
                        const QString& second) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Nuvarel"), text, QMessageBox::NoButton,
                    parent);
    QPushButton* yes = box.addButton(first, QMessageBox::AcceptRole);
    QPushButton* no = box.addButton(second, QMessageBox::RejectRole);
    // Enter and Esc both pick the second answer, so only an explicit click on the first one
    // returns true.
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes;
}
