// Lumeview's window before anything plays: its controls and captions, the
// title the window manager sees, the render targets, the desktop's window,
// the watermark's filter text, the web page and the desktop entry.
#include <corvane/DVDPlugIn.h>
#include <corvane/FFLoad.h>
#include <corvane/qt/MainThread.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QMimeDatabase>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextStream>
#include <cstdlib>
#include <cstring>
#include <set>

#include "ControlBoxFrm.h"
#include "LumeviewArt.h"
#include "LumeviewDriver.h"
#include "TestSupport.h"
#include "TrackBar.h"
#include "X11Windows.h"
#include "base/LibAVHolders.h"
#include "support/WindowTitle.h"

using namespace corvane;
using namespace corvane::test;

namespace {

// Keeps the entries in index order, so comparing the result with a list checks wording, order and
// count at once.
QStringList Items(QComboBox* List) {
    QStringList Texts;
    for (int I = 0; I < List->count(); ++I) Texts << List->itemText(I);
    return Texts;
}

// Lets the test framework compare with plain literals and print readable text when a check fails.
std::string S(const QString& Text) {
    return Text.toStdString();
}

// Builds a fresh, shown player form for each test, so check boxes, log lines and a control box
// left by one test do not reach the next.
class LumeviewWindow : public ::testing::Test {
  protected:
    // Runs once, before the first form of the suite is made. The plain TEST cases further down do
    // not pass through here.
    static void SetUpTestSuite() { InstallQtHandOff(); }

    void SetUp() override {
        Form = std::make_unique<TfrmPlayer>();
        Form->show();
        // show() merely asks for the window. Sizes, visibility and the title on the X server
        // settle while events are handled, and the tests read all of these.
        Pump(0.3);
    }

    std::unique_ptr<TfrmPlayer> Form;
};

}  // namespace

// Push buttons and check boxes share one table through their common base class, so a new control
// needs one line here and, if it must wait for a playback, an entry in Idle.
TEST_F(LumeviewWindow, ShowsEveryControlWithItsCaptionAndStartsIdle) {
    const std::pair<QAbstractButton*, const char*> Captions[] = {
        {Form->btnOpen, "Open"},
        {Form->btnDVD, "DVD"},
        {Form->btnPause, "Pause"},
        {Form->btnStep, "Step"},
        {Form->btnStop, "Stop"},
        {Form->btnCapture, "Capture"},
        {Form->btnWebSite, "Web Site"},
        {Form->chkDisableVideo, "Disable Video"},
        {Form->chkDisableAudio, "Disable Audio"},
        {Form->chkDisableDisplay, "Disable Display"},
        {Form->chkOpenPaused, "Open Paused"},
        {Form->chkWaterMark, "WaterMark"},
        {Form->chkMute, "Mute"},
        {Form->chkFullScreen, "Full Screen"},
        {Form->chkStayOnTop, "Stay On Top"},
        {Form->chkControlBox, "Control Box ..."},
    };
    // What acts on a playback waits for one.
    const std::set<QAbstractButton*> Idle = {Form->btnPause, Form->btnStep, Form->btnStop, Form->btnCapture};
    for (const auto& [Control, Caption] : Captions) {
        EXPECT_EQ(S(Control->text()), Caption);
        EXPECT_TRUE(Control->isVisible()) << Caption;
        // count() is 1 for a control in Idle and 0 otherwise: btnPause must be disabled, btnOpen
        // enabled.
        EXPECT_EQ(Control->isEnabled(), !Idle.count(Control)) << Caption;
        // Nothing cut off: the control is as wide as its caption needs.
        EXPECT_GE(Control->width(), Control->sizeHint().width()) << Caption;
        // The cast gives null for the push buttons, so just the check boxes are tested for being
        // unchecked.
        if (auto* Check = qobject_cast<QCheckBox*>(Control)) {
            EXPECT_FALSE(Check->isChecked()) << Caption;
        }
    }
    EXPECT_TRUE(Form->chkControlBox->font().bold());

    // Captions are compared letter for letter, so a changed caption in the form has to be changed
    // here too. The two times read "N/A" while nothing is open.
    const std::pair<QLabel*, const char*> Labels[] = {
        {Form->lblDriver, "Dirver"},
        {Form->lblRenderOn, "Render Video On"},
        {Form->lblVideoStream, "Video Stream"},
        {Form->lblAudioStream, "Audio Stream"},
        {Form->lblSubtitleStream, "Subtitle Stream"},
        {Form->lblDuration, "N/A"},
        {Form->lblCurrentPTS, "N/A"},
    };
    for (const auto& [Label, Caption] : Labels) {
        EXPECT_EQ(S(Label->text()), Caption);
        EXPECT_TRUE(Label->isVisible()) << Caption;
    }

    EXPECT_EQ(Items(Form->cboVideoDriver), QStringList({"Default", "XVideo", "X11"}));
    EXPECT_EQ(Items(Form->cboAudioDriver), QStringList({"Default", "PulseAudio", "ALSA"}));
    EXPECT_EQ(Form->cboVideoDriver->currentIndex(), 0);
    EXPECT_EQ(Form->cboAudioDriver->currentIndex(), 0);
    // The stream lists have nothing to offer before a file is opened, so they are both empty and
    // disabled.
    for (QComboBox* Streams : {Form->cboVideo, Form->cboAudio, Form->cboSubtitle}) {
        EXPECT_FALSE(Streams->isEnabled());
        EXPECT_EQ(Streams->count(), 0);
    }

    // The render targets: the desktop, then the window's controls in tab order, the panel first and chosen.
    const QStringList Targets = Items(Form->cboScreens);
    // Stops the test here if the list is too short, because the indexes 0 and 1 and mid(2) below
    // rely on these entries.
    ASSERT_GE(Targets.size(), 3);
    EXPECT_EQ(S(Targets[0]), "Desktop");
    EXPECT_EQ(S(Targets[1]), "Panel1");
    EXPECT_EQ(Form->cboScreens->currentIndex(), 1);
    // The focus chain is a ring: the walk starts behind Panel1 and ends when it comes back to it.
    // Widgets whose object names are not in the list are passed over, so what remains are the
    // listed controls in tab order, to be compared with the list after "Desktop" and "Panel1".
    QStringList InTabOrder;
    for (QWidget* W = Form->Panel1->nextInFocusChain(); W != Form->Panel1 && W; W = W->nextInFocusChain())
        if (Targets.contains(W->objectName())) InTabOrder << W->objectName();
    EXPECT_EQ(InTabOrder, Targets.mid(2));
    // The walk above filters by the list itself, so a control missing from the list would go
    // unnoticed there. These names make sure that typical controls are really offered.
    for (const char* Name : {"TrackBar1", "mmoLog", "btnOpen", "cboSubtitle"})
        EXPECT_TRUE(Targets.contains(Name));

    // The log is not empty at the start: it opens with the web address and a blank line, so later
    // tests search it with contains() instead of comparing it whole.
    EXPECT_TRUE(Form->mmoLog->toPlainText().startsWith(Form->WebAddress() + "\n\n"));
    EXPECT_EQ(Form->btnWebSite->toolTip(), Form->WebAddress());
    EXPECT_EQ(S(Form->ApplicationTitle()), "Demo of RADedizi 5.1b");
    EXPECT_EQ(Form->TrackBar1->maximum(), 0);
    EXPECT_FALSE(Form->TrackBar1->isEnabled());
    EXPECT_FALSE(Form->lblStatus->isVisible());
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(Form->Selection(), (TRect{0, 0, -1, -1}));
    EXPECT_FALSE(Form->EqualizerAvailable());
}

// Qt can append the application's display name to the title it hands to the window system, while
// windowTitle() still returns the text as it was set. So the title is also read back from the
// window's properties.
TEST_F(LumeviewWindow, TheTitleBarShowsTheCaptionAlone) {
    const std::string Caption = "Demo of RADedizi 5.1b (RAVUdozuz) - Corvane Components";
    EXPECT_EQ(S(Form->windowTitle()), Caption);
    const TWindowManagerTitle Title = ReadWindowManagerTitle(Form.get());
    // If reading failed, the two names below would say nothing about the title, so the test ends
    // here with the reason.
    ASSERT_TRUE(Title.Error.isEmpty()) << S(Title.Error);
    // Window managers prefer _NET_WM_NAME and fall back to the older WM_NAME, so both have to
    // carry the same text.
    EXPECT_EQ(S(Title.NetWmName), Caption);
    EXPECT_EQ(S(Title.WmName), Caption);
}

TEST_F(LumeviewWindow, TheControlBoxComesAndGoesWithItsCheckBox) {
    Form->chkControlBox->setChecked(true);
    Pump(0.2);
    // A QPointer turns null when its object is deleted. That is how the checks after closing can
    // tell a freed box from one that is merely hidden.
    QPointer<TfrmControlBox> Box = Form->ControlBox();
    ASSERT_TRUE(Box);
    EXPECT_TRUE(Box->isVisible());
    EXPECT_EQ(S(Box->windowTitle()), "Control Box");
    // Without the equalizer filters (nothing opened yet) its bars do nothing.
    EXPECT_FALSE(Box->trbBrightness->isEnabled());
    EXPECT_FALSE(Box->btnHue->isEnabled());
    // Unlike the colour bars, the aspect ratio can be chosen before anything is opened.
    EXPECT_TRUE(Box->cboAspectRatio->isEnabled());
    // Centred on the main window.
    EXPECT_LE((Box->frameGeometry().center() - Form->frameGeometry().center()).manhattanLength(), 4);
    SaveScreenshot(Box, "lumeview-control-box-idle");
    SaveScreenshot(Form.get(), "lumeview-idle-with-control-box");

    // Closing the box unchecks the main window's check box and frees the box.
    Box->close();
    // Gives the event loop time to finish the closing, since Qt carries out a deferred deletion
    // only when events are handled.
    Pump(0.2);
    EXPECT_FALSE(Form->chkControlBox->isChecked());
    EXPECT_FALSE(Box);
    // The form must forget the box as well, or a later call would hand out a pointer to a deleted
    // window.
    EXPECT_FALSE(Form->ControlBox());

    // And the check box closes a new one again.
    Form->chkControlBox->setChecked(true);
    Pump(0.2);
    // Asked for again because the earlier pointer became null with the first box; this is a second
    // object.
    Box = Form->ControlBox();
    ASSERT_TRUE(Box);
    Form->chkControlBox->setChecked(false);
    Pump(0.2);
    EXPECT_FALSE(Box);
}

TEST_F(LumeviewWindow, DVDWithoutThePlugInLogsItsErrorAndOpensNothing) {
    // The plug-in is looked for in LibAV beside the program, which the test program has not.
    UnloadDVDPlugIn();
    // Has to exist before the click, so that a dialog opened by the click is already accounted
    // for.
    TDialogAnswers Answers;
    Form->btnDVD->click();
    Pump(0.3);
    EXPECT_TRUE(Answers.Unexpected.isEmpty()) << S(Answers.Unexpected.join(", "));
    // The missing plug-in is noticed before the user is asked for a disc or folder, so no file
    // dialog may have come up.
    EXPECT_EQ(Answers.FileDialogs, 0);
    const QString Log = Form->mmoLog->toPlainText();
    // The start of the message and the library's name are checked apart, because the folder
    // between them depends on where the test program lies.
    EXPECT_TRUE(Log.contains("Load library ")) << S(Log);
    EXPECT_TRUE(Log.contains("libopaldisc.so")) << S(Log);
    EXPECT_FALSE(DVDPlugInLoaded());
    EXPECT_FALSE(Form->RADedizi->Playing());
}

TEST_F(LumeviewWindow, WebSiteOpensTheProjectsPageWithTheDesktopsOpener) {
    // A stand-in for the desktop's URL opener that writes down what it was given.
    TTempDir Dir;
    // The script gets this path inside single quotes and writes its first argument there. printf
    // '%s' adds no newline, so the file can be compared with the address exactly.
    const std::string Opened = Dir / "opened.txt";
    WriteWholeFile(Dir / "xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + Opened + "'\n");
    ASSERT_EQ(chmod((Dir / "xdg-open").c_str(), 0755), 0);
    setenv("PATH", (Dir.Path() + ":" + std::getenv("PATH")).c_str(), 1);

    Form->btnWebSite->click();
    // The opener is a process of its own and may finish after click() returns. The wait is for
    // content, not for the file's existence, since the shell creates the file empty before printf
    // fills it.
    ASSERT_TRUE(WaitFor([&] { return !ReadWholeFile(Opened).empty(); }, 10));
    // The program here is the test program; Lumeview's own name gives "exe_lumeview".
    QString Program = QFileInfo(QString::fromStdString(ExeFileName())).completeBaseName().toLower();
    // completeBaseName() cuts off just the last suffix, and the name is put in lower case: a
    // program called "My.Tests.bin" would give "exe_my.tests".
    EXPECT_EQ(ReadWholeFile(Opened), std::string(LumeviewWebAddress) + "/?from=exe_" + S(Program));
}

TEST_F(LumeviewWindow, WebSiteWithoutABrowserSaysSo) {
    // No opener on the PATH at all.
    TTempDir Empty;
    // Copied into a string, because the pointer from getenv may no longer be valid once setenv has
    // replaced the variable.
    const std::string Path = std::getenv("PATH");
    setenv("PATH", Empty.Path().c_str(), 1);
    Form->btnWebSite->click();
    Pump(0.3);
    // Put back before the checks, since the environment belongs to the whole process and later
    // tests run in it too.
    setenv("PATH", Path.c_str(), 1);
    // The status label is hidden on a fresh form, so its being visible shows that the failed start
    // brought it up.
    EXPECT_TRUE(Form->lblStatus->isVisible());
    EXPECT_TRUE(Form->lblStatus->text().startsWith("No web browser could be started for "))
        << S(Form->lblStatus->text());
    EXPECT_TRUE(Form->mmoLog->toPlainText().contains("No web browser could be started for "));
}

// The log follows new lines while it is scrolled to its end, long lines too,
// and stays where the user scrolled it otherwise.
TEST_F(LumeviewWindow, TheLogFollowsNewLinesAtItsEnd) {
    QScrollBar* Bar = Form->mmoLog->verticalScrollBar();
    // Every fifth line, I = 0, 5 ... 35, gets 400 more characters and wraps over several rows.
    // Scrolling on by one row per entry would then fall short of the end.
    for (int I = 0; I < 40; ++I)
        Form->FFLogger->Log(nullptr, llInfo,
                            "line " + std::to_string(I) + (I % 5 ? "" : std::string(400, 'x')));
    Pump(0.2);
    EXPECT_EQ(Bar->value(), Bar->maximum());
    // Long lines are wrapped instead of widening the view.
    EXPECT_FALSE(Form->mmoLog->horizontalScrollBar()->isVisible());
    // Stands for a user who scrolled back to the top; the next line logged must not pull the view
    // down again.
    Bar->setValue(0);
    Form->FFLogger->Log(nullptr, llInfo, "one more line");
    Pump(0.2);
    EXPECT_EQ(Bar->value(), 0);
}

TEST(LumeviewDesktop, TheDesktopIsTheDesktopsOwnWindowWhenOneRunsElseTheRoot) {
    // A connection of its own makes the test a separate client, as a real desktop program would
    // be. xcb_connect does not return null on failure, so the error is asked for separately.
    xcb_connection_t* C = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(C));
    xcb_screen_t* Screen = xcb_setup_roots_iterator(xcb_get_setup(C)).data;
    // Holds only on a display where no desktop program is running, which the test therefore needs.
    EXPECT_EQ(DesktopWindow(), Screen->root);

    // A desktop's window: full screen, of type _NET_WM_WINDOW_TYPE_DESKTOP.
    auto Atom = [C](const char* Name) {
        // The 0 asks the server to create the atom if it does not exist yet. The reply is
        // allocated by xcb and has to be freed by the caller.
        xcb_intern_atom_reply_t* R =
            xcb_intern_atom_reply(C, xcb_intern_atom(C, 0, uint16_t(std::strlen(Name)), Name), nullptr);
        const xcb_atom_t A = R->atom;
        std::free(R);
        return A;
    };
    const xcb_window_t Desktop = xcb_generate_id(C);
    xcb_create_window(C, XCB_COPY_FROM_PARENT, Desktop, Screen->root, 0, 0, Screen->width_in_pixels,
                      Screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, Screen->root_visual, 0,
                      nullptr);
    const xcb_atom_t Type = Atom("_NET_WM_WINDOW_TYPE_DESKTOP");
    // The type is set before the window is mapped, so it is already there when others first see
    // the window. The property holds one 32-bit atom.
    xcb_change_property(C, XCB_PROP_MODE_REPLACE, Desktop, Atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1,
                        &Type);
    // An ordinary window beside it changes nothing.
    const xcb_window_t Other = xcb_generate_id(C);
    xcb_create_window(C, XCB_COPY_FROM_PARENT, Other, Screen->root, 0, 0, 100, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, Screen->root_visual, 0, nullptr);
    xcb_map_window(C, Desktop);
    xcb_map_window(C, Other);
    // xcb collects requests in a buffer; without the flush the server might not have seen the
    // windows when DesktopWindow() looks for them.
    xcb_flush(C);
    Pump(0.2);
    EXPECT_EQ(DesktopWindow(), Desktop);

    xcb_destroy_window(C, Desktop);
    xcb_flush(C);
    Pump(0.2);
    // Falling back to the root shows that the window is looked up anew and not remembered from the
    // call before.
    EXPECT_EQ(DesktopWindow(), Screen->root);
    // Closing the connection also makes the server destroy the ordinary window, which was not
    // destroyed by hand.
    xcb_disconnect(C);
}

TEST(LumeviewWatermark, TheMovieFilterOpensTheWatermarkWhateverItsFolderIsCalled) {
    // The av:: functions below can be called only once the libraries are loaded, so a failure here
    // ends the test.
    ASSERT_TRUE(FFLoader.LoadLibs(PlayerLibraries)) << FFLoader.LastErrorText();
    TTempDir Dir;
    // Apart from "plain", the names hold characters that mean something in filter text: colon and
    // equals sign in arguments, comma, semicolon and brackets between filters, quote and backslash
    // for escaping.
    for (const char* Folder : {"plain", "with space", "a:b=c", "it's, [odd]; one", "back\\slash"}) {
        const std::string Path = Dir / Folder;
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(Path)));
        const std::string File = Path + "/watermark.png";
        ASSERT_TRUE(LumeviewWatermark().save(QString::fromStdString(File)));
        // The mark goes 10 pixels from the top right corner: for a picture 640 wide and a mark 100
        // wide, x is 640 - 100 - 10 = 530 and y is 10.
        const std::string Text = "movie=" + MovieFileArgument(File) +
                                 " [watermark]; [in] [watermark] overlay=main_w-overlay_w-10:10 [out]";
        // The library reads the text and the movie filter opens its file.
        AVFilterGraph* Graph = av::avfilter_graph_alloc();
        AVFilterInOut *Inputs = nullptr, *Outputs = nullptr;
        // Parsing creates the filters, which makes movie open its file. The labels [in] and [out]
        // are linked to nothing in the text, so they come back as the open ends.
        const int Ret = av::avfilter_graph_parse2(Graph, Text.c_str(), &Inputs, &Outputs);
        EXPECT_GE(Ret, 0) << Folder << ": " << Text;
        if (Ret >= 0) {
            ASSERT_TRUE(Inputs && Outputs) << Folder;
            EXPECT_STREQ(Inputs->name, "in");
            EXPECT_STREQ(Outputs->name, "out");
        }
        // The two lists belong to the caller and are not freed with the graph. Freeing a null list
        // does nothing, so a failed parse can take the same way out.
        av::avfilter_inout_free(&Inputs);
        av::avfilter_inout_free(&Outputs);
        av::avfilter_graph_free(&Graph);
    }
}

TEST(LumeviewDesktopEntry, OffersLumeviewForEveryKnownTypeOfTheOpenDialog) {
    QFile Entry(QString(CORVANE_SOURCE_DIR) + "/apps/player/lumeview.desktop.in");
    ASSERT_TRUE(Entry.open(QIODevice::ReadOnly | QIODevice::Text));
    QStringList Listed;
    // "MimeType=" has 9 characters, so mid(9) is the value. Skipping empty parts drops the piece
    // behind a closing semicolon: "video/mp4;audio/mpeg;" gives two types.
    for (const QString& Line : QTextStream(&Entry).readAll().split('\n'))
        if (Line.startsWith("MimeType=")) Listed = Line.mid(9).split(';', Qt::SkipEmptyParts);
    ASSERT_FALSE(Listed.isEmpty());

    // Every extension of the open dialog that the desktop's database knows is
    // offered under one of its types (a file manager asks by type).
    TfrmPlayer Form;
    const QStringList Filters = Form.OpenDialog1->nameFilters();
    ASSERT_FALSE(Filters.isEmpty());
    // Captures the word characters after "*.": "*.avi" gives "avi", while "*.*" does not match.
    const QRegularExpression Pattern(R"(\*\.(\w+))");
    QMimeDatabase Types;
    int Known = 0;
    for (auto It = Pattern.globalMatch(Filters.first()); It.hasNext();) {
        const QString Extension = It.next().captured(1);
        QStringList Candidates;
        // Looks at the made-up name alone, no file is needed. Several types may claim one
        // extension, and aliases count too, since the entry may list a type under another name.
        for (const QMimeType& Type : Types.mimeTypesForFileName("x." + Extension)) {
            Candidates << Type.name() << Type.aliases();
        }
        // What the database does not know differs between machines and cannot be asked for by
        // type, so it is neither checked nor counted.
        if (Candidates.isEmpty()) continue;
        ++Known;
        bool Offered = false;
        for (const QString& Type : Candidates) Offered |= Listed.contains(Type);
        EXPECT_TRUE(Offered) << S(Extension) << " (" << S(Candidates.join(", ")) << ")";
    }
    // Keeps the loop from passing without having tested much, for instance when the pattern finds
    // nothing or the database is nearly empty.
    EXPECT_GT(Known, 30);
    // The other direction: a mistyped or unknown type in the entry is found here, which the loop
    // above would not notice.
    for (const QString& Type : Listed) EXPECT_TRUE(Types.mimeTypeForName(Type).isValid()) << S(Type);
}
