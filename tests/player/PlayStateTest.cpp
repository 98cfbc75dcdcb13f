// The packet queues and the clocks of the playback state.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "PlayerTestSupport.h"

using namespace corvane;
using namespace corvane::test;

namespace {

class PlayState : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(LoadPlayerLibraries(Player)) << Player.LastErrorText(); }

    // A packet of Size payload bytes for stream 0.
    static TPacketPtr Packet(int Size, int64_t Pts = 0) {
        TPacketPtr P(av::av_packet_alloc());
        av::av_new_packet(P.get(), Size);
        P->pts = Pts;
        return P;
    }

    TRADedizi Player;
};

// A getter that waits, woken by a put and by an abort; the queue is aborted
// until started, and a start opens it again after an abort.
TEST_F(PlayState, BlockingGetWakesOnPutAndAbort) {
    TPacketQueue Q;
    TStageMessage Out;
    EXPECT_EQ(Q.Get(Out, false), -1);  // made aborted
    Q.Start();
    ASSERT_EQ(Q.Get(Out, false), 1);
    EXPECT_EQ(Out.Kind, TMessageKind::Flush);
    EXPECT_EQ(Q.Get(Out, false), 0);

    auto Waiting = std::async(std::launch::async, [&] {
        TStageMessage M;
        const int R = Q.Get(M, true);
        return R == 1 ? M.Packet->pts : -R;
    });
    EXPECT_EQ(Waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    EXPECT_TRUE(Q.Put(Packet(10, 77).get()));
    EXPECT_EQ(Waiting.get(), 77);

    auto Aborted = std::async(std::launch::async, [&] {
        TStageMessage M;
        return Q.Get(M, true);
    });
    EXPECT_EQ(Aborted.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    Q.Abort();
    EXPECT_EQ(Aborted.get(), -1);
    TPacketPtr Refused = Packet(10);
    EXPECT_FALSE(Q.Put(Refused.get()));
    EXPECT_EQ(Refused->size, 0);  // taken and freed
    EXPECT_FALSE(Q.PutEnd());
    Q.Start();
    ASSERT_EQ(Q.Get(Out, false), 1);
    EXPECT_EQ(Out.Kind, TMessageKind::Flush);
    EXPECT_EQ(Out.Serial, 2);
}

// Every message carries the serial of the last flush put before it; a flush
// drops the queued packets, and an empty packet never reaches the decoder
// (it would read it as the end of the input).
TEST_F(PlayState, SerialsAcrossFlushAndRestart) {
    TPacketQueue Q;
    Q.Start();
    EXPECT_EQ(Q.Serial(), 1);
    Q.Put(Packet(4, 1).get());
    Q.Put(Packet(4, 2).get());
    Q.Flush();
    EXPECT_EQ(Q.PacketCount(), 0);
    EXPECT_EQ(Q.Serial(), 1);
    Q.Start();
    EXPECT_TRUE(Q.Put(TPacketPtr(av::av_packet_alloc()).get()));
    Q.Put(Packet(4, 3).get());
    Q.PutEnd();
    const struct {
        TMessageKind Kind;
        int64_t Pts;
    } Expected[] = {{TMessageKind::Flush, 0}, {TMessageKind::Data, 3}, {TMessageKind::End, 0}};
    for (const auto& E : Expected) {
        TStageMessage Out;
        ASSERT_EQ(Q.Get(Out, false), 1);
        EXPECT_EQ(Out.Kind, E.Kind);
        EXPECT_EQ(Out.Serial, 2);
        if (E.Kind == TMessageKind::Data) {
            EXPECT_EQ(Out.Packet->pts, E.Pts);
        }
    }
    TStageMessage Out;
    EXPECT_EQ(Q.Get(Out, false), 0);
}

// Whatever the payloads, the byte size counts each message's overhead and goes back to 0.
TEST_F(PlayState, ByteSizeReturnsToZero) {
    TPacketQueue Q;
    Q.Start();
    const int Empty = Q.ByteSize();  // the flush's own
    EXPECT_GT(Empty, 0);
    for (int Size : {1, 100, 5000}) Q.Put(Packet(Size).get());
    EXPECT_EQ(Q.ByteSize(), 5101 + 4 * Empty);
    EXPECT_EQ(Q.PacketCount(), 4);
    TStageMessage Out;
    while (Q.Get(Out, false) == 1) {
    }
    EXPECT_EQ(Q.ByteSize(), 0);
    EXPECT_EQ(Q.PacketCount(), 0);
    Q.Put(Packet(10).get());
    Q.Flush();
    EXPECT_EQ(Q.ByteSize(), 0);
}

// The master clock follows the requested kind, falling back when its stream is missing.
TEST_F(PlayState, MasterClockForEachRequestAndMissingStream) {
    TPlaybackClocks Clocks;
    Clocks.Reset(TSyncMaster::Audio);
    Clocks.Pause();  // the clocks stand still
    Clocks.SetVideo(1.0);
    Clocks.SetAudio(2.0, WallSeconds(), false);
    Clocks.SetExternal(3.0);
    using enum TSyncMaster;
    struct TCase {
        TSyncMaster Requested;
        bool HasVideo, HasAudio;
        TSyncMaster Master;
        double Clock;
    };
    const TCase Cases[] = {
        {Video, true, true, Video, 1.0},       {Video, false, true, Audio, 2.0},
        {Audio, true, true, Audio, 2.0},       {Audio, true, false, External, 3.0},
        {External, true, true, External, 3.0}, {Video, false, false, Audio, 2.0},
    };
    for (const TCase& C : Cases) {
        Clocks.Request(C.Requested);
        EXPECT_EQ(Clocks.Master(C.HasVideo, C.HasAudio), C.Master)
            << int(C.Requested) << C.HasVideo << C.HasAudio;
        EXPECT_DOUBLE_EQ(Clocks.MasterNow(C.HasVideo, C.HasAudio), C.Clock);
    }
}

// A picture's stay against the master clock: far behind it is shown at once,
// far ahead it stays twice as long, less than a picture away it moves by a
// quarter of the difference (pictures settle within a refresh of the sound), closer than a
// refresh nothing changes; a video master or a jump of 10 s leaves it alone.
TEST_F(PlayState, PictureDelayFollowsTheMasterClock) {
    TPlaybackState S(Player, TPlayerTestAccess::Core(Player));
    S.Clock.Reset(TSyncMaster::Audio);
    S.Clock.Pause();  // the clocks stand still
    S.VideoStream = 0;
    S.AudioStream = 1;
    S.Clock.SetAudio(5.0, WallSeconds(), false);
    using enum TSyncMaster;
    const struct {
        TSyncMaster Master;
        double Diff, Delay;
    } Cases[] = {
        {Audio, -0.05, 0.0},  {Audio, 0.05, 0.08},   {Audio, 0.02, 0.045}, {Audio, -0.02, 0.035},
        {Audio, 0.005, 0.04}, {Audio, -0.005, 0.04}, {Audio, 20.0, 0.04},  {Video, 0.02, 0.04},
    };
    for (const auto& C : Cases) {
        S.Clock.Request(C.Master);
        S.Clock.SetVideo(5.0 + C.Diff);
        EXPECT_NEAR(TargetDelay(S, 0.04), C.Delay, 1e-9) << int(C.Master) << " " << C.Diff;
    }
}

TEST_F(PlayState, ClocksRunWithTheWallClock) {
    TPlaybackClocks S;
    S.Reset(TSyncMaster::Audio);
    // A new playback's clocks start at 0.
    EXPECT_NEAR(S.AudioNow(), 0, 0.05);
    EXPECT_NEAR(S.VideoNow(), 0, 0.05);
    // The clock moves by the wall time that passed (times its speed): at least
    // the time slept, at most the time measured around it, whatever the machine's load.
    using TWall = std::chrono::steady_clock;
    auto Seconds = [](TWall::duration D) { return std::chrono::duration<double>(D).count(); };
    TWall::time_point Start = TWall::now();
    S.SetExternal(5.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    double Now = S.ExternalNow();
    EXPECT_GE(Now, 5.1 - 0.002);
    EXPECT_LE(Now, 5.0 + Seconds(TWall::now() - Start) + 0.002);
    S.SetExternalSpeed(0.5);
    Start = TWall::now();
    const double Before = S.ExternalNow();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Now = S.ExternalNow();
    EXPECT_GE(Now - Before, 0.1 - 0.002);
    EXPECT_LE(Now - Before, 0.5 * Seconds(TWall::now() - Start) + 0.002);
    // Within 10 s a resync changes nothing; beyond, the clock jumps.
    S.ResyncExternal(Before + 9.0);
    EXPECT_LT(S.ExternalNow(), Before + 1.0);
    S.ResyncExternal(Before + 11.0);
    EXPECT_NEAR(S.ExternalNow(), Before + 11.0, 0.04);
}

TEST_F(PlayState, APausedClockStandsWhereItWasAndRunsOnFromThere) {
    // A file without sound follows the external clock: a pause that put it
    // back to where it was last set would hold the pictures after the resume
    // until the clock had caught up again.
    TPlaybackClocks S;
    S.Reset(TSyncMaster::External);
    S.SetExternal(5.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double Before = S.ExternalNow();
    S.Pause();
    const double Paused = S.ExternalNow();
    EXPECT_GE(Paused, Before);
    EXPECT_LT(Paused, Before + 0.05);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_DOUBLE_EQ(S.ExternalNow(), Paused);
    S.Pause();  // a second pause changes nothing
    EXPECT_DOUBLE_EQ(S.ExternalNow(), Paused);
    // Resumed, it runs on from there: the time it stood does not count.
    using TWall = std::chrono::steady_clock;
    const TWall::time_point Start = TWall::now();
    S.Resume(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const double Now = S.ExternalNow();
    EXPECT_GE(Now, Paused + 0.1 - 0.002);
    EXPECT_LE(Now, Paused + std::chrono::duration<double>(TWall::now() - Start).count() + 0.002);
}

TEST_F(PlayState, ExternalClockSpeedStaysWithinItsBounds) {
    TPlaybackState S(Player, TPlayerTestAccess::Core(Player));
    S.Clock.Reset(TSyncMaster::External);
    S.VideoStream = 0;
    S.VideoQ.Start();
    for (int I = 0; I < 200; ++I) S.AdjustExternalClockSpeed();  // starving: one flush packet queued
    EXPECT_DOUBLE_EQ(S.Clock.ExternalSpeed(), 0.9);
    for (int I = 0; I < 12; ++I) S.VideoQ.Put(Packet(1).get());
    for (int I = 0; I < 200; ++I) S.AdjustExternalClockSpeed();
    EXPECT_NEAR(S.Clock.ExternalSpeed(), 1.01, 1e-9);
    TStageMessage Out;
    for (int I = 0; I < 5; ++I) S.VideoQ.Get(Out, false);  // 8 left: neither starving nor full
    S.AdjustExternalClockSpeed();
    EXPECT_NEAR(S.Clock.ExternalSpeed(), 1.009, 1e-9);
}

}  // namespace
