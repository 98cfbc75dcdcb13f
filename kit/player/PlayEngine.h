// The engine behind the player component: what the component keeps for its
// playbacks (TPlayerCore) and the entry points of the engine's parts.
//
// Threads of one playback: the demux thread (TReader, PlayRead), the video
// decoding thread (PlayVideo), the subtitle thread (PlaySubtitle), the
// presenter's refresh timer and the event loop of the play thread (TPresenter,
// PlayDisplay), SDL's audio thread (TAudioSink, PlayAudio); the component's
// own event thread delivers positions and states.
//
// Locking: the event-loop lock serialises the loop's handling of one event
// with the stop logic; the state lock guards the host's access to the
// playback state against its release (engine threads never take it: the
// state outlives them); the display lock guards surface updates; the
// rectangle lock the shown picture's rectangle.
#pragma once

#include <corvane/FFLog.h>
#include <corvane/FFPlay.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "options/OptionParser.h"
#include "platform/Sync.h"
#include "platform/Thread.h"
#include "player/PictureScaler.h"
#include "player/PlayState.h"

namespace corvane {

// One entry of the ring of events for the host.
enum TEventKind { ekPosition = 1, ekState = 2, ekEnd = 3, ekError = 4 };
struct TEventEntry {
    int Kind = 0;
    int64_t Value = 0;
};
constexpr int EventRingSize = 10;

struct TPlayerCore {
    explicit TPlayerCore(TCustomPlayer& AOwner);
    ~TPlayerCore();

    TCustomPlayer& Owner;
    TSDLLoader SDL;
    bool SDLRequired = true;

    // The option object: library options of the next Open.
    std::mutex OptionsLock;
    TFFOptions Options;
    // What the running playback was opened with.
    TDictionary FormatOpts;
    TDictionary CodecOpts;

    TCriticalSection DisplayLock;
    TCriticalSection RectLock;
    std::mutex EventLoopLock;
    std::recursive_mutex StateLock;
    TEvent SeekDone{true};
    TEvent VideoFrame{true};
    TEvent PlayThreadDone{true};

    // Positions and states for the event thread.
    std::mutex RingLock;
    TEvent RingNotEmpty{false};
    TEventEntry Ring[EventRingSize];
    int RingHead = 0;  // oldest
    int RingCount = 0;
    // The reasons of the error entries in the ring, oldest first (under RingLock).
    std::vector<std::pair<std::string, TPlayErrorKind>> ErrorTexts;

    // The playback: the open one (State), or one still opening (Opening).
    // Shared with an Open that waits for it, which an Open called from that
    // wait (the host's event loop runs there) may supersede.
    std::shared_ptr<TPlaybackState> Owned;
    // Counts the Opens: an Open whose number is no longer the last was superseded.
    std::atomic<uint64_t> OpenSerial{0};
    std::atomic<TPlaybackState*> State{nullptr};
    std::atomic<TPlaybackState*> Opening{nullptr};
    // Start of the blocking library call (µs); INT64_MAX: none, 0: cancelled.
    std::atomic<int64_t> InterruptStart{INT64_MAX};
    // The playback whose abort request the interrupt callback watches.
    std::atomic<TPlaybackState*> Watched{nullptr};

    std::atomic<int64_t> AudioCallbackTime{0};
    // When the audio callback last returned (its block goes to the device then), and the time before.
    std::atomic<int64_t> AudioWriteTime{0};
    std::atomic<int64_t> AudioPreviousWriteTime{0};
    // How long the device plays what it holds before a block just written (µs); -1: unknown.
    std::atomic<int64_t> DeviceLatency{-1};
    // The device's latency is being asked for and not known yet: the audio clock waits for it.
    std::atomic<bool> LatencyPending{false};

    // Display (the play thread's, unless atomic).
    SDL_Surface* Surface = nullptr;
    int FullScreenWidth = 0;
    int FullScreenHeight = 0;
    // The size of the picture last shown (WindowRectToPicture, text subtitles).
    std::atomic<int> PictureWidth{0};
    std::atomic<int> PictureHeight{0};
    // How pictures reach the surface: converted by the kit into the surface's
    // RGB (SurfaceFormat) at the size they are shown, or through an SDL YUV
    // overlay (an XVideo adaptor, which takes YUV itself, or a surface whose
    // format the kit does not write). Chosen when a playback's surface is made.
    AVPixelFormat SurfaceFormat = AV_PIX_FMT_NONE;
    bool UseOverlay = false;
    bool HardwareOverlay = false;
    bool DisplayPathChosen = false;
    TOverlayPtr DisplayOverlay;
    TPictureScaler ScreenScaler;
    TPictureScaler OverlayScaler;
    // Pictures go through an overlay even where the kit could convert them (tests).
    std::atomic<bool> ForceOverlay{false};
    SDL_Rect DisplayRect{0, 0, 0, 0};  // under RectLock
    std::atomic<bool> EventLoopStarted{false};
    // X connections lost in the process before SDL's video started (LostXConnections).
    std::atomic<uint32_t> LostDisplaysBefore{0};
    std::atomic<bool> HostWindow{false};
    // Set by the stop logic: the event loop closes and ends at its next event.
    std::atomic<bool> WakePending{false};
    TEvent LoopWake{false};

    std::atomic<TPlayState> LastState{psStop};
    std::atomic<int64_t> LastReportedPosition{AV_NOPTS_VALUE};
    std::atomic<bool> SeekPending{false};
    std::atomic<bool> Destroying{false};
    // A close made while Open stops the previous medium keeps the host's settings.
    std::atomic<bool> KeepSettingsOnClose{false};

    TFormatConverter CaptureConverter;  // CurrentFrame
    TFormatConverter HookConverter;     // OnVideoHook (video thread)
    TFormatConverter RedrawConverter;   // OnVideoHook of a paused picture made again (play thread)

    std::unique_ptr<TThread> EventThread;
    std::unique_ptr<TThread> PlayThread;

    // --- Messages

    template <class... Ts>
    void Log(TLogLevel Level, std::string_view Fmt, const Ts&... Args) {
        FFLogger()->LogFmt(&Owner, Level, Fmt, Args...);
    }
    // Logs at error level and makes it the player's last error.
    void Fail(const std::string& Text);
    // Makes it the player's last error without logging.
    void SetError(const std::string& Text) { Owner.SetLastError(Text); }

    // --- Events for the host

    void PushEvent(int Kind, int64_t Value);
    bool PopEvent(TEventEntry& Entry);
    void ClearEvents();
    // Ends the event thread, waits for the play thread that has ended and
    // drops the events left.
    void EndThreads();
    void PostState(TPlayState State);
    // A part of the playback cannot go on: the host hears the reason once
    // (OnError). peMedium: it becomes the last error and the playback closes.
    void ReportPlaybackError(TPlaybackState& S, const std::string& Reason, TPlayErrorKind Kind);
    // Runs a handler in the main thread when the player says so, else here.
    void Deliver(const std::function<void()>& Call);

    // --- Engine operations on a live playback (no state lock: callers are
    // its own threads or hold the state lock)

    // Posts an engine event with the state, and wakes the event loop.
    void PostEvent(Uint8 Type, TPlaybackState* S);
    void PositionUpdate(TPlaybackState& S);
    void PauseState(TPlaybackState& S);
    void SeekState(TPlaybackState& S, int Flags, int64_t Position);
    void StopState(TPlaybackState& S);
    // A paused picture shows a change of the settings: it is made again and drawn.
    void RequestRefilter();
    // Releases the playback: its threads end and are joined, SDL quits. The
    // caller holds the event-loop lock.
    void ClosePlayback();

    // Creates the playback state (Opening) and starts its demux thread.
    bool StartPlayback(const std::string& FileName, bool OpenPaused, int64_t OpenTime);
    // Waits until the demux thread opened the input (State set) or failed (false,
    // the state gone). Serial: the Open's number; a later Open supersedes this one.
    bool FinishPlayback(const std::shared_ptr<TPlaybackState>& Playback, uint64_t Serial);
    // An open still waiting below this one (this Open was called from its
    // wait) is cancelled; returns once its demux thread has ended.
    void AbandonOpening();
    // Asks the demux thread to switch the stream of a kind and waits for it.
    bool SwitchStream(AVMediaType Kind, int Index);
    void EventThreadBody(TThread& Self);
    void PlayThreadBody();
};

// --- PlayRead: the demux thread and the stream components

int InterruptCheck(void* Opaque);
bool IsRealtimeInput(AVFormatContext* Context);
int StreamComponentOpen(TPlaybackState& S, int StreamIndex);
// The decoder of a stream, set up and opened as the player's settings say: 0, or a negative code.
int OpenStreamDecoder(TPlaybackState& S, int StreamIndex, TCodecContextPtr& Decoder);
// The deinterlacing and the sound's channel count that a DVD title's address asks for.
void DVDAddressSettings(const std::string& MediaName, bool& Deinterlace, int& AudioChannels);
void StreamComponentClose(TPlaybackState& S, int StreamIndex);

// Makes a decoder's stage into Slot and starts it: 0, or -1 (logged) when it could not be.
int StartDecoder(TPlaybackState& S, std::unique_ptr<TStage>& Slot,
                 const std::function<std::unique_ptr<TStage>()>& Make);

// --- PlayVideo: decoding, filtering, the picture ring

// The overlay's planes as a YUV 4:2:0 picture (YV12 keeps V before U).
TAVPicture OverlayPicture(SDL_Overlay* Overlay);

// Before the decoder opens: its pictures go into the playback's buffer pool when it can.
void VideoComponentPrepare(TPlaybackState& S, AVCodecContext* Context);
int VideoComponentStart(TPlaybackState& S);
void VideoComponentStop(TPlaybackState& S);
// The shown picture made again from its decoded picture with the filters, the
// flip and the hooks as they are now (play thread, paused). False when it cannot be.
bool ReprocessPicture(TPlaybackState& S, TPictureSlot& Slot);

// --- PlaySubtitle

int SubtitleComponentStart(TPlaybackState& S);
void SubtitleComponentStop(TPlaybackState& S);
// Blends the due subtitle into the overlay of the picture about to be shown (play thread).
void BlendSubtitle(TPlaybackState& S, TPictureSlot& Picture);
// Drops subtitles whose time has passed, or all after a stream change (play thread).
void RetireSubtitles(TPlaybackState& S);
// The palette of a bitmap subtitle (RGBA) as YUVA of a picture's colorimetry.
void SubtitlePalette(const AVSubtitleRect& Rect, const TColorimetry& Colorimetry, uint32_t* Palette);
// Blends one rectangle, its colours in a YUVA palette, into a YUV 4:2:0 picture (planes Y, Cb, Cr).
void BlendSubtitleRect(uint8_t* const Planes[3], const int Pitches[3], const AVSubtitleRect& Rect,
                       const uint32_t* Palette, int Width, int Height);

// --- PlayDisplay: the event loop, the refresh and the surface

void EventLoop(TPlayerCore& Core);
// The picture's rectangle inside an area, keeping Aspect (width/height; 0: the slot's own shape).
SDL_Rect CalculateDisplayRect(int XLeft, int YTop, float Aspect, int SlotWidth, int SlotHeight,
                              AVRational SampleAspect, int AreaHeight, int AreaWidth);
TRect WindowRectToPicture(TPlayerCore& Core, const TRect& Rect);
// How long the picture shown now stays up, for a picture of Delay seconds,
// given how far the video clock is from the master clock.
double TargetDelay(TPlaybackState& S, double Delay);

}  // namespace corvane
