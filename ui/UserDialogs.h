#pragma once

#include <QString>
#include <optional>

class QWidget;

// The modal dialogs the main window opens. The window is handed one of these, so tests
// can script the answers and read what was shown.
class UserDialogs {
  public:
    virtual ~UserDialogs() = default;

    // The file-open dialog, opened with the current name filled in. Returns the confirmed
    // full file name, or nothing when the user cancels.
    virtual std::optional<QString> chooseFile(QWidget* parent, const QString& currentName) = 0;
    // A result box: the application title as caption, no icon, the text, one OK button
    // that Enter and Esc also close.
    virtual void showMessage(QWidget* parent, const QString& text) = 0;
    // The error box: the application title as caption, an error icon, the message, OK.
    virtual void showError(QWidget* parent, const QString& message) = 0;
    // A question: the application title as caption, the text, a button for each answer.
    // True for the first answer; false for the second, and for Esc. Dialogs that cannot ask
    // take the second, which is always the answer that changes nothing.
    virtual bool ask(QWidget* /*parent*/, const QString& /*text*/, const QString& /*first*/,
                     const QString& /*second*/) {
        return false;
    }
};

// The real dialogs.
class QtUserDialogs final : public UserDialogs {
  public:
    std::optional<QString> chooseFile(QWidget* parent, const QString& currentName) override;
    void showMessage(QWidget* parent, const QString& text) override;
    void showError(QWidget* parent, const QString& message) override;
    bool ask(QWidget* parent, const QString& text, const QString& first,
             const QString& second) override;
};
