/*
 * Wall-clock time, starting and joining threads, and the end of a playback, which frees the
 * decoded subtitles still held in the ring and aborts the three packet queues.
 */
#include "player/PlayState.h"

#include <cmath>
#include <system_error>
#include <utility>

#include "player/PlayEngine.h"

namespace corvane {

double WallSeconds() {
    return static_cast<double>(av::av_gettime()) / 1000000.0;
}

bool StartThread(std::thread& Thread, std::function<void()> Body) {
    try {
        Thread = std::thread(std::move(Body));
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void JoinThread(std::thread& Thread) {
    if (!Thread.joinable()) return;
    // A thread that ends its own playback cannot wait for itself: it ends on its own.
    if (Thread.get_id() == std::this_thread::get_id())
        Thread.detach();
    else
        Thread.join();
}

// --- Playback state

TPlaybackState::TPlaybackState(TCustomPlayer& AOwner, TPlayerCore& ACore) : Owner(AOwner), Core(ACore) {}

TPlaybackState::~TPlaybackState() {
    for (TSubtitleSlot& S : SubPQ)
        if (S.Decoded) av::avsubtitle_free(&S.Sub);
    // The body runs before the fields go, so a decoder stage still waiting on its queue is woken
    // before its own destructor joins it.
    CloseQueues();
}

void TPlaybackState::CloseQueues() {
    VideoQ.Abort();
    AudioQ.Abort();
    SubtitleQ.Abort();
}

void TPlaybackState::AdjustExternalClockSpeed() {
    // Minus 1 tells a stream that is not open from an open one whose queue is empty (0).
    Clock.AdjustExternalSpeed(VideoStream >= 0 ? VideoQ.PacketCount() : -1,
                              AudioStream >= 0 ? AudioQ.PacketCount() : -1);
}

}  // namespace corvane
