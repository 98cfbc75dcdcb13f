// Discfold's window driven as a user drives it: the DVD button, the title
// dialog, the save dialog, Start, and what the rip wrote.
#include <corvane/DVDPlugIn.h>
#include <corvane/FFLoad.h>
#include <corvane/qt/DVDSelectFrm.h>
#include <corvane/qt/MainThread.h>
#include <corvane/qt/PreviewWindow.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "DVDRipperFrm.h"
#include "TestSupport.h"
#include "support/ModalAnswerer.h"
#include "support/WindowTitle.h"
#include "transcoder/RunFixture.h"

using namespace corvane;
using corvane::test::TTempDir;

namespace {

const std::string Image = std::string(CORVANE_FIXTURE_DIR) + "/dvd/dvd.iso";

// Answers the modal dialogs the window opens, as they come: the title
// dialog (lists the image, checks the given titles and turns the subtitles
// of those named off), the save dialog (types the output name) and message
// boxes (kept and closed).
class TDialogAnswers : public corvane::test::TModalAnswerer {
  public:
    TDialogAnswers(std::set<int> Titles, QString Output, std::set<int> WithoutSubtitles = {})
        : FTitles(std::move(Titles)),
          FOutput(std::move(Output)),
          FWithoutSubtitles(std::move(WithoutSubtitles)) {}

    std::string Source = Image;  // what the title dialog lists
    int TitlesListed = -1;       // the items of the title list
    QStringList Messages;        // the message boxes, "caption|text"

  private:
    void Act(QWidget* Modal) override {
        if (auto* Select = qobject_cast<TfrmDVDSelect*>(Modal)) {
            Select->ListSource(Source);
            TitlesListed = Select->lvTitles->topLevelItemCount();
            for (int I = 0; I < TitlesListed; ++I) {
                QTreeWidgetItem* Item = Select->lvTitles->topLevelItem(I);
                Item->setCheckState(0, FTitles.count(I + 1) ? Qt::Checked : Qt::Unchecked);
                if (FWithoutSubtitles.count(I + 1)) {
                    // As a user does: the title selected, its subtitle list on its last entry ("Disable").
                    Select->lvTitles->setCurrentItem(Item);
                    Select->cboSubtitle->setCurrentIndex(Select->cboSubtitle->count() - 1);
                }
            }
            Select->btnOk->click();
        } else if (auto* Save = qobject_cast<QFileDialog*>(Modal)) {
            // Typed into the name box, as a user does.
            auto* Name = Save->findChild<QLineEdit*>("fileNameEdit");
            if (!Name) {
                Messages << "The save dialog has no name box";
                Save->reject();
                return;
            }
            // The dialog lists its folder in the background and may then select
            // its first name again: the typed one must have stayed a while.
            FAnswering = Save;
            Save->selectFile(FOutput);
            Name->setText(FOutput);
            QElapsedTimer Clock;
            Clock.start();
            while (Clock.elapsed() < 300) {
                QApplication::processEvents(QEventLoop::AllEvents, 20);
                if (Name->text() != FOutput) Name->setText(FOutput);
            }
            FAnswering = nullptr;
            QMetaObject::invokeMethod(Save, "accept");
        } else if (auto* Box = qobject_cast<QMessageBox*>(Modal)) {
            Messages << Box->windowTitle() + "|" + Box->text();
            // The question whether to replace an existing file is answered yes.
            if (QAbstractButton* Yes = Box->button(QMessageBox::Yes))
                Yes->click();
            else
                Box->accept();
        } else {
            Messages << "Unexpected dialog: " + Modal->windowTitle();
            Modal->close();
        }
    }

    std::set<int> FTitles;
    QString FOutput;
    std::set<int> FWithoutSubtitles;
};

class Discfold : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        InstallQtHandOff();
        InstallPreviewWindow();
        ASSERT_TRUE(FFLoader.LoadLibs(EncoderLibraries)) << FFLoader.LastErrorText();
        ASSERT_TRUE(LoadDVDPlugIn(CORVANE_PLUGIN_DIR)) << DVDPlugInError();
    }

    void SetUp() override {
        Form = std::make_unique<TfrmDVDRipper>();
        Form->show();
    }

    // Pumps the window's events until Done holds; false after Seconds.
    static bool WaitFor(const std::function<bool()>& Done, int Seconds) {
        QElapsedTimer Clock;
        Clock.start();
        while (!Done()) {
            if (Clock.elapsed() > Seconds * 1000) return false;
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            usleep(2000);
        }
        return true;
    }

    // The DVD button through both dialogs (answered by a TDialogAnswers); true when the window can convert.
    bool Open() {
        Form->btnOpen->click();
        return Form->btnStart->isEnabled();
    }

    // Start, and the batch's end (the DVD button enabled again).
    bool RunToTheEnd() {
        Form->btnStart->click();
        EXPECT_FALSE(Form->btnOpen->isEnabled());
        EXPECT_TRUE(Form->btnStop->isEnabled());
        return WaitFor([this] { return Form->btnOpen->isEnabled(); }, 120);
    }

    void Screenshot(const QString& Name) {
        QDir().mkpath(CORVANE_ARTIFACT_DIR);
        EXPECT_TRUE(Form->grab().save(QString(CORVANE_ARTIFACT_DIR) + "/" + Name + ".png"));
        if (QScreen* Screen = QGuiApplication::primaryScreen())
            Screen->grabWindow(0).save(QString(CORVANE_ARTIFACT_DIR) + "/" + Name + "-screen.png");
    }

    QString LogText() const { return Form->mmoLog->toPlainText(); }

    TTempDir Dir;
    std::unique_ptr<TfrmDVDRipper> Form;
};

}  // namespace

TEST_F(Discfold, TheTitleBarShowsTheCaptionAlone) {
    const QString Caption = "Demo of VEZorovar 5.1b (Discfold) - Corvane Components";
    EXPECT_EQ(Form->windowTitle().toStdString(), Caption.toStdString());
    WaitFor([] { return false; }, 1);  // the window reaches the server
    const corvane::test::TWindowManagerTitle Title = corvane::test::ReadWindowManagerTitle(Form.get());
    ASSERT_TRUE(Title.Error.isEmpty()) << Title.Error.toStdString();
    EXPECT_EQ(Title.NetWmName.toStdString(), Caption.toStdString());
    EXPECT_EQ(Title.WmName.toStdString(), Caption.toStdString());
}

TEST_F(Discfold, TwoTitlesJoinedIntoOneFile) {
    const std::string Output = Dir / "two titles.mp4";
    TDialogAnswers Answers({1, 2}, QString::fromStdString(Output));
    ASSERT_TRUE(Open()) << LogText().toStdString();
    EXPECT_EQ(Answers.TitlesListed, 3);
    // Both inputs were described, then the output was accepted.
    EXPECT_EQ(LogText().count("Input #"), 2) << LogText().toStdString();
    EXPECT_TRUE(LogText().contains("***Can do convert."));

    ASSERT_TRUE(RunToTheEnd());
    EXPECT_TRUE(Answers.Messages.isEmpty()) << Answers.Messages.join("\n").toStdString();
    EXPECT_EQ(Form->ProgressBar1->value(), 100) << LogText().toStdString();
    EXPECT_TRUE(Form->lblStatus->text().startsWith("Frame number: "))
        << Form->lblStatus->text().toStdString();
    EXPECT_FALSE(Form->btnStart->isEnabled());
    EXPECT_FALSE(Form->btnStop->isEnabled());
    Screenshot("discfold");

    const corvane::testing::TProbed Written = corvane::testing::ProbeRip(Output);
    ASSERT_TRUE(Written.Opened) << LogText().toStdString();
    // Titles 1 and 2 last 6 s each.
    EXPECT_NEAR(Written.Of(AVMEDIA_TYPE_VIDEO).Duration(), 12.0, 0.1);
    EXPECT_NEAR(Written.Of(AVMEDIA_TYPE_AUDIO).Duration(), 12.0, 0.1);
    // Their chapters follow one another: 2 + 2 + 2 s, then 4 + 2 s.
    const std::vector<double> Starts{0, 2, 4, 6, 10};
    const std::vector<std::string> Titles{"Chapter 1", "Chapter 2", "Chapter 3", "Chapter 1", "Chapter 2"};
    ASSERT_EQ(Written.Chapters.size(), Starts.size());
    for (size_t I = 0; I < Starts.size(); ++I) {
        EXPECT_NEAR(Written.Chapters[I].Start, Starts[I], 0.08) << I;
        EXPECT_EQ(Written.Chapters[I].Title, Titles[I]) << I;
    }
}

TEST_F(Discfold, OneTitleGivesAPlainOutput) {
    const std::string Output = Dir / "title3.mp4";
    TDialogAnswers Answers({3}, QString::fromStdString(Output));
    ASSERT_TRUE(Open()) << LogText().toStdString();
    EXPECT_EQ(LogText().count("Input #"), 1);
    Form->chkPreview->setChecked(false);
    ASSERT_TRUE(RunToTheEnd());
    EXPECT_TRUE(Answers.Messages.isEmpty()) << Answers.Messages.join("\n").toStdString();

    const corvane::testing::TProbed Written = corvane::testing::Probe(Output);
    ASSERT_TRUE(Written.Opened) << Written.Error;
    EXPECT_NEAR(Written.Of(AVMEDIA_TYPE_VIDEO).Duration(), 4.0, 0.1);
    EXPECT_NEAR(Written.Of(AVMEDIA_TYPE_AUDIO).Duration(), 4.0, 0.1);
}

// Title 1 shows its subtitle, which the dialog chooses by default, from 0.5 s
// to 2.5 s: drawn over the pictures at its times; with "Disable" chosen for it,
// the pictures are left as they are.
TEST_F(Discfold, AChosenSubtitleIsDrawnOverThePictures) {
    const struct {
        bool Chosen;
        std::vector<std::pair<double, bool>> Shown;  // (seconds, subtitle shown)
    } Cases[] = {
        {true, {{0.4, false}, {0.6, true}, {1.5, true}, {2.4, true}, {2.6, false}}},
        {false, {{0.6, false}, {1.5, false}, {2.4, false}}},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Chosen ? "subtitle chosen" : "subtitle disabled");
        const std::string Output = Dir / (C.Chosen ? "subtitled.mp4" : "plain.mp4");
        TDialogAnswers Answers({1}, QString::fromStdString(Output),
                               C.Chosen ? std::set<int>{} : std::set<int>{1});
        ASSERT_TRUE(Open()) << LogText().toStdString();
        Form->chkPreview->setChecked(false);
        ASSERT_TRUE(RunToTheEnd());
        EXPECT_TRUE(Answers.Messages.isEmpty()) << Answers.Messages.join("\n").toStdString();
        const corvane::testing::TProbed Written = corvane::testing::ProbeRip(Output);
        EXPECT_EQ(Written.Of(AVMEDIA_TYPE_VIDEO).Packets, 150);
        for (const auto& [Seconds, Shown] : C.Shown)
            EXPECT_EQ(corvane::testing::RipShowsSubtitle(Output, Seconds), Shown) << Seconds << " s";
    }
}

TEST_F(Discfold, TheOutputMayNotBeTheDVDBeingRipped) {
    // A copy of the image: were it written over, the fixture would be lost.
    const std::string Copy = Dir / "disc.iso";
    std::filesystem::copy_file(Image, Copy);
    const auto Before = std::filesystem::file_size(Copy);
    TDialogAnswers Answers({1}, QString::fromStdString(Copy));
    Answers.Source = Copy;
    EXPECT_FALSE(Open());
    EXPECT_TRUE(LogText().contains(QString::fromStdString(
        "***Cannot do convert, error: " + Copy + ": the output would overwrite the DVD being ripped")))
        << LogText().toStdString();
    EXPECT_EQ(std::filesystem::file_size(Copy), Before);
}

TEST_F(Discfold, AFailingTaskShowsItsMessageOnceAndTheDVDButtonComesBack) {
    // A file that takes nothing: the run fails once it writes.
    const std::string Output = Dir / "full.mp4";
    ASSERT_EQ(symlink("/dev/full", Output.c_str()), 0);
    TDialogAnswers Answers({3}, QString::fromStdString(Output));
    ASSERT_TRUE(Open()) << LogText().toStdString();
    Answers.Messages.clear();  // the question whether to replace the file
    ASSERT_TRUE(RunToTheEnd());
    ASSERT_EQ(Answers.Messages.size(), 1) << Answers.Messages.join("\n").toStdString();
    EXPECT_TRUE(Answers.Messages[0].startsWith("Demo of VEZorovar 5.1b|"))
        << Answers.Messages[0].toStdString();
    EXPECT_GT(Answers.Messages[0].size(), QString("Demo of VEZorovar 5.1b|").size());
    EXPECT_TRUE(Form->btnOpen->isEnabled());
    EXPECT_NE(Form->ProgressBar1->value(), 100);
}

TEST_F(Discfold, ClosingDuringARunStopsItAndFinishesTheFile) {
    const std::string Output = Dir / "closed.mp4";
    TDialogAnswers Answers({1, 2}, QString::fromStdString(Output));
    ASSERT_TRUE(Open()) << LogText().toStdString();
    Form->btnStart->click();
    // Held once some pictures are in the file: the titles take a moment only, and the
    // close must come before their end.
    const auto Growing = [&] {
        std::error_code Error;
        for (const auto& Entry : std::filesystem::directory_iterator(Dir.Path(), Error))
            if (Entry.path().filename().string().rfind(".closed.mp4.", 0) == 0 &&
                Entry.file_size(Error) > 40000)
                return true;
        return false;
    };
    ASSERT_TRUE(WaitFor(Growing, 60));
    Form->btnPause->click();
    Screenshot("discfold-running");  // with the preview window beside it
    Form->close();                   // returns once the task ended
    const std::string Log = LogText().toStdString();
    Form.reset();

    const corvane::testing::TProbed Written = corvane::testing::Probe(Output);
    ASSERT_TRUE(Written.Opened) << Written.Error << "\n" << Log;
    const double Duration = Written.Of(AVMEDIA_TYPE_VIDEO).Duration();
    EXPECT_GT(Duration, 0.0);
    EXPECT_LT(Duration, 11.9);
}
