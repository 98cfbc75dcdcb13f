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

constexpr int PictureRingSize = 4;
constexpr int SubtitleRingSize = 4;
// The packets a queue holds before the demux thread rests: it reads on once one falls to this.
constexpr int MinQueuedPackets = 5;

// Seconds of the wall clock (av_gettime() / 1 000 000).
double WallSeconds();

// Starts Body on Thread; false when no thread could be made.
bool StartThread(std::thread& Thread, std::function<void()> Body);
// Waits for Thread to end, when it runs (at once otherwise; called on Thread itself, lets it go).
void JoinThread(std::thread& Thread);

// One decoded picture ready to be shown: YUV 4:2:0 of an even size, the
// chain's own frame when nothing writes into it, else a copy of it.
struct TPictureSlot {
    // Held while the picture is written, shown or captured: the host's capture
    // may read a slot while the video thread starts writing it anew.
    std::mutex Lock;
    double Pts = 0;
    int64_t Pos = -1;
    std::atomic<bool> Skip{false};
    TFramePtr Frame;
    std::atomic<bool> Filled{false};  // Frame holds a picture
    // The decoded picture Frame was made from (before the filter chain), and the
    // live cells' signature it was filtered with: a paused picture is made again
    // from it when the settings change.
    TFramePtr Source;
    uint64_t CellsSignature = 0;
    std::atomic<int> Width{0};  // even
    std::atomic<int> Height{0};
    AVRational SampleAspect{0, 1};
    TColorimetry Colorimetry;
    int Serial = 0;
    // The subtitle already blended into the picture, so that showing the picture again does not blend it
    // twice.
    const AVSubtitle* BlendedSubtitle = nullptr;
    double BlendedSubtitlePts = 0;

    // Makes Picture, shown at AWidth x AHeight and filtered with the live cells
    // of signature Cells, the slot's picture.
    void Keep(TFramePtr Picture, int AWidth, int AHeight, const TColorimetry& AColorimetry, uint64_t Cells) {
        SampleAspect = Picture->sample_aspect_ratio;
        Frame = std::move(Picture);
        Width = AWidth;
        Height = AHeight;
        Colorimetry = AColorimetry;
        CellsSignature = Cells;
    }
};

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

    // The demux thread and the refresh timer, joined by the component (JoinThread).
    std::thread ReadThread;
    std::thread RefreshThread;

    const AVInputFormat* InputFormat = nullptr;
    std::atomic<bool> BackgroundDrawn{false};

    // Requests and flags shared by the threads.
    std::atomic<int> AbortRequest{0};
    std::atomic<int> ForceRefresh{0};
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

    std::atomic<int> PicturesShown{0};
    // How late pictures were shown (µs past their due time): the largest and the sum.
    std::atomic<int64_t> MaxLateness{0};
    std::atomic<int64_t> SumLateness{0};
    std::atomic<int> FrameDropsEarly{0};
    std::atomic<int> FrameDropsLate{0};
    std::atomic<TShowMode> ShowMode{TShowMode::Auto};

    int LastIStart = 0;
    RDFTContext* Rdft = nullptr;
    int RdftBits = 0;
    std::vector<float> RdftData;
    int XPos = 0;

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

    // Video timing (the display side's, unless atomic).
    double FrameTimer = 0;
    double FrameLastPts = AV_NOPTS_VALUE;
    double FrameLastDuration = 0;
    double FrameLastDroppedPts = AV_NOPTS_VALUE;
    std::atomic<double> FrameLastFilterDelay{0};
    int64_t FrameLastDroppedPos = -1;
    double VideoClock = 0;  // video thread

    std::atomic<int> VideoStream{-1};
    AVStream* VideoSt = nullptr;
    std::atomic<int> VideoWidth{0};  // the stream's picture size, for text subtitles
    std::atomic<int> VideoHeight{0};
    std::unique_ptr<TFrameBufferPool> VideoPool;  // outlives the decoder that uses it
    TCodecContextPtr VideoCodec;
    TPacketQueue VideoQ;
    std::atomic<int64_t> VideoCurrentPos{-1};
    double MaxFrameDuration = 3600.0;

    // Pictures.
    TPictureSlot PictQ[PictureRingSize];
    std::atomic<int> PictQSize{0};
    int PictQRIndex = 0;              // display side
    std::atomic<int> PictQWIndex{0};  // video thread
    // Guards the ring's count and the display's timing fields the video thread reads.
    std::mutex PictQLock;
    std::condition_variable PictQChanged;  // a picture left the ring, or the decoder is to look again
    SDL_Rect LastDisplayRect{0, 0, 0, 0};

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

    // The drawing area (its size is read by the host's threads too).
    std::atomic<int> Width{0}, Height{0};
    int XLeft = 0, YTop = 0;

    std::atomic<int> Step{0};
    std::atomic<int> RefreshPending{0};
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
    std::atomic<int> LastDrawnSlot{0};
    // The shown picture is to be made again from its decoded picture (paused: the settings changed),
    // and the live cells' signature of the picture shown.
    std::atomic<bool> RefilterRequested{false};
    // The pictures could not be shown, and it was said.
    std::atomic<bool> DisplayFailed{false};
    std::atomic<uint64_t> ShownCellsSignature{0};
    // The picture at the read index has been shown but stays in the ring (the
    // open-paused wait); playing or stepping on takes it out first.
    bool HeldPicture = false;
    double FrameDelayBase = 0.04;
    // When the host asked for the medium (µs), and whether a picture has been shown since.
    int64_t OpenTime = 0;
    std::atomic<bool> FirstPictureShown{false};
    // A switch of the stream of one kind, carried out by the demux thread: the
    // new index (-1: none), and the result once done (0 or a negative code).
    std::atomic<int> SwitchRequest{0};
    AVMediaType SwitchKind = AVMEDIA_TYPE_UNKNOWN;
    int SwitchIndex = -1;
    std::atomic<int> SwitchResult{0};
    // Wall time (µs) at which the display side next expects a picture to be due; 0: unknown.
    std::atomic<int64_t> NextRefreshDue{0};
    // The refresh timer waits on this, so that a stop or a due picture wakes it at once.
    std::mutex RefreshWaitLock;
    std::condition_variable_any RefreshWake;
    std::atomic<bool> RefreshRequested{false};
    // Asks the refresh timer for a refresh now (a redraw, a pause, a seek).
    void RequestRefresh() {
        RefreshRequested = true;
        RefreshWake.notify_all();
    }

    // The sound: decoded in SDL's callback from AudioQ to the device (opened,
    // switched and closed by the demux thread).
    TAudioSink Sound{*this};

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
