/*
 * Each clock is kept as the time it was last set to and a drift, that time less the wall time of
 * setting, so a running clock reads as drift plus the wall time now. Setters write both under
 * FLock and readers take the same lock, while the pause flag makes every reader return the stored
 * time instead. Functions ending in Locked expect the caller to hold FLock, which is not
 * recursive.
 */
#include "player/PlayClock.h"

#include <algorithm>
#include <cmath>

#include "base/AVUtilStubs.h"

namespace corvane {

namespace {

double Seconds(int64_t Us) {
    return static_cast<double>(Us) / 1000000.0;
}

}  // namespace

void TPlaybackClocks::Reset(TSyncMaster Requested) {
    const int64_t NowUs = av::av_gettime();
    std::lock_guard<std::mutex> Guard(FLock);
    // AV_NOPTS_VALUE is hugely negative as a double, so the first ResyncExternal finds the clock
    // far beyond NoSyncThreshold and sets it.
    SetExternalLocked(static_cast<double>(AV_NOPTS_VALUE), NowUs);
    FExternalSpeed = 1.0;
    FAudioDrift = -Seconds(NowUs);
    FVideoDrift = -Seconds(NowUs);
    FRequested = Requested;
}

void TPlaybackClocks::Pause() {
    const int64_t NowUs = av::av_gettime();
    std::lock_guard<std::mutex> Guard(FLock);
    if (FPaused) return;
    // Read where the clock stands before it stops: read after, it would be
    // where it was last set.
    const double Now = ExternalNowLocked(Seconds(NowUs));
    FPaused = true;
    SetExternalLocked(Now, NowUs);
}

double TPlaybackClocks::Resume(bool CatchUp) {
    const int64_t NowUs = av::av_gettime();
    const double Wall = Seconds(NowUs);
    std::lock_guard<std::mutex> Guard(FLock);
    // Pause leaves the video clock alone, so this counts from its last setting. Set to 10 at wall
    // 100 (drift -90) and resumed at 105, it stood 5 s: catching up goes on from 15, otherwise
    // from 10 with drift -95.
    const double Stood = Wall + FVideoDrift - FVideoPts;
    if (CatchUp) FVideoPts = FVideoDrift + Wall;
    FVideoDrift = FVideoPts - Wall;
    // Runs on from where it stood (read while still paused).
    SetExternalLocked(ExternalNowLocked(Wall), NowUs);
    FPaused = false;
    return Stood;
}

TSyncMaster TPlaybackClocks::Master(bool HasVideo, bool HasAudio) const {
    switch (FRequested.load()) {
        case TSyncMaster::Video:
            return HasVideo ? TSyncMaster::Video : TSyncMaster::Audio;
        case TSyncMaster::Audio:
            return HasAudio ? TSyncMaster::Audio : TSyncMaster::External;
        default:
            return TSyncMaster::External;
    }
}

double TPlaybackClocks::MasterNow(bool HasVideo, bool HasAudio) const {
    switch (Master(HasVideo, HasAudio)) {
        case TSyncMaster::Video:
            return VideoNow();
        case TSyncMaster::Audio:
            return AudioNow();
        default:
            return ExternalNow();
    }
}

double TPlaybackClocks::AudioNow() const {
    const int64_t NowUs = av::av_gettime();
    std::lock_guard<std::mutex> Guard(FLock);
    if (FPaused) return FAudioPts;
    // Once the hold times out, the clock runs by the drift of the last SetAudio or Reset, as
    // HoldAudio does not change it.
    if (FAudioHeld && NowUs - FAudioHeldSince < SilentDeviceTimeout) return FAudioPts;
    return FAudioDrift + Seconds(NowUs);
}

void TPlaybackClocks::SetAudio(double Pts, double Now, bool Held) {
    std::lock_guard<std::mutex> Guard(FLock);
    FAudioPts = Pts;
    FAudioDrift = Pts - Now;
    // FAudioHeldSince stays as it is: the timeout of a held clock still counts from the last
    // HoldAudio.
    FAudioHeld = Held;
}

void TPlaybackClocks::HoldAudio(double Pts, int64_t SinceUs) {
    std::lock_guard<std::mutex> Guard(FLock);
    FAudioPts = Pts;
    FAudioHeldSince = SinceUs;
    FAudioHeld = true;
}

double TPlaybackClocks::VideoNow() const {
    const double Wall = Seconds(av::av_gettime());
    std::lock_guard<std::mutex> Guard(FLock);
    if (FPaused) return FVideoPts;
    // A drift of exactly 0 stands for a clock not set yet.
    if (FVideoDrift != 0) return FVideoDrift + Wall;
    return FOrigin;
}

double TPlaybackClocks::VideoPts() const {
    std::lock_guard<std::mutex> Guard(FLock);
    return FVideoPts;
}

void TPlaybackClocks::SetVideo(double Pts) {
    const double Wall = Seconds(av::av_gettime());
    std::lock_guard<std::mutex> Guard(FLock);
    FVideoPts = Pts;
    FVideoDrift = Pts - Wall;
}

void TPlaybackClocks::SetOrigin(double Seconds) {
    std::lock_guard<std::mutex> Guard(FLock);
    FOrigin = Seconds;
}

double TPlaybackClocks::ExternalNowLocked(double Wall) const {
    if (FPaused) return FExternalPts;
    // Equals the set time plus the elapsed time times the speed: set to 20 ten seconds ago at
    // speed 0.9, it gives 30 - 10 * 0.1 = 29.
    return FExternalDrift + Wall - (Wall - Seconds(FExternalSetAt)) * (1.0 - FExternalSpeed);
}

void TPlaybackClocks::SetExternalLocked(double Pts, int64_t NowUs) {
    FExternalSetAt = NowUs;
    FExternalPts = Pts;
    FExternalDrift = Pts - Seconds(NowUs);
}

double TPlaybackClocks::ExternalNow() const {
    const double Wall = Seconds(av::av_gettime());
    std::lock_guard<std::mutex> Guard(FLock);
    return ExternalNowLocked(Wall);
}

void TPlaybackClocks::SetExternal(double Pts) {
    const int64_t NowUs = av::av_gettime();
    std::lock_guard<std::mutex> Guard(FLock);
    SetExternalLocked(Pts, NowUs);
}

void TPlaybackClocks::ResyncExternal(double Pts) {
    const int64_t NowUs = av::av_gettime();
    std::lock_guard<std::mutex> Guard(FLock);
    if (std::fabs(ExternalNowLocked(Seconds(NowUs)) - Pts) > NoSyncThreshold) SetExternalLocked(Pts, NowUs);
}

double TPlaybackClocks::ExternalSpeed() const {
    std::lock_guard<std::mutex> Guard(FLock);
    return FExternalSpeed;
}

void TPlaybackClocks::SetExternalSpeed(double Speed) {
    const int64_t NowUs = av::av_gettime();
    std::lock_guard<std::mutex> Guard(FLock);
    // Rebased to now before the speed changes; otherwise the new speed would also apply to the
    // time already run, and going from 1 to 0.9 after 100 s would throw the clock back 10 s.
    SetExternalLocked(ExternalNowLocked(Seconds(NowUs)), NowUs);
    FExternalSpeed = Speed;
}

void TPlaybackClocks::AdjustExternalSpeed(int VideoPackets, int AudioPackets) {
    const bool Video = VideoPackets >= 0, Audio = AudioPackets >= 0;
    double Speed = ExternalSpeed();
    // One queue at 2 packets or fewer is enough to slow down, even if the other is full.
    if ((Video && VideoPackets <= 2) || (Audio && AudioPackets <= 2)) {
        Speed = std::max(0.9, Speed - 0.001);
    } else if ((!Video || VideoPackets > 10) && (!Audio || AudioPackets > 10)) {
        Speed = std::min(1.01, Speed + 0.001);
    } else if (Speed != 1.0) {
        // The quotient is only the sign, a step of 0.001 towards 1; the test above keeps it from
        // dividing by zero.
        Speed += 0.001 * (1.0 - Speed) / std::fabs(1.0 - Speed);
    }
    SetExternalSpeed(Speed);
}

}  // namespace corvane
