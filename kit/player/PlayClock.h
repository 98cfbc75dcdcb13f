// The clocks of one playback: where the sound, the pictures and an outside
// time stand (seconds of the stream's time), which of them the others follow,
// and whether the playback stands still.
//
// Each clock runs with the wall clock from where it was last set. The audio
// sink sets the audio clock, the presenter the video clock; the external clock
// follows whichever of them is in step with the queues, and runs a little
// faster or slower to keep a live input's queues filled. Any thread reads
// them: the clocks sit behind one lock of their own, so that a reader never
// sees a time of one setting with the drift of another.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace corvane {

// The clock the others follow (the values are the player's SyncType).
enum class TSyncMaster : uint8_t { Audio = 0, Video = 1, External = 2 };

// How far apart (seconds) two clocks may be and still be compared: beyond it,
// one of them jumped (a seek, a broken time) and the other is set to it.
constexpr double NoSyncThreshold = 10.0;

// How long (µs) a sound device may stay silent before the player stops
// waiting for it: it then holds neither the audio clock nor the end.
constexpr int64_t SilentDeviceTimeout = 3000000;

class TPlaybackClocks {
  public:
    // Start values of a playback: every clock at 0 from now, Requested followed.
    void Reset(TSyncMaster Requested);

    // The playback stands still: every clock stands at the time it was last set.
    bool Paused() const { return FPaused.load(); }
    // Pauses: the external clock stands where it is now.
    void Pause();
    // Plays on. CatchUp: the video clock goes on from where it would be had it
    // run on meanwhile (the input paused with it; the next picture shown sets it
    // again), else from where it stood; the external clock from where it stood.
    // Gives the seconds the video clock stood,
    // by which the pictures' timing moves.
    double Resume(bool CatchUp);

    TSyncMaster Requested() const { return FRequested.load(); }
    void Request(TSyncMaster Master) { FRequested = Master; }
    // The clock followed: the one asked for when its stream plays, else the
    // audio clock (a video master without pictures) or the external clock.
    TSyncMaster Master(bool HasVideo, bool HasAudio) const;
    double MasterNow(bool HasVideo, bool HasAudio) const;

    // --- The audio clock (set by the audio sink)

    double AudioNow() const;
    // The sound heard at wall time Now (seconds) is that of Pts; Held: the clock
    // keeps standing at Pts (the device's delay is not known yet).
    void SetAudio(double Pts, double Now, bool Held);
    // The clock stands at Pts from SinceUs (wall time, µs): the device plays no
    // sound yet. A device silent for SilentDeviceTimeout no longer holds it.
    void HoldAudio(double Pts, int64_t SinceUs);
    // Sound has been played: the audio clock tells a position.
    bool AudioKnown() const { return FAudioKnown.load(); }
    void SetAudioKnown(bool Known) { FAudioKnown = Known; }

    // --- The video clock (set by the presenter)

    double VideoNow() const;
    // The time of the picture shown last.
    double VideoPts() const;
    // The picture of Pts is shown now.
    void SetVideo(double Pts);
    // Where a clock never set stands (seconds): the start of the input.
    void SetOrigin(double Seconds);

    // --- The external clock

    double ExternalNow() const;
    void SetExternal(double Pts);
    // Sets the external clock to Pts only when it is more than NoSyncThreshold away.
    void ResyncExternal(double Pts);
    double ExternalSpeed() const;
    void SetExternalSpeed(double Speed);
    // Nudges the speed by the queues' filling (packets; -1: no such stream):
    // slower while one runs dry, faster while both are well filled, else back
    // towards 1. Between 0.9 and 1.01.
    void AdjustExternalSpeed(int VideoPackets, int AudioPackets);

  private:
    double ExternalNowLocked(double Wall) const;
    void SetExternalLocked(double Pts, int64_t NowUs);

    std::atomic<bool> FPaused{false};
    std::atomic<TSyncMaster> FRequested{TSyncMaster::Audio};
    std::atomic<bool> FAudioKnown{false};

    mutable std::mutex FLock;
    double FOrigin = 0;
    // Audio: the time, its drift against the wall clock, and whether it stands (since when, µs).
    double FAudioPts = 0;
    double FAudioDrift = 0;
    bool FAudioHeld = false;
    int64_t FAudioHeldSince = 0;
    // Video: the time and its drift.
    double FVideoPts = 0;
    double FVideoDrift = 0;
    // External: the time, its drift, when it was set (µs) and its speed.
    double FExternalPts = 0;
    double FExternalDrift = 0;
    int64_t FExternalSetAt = 0;
    double FExternalSpeed = 1.0;
};

}  // namespace corvane
