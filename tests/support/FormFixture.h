#pragma once

#include "support/Frames.h"
#include "support/ScriptedDialogs.h"
#include "ui/orvane_hauptunit.h"

#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

// A fresh main window with scripted dialogs and a folder for its picture files.
class FormFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetFormState();
        form = std::make_unique<TForm2>(dialogs);
    }

    QString path(const QString& name) const { return dir.filePath(name); }

    // "Open Bitmap", confirming `file`; an empty name cancels the dialog.
    void open(const QString& file) {
        dialogs.fileAnswers.push_back(file);
        form->SpeedButton3->click();
    }
    // Writes the frame as frame.bmp and opens it.
    QString openFrame(const std::vector<std::uint8_t>& bytes, const QString& name = "frame.bmp") {
        const QString file = path(name);
        frames::write(file, bytes);
        open(file);
        return file;
    }

    nuvarel::Surface& picture() { return form->Image1->surface(); }
    nuvarel::Surface& diagram() { return form->Image2->surface(); }
    int pictureIntensity(int x, int y) { return picture().readIntensity(x, y); }

    QTemporaryDir dir;
    ScriptedDialogs dialogs;
    std::unique_ptr<TForm2> form;
};
