// The demux thread: opening (and failing to), stream choice, the packets in
// the queues, the end of the input, seeking, and blocking calls that are
// cancelled or time out.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "PlayerTestSupport.h"
#include "base/MediaOpener.h"

using namespace corvane;
using namespace corvane::test;

namespace {

class ReadThread : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(LoadPlayerLibraries(Player)) << Player.LastErrorText();
        Player.SetTriggerEventInMainThread(false);
        Events.Attach(Player);
    }

    TSDLDrivers Drivers;
    TLogLines Log;
    TPlayerEvents Events;  // outlives the player, which reports to it
    TRADedizi Player;
};

// A local socket that takes connections and never says anything.
class TSilentServer {
  public:
    explicit TSilentServer(const std::string& Path) : FPath(Path) {
        FSocket = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un Address{};
        Address.sun_family = AF_UNIX;
        std::snprintf(Address.sun_path, sizeof Address.sun_path, "%s", Path.c_str());
        ::bind(FSocket, reinterpret_cast<sockaddr*>(&Address), sizeof Address);
        ::listen(FSocket, 4);
    }
    ~TSilentServer() {
        ::close(FSocket);
        ::unlink(FPath.c_str());
    }
    std::string Url() const { return "unix:" + FPath; }

  private:
    std::string FPath;
    int FSocket = -1;
};

}  // namespace

// A file that is missing, garbage or cut short fails with its reason, and the
// player is ready for the next medium.
TEST_F(ReadThread, BadFilesFailWithTheirReasonsAndLeaveThePlayerReady) {
    const std::string Garbage = Drivers.Dir() / "garbage.mp4";
    WriteWholeFile(Garbage, std::string(20000, '\x5a'));
    const std::string Truncated = Drivers.Dir() / "truncated.mp4";
    WriteWholeFile(Truncated, ReadWholeFile(Fixture("clip.mp4")).substr(0, 4000));
    const std::string Missing = Drivers.Dir() / "missing.mp4";
    struct TCase {
        std::string File;
        std::string Error;
    };
    const TCase Cases[] = {
        {Missing, Missing + ": No such file or directory"},
        {Garbage, Garbage + ": Invalid data found when processing input"},
        {Truncated, Truncated + ": Invalid data found when processing input"},
    };
    for (const TCase& C : Cases) {
        EXPECT_FALSE(Player.Open(C.File));
        EXPECT_FALSE(Player.Playing());
        EXPECT_EQ(Player.LastErrorText(), C.Error);
        EXPECT_TRUE(Log.Has(C.Error)) << Log.All();
    }
    ASSERT_TRUE(Player.Open(Fixture("clip.mp4"))) << Player.LastErrorText();
    EXPECT_EQ(Player.LastErrorText(), "");
    EXPECT_EQ(Player.VideoStreamIndex(), 0);
    EXPECT_EQ(Player.AudioStreamIndex(), 1);
}

TEST_F(ReadThread, UnknownFormatOptionIsLoggedAndIgnored) {
    // An option of another demuxer: the libraries know it, this input takes none of it.
    ASSERT_EQ(Player.SetOption("pixel_format", "yuv420p"), 0);
    EXPECT_EQ(Player.SetOption("no_such_option", "1"), AVERROR_OPTION_NOT_FOUND);
    ASSERT_TRUE(Player.Open(Fixture("clip.mp4"))) << Player.LastErrorText();
    EXPECT_TRUE(Log.Has("Option pixel_format not found, ignored.")) << Log.All();
    // The options went with that Open.
    Player.Stop(true);
    ASSERT_TRUE(Player.Open(Fixture("clip.mp4")));
    EXPECT_EQ(Log.Count("Option pixel_format not found, ignored."), 1);
}

TEST_F(ReadThread, SubtitlesComeWithPicturesOnly) {
    ASSERT_TRUE(Player.Open(Fixture("subtitled.mkv"))) << Player.LastErrorText();
    EXPECT_EQ(Player.VideoStreamIndex(), 0);
    EXPECT_EQ(Player.AudioStreamIndex(), 1);
    EXPECT_EQ(Player.SubtitleStreamIndex(), 2);
    Player.SetDisableVideo(true);
    ASSERT_TRUE(Player.Open(Fixture("subtitled.mkv"))) << Player.LastErrorText();
    EXPECT_EQ(Player.VideoStreamIndex(), -1);
    EXPECT_EQ(Player.AudioStreamIndex(), 1);
    EXPECT_EQ(Player.SubtitleStreamIndex(), -1);
}

// While the decoders wait, every packet of the input reaches its queue, in
// order, and the end of the input follows.
TEST_F(ReadThread, PacketsFlowIntoTheQueues) {
    // The file's packets, straight from it.
    std::vector<int64_t> Expected[2];
    {
        TInputFormatPtr Input;
        std::string Error;
        ASSERT_EQ(OpenMediaInput(Fixture("clip.mkv"), {}, Input, Error), 0) << Error;
        TPacketPtr P(av::av_packet_alloc());
        while (av::av_read_frame(Input.get(), P.get()) >= 0) {
            Expected[P->stream_index].push_back(P->dts);
            av::av_packet_unref(P.get());
        }
    }
    ASSERT_TRUE(Player.Open(Fixture("clip.mkv"), 0, true)) << Player.LastErrorText();
    TPlaybackState* S = StateOf(Player);
    ASSERT_NE(S, nullptr);
    // Paused: the sound takes nothing and the pictures stop after the first
    // ones; the queues fill until each holds enough, and the reader waits.
    ASSERT_TRUE(Events.WaitState(psPause));
    ASSERT_TRUE(WaitUntil([&] { return S->VideoQ.PacketCount() > 5 && S->AudioQ.PacketCount() > 5; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int Filled = S->VideoQ.PacketCount() + S->AudioQ.PacketCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(S->VideoQ.PacketCount() + S->AudioQ.PacketCount(), Filled);

    TPacketQueue* Queues[2] = {&S->VideoQ, &S->AudioQ};
    std::vector<int64_t> Taken[2];
    bool Ended[2] = {false, false};
    TStageMessage M;
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (int Q = 0; Q < 2; ++Q)
                while (!Ended[Q] && Queues[Q]->Get(M, false) == 1) {
                    if (M.Kind == TMessageKind::Flush) continue;
                    if (M.Kind == TMessageKind::End) {
                        Ended[Q] = true;
                        continue;
                    }
                    Taken[Q].push_back(M.Packet->dts);
                    EXPECT_EQ(M.Packet->stream_index, Q);
                }
            // Sound that the decoder does not hold back ends without a marker.
            return Ended[0] && (Ended[1] || (S->Reader.EndReached() && S->AudioQ.PacketCount() == 0));
        },
        20000));
    // Every sound packet, in order; the pictures after those the decoder took.
    EXPECT_EQ(Taken[1], Expected[1]);
    ASSERT_LE(Taken[0].size(), Expected[0].size());
    EXPECT_GE(Taken[0].size() + 8, Expected[0].size());
    EXPECT_TRUE(std::equal(Taken[0].begin(), Taken[0].end(), Expected[0].end() - Taken[0].size()));
    EXPECT_EQ(Log.Count("reach end of file: " + Fixture("clip.mkv")), 1);
}

// At the end the player reports psEnd once the queues are empty (and what they
// held has been shown and played); a seek
// starts the input again and its end is reported (and logged) again.
TEST_F(ReadThread, EndOfInputAndSeekBack) {
    ASSERT_TRUE(Player.Open(Fixture("clip.mp4"))) << Player.LastErrorText();
    TPlaybackState* S = StateOf(Player);
    ASSERT_TRUE(Events.WaitState(psEnd, 10000));
    EXPECT_TRUE(S->Reader.InputDrained());
    const std::string Message = "reach end of file: " + Fixture("clip.mp4");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(Log.Count(Message), 1);
    Player.Seek(0, true, 500000);
    EXPECT_FALSE(S->Reader.InputDrained());
    EXPECT_TRUE(Events.WaitState(psEnd, 10000, 2));
    EXPECT_EQ(Log.Count(Message), 2);
    // One psEnd per end of the input, not one per refresh.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int Ends = 0;
    for (TPlayState State : Events.States()) Ends += State == psEnd;
    EXPECT_EQ(Ends, 2);
}

// A blocking open that is stopped, or that takes longer than ReadTimeout, ends with its message.
TEST_F(ReadThread, BlockedOpenIsCancelledOrTimesOut) {
    TSilentServer Server(Drivers.Dir() / "silent.sock");
    std::atomic<bool> Stopped{false};
    std::thread Stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        Player.Stop(false);
        Stopped = true;
    });
    const auto Start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Player.Open(Server.Url()));
    Stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(3));
    EXPECT_TRUE(Stopped);
    EXPECT_TRUE(Log.Has("connecting/reading canceled")) << Log.All();
    EXPECT_FALSE(Player.Playing());

    Player.SetReadTimeout(300);
    EXPECT_FALSE(Player.Open(Server.Url()));
    EXPECT_TRUE(Log.Has("connecting/reading timeout")) << Log.All();
    EXPECT_FALSE(Player.Playing());
    // Ready for the next one.
    EXPECT_TRUE(Player.Open(Fixture("clip.mp4"))) << Player.LastErrorText();
}
