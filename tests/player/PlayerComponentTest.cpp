// The player component as a host uses it: libraries, events, the play range
// and its end actions, stream switching, capture, stopping and going away.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include "PlayerTestSupport.h"

using namespace corvane;
using namespace corvane::test;

namespace {

class Component : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(LoadPlayerLibraries(Player)) << Player.LastErrorText();
        Player.SetTriggerEventInMainThread(false);
        Events.Attach(Player);
    }

    TSDLDrivers Drivers;
    TLogLines Log;
    TPlayerEvents Events;
    TRADedizi Player;
};

// Pitch of the left channel of interleaved stereo 16-bit sound.
double PitchOf(const int16_t* Samples, size_t Frames) {
    int Side = 0, Crossings = 0;
    for (size_t F = 0; F < Frames; ++F) {
        const int V = Samples[2 * F];
        const int Now = V > 1600 ? 1 : V < -1600 ? -1 : Side;
        if (Side != 0 && Now != Side) ++Crossings;
        Side = Now;
    }
    return Frames ? Crossings / 2.0 * 44100 / Frames : 0;
}

// A local socket that serves the first part of a file and then says nothing more.
class TStallingServer {
  public:
    TStallingServer(const std::string& Path, const std::string& Content) : FPath(Path) {
        FSocket = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un Address{};
        Address.sun_family = AF_UNIX;
        std::snprintf(Address.sun_path, sizeof Address.sun_path, "%s", Path.c_str());
        ::bind(FSocket, reinterpret_cast<sockaddr*>(&Address), sizeof Address);
        ::listen(FSocket, 4);
        FThread = std::thread([this, Content] {
            FClient = ::accept(FSocket, nullptr, nullptr);
            if (FClient >= 0) (void)!::write(FClient, Content.data(), Content.size());
        });
    }
    ~TStallingServer() {
        ::shutdown(FSocket, SHUT_RDWR);
        FThread.join();
        if (FClient >= 0) ::close(FClient);
        ::close(FSocket);
        ::unlink(FPath.c_str());
    }
    std::string Url() const { return "unix:" + FPath; }

  private:
    std::string FPath;
    int FSocket = -1;
    int FClient = -1;
    std::thread FThread;
};

}  // namespace

TEST(ComponentLibraries, OpenNeedsTheLibraries) {
    TSDLDrivers Drivers;
    FFLoader.UnloadLibs(AllLibraries);
    TRADedizi Player;
    EXPECT_FALSE(Player.LibrariesLoaded());
    EXPECT_FALSE(Player.Open(Fixture("clip.mp4")));
    EXPECT_EQ(Player.LastErrorText(), "LibAV not loaded.");
    EXPECT_FALSE(Player.Playing());
    ASSERT_TRUE(Player.LoadLibraries("/nonexistent/LibAV", false)) << Player.LastErrorText();
    EXPECT_TRUE(Player.LibrariesLoaded());  // SDL was not asked for
    EXPECT_FALSE(Player.SDLLoaded());
    EXPECT_FALSE(Player.Open(Fixture("clip.mp4")));
    EXPECT_EQ(Player.LastErrorText(), "SDL not loaded.");
    ASSERT_TRUE(Player.LoadLibraries("/nonexistent/LibAV", true)) << Player.LastErrorText();
    int Major, Minor, Patch;
    Player.SDLVersion(Major, Minor, Patch);
    EXPECT_EQ(Major * 100 + Minor, 102);
    EXPECT_TRUE(Player.Open(Fixture("clip.mp4"))) << Player.LastErrorText();
}

// With TriggerEventInMainThread the handlers run in the main thread; positions
// that wait for it collapse into the newest, states arrive all and in order.
TEST_F(Component, EventsReachTheMainThreadPositionsCollapse) {
    Player.SetTriggerEventInMainThread(true);
    std::vector<int64_t> Positions;
    std::vector<TPlayState> States;
    bool AllInMain = true;
    Player.OnPosition = [&](TObject*, int64_t Pts) {
        AllInMain &= IsMainThread();
        Positions.push_back(Pts);
    };
    Player.OnState = [&](TObject*, TPlayState State) {
        AllInMain &= IsMainThread();
        States.push_back(State);
    };
    int64_t Duration = 0;
    int FrameWidth = 0, FrameHeight = 0;
    Player.OnFileOpen = [&](TObject*, int64_t ADuration, int AFrameWidth, int AFrameHeight, int& AScreenWidth,
                            int& AScreenHeight) {
        AllInMain &= IsMainThread();
        Duration = ADuration;
        FrameWidth = AFrameWidth;
        FrameHeight = AFrameHeight;
        AScreenWidth = 200;
        AScreenHeight = 150;
    };
    ASSERT_TRUE(Player.Open(Fixture("clip.mp4"))) << Player.LastErrorText();
    EXPECT_NEAR(Duration, 2000000, 60000);
    EXPECT_EQ(FrameWidth, 320);
    EXPECT_EQ(FrameHeight, 240);
    EXPECT_EQ(Player.ScreenWidth(), 200);
    EXPECT_EQ(Player.ScreenHeight(), 150);
    WaitUntil([&] { return Positions.size() >= 3; });
    // The main thread is busy for a while: the positions meanwhile become one.
    const size_t Before = Positions.size();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    ASSERT_TRUE(WaitUntil([&] { return !States.empty() && States.back() == psEnd; }));
    // The final position follows the end of the input's data.
    EXPECT_TRUE(WaitUntil([&] { return Positions.back() == 2000000; }, 2000));
    EXPECT_TRUE(AllInMain);
    ASSERT_GT(Positions.size(), Before + 1);
    EXPECT_GT(Positions[Before + 1] - Positions[Before - 1], 400000);
    // At most one per 20 ms of media time, but for the final one.
    for (size_t I = 1; I + 1 < Positions.size(); ++I)
        EXPECT_GT(Positions[I] - Positions[I - 1], 20000)
            << I << ": " << Positions[I - 1] << " " << Positions[I];
    ASSERT_GE(States.size(), 2u);
    EXPECT_EQ(States.front(), psPlay);
    EXPECT_LT(Positions.front(), 60000);  // from the first picture on
    Player.Stop(true);
    WaitUntil([&] { return States.back() == psStop; });
    EXPECT_EQ(States.back(), psStop);
}

// What happens at the end of the play range.
TEST_F(Component, EndActionsOfThePlayRange) {
    struct TCase {
        int Action;
        bool Playing, Paused;
        int64_t From, To;  // where the position then is (µs); From -1: no position
    };
    const TCase Cases[] = {
        {1, false, true, -1, 0},           // stop
        {2, true, false, 50000, 950000},   // rewind and play on: moving again, before the end
        {3, true, true, 750000, 1250000},  // pause
        {4, true, true, 0, 250000},        // pause and rewind
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Action);
        Events.Clear();
        Player.SetPlayDuration(1000000);
        Player.SetEndAction(C.Action);
        ASSERT_TRUE(Player.Open(Fixture("index.mkv"))) << Player.LastErrorText();
        ASSERT_TRUE(Events.WaitPosition(1000000, 10000));
        // What plays on is seen moving (a loaded machine may take a while
        // to start again); what stopped or paused stays so.
        if (C.Playing && !C.Paused) {
            EXPECT_TRUE(WaitUntil([&] { return Player.CurrentPosition() <= C.To; }, 5000));    // back
            EXPECT_TRUE(WaitUntil([&] { return Player.CurrentPosition() >= C.From; }, 5000));  // on again
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        EXPECT_EQ(Player.Playing(), C.Playing);
        EXPECT_EQ(Player.Paused(), C.Paused);
        if (C.From >= 0) {
            EXPECT_GE(Player.CurrentPosition(), C.From);
            EXPECT_LE(Player.CurrentPosition(), C.To);
        }
        Player.Stop(true);
    }
}

TEST_F(Component, StreamSwitching) {
    ASSERT_TRUE(Player.Open(Fixture("twoaudio.mkv"))) << Player.LastErrorText();
    ASSERT_EQ(Player.VideoStreamIndex(), 0);
    ASSERT_EQ(Player.AudioStreamIndex(), 1);
    struct TCase {
        int Kind;  // 0 video, 1 audio, 2 subtitle
        int Index;
        const char* Error;
    };
    const TCase Cases[] = {
        {0, 1, "the stream type is not matched."}, {1, 0, "the stream type is not matched."},
        {1, 7, "the stream index is invalid."},    {1, -1, "the stream index is invalid."},
        {2, 0, "the stream type is not matched."},  // no subtitles (allowed): the index is the pictures'
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(std::to_string(C.Kind) + ":" + std::to_string(C.Index));
        const bool Done = C.Kind == 0   ? Player.SetVideoStreamIndex(C.Index)
                          : C.Kind == 1 ? Player.SetAudioStreamIndex(C.Index)
                                        : Player.SetSubtitleStreamIndex(C.Index);
        EXPECT_FALSE(Done);
        EXPECT_EQ(Player.LastErrorText(), C.Error) << Player.VideoStreamIndex() << Player.AudioStreamIndex();
        EXPECT_TRUE(Log.Has(C.Error));
    }
    // The playback went on unchanged.
    EXPECT_EQ(Player.VideoStreamIndex(), 0);
    EXPECT_EQ(Player.AudioStreamIndex(), 1);
    EXPECT_TRUE(Events.WaitPosition(300000));
    const int64_t SwitchedAt = Player.CurrentPosition();
    EXPECT_TRUE(Player.SetAudioStreamIndex(2)) << Player.LastErrorText();
    EXPECT_EQ(Player.AudioStreamIndex(), 2);
    ASSERT_TRUE(Events.WaitState(psEnd, 10000));
    Player.Stop(true);
    // The second stream's 880 Hz ends the sound.
    const std::string Sound = ReadWholeFile(Drivers.SoundFile());
    const auto* Samples = reinterpret_cast<const int16_t*>(Sound.data());
    size_t Frames = Sound.size() / 4;
    while (Frames > 0 && std::abs(Samples[2 * (Frames - 1)]) < 300) --Frames;  // trailing silence
    ASSERT_GT(Frames, 4410u);
    EXPECT_NEAR(PitchOf(Samples + 2 * (Frames - 4410), 4410), 880, 15);
    EXPECT_LT(SwitchedAt, 700000);
}

TEST_F(Component, SubtitlesSwitchedOffAndOn) {
    ASSERT_TRUE(Player.Open(Fixture("subtitled.mkv"))) << Player.LastErrorText();
    ASSERT_EQ(Player.SubtitleStreamIndex(), 2);
    EXPECT_TRUE(Player.SetSubtitleStreamIndex(-1)) << Player.LastErrorText();
    EXPECT_EQ(Player.SubtitleStreamIndex(), -1);
    EXPECT_FALSE(Player.SetSubtitleStreamIndex(1));
    EXPECT_EQ(Player.LastErrorText(), "the stream type is not matched.");
    EXPECT_TRUE(Player.SetSubtitleStreamIndex(2)) << Player.LastErrorText();
    EXPECT_EQ(Player.SubtitleStreamIndex(), 2);
}

TEST_F(Component, CurrentFrameWithoutVideo) {
    ASSERT_TRUE(Player.Open(Fixture("audio.wav"))) << Player.LastErrorText();
    EXPECT_EQ(Player.VideoStreamIndex(), -1);
    int64_t Pts = 0;
    const TBitmap* Frame = Player.CurrentFrame(Pts);
    EXPECT_TRUE(Frame->Empty());
    EXPECT_EQ(Pts, -1);
    // Switching pictures on when there are none.
    EXPECT_FALSE(Player.SetVideoStreamIndex(0));
    EXPECT_EQ(Player.LastErrorText(), "the current stream is invalid.");
}

// A stop while the input hangs in a read ends the playback at once.
TEST_F(Component, StopWhileAReadHangs) {
    const std::string Stream = ReadWholeFile(Fixture("piece-first.ts"));
    TStallingServer Server(Drivers.Dir() / "stall.sock", Stream.substr(0, Stream.size() * 2 / 3));
    // The streams are found in what was sent; the stream analysis need not wait for more.
    ASSERT_EQ(Player.SetOption("analyzeduration", "300000"), 0);
    ASSERT_TRUE(Player.Open(Server.Url())) << Player.LastErrorText();
    // Everything sent has been read: the reader waits for more (inside a read
    // at every look for a while, not only between two quick reads).
    int Looks = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
            Looks = StateOf(Player) && StateOf(Player)->Reader.Reading() ? Looks + 1 : 0;
            if (Looks < 4) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return Looks >= 4;
        },
        15000));
    const auto Start = std::chrono::steady_clock::now();
    Player.Stop(true);
    EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(2));
    EXPECT_FALSE(Player.Playing());
    EXPECT_TRUE(Log.Has("connecting/reading broken")) << Log.All();
    EXPECT_TRUE(Events.WaitState(psStop, 1000));
}

// An open that waits for a FIFO nobody writes: a Stop from another thread
// cancels it; an Open called from its wait (the host's event loop runs there)
// cancels it too, and plays, while the waiting Open fails without touching the
// new playback.
TEST_F(Component, OpenThatWaitsIsCancelled) {
    const std::string Fifo = Drivers.Dir() / "fifo";
    ASSERT_EQ(::mkfifo(Fifo.c_str(), 0600), 0);

    std::thread Stopper([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        Player.Stop(false);
    });
    auto Start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Player.Open(Fifo));
    Stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(2));
    EXPECT_EQ(Player.LastErrorText(), Fifo + ": connecting/reading canceled");

    std::atomic<bool> Second{false};
    std::thread Opener([&Second, this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        CallInMainThread([&Second, this] { Second = Player.Open(Fixture("clip.mp4")); });
    });
    Start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Player.Open(Fifo));
    Opener.join();
    EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(3));
    ASSERT_TRUE(Second) << Player.LastErrorText();
    EXPECT_TRUE(Player.Playing());
    EXPECT_EQ(Player.FileName(), Fixture("clip.mp4"));
    EXPECT_TRUE(Events.WaitState(psEnd, 10000));
    Player.Stop(true);
    EXPECT_FALSE(Player.Playing());
}

// SDL has one video surface per process: a second player cannot take it.
TEST_F(Component, SecondPlayerOfTheProcessWaitsItsTurn) {
    ASSERT_TRUE(Player.Open(Fixture("clip.mp4"))) << Player.LastErrorText();
    TRADedizi Second;
    ASSERT_TRUE(Second.LoadLibraries("/elsewhere/LibAV", true)) << Second.LastErrorText();
    EXPECT_FALSE(Second.Open(Fixture("clip.mp4")));
    EXPECT_EQ(Second.LastErrorText(),
              "Another player of this process is playing: SDL has one video surface per process.");
    EXPECT_TRUE(Player.Playing());
    EXPECT_TRUE(Events.WaitPosition(200000));
    Player.Stop(true);
    EXPECT_TRUE(Second.Open(Fixture("clip.mp4"))) << Second.LastErrorText();
}

// A player that goes away while it plays stops first and raises nothing more.
TEST_F(Component, DestroyedWhilePlaying) {
    std::atomic<bool> Gone{false};
    std::atomic<int> AfterGone{0};
    {
        TRADedizi Doomed;
        ASSERT_TRUE(Doomed.LoadLibraries("/doomed/LibAV", true)) << Doomed.LastErrorText();
        Doomed.SetTriggerEventInMainThread(false);
        Doomed.OnPosition = [&](TObject*, int64_t) { AfterGone += Gone; };
        Doomed.OnState = [&](TObject*, TPlayState) { AfterGone += Gone; };
        Doomed.SetAudioHook(true);
        Doomed.OnAudioHook = [&](TObject*, int64_t, uint8_t*, int, int, int) { AfterGone += Gone; };
        Player.Stop(true);
        ASSERT_TRUE(Doomed.Open(Fixture("clip.mp4"))) << Doomed.LastErrorText();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        Gone = true;
    }
    EXPECT_EQ(AfterGone, 0);
}
