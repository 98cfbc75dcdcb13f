// The reader: the demux thread of one playback. It opens the input and its
// streams, keeps the packet queues filled, carries out the host's seek and
// stream-switch requests, follows the pause, and handles the end of the input
// and read errors. It owns the input, the requests and the end-of-input state.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/LibAVHolders.h"

namespace corvane {

struct TPlaybackState;
struct TPlayerCore;
class TCustomPlayer;
class TPacketQueue;

// How far the opening of the input is.
enum class TOpenState : int8_t {
    Opening,  // the reader is opening the input and its streams
    Open,     // the playback plays
    Failed,   // the opening failed; the reader is cleaning up
    Closed,   // the opening failed and everything it made is gone
};

// A seek asked for by the host and carried out by the reader: set (Pending,
// release) after the target, read once Pending is seen (acquire).
struct TSeekRequest {
    int64_t Target = 0;    // µs of the input's time, or a byte position
    int64_t Relative = 0;  // how far from the position then (µs; 0: unknown)
    int Flags = 0;         // AVSEEK_FLAG_* and sfExact
    std::atomic<bool> Pending{false};
};

// A switch of the stream of one kind, carried out by the reader: the new
// index (-1: none), and the result once done (0 or a negative code).
struct TSwitchRequest {
    AVMediaType Kind = AVMEDIA_TYPE_UNKNOWN;
    int Index = -1;
    std::atomic<int> Result{0};
    std::atomic<bool> Pending{false};
};

class TReader {
  public:
    explicit TReader(TPlaybackState& Playback);
    ~TReader();
    TReader(const TReader&) = delete;
    TReader& operator=(const TReader&) = delete;

    // Starts the demux thread (false when no thread could be made) / waits for its end.
    bool Start();
    void Join();
    // Wakes the reader's rest early (a decoder runs short, a request, a stop).
    void Wake();

    // --- The host's requests (the component's threads)

    // A seek to Target (µs or bytes) with Flags: false while another is pending.
    bool RequestSeek(int64_t Target, int Flags);
    bool SeekPending() const { return Seek.Pending; }
    // A switch of the stream of Kind to Index (-1: none): false while another is pending.
    bool RequestSwitch(AVMediaType Kind, int Index);
    bool SwitchPending() const { return Switch.Pending; }
    int SwitchResult() const { return Switch.Result; }

    // --- What the other threads read

    TOpenState OpenState() const { return Opened; }
    // The opener gives up on an input the reader opened meanwhile (a cancel, a later Open).
    void MarkFailed() { Opened = TOpenState::Failed; }
    // The input (set once opened, closed by the reader as it ends).
    AVFormatContext* Input() const { return Ic; }
    // The demux thread is past its last use of the playback.
    bool Ended() const { return ReaderEnded; }
    // The reader waits in a blocking read of the input.
    bool Reading() const { return InRead; }
    // The input was read to its end and the queues are empty.
    bool InputDrained() const { return Drained; }
    // The end of the input was reached (and logged) and nothing was read after it.
    bool EndReached() const { return EofLogged; }
    // Pausing the input is not something it can do (av_read_pause says so).
    bool PauseUnsupported() const { return ReadPauseReturn == AVERROR(ENOSYS); }

  private:
    void Body();
    int Run();
    bool Open();
    void Loop();
    void Cleanup();
    void HandleSeek();
    void HandleSwitch();
    void HandleEof();
    void HandleReadError(int Code);
    void ReachEnd();
    void Rest(int Ms);
    int QueueBytes() const;
    bool Enough(int Index, const TPacketQueue& Q) const;
    bool Cancelled() const;
    // After a switch: reads again from shortly before what plays now, for the new stream.
    void RefreshFrom(int NewStream, double Seconds, bool DropBefore);
    // Whether a packet read after such a refresh is wanted: not one the queues had before, nor
    // one of the new stream that ends before the refresh's time.
    bool WantedAfterRefresh(const AVPacket* P);
    std::string TimeoutText() const;

    TPlaybackState& S;
    TPlayerCore& Core;
    TCustomPlayer& Owner;
    std::thread Thread;

    AVFormatContext* Ic = nullptr;
    std::atomic<TOpenState> Opened{TOpenState::Opening};
    TSeekRequest Seek;
    TSwitchRequest Switch;
    std::atomic<bool> ReaderEnded{false};
    std::atomic<bool> InRead{false};
    std::atomic<bool> Drained{false};
    std::atomic<bool> EofLogged{false};
    std::atomic<bool> ReadErrorLogged{false};
    std::atomic<int> ReadPauseReturn{0};
    bool LastPaused = false;

    // The reader's rest, woken early by Wake.
    std::mutex RestLock;
    std::condition_variable RestWake;
    std::atomic<bool> WakeWanted{false};

    // The demux thread's own.
    bool Eof = false;
    int InfiniteBuffer = -1;
    TPacketPtr Packet;
    // The last packet of each stream that went into a queue (its dts and byte position).
    struct TQueued {
        int64_t Dts = AV_NOPTS_VALUE;
        int64_t Pos = -1;
    };
    std::vector<TQueued> LastQueued;
    // The streams a refresh still sorts packets of: the new one, and those that played on.
    struct TRefresh {
        int NewStream = -1;
        int64_t DropBefore = AV_NOPTS_VALUE;  // the new stream's time; packets that end before it go
        std::vector<bool> Deduplicating;
    } Refresh;
};

}  // namespace corvane
