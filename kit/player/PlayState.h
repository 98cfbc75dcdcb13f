// The playback: one opened medium, from a successful Open to its close. It is
// the composition of the reader (TReader, the demux thread), the audio sink
// (TAudioSink, SDL's callback), the presenter (TPresenter, the play thread
// and its refresh timer) and the decoders' stages, joined by the packet
// queues, with the clocks, the playback's constants and the few flags the
// threads still hand each other (atomics). Built in that order, gone in the
// reverse.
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
#include "player/Reader.h"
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

// What the decoders and the display skip while paused to reach a seek's target.
enum class TSkipPictures : uint8_t {
    None,             // nothing: a paused playback stands still
    Queued,           // every picture queued before the seek
    FirstAfterFlush,  // the first picture after the seek's flush is queued: it is shown
};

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

    const AVInputFormat* InputFormat = nullptr;

    // Requests and flags shared by the threads.
    std::atomic<bool> AbortRequest{false};
    // The clocks, and whether the playback stands still.
    TPlaybackClocks Clock;
    bool Realtime = false;

    std::atomic<int> AudioStream{-1};

    TPacketQueue AudioQ;
    TSkipUntil VideoSkip;

    std::atomic<TShowMode> ShowMode{TShowMode::Auto};

    // Subtitles.
    std::atomic<int> SubtitleStream{-1};
    std::atomic<bool> SubtitleStreamChanged{false};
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

    // A Step of the host: one picture is shown, then the playback pauses again.
    std::atomic<bool> Step{false};
    int64_t StartTime = 0;  // µs, 0 when unknown
    int64_t Duration = -1;  // µs, -1 when unknown
    bool ImageSequence = false;
    bool CaptureDevice = false;
    // The end of the input was reported to the host (psEnd), once until a seek or more input.
    std::atomic<bool> EndReported{false};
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
    // An Open that waits paused: 0 once the wait ended, else 1 plus the pictures
    // queued meanwhile (the first is shown and held, the wait ends at the second).
    std::atomic<int> OpenPausedStep{0};
    // Paused, what the decoders and the display skip to reach a seek's target.
    std::atomic<TSkipPictures> SkipPictures{TSkipPictures::None};
    // After a seek the display goes to the latest picture (FlushToLatest) once
    // the video decoder has flushed (FlushedInDecoder).
    std::atomic<bool> FlushToLatest{false};
    std::atomic<bool> FlushedInDecoder{false};
    double FrameDelayBase = 0.04;
    // When the host asked for the medium (µs).
    int64_t OpenTime = 0;

    // The demux thread: the input, the host's seek and switch requests, the end of the input.
    TReader Reader{*this};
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

    // The clock followed, given the streams that play.
    TSyncMaster MasterSyncType() const { return Clock.Master(VideoStream >= 0, AudioStream >= 0); }
    double MasterClockNow() const { return Clock.MasterNow(VideoStream >= 0, AudioStream >= 0); }
    // A live input's external clock runs by the filling of the queues.
    void AdjustExternalClockSpeed();
};

}  // namespace corvane
