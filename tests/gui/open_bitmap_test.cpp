/*
 * Tests the form's "Open Bitmap" command and the things that hang on it: the scroll bar ranges
 * taken from the picture's size, the six analysis buttons it enables, the file name the next
 * dialog starts from, and what a failed, cancelled, empty or refreshed load leaves behind. Each
 * test writes frames into the fixture's folder and opens them. It then reads the form's controls,
 * the error boxes recorded in `dialogs` and the scan globals. The two helpers gather the checks
 * that every successful open of the 40 x 30 star frame shares.
 */
#include "support/FormFixture.h"

#include <QDir>

namespace {

// Checks all six analysis buttons together. Each failure names the button by its caption, so a
// single wrong button can be told apart from the rest.
void expectAnalysisButtons(TForm2& form, bool enabled) {
    for (QPushButton* b : {form.SpeedButton1, form.SpeedButton2, form.SpeedButton5,
                           form.SpeedButton6, form.SpeedButton7, form.SpeedButton8})
        EXPECT_EQ(b->isEnabled(), enabled) << b->text().toStdString();
}

class OpenBitmapTest : public FormFixture {
  protected:
    // After the 40 x 30 frame of frames::star(40, 30, 7, 9, 200) named `file` was opened.
    void expectStarFrameOpened(const QString& file) {
        EXPECT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join("|").toStdString();
        EXPECT_EQ(form->OpenDialog1.FileName, file);
        EXPECT_EQ(form->Image1->size(), QSize(40, 30));
        // Each maximum is one less than the picture's side: 40 wide gives 39 and 30 high gives 29,
        // so the scan point reaches every column and row.
        EXPECT_EQ(form->ScrollBar1->maximum(), 39);
        EXPECT_EQ(form->ScrollBar2->maximum(), 29);
        expectAnalysisButtons(*form, true);
        // The star's peak, as frames::star(40, 30, 7, 9, 200) wrote it at (7, 9).
        EXPECT_EQ(pictureIntensity(7, 9), 200);
    }
};

TEST_F(OpenBitmapTest, OpensThePictureSetsTheRangesAndEnablesTheButtons) {
    const QString file = openFrame(frames::star(40, 30, 7, 9, 200));
    expectStarFrameOpened(file);
    EXPECT_EQ(pictureIntensity(40, 0), 255);

    // The next dialog starts from the current name.
    open(QString());
    EXPECT_EQ(dialogs.fileDialogStartNames.last(), file);
    EXPECT_EQ(form->OpenDialog1.FileName, file);
}

TEST_F(OpenBitmapTest, ACancelledFirstDialogStillSetsTheRangesFromTheControlsSize) {
    open(QString());
    // With no picture yet, the ranges come from Image1's 553 x 731 control size: 553 - 1 = 552 and
    // 731 - 1 = 730.
    EXPECT_EQ(form->ScrollBar1->maximum(), 552);
    EXPECT_EQ(form->ScrollBar2->maximum(), 730);
    expectAnalysisButtons(*form, true);
    EXPECT_TRUE(picture().picture().bitmap()->isEmpty());
    EXPECT_TRUE(dialogs.errors.isEmpty());
}

TEST_F(OpenBitmapTest, AFailedLoadEndsBeforeTheRangesAndKeepsTheOldPicture) {
    openFrame(frames::star(40, 30, 7, 9, 200));
    const QString bad = path("frame.JPG");
    frames::write(bad, frames::star(10, 10, 1, 1, 50));
    form->ScrollBar1->setMaximum(100); // so a change would show

    // The file holds a valid star frame; only its upper-case extension is refused, so no range is
    // touched.
    open(bad);
    ASSERT_EQ(dialogs.errors, QStringList{"Unbekannte Bilddateierweiterung (.JPG)"});
    // The name is taken even though the load fails.
    EXPECT_EQ(form->OpenDialog1.FileName, bad);
    EXPECT_EQ(form->ScrollBar1->maximum(), 100);
    EXPECT_EQ(form->Image1->size(), QSize(40, 30));
    EXPECT_EQ(pictureIntensity(7, 9), 200);
}

TEST_F(OpenBitmapTest, AFirstFailedLoadLeavesTheButtonsDisabled) {
    // On a first open that fails, the buttons stay disabled and the ranges keep their starting
    // maximum of 100.
    open(path("missing.bmp"));
    ASSERT_EQ(dialogs.errors.size(), 1);
    // The message joins the cleaned path with the system's error text.
    EXPECT_EQ(dialogs.errors[0], "Datei " + QDir::cleanPath(path("missing.bmp")) +
                                     " kann nicht geöffnet werden. No such file or directory.");
    expectAnalysisButtons(*form, false);
    EXPECT_EQ(form->ScrollBar1->maximum(), 100);
}

// A file named at start: the same command without its dialog, a relative name made full.
TEST_F(OpenBitmapTest, ANamedFileOpensAsIfConfirmedInTheDialog) {
    const QString file = path("frame.bmp");
    frames::write(file, frames::star(40, 30, 7, 9, 200));
    const QString workingFolder = QDir::currentPath();
    // The relative name is made full against the current folder, which is restored at once so
    // later tests are unaffected.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    form->OpenBitmapFile("frame.bmp");
    QDir::setCurrent(workingFolder);

    // A named file shows no dialog.
    EXPECT_TRUE(dialogs.fileDialogStartNames.isEmpty());
    expectStarFrameOpened(file);

    open(QString());
    // The next dialog starts from the full path, not from the relative name given.
    EXPECT_EQ(dialogs.fileDialogStartNames, QStringList{file});
}

TEST_F(OpenBitmapTest, ANamedFileThatFailsShowsTheErrorBoxAndEndsTheCommand) {
    const QString missing = path("missing.bmp");
    form->OpenBitmapFile(missing);
    EXPECT_EQ(dialogs.errors,
              QStringList{"Datei " + QDir::cleanPath(missing) +
                          " kann nicht geöffnet werden. No such file or directory."});
    EXPECT_EQ(form->OpenDialog1.FileName, missing);
    EXPECT_EQ(form->ScrollBar1->maximum(), 100);
    expectAnalysisButtons(*form, false);
}

TEST_F(OpenBitmapTest, RefreshShowsTheFilesNewContentButKeepsTheRanges) {
    const QString file = openFrame(frames::star(40, 30, 7, 9, 200));
    frames::write(file, frames::star(60, 50, 3, 4, 90));
    form->SpeedButton2->click();
    EXPECT_TRUE(dialogs.errors.isEmpty());
    EXPECT_EQ(form->Image1->size(), QSize(60, 50));
    EXPECT_EQ(pictureIntensity(3, 4), 90);
    // Refresh reloads the same name and shows its new 60 x 50 size, but it sets no ranges, so the
    // maximum stays 39.
    EXPECT_EQ(form->ScrollBar1->maximum(), 39);

    QFile::remove(file);
    form->SpeedButton2->click();
    ASSERT_EQ(dialogs.errors.size(), 1);
    EXPECT_TRUE(
        dialogs.errors[0].endsWith("kann nicht geöffnet werden. No such file or directory."));
    // A refresh that fails keeps the last picture it loaded.
    EXPECT_EQ(pictureIntensity(3, 4), 90);
}

TEST_F(OpenBitmapTest, AZeroLengthFileLoadsAsAnEmptyPictureAndKeepsTheControlSize) {
    openFrame(frames::star(40, 30, 7, 9, 200));
    const QString empty = path("empty.bmp");
    frames::write(empty, {});
    open(empty);
    // Zero bytes count as a successful load of an empty picture; Image1 keeps its last size.
    EXPECT_TRUE(dialogs.errors.isEmpty());
    EXPECT_TRUE(picture().picture().bitmap()->isEmpty());
    EXPECT_EQ(form->Image1->size(), QSize(40, 30));
}

TEST_F(OpenBitmapTest, ASmallerPictureMovesAScrollBarWhoseChangeDrawsTheMarker) {
    openFrame(frames::star(100, 100, 0, 0, 0), "big.bmp");
    form->ScrollBar1->setValue(80);
    ASSERT_EQ(ScanX, 80);

    openFrame(frames::star(50, 100, 0, 0, 0), "small.bmp");
    EXPECT_TRUE(dialogs.errors.isEmpty());
    // The new maximum of 49 pulls the value down from 80. The change handler then reloads the file
    // and draws the marker at (49, 0).
    EXPECT_EQ(form->ScrollBar1->value(), 49);
    EXPECT_EQ(ScanX, 49);
    EXPECT_EQ(pictureIntensity(49, 0), 255); // the marker's centre, freshly drawn
}

TEST_F(OpenBitmapTest, AFailingScrollHandlerInsideOpenBitmapEndsIt) {
    openFrame(frames::star(100, 100, 0, 0, 0));
    form->ScrollBar1->setValue(80);
    form->ScrollBar2->setValue(90);
    open(path("gone.bmp")); // fails, but the name is taken
    ASSERT_EQ(dialogs.errors.size(), 1);
    // A smaller picture in the control, then a cancelled dialog: lowering the first maximum
    // runs the change handler, whose reload of the missing file ends "Open Bitmap".
    picture().setPicture(nuvarel::Picture::fromBitmap(nuvarel::Bitmap(20, 20, 24)));
    open(QString());
    ASSERT_EQ(dialogs.errors.size(), 2);
    // The 20-pixel picture lowers the first maximum to 19, which pulls the value down from 80.
    EXPECT_EQ(ScanX, 19);
    // The second range still has the 99 from the 100-high picture: the failing handler ended the
    // command before that range was set.
    EXPECT_EQ(form->ScrollBar2->maximum(), 99);
}

TEST_F(OpenBitmapTest, MovingAScrollBarBeforeAnyFileFailsOnTheEmptyName) {
    // Before any open the file name is empty, so the handler's reload fails on the extension "."
    // after ScanY is set. Each further change shows one more box.
    form->ScrollBar2->setValue(5);
    EXPECT_EQ(ScanY, 5);
    EXPECT_EQ(dialogs.errors, QStringList{"Unbekannte Bilddateierweiterung (.)"});
    form->ScrollBar2->setValue(6);
    EXPECT_EQ(dialogs.errors.size(), 2);
}

} // namespace
