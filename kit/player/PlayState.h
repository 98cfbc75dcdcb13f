// The playback state: everything the engine knows about one opened medium,
// the packet queues from the demux thread to the decoders, the rings of
// decoded pictures and subtitles, and the clocks.
//
// One state lives from a successful Open to the close of the playback; all
// engine threads share it. Fields that threads hand to each other without a
// lock are atomics; the queues and rings have their own SDL locks.
#pragma once

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/LibAVHolders.h"
#include "bufferpool/FrameBufferPool.h"
#include "convert/Colorimetry.h"
#include "platform/Sync.h"
#include "player/AudioSink.h"
#include "player/PacketQueue.h"
#include "player/PlayClock.h"
#include "player/Presenter.h"
#include "player/SkipUntil.h"
#include "player/libsdl.h"

namespace corvane {

class TCustomPlayer;
struct TPlayerCore;

// SDL events the engine posts to its event loop (the first user pointer
// carries the playback state).
constexpr Uint8 EvRefresh = SDL_USEREVENT + 1;  // 25: show the next picture when it is due
constexpr Uint8 EvQuit = SDL_USEREVENT + 2;     // 26: leave the loop and close the playback
constexpr Uint8 EvRedraw = SDL_USEREVENT + 3;   // 27: draw the current picture again
constexpr Uint8 EvSurface = SDL_USEREVENT + 4;  // 28: set the drawing surface again (full screen switched)
constexpr Uint8 EvWake = SDL_USEREVENT + 5;     // 29: nothing; lets the loop take SDL's window events

// What the display shows of a playback with sound (the values are the player's ShowMode).
enum class TShowMode : uint8_t { Auto = 0, Video = 1, Waves = 2, Spectrum = 3 };

constexpr int SubtitleRingSize = 4;
// The packets a queue holds before the demux thread rests: it reads on once one falls to this.
constexpr int MinQueuedPackets = 5;

// Seconds of the wall clock (av_gettime() / 1 000 000).
double WallSeconds();

// Starts Body on Thread; false when no thread could be made.
bool StartThread(std::thread& Thread, std::function<void()> Body);
// Waits for Thread to end, when it runs (at once otherwise; called on Thread itself, lets it go).
void JoinThread(std::thread& Thread);

// One decoded subtitle.
struct TSubtitleSlot {
    double Pts = 0;
    AVSubtitle Sub{};
    bool Decoded = false;  // Sub holds something to free
};

struct TPlaybackState {
    TPlaybackState(TCustomPlayer& AOwner, TPlayerCore& ACore);
    ~TPlaybackState();
    TPlaybackState(const TPlaybackState&) = delete;
    TPlaybackState& operator=(const TPlaybackState&) = delete;

    TCustomPlayer& Owner;
    TPlayerCore& Core;

    // The demux thread, joined by the component (JoinThread).
    std::thread ReadThread;

    const AVInputFormat* InputFormat = nullptr;

    // Requests and flags shared by the threads.
    std::atomic<int> AbortRequest{0};
    // The clocks, and whether the playback stands still.
    TPlaybackClocks Clock;
    bool LastPaused = false;  // demux thread
    std::atomic<int> SeekRequest{0};
    int SeekFlags = 0;  // written before SeekRequest is set
    int64_t SeekTarget = 0;
    int64_t SeekRelative = 0;
    std::atomic<int> ReadPauseReturn{0};
    AVFormatContext* Ic = nullptr;  // the input, closed by the demux thread
    bool Realtime = false;

    std::atomic<int> AudioStream{-1};

    TPacketQueue AudioQ;
    TSkipUntil VideoSkip;

    std::atomic<TShowMode> ShowMode{TShowMode::Auto};

    // Subtitles.
    std::atomic<int> SubtitleStream{-1};
    std::atomic<int> SubtitleStreamChanged{0};
    AVStream* SubtitleSt = nullptr;
    TCodecContextPtr SubtitleCodec;
    TPacketQueue SubtitleQ;
    TSubtitleSlot SubPQ[SubtitleRingSize];
    std::atomic<int> SubPQSize{0};
    int SubPQRIndex = 0;
    int SubPQWIndex = 0;
    std::mutex SubPQLock;
    std::condition_variable SubPQSpace;  // the ring has room (or the decoder is to leave)

    std::atomic<int> VideoStream{-1};
    AVStream* VideoSt = nullptr;
    std::atomic<int> VideoWidth{0};  // the stream's picture size, for text subtitles
    std::atomic<int> VideoHeight{0};
    std::unique_ptr<TFrameBufferPool> VideoPool;  // outlives the decoder that uses it
    TCodecContextPtr VideoCodec;
    TPacketQueue VideoQ;
    double MaxFrameDuration = 3600.0;

    std::string MediaName;
    // What a DVD title's address asks for: deinterlaced pictures, the sound's channel count (0: as decoded).
    bool DVDDeinterlace = false;
    // Set by the opener once SDL is initialised (SDLInitialised: whether it
    // worked); the demux thread opens the decoders then. SDL has no sound
    // output (AudioUnavailable): no audio stream is opened.
    TEvent SDLReady{false};
    std::atomic<bool> SDLInitialised{false};
    std::atomic<bool> AudioUnavailable{false};
    int DVDAudioChannels = 0;

    std::atomic<int> Step{0};
    // Wakes the demux thread's rest early (a decoder runs short of packets).
    std::mutex ContinueReadLock;
    std::condition_variable ContinueRead;
    std::atomic<bool> ContinueReadWanted{false};
    std::atomic<int> OpenState{0};         // 0 opening, 1 open, -1 failed, -2 failed and cleaned up
    std::atomic<bool> ReaderEnded{false};  // the demux thread is past its last use of the state
    int64_t StartTime = 0;                 // µs, 0 when unknown
    int64_t Duration = -1;                 // µs, -1 when unknown
    bool ImageSequence = false;
    bool CaptureDevice = false;
    std::atomic<bool> EofLogged{false};
    std::atomic<bool> ReadErrorLogged{false};
    std::atomic<int> EndReported{0};
    // The video decoder has given out every picture it held at the end of the input (cleared by
    // the next packet it takes).
    std::atomic<bool> VideoDrained{false};
    // The end of the play range was acted on; cleared when the position is back before it.
    std::atomic<bool> EndActionDone{false};
    // A failure that ends the playback has been reported (once).
    std::atomic<bool> FailureReported{false};
    // The pictures cannot be filtered or shown while the sound plays on: the
    // demux thread closes the video stream and goes on with the rest.
    std::atomic<bool> VideoGivenUp{false};
    std::atomic<int> EndDrained{0};
    std::atomic<int> Reading{0};
    std::atomic<int> OpenPausedStep{0};
    std::atomic<int> SkipPictures{
        0};  // 0 off, 1 skip every queued picture, 2 the first after a flush is queued
    std::atomic<int> FlushToLatest{0};
    std::atomic<int> FlushedInDecoder{0};
    double FrameDelayBase = 0.04;
    // When the host asked for the medium (µs).
    int64_t OpenTime = 0;
    // A switch of the stream of one kind, carried out by the demux thread: the
    // new index (-1: none), and the result once done (0 or a negative code).
    std::atomic<int> SwitchRequest{0};
    AVMediaType SwitchKind = AVMEDIA_TYPE_UNKNOWN;
    int SwitchIndex = -1;
    std::atomic<int> SwitchResult{0};

    // The sound: decoded in SDL's callback from AudioQ to the device (opened,
    // switched and closed by the demux thread).
    TAudioSink Sound{*this};
    // The pictures' timing and display, on the play thread, and the refresh timer.
    TPresenter Display{*this};

    // The decoders' stages, each from its stream's opening to its closing
    // (demux thread). Last, so that a stage still running at the end leaves
    // before the fields it uses go.
    std::unique_ptr<TStage> VideoDecoder;
    std::unique_ptr<TStage> SubtitleDecoder;

    // Refuses puts into the packet queues and wakes their getters (the end of the playback).
    void CloseQueues();
    // Wakes the demux thread's wait for room or data.
    void SignalContinueRead();

    // The clock followed, given the streams that play.
    TSyncMaster MasterSyncType() const { return Clock.Master(VideoStream >= 0, AudioStream >= 0); }
    double MasterClockNow() const { return Clock.MasterNow(VideoStream >= 0, AudioStream >= 0); }
    // A live input's external clock runs by the filling of the queues.
    void AdjustExternalClockSpeed();
};

}  // namespace corvane
