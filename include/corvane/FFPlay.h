// The player component: plays one medium (a file, an address or a DVD title)
// inside a window of the host application.
//
// The host loads the libraries (LoadLibraries), sets the properties and the
// event handlers, and calls Open with a medium and the X11 window to draw
// into (0: SDL opens a window of its own). While the medium plays it may
// pause, step, seek, switch streams, capture the shown picture and change
// volume, aspect ratio and filters; Stop ends the playback.
//
// Events: OnFileOpen, OnBeforeFindStreamInfo, OnPosition and OnState reach
// the main thread when TriggerEventInMainThread is set (the raising thread
// waits until the handler has returned); the hooks (OnVideoHook,
// OnFrameHook, OnAudioHook) always run in the engine's own threads and must
// not wait for the main thread.
//
// SDL has one video surface per process: one player of a process plays at a
// time; the Open of a second one fails with a message that says so.
#pragma once

#include <corvane/Bitmap.h>
#include <corvane/Component.h>
#include <corvane/Export.h>
#include <corvane/FFDecode.h>
#include <corvane/FormatConverter.h>
#include <corvane/NativeWindow.h>
#include <corvane/Rect.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

/// A demuxer of the media libraries (libavformat).
struct AVInputFormat;

namespace corvane {

/// The states the player reports through OnState.
enum TPlayState {
    psPlay,    ///< the play thread started
    psPause,   ///< paused (also after an open with OpenPaused, once the first picture is ready)
    psResume,  ///< resumed
    psStep,    ///< one picture is being shown, then the player pauses
    psStop,    ///< playback ended or was stopped
    psEnd      ///< the input was read to its end, and its last picture shown and its last sound played
               ///< (once per end; after a seek, or more input, again)
};

/// SDL's sound output at the next Open. adDefault keeps what SDL_AUDIODRIVER
/// says in the user's environment; adDirectSound is PulseAudio ("pulse"),
/// adWaveOut ALSA ("alsa").
enum TAudioDriver { adDefault, adDirectSound, adWaveOut };
/// SDL's picture output at the next Open. vdDefault keeps what SDL_VIDEODRIVER
/// says; vdDirectDraw is X11 with hardware YUV overlays (XVideo) allowed,
/// vdGDI X11 with YUV converted in software.
enum TVideoDriver { vdDefault, vdDirectDraw, vdGDI };

/// The bits of Seek's Flags (the libraries' AVSEEK_FLAG_* values, and the kit's own sfExact).
enum TSeekFlag {
    sfBackward = 1,  ///< to the key picture at or before the position
    sfByte = 2,      ///< the position is a byte offset
    sfAny = 4,       ///< to any picture, not only key pictures
    sfFrame = 8,     ///< the position is a picture number
    /// Exactly to the position: decoding starts at the key picture before it
    /// and nothing before it is shown or played; the picture shown is the one
    /// on the screen at that time. A time position only (not with sfByte or sfFrame).
    sfExact = 0x100
};

/// 0 (silent) .. 128 (full volume).
using TAudioVolume = int;
constexpr TAudioVolume MaxAudioVolume = 128;

/// A colour of the player's drawing (the background around the picture, the sound's waveform).
struct TRGBColor {
    /// red, 0..255
    uint8_t Red = 0;
    /// green, 0..255
    uint8_t Green = 0;
    /// blue, 0..255
    uint8_t Blue = 0;
    /// Colours compare by their three values.
    bool operator==(const TRGBColor&) const = default;
};

/// ADuration in µs (0 for image sequences, -1 when unknown); frame size -1, -1
/// without video; the handler may change the drawing surface's size.
using TFileOpenEvent = std::function<void(TObject* Sender, int64_t ADuration, int AFrameWidth,
                                          int AFrameHeight, int& AScreenWidth, int& AScreenHeight)>;
/// APTS: µs since the start of the medium.
using TPositionEvent = std::function<void(TObject* Sender, int64_t APTS)>;
/// The player's state changed (OnState).
using TPlayStateEvent = std::function<void(TObject* Sender, TPlayState APlayState)>;
/// What of an opened medium cannot be played (OnError).
enum TPlayErrorKind {
    peMedium,    ///< nothing of it can be played: the playback ends (psStop follows)
    pePictures,  ///< its pictures cannot be decoded, filtered or shown: its sound plays on alone
    peSound      ///< its sound cannot be played: its pictures play on without it
};
/// A part of an opened medium that cannot be played, with the reason in words.
using TPlayErrorEvent =
    std::function<void(TObject* Sender, const std::string& AReason, TPlayErrorKind AKind)>;

struct TPlayerCore;
struct TPlaybackState;

/// Behaviour of the player component; TRADedizi publishes it.
/// See the file's description for how a host uses it and which thread each event arrives in.
class CORVANE_EXPORT TCustomPlayer : public TFFBaseComponent {
  public:
    /// The picture as a bitmap the handler may draw on; with AUpdate still true
    /// afterwards the bitmap goes back into the picture that is shown.
    using TVideoHookEvent =
        std::function<void(TObject* Sender, TBitmap* ABitmap, int64_t APTS, bool& AUpdate)>;
    /// The planes of the picture that is shown (always PixelFormatYUV420P); they may be changed in place.
    using TFrameHookEvent = std::function<void(TObject* Sender, PAVPicture APicture, int APixFmt, int AWidth,
                                               int AHeight, int64_t APTS)>;
    /// Sound about to be played: signed 16-bit interleaved; it may be changed in place.
    using TAudioHookEvent = std::function<void(TObject* Sender, int64_t APTS, uint8_t* ASample, int ASize,
                                               int ASampleRate, int AChannels)>;
    /// A key pressed in SDL's own window (Open without a host window): the SDL key
    /// symbol, the modifier bits and the character, 0 when none.
    using TKeyEvent = std::function<void(TObject* Sender, int AKey, int AModifiers, uint32_t AChar)>;

    /// A player without a medium; nothing is loaded yet.
    explicit TCustomPlayer(TComponent* AOwner = nullptr);
    /// Stops the playback (waiting for it); no event arrives meanwhile.
    ~TCustomPlayer() override;

    // --- Libraries

    /// Loads the media libraries from Folder and, with WithSDL, SDL from the same
    /// folder (the system's when the folder holds no copy). False with LastErrorText.
    bool LoadLibraries(const std::string& Folder, bool WithSDL = true);
    /// Whether the media libraries the player needs are loaded.
    bool LibrariesLoaded() const;
    /// Whether SDL is loaded.
    bool SDLLoaded() const;
    /// SDL's version (major, minor, patch) once loaded, else zeros.
    void SDLVersion(int& Major, int& Minor, int& Patch) const;

    // --- Playing

    /// Opens the medium and starts playing it in ScreenHandle (0: a window of
    /// SDL's own). With OpenPaused the first picture is shown and the player
    /// pauses. False with LastErrorText; the component is then ready for the next Open.
    bool Open(const std::string& FileName, TWindowHandle ScreenHandle = 0, bool OpenPaused = false);
    /// Ends the playback. With WaitForStop, returns once the play thread has
    /// ended; a Stop during an open that is still running cancels it.
    void Stop(bool WaitForStop);
    /// Whether a medium is open (from a successful Open until the playback closed).
    bool Playing() const;

    /// Pauses (nothing while paused already).
    void Pause();
    /// Pauses, or resumes when paused.
    void TogglePause();
    /// Shows one picture, then pauses.
    void Step();
    /// Flags: TSeekFlag bits (sfBackward 1, sfByte 2, sfAny 4, sfFrame 8, sfExact 0x100). Position in µs
    /// since the start of the medium (bytes with the byte flag). With Wait, returns once the picture at the
    /// new position is ready.
    void Seek(int Flags, bool Wait, int64_t Position);
    /// True without a medium or while paused.
    bool Paused() const;

    /// The open stream of each kind, -1 for none. Writing switches to another
    /// stream of the kind (-1: no subtitles); false with LastErrorText when the
    /// index cannot be played, the playback going on unchanged.
    int VideoStreamIndex() const;
    /// Sets VideoStreamIndex.
    bool SetVideoStreamIndex(int Value);
    /// The open sound stream, -1 for none.
    int AudioStreamIndex() const;
    /// Sets AudioStreamIndex.
    bool SetAudioStreamIndex(int Value);
    /// The open subtitle stream, -1 for none.
    int SubtitleStreamIndex() const;
    /// Sets SubtitleStreamIndex.
    bool SetSubtitleStreamIndex(int Value);

    /// A copy of the picture last shown, with its time (µs since the start; -1
    /// without video, and then an empty bitmap). The bitmap stays the player's.
    TBitmap* CurrentFrame(int64_t& PTS);
    /// A rectangle of the window's drawing (a mouse selection, say) as picture pixels; all zero without a
    /// medium.
    TRect WindowRectToPicture(const TRect& Rect);
    /// The host window moved or changed its size: the drawing surface is set
    /// again at the window's new size.
    void UpdateScreenPosition();
    /// The host window was exposed: the last picture is drawn again (also while paused).
    void Redraw();

    // --- Published properties

    /// 0 keeps the picture's shape, a negative value stretches the picture to the
    /// window, a positive one forces that width/height ratio.
    float AspectRatio() const { return FAspectRatio; }
    /// Sets AspectRatio.
    void SetAspectRatio(float Value);
    /// SDL's sound output at the next Open.
    TAudioDriver AudioDriver() const { return FAudioDriver; }
    /// Sets AudioDriver.
    void SetAudioDriver(TAudioDriver Value) { FAudioDriver = Value; }
    /// Whether OnAudioHook is raised.
    bool AudioHook() const { return FAudioHook; }
    /// Sets AudioHook.
    void SetAudioHook(bool Value) { FAudioHook = Value; }
    /// The output volume, 0 (silent) .. 128 (full); applies at once.
    TAudioVolume AudioVolume() const { return FAudioVolume; }
    /// Limited to 0..128.
    void SetAudioVolume(TAudioVolume Value);
    /// Whether the next Open opens no sound stream (and SDL without sound).
    bool DisableAudio() const { return FDisableAudio; }
    /// Sets DisableAudio.
    void SetDisableAudio(bool Value) { FDisableAudio = Value; }
    /// Whether the next Open opens no picture (and no subtitle) stream.
    bool DisableVideo() const { return FDisableVideo; }
    /// Sets DisableVideo.
    void SetDisableVideo(bool Value) { FDisableVideo = Value; }
    /// No window output at all (SDL's "dummy" video driver); implies DisableVideo at Open.
    bool DisableDisplay() const { return FDisableDisplay; }
    /// Sets DisableDisplay.
    void SetDisableDisplay(bool Value) { FDisableDisplay = Value; }
    /// Whether silence is played instead of the sound; applies at once.
    bool Mute() const { return FMute; }
    /// Sets Mute.
    void SetMute(bool Value) { FMute = Value; }
    /// Whether OnFrameHook is raised.
    bool FrameHook() const { return FFrameHook; }
    /// Sets FrameHook; a paused picture is made again with the hook on (or off).
    void SetFrameHook(bool Value);
    /// Size of the drawing surface; 0 means the host window's size at Open.
    int ScreenWidth() const { return FScreenWidth; }
    /// Sets ScreenWidth.
    void SetScreenWidth(int Value) { FScreenWidth = Value; }
    /// Height of the drawing surface; 0 means the host window's height at Open.
    int ScreenHeight() const { return FScreenHeight; }
    /// Sets ScreenHeight.
    void SetScreenHeight(int Value) { FScreenHeight = Value; }
    /// Whether OnFileOpen, OnPosition, OnState and OnBeforeFindStreamInfo arrive in the main thread
    /// (the raising thread waits until the handler has returned); true by default.
    bool TriggerEventInMainThread() const { return FTriggerEventInMainThread; }
    /// Sets TriggerEventInMainThread.
    void SetTriggerEventInMainThread(bool Value) { FTriggerEventInMainThread = Value; }
    /// SDL's picture output at the next Open.
    TVideoDriver VideoDriver() const { return FVideoDriver; }
    /// Sets VideoDriver.
    void SetVideoDriver(TVideoDriver Value) { FVideoDriver = Value; }
    /// Whether OnVideoHook is raised.
    bool VideoHook() const { return FVideoHook; }
    /// Sets VideoHook; a paused picture is made again with the hook on (or off).
    void SetVideoHook(bool Value);

    // --- Settings

    /// The medium of the last Open.
    std::string FileName() const;
    /// The host window of the last Open.
    TWindowHandle ScreenHandle() const { return FScreenHandle; }
    /// The reason of the last failure.
    std::string LastErrorText() const;
    /// µs since the start of the medium; -1 before the first position.
    int64_t CurrentPosition() const { return FCurrentPosition; }
    /// The probe of the playing input (its streams while a medium is open).
    TFFDecoder* Decoder() const { return FDecoder.get(); }

    /// Where playback starts and how long it plays (µs; NoPTSValue: unset).
    int64_t StartTime() const { return FStartTime; }
    /// Sets StartTime.
    void SetStartTime(int64_t Value) { FStartTime = Value; }
    /// How the Open reaches StartTime: 0 (the default) the nearest key picture,
    /// sfExact the picture at StartTime (decoded from the key picture before it).
    int StartSeekFlags() const { return FStartSeekFlags; }
    /// Sets StartSeekFlags for the next Open.
    void SetStartSeekFlags(int Value) { FStartSeekFlags = Value; }
    /// How long the play range lasts (µs; NoPTSValue: to the end); see EndAction.
    int64_t PlayDuration() const { return FPlayDuration; }
    /// Sets PlayDuration.
    void SetPlayDuration(int64_t Value) { FPlayDuration = Value; }
    /// At the end of the play range: 1 stop, 2 rewind, 3 pause, 4 pause and rewind, other values nothing.
    int EndAction() const { return FEndAction; }
    /// Sets EndAction.
    void SetEndAction(int Value) { FEndAction = Value; }
    /// The master clock: 0 sound, 1 pictures, 2 an external clock.
    int SyncType() const { return FSyncType; }
    /// Sets SyncType.
    void SetSyncType(int Value) { FSyncType = Value; }
    /// The demuxer forced for the next Open; null: the input is probed.
    const AVInputFormat* InputFormat() const { return FInputFormat; }
    /// Sets InputFormat.
    void SetInputFormat(const AVInputFormat* Value) { FInputFormat = Value; }
    /// Whether timestamps missing in the input are generated.
    bool GenPts() const { return FGenPts; }
    /// Sets GenPts.
    void SetGenPts(bool Value) { FGenPts = Value; }
    /// Whether decoders may take shortcuts that are not exact.
    bool Fast() const { return FFast; }
    /// Sets Fast.
    void SetFast(bool Value) { FFast = Value; }
    /// The decoders' workarounds for encoder bugs (the libraries' FF_BUG_* bits; 1: automatic).
    int WorkaroundBugs() const { return FWorkaroundBugs; }
    /// Sets WorkaroundBugs.
    void SetWorkaroundBugs(int Value) { FWorkaroundBugs = Value; }
    /// Decoding at a lower resolution (0: full, 1: half, 2: quarter), where the decoder can.
    int LowRes() const { return FLowRes; }
    /// Sets LowRes.
    void SetLowRes(int Value) { FLowRes = Value; }
    /// The decoders' inverse transform (the libraries' FF_IDCT_*; 0 automatic).
    int IdctAlgo() const { return FIdctAlgo; }
    /// Sets IdctAlgo.
    void SetIdctAlgo(int Value) { FIdctAlgo = Value; }
    /// Pictures the decoder may skip (the libraries' AVDiscard values; 0 default).
    int SkipFrame() const { return FSkipFrame; }
    /// Sets SkipFrame.
    void SetSkipFrame(int Value) { FSkipFrame = Value; }
    /// Transforms the decoder may skip (AVDiscard values; 0 default).
    int SkipIdct() const { return FSkipIdct; }
    /// Sets SkipIdct.
    void SetSkipIdct(int Value) { FSkipIdct = Value; }
    /// Loop filtering the decoder may skip (AVDiscard values; 0 default).
    int SkipLoopFilter() const { return FSkipLoopFilter; }
    /// Sets SkipLoopFilter.
    void SetSkipLoopFilter(int Value) { FSkipLoopFilter = Value; }
    /// How decoders hide damage (the libraries' FF_EC_* bits; 3 by default).
    int ErrorConcealment() const { return FErrorConcealment; }
    /// Sets ErrorConcealment.
    void SetErrorConcealment(int Value) { FErrorConcealment = Value; }
    /// -1: the decoder's best guess, 0: decoding time, other values: the packet's time.
    int DecoderReorderPts() const { return FDecoderReorderPts; }
    /// Sets DecoderReorderPts.
    void SetDecoderReorderPts(int Value) { FDecoderReorderPts = Value; }
    /// Drop late pictures: -1 unless pictures are the master clock, 0 never, 1 always.
    int FrameDrop() const { return FFrameDrop; }
    /// Sets FrameDrop.
    void SetFrameDrop(int Value) { FFrameDrop = Value; }
    /// Read without the 15 MiB limit: 1 yes, 0 no, -1 only for real-time inputs.
    int InfiniteBuffer() const { return FInfiniteBuffer; }
    /// Sets InfiniteBuffer.
    void SetInfiniteBuffer(int Value) { FInfiniteBuffer = Value; }
    /// The sound decoder forced by name for the next Open; empty: the stream's own.
    std::string AudioCodecName() const;
    /// Sets AudioCodecName.
    void SetAudioCodecName(const std::string& Value);
    /// The picture decoder forced by name for the next Open; empty: the stream's own.
    std::string VideoCodecName() const;
    /// Sets VideoCodecName.
    void SetVideoCodecName(const std::string& Value);
    /// The subtitle decoder forced by name for the next Open; empty: the stream's own.
    std::string SubtitleCodecName() const;
    /// Sets SubtitleCodecName.
    void SetSubtitleCodecName(const std::string& Value);
    /// Milliseconds between two drawings of the sound's waveform or spectrum.
    int RdftSpeed() const { return FRdftSpeed; }
    /// Sets RdftSpeed.
    void SetRdftSpeed(int Value) { FRdftSpeed = Value; }
    /// Filters the pictures pass before they are shown, in the filter-graph text
    /// syntax; used whenever the graph is built (at the next picture of another size, or the next Open).
    std::string VideoFilters() const;
    /// Sets VideoFilters.
    void SetVideoFilters(const std::string& Value);
    /// Whether the player draws on the whole screen.
    bool FullScreen() const { return FFullScreen; }
    /// While playing, switches the drawing surface at once.
    void SetFullScreen(bool Value);
    /// A picture rate forced on the input ("25", "30000/1001"); empty: the input's.
    std::string ForcedFrameRate() const;
    /// Sets ForcedFrameRate.
    void SetForcedFrameRate(const std::string& Value);
    /// Whether an implausible picture rate of the input is replaced by a guess.
    bool CheckFrameRate() const { return FCheckFrameRate; }
    /// Sets CheckFrameRate.
    void SetCheckFrameRate(bool Value) { FCheckFrameRate = Value; }
    /// 0 automatic, 1 pictures, 2 the sound's waveform, 3 its spectrum.
    int ShowMode() const { return FShowMode; }
    /// Sets ShowMode.
    void SetShowMode(int Value) { FShowMode = Value; }
    /// The colour around the picture; black by default.
    TRGBColor BackgroundColor() const;
    /// Sets BackgroundColor.
    void SetBackgroundColor(TRGBColor Value);
    /// The colour of the sound's waveform and spectrum; white by default.
    TRGBColor ForegroundColor() const;
    /// Sets ForegroundColor.
    void SetForegroundColor(TRGBColor Value);
    /// Whether the end of every stream counts as the end of the input.
    bool EndOnStreamEnd() const { return FEndOnStreamEnd; }
    /// Sets EndOnStreamEnd.
    void SetEndOnStreamEnd(bool Value) { FEndOnStreamEnd = Value; }
    /// Whether a read error stops reading.
    bool StopOnReadError() const { return FStopOnReadError; }
    /// Sets StopOnReadError.
    void SetStopOnReadError(bool Value) { FStopOnReadError = Value; }
    /// Whether a read error counts as the end of the input.
    bool EndOnReadError() const { return FEndOnReadError; }
    /// Sets EndOnReadError.
    void SetEndOnReadError(bool Value) { FEndOnReadError = Value; }
    /// Whether pictures are deinterlaced before they are filtered and shown.
    bool Deinterlace() const { return FDeinterlace; }
    /// Sets Deinterlace.
    void SetDeinterlace(bool Value) { FDeinterlace = Value; }
    /// Whether pictures are shown upside down; applies at once.
    bool VerticalFlip() const { return FVerticalFlip; }
    /// Sets VerticalFlip; a paused picture is drawn again, flipped (or not).
    void SetVerticalFlip(bool Value);
    /// Positions from the sound's clock even when there are pictures.
    bool PreferAudioClock() const { return FPreferAudioClock; }
    /// Sets PreferAudioClock.
    void SetPreferAudioClock(bool Value) { FPreferAudioClock = Value; }
    /// The scaler flags of the last Open (the "sws_flags" option; SWS_BICUBIC by default).
    int64_t ScalerFlags() const { return FScalerFlags; }

    /// A library option for the next Open (a demuxer's, a decoder's or the
    /// scaler's, "-name value" without the dash): 0, or AVERROR_OPTION_NOT_FOUND
    /// when no library knows the name, or the library's error for a bad value.
    /// The options apply to one Open and are then forgotten.
    int SetOption(const std::string& Name, const std::string& Value);

    // --- Events

    /// The medium was opened: its duration and picture size; the handler may set the surface size.
    TFileOpenEvent OnFileOpen;
    /// Before the streams of the opened input are analysed (in the reading thread).
    TBeforeFindStreamInfoEvent OnBeforeFindStreamInfo;
    /// The position moved.
    TPositionEvent OnPosition;
    /// The state changed.
    TPlayStateEvent OnState;
    /// Each picture as a bitmap, before it is shown (with VideoHook; in the decoding thread).
    TVideoHookEvent OnVideoHook;
    /// Each picture's planes, before it is shown (with FrameHook; in the decoding thread).
    TFrameHookEvent OnFrameHook;
    /// The sound about to be played (with AudioHook; in the sound thread).
    TAudioHookEvent OnAudioHook;
    /// In the play thread, never in the main thread: keys of SDL's own window.
    TKeyEvent OnKey;
    /// A medium that opened cannot be played, or a part of it cannot: raised once
    /// per failure, with the reason (also LastErrorText when fatal), in the main
    /// thread when TriggerEventInMainThread is set. Without it a fatal failure
    /// shows only as the log's message and psStop.
    TPlayErrorEvent OnError;

  private:
    friend struct TPlayerCore;
    friend struct TPlaybackState;
    friend struct TPlayerTestAccess;  ///< the engine's tests look inside

    void ResetSettings(bool KeepHostSettings);
    /// Sets LastError.
    void SetLastError(const std::string& Text);

    std::unique_ptr<TPlayerCore> F;
    std::unique_ptr<TFFDecoder> FDecoder;

    mutable std::mutex FTextLock;  ///< the texts below, set and read from any thread
    std::string FFileName;
    std::string FLastErrorText;
    std::string FAudioCodecName, FVideoCodecName, FSubtitleCodecName;
    std::string FVideoFilters;
    std::string FForcedFrameRate;
    TRGBColor FBackgroundColor{0, 0, 0};
    TRGBColor FForegroundColor{255, 255, 255};

    std::atomic<float> FAspectRatio{0};
    std::atomic<TAudioDriver> FAudioDriver{adDefault};
    std::atomic<bool> FAudioHook{false};
    std::atomic<int> FAudioVolume{MaxAudioVolume};
    std::atomic<bool> FDisableAudio{false};
    std::atomic<bool> FDisableVideo{false};
    std::atomic<bool> FDisableDisplay{false};
    std::atomic<bool> FMute{false};
    std::atomic<bool> FFrameHook{false};
    std::atomic<int> FScreenWidth{0};
    std::atomic<int> FScreenHeight{0};
    std::atomic<bool> FTriggerEventInMainThread{true};
    std::atomic<TVideoDriver> FVideoDriver{vdDefault};
    std::atomic<bool> FVideoHook{false};

    std::atomic<TWindowHandle> FScreenHandle{0};
    std::atomic<int64_t> FCurrentPosition{-1};
    std::atomic<int64_t> FStartTime{NoPTSValue};
    std::atomic<int64_t> FPlayDuration{NoPTSValue};
    std::atomic<int> FStartSeekFlags{0};
    std::atomic<int> FEndAction{4};
    std::atomic<int> FSyncType{0};
    std::atomic<const AVInputFormat*> FInputFormat{nullptr};
    std::atomic<bool> FGenPts{false};
    std::atomic<bool> FFast{false};
    std::atomic<int> FWorkaroundBugs{1};
    std::atomic<int> FLowRes{0};
    std::atomic<int> FIdctAlgo{0};
    std::atomic<int> FSkipFrame{0};
    std::atomic<int> FSkipIdct{0};
    std::atomic<int> FSkipLoopFilter{0};
    std::atomic<int> FErrorConcealment{3};
    std::atomic<int> FDecoderReorderPts{-1};
    std::atomic<int> FFrameDrop{-1};
    std::atomic<int> FInfiniteBuffer{-1};
    std::atomic<int> FRdftSpeed{20};
    std::atomic<bool> FFullScreen{false};
    std::atomic<bool> FCheckFrameRate{true};
    std::atomic<int> FShowMode{0};
    std::atomic<bool> FEndOnStreamEnd{true};
    std::atomic<bool> FStopOnReadError{true};
    std::atomic<bool> FEndOnReadError{true};
    std::atomic<bool> FDeinterlace{false};
    std::atomic<bool> FVerticalFlip{false};
    std::atomic<bool> FPreferAudioClock{false};
    std::atomic<int64_t> FScalerFlags{4};  ///< SWS_BICUBIC
};

/// The published component.
class CORVANE_EXPORT TRADedizi : public TCustomPlayer {
  public:
    using TCustomPlayer::TCustomPlayer;  ///< A player without a medium.
};

}  // namespace corvane
