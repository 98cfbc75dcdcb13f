/*
 * Runs the window that copies chosen DVD titles into one MP4 file. The DVD button loads what is
 * needed, asks for titles and an output file and prepares a single task; only when that succeeds
 * does Start become usable. While the task runs, progress and termination handlers update the
 * status, the bar and the buttons. The end of the run disables Start again, so each run begins
 * with a new choice of titles. The handlers capture the window and are detached before it goes.
 */
#include "DVDRipperFrm.h"

#include <corvane/DVDAddress.h>
#include <corvane/DVDPlugIn.h>
#include <corvane/Format.h>
#include <corvane/RipSettings.h>
#include <corvane/Utils.h>
#include <corvane/qt/DVDSelectFrm.h>

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>

namespace corvane {
namespace {

// The maker's pages; readers whose language is Chinese get their own.
const char WebAddressDefault[] = "https://corvane.example";
const char WebAddressChinese[] = "https://zh.corvane.example";

QString Q(const std::string& Text) {
    return QString::fromStdString(Text);
}

}  // namespace

TfrmDVDRipper::TfrmDVDRipper(QWidget* Parent) : QWidget(Parent) {
    FormCreate();
}

TfrmDVDRipper::~TfrmDVDRipper() {
    // The run ends first: its calls of the handlers are over before they go.
    if (VEZorovar) {
        VEZorovar->Stop(true);
        VEZorovar->OnProgress = nullptr;
        VEZorovar->OnTerminate = nullptr;
    }
    if (FFLogger) FFLogger->SetOnLog(nullptr);
}

void TfrmDVDRipper::FormCreate() {
    setFont(QFont("Tahoma", 8));
    // The window is still hidden, so Qt holds the resize event back until it is shown; by then the
    // controls that resizeEvent moves exist.
    resize(660, 407);

    auto Button = [this](const char* Caption, int X, bool Enabled) {
        auto* B = new QPushButton(Caption, this);
        B->setGeometry(X, 8, 75, 25);
        B->setEnabled(Enabled);
        return B;
    };
    btnOpen = Button("DVD", 8, true);
    btnStart = Button("Start", 82, false);
    btnStop = Button("Stop", 156, false);
    btnPause = Button("Pause", 230, false);
    btnResume = Button("Resume", 304, false);
    btnWebSite = Button("Web Site", 378, true);

    cboLogLevel = new QComboBox(this);
    cboLogLevel->setGeometry(459, 10, 57, 21);
    // The index is cast to TLogLevel in cboLogLevelChange, so these entries must keep the order of
    // that type's values.
    cboLogLevel->addItems({"Quiet", "Panic", "Fatal", "Error", "Warning", "Info", "Verbose", "Debug"});
    // Set before the signal is connected, so this choice does not reach the logger by itself.
    cboLogLevel->setCurrentIndex(5);
    cboLogLevel->setToolTip("LogLevel");

    chkPreview = new QCheckBox("Preview", this);
    chkPreview->setGeometry(528, 12, 97, 17);
    chkPreview->setChecked(true);

    mmoLog = new QPlainTextEdit(this);
    mmoLog->setGeometry(8, 40, 642, 313);
    mmoLog->setLineWrapMode(QPlainTextEdit::NoWrap);
    mmoLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mmoLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    lblStatus = new QLabel("Status", this);
    lblStatus->move(8, 359);
    // VEZorovarProgress shrinks the label to its text; this keeps it from getting narrower than
    // 642.
    lblStatus->setMinimumWidth(642);

    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setGeometry(8, 383, 642, 17);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);

    VEZorovar = std::make_unique<TVEZorovar>();
    VEZorovar->OnProgress = [this](TObject* S, PProgressInfo I) { VEZorovarProgress(S, I); };
    VEZorovar->OnTerminate = [this](TObject* S, const TTerminateInfo& I) { VEZorovarTerminate(S, I); };
    FFLogger = std::make_unique<TFFLogger>();
    FFLogger->SetOnLog(
        [this](TObject* S, TThreadID T, TLogLevel L, const std::string& M) { FFLoggerLog(S, T, L, M); });

    connect(btnOpen, &QPushButton::clicked, this, &TfrmDVDRipper::btnOpenClick);
    connect(btnStart, &QPushButton::clicked, this, &TfrmDVDRipper::btnStartClick);
    connect(btnStop, &QPushButton::clicked, this, &TfrmDVDRipper::btnStopClick);
    connect(btnPause, &QPushButton::clicked, this, &TfrmDVDRipper::btnPauseClick);
    connect(btnResume, &QPushButton::clicked, this, &TfrmDVDRipper::btnResumeClick);
    connect(btnWebSite, &QPushButton::clicked, this, &TfrmDVDRipper::btnWebSiteClick);
    connect(cboLogLevel, &QComboBox::currentIndexChanged, this, &TfrmDVDRipper::cboLogLevelChange);
    connect(chkPreview, &QCheckBox::toggled, this, &TfrmDVDRipper::chkPreviewClick);

    const QString Version = Q(VEZorovar->Version());
    // The application title names the program's message boxes. It is not Qt's
    // application display name: on Linux Qt appends that to every window title.
    FApplicationTitle = "Demo of VEZorovar " + Version;
    setWindowTitle("Demo of VEZorovar " + Version + " (Discfold) - Corvane Components");
    FWebAddress = QLocale::system().language() == QLocale::Chinese ? WebAddressChinese : WebAddressDefault;
    mmoLog->setPlainText(FWebAddress + "\n\n");
    btnWebSite->setToolTip(FWebAddress);
}

// The offsets reproduce the layout of FormCreate: at 660 by 407 the log gets 642 by 313, the
// status sits at 359 and the bar at 383.
void TfrmDVDRipper::resizeEvent(QResizeEvent*) {
    // The log follows every side, the status the bottom, the progress bar the bottom and both sides.
    mmoLog->setGeometry(8, 40, width() - 18, height() - 94);
    lblStatus->move(8, height() - 48);
    ProgressBar1->setGeometry(8, height() - 24, width() - 18, 17);
}

void TfrmDVDRipper::Log(const QString& Line) {
    mmoLog->appendPlainText(Line);
}

// Goes through its steps in order and returns at the first that fails or is cancelled, with
// failures written to the log. Until ClearTasks is reached, the tasks of an earlier choice are
// untouched, so cancelling a dialog keeps them.
void TfrmDVDRipper::btnOpenClick() {
    const std::string LibraryFolder = ExeFolder() + "LibAV";
    // Loading happens on the first click that needs it; later clicks find the libraries and the
    // plug-in loaded and go straight to the selection.
    if (!VEZorovar->LibrariesLoaded() && !VEZorovar->LoadLibraries(LibraryFolder)) {
        Log(Q(VEZorovar->LastErrorText()));
        return;
    }
    if (!DVDPlugInLoaded()) {
        if (!LoadDVDPlugIn(LibraryFolder)) {
            Log(Q(DVDPlugInError()));
            return;
        }
        Log(Q(Format("DVD plug-in v%s is loaded.", DVDPlugInVersion())));
    }

    std::vector<std::string> Addresses;
    if (!SelectDVDTitles(Addresses)) return;

    // A bare name resolves to the current folder. After a choice of "/films/a.mp4" the dialog
    // starts in "/films" with "a.mp4" filled in.
    const QString Initial = FLastOutputFile.isEmpty() ? "dvd_ripper.mp4" : FLastOutputFile;
    QFileDialog Save(this, "Save output file as", QFileInfo(Initial).absolutePath(), "MP4 files(*.mp4)");
    Save.setAcceptMode(QFileDialog::AcceptSave);
    Save.setDefaultSuffix("mp4");
    Save.selectFile(QFileInfo(Initial).fileName());
    if (Save.exec() != QDialog::Accepted || Save.selectedFiles().isEmpty()) return;
    // Remembered before the check below, so a refused name is offered again next time.
    FLastOutputFile = Save.selectedFiles().first();
    // Nothing is written over what the rip reads.
    for (const std::string& Address : Addresses) {
        dvd::TDVDAddress Parsed;
        std::string Ignored;
        if (!dvd::ParseDVDAddress(Address, Parsed, Ignored)) continue;
        if (const std::string Refused =
                dvd::OutputOverwritesDVD(Parsed.Source, FLastOutputFile.toStdString());
            !Refused.empty()) {
            Log("");
            Log("***Cannot do convert, error: " + Q(Refused));
            Log("");
            return;
        }
    }

    // From here on the new choice replaces the old one.
    VEZorovar->ClearTasks();
    ProgressBar1->setValue(0);
    TInputOptions Input;
    Input.FileOptions = RipInputFileOptions(Addresses[0]);
    // The first title creates the task and the others join it as further inputs: three titles make
    // one task with inputs 0, 1 and 2. Addresses[0] relies on SelectDVDTitles giving at least one
    // address when it returns true.
    const int Task = VEZorovar->AddTask(Addresses[0], &Input);
    if (Task < 0) {
        Log("");
        Log("***File open error: " + Q(VEZorovar->LastErrorText()));
        Log("");
        return;
    }
    Log("");
    Log(Q(VEZorovar->Decoders(Task, 0)->FileStreamInfo()).replace("\r\n", "\n").trimmed());
    for (size_t I = 1; I < Addresses.size(); ++I) {
        // The options object is reused, so it is emptied to keep one title's settings out of the
        // next.
        Input.Clear();
        Input.FileOptions = RipInputFileOptions(Addresses[I]);
        if (VEZorovar->AddInput(Task, Addresses[I], &Input) < 0) {
            Log("");
            Log("***File open error: " + Q(VEZorovar->LastErrorText()));
            Log("");
            return;
        }
        Log("");
        Log(Q(VEZorovar->Decoders(Task, static_cast<int>(I))->FileStreamInfo())
                .replace("\r\n", "\n")
                .trimmed());
    }

    TOutputOptions Output;
    // One title needs no joining; two or more go into the same output one after another.
    Output.Join = Addresses.size() > 1;
    Output.FileOptions = RipOutputFileOptions();
    if (VEZorovar->SetOutput(Task, FLastOutputFile.toStdString(), &Output) < 0) {
        // Without an output the task cannot run, so it is taken out again.
        VEZorovar->RemoveTask(Task);
        Log("");
        Log("***Cannot do convert, error: " + Q(VEZorovar->LastErrorText()));
        Log("");
        return;
    }
    Log("");
    Log("***Can do convert.");
    Log("");
    // The only place that enables Start, reached once all inputs and the output have been
    // accepted.
    btnStart->setEnabled(true);
    btnStart->setFocus();
}

void TfrmDVDRipper::btnStartClick() {
    // Keeps the task list from being cleared and rebuilt while it is being worked on.
    btnOpen->setEnabled(false);
    btnStart->setEnabled(false);
    btnStop->setEnabled(true);
    btnPause->setEnabled(true);
    btnResume->setEnabled(false);
    // Start held the focus and is now disabled. Stop takes it, after being enabled, because a
    // disabled button cannot have the focus.
    btnStop->setFocus();
    // Hands over the box's state at each start, since its initial tick was set before
    // chkPreviewClick was connected.
    VEZorovar->SetPreview(chkPreview->isChecked());
    VEZorovar->Start(1);
}

void TfrmDVDRipper::btnStopClick() {
    // Stops a second click. The other buttons are left to VEZorovarTerminate, which resets them
    // when the run reports its end.
    btnStop->setEnabled(false);
    VEZorovar->Stop(true);
}

// Pause and Resume swap roles: during a run one of them is enabled and the other is not.
void TfrmDVDRipper::btnPauseClick() {
    btnPause->setEnabled(false);
    btnResume->setEnabled(true);
    VEZorovar->Pause();
}

void TfrmDVDRipper::btnResumeClick() {
    btnPause->setEnabled(true);
    btnResume->setEnabled(false);
    VEZorovar->Resume();
}

void TfrmDVDRipper::btnWebSiteClick() {
    QString Program = QFileInfo(Q(ExeFileName())).completeBaseName();
    // Makes the name fit the address: "My Ripper [x]" becomes "My_Ripper_x", and then
    // "my_ripper_x" in lower case.
    Program.remove('[').remove(']').replace(' ', '_');
    QDesktopServices::openUrl(QUrl(FWebAddress + "/?from=exe_" + Program.toLower()));
}

void TfrmDVDRipper::cboLogLevelChange() {
    FFLogger->SetLogLevel(static_cast<TLogLevel>(cboLogLevel->currentIndex()));
}

void TfrmDVDRipper::chkPreviewClick() {
    VEZorovar->SetPreview(chkPreview->isChecked());
}

void TfrmDVDRipper::VEZorovarProgress(TObject*, PProgressInfo P) {
    lblStatus->setText(Q(Format("Frame number: %d; FPS: %d; Size: %d; Time: %d", P->FrameNumber, P->FPS,
                                P->TotalSize, P->CurrentDuration)));
    lblStatus->adjustSize();
    // With no known total the bar stays where it is, which also avoids dividing by zero.
    // Multiplying first keeps the fraction: 30 of 120 gives 3000 / 120 = 25.
    if (P->TotalDuration > 0)
        ProgressBar1->setValue(static_cast<int>(P->CurrentDuration * 100 / P->TotalDuration));
}

void TfrmDVDRipper::VEZorovarTerminate(TObject*, const TTerminateInfo& I) {
    // A negative index stands for the run as a whole and puts the buttons back to their initial
    // state; other values report on a single task.
    if (I.TaskIndex < 0) {
        btnOpen->setEnabled(true);
        btnStart->setEnabled(false);
        btnStop->setEnabled(false);
        btnPause->setEnabled(false);
        btnResume->setEnabled(false);
    } else if (I.Completed) {
        // The last progress report may fall short of the end, so a completed task fills the bar.
        ProgressBar1->setValue(100);
    }
    // Comes last because the box blocks until it is dismissed, and the buttons should be right by
    // then. It applies to a task and to the whole run alike.
    if (I.Failed) QMessageBox::warning(this, FApplicationTitle, Q(I.FailureText));
}

void TfrmDVDRipper::FFLoggerLog(TObject*, TThreadID AThreadID, TLogLevel ALogLevel,
                                const std::string& ALogMsg) {
    // Thread 1234 at level 5 gives "#1234.5: " before the message.
    Log("#" + QString::number(AThreadID) + "." + QString::number(static_cast<int>(ALogLevel)) + ": " +
        Q(ALogMsg));
}

// Ends the run and detaches the handlers, so that nothing is reported to a closed window. The
// destructor repeats this for a window destroyed without being closed.
void TfrmDVDRipper::closeEvent(QCloseEvent* Event) {
    VEZorovar->Stop(true);
    VEZorovar->OnProgress = nullptr;
    VEZorovar->OnTerminate = nullptr;
    FFLogger->SetOnLog(nullptr);
    Event->accept();
}

}  // namespace corvane
