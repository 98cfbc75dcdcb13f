// Lumeview playing, driven through its window as a user drives it: what the
// panel shows is read back from the X server, what is heard from the private
// sound server's monitor.
#include <corvane/DVDPlugIn.h>
#include <corvane/FFLoad.h>
#include <corvane/qt/DVDSelectFrm.h>
#include <corvane/qt/MainThread.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QTest>
#include <QToolTip>
#include <QTreeWidget>
#include <csignal>
#include <future>

#include "ControlBoxFrm.h"
#include "LumeviewDriver.h"
#include "TestClip.h"
#include "TestSupport.h"
#include "TrackBar.h"

using namespace corvane;
using namespace corvane::test;

namespace {

std::string S(const QString& Text) {
    return Text.toStdString();
}

// The clips: colour bars with a box crossing them once a second, 320x240, and
// two sound tracks, 440 Hz and 880 Hz on the first channel (half as high again on the second).
TTempDir* Clips = nullptr;
constexpr int ClipWidth = 320, ClipHeight = 240;
constexpr double ClipSeconds = 24.0;

class Lumeview : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        InstallQtHandOff();
        ASSERT_TRUE(FFLoader.LoadLibs(PlayerLibraries)) << FFLoader.LastErrorText();
        Clips = new TTempDir;
        for (auto [Name, Seconds] : {std::pair{"bars.mkv", ClipSeconds}, std::pair{"short.mkv", 1.5}}) {
            fixtures::TClipRecipe Recipe;
            Recipe.FileName = *Clips / Name;
            Recipe.VideoCodec = "mpeg4";
            Recipe.AudioCodec = "mp2";
            Recipe.Width = ClipWidth;
            Recipe.Height = ClipHeight;
            Recipe.SampleRate = 48000;
            Recipe.Seconds = Seconds;
            Recipe.Audio = {{{{"language", "eng"}}, 0, 0, 440.0}, {{{"language", "ger"}}, 0, 0, 880.0}};
            std::string Error;
            ASSERT_TRUE(fixtures::WriteTestClip(Recipe, Error)) << Name << ": " << Error;
        }
    }
    static void TearDownTestSuite() {
        delete Clips;
        Clips = nullptr;
    }

    void SetUp() override {
        Form = std::make_unique<TfrmPlayer>();
        Form->move(0, 0);
        Form->show();
        Activate();
    }

    void TearDown() override {
        if (HasFailure())
            Screenshot(std::string("failed-") +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
        Form.reset();
    }

    // The window gets the keyboard (there is no window manager to give it back after a dialog).
    void Activate() {
        Form->activateWindow();
        WaitFor([&] { return Form->isActiveWindow(); }, 2);
    }

    // "Open" with the file typed into the dialog, and the first pictures shown.
    bool Open(const std::string& Name) {
        Answers.FileNames << QString::fromStdString(*Clips / Name);
        Form->btnOpen->click();
        Activate();
        return Playing(0.3);
    }

    // Playing, past At seconds.
    bool Playing(double At) {
        return WaitFor([&] { return Form->RADedizi->CurrentPosition() > At * 1e6; }, 10);
    }

    double Position() const { return Form->RADedizi->CurrentPosition() / 1e6; }
    QString LogText() const { return Form->mmoLog->toPlainText(); }
    // Whether the log has Line as one of its lines.
    bool Logged(const QString& Line) const { return LogText().split('\n').contains(Line); }
    QImage Panel() const { return ScreenOf(Form->Panel1); }
    QRect Picture() const {
        const qreal Ratio = Form->Panel1->devicePixelRatioF();
        return FittedPicture(Form->Panel1->size() * Ratio, ClipWidth, ClipHeight);
    }

    // The window as the screen shows it, with the player's pictures.
    void Screenshot(const std::string& Name, QWidget* Window = nullptr) {
        SaveScreenshot(Window ? Window : Form.get(), Name);
    }

    // What the sound server plays over the next Seconds, recorded while the window keeps working.
    TRecording Listen(double Seconds) {
        auto Recording = std::async(std::launch::async, [Seconds] { return Record(Seconds); });
        WaitFor([&] { return Recording.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                Seconds + 10);
        return Recording.get();
    }

    TDialogAnswers Answers;
    std::unique_ptr<TfrmPlayer> Form;
};

}  // namespace

TEST_F(Lumeview, OpensAClipAndShowsItsPicturesInThePanel) {
    ASSERT_TRUE(Open("bars.mkv")) << S(LogText());
    ASSERT_TRUE(Playing(1.0));
    EXPECT_TRUE(Answers.Unexpected.isEmpty()) << S(Answers.Unexpected.join(", "));

    EXPECT_TRUE(ShowsTheBars(BarsIn(Panel(), Picture())));
    // The picture keeps its shape: the panel's sides beside it stay black.
    const QImage Shown = Panel();
    EXPECT_LT(Luma(MeanColour(Shown, QPoint(2, Shown.height() / 2), 1)), 20);
    // And it moves: the box is elsewhere a moment later.
    const int Box = BoxCentre(Shown, Picture());
    Pump(0.3);
    EXPECT_NE(BoxCentre(Panel(), Picture()), Box);

    EXPECT_TRUE(Form->lblDuration->text().startsWith("24.0")) << S(Form->lblDuration->text());
    EXPECT_TRUE(Form->lblCurrentPTS->text().toDouble() > 0.5) << S(Form->lblCurrentPTS->text());
    EXPECT_EQ(Form->TrackBar1->maximum(), Form->TrackBar1->width());
    EXPECT_GT(Form->TrackBar1->value(), 0);
    EXPECT_TRUE(Form->TrackBar1->SliderVisible());

    // Streams: one picture stream (nothing to choose), two sound tracks, no subtitles.
    EXPECT_EQ(Form->cboVideo->count(), 1);
    EXPECT_FALSE(Form->cboVideo->isEnabled());
    ASSERT_EQ(Form->cboAudio->count(), 2);
    EXPECT_EQ(S(Form->cboAudio->itemText(0)), "Audio#1");
    EXPECT_EQ(S(Form->cboAudio->itemText(1)), "Audio#2");
    EXPECT_EQ(S(Form->cboAudio->currentText()), "Audio#1");
    EXPECT_TRUE(Form->cboAudio->isEnabled());
    EXPECT_FALSE(Form->cboSubtitle->isEnabled());

    const QString Log = LogText();
    EXPECT_TRUE(Log.contains("Format Name: matroska")) << S(Log);
    EXPECT_TRUE(Log.contains("aspect ratio: 1.33")) << S(Log);
    EXPECT_TRUE(Log.contains(QRegularExpression("\nduration: 24\\.0\\d, frame size: 320x240\n"))) << S(Log);
    EXPECT_TRUE(Logged("Play")) << S(Log);
    EXPECT_TRUE(Form->EqualizerAvailable());
    Screenshot("lumeview-playing");
}

TEST_F(Lumeview, PauseStepAndSeekWithTheTrackBar) {
    ASSERT_TRUE(Open("bars.mkv")) << S(LogText());
    ASSERT_TRUE(Playing(0.5));

    // Pause: the position and the picture stand still.
    Form->btnPause->click();
    ASSERT_TRUE(WaitFor([&] { return Form->RADedizi->Paused(); }, 5));
    Pump(0.3);
    const double Paused = Position();
    const int Box = BoxCentre(Panel(), Picture());
    Pump(0.5);
    EXPECT_DOUBLE_EQ(Position(), Paused);
    EXPECT_EQ(BoxCentre(Panel(), Picture()), Box);
    EXPECT_TRUE(Logged("Pause"));

    // Step: one picture on, then still again.
    Form->btnStep->click();
    ASSERT_TRUE(WaitFor([&] { return Position() > Paused; }, 5));
    Pump(0.3);
    EXPECT_NEAR(Position() - Paused, 0.04, 0.021);
    EXPECT_TRUE(Form->RADedizi->Paused());
    EXPECT_TRUE(Logged("Step"));

    // Resume, then drag the slider: nothing seeks until the button is released.
    Form->btnPause->click();
    ASSERT_TRUE(WaitFor([&] { return !Form->RADedizi->Paused(); }, 5));
    TTrackBar* Bar = Form->TrackBar1;
    const int Y = Bar->height() / 2;
    auto XOf = [Bar](double Fraction) { return int(Bar->width() * Fraction); };
    QTest::mousePress(Bar, Qt::LeftButton, Qt::NoModifier, QPoint(XOf(Position() / ClipSeconds), Y));
    QTest::mouseMove(Bar, QPoint(XOf(0.5), Y));
    QTest::mouseMove(Bar, QPoint(XOf(0.75), Y));
    const double BeforeRelease = Position();
    Pump(0.5);
    EXPECT_LT(Position(), 4.0) << "seeked while dragging";
    EXPECT_GT(Position(), BeforeRelease) << "stopped playing while dragging";
    EXPECT_NEAR(Bar->value(), XOf(0.75), 8) << "the slider follows the mouse";
    QTest::mouseRelease(Bar, Qt::LeftButton, Qt::NoModifier, QPoint(XOf(0.75), Y));
    ASSERT_TRUE(WaitFor([&] { return Position() > 0.75 * ClipSeconds - 1; }, 5)) << Position();
    EXPECT_LT(Position(), 0.75 * ClipSeconds + 1.5);
    // The slider follows the play position again.
    const int Value = Bar->value();
    Pump(0.5);
    EXPECT_GT(Bar->value(), Value);
    EXPECT_EQ(Bar->SelEnd(), Bar->value());
}

// The pause button is down while paused; after "Stop" nothing of the medium
// stays in sight and what acts on a playback waits for the next one.
TEST_F(Lumeview, TheControlsShowThePlayersState) {
    ASSERT_TRUE(Open("bars.mkv")) << S(LogText());
    EXPECT_FALSE(Form->btnPause->isChecked());
    for (QWidget* Control : std::initializer_list<QWidget*>{Form->btnPause, Form->btnStep, Form->btnStop,
                                                            Form->btnCapture, Form->TrackBar1})
        EXPECT_TRUE(Control->isEnabled()) << S(Control->objectName());
    Form->btnPause->click();
    EXPECT_TRUE(WaitFor([&] { return Form->btnPause->isChecked() && Form->RADedizi->Paused(); }, 5));
    EXPECT_EQ(S(Form->btnPause->text()), "Pause");
    Form->btnPause->click();
    EXPECT_TRUE(WaitFor([&] { return !Form->btnPause->isChecked() && !Form->RADedizi->Paused(); }, 5));
    Form->btnStep->click();  // a step ends paused
    EXPECT_TRUE(WaitFor([&] { return Form->btnPause->isChecked(); }, 5));

    // While the slider is dragged, the time under it.
    TTrackBar* Bar = Form->TrackBar1;
    const int Y = Bar->height() / 2;
    QTest::mousePress(Bar, Qt::LeftButton, Qt::NoModifier, QPoint(Bar->width() / 4, Y));
    QTest::mouseMove(Bar, QPoint(Bar->width() / 2, Y));
    Pump(0.2);
    const QString Shown = QToolTip::text();
    QTest::mouseRelease(Bar, Qt::LeftButton, Qt::NoModifier, QPoint(Bar->width() / 2, Y));
    EXPECT_NEAR(Shown.toDouble(), ClipSeconds / 2, 0.5) << S(Shown);
    Screenshot("lumeview-1024x768-paused");

    Form->btnStop->click();
    ASSERT_TRUE(WaitFor([&] { return !Form->RADedizi->Playing() && Logged("Stop"); }, 5));
    Pump(0.2);
    EXPECT_EQ(S(Form->lblCurrentPTS->text()), "N/A");
    EXPECT_EQ(S(Form->lblDuration->text()), "N/A");
    EXPECT_FALSE(Form->btnPause->isChecked());
    for (QWidget* Control : std::initializer_list<QWidget*>{Form->btnPause, Form->btnStep, Form->btnStop,
                                                            Form->btnCapture, Form->TrackBar1})
        EXPECT_FALSE(Control->isEnabled()) << S(Control->objectName());
    EXPECT_FALSE(Bar->SliderVisible());
    EXPECT_EQ(Bar->SelEnd(), 0);
    for (QComboBox* List : {Form->cboVideo, Form->cboAudio, Form->cboSubtitle}) {
        EXPECT_EQ(List->count(), 0) << S(List->objectName());
        EXPECT_FALSE(List->isEnabled()) << S(List->objectName());
    }
    EXPECT_TRUE(Form->btnOpen->isEnabled());
    // And the next open brings them back.
    ASSERT_TRUE(Open("bars.mkv")) << S(LogText());
    EXPECT_TRUE(Form->btnStop->isEnabled());
    EXPECT_EQ(Form->cboAudio->count(), 2);
}

// The position bar and the keys land where they are asked, not on the key picture before.
TEST_F(Lumeview, TheBarAndTheKeysSeekExactly) {
    ASSERT_TRUE(Open("bars.mkv")) << S(LogText());
    ASSERT_TRUE(Playing(0.5));
    Form->btnPause->click();
    ASSERT_TRUE(WaitFor([&] { return Form->RADedizi->Paused(); }, 5));
    TTrackBar* Bar = Form->TrackBar1;
    const int Y = Bar->height() / 2;
    const int X = Bar->width() * 43 / 100;
    QTest::mousePress(Bar, Qt::LeftButton, Qt::NoModifier, QPoint(X, Y));
    QTest::mouseRelease(Bar, Qt::LeftButton, Qt::NoModifier, QPoint(X, Y));
    const double Target = ClipSeconds * Bar->value() / Bar->maximum();
    ASSERT_TRUE(WaitFor([&] { return std::abs(Position() - Target) < 0.5; }, 5)) << Position();
    Pump(0.3);
    EXPECT_NEAR(Position(), Target, 0.04) << "within a picture";
    const double Before = Position();
    QTest::keyClick(Form.get(), Qt::Key_Left);
    ASSERT_TRUE(WaitFor([&] { return Position() < Before - 5; }, 5));
    Pump(0.3);
    EXPECT_NEAR(Position(), Before - 10, 0.04);
}

// A file that cannot be played says why where the user looks, once in the log
// and without the thread and level of the kit's own messages.
TEST_F(Lumeview, AFailureToOpenIsInSight) {
    // As given on the command line or dropped on the window.
    EXPECT_FALSE(Form->OpenMedium(QString::fromStdString(*Clips / "missing.mkv")));
    Pump(0.3);
    EXPECT_FALSE(Form->RADedizi->Playing());
    const QString Reason = QString::fromStdString(Form->RADedizi->LastErrorText());
    ASSERT_FALSE(Reason.isEmpty());
    EXPECT_TRUE(Form->lblStatus->isVisible());
    EXPECT_TRUE(Form->lblStatus->text().contains(Reason)) << S(Form->lblStatus->text());
    EXPECT_EQ(LogText().count(Reason), 1) << S(LogText());
    EXPECT_TRUE(Logged(Reason)) << S(LogText());
    Screenshot("lumeview-failure");
    // A medium that plays puts it away.
    ASSERT_TRUE(Open("bars.mkv")) << S(LogText());
    EXPECT_FALSE(Form->lblStatus->isVisible());
}

// The window fits a 1024x768 screen and goes down to at most 800 pixels wide
// with every control whole.
TEST_F(Lumeview, TheWindowFitsASmallScreen) {
    EXPECT_LE(Form->minimumSizeHint().width(), 800);
    Form->resize(1024, 768);
    Pump(0.3);
    ASSERT_TRUE(Open("bars.mkv")) << S(LogText());
    ASSERT_TRUE(Playing(1.0));
    Screenshot("lumeview-1024x768-playing");
    Form->resize(Form->minimumSizeHint().width(), 768);
    Pump(0.5);
    EXPECT_LE(Form->width(), 800);
    const QRect Window = Form->rect();
    for (QWidget* Control : Form->findChildren<QWidget*>()) {
        if (!Control->isVisible() || Control == Form->lblStatus) continue;
        if (!qobject_cast<QAbstractButton*>(Control) && !qobject_cast<QComboBox*>(Control) &&
            !qobject_cast<QLabel*>(Control))
            continue;
        const QRect Place(Control->mapTo(Form.get(), QPoint(0, 0)), Control->size());
        EXPECT_TRUE(Window.contains(Place)) << S(Control->objectName()) << " lies outside the window";
        EXPECT_GE(Control->width(), Control->minimumSizeHint().width()) << S(Control->objectName());
    }
    EXPECT_GT(Form->Panel1->height(), 150);
    Screenshot("lumeview-smallest-playing");
    Form->btnStop->click();
    ASSERT_TRUE(WaitFor([&] { return Logged("Stop"); }, 5));
    Pump(0.3);
    Screenshot("lumeview-smallest-stopped");
    Form->resize(1024, 768);
    Pump(0.3);
    Screenshot("lumeview-1024x768-stopped");
}

// A button as the render target shows its own face again once the player
// has moved on to another target.
TEST_F(Lumeview, ARenderTargetIsCleanedWhenThePlayerMovesOn) {
    Form->cboScreens->setCurrentIndex(Form->cboScreens->findText("btnOpen"));
    ASSERT_TRUE(Open("bars.mkv")) << S(LogText());
    ASSERT_TRUE(Playing(1.0));
    const QImage Drawn = ScreenOf(Form->btnOpen);
    Form->cboScreens->setCurrentIndex(Form->cboScreens->findText("Panel1"));
    ASSERT_TRUE(Open("bars.mkv")) << S(LogText());
    Pump(0.5);
    // The button as Qt paints it, not the picture nor a black hole.
    const QImage Now = ScreenOf(Form->btnOpen);
    const QImage Painted = Form->btnOpen->grab().toImage().convertToFormat(Now.format());
    EXPECT_NE(Now, Drawn);
    int Different = 0;
    for (int Y = 0; Y < Now.height(); Y += 2)
        for (int X = 0; X < Now.width(); X += 2)
            Different += std::abs(qGray(Now.pixel(X, Y)) - qGray(Painted.pixel(X, Y))) > 40;
    EXPECT_LT(Different, Now.width() * Now.height() / 40) << "the button is not itself again";
}

TEST_F(Lumeview, KeysPauseSeekAndToggleFullScreen) {
    ASSERT_TRUE(Open("bars.mkv")) << S(LogText());
    ASSERT_TRUE(Playing(0.5));
    // Keys reach the player whichever control has the focus.
    Form->btnOpen->setFocus();
    ASSERT_TRUE(Form->isActiveWindow());

    QTest::keyClick(Form->btnOpen, Qt::Key_Right);
    ASSERT_TRUE(WaitFor([&] { return Position() > 9.5; }, 5)) << Position();
    EXPECT_LT(Position(), 12.5);
    EXPECT_EQ(Answers.FileDialogs, 1) << "a key clicked the focused button";

    QTest::keyClick(Form->btnOpen, Qt::Key_Left);
    ASSERT_TRUE(WaitFor([&] { return Position() < 3.0; }, 5)) << Position();

    QTest::keyClick(Form->btnOpen, Qt::Key_Space);
    ASSERT_TRUE(WaitFor([&] { return Form->RADedizi->Paused(); }, 5));
    QTest::keyClick(Form->btnOpen, Qt::Key_Space);
    ASSERT_TRUE(WaitFor([&] { return !Form->RADedizi->Paused(); }, 5));

    QTest::keyClick(Form->btnOpen, Qt::Key_F);
    ASSERT_TRUE(WaitFor([&] { return Form->InFullScreen(); }, 5));
    EXPECT_TRUE(Form->chkFullScreen->isChecked());
    QTest::keyClick(Form->Panel1, Qt::Key_Escape);
    ASSERT_TRUE(WaitFor([&] { return !Form->InFullScreen(); }, 5));
    EXPECT_FALSE(Form->chkFullScreen->isChecked());
}

TEST_F(Lumeview, FullScreenAndBackRestoresTheLayout) {
    ASSERT_TRUE(Open("bars.mkv")) << S(LogText());
    const QRect Window = Form->geometry();
    const QRect PanelPlace = Form->Panel1->geometry();
    const QRect Bar = Form->TrackBar1->geometry();

    // A double click on the picture: the panel takes the whole screen.
    QTest::mouseDClick(Form->Panel1, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return Form->Panel1->size() == Form->screen()->size(); }, 5))
        << Form->Panel1->width() << "x" << Form->Panel1->height();
    EXPECT_TRUE(Form->chkFullScreen->isChecked());
    EXPECT_FALSE(Form->btnOpen->isVisible());
    EXPECT_FALSE(Form->TrackBar1->isVisible());
    EXPECT_FALSE(Form->mmoLog->isVisible());
    Pump(0.5);
    // The picture fills the screen's height at its own shape.
    const QSize Screen = Form->screen()->size();
    EXPECT_TRUE(ShowsTheBars(BarsIn(Panel(), FittedPicture(Screen, ClipWidth, ClipHeight))));
    Screenshot("lumeview-fullscreen");

    // Esc: everything back where it was.
    QTest::keyClick(Form->Panel1, Qt::Key_Escape);
    ASSERT_TRUE(WaitFor([&] { return !Form->InFullScreen() && Form->geometry() == Window; }, 5))
        << Form->geometry().width() << "x" << Form->geometry().height();
    Pump(0.3);
    EXPECT_EQ(Form->Panel1->geometry(), PanelPlace);
    EXPECT_EQ(Form->TrackBar1->geometry(), Bar);
    EXPECT_TRUE(Form->btnOpen->isVisible());
    EXPECT_TRUE(Form->mmoLog->isVisible());
    Pump(0.3);
    EXPECT_TRUE(ShowsTheBars(BarsIn(Panel(), Picture())));
}

TEST_F(Lumeview, SwitchingTheSoundTrackPlaysTheOtherTone) {
    ASSERT_TRUE(Open("bars.mkv")) << S(LogText());
    ASSERT_TRUE(Playing(0.5));
    const TRecording First = Listen(1.0);
    ASSERT_TRUE(First.Opened) << First.Error;
    EXPECT_NEAR(First.Tone[0], 440, 20);
    EXPECT_NEAR(First.Tone[1], 660, 30);

    Form->cboAudio->setCurrentIndex(1);  // "Audio#2"
    ASSERT_TRUE(WaitFor([&] { return Form->RADedizi->AudioStreamIndex() == 2; }, 5)) << S(LogText());
    Pump(0.5);
    const TRecording Second = Listen(1.0);
    EXPECT_NEAR(Second.Tone[0], 880, 30);
    EXPECT_NEAR(Second.Tone[1], 1320, 40);
    EXPECT_LT(Position(), 5.0) << "the switch went on from where it was";
}

// A switch of the sound track while it plays: the other tone follows within
// 100 ms, without a gap and without the first tone coming back, and the
// pictures keep their pace.
TEST_F(Lumeview, SwitchingTheSoundTrackLeavesNoGap) {
    ASSERT_TRUE(Open("bars.mkv")) << S(LogText());
    ASSERT_TRUE(Playing(1.0));
    auto Recording = std::async(std::launch::async, [] { return RecordTrace(2.0); });
    Pump(0.8);
    const double Before = Position();
    QElapsedTimer Clock;
    Clock.start();
    Form->cboAudio->setCurrentIndex(1);  // "Audio#2"
    ASSERT_TRUE(WaitFor(
        [&] { return Recording.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10));
    // The pictures went on from where they were, at their pace.
    EXPECT_NEAR(Position() - Before, Clock.elapsed() / 1000.0, 0.25);
    const std::vector<double> Pitch = Recording.get().Pitch();
    ASSERT_GT(Pitch.size(), 80u);
    // The windows: 440 Hz, then at most 100 ms of silence or a mix, then 880 Hz to the end.
    auto Low = [](double P) { return P > 380 && P < 500; };
    auto High = [](double P) { return P > 800 && P < 960; };
    size_t FirstHigh = 0;
    while (FirstHigh < Pitch.size() && !High(Pitch[FirstHigh])) ++FirstHigh;
    size_t LastLow = FirstHigh;
    while (LastLow > 0 && !Low(Pitch[LastLow - 1])) --LastLow;
    std::string Trace;
    for (double P : Pitch) Trace += std::to_string(int(P)) + " ";
    ASSERT_LT(FirstHigh, Pitch.size()) << Trace;
    EXPECT_GT(LastLow, 10u) << Trace;  // the first tone played before the switch
    EXPECT_LE((FirstHigh - LastLow) * 20, 100u)
        << "a gap of " << (FirstHigh - LastLow) * 20 << " ms: " << Trace;
    for (size_t I = FirstHigh; I < Pitch.size(); ++I) EXPECT_TRUE(High(Pitch[I])) << I << ": " << Trace;
}

TEST_F(Lumeview, TheControlBoxSetsVolumeAndTheAudioHookMutesTheChannelsInTurn) {
    ASSERT_TRUE(Open("bars.mkv")) << S(LogText());
    Form->chkControlBox->setChecked(true);
    Pump(0.2);
    TfrmControlBox* Box = Form->ControlBox();
    ASSERT_TRUE(Box);
    // The top of the volume bar is full volume.
    EXPECT_EQ(Box->trbAudioVolume->value(), 0);

    // The audio hook: the first five seconds silence the even channels (the first one here).
    Box->chkAudioHook->setChecked(true);
    ASSERT_TRUE(Playing(0.5));
    Pump(0.7);  // the sound already on its way to the server goes first
    TRecording Hooked = Listen(1.0);
    EXPECT_LT(Hooked.Level[0], 0.01);
    EXPECT_GT(Hooked.Level[1], 0.1);
    EXPECT_NEAR(Hooked.Tone[1], 660, 30);
    // From five seconds on, the odd ones.
    ASSERT_TRUE(WaitFor([&] { return Position() > 5.3; }, 8));
    Hooked = Listen(0.6);
    EXPECT_GT(Hooked.Level[0], 0.1);
    EXPECT_LT(Hooked.Level[1], 0.01);
    Box->chkAudioHook->setChecked(false);

    // The bottom of the bar is silence.
    Form->RADedizi->Seek(0, true, 0);
    Box->trbAudioVolume->setValue(Box->trbAudioVolume->maximum());
    EXPECT_EQ(Form->RADedizi->AudioVolume(), 0);
    Pump(0.4);
    const TRecording Silent = Listen(0.5);
    EXPECT_LT(Silent.Level[0] + Silent.Level[1], 0.01);
    Box->trbAudioVolume->setValue(0);
    EXPECT_EQ(Form->RADedizi->AudioVolume(), 128);
}

TEST_F(Lumeview, TheControlBoxChangesThePictureWhileItPlays) {
    ASSERT_TRUE(Open("bars.mkv")) << S(LogText());
    Form->chkControlBox->setChecked(true);
    Pump(0.3);
    TfrmControlBox* Box = Form->ControlBox();
    ASSERT_TRUE(Box);
    // Beside the main window, so that the screen shows the whole panel.
    Box->move(0, Form->frameGeometry().bottom() + 20);
    EXPECT_TRUE(Box->trbBrightness->isEnabled());
    const QRect Picture = this->Picture();
    const QPoint BlackBar(Picture.left() + Picture.width() * 15 / 16, Picture.top() + Picture.height() / 8);
    EXPECT_LT(Luma(MeanColour(Panel(), BlackBar)), 40);

    // Brightness: the black bar turns grey with the next pictures, without reopening.
    Box->trbBrightness->setValue(60);
    EXPECT_EQ(Form->Brightness(), 60);
    ASSERT_TRUE(WaitFor([&] { return Luma(MeanColour(Panel(), BlackBar)) > 120; }, 3))
        << Luma(MeanColour(Panel(), BlackBar));
    Screenshot("lumeview-control-box", Box);
    Screenshot("lumeview-brighter");
    Box->btnBrightness->click();
    EXPECT_EQ(Box->trbBrightness->value(), 0);
    EXPECT_EQ(Form->Brightness(), 0);
    ASSERT_TRUE(WaitFor([&] { return Luma(MeanColour(Panel(), BlackBar)) < 40; }, 3));

    // Saturation -100: a grey picture.
    Box->trbSaturation->setValue(-100);
    const QPoint RedBar(Picture.left() + Picture.width() * 11 / 16, Picture.top() + Picture.height() / 8);
    ASSERT_TRUE(WaitFor(
        [&] {
            const QColor C = MeanColour(Panel(), RedBar);
            return std::abs(C.red() - C.green()) < 25 && std::abs(C.red() - C.blue()) < 25;
        },
        3))
        << MeanColour(Panel(), RedBar).name().toStdString();
    Box->btnSaturation->click();

    // Stretching to the window fills the panel's sides.
    Box->cboAspectRatio->setCurrentText("scaling to fit (-1)");
    EXPECT_FLOAT_EQ(Form->RADedizi->AspectRatio(), -1.0f);
    ASSERT_TRUE(
        WaitFor([&] { return Luma(MeanColour(Panel(), QPoint(4, Form->Panel1->height() / 8))) > 180; }, 3));
    Box->cboAspectRatio->setCurrentText("16:9");
    EXPECT_FLOAT_EQ(Form->RADedizi->AspectRatio(), 16.0f / 9.0f);

    // The video hook writes the time at the top left and the icon at the bottom right.
    Box->chkVideoHook->setChecked(true);
    Box->cboAspectRatio->setCurrentText("keeping original (0)");
    // The icon's lens, below its play mark: 32 pixels wide, 10 from the picture's right and bottom edges.
    const QPoint Icon(Picture.right() - int(26 * Picture.width() / double(ClipWidth)),
                      Picture.bottom() - int(18 * Picture.height() / double(ClipHeight)));
    ASSERT_TRUE(WaitFor(
        [&] {
            const QColor C = MeanColour(Panel(), Icon, 1);
            return C.red() > 180 && C.green() > 80 && C.blue() < 120;  // the icon's orange
        },
        3))
        << MeanColour(Panel(), Icon, 1).name().toStdString();
    Screenshot("lumeview-video-hook");
    Box->chkVideoHook->setChecked(false);

    // The frame hook brightens the rectangle selected with the mouse.
    Box->chkFrameHook->setChecked(true);
    const QPoint From(Picture.left() + Picture.width() * 29 / 32, Picture.top() + 5);
    const QPoint To(Picture.right() - 2, Picture.top() + Picture.height() / 4);
    QTest::mousePress(Form->Panel1, Qt::LeftButton, Qt::NoModifier, From);
    QTest::mouseMove(Form->Panel1, (From + To) / 2);
    QTest::mouseRelease(Form->Panel1, Qt::LeftButton, Qt::NoModifier, To);
    const QPoint Inside((From.x() + To.x()) / 2, (From.y() + To.y()) / 2);
    const QPoint Outside(Inside.x(), Picture.bottom() - 10);
    ASSERT_TRUE(WaitFor([&] { return Luma(MeanColour(Panel(), Inside)) > 50; }, 3))
        << Luma(MeanColour(Panel(), Inside));
    EXPECT_LT(Luma(MeanColour(Panel(), Outside)), 40);
}

TEST_F(Lumeview, TheControlBoxShowsThePlayersSettingsAndStopResetsTheFlip) {
    ASSERT_TRUE(Open("bars.mkv")) << S(LogText());
    Form->RADedizi->SetAspectRatio(16.0f / 9.0f);
    Form->RADedizi->SetAudioVolume(100);
    Form->chkControlBox->setChecked(true);
    Pump(0.2);
    TfrmControlBox* Box = Form->ControlBox();
    ASSERT_TRUE(Box);
    EXPECT_EQ(S(Box->cboAspectRatio->currentText()), "16:9");
    EXPECT_EQ(Box->trbAudioVolume->value(), 28);
    Box->chkVerticalFlip->setChecked(true);
    EXPECT_TRUE(Form->RADedizi->VerticalFlip());
    Form->chkControlBox->setChecked(false);
    Pump(0.2);

    // A value the list does not have shows "keeping original (0)" and is kept.
    Form->RADedizi->SetAspectRatio(1.5f);
    Form->btnStop->click();
    EXPECT_FALSE(Form->RADedizi->Playing());
    Form->chkControlBox->setChecked(true);
    Pump(0.2);
    Box = Form->ControlBox();
    ASSERT_TRUE(Box);
    EXPECT_EQ(S(Box->cboAspectRatio->currentText()), "keeping original (0)");
    EXPECT_FLOAT_EQ(Form->RADedizi->AspectRatio(), 1.5f);
    EXPECT_FALSE(Box->chkVerticalFlip->isChecked());
}

TEST_F(Lumeview, CaptureWritesABitmapAndAJpegOfTheShownPicture) {
    ASSERT_TRUE(Open("bars.mkv")) << S(LogText());
    ASSERT_TRUE(Playing(0.5));
    Form->btnPause->click();
    ASSERT_TRUE(WaitFor([&] { return Form->RADedizi->Paused(); }, 5));
    Pump(0.3);
    const QImage Shown = Panel();
    const double Scale = Picture().width() / double(ClipWidth);
    const int ShownBox = int(BoxCentre(Shown, Picture()) / Scale);
    ASSERT_GT(ShownBox, 0);

    TTempDir Dir;
    for (const char* Name : {"shot.bmp", "shot.JPG"}) {
        Answers.FileNames << QString::fromStdString(Dir / Name);
        Form->btnCapture->click();
        QImage Saved(QString::fromStdString(Dir / Name));
        ASSERT_FALSE(Saved.isNull()) << Name;
        EXPECT_EQ(Saved.size(), QSize(ClipWidth, ClipHeight)) << Name;
        EXPECT_TRUE(ShowsTheBars(BarsIn(Saved, Saved.rect()))) << Name;
        // The same picture as on the screen: the box at the same place.
        EXPECT_NEAR(BoxCentre(Saved, Saved.rect()), ShownBox, 4) << Name;
    }
    EXPECT_EQ(ReadWholeFile(Dir / "shot.bmp").substr(0, 2), "BM");
    EXPECT_EQ(ReadWholeFile(Dir / "shot.JPG").substr(0, 3), "\xFF\xD8\xFF");
    // A name without an extension is a bitmap.
    Answers.FileNames << QString::fromStdString(Dir / "plain");
    Form->btnCapture->click();
    EXPECT_EQ(ReadWholeFile(Dir / "plain.bmp").substr(0, 2), "BM");
}

TEST_F(Lumeview, TheEndPausesAndRewinds) {
    ASSERT_TRUE(Open("short.mkv")) << S(LogText());
    ASSERT_TRUE(WaitFor([&] { return Logged("End"); }, 10)) << S(LogText());
    ASSERT_TRUE(WaitFor([&] { return Form->RADedizi->Paused() && Position() < 0.2; }, 5)) << Position();
    Pump(0.5);
    EXPECT_LT(Position(), 0.2);
    EXPECT_TRUE(Form->RADedizi->Playing());
    // The first picture again: the box at the left.
    EXPECT_LT(BoxCentre(Panel(), Picture()), Picture().width() / 4);
    // And it plays again from there.
    Form->btnPause->click();
    ASSERT_TRUE(Playing(0.5));
}

TEST_F(Lumeview, ADVDTitleChosenInTheDialogPlays) {
    ASSERT_TRUE(LoadDVDPlugIn(CORVANE_PLUGIN_DIR)) << DVDPlugInError();
    Answers.OtherDialog = [](QWidget* Dialog) {
        auto* Select = qobject_cast<TfrmDVDSelect*>(Dialog);
        ASSERT_TRUE(Select);
        Select->ListSource(CORVANE_DVD_IMAGE);
        Select->lvTitles->setCurrentItem(Select->lvTitles->topLevelItem(1));  // title 2
        Select->btnOk->click();
    };
    Form->btnDVD->click();
    ASSERT_TRUE(Playing(1.0)) << S(LogText());
    EXPECT_TRUE(Answers.Unexpected.isEmpty());
    EXPECT_TRUE(Form->RADedizi->FileName().find("opendvd:") == 0) << Form->RADedizi->FileName();
    EXPECT_TRUE(Form->RADedizi->FileName().find("Title=2,") != std::string::npos)
        << Form->RADedizi->FileName();
    // The title's pictures are in the panel.
    const QImage Shown = Panel();
    EXPECT_GT(Luma(MeanColour(Shown, QPoint(Shown.width() / 2, Shown.height() / 4), 20)), 30);
    EXPECT_GT(Form->cboAudio->count(), 0);
    Screenshot("lumeview-dvd");
}

TEST_F(Lumeview, OpenPausedShowsTheFirstPictureAndWaits) {
    // As `lumeview --paused FILE` does.
    Form->chkOpenPaused->setChecked(true);
    ASSERT_TRUE(Form->OpenMedium(QString::fromStdString(*Clips / "bars.mkv"))) << S(LogText());
    ASSERT_TRUE(WaitFor([&] { return Logged("Pause"); }, 5)) << S(LogText());
    Pump(1.0);
    EXPECT_TRUE(Form->RADedizi->Paused());
    EXPECT_LT(Position(), 0.1);
    EXPECT_TRUE(ShowsTheBars(BarsIn(Panel(), Picture())));
    // The first picture: the box at the left.
    EXPECT_LT(BoxCentre(Panel(), Picture()), Picture().width() / 4);
}

TEST_F(Lumeview, AFileDroppedOnTheWindowPlays) {
    QMimeData Data;
    Data.setUrls({QUrl::fromLocalFile(QString::fromStdString(*Clips / "bars.mkv"))});
    QDragEnterEvent Enter(QPoint(50, 50), Qt::CopyAction, &Data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Form.get(), &Enter);
    ASSERT_TRUE(Enter.isAccepted());
    QDropEvent Drop(QPointF(50, 50), Qt::CopyAction, &Data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Form.get(), &Drop);
    ASSERT_TRUE(Playing(0.5)) << S(LogText());
    EXPECT_TRUE(ShowsTheBars(BarsIn(Panel(), Picture())));
}

TEST_F(Lumeview, ClosingWhilePlayingEndsCleanly) {
    ASSERT_TRUE(Open("bars.mkv")) << S(LogText());
    Form->chkControlBox->setChecked(true);
    QPointer<TfrmControlBox> Box = Form->ControlBox();
    ASSERT_TRUE(Playing(0.5));
    QElapsedTimer Clock;
    Clock.start();
    EXPECT_TRUE(Form->close());
    EXPECT_LT(Clock.elapsed(), 5000);
    EXPECT_FALSE(Form->RADedizi->Playing());
    Pump(0.2);
    EXPECT_FALSE(Box);
    Form.reset();
    // The panel went with the window, and nothing arrives for it any more.
    Pump(0.5);
}

TEST_F(Lumeview, TheProgramPlaysWhatItIsGivenAndEndsOnSignals) {
    Form.reset();  // the program's own window plays here
    struct TCase {
        QStringList Arguments;
        bool Heard;
        int Signal;
    };
    const QString Clip = QString::fromStdString(*Clips / "bars.mkv");
    for (const TCase& Case : {TCase{{Clip}, true, SIGTERM}, TCase{{"--paused", Clip}, false, SIGINT}}) {
        const std::string Name = S(Case.Arguments.join(' '));
        QProcess Program;
        Program.start(CORVANE_BIN_DIR "/lumeview", Case.Arguments);
        ASSERT_TRUE(Program.waitForStarted()) << Name;
        Pump(2.0);
        const TRecording Heard = Listen(1.0);
        ASSERT_TRUE(Heard.Opened) << Heard.Error;
        if (Case.Heard) {
            EXPECT_NEAR(Heard.Tone[0], 440, 20) << Name;
        } else {
            EXPECT_LT(Heard.Level[0] + Heard.Level[1], 0.01) << Name;
        }
        // The window closes as if the user closed it.
        ::kill(pid_t(Program.processId()), Case.Signal);
        EXPECT_TRUE(Program.waitForFinished(10000)) << Name;
        EXPECT_EQ(Program.exitStatus(), QProcess::NormalExit) << Name;
        EXPECT_EQ(Program.exitCode(), 0) << Name;
    }
}

// Closing the program's window while it plays ends the process at once (300
// ms is the mark; the test allows for a loaded machine).
TEST_F(Lumeview, ClosingWhilePlayingEndsTheProcessAtOnce) {
    Form.reset();
    QProcess Program;
    Program.start(CORVANE_BIN_DIR "/lumeview", {QString::fromStdString(*Clips / "bars.mkv")});
    ASSERT_TRUE(Program.waitForStarted());
    Pump(2.5);
    QElapsedTimer Clock;
    Clock.start();
    ::kill(pid_t(Program.processId()), SIGTERM);  // closes the window as the user does
    ASSERT_TRUE(Program.waitForFinished(10000));
    const qint64 Ms = Clock.elapsed();
    std::printf("the process ended %lld ms after the window was closed\n", static_cast<long long>(Ms));
    EXPECT_LT(Ms, 1000);
    EXPECT_EQ(Program.exitCode(), 0);
}

TEST_F(Lumeview, TheWatermarkLiesOverThePictureBeforeTheEqualizer) {
    // watermark.png lies beside the test program as beside Lumeview.
    Form->chkWaterMark->setChecked(true);
    ASSERT_TRUE(Open("bars.mkv")) << S(LogText());
    const QString Log = LogText();
    const int Movie = Log.indexOf("Parse filters: movie="),
              Overlay = Log.indexOf("overlay=main_w-overlay_w-10:10");
    const int Eq = Log.indexOf("nativeeq="), HueFilter = Log.indexOf("nativehue=");
    ASSERT_GE(Movie, 0) << S(Log);
    EXPECT_TRUE(Movie < Overlay && Overlay < Eq && Eq < HueFilter) << S(Log);

    // The watermark (188 x 48) 10 pixels from the top right corner: its emblem's orange lens.
    const QRect Picture = this->Picture();
    const double Scale = Picture.width() / double(ClipWidth);
    const QPoint Lens(Picture.left() + int((ClipWidth - 10 - 188 + 24) * Scale),
                      Picture.top() + int(46 * Scale));
    ASSERT_TRUE(WaitFor(
        [&] {
            const QColor C = MeanColour(Panel(), Lens, 1);
            return C.red() > 150 && C.red() > C.green() + 30 && C.green() > C.blue() + 30;
        },
        3))
        << MeanColour(Panel(), Lens, 1).name().toStdString();
    Screenshot("lumeview-watermark");
}
