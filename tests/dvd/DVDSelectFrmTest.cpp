/*
 * Operates the DVD selection form as a user would and checks what its list, controls, memo and
 * resulting addresses show. ListSource fills the title list; selecting a row loads that title's
 * choices into the controls, and changes there go back to the row's columns and to the address
 * built from it. SelectedAddress answers for the current row, CheckedAddresses for the ticked
 * ones. Message boxes and modal dialogs block their caller, so a timer that answers them is queued
 * before the call that opens them. The last test replaces the loaded plug-in with a fake one.
 */
#include <corvane/DVDPlugIn.h>
#include <corvane/qt/DVDSelectFrm.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QTreeWidget>

#include "dvd/DamagedDisc.h"

using namespace corvane;

namespace {

const std::string Folder = std::string(CORVANE_DVD_DIR) + "/dvd";

QStringList Entries(QComboBox* Box) {
    QStringList List;
    for (int I = 0; I < Box->count(); ++I) List << Box->itemText(I);
    return List;
}

// Answers the next modal message box and keeps its text (and its details when asked).
void AnswerNextMessageBox(QString& Text, QString* Details = nullptr) {
    // The timer fires inside the message box's own event loop, as the code that opened the box is
    // blocked until it closes. Text is held by reference and Details as a pointer, so both must
    // live until the box has been answered.
    QTimer::singleShot(10, [&Text, Details] {
        if (auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            // Title and text are joined with a bar so that one comparison checks both.
            Text = Box->windowTitle() + "|" + Box->text();
            if (Details) *Details = Box->informativeText();
            Box->accept();
        } else {
            // No box is open yet, so the timer is set again and looks every 10 ms. A call that
            // opens a box must therefore follow.
            AnswerNextMessageBox(Text, Details);
        }
    });
}

class DVDSelectTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure here makes GoogleTest skip the test body, so no test runs with Form
        // still null.
        ASSERT_TRUE(LoadDVDPlugIn(CORVANE_PLUGIN_DIR)) << DVDPlugInError();
        Form = std::make_unique<TfrmDVDSelect>();
    }
    // Rows count from 0 and titles from 1: Item(0) is title #1.
    QTreeWidgetItem* Item(int I) { return Form->lvTitles->topLevelItem(I); }
    void Select(int I) { Form->lvTitles->setCurrentItem(Item(I)); }
    std::string Address() {
        std::string A;
        EXPECT_TRUE(Form->SelectedAddress(A));
        return A;
    }
    std::unique_ptr<TfrmDVDSelect> Form;
};

}  // namespace

TEST_F(DVDSelectTest, ListingFillsTheListTheMemoAndTheFirstTitlesDetails) {
    EXPECT_EQ(Form->windowTitle(), "Select a DVD device or a DVD folder or an ISO file");
    EXPECT_FALSE(Form->btnOk->isEnabled());
    EXPECT_FALSE(Form->cboAudio->isEnabled());
    Form->ListSource(Folder);
    ASSERT_EQ(Form->lvTitles->topLevelItemCount(), 3);
    EXPECT_EQ(Item(0)->text(0), "Title #1 Length: 6.00");
    EXPECT_EQ(Item(2)->text(4), "ID[0xC0], fr");
    EXPECT_EQ(Item(2)->text(5), "N/A");
    TDVDListing Expected;
    ASSERT_TRUE(ListDVDSource(Folder, Expected));
    // The memo's text has no newline after its last line, while the expected text ends every line
    // with one, hence the added "\n".
    EXPECT_EQ(Form->mmoLog->toPlainText().toStdString() + "\n", [&] {
        std::string All;
        for (const auto& Line : Expected.Lines) All += Line + "\n";
        return All;
    }());
    // The first title is selected and shown.
    EXPECT_EQ(Form->lvTitles->currentItem(), Item(0));
    EXPECT_TRUE(Form->btnOk->isEnabled());
    EXPECT_EQ(Form->updFrom->minimum(), 1);
    EXPECT_EQ(Form->updTo->maximum(), 3);
    EXPECT_EQ(Form->updTo->value(), 3);
    // The streams come first in the list and "Disable" last, so index 0 is the first stream.
    EXPECT_EQ(Entries(Form->cboAudio), (QStringList{"English[0x80]", "German[0xC1]", "Disable"}));
    EXPECT_EQ(Entries(Form->cboSubtitle), (QStringList{"English[0x20]", "Disable"}));
    EXPECT_EQ(Form->cboAudio->currentIndex(), 0);
    EXPECT_TRUE(Form->chkDisableVideo->isEnabled());

    Select(2);  // no subtitles there
    EXPECT_EQ(Entries(Form->cboSubtitle), (QStringList{"N/A"}));
    EXPECT_EQ(Entries(Form->cboAudio), (QStringList{"French[0xC0]", "Disable"}));
    // The list shows stream IDs in hexadecimal but the address carries them in decimal: 0xC0
    // becomes 192. A title without subtitles gets SubtitleID=0, the same as a disabled subtitle.
    EXPECT_EQ(Address(),
              "opendvd:" + Folder +
                  "|Title=3,FromChapter=1,ToChapter=2,AudioID=192,SubtitleID=0,AudioChannels=2,Deinterlace=0,"
                  "DisableVideo=0");
}

TEST_F(DVDSelectTest, ChoicesChangeTheAddressAndTheColumns) {
    Form->ListSource(Folder);
    Select(0);
    // The range starts as 1 to 3. To = 2 gives 1 to 2, From = 3 pushes To up to 3, From = 2 gives
    // 2 to 3, To = 1 pulls From down to 1, and To = 2 leaves the 1 to 2 that the address below
    // expects.
    Form->updTo->setValue(2);
    Form->updFrom->setValue(3);  // stepping From past To moves To along
    EXPECT_EQ(Form->updTo->value(), 3);
    EXPECT_EQ(Item(0)->text(2), "3");
    EXPECT_EQ(Item(0)->text(3), "3");
    Form->updFrom->setValue(2);
    Form->updTo->setValue(1);  // stepping To below From moves From along
    EXPECT_EQ(Form->updFrom->value(), 1);
    Form->updTo->setValue(2);

    // Index 1 is German[0xC1], which the address writes as 193.
    Form->cboAudio->setCurrentIndex(1);
    EXPECT_EQ(Item(0)->text(4), "ID[0xC1], de");
    Form->cboSubtitle->setCurrentIndex(1);
    EXPECT_EQ(Item(0)->text(5), "Disable");
    Form->chkDeinterlace->setChecked(true);
    EXPECT_EQ(Item(0)->text(6), "Yes");
    EXPECT_EQ(Address(),
              "opendvd:" + Folder +
                  "|Title=1,FromChapter=1,ToChapter=2,AudioID=193,SubtitleID=0,AudioChannels=2,Deinterlace=1,"
                  "DisableVideo=0");

    // Video off with the sound disabled turns the first audio stream on...
    Form->cboAudio->setCurrentIndex(2);
    EXPECT_EQ(Item(0)->text(4), "Disable");
    // Sound and video are never both off: whichever was switched off last stays off and the other
    // comes back on.
    Form->chkDisableVideo->setChecked(true);
    EXPECT_EQ(Form->cboAudio->currentIndex(), 0);
    EXPECT_EQ(Item(0)->text(4), "ID[0x80], en");
    // ...and disabling the sound turns the video back on.
    Form->cboAudio->setCurrentIndex(2);
    EXPECT_FALSE(Form->chkDisableVideo->isChecked());
    // The comma is part of the search so that the whole value must be 0.
    EXPECT_NE(Address().find("AudioID=0,"), std::string::npos);
    EXPECT_NE(Address().find("DisableVideo=0"), std::string::npos);

    // Each title keeps its own choice.
    Select(1);
    // Title 2 was not touched and still has its first audio stream, while title 1 comes back with
    // the sound disabled and its range ending at 2.
    EXPECT_EQ(Form->cboAudio->currentIndex(), 0);
    Select(0);
    EXPECT_EQ(Form->cboAudio->currentIndex(), 2);
    EXPECT_EQ(Form->updTo->value(), 2);
}

TEST_F(DVDSelectTest, SourceWithoutTitlesKeepsThePreviousListing) {
    Form->ListSource(Folder);
    QString Shown;
    // Queued first, because ListSource does not return until the box is closed.
    AnswerNextMessageBox(Shown);
    Form->ListSource(QDir::tempPath().toStdString());
    EXPECT_EQ(Shown, "Message|No DVD title(s) found. Maybe not a valid DVD.");
    EXPECT_EQ(Form->lvTitles->topLevelItemCount(), 3);
}

// What Discfold's DVD button shows for damaged discs: the dialog's message, or
// the titles that cannot be read listed as invalid with the reason in the memo.
TEST_F(DVDSelectTest, DamagedDiscsGiveTheDialogsErrors) {
    Form->SetCheckBoxes(true);
    Form->ListSource(Folder);
    test::TDamagedDisc NoStructure;
    // 2048 bytes leave just sector 0 of the IFO and of the BUP. The title table starts at byte
    // 2048, exactly where the file now ends, so the backup cannot help either.
    NoStructure.Cut("VIDEO_TS", 2048);
    QString Shown, Details;
    AnswerNextMessageBox(Shown, &Details);
    Form->ListSource(NoStructure.Path());
    EXPECT_EQ(Shown, "Message|No DVD title(s) found. Maybe not a valid DVD.");
    // The box's main text is the same as for any folder without titles; the cause is in its
    // informative text.
    EXPECT_EQ(Details.toStdString(),
              NoStructure.Path() +
                  ": no readable DVD-Video structure: VIDEO_TS.IFO and VIDEO_TS.BUP: its "
                  "title table (sector 1) lies beyond the end of the file (2048 bytes)");
    EXPECT_EQ(Form->lvTitles->topLevelItemCount(), 3);

    test::TDamagedDisc NoTitleSet;
    // Titles 1 and 2 are in title set 1 and title 3 is in set 2. The title table in VIDEO_TS is
    // whole, so three rows are still listed.
    NoTitleSet.Remove("VTS_01_0");
    Form->ListSource(NoTitleSet.Path());
    ASSERT_EQ(Form->lvTitles->topLevelItemCount(), 3);
    EXPECT_EQ(Item(0)->text(0), "Title #1 is invalid");
    EXPECT_EQ(Item(1)->text(0), "Title #2 is invalid");
    EXPECT_EQ(Item(2)->text(0), "Title #3 Length: 4.00");
    // The memo counts calls from 0, so #1 is title 2. Its reason is followed directly by the entry
    // of title 3.
    EXPECT_TRUE(Form->mmoLog->toPlainText().contains(
        "Calling DVDGetTitle(#1) failed.\n  Reason: VTS_01_0.IFO and VTS_01_0.BUP are missing\nTitle #3"));
    // Invalid rows can be ticked too, but they give no address: three ticks, one address.
    for (int I = 0; I < 3; ++I) Item(I)->setCheckState(0, Qt::Checked);
    const auto Addresses = Form->CheckedAddresses();
    ASSERT_EQ(Addresses.size(), 1u);
    EXPECT_NE(Addresses[0].find("|Title=3,"), std::string::npos);
}

TEST_F(DVDSelectTest, CheckedTitlesBecomeAddressesInListOrder) {
    Form->SetCheckBoxes(true);
    Form->ListSource(Folder);
    EXPECT_FALSE(Form->btnOk->isEnabled());  // nothing checked yet
    // Ticked in reverse order, so that the result shows the order of the rows and not of the
    // clicks.
    Item(2)->setCheckState(0, Qt::Checked);
    Item(0)->setCheckState(0, Qt::Checked);
    EXPECT_TRUE(Form->btnOk->isEnabled());
    Select(0);
    // The changed range must reach the address of the ticked title: From becomes 2 and To stays 3.
    Form->updFrom->setValue(2);
    auto Addresses = Form->CheckedAddresses();
    ASSERT_EQ(Addresses.size(), 2u);
    EXPECT_NE(Addresses[0].find("|Title=1,FromChapter=2,ToChapter=3,"), std::string::npos) << Addresses[0];
    EXPECT_NE(Addresses[1].find("|Title=3,"), std::string::npos) << Addresses[1];
    Item(0)->setCheckState(0, Qt::Unchecked);
    Item(2)->setCheckState(0, Qt::Unchecked);
    EXPECT_FALSE(Form->btnOk->isEnabled());
}

TEST_F(DVDSelectTest, ModalChoicesOfThePlayerAndTheRipper) {
    // The modal functions use the shared form that frmDVDSelect() returns, not the fixture's Form,
    // so the folder has to be listed there first.
    frmDVDSelect()->ListSource(Folder);
    QTimer::singleShot(50, [] {
        TfrmDVDSelect* F = frmDVDSelect();
        F->lvTitles->topLevelItem(1)->setCheckState(0, Qt::Checked);
        F->btnOk->click();
    });
    // A successful choice replaces the vector's content; "stale" must not remain in front of the
    // new address.
    std::vector<std::string> Addresses{"stale"};
    ASSERT_TRUE(SelectDVDTitles(Addresses));
    ASSERT_EQ(Addresses.size(), 1u);
    EXPECT_NE(Addresses[0].find("|Title=2,"), std::string::npos);

    // Choosing one title goes by the current row. Row 2 is taken here although row 1 was the one
    // ticked for the call before.
    QTimer::singleShot(50, [] {
        TfrmDVDSelect* F = frmDVDSelect();
        F->lvTitles->setCurrentItem(F->lvTitles->topLevelItem(2));
        F->btnOk->click();
    });
    std::string Address;
    ASSERT_TRUE(SelectDVDTitle(Address));
    EXPECT_NE(Address.find("|Title=3,"), std::string::npos);

    QTimer::singleShot(50, [] { frmDVDSelect()->btnCancel->click(); });
    // Cancelling returns false and leaves the caller's vector as it was.
    Addresses = {"kept"};
    EXPECT_FALSE(SelectDVDTitles(Addresses));
    EXPECT_EQ(Addresses, std::vector<std::string>{"kept"});
}

TEST_F(DVDSelectTest, SourceMenuWithoutDrives) {
    // The expected menu holds just for a machine without optical drives, so the test is skipped on
    // others.
    if (ListCDROMDrives(nullptr) > 0) GTEST_SKIP() << "this machine has an optical drive";
    QMenu* Menu = Form->PopupMenu1;
    ASSERT_EQ(Menu->actions().size(), 4);
    EXPECT_EQ(Menu->actions()[0]->text(), "Select DVD Device");
    QMenu* Devices = Menu->actions()[0]->menu();
    ASSERT_EQ(Devices->actions().size(), 1);
    EXPECT_EQ(Devices->actions()[0]->text(), "No DVD Device found");
    EXPECT_FALSE(Devices->actions()[0]->isEnabled());
    EXPECT_TRUE(Menu->actions()[1]->isSeparator());
    EXPECT_EQ(Menu->actions()[2]->text(), "Select DVD Folder");
    // The negative numbers in the actions' data tell the folder entry (-1) from the image entry
    // (-2).
    EXPECT_EQ(Menu->actions()[2]->data().toInt(), -1);
    EXPECT_EQ(Menu->actions()[3]->text(), "Select ISO File");
    EXPECT_EQ(Menu->actions()[3]->data().toInt(), -2);
}

TEST_F(DVDSelectTest, ScreenshotOfTheListing) {
    Form->ListSource(Folder);
    Form->show();
    // Runs the pending show and layout events, so that the picture has the form in its final
    // arrangement.
    QApplication::processEvents();
    QDir().mkpath(CORVANE_ARTIFACT_DIR);
    const QString File = QString(CORVANE_ARTIFACT_DIR) + "/dvd-select.png";
    ASSERT_TRUE(Form->grab().save(File));
}

TEST(DVDSelectFakePlugIn, InvalidTitlesAndLongChapterLists) {
    // The plug-in is shared by the whole process, so the one loaded by earlier tests is unloaded
    // before the fake takes its place.
    UnloadDVDPlugIn();
    ASSERT_TRUE(LoadDVDPlugIn(CORVANE_FAKE_PLUGIN_DIR)) << DVDPlugInError();
    EXPECT_EQ(DVDPlugInVersion(), "1.2.3.4");
    TfrmDVDSelect Form;
    Form.SetCheckBoxes(true);
    Form.ListSource("fake");
    ASSERT_EQ(Form.lvTitles->topLevelItemCount(), 2);
    EXPECT_EQ(Form.lvTitles->topLevelItem(0)->text(0), "Title #1 is invalid");
    const QString Memo = Form.mmoLog->toPlainText();
    // Call #0 belongs to title #1, the invalid one.
    EXPECT_TRUE(Memo.contains("Calling DVDGetTitle(#0) failed."));
    EXPECT_TRUE(Memo.contains("  ChapterCount: 120\n  IsValid: True"));  // no chapter lengths at 100 or more
    // The invalid title has no details and yields no address even when checked.
    Form.lvTitles->setCurrentItem(Form.lvTitles->topLevelItem(0));
    EXPECT_FALSE(Form.updFrom->isEnabled());
    EXPECT_FALSE(Form.chkDisableVideo->isEnabled());
    std::string Address;
    EXPECT_FALSE(Form.SelectedAddress(Address));
    Form.lvTitles->topLevelItem(0)->setCheckState(0, Qt::Checked);
    EXPECT_TRUE(Form.CheckedAddresses().empty());
    // Without audio, video cannot be switched off.
    Form.lvTitles->setCurrentItem(Form.lvTitles->topLevelItem(1));
    EXPECT_TRUE(Form.updFrom->isEnabled());
    // With no audio stream to fall back on, switching the video off would leave the title with
    // nothing to play.
    EXPECT_FALSE(Form.chkDisableVideo->isEnabled());
    EXPECT_EQ(Entries(Form.cboAudio), QStringList{"N/A"});
}
