/*
 * Runs the player's main window: it opens media, shows the playback's progress and passes the
 * user's actions on to RADedizi. btnOpenClick and OpenMedium load the libraries and call
 * PlayMedium, which turns the controls into player settings; RADediziFileOpen then fills the
 * controls, RADediziPosition and RADediziState keep them current, and ShowStopped empties them.
 * FTrackBarUpdating and FUpdatingStreamLists mark changes made by the program, so that they are
 * not taken for the user's seeks and stream choices. FSelectionLock guards the selection that the
 * mouse handlers share with the frame hook, and the live cells carry the equalizer's values to the
 * filters.
 */
#include "PlayerFrm.h"

#include <corvane/DVDPlugIn.h>
#include <corvane/Format.h>
#include <corvane/Utils.h>
#include <corvane/VideoFilters.h>
#include <corvane/qt/BitmapImage.h>
#include <corvane/qt/DVDSelectFrm.h>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>
#include <QTimer>
#include <QToolTip>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <utility>

#include "ControlBoxFrm.h"
#include "FlowLayout.h"
#include "LumeviewArt.h"
#include "TrackBar.h"
#include "VideoPanel.h"
#include "X11Windows.h"

namespace corvane {

const char LumeviewWebAddress[] = "https://corvane.example";

namespace {

QString Q(const std::string& Text) {
    return QString::fromStdString(Text);
}

// The open dialog's choices, as "description|patterns" pairs.
const char OpenFilter[] =
    "Video/Audio/Picture "
    "Files|*.3GP;*.ASF;*.AVI;*.AVM;*.AVS;*.DAT;*.FLV;*.MKV;*.MOV;*.MP4;*.MPEG;*.MPG;*.NSV;*.OGM;*.RM;*.RMVB;*"
    ".TP;*."
    "TS;*.VOB;*.WMV;*.AAC;*.AC3;*.APE;*.DTS;*.FLAC;*.M4A;*.MKA;*.MP2;*.MP3;*.MPA;*.MPC;*.OFR;*.OGG;*.RA;*."
    "TTA;*."
    "WAV;*.WMA;*.BMP;*.GIF;*.JPEG;*.JPG;*.PNG;|Video "
    "Files|*.3GP;*.ASF;*.AVI;*.AVM;*.AVS;*.DAT;*.FLV;*.MKV;*.MOV;*.MP4;*.MPEG;*.MPG;*.NSV;*.OGM;*.RM;*.RMVB;*"
    ".TP;*."
    "TS;*.VOB;*.WMV;|Audio "
    "Files|*.AAC;*.AC3;*.APE;*.DTS;*.FLAC;*.M4A;*.MKA;*.MP2;*.MP3;*.MPA;*.MPC;*.OFR;*.OGG;*.RA;*.TTA;*.WAV;*."
    "WMA;|"
    "Picture Files|*.BMP;*.GIF;*.JPEG;*.JPG;*.PNG;|All Files|*.*";
// FormCreate picks the default suffix by whether the chosen description begins with "JPEG", so
// that word has to stay at the front.
const char SaveFilter[] = "Bitmaps (*.bmp)|*.bmp|JPEG Image File |*.jpg;*.jpeg";

// "description|patterns|..." as Qt's name filters ("description (patterns)").
QStringList NameFilters(const QString& Filter) {
    // Parts are taken in pairs: "All Files|*.*" becomes "All Files (*.*)". A description left
    // without patterns at the end is dropped.
    const QStringList Parts = Filter.split('|');
    QStringList Filters;
    for (int I = 0; I + 1 < Parts.size(); I += 2) {
        QStringList Patterns = Parts[I + 1].split(';', Qt::SkipEmptyParts);
        Filters << Parts[I].trimmed() + " (" + Patterns.join(' ') + ")";
    }
    return Filters;
}

// Identifiers of the equalizer's live cells: four per window, unique in the process.
std::atomic<int32_t> NextCellId{1};

// Indexed by TPlayState in RADediziState, so the order and number of names must match psPlay to
// psEnd.
const char* const StateNames[] = {"Play", "Pause", "Resume", "Step", "Stop", "End"};

QPushButton* Button(const char* Caption, QStyle::StandardPixmap Icon, QWidget* Parent) {
    auto* B = new QPushButton(Caption, Parent);
    // SP_CustomBase stands for "no icon" here, as the Web Site button uses it.
    if (Icon != QStyle::SP_CustomBase) B->setIcon(Parent->style()->standardIcon(Icon));
    B->setAutoDefault(false);
    return B;
}

}  // namespace

std::string MovieFileArgument(const std::string& FileName) {
    // The filter reads its options with ':' between them, the filter text
    // separates filters and labels with ",;[]": each reading takes away one
    // level of backslashes.
    auto Escape = [](const std::string& Text, const char* Special) {
        // The level applied last is the first to be read away. A file named "a:b" becomes "a\:b"
        // after the first pass and "a\\:b" after the second; a space ends up behind three
        // backslashes.
        std::string Out;
        for (char C : Text) {
            if (std::strchr(Special, C) || C == ' ') Out += '\\';
            Out += C;
        }
        return Out;
    };
    return Escape(Escape(FileName, "\\':="), "\\'[],;");
}

TfrmPlayer::TfrmPlayer(QWidget* Parent) : QWidget(Parent) {
    // Takes a block of four identifiers in one atomic step: the first window gets 1 to 4, the next
    // 5 to 8. They must be set before FormCreate registers the cells under them.
    FBrightnessId = NextCellId.fetch_add(4);
    FContrastId = FBrightnessId + 1;
    FSaturationId = FBrightnessId + 2;
    FHueId = FBrightnessId + 3;
    FormCreate();
}

TfrmPlayer::~TfrmPlayer() {
    // A window can be destroyed without having been closed, and then no closeEvent has run.
    // FormCloseQuery still uses RADedizi, so it has to come before the reset.
    if (!FClosing) FormCloseQuery();
    RADedizi.reset();
    // The cells outlive every filter that read them.
    unregister_live_cell(FBrightnessId);
    unregister_live_cell(FContrastId);
    unregister_live_cell(FSaturationId);
    unregister_live_cell(FHueId);
}

void TfrmPlayer::FormCreate() {
    // Both components must exist before ConnectControls, which sets handlers on them.
    RADedizi = std::make_unique<TRADedizi>();
    FFLogger = std::make_unique<TFFLogger>();
    CreateControls();
    ConnectControls();
    SetPlaybackControls(false);

    const QString Version = Q(RADedizi->Version());
    // The application title names the program in its texts. It is not Qt's
    // application display name: on Linux Qt appends that to every window title.
    FApplicationTitle = "Demo of RADedizi " + Version;
    setWindowTitle("Demo of RADedizi " + Version + " (RAVUdozuz) - Corvane Components");
    FIcon = LumeviewIcon(32);

    FWebAddress = LumeviewWebAddress;
    mmoLog->setPlainText(FWebAddress + "\n\n");
    btnWebSite->setToolTip(FWebAddress);

    // The cells get their values before they are registered, so a reader finds 0 from the start.
    FBrightness = 0;
    FContrast = 0;
    FSaturation = 0;
    FHue = 0;
    register_live_cell(FBrightnessId, FBrightness);
    register_live_cell(FContrastId, FContrast);
    register_live_cell(FSaturationId, FSaturation);
    register_live_cell(FHueId, FHue);
    FEqualizerAvailable = false;

    {
        std::lock_guard Lock(FSelectionLock);
        FSelection = TRect{0, 0, -1, -1};
    }

    OpenDialog1 = new QFileDialog(this, "Open");
    OpenDialog1->setFileMode(QFileDialog::ExistingFile);
    OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
    OpenDialog1->setOption(QFileDialog::ReadOnly, false);
    OpenDialog1->setOption(QFileDialog::HideNameFilterDetails);
    OpenDialog1->setNameFilters(NameFilters(OpenFilter));

    SavePictureDialog1 = new QFileDialog(this, "Save Picture As");
    SavePictureDialog1->setFileMode(QFileDialog::AnyFile);
    SavePictureDialog1->setAcceptMode(QFileDialog::AcceptSave);
    SavePictureDialog1->setNameFilters(NameFilters(SaveFilter));
    SavePictureDialog1->setDefaultSuffix("bmp");
    // A name typed without an extension takes the chosen kind's.
    connect(SavePictureDialog1, &QFileDialog::filterSelected, this, [this](const QString& Filter) {
        SavePictureDialog1->setDefaultSuffix(Filter.startsWith("JPEG") ? "jpg" : "bmp");
    });

    setAcceptDrops(true);
    // The player's keys work whichever control has the focus: the window sees
    // them before its controls do.
    for (int Key : {Qt::Key_Escape, Qt::Key_Space, Qt::Key_Left, Qt::Key_Right, Qt::Key_F}) {
        auto* Shortcut = new QShortcut(QKeySequence(Key), this);
        connect(Shortcut, &QShortcut::activated, this, [this, Key] { FormKeyPress(Key); });
    }
    if (!RunningOnX11())
        Log("Pictures are drawn into X11 windows: start Lumeview on X11 (QT_QPA_PLATFORM=xcb).");
}

// Creates the controls, then uses the table Named for three things: object names, tab order and
// the list of render targets. A control added to that table therefore appears in all three.
void TfrmPlayer::CreateControls() {
    Panel1 = new TVideoPanel(this);
    Panel1->setObjectName("Panel1");

    // The position bar with the times on either side.
    lblCurrentPTS = new QLabel("N/A", this);
    lblDuration = new QLabel("N/A", this);
    for (QLabel* Time : {lblCurrentPTS, lblDuration}) {
        // A fixed minimum keeps the position bar from shifting as the number of digits changes.
        Time->setMinimumWidth(fontMetrics().horizontalAdvance("00000.00") + 4);
        Time->setAlignment(Qt::AlignCenter);
    }
    TrackBar1 = new TTrackBar(this);
    TrackBar1->setObjectName("TrackBar1");
    TrackBar1->setRange(0, 0);
    TrackBar1->SetSliderVisible(false);  // nothing to seek in yet

    FControls = new QWidget(this);

    btnOpen = Button("Open", QStyle::SP_DialogOpenButton, FControls);
    btnDVD = Button("DVD", QStyle::SP_DriveDVDIcon, FControls);
    btnPause = Button("Pause", QStyle::SP_MediaPause, FControls);
    // Down while the player is paused.
    btnPause->setCheckable(true);
    btnStep = Button("Step", QStyle::SP_MediaSkipForward, FControls);
    btnStop = Button("Stop", QStyle::SP_MediaStop, FControls);
    btnCapture = Button("Capture", QStyle::SP_DialogSaveButton, FControls);
    btnWebSite = Button("Web Site", QStyle::SP_CustomBase, FControls);

    chkMute = new QCheckBox("Mute", FControls);
    chkFullScreen = new QCheckBox("Full Screen", FControls);
    chkStayOnTop = new QCheckBox("Stay On Top", FControls);
    chkControlBox = new QCheckBox("Control Box ...", FControls);
    QFont Bold = chkControlBox->font();
    Bold.setBold(true);
    chkControlBox->setFont(Bold);

    chkDisableVideo = new QCheckBox("Disable Video", FControls);
    chkDisableAudio = new QCheckBox("Disable Audio", FControls);
    chkDisableDisplay = new QCheckBox("Disable Display", FControls);
    chkOpenPaused = new QCheckBox("Open Paused", FControls);
    chkWaterMark = new QCheckBox("WaterMark", FControls);

    lblDriver = new QLabel("Dirver", FControls);
    cboVideoDriver = new QComboBox(FControls);
    // PlayMedium reads both driver lists by index, so a change of order here needs the same change
    // in its switches.
    cboVideoDriver->addItems({"Default", "XVideo", "X11"});
    cboVideoDriver->setToolTip("Video driver");
    cboAudioDriver = new QComboBox(FControls);
    cboAudioDriver->addItems({"Default", "PulseAudio", "ALSA"});
    cboAudioDriver->setToolTip("Audio driver");
    lblRenderOn = new QLabel("Render Video On", FControls);
    cboScreens = new QComboBox(FControls);
    cboScreens->setSizeAdjustPolicy(QComboBox::AdjustToContents);

    lblVideoStream = new QLabel("Video Stream", FControls);
    cboVideo = new QComboBox(FControls);
    lblAudioStream = new QLabel("Audio Stream", FControls);
    cboAudio = new QComboBox(FControls);
    lblSubtitleStream = new QLabel("Subtitle Stream", FControls);
    cboSubtitle = new QComboBox(FControls);
    for (QComboBox* List : {cboVideo, cboAudio, cboSubtitle}) {
        // The lists stay disabled until RebuildStreamLists finds something to choose from.
        List->setEnabled(false);
        List->setMinimumContentsLength(11);
        List->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    }

    mmoLog = new QPlainTextEdit(FControls);
    mmoLog->setReadOnly(true);
    mmoLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Long lines wrap: the log fits a narrow window and never scrolls sideways.
    mmoLog->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Once 20000 blocks are reached, the oldest drop out at the top, which bounds the memory a
    // long run takes.
    mmoLog->setMaximumBlockCount(20000);
    mmoLog->setFixedHeight(fontMetrics().lineSpacing() * 7 + 12);

    // Names, as the render target list shows them.
    const std::pair<QWidget*, const char*> Named[] = {
        {btnOpen, "btnOpen"},
        {btnDVD, "btnDVD"},
        {btnPause, "btnPause"},
        {btnStep, "btnStep"},
        {btnStop, "btnStop"},
        {btnCapture, "btnCapture"},
        {chkMute, "chkMute"},
        {chkFullScreen, "chkFullScreen"},
        {chkStayOnTop, "chkStayOnTop"},
        {chkControlBox, "chkControlBox"},
        {btnWebSite, "btnWebSite"},
        {chkDisableVideo, "chkDisableVideo"},
        {chkDisableAudio, "chkDisableAudio"},
        {chkDisableDisplay, "chkDisableDisplay"},
        {chkOpenPaused, "chkOpenPaused"},
        {chkWaterMark, "chkWaterMark"},
        {cboVideoDriver, "cboVideoDriver"},
        {cboAudioDriver, "cboAudioDriver"},
        {cboScreens, "cboScreens"},
        {cboVideo, "cboVideo"},
        {cboAudio, "cboAudio"},
        {cboSubtitle, "cboSubtitle"},
        {mmoLog, "mmoLog"},
    };
    for (const auto& [Widget, Name] : Named) Widget->setObjectName(Name);
    lblDriver->setObjectName("lblDriver");
    lblRenderOn->setObjectName("lblRenderOn");
    lblVideoStream->setObjectName("lblVideoStream");
    lblAudioStream->setObjectName("lblAudioStream");
    lblSubtitleStream->setObjectName("lblSubtitleStream");
    lblDuration->setObjectName("lblDuration");
    lblCurrentPTS->setObjectName("lblCurrentPTS");

    // Layout: the panel takes what the rest leaves. The controls stand in
    // groups that wrap into further rows when the window is narrow.
    auto Group = [&](std::initializer_list<QWidget*> Members, int Spacing = 6) {
        // The flow layout sees each box as one item, so the controls of a group stay together when
        // the rows wrap. The members have to move from FControls into the box for that.
        auto* Box = new QWidget(FControls);
        auto* Row = new QHBoxLayout(Box);
        Row->setContentsMargins(0, 0, 0, 0);
        Row->setSpacing(Spacing);
        for (QWidget* Member : Members) {
            Member->setParent(Box);
            Row->addWidget(Member);
        }
        return Box;
    };
    auto* Flow = new TFlowLayout(nullptr, 16, 6);
    Flow->addWidget(Group({btnOpen, btnDVD}));
    Flow->addWidget(Group({btnPause, btnStep, btnStop}));
    Flow->addWidget(Group({btnCapture}));
    Flow->addWidget(Group({chkMute, chkFullScreen, chkStayOnTop, chkControlBox}, 10));
    Flow->addWidget(
        Group({chkDisableVideo, chkDisableAudio, chkDisableDisplay, chkOpenPaused, chkWaterMark}, 10));
    Flow->addWidget(Group({lblDriver, cboVideoDriver, cboAudioDriver}));
    Flow->addWidget(Group({lblRenderOn, cboScreens}));
    Flow->addWidget(Group({lblVideoStream, cboVideo}));
    Flow->addWidget(Group({lblAudioStream, cboAudio}));
    Flow->addWidget(Group({lblSubtitleStream, cboSubtitle}));
    Flow->addWidget(Group({btnWebSite}));
    // The flow has a widget of its own so that FitControls can set its minimum height.
    FControlFlow = new QWidget(FControls);
    FControlFlow->setLayout(Flow);

    lblStatus = new QLabel(FControls);
    lblStatus->setObjectName("lblStatus");
    lblStatus->setWordWrap(true);
    lblStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblStatus->hide();

    auto* Lower = new QVBoxLayout(FControls);
    Lower->setContentsMargins(0, 0, 0, 0);
    Lower->setSpacing(6);
    Lower->addWidget(FControlFlow);
    Lower->addWidget(lblStatus);
    Lower->addWidget(mmoLog);

    auto* Position = new QHBoxLayout;
    Position->setSpacing(6);
    Position->addWidget(lblCurrentPTS);
    Position->addWidget(TrackBar1, 1);
    Position->addWidget(lblDuration);
    auto* PositionRow = new QWidget(this);
    PositionRow->setLayout(Position);
    Position->setContentsMargins(0, 0, 0, 0);
    // Kept so that the full screen mode can hide the whole row.
    FPositionRow = PositionRow;

    auto* Main = new QVBoxLayout(this);
    Main->setContentsMargins(8, 8, 8, 8);
    Main->setSpacing(6);
    Main->addWidget(Panel1, 1);
    Main->addWidget(PositionRow);
    Main->addWidget(FControls);

    // Tab order: the panel, the position bar, then the controls as they stand.
    QWidget* Previous = TrackBar1;
    setTabOrder(Panel1, TrackBar1);
    for (const auto& [Widget, Name] : Named) {
        setTabOrder(Previous, Widget);
        Previous = Widget;
    }

    // The render targets: the desktop, then the window's controls in tab order.
    FRenderTargets = {Panel1, TrackBar1};
    for (const auto& [Widget, Name] : Named) FRenderTargets.push_back(Widget);
    cboScreens->addItem("Desktop");
    for (QWidget* Target : FRenderTargets) cboScreens->addItem(Target->objectName());
    // Entry 1 is Panel1, the normal place for the pictures.
    cboScreens->setCurrentIndex(1);

    setWindowIcon(QIcon(QPixmap::fromImage(LumeviewIcon(256))));
    resize(980, 720);
}

// Runs after CreateControls, so filling the lists and setting the first indices there calls no
// handler.
void TfrmPlayer::ConnectControls() {
    connect(btnOpen, &QPushButton::clicked, this, [this] { btnOpenClick(false); });
    connect(btnDVD, &QPushButton::clicked, this, [this] { btnOpenClick(true); });
    connect(btnPause, &QPushButton::clicked, this, &TfrmPlayer::btnPauseClick);
    connect(btnStep, &QPushButton::clicked, this, &TfrmPlayer::btnStepClick);
    connect(btnStop, &QPushButton::clicked, this, &TfrmPlayer::btnStopClick);
    connect(btnCapture, &QPushButton::clicked, this, &TfrmPlayer::btnCaptureClick);
    connect(btnWebSite, &QPushButton::clicked, this, &TfrmPlayer::btnWebSiteClick);
    // The number tells cboStreamChange which kind of stream to switch: 0 video, 1 audio, 2
    // subtitles.
    connect(cboVideo, &QComboBox::currentIndexChanged, this, [this] { cboStreamChange(cboVideo, 0); });
    connect(cboAudio, &QComboBox::currentIndexChanged, this, [this] { cboStreamChange(cboAudio, 1); });
    connect(cboSubtitle, &QComboBox::currentIndexChanged, this, [this] { cboStreamChange(cboSubtitle, 2); });
    connect(chkMute, &QCheckBox::toggled, this, &TfrmPlayer::chkMuteClick);
    connect(chkFullScreen, &QCheckBox::toggled, this, &TfrmPlayer::chkFullScreenClick);
    connect(chkStayOnTop, &QCheckBox::toggled, this, &TfrmPlayer::chkStayOnTopClick);
    connect(chkControlBox, &QCheckBox::toggled, this, &TfrmPlayer::chkControlBoxClick);
    // Both signals are needed: valueChanged serves moves without a drag, and Released serves the
    // end of a drag, as TrackBar1Change ignores changes while the slider is held.
    connect(TrackBar1, &QSlider::valueChanged, this, &TfrmPlayer::TrackBar1Change);
    connect(TrackBar1, &TTrackBar::Released, this, &TfrmPlayer::TrackBar1Change);
    // While the slider is dragged, the time under it.
    connect(TrackBar1, &QSlider::sliderMoved, this, [this](int Value) {
        // Without a known duration there is no time to show, and the maximum is the divisor below.
        if (FDuration <= 0 || TrackBar1->maximum() <= 0) return;
        // Times are in microseconds: with 100 s and a maximum of 500, value 250 gives 50,000,000,
        // shown as 50.000000.
        const int64_t At = FDuration * Value / TrackBar1->maximum();
        QToolTip::showText(QCursor::pos(), Q(Format("%f", At / 1e6)), TrackBar1);
    });

    connect(Panel1, &TVideoPanel::DoubleClicked, this, &TfrmPlayer::Panel1DblClick);
    connect(Panel1, &TVideoPanel::MouseDown, this, [this](QPoint P, Qt::MouseButton) { Panel1MouseDown(P); });
    connect(Panel1, &TVideoPanel::MouseMove, this, &TfrmPlayer::Panel1MouseMove);
    connect(Panel1, &TVideoPanel::MouseUp, this, [this](QPoint P, Qt::MouseButton) { Panel1MouseUp(P); });
    connect(Panel1, &TVideoPanel::Resized, this, &TfrmPlayer::ScreenMoved);
    connect(Panel1, &TVideoPanel::Exposed, this, [this] {
        // The server cleared the uncovered part; a paused picture is drawn again.
        if (FRenderControl == Panel1 && RADedizi->Playing() && RADedizi->Paused()) RADedizi->Redraw();
    });

    // These handlers hold a plain pointer to the window, so the player has to be destroyed before
    // the controls they touch; the destructor resets it first.
    RADedizi->OnFileOpen = [this](TObject* S, int64_t D, int W, int H, int& SW, int& SH) {
        RADediziFileOpen(S, D, W, H, SW, SH);
    };
    RADedizi->OnPosition = [this](TObject* S, int64_t P) { RADediziPosition(S, P); };
    RADedizi->OnState = [this](TObject* S, TPlayState St) { RADediziState(S, St); };
    // What of the medium cannot be played, in sight (the kit has logged it).
    RADedizi->OnError = [this](TObject*, const std::string& Reason, TPlayErrorKind Kind) {
        const char* Then = Kind == pePictures ? "; playing the sound alone"
                           : Kind == peSound  ? "; playing the pictures alone"
                                              : "";
        ShowFailure(Q(Reason) + Then);
    };
    RADedizi->OnFrameHook = [this](TObject* S, PAVPicture P, int F, int W, int H, int64_t T) {
        RADediziFrameHook(S, P, F, W, H, T);
    };
    RADedizi->OnVideoHook = [this](TObject* S, TBitmap* B, int64_t T, bool& U) {
        RADediziVideoHook(S, B, T, U);
    };
    RADedizi->OnAudioHook = [this](TObject* S, int64_t T, uint8_t* A, int N, int R, int C) {
        RADediziAudioHook(S, T, A, N, R, C);
    };
    FFLogger->SetOnLog(
        [this](TObject* S, TThreadID T, TLogLevel L, const std::string& M) { FFLoggerLog(S, T, L, M); });
}

void TfrmPlayer::Log(const QString& Line) {
    // The log follows new lines while it is scrolled to its end, and stays where the user scrolled otherwise.
    QScrollBar* Bar = mmoLog->verticalScrollBar();
    // Read before the line is added, because adding it can raise the maximum.
    const bool AtEnd = Bar->value() >= Bar->maximum();
    mmoLog->appendPlainText(Line);
    if (AtEnd) Bar->setValue(Bar->maximum());
}

// The text stays in sight until another failure replaces it or the next medium that opens clears
// it through RADediziFileOpen.
void TfrmPlayer::ShowFailure(const QString& Text) {
    lblStatus->setText(Text);
    lblStatus->setStyleSheet("QLabel { color: #b00020; font-weight: bold; }");
    lblStatus->show();
}

void TfrmPlayer::ClearFailure() {
    lblStatus->clear();
    lblStatus->hide();
}

void TfrmPlayer::LogOnce(const QString& Line) {
    // Searches the whole log for the same line, so that a reason the logger has already written
    // does not appear twice.
    if (!mmoLog->toPlainText().split('\n').contains(Line)) Log(Line);
}

void TfrmPlayer::SetPlaybackControls(bool Open) {
    for (QWidget* Control :
         std::initializer_list<QWidget*>{btnPause, btnStep, btnStop, btnCapture, TrackBar1})
        Control->setEnabled(Open);
    // setChecked emits toggled but not clicked, and the button is connected through clicked.
    // Setting it from code therefore does not pause or resume the player.
    if (!Open) btnPause->setChecked(false);
}

TfrmControlBox* TfrmPlayer::ControlBox() const {
    return FControlBox;
}

TRect TfrmPlayer::Selection() {
    // The rectangle is returned as a value, so the caller gets four coordinates that belong
    // together and needs no lock afterwards.
    std::lock_guard Lock(FSelectionLock);
    return FSelection;
}

// --- Opening

bool TfrmPlayer::LoadPlayerLibraries() {
    // The libraries are loaded at the first attempt to open something, not at start; after a
    // failure the next attempt tries again.
    if (!RADedizi->LibrariesLoaded() && !RADedizi->LoadLibraries(ExeFolder() + "LibAV", true)) {
        Log(Q(RADedizi->LastErrorText()));
        ShowFailure("Cannot play: " + Q(RADedizi->LastErrorText()));
        return false;
    }
    if (!FFiltersRegistered) {
        // Set before the calls, so the filters are registered once even if that fails.
        FFiltersRegistered = true;
        const bool Eq = register_eq_filter(true);
        const bool HueFilter = register_hue_filter(true);
        // The bars are spread over both filters, so the equalizer counts as available when both
        // were registered.
        FEqualizerAvailable = Eq && HueFilter;
        // The control box may have been opened before the first medium, with its bars disabled.
        if (FControlBox) FControlBox->SetEqualizerEnabled(FEqualizerAvailable);
    }
    return true;
}

bool TfrmPlayer::LoadPlugIn() {
    // Asks the plug-in itself whether it is loaded, so repeated calls neither load nor log again.
    // Both callers load the player's libraries first.
    if (DVDPlugInLoaded()) return true;
    if (!LoadDVDPlugIn(ExeFolder() + "LibAV")) {
        Log(Q(DVDPlugInError()));
        ShowFailure("Cannot read DVDs: " + Q(DVDPlugInError()));
        return false;
    }
    Log(Q(Format("DVD plug-in v%s is loaded.", DVDPlugInVersion())));
    return true;
}

void TfrmPlayer::btnOpenClick(bool DVD) {
    if (!LoadPlayerLibraries()) return;
    std::string Name;
    if (DVD) {
        if (!LoadPlugIn()) return;
        // Leaving the title dialog, like cancelling the file dialog below, returns before any
        // player setting is touched, so a running playback goes on.
        if (!SelectDVDTitle(Name)) return;
    } else {
        if (OpenDialog1->exec() != QDialog::Accepted || OpenDialog1->selectedFiles().isEmpty()) return;
        Name = OpenDialog1->selectedFiles().first().toStdString();
    }
    PlayMedium(Name);
}

bool TfrmPlayer::OpenMedium(const QString& Name) {
    if (!LoadPlayerLibraries()) return false;
    // An "opendvd:" name is not a path and goes to the player as it stands. Other names are made
    // absolute, a relative one being taken from the current directory.
    if (Name.startsWith("opendvd:", Qt::CaseInsensitive)) {
        if (!LoadPlugIn()) return false;
        return PlayMedium(Name.toStdString());
    }
    return PlayMedium(QFileInfo(Name).absoluteFilePath().toStdString());
}

bool TfrmPlayer::PlayMedium(const std::string& Name) {
    // The options are read when a medium is opened. Changing these boxes, the drivers or the
    // render target during playback takes effect with the next one.
    RADedizi->SetDisableAudio(chkDisableAudio->isChecked());
    RADedizi->SetDisableVideo(chkDisableVideo->isChecked());
    RADedizi->SetDisableDisplay(chkDisableDisplay->isChecked());

    // The equalizer reads its four values from the live cells.
    std::string Filters;
    // Each filter gets its starting values and then the identifiers of its cells. In the first
    // window with the bars at 0 the text is "nativeeq=0:0:1:2, nativehue=0:0:4:3": hue comes
    // before saturation, although its identifier is the higher one.
    if (FEqualizerAvailable)
        Filters =
            QString::asprintf("nativeeq=%d:%d:%d:%d, nativehue=%d:%d:%d:%d", int(FBrightness), int(FContrast),
                              FBrightnessId, FContrastId, int(FHue), int(FSaturation), FHueId, FSaturationId)
                .toStdString();
    if (chkWaterMark->isChecked()) {
        const std::string Watermark = ExeFolder() + "watermark.png";
        if (QFileInfo::exists(Q(Watermark))) {
            // The comma joins the equalizer to the overlay's output, so it changes the watermark
            // as well; with no equalizer there must be none. The overlay sits 10 pixels from the
            // right and top edges. A missing image is logged, and the medium plays without it.
            if (!Filters.empty()) Filters = ", " + Filters;
            Filters = "movie=" + MovieFileArgument(Watermark) +
                      " [watermark]; [in] [watermark] overlay=main_w-overlay_w-10:10 " + Filters + " [out]";
        } else {
            Log("No watermark: " + Q(Watermark) + " is missing.");
        }
    }
    RADedizi->SetVideoFilters(Filters);

    // Where the pictures go: a control of this window, or the desktop.
    TWindowHandle Window;
    // Entry 0 is the desktop; a missing selection (-1) is treated the same way.
    if (cboScreens->currentIndex() <= 0) {
        FRenderControl = nullptr;
        Window = DesktopWindow();
    } else {
        FRenderControl = FRenderTargets[size_t(cboScreens->currentIndex() - 1)];
        // winId() gives the control a native window if it has none yet, which the player needs to
        // draw into.
        Window = static_cast<TWindowHandle>(FRenderControl->winId());
        // Panel1 reports its size through Resized; for other controls eventFilter has to watch.
        // Installing the same filter again does not add a second one.
        if (FRenderControl != Panel1) FRenderControl->installEventFilter(this);
    }
    FScreenWindow = Window;

    // The indices follow the list in CreateControls: XVideo selects vdDirectDraw and X11 selects
    // vdGDI.
    switch (cboVideoDriver->currentIndex()) {
        case 1:
            RADedizi->SetVideoDriver(vdDirectDraw);
            break;
        case 2:
            RADedizi->SetVideoDriver(vdGDI);
            break;
        default:
            RADedizi->SetVideoDriver(vdDefault);
    }
    // Likewise, PulseAudio selects adDirectSound and ALSA selects adWaveOut.
    switch (cboAudioDriver->currentIndex()) {
        case 1:
            RADedizi->SetAudioDriver(adDirectSound);
            break;
        case 2:
            RADedizi->SetAudioDriver(adWaveOut);
            break;
        default:
            RADedizi->SetAudioDriver(adDefault);
    }

    // Set before Open, because RADediziState uses it up at the first pause that is reported.
    FOpenedPaused = chkOpenPaused->isChecked();
    if (!RADedizi->Open(Name, Window, FOpenedPaused)) {
        // The kit logged the reason as it failed (once is enough); it stays in sight.
        const QString Reason = Q(RADedizi->LastErrorText());
        LogOnce(Reason);
        ShowFailure("Cannot play " + QFileInfo(Q(Name)).fileName() + ": " + Reason);
        return false;
    }
    // Changed after a successful Open and not earlier: a stop reported for the previous playback
    // must still find the window which that one drew into.
    FPlayingControl = FRenderControl;
    FPlayingWindow = Window;
    return true;
}

// --- Player events

void TfrmPlayer::RADediziFileOpen(TObject*, int64_t ADuration, int AFrameWidth, int AFrameHeight,
                                  int& AScreenWidth, int& AScreenHeight) {
    TFFDecoder* Decoder = RADedizi->Decoder();
    Log(Q(Decoder->FileStreamInfo()).replace("\r\n", "\n").trimmed());
    const int Video = RADedizi->VideoStreamIndex();
    if (Video >= 0 && AFrameHeight > 0) {
        double SampleAspect = 1;
        // A numerator of 0 leaves the pixels square. For 720x576 with a sample aspect of 16:15,
        // the line below logs 720 x 16/15 / 576 = 1.333333.
        if (const TStreamInfo Stream = Decoder->StreamInfo(Video); Stream.SampleAspectNum > 0)
            SampleAspect = double(Stream.SampleAspectNum) / Stream.SampleAspectDen;
        Log(Q(Format("aspect ratio: %f", AFrameWidth * SampleAspect / AFrameHeight)));
    }
    Log(Q(Format("duration: %f, frame size: %dx%d", ADuration / 1e6, AFrameWidth, AFrameHeight)));

    if (FRenderControl) {
        // Qt measures in logical pixels, while the player is given device pixels: a control 800
        // wide at a ratio of 1.5 reports 1200.
        const qreal Ratio = FRenderControl->devicePixelRatioF();
        AScreenWidth = qRound(FRenderControl->width() * Ratio);
        AScreenHeight = qRound(FRenderControl->height() * Ratio);
    } else {
        WindowClientSize(FScreenWindow, AScreenWidth, AScreenHeight);
    }

    ClearFailure();
    SetPlaybackControls(true);
    // Must follow SetPlaybackControls, which enables the bar in any case; without a duration there
    // is nothing to seek by.
    TrackBar1->setEnabled(ADuration > 0);
    FDuration = ADuration;
    lblDuration->setText(ADuration > 0 ? Q(Format("%f", ADuration / 1e6)) : QString("N/A"));
    lblCurrentPTS->setText("0.0");
    // Setting the maximum and the value can emit valueChanged, which would be taken for a seek
    // without this flag.
    FTrackBarUpdating = true;
    TrackBar1->setTickInterval(5);
    TrackBar1->setTickPosition(QSlider::NoTicks);
    // One step for each pixel of the bar's present width: a bar of 900 over an hour moves 4 s a
    // step. At least 1 keeps the divisions by the maximum valid.
    TrackBar1->setMaximum(std::max(1, TrackBar1->width()));
    TrackBar1->setPageStep(std::max(1, TrackBar1->maximum() / 20));
    TrackBar1->SetSelStart(0);
    TrackBar1->SetSelEnd(0);
    TrackBar1->SetSliderVisible(ADuration > 0);
    TrackBar1->setValue(0);
    FTrackBarUpdating = false;

    RebuildStreamLists();
}

void TfrmPlayer::RebuildStreamLists() {
    // Clearing and filling the lists changes their current index; without the flag cboStreamChange
    // would switch streams in the player.
    FUpdatingStreamLists = true;
    for (QComboBox* List : {cboVideo, cboAudio, cboSubtitle}) List->clear();
    TFFDecoder* Decoder = RADedizi->Decoder();
    // A negative count is treated as no streams.
    const int Count = std::max(0, Decoder->StreamCount());
    for (int I = 0; I < Count; ++I) {
        if (Decoder->IsVideoStream(I))
            cboVideo->addItem(QString("Video#%1").arg(I));
        else if (Decoder->IsAudioStream(I))
            cboAudio->addItem(QString("Audio#%1").arg(I));
        else if (Decoder->IsSubtitleStream(I))
            cboSubtitle->addItem(QString("Subtitle#%1").arg(I));
    }
    const int Video = RADedizi->VideoStreamIndex();
    const int Audio = RADedizi->AudioStreamIndex();
    // A choice needs at least two streams of the kind and one of them in use.
    cboVideo->setEnabled(cboVideo->count() >= 2 && Video >= 0);
    // findText gives -1 when the player uses no such stream, which leaves the list without a
    // selection.
    cboVideo->setCurrentIndex(cboVideo->findText(QString("Video#%1").arg(Video)));
    cboAudio->setEnabled(cboAudio->count() >= 2 && Audio >= 0);
    cboAudio->setCurrentIndex(cboAudio->findText(QString("Audio#%1").arg(Audio)));
    // One subtitle stream is enough, because the entry "Subtitle#-1" is added as the alternative.
    // Subtitles also need a video stream.
    cboSubtitle->setEnabled(cboSubtitle->count() > 0 && Video >= 0);
    if (cboSubtitle->isEnabled()) {
        cboSubtitle->insertItem(0, "Subtitle#-1");
        cboSubtitle->setCurrentIndex(
            cboSubtitle->findText(QString("Subtitle#%1").arg(RADedizi->SubtitleStreamIndex())));
    }
    FUpdatingStreamLists = false;
}

void TfrmPlayer::RADediziPosition(TObject*, int64_t APTS) {
    lblCurrentPTS->setText(Q(Format("%f", APTS / 1e6)));
    // The time is shown even when the bar cannot follow it.
    if (APTS < 0 || FDuration <= 0) return;
    // Multiplying before dividing keeps the precision: 30 s of 120 s on a bar of 900 gives 225.
    // The clamp covers time stamps beyond the stated duration.
    const int Value =
        int(std::clamp<int64_t>(TrackBar1->maximum() * APTS / FDuration, 0, TrackBar1->maximum()));
    // The marked range follows the playback even while the user holds the slider; the lines below
    // leave the slider itself to the mouse.
    TrackBar1->SetSelEnd(Value);
    if (FTrackBarUpdating || TrackBar1->Held() || (QGuiApplication::mouseButtons() & Qt::LeftButton)) return;
    FTrackBarUpdating = true;
    TrackBar1->setValue(Value);
    FTrackBarUpdating = false;
}

void TfrmPlayer::RADediziState(TObject*, TPlayState APlayState) {
    // The check keeps a state outside the table from indexing past StateNames.
    if (APlayState >= psPlay && APlayState <= psEnd) Log(StateNames[APlayState]);
    // At a stop the button is released by ShowStopped instead, through SetPlaybackControls.
    if (APlayState != psStop) btnPause->setChecked(RADedizi->Paused());
    switch (APlayState) {
        case psPause:
            // Opened paused: the player may leave the first picture queued
            // without drawing it; it is asked for once more.
            if (std::exchange(FOpenedPaused, false)) RADedizi->Redraw();
            // The window stays above others while pictures run; pausing, stepping and stopping let
            // it go, and psPlay or psResume puts it back if the box is ticked.
            SetStayOnTop(false);
            break;
        case psStep:
            SetStayOnTop(false);
            // The step ends paused, without a state of its own: the button follows once it has.
            WatchStepEnd();
            break;
        case psStop:
            SetStayOnTop(false);
            ShowStopped();
            break;
        case psEnd:
            // The end is not treated as a stop: the medium stays open, paused at its beginning, so
            // the controls remain usable and the pause button starts it again.
            RADedizi->Pause();
            RADedizi->Seek(sfBackward | sfAny, false, 0);
            break;
        case psPlay:
        case psResume:
            if (chkStayOnTop->isChecked()) SetStayOnTop(true);
            break;
    }
}

// Polls every 50 ms until the player is paused or no longer playing, and gives up at the 41st
// tick, after about two seconds. The timer belongs to the window and goes with it; the count lives
// in the handler, so steps in quick succession do not share one.
void TfrmPlayer::WatchStepEnd() {
    auto* Watch = new QTimer(this);
    auto Tries = std::make_shared<int>(0);
    connect(Watch, &QTimer::timeout, this, [this, Watch, Tries] {
        const bool Done = !RADedizi->Playing() || RADedizi->Paused();
        // If the playback has stopped meanwhile, Playing() is false and the button comes up.
        if (Done) btnPause->setChecked(RADedizi->Playing());
        if (Done || ++*Tries > 40) Watch->deleteLater();
    });
    Watch->start(50);
}

void TfrmPlayer::ShowStopped() {
    // Nothing plays any more: the times, the bar and the stream lists show nothing, the controls
    // that act on a playback wait for the next one.
    FDuration = 0;
    lblCurrentPTS->setText("N/A");
    lblDuration->setText("N/A");
    // Shrinking the bar to 0 would otherwise reach TrackBar1Change as a move by the user.
    FTrackBarUpdating = true;
    TrackBar1->SetSelStart(0);
    TrackBar1->SetSelEnd(0);
    TrackBar1->setValue(0);
    TrackBar1->setMaximum(0);
    TrackBar1->SetSliderVisible(false);
    FTrackBarUpdating = false;
    FUpdatingStreamLists = true;
    for (QComboBox* List : {cboVideo, cboAudio, cboSubtitle}) {
        List->clear();
        List->setEnabled(false);
    }
    FUpdatingStreamLists = false;
    SetPlaybackControls(false);
    // Where the playback drew shows its own face again (not where the next one will draw).
    if (FPlayingWindow) {
        // Three cases: Panel1 clears itself, another control needs its window cleared and a
        // repaint by Qt, and the desktop has no widget to repaint.
        if (FPlayingControl == Panel1)
            Panel1->Clear();
        else if (FPlayingControl) {
            // The server clears what the player drew, and Qt paints the control anew.
            ClearWindow(FPlayingWindow, true);
            FPlayingControl->update();
        } else
            ClearWindow(FPlayingWindow, true);
    }
    // Forgotten here, so that a second stop does not clear a window the player no longer draws
    // into.
    FPlayingControl = nullptr;
    FPlayingWindow = 0;
}

void TfrmPlayer::RADediziFrameHook(TObject*, PAVPicture APicture, int, int AWidth, int AHeight, int64_t) {
    // Held until the picture has been changed. That can take a while, which is why Panel1MouseMove
    // tries the lock instead of waiting for it.
    std::lock_guard Lock(FSelectionLock);
    // A drag may run up or to the left: Left 300 and Right 100 become 100 to 300. A plain click
    // has no width and changes nothing.
    TRect Window{std::min(FSelection.Left, FSelection.Right), std::min(FSelection.Top, FSelection.Bottom),
                 std::max(FSelection.Left, FSelection.Right), std::max(FSelection.Top, FSelection.Bottom)};
    if (Window.Width() <= 0 || Window.Height() <= 0) return;
    TRect R = RADedizi->WindowRectToPicture(Window);
    // The selection may reach past the picture's edges. Without the clamps the transform would
    // write outside the plane.
    R.Left = std::clamp(R.Left, 0, AWidth);
    R.Right = std::clamp(R.Right, 0, AWidth);
    R.Top = std::clamp(R.Top, 0, AHeight);
    R.Bottom = std::clamp(R.Bottom, 0, AHeight);
    if (R.Width() <= 0 || R.Height() <= 0) return;
    const int Stride = APicture->linesize[0];
    // Skips Top whole lines of Stride bytes and then Left bytes. Source and destination are the
    // same memory, so the picture is changed in place.
    uint8_t* Luma = APicture->data[0] + ptrdiff_t(R.Top) * Stride + R.Left;
    EqLumaTransform(Luma, Stride, Luma, Stride, R.Width(), R.Height(), 20, 0);
}

void TfrmPlayer::RADediziVideoHook(TObject*, TBitmap* ABitmap, int64_t APTS, bool&) {
    PaintOnBitmap(*ABitmap, [&](QPainter& P) {
        QFont Font("Tahoma");
        Font.setPointSize(12);
        Font.setBold(true);
        Font.setUnderline(true);
        P.setFont(Font);
        P.setPen(Qt::white);
        P.drawText(QRect(10, 10, ABitmap->Width(), ABitmap->Height()), Qt::AlignLeft | Qt::AlignTop,
                   QString("RADedizi - Time Stamp: %1").arg(APTS));
        // The icon stands 10 pixels from the right and bottom edges: at 640x360 its corner is at
        // (598, 318).
        P.drawImage(ABitmap->Width() - FIcon.width() - 10, ABitmap->Height() - FIcon.height() - 10, FIcon);
    });
}

void TfrmPlayer::RADediziAudioHook(TObject*, int64_t APTS, uint8_t* ASample, int ASize, int, int AChannels) {
    // Also keeps the loop below from running forever, as it advances by the number of channels.
    if (AChannels <= 0) return;
    auto* Samples = reinterpret_cast<int16_t*>(ASample);
    // The size is in bytes and a sample takes two.
    const int Count = ASize / 2;
    // Every 5 seconds the other half of the channels falls silent.
    const int Period = int(((APTS / 5000000) % 2 + 2) % 2);
    // In the first 5 seconds Period is 0 and channels 0, 2, ... are silenced; at 7 s it is 1 and
    // channels 1, 3, ... are. Adding 2 before the last remainder keeps Period at 0 or 1 for
    // negative times too. Mono sound has no channel 1, so it falls silent in every other period.
    // An incomplete frame at the end is left alone.
    for (int Frame = 0; Frame + AChannels <= Count; Frame += AChannels)
        for (int Channel = Period == 1 ? 1 : 0; Channel < AChannels; Channel += 2)
            Samples[Frame + Channel] = 0;
}

// A message without a sender is treated like one from the libraries: thread 4711 at level 3 gives
// "#4711.3: text".
void TfrmPlayer::FFLoggerLog(TObject* Sender, TThreadID AThreadID, TLogLevel ALogLevel,
                             const std::string& ALogMsg) {
    // The kit's components speak plainly; what the libraries report keeps its thread and level.
    if (Sender && !dynamic_cast<TFFLogger*>(Sender))
        Log(Q(ALogMsg));
    else
        Log("#" + QString::number(AThreadID) + "." + QString::number(int(ALogLevel)) + ": " + Q(ALogMsg));
}

// --- Other handlers

void TfrmPlayer::btnPauseClick() {
    RADedizi->TogglePause();
    // A click has already toggled the checkable button, whatever the player did. This sets it to
    // the player's real state, so it comes up again when nothing plays.
    btnPause->setChecked(RADedizi->Playing() && RADedizi->Paused());
}

void TfrmPlayer::btnStepClick() {
    RADedizi->Step();
}

void TfrmPlayer::btnStopClick() {
    RADedizi->Stop(true);
}

void TfrmPlayer::btnCaptureClick() {
    int64_t PTS = -1;
    const TBitmap* Shown = RADedizi->CurrentFrame(PTS);
    if (!Shown || Shown->Empty()) return;
    // Taken before the dialog, which runs an event loop of its own while the playback may go on.
    const TBitmap Picture = *Shown;
    if (SavePictureDialog1->exec() != QDialog::Accepted || SavePictureDialog1->selectedFiles().isEmpty())
        return;
    const QString File = SavePictureDialog1->selectedFiles().first();
    bool Saved;
    // The suffix decides the format: "bmp" in either case goes through the kit, and anything else
    // is written as JPEG.
    if (QFileInfo(File).suffix().compare("bmp", Qt::CaseInsensitive) == 0)
        Saved = Picture.SaveToFile(File.toStdString());
    else
        Saved = BitmapToImage(Picture).save(File, "JPG");
    if (!Saved) {
        Log("Cannot save the picture as " + File);
        ShowFailure("Cannot save the picture as " + File);
    }
}

void TfrmPlayer::btnWebSiteClick() {
    QString Program = QFileInfo(Q(ExeFileName())).completeBaseName();
    Program.remove('[').remove(']').replace(' ', '_');
    // The program's own file name goes into the address: "My Player" is sent as "exe_my_player".
    const QString Address = (FWebAddress + "/?from=exe_" + Program).toLower();
    if (!QDesktopServices::openUrl(QUrl(Address))) {
        const QString Text = "No web browser could be started for " + Address;
        Log(Text);
        ShowFailure(Text);
    }
}

void TfrmPlayer::cboStreamChange(QComboBox* List, int Kind) {
    if (FUpdatingStreamLists) return;
    const QString Entry = List->currentText();
    // The index is the number behind '#': "Audio#2" gives 2 and "Subtitle#-1" gives -1. An empty
    // text, with nothing selected, has no '#' and is ignored.
    const int Hash = Entry.indexOf('#');
    if (Hash < 0) return;
    const int Index = Entry.mid(Hash + 1).toInt();
    bool Switched = false;
    switch (Kind) {
        case 0:
            Switched = RADedizi->SetVideoStreamIndex(Index);
            break;
        case 1:
            Switched = RADedizi->SetAudioStreamIndex(Index);
            break;
        default:
            Switched = RADedizi->SetSubtitleStreamIndex(Index);
    }
    // The player goes on from where it plays with the new stream.
    if (!Switched) {
        LogOnce(Q(RADedizi->LastErrorText()));
        ShowFailure(Q(RADedizi->LastErrorText()));
    }
}

void TfrmPlayer::chkMuteClick() {
    RADedizi->SetMute(chkMute->isChecked());
}

void TfrmPlayer::chkFullScreenClick() {
    const bool Wanted = chkFullScreen->isChecked();
    // Nothing is done when the window is already in the wanted mode, so the saved geometry is not
    // overwritten.
    if (Wanted == FFullScreen) return;
    auto* Main = static_cast<QVBoxLayout*>(layout());
    if (Wanted) {
        FNormalState = windowState() & ~Qt::WindowFullScreen;
        // For a maximised window geometry() is the maximised rectangle; normalGeometry() gives the
        // one it returns to.
        FNormalGeometry = (FNormalState & Qt::WindowMaximized) ? normalGeometry() : geometry();
        FPositionRow->hide();
        FControls->hide();
        Main->setContentsMargins(0, 0, 0, 0);
        // Set before the window changes size, as FitControls, called by resizeEvent, leaves the
        // hidden controls alone while it is set.
        FFullScreen = true;
        showFullScreen();
        // Without a window manager nobody else sizes the window.
        if (QScreen* Screen = screen()) setGeometry(Screen->geometry());
    } else {
        // Cleared before the window is shown at its old size, so that FitControls works again for
        // the resize that follows.
        FFullScreen = false;
        // The same margins as CreateControls sets; a change there has to be repeated here.
        Main->setContentsMargins(8, 8, 8, 8);
        FPositionRow->show();
        FControls->show();
        if (FNormalState & Qt::WindowMaximized) {
            showMaximized();
        } else {
            showNormal();
            setGeometry(FNormalGeometry);
        }
        SetStayOnTop(chkStayOnTop->isChecked() && !RADedizi->Paused());
    }
    // The window system may apply the new size after this handler has returned, so the player's
    // surface is fitted once more a little later.
    QTimer::singleShot(10, this, &TfrmPlayer::ScreenMoved);
}

void TfrmPlayer::chkStayOnTopClick() {
    // A paused player does not hold its window on top; the tick is remembered and applied by
    // RADediziState when the playback resumes.
    SetStayOnTop(chkStayOnTop->isChecked() && !RADedizi->Paused());
}

void TfrmPlayer::SetStayOnTop(bool On) {
    // Through the window, not the widget: changing a widget's flags makes a new
    // native window, and the player draws into the old one.
    if (QWindow* Window = windowHandle()) Window->setFlag(Qt::WindowStaysOnTopHint, On);
}

void TfrmPlayer::chkControlBoxClick() {
    if (!chkControlBox->isChecked()) {
        // The box can be unticked by the control box's own closeEvent. Closing() tells that case
        // apart, and the window is not closed a second time.
        if (FControlBox && !FControlBox->Closing()) FControlBox->close();
        return;
    }
    if (!FControlBox) FControlBox = new TfrmControlBox(this);
    // Set at each opening, since the filters may have been registered since the window was
    // created.
    FControlBox->SetEqualizerEnabled(FEqualizerAvailable);
    FControlBox->show();
    FControlBox->raise();
    FControlBox->activateWindow();
}

void TfrmPlayer::Panel1DblClick() {
    // Goes through the check box, whose toggled signal runs chkFullScreenClick, so the box and the
    // window stay in step.
    chkFullScreen->setChecked(!chkFullScreen->isChecked());
}

void TfrmPlayer::Panel1MouseDown(QPoint Point) {
    std::lock_guard Lock(FSelectionLock);
    // Both corners start at the same point, so pressing the button drops the earlier selection.
    FSelection = TRect{Point.x(), Point.y(), Point.x(), Point.y()};
}

void TfrmPlayer::Panel1MouseMove(QPoint Point, Qt::MouseButtons Buttons) {
    if (!(Buttons & Qt::LeftButton)) return;
    // If the frame hook is at work, this move is skipped rather than holding up the window.
    // Nothing is lost for good, because Panel1MouseUp waits for the lock and sets the final
    // corner.
    std::unique_lock Lock(FSelectionLock, std::try_to_lock);
    if (!Lock.owns_lock()) return;
    FSelection.Right = Point.x();
    FSelection.Bottom = Point.y();
}

void TfrmPlayer::Panel1MouseUp(QPoint Point) {
    std::lock_guard Lock(FSelectionLock);
    FSelection.Right = Point.x();
    FSelection.Bottom = Point.y();
}

void TfrmPlayer::TrackBar1Change() {
    // While the user drags, the bar follows the mouse; the seek waits for the release.
    if (FTrackBarUpdating || TrackBar1->Held() || (QGuiApplication::mouseButtons() & Qt::LeftButton)) return;
    // The maximum is the divisor below. At 225 on a bar of 900, a medium of 120 s is sought to 30
    // s.
    if (TrackBar1->maximum() <= 0 || FDuration <= 0) return;
    // Exactly where the bar was let go, not at the key picture before it.
    RADedizi->Seek(sfExact, false, FDuration * TrackBar1->value() / TrackBar1->maximum());
}

void TfrmPlayer::SeekBy(int64_t Delta) {
    const int64_t Now = RADedizi->CurrentPosition();
    // A negative position means there is no point to count from.
    if (!RADedizi->Playing() || Now < 0) return;
    // Ten seconds back from 4 s goes to 0. The upper limit applies when the duration is known;
    // otherwise the target is passed on as computed.
    int64_t Target = std::max<int64_t>(0, Now + Delta);
    if (FDuration > 0) Target = std::min(Target, FDuration);
    RADedizi->Seek(sfExact | (Delta < 0 ? sfBackward : 0), false, Target);
}

bool TfrmPlayer::FormKeyPress(int Key) {
    switch (Key) {
        case Qt::Key_Escape:
            // In a normal window the box is already unticked, so this emits no signal and does
            // nothing.
            chkFullScreen->setChecked(false);
            return true;
        case Qt::Key_Space:
            btnPauseClick();
            return true;
        case Qt::Key_Left:
            // Ten seconds in microseconds; the sign gives the direction.
            SeekBy(-10000000);
            return true;
        case Qt::Key_Right:
            SeekBy(10000000);
            return true;
        case Qt::Key_F:
            chkFullScreen->setChecked(!chkFullScreen->isChecked());
            return true;
        default:
            return false;
    }
}

bool TfrmPlayer::eventFilter(QObject* Watched, QEvent* Event) {
    // The filter stays installed on controls used for earlier playbacks, so the sender is compared
    // with the present target. The event is passed on, and the control handles its resize as
    // usual.
    if (Event->type() == QEvent::Resize && Watched == FRenderControl && Watched != Panel1) ScreenMoved();
    return QWidget::eventFilter(Watched, Event);
}

void TfrmPlayer::ScreenMoved() {
    // Move and resize events are not tied to a playback, and the destructor resets RADedizi before
    // the widget itself is gone.
    if (!RADedizi || !RADedizi->Playing()) return;
    RADedizi->UpdateScreenPosition();
    // The surface is set anew, blank: a paused picture is drawn again.
    if (RADedizi->Paused()) RADedizi->Redraw();
}

void TfrmPlayer::moveEvent(QMoveEvent* Event) {
    QWidget::moveEvent(Event);
    ScreenMoved();
}

void TfrmPlayer::resizeEvent(QResizeEvent* Event) {
    QWidget::resizeEvent(Event);
    FitControls();
    ScreenMoved();
}

void TfrmPlayer::FitControls() {
    // The rows of controls take the height they need at this width; the panel what is left.
    if (!FControlFlow || !FControlFlow->layout() || FFullScreen) return;
    // The flow's height depends on its width inside the margins: a window 980 wide leaves 964 with
    // margins of 8.
    const QMargins Margins = layout()->contentsMargins();
    const int Width = width() - Margins.left() - Margins.right();
    FControlFlow->setMinimumHeight(FControlFlow->layout()->heightForWidth(Width));
}

void TfrmPlayer::dragEnterEvent(QDragEnterEvent* Event) {
    const QList<QUrl> Urls = Event->mimeData()->urls();
    // Qt delivers the drop when this event has been accepted. The first address decides, and
    // dropEvent checks and opens the same one.
    if (!Urls.isEmpty() && Urls.first().isLocalFile()) Event->acceptProposedAction();
}

void TfrmPlayer::dropEvent(QDropEvent* Event) {
    const QList<QUrl> Urls = Event->mimeData()->urls();
    if (Urls.isEmpty() || !Urls.first().isLocalFile()) return;
    Event->acceptProposedAction();
    const QString File = Urls.first().toLocalFile();
    // After the drop has been answered: opening waits for the player.
    QTimer::singleShot(0, this, [this, File] { OpenMedium(File); });
}

void TfrmPlayer::FormCloseQuery() {
    // Set first, so that neither closeEvent nor the destructor runs this a second time.
    FClosing = true;
    // Its closeEvent unticks chkControlBox, so this has to happen while the window's controls
    // still exist.
    if (FControlBox) FControlBox->close();
    // The playback ends. The handlers stay: the player's event thread reads
    // them until the player itself goes, which is before anything of the
    // window they reach.
    RADedizi->Stop(true);
    // The logger's handler writes to mmoLog. It is removed after the stop, so messages about the
    // stop can still reach the log.
    FFLogger->SetOnLog(nullptr);
}

void TfrmPlayer::closeEvent(QCloseEvent* Event) {
    if (!FClosing) FormCloseQuery();
    Event->accept();
}

}  // namespace corvane
