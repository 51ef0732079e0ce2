#pragma once

#include "ui/UserDialogs.h"

#include <QStringList>
#include <deque>
#include <functional>

// Dialogs that answer from a script and remember what they showed.
class ScriptedDialogs final : public UserDialogs {
  public:
    // Answers for the file-open dialog, in order; an empty name (or none left) cancels.
    std::deque<QString> fileAnswers;
    QStringList fileDialogStartNames;
    QStringList messages;
    QStringList errors;
    // Answers to questions, in order; none left answers the second (false).
    std::deque<bool> askAnswers;
    QStringList questions;
    // Runs while a box waits for its OK, as the user's pause would let events run.
    std::function<void()> whileBoxOpen;

    std::optional<QString> chooseFile(QWidget*, const QString& currentName) override {
        fileDialogStartNames << currentName;
        if (fileAnswers.empty())
            return std::nullopt;
        const QString answer = fileAnswers.front();
        fileAnswers.pop_front();
        if (answer.isEmpty())
            return std::nullopt;
        return answer;
    }
    void showMessage(QWidget*, const QString& text) override {
        messages << text;
        wait();
    }
    void showError(QWidget*, const QString& message) override {
        errors << message;
        wait();
    }
    bool ask(QWidget*, const QString& text, const QString&, const QString&) override {
        questions << text;
        wait();
        if (askAnswers.empty())
            return false;
        const bool answer = askAnswers.front();
        askAnswers.pop_front();
        return answer;
    }

  private:
    void wait() {
        if (whileBoxOpen)
            whileBoxOpen();
    }
};
