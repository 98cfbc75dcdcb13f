// Lumeview's main window: a video panel, the position bar, the log and the
// controls that drive one player and show what it plays; the control box
// (ControlBoxFrm) adjusts the picture and the sound while it plays.
#pragma once

#include <corvane/FFLog.h>
#include <corvane/FFPlay.h>
#include <corvane/Rect.h>
#include <corvane/VideoFilters.h>

#include <QImage>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QFileDialog;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace corvane {

class TfrmControlBox;
class TTrackBar;
class TVideoPanel;

// The page "Web Site" opens (with "/?from=exe_<program>" after it).
extern const char LumeviewWebAddress[];

// The filter-text form of a file name given to the "movie" filter: escaped for
// the filter's option list and again for the filter text, so that any
// character of a path survives both readings.
std::string MovieFileArgument(const std::string& FileName);

class TfrmPlayer : public QWidget {
    Q_OBJECT

  public:
    explicit TfrmPlayer(QWidget* Parent = nullptr);
    ~TfrmPlayer() override;

    // The controls, named as the form names them.
    TVideoPanel* Panel1;
    TTrackBar* TrackBar1;
    QPlainTextEdit* mmoLog;
    QPushButton* btnOpen;
    QPushButton* btnDVD;
    QPushButton* btnPause;
    QPushButton* btnStep;
    QPushButton* btnStop;
    QPushButton* btnCapture;
    QPushButton* btnWebSite;
    QCheckBox* chkDisableVideo;
    QCheckBox* chkDisableAudio;
    QCheckBox* chkDisableDisplay;
    QCheckBox* chkOpenPaused;
    QCheckBox* chkWaterMark;
    QComboBox* cboVideoDriver;
    QComboBox* cboAudioDriver;
    QComboBox* cboScreens;
    QComboBox* cboVideo;
    QComboBox* cboAudio;
    QComboBox* cboSubtitle;
    QCheckBox* chkMute;
    QCheckBox* chkFullScreen;
    QCheckBox* chkStayOnTop;
    QCheckBox* chkControlBox;
    QLabel* lblDriver;
    QLabel* lblRenderOn;
    QLabel* lblVideoStream;
    QLabel* lblAudioStream;
    QLabel* lblSubtitleStream;
    QLabel* lblDuration;
    QLabel* lblCurrentPTS;
    // The reason of the last failure, in sight until the next open succeeds.
    QLabel* lblStatus;
    std::unique_ptr<TRADedizi> RADedizi;
    std::unique_ptr<TFFLogger> FFLogger;
    QFileDialog* OpenDialog1;
    QFileDialog* SavePictureDialog1;

    // The equalizer's live cells, which the control box writes while a picture
    // filter reads them.
    TLiveCell& Brightness() { return FBrightness; }
    TLiveCell& Contrast() { return FContrast; }
    TLiveCell& Saturation() { return FSaturation; }
    TLiveCell& Hue() { return FHue; }
    // Whether the equalizer filters could be registered (after the first open).
    bool EqualizerAvailable() const { return FEqualizerAvailable; }
    // The control box while it is open.
    TfrmControlBox* ControlBox() const;
    const QString& WebAddress() const { return FWebAddress; }
    // "Demo of RADedizi <version>": the program's name in its own texts.
    const QString& ApplicationTitle() const { return FApplicationTitle; }
    // The window is in full-screen mode.
    bool InFullScreen() const { return FFullScreen; }
    // The picture's rectangle of the mouse selection (left, top, right,
    // bottom; 0, 0, -1, -1 for none), in the panel's pixels.
    TRect Selection();

    // Opens a medium as if chosen in a dialog: a file name or an "opendvd:"
    // address (the DVD plug-in is loaded for it). False, with the reason in
    // the log, when it cannot be played.
    bool OpenMedium(const QString& Name);

  protected:
    void closeEvent(QCloseEvent* Event) override;
    void moveEvent(QMoveEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void dragEnterEvent(QDragEnterEvent* Event) override;
    void dropEvent(QDropEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

  private:
    friend class TfrmControlBox;

    void FormCreate();
    void CreateControls();
    void ConnectControls();
    void btnOpenClick(bool DVD);
    bool LoadPlayerLibraries();
    bool LoadPlugIn();
    bool PlayMedium(const std::string& Name);
    void btnPauseClick();
    void btnStepClick();
    void btnStopClick();
    void btnCaptureClick();
    void btnWebSiteClick();
    void cboStreamChange(QComboBox* List, int Kind);
    void chkMuteClick();
    void chkFullScreenClick();
    void chkStayOnTopClick();
    void chkControlBoxClick();
    void Panel1DblClick();
    void Panel1MouseDown(QPoint Point);
    void Panel1MouseMove(QPoint Point, Qt::MouseButtons Buttons);
    void Panel1MouseUp(QPoint Point);
    void TrackBar1Change();
    bool FormKeyPress(int Key);
    void FormCloseQuery();

    void RADediziFileOpen(TObject* Sender, int64_t ADuration, int AFrameWidth, int AFrameHeight,
                          int& AScreenWidth, int& AScreenHeight);
    void RADediziPosition(TObject* Sender, int64_t APTS);
    void RADediziState(TObject* Sender, TPlayState APlayState);
    void RADediziFrameHook(TObject* Sender, PAVPicture APicture, int APixFmt, int AWidth, int AHeight,
                           int64_t APTS);
    void RADediziVideoHook(TObject* Sender, TBitmap* ABitmap, int64_t APTS, bool& AUpdate);
    void RADediziAudioHook(TObject* Sender, int64_t APTS, uint8_t* ASample, int ASize, int ASampleRate,
                           int AChannels);
    void FFLoggerLog(TObject* Sender, TThreadID AThreadID, TLogLevel ALogLevel, const std::string& ALogMsg);

    void Log(const QString& Line);
    // A line the log does not have yet.
    void LogOnce(const QString& Line);
    // A failure in sight (the status line) until the next open succeeds.
    void ShowFailure(const QString& Text);
    void ClearFailure();
    // The controls that act on a playback: usable while one is open.
    void SetPlaybackControls(bool Open);
    // After a playback ended: nothing of it shown any more.
    void ShowStopped();
    void FitControls();
    // Follows a step to its end (paused again) for the pause button.
    void WatchStepEnd();
    void RebuildStreamLists();
    void SetStayOnTop(bool On);
    void SeekBy(int64_t Delta);
    void ScreenMoved();
    QWidget* RenderControl() const { return FRenderControl; }

    TLiveCell FBrightness{0};
    TLiveCell FContrast{0};
    TLiveCell FSaturation{0};
    TLiveCell FHue{0};
    int32_t FBrightnessId, FContrastId, FSaturationId, FHueId;
    bool FEqualizerAvailable = false;
    bool FFiltersRegistered = false;
    int64_t FDuration = 0;
    // The control the video is drawn in; null for the desktop.
    QPointer<QWidget> FRenderControl;
    TWindowHandle FScreenWindow = 0;
    // Where the open playback draws: cleaned when it stops, whatever the next one chose.
    QPointer<QWidget> FPlayingControl;
    TWindowHandle FPlayingWindow = 0;
    std::mutex FSelectionLock;
    TRect FSelection{0, 0, -1, -1};
    bool FTrackBarUpdating = false;
    bool FOpenedPaused = false;  // the last open was paused and has not reported it yet
    bool FUpdatingStreamLists = false;
    QPointer<TfrmControlBox> FControlBox;
    QString FWebAddress;
    QString FApplicationTitle;
    QImage FIcon;  // painted by the video hook, on the decoding thread

    // Full-screen mode: what it hides and what leaving it restores.
    bool FFullScreen = false;
    QRect FNormalGeometry;
    Qt::WindowStates FNormalState;
    QWidget* FPositionRow = nullptr;  // the position bar and the times
    QWidget* FControls = nullptr;     // everything below them
    QWidget* FControlFlow = nullptr;  // the buttons, boxes and lists, in rows that wrap
    // The controls "Render Video On" offers after "Desktop", in its order.
    std::vector<QWidget*> FRenderTargets;
    bool FClosing = false;
};

}  // namespace corvane
