// Whole runs of a task: what the written files hold for the usual option
// sets, joined inputs, stream copy, two passes, stop requests, size limits
// and bad inputs.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "RunFixture.h"
#include "TestClip.h"
#include "TestSupport.h"

using namespace corvane;
using namespace corvane::testing;

#if defined(__SANITIZE_ADDRESS__)
// The media libraries are built without frame pointers: what they lose on a
// failure they do not clean up after (scripts/lsan.supp) is only recognised
// with the whole stack of its allocation.
extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}
// A failure the media libraries do not clean up after, which one test here
// causes on purpose: when the scale filter cannot set its scaler up for a
// frame (a picture too wide to scale), libswscale 6 leaks the contexts it made
// and libavfilter 8 the frame in hand, whether the frame was pushed into the
// graph or asked of it. Only this program ignores those: elsewhere a frame
// lost inside a graph is the kit's fault.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:sws_init_context\n"
           "leak:av_buffersrc_add_frame_flags\n"
           "leak:avfilter_graph_request_oldest\n";
}
#endif

namespace {

using Transcode = TRun;

constexpr double Frame = 1.0 / 25;  // one picture of the fixtures

// Copies a fixture into the test's folder, cut or damaged.
std::string Damaged(const std::filesystem::path& Dir, const std::string& Name, double KeepFraction,
                    double GarbageFrom = 1, double GarbageTo = 1) {
    std::string Data = test::ReadWholeFile(Fixture(Name));
    Data.resize(size_t(double(Data.size()) * KeepFraction));
    std::mt19937 Random(7);
    for (size_t I = size_t(double(Data.size()) * GarbageFrom); I < size_t(double(Data.size()) * GarbageTo);
         ++I)
        Data[I] = char(Random());
    const std::string Path = (Dir / ("damaged-" + Name)).string();
    test::WriteWholeFile(Path, Data);
    return Path;
}

// A stream served over a local TCP connection, as a network source serves it:
// Head bytes at once, then the rest in slices of Slice bytes, one every Pause,
// and the end. With Slice 0 nothing follows the head: the connection stalls
// until the server goes, or until Guard has passed, so that a read nothing
// cuts ends the test instead of hanging it.
class TServedStream {
  public:
    TServedStream(std::string Data, size_t Head, size_t Slice = 0,
                  std::chrono::milliseconds Pause = std::chrono::milliseconds(0),
                  std::chrono::milliseconds Guard = std::chrono::seconds(10))
        : FData(std::move(Data)),
          FHead(std::min(Head, FData.size())),
          FSlice(Slice),
          FPause(Pause),
          FGuard(Guard) {
        FListener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in Address{};
        Address.sin_family = AF_INET;
        Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t Size = sizeof Address;
        EXPECT_EQ(::bind(FListener, reinterpret_cast<sockaddr*>(&Address), Size), 0);
        EXPECT_EQ(::listen(FListener, 1), 0);
        EXPECT_EQ(::getsockname(FListener, reinterpret_cast<sockaddr*>(&Address), &Size), 0);
        FPort = ntohs(Address.sin_port);
        FThread = std::thread([this] { Serve(); });
    }
    ~TServedStream() {
        {
            std::lock_guard Guard(FLock);
            FClosing = true;
        }
        FChanged.notify_all();
        FThread.join();
        ::close(FListener);
    }
    std::string Url() const { return "tcp://127.0.0.1:" + std::to_string(FPort); }

  private:
    // Waits for the server's end for at most Time; true once it is going.
    bool Closing(std::chrono::milliseconds Time) {
        std::unique_lock Guard(FLock);
        return FChanged.wait_for(Guard, Time, [this] { return FClosing; });
    }
    bool Send(int Socket, size_t From, size_t Count) {
        while (Count > 0) {
            const ssize_t Sent = ::send(Socket, FData.data() + From, Count, MSG_NOSIGNAL);
            if (Sent <= 0) return false;
            From += size_t(Sent);
            Count -= size_t(Sent);
        }
        return true;
    }
    void Serve() {
        int Socket = -1;
        for (pollfd Wait{FListener, POLLIN, 0}; Socket < 0 && !Closing(std::chrono::milliseconds(0));)
            if (::poll(&Wait, 1, 50) > 0) Socket = ::accept(FListener, nullptr, nullptr);
        if (Socket < 0) return;
        bool Open = Send(Socket, 0, FHead);
        if (FSlice == 0) {
            Closing(FGuard);
        } else {
            for (size_t At = FHead; Open && At < FData.size() && !Closing(FPause); At += FSlice)
                Open = Send(Socket, At, std::min(FSlice, FData.size() - At));
        }
        ::close(Socket);
    }

    const std::string FData;
    const size_t FHead, FSlice;
    const std::chrono::milliseconds FPause, FGuard;
    int FListener = -1;
    int FPort = 0;
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FClosing = false;
    std::thread FThread;
};

// Seconds of a 440 Hz tone as raw sound: 16-bit little-endian mono samples at 8000 Hz.
std::string RawTone(double Seconds) {
    std::string Data;
    for (int I = 0; I < int(Seconds * 8000); ++I) {
        const auto Sample = int16_t(std::lround(8000 * std::sin(2 * M_PI * 440 * I / 8000.0)));
        Data += char(Sample & 0xff);
        Data += char((Sample >> 8) & 0xff);
    }
    return Data;
}

}  // namespace

// The usual option sets: what the file holds is what the options asked for.
TEST_F(Transcode, OptionSets) {
    const struct {
        const char* Name;
        const char* Input;
        const char* InputOptions;
        const char* Output;
        const char* Options;
        int Frames, Width, Height;
        const char* Video;
        const char* Audio;
        double Duration;
        double
            AvTolerance;  // largest distance of the audio's start and end from the video's; < 0: not checked
        const char* Language = "";  // of the output's audio stream
    } Cases[] = {
        {"encoded", "run.mkv", "", "plain.mp4", "-c:v mpeg4 -c:a aac", 50, 320, 240, "mpeg4", "aac", 2.0,
         Frame},
        // The last picture (1.96 s) is nearest to the slot at 2.0 s.
        {"size and rate", "run.mkv", "", "small.mkv", "-c:v mpeg4 -s 160x120 -r 10 -c:a mp2", 21, 160, 120,
         "mpeg4", "mp2", 2.1, 0.11},
        {"recording time", "run.mkv", "", "short.mp4", "-t 1 -c:v mpeg4 -c:a aac", 25, 320, 240, "mpeg4",
         "aac", 1.0, Frame},
        {"start and time", "run.mkv", "-ss 0.5", "middle.mp4", "-t 1 -c:v mpeg4 -c:a aac", 25, 320, 240,
         "mpeg4", "aac", 1.0, Frame},
        {"filter chains", "run.mkv", "", "filtered.mkv",
         "-c:v mpeg4 -vf hflip,scale=96:64 -c:a mp2 -af volume=0.5,aresample=22050", 50, 96, 64, "mpeg4",
         "mp2", 2.0, Frame},
        {"frame limit", "run.mkv", "", "frames.mkv", "-frames:v 10 -c:v mpeg4 -c:a mp2", 10, 320, 240,
         "mpeg4", "mp2", 0.4, 0.2},
        {"stream copy", "clip.mkv", "", "copy.mp4", "-c copy", 50, 320, 240, "h264", "mp3", 2.0, Frame},
        {"second audio stream", "twoaudio.mkv", "", "second.mkv", "-map 0:v -map 0:a:1 -c:v mpeg4 -c:a mp2",
         25, 320, 240, "mpeg4", "mp2", 1.0, Frame, "ger"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        NewTask();
        ASSERT_EQ(In(Fixture(C.Input), C.InputOptions), 0) << Task.LastErrorText;
        ASSERT_EQ(Out(C.Output, C.Options), 0) << Task.LastErrorText;
        ASSERT_EQ(Run(), "");
        EXPECT_TRUE(Task.Completed);

        const TProbed File = Probe(Path(C.Output));
        ASSERT_TRUE(File.Opened) << File.Error;
        const TProbedStream& Video = File.Of(AVMEDIA_TYPE_VIDEO);
        const TProbedStream& Audio = File.Of(AVMEDIA_TYPE_AUDIO);
        EXPECT_EQ(Video.Codec, C.Video);
        EXPECT_EQ(Video.Packets, C.Frames);
        EXPECT_EQ(Video.Width, C.Width);
        EXPECT_EQ(Video.Height, C.Height);
        EXPECT_NEAR(Video.Duration(), C.Duration, Frame + 0.001);
        EXPECT_TRUE(Video.Monotonic);
        EXPECT_EQ(Audio.Codec, C.Audio);
        EXPECT_TRUE(Audio.Monotonic);
        EXPECT_EQ(File.Count(AVMEDIA_TYPE_AUDIO), 1);
        if (C.AvTolerance >= 0) {
            EXPECT_NEAR(Audio.Start, Video.Start, C.AvTolerance);
            EXPECT_NEAR(Audio.End, Video.End, C.AvTolerance);
        }
        if (*C.Language) {
            EXPECT_EQ(Audio.Tags.count("language") ? Audio.Tags.at("language") : "", C.Language);
        }
    }
}

// Constant-rate output duplicates pictures to reach its rate; variable-rate
// output drops those that would come too early; passthrough and "drop" keep
// every picture once (the latter without timestamps: the muxer makes its own).
TEST_F(Transcode, DuplicatesAndDrops) {
    const struct {
        const char* Options;
        int Frames, Duplicated, Dropped;
        const char* Logged;
    } Cases[] = {
        {"-c:v mpeg4 -an -vsync 1 -r 30", 60, 10, 0, "*** 1 dup!"},
        {"-c:v mpeg4 -an -vsync 2 -r 10", 21, 0, 29, "*** drop!"},
        {"-c:v mpeg4 -an -vsync passthrough -r 30", 50, 0, 0, nullptr},
        {"-c:v mpeg4 -an -vsync drop -r 30", 50, 0, 0, nullptr},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Options);
        NewTask();
        Log.Records.clear();
        ASSERT_EQ(In(Fixture("run.mkv")), 0) << Task.LastErrorText;
        ASSERT_EQ(Out("rate.mp4", C.Options), 0) << Task.LastErrorText;
        ASSERT_EQ(Run(), "");
        const TProbedStream Video = Probe(Path("rate.mp4")).Of(AVMEDIA_TYPE_VIDEO);
        EXPECT_EQ(Video.Packets, C.Frames);
        EXPECT_TRUE(Video.Monotonic);
        EXPECT_EQ(Task.FramesDuplicated, C.Duplicated);
        EXPECT_EQ(Task.FramesDropped, C.Dropped);
        if (C.Logged) {
            EXPECT_TRUE(Log.Has(llVerbose, C.Logged));
        }
    }
}

// A graph of two inputs is fed from whichever input it waits for; the shorter
// input's last picture stays until the longer one ends.
TEST_F(Transcode, ComplexGraphOfTwoInputs) {
    ASSERT_EQ(In(Fixture("run.mkv")), 0) << Task.LastErrorText;
    ASSERT_EQ(In(Fixture("twoaudio.mkv")), 1) << Task.LastErrorText;
    ASSERT_EQ(Out("overlay.mkv",
                  "-filter_complex [1:v]scale=80:60[small];[0:v][small]overlay=10:10[v] -map [v] -map 0:a "
                  "-c:v mpeg4 -c:a mp2"),
              0)
        << Task.LastErrorText;
    ASSERT_EQ(Run(), "");
    EXPECT_TRUE(Task.Completed);
    const TProbed File = Probe(Path("overlay.mkv"));
    const TProbedStream& Video = File.Of(AVMEDIA_TYPE_VIDEO);
    EXPECT_EQ(Video.Packets, 50);
    EXPECT_EQ(Video.Width, 320);
    EXPECT_TRUE(Video.Monotonic);
    EXPECT_NEAR(File.Of(AVMEDIA_TYPE_AUDIO).End, Video.End, Frame);
}

// Forced key frames fall on the first picture at or after each time.
TEST_F(Transcode, ForcedKeyFrames) {
    ASSERT_EQ(In(Fixture("run.mkv")), 0) << Task.LastErrorText;
    ASSERT_EQ(Out("keys.mkv", "-c:v mpeg4 -g 300 -force_key_frames 0.5,1.2 -an"), 0) << Task.LastErrorText;
    ASSERT_EQ(Run(), "");
    const std::vector<double> Keys = Probe(Path("keys.mkv")).Of(AVMEDIA_TYPE_VIDEO).KeyTimes;
    ASSERT_EQ(Keys.size(), 3u);
    EXPECT_NEAR(Keys[0], 0.0, 0.001);
    EXPECT_NEAR(Keys[1], 0.52, 0.001);
    EXPECT_NEAR(Keys[2], 1.2, 0.001);
}

// Two inputs into one output: the second starts where the longest stream of
// the first ended (its sound, a little longer than its pictures: the gap is
// filled with one picture), frame numbers go on, and the first input's
// decoders are gone once it ended; the later input is converted to the first
// one's format.
TEST_F(Transcode, JoinedInputs) {
    ASSERT_EQ(In(Fixture("vga.mkv")), 0) << Task.LastErrorText;
    ASSERT_EQ(In(Fixture("hd.mkv")), 1) << Task.LastErrorText;
    ASSERT_EQ(Out("joined.mp4", "-c:v mpeg4 -c:a aac", true), 0) << Task.LastErrorText;
    ASSERT_EQ(Run(), "");
    EXPECT_TRUE(Task.Completed);
    for (int I = 0; I < Task.InputStreams.Count(); ++I) {
        SCOPED_TRACE(I);
        EXPECT_EQ(InStream(I).StreamReleased, InStream(I).FileIndex == 0);
        EXPECT_TRUE(InStream(I).DecoderClosed);
    }
    EXPECT_EQ(OutStream(2).FrameNumber, 21);

    const TProbed File = Probe(Path("joined.mp4"));
    const TProbedStream& Video = File.Of(AVMEDIA_TYPE_VIDEO);
    const TProbedStream& Audio = File.Of(AVMEDIA_TYPE_AUDIO);
    EXPECT_EQ(Video.Packets, 21);
    EXPECT_EQ(Video.Width, 640);
    EXPECT_EQ(Video.Height, 480);
    EXPECT_TRUE(Video.Monotonic);
    EXPECT_TRUE(Audio.Monotonic);
    EXPECT_EQ(Audio.Channels, 2);
    EXPECT_NEAR(Video.Duration(), 0.84, Frame + 0.001);
    EXPECT_NEAR(Audio.End, Video.End, Frame);
}

// A join holds the decoding state of one input at a time: a later input's
// decoders and graphs are made when its turn comes, and until then it waits
// closed (no demuxer, no file, only its description); an ended input's are
// freed (its decoders closed, its graphs and the pictures its decoders kept
// gone, its file and demuxer closed), while every input stays described.
TEST_F(Transcode, JoinHoldsTheStateOfOneInputAtATime) {
    Task.InputsKeptOpen = 1;
    for (int I = 0; I < 3; ++I) ASSERT_EQ(In(Fixture("vga.mkv")), I) << Task.LastErrorText;
    ASSERT_EQ(Out("joined.mp4", "-c:v mpeg4 -c:a aac", true), 0) << Task.LastErrorText;
    for (int I = 1; I < 3; ++I) {
        EXPECT_TRUE(Task.InputFiles[I]->Reopen);
        EXPECT_EQ(Task.InputFiles[I]->Ctx->iformat, nullptr);
        EXPECT_EQ(Task.InputFiles[I]->Ctx->pb, nullptr);
        EXPECT_EQ(Task.InputFiles[I]->Ctx->nb_streams, 2u);
    }
    std::set<std::string> Faults;
    std::set<int> InputsSeen;
    Task.OnFrameInputHook = [&](TObject*, TAVPicture*, int, int, int, int, int64_t) {
        // The input whose picture this is: the one whose decoders are open.
        std::set<int> Open;
        for (const auto& Ist : Task.InputStreams)
            if (Ist->DecodingNeeded && av::avcodec_is_open(Ist->CodecContext.get()))
                Open.insert(Ist->FileIndex);
        if (Open.size() != 1) {
            Faults.insert(std::to_string(Open.size()) + " inputs with open decoders");
            return;
        }
        const int Current = *Open.begin();
        InputsSeen.insert(Current);
        const std::string During = " during input " + std::to_string(Current);
        for (const auto& Ist : Task.InputStreams)
            if (Ist->FileIndex < Current && (Ist->BufferPool->FreeCount() || Ist->BufferPool->InUseCount()))
                Faults.insert("kept pictures of input " + std::to_string(Ist->FileIndex) + During);
        for (int I = 0; I < Task.InputFiles.Count(); ++I)
            if (I != Current && (Task.InputFiles[I]->Ctx->pb || Task.InputFiles[I]->Ctx->iformat))
                Faults.insert("open file or demuxer of input " + std::to_string(I) + During);
        for (const auto& Graph : Task.FilterGraphs)
            if ((Graph->Graph != nullptr) != (Graph->Inputs[0]->Ist->FileIndex == Current))
                Faults.insert("graph of input " + std::to_string(Graph->Inputs[0]->Ist->FileIndex) + During);
    };
    ASSERT_EQ(Run(), "");
    EXPECT_EQ(InputsSeen, (std::set<int>{0, 1, 2}));
    EXPECT_TRUE(Faults.empty()) << *Faults.begin();
    EXPECT_GE(Probe(Path("joined.mp4")).Of(AVMEDIA_TYPE_VIDEO).Packets, 3 * 10);  // every picture
    for (int I = 0; I < 3; ++I) EXPECT_NE(Task.InputFiles[I]->Ctx, nullptr);      // still described
}

// A joined input opened again at its turn must be what it was: one replaced
// or removed meanwhile fails the task with the reason, and no output is left.
TEST_F(Transcode, JoinedInputChangedBeforeItsTurnFailsTheTask) {
    const struct {
        const char* Change;
        const char* Reason;
    } Cases[] = {{"replaced", "its streams changed since it was opened"}, {"removed", "second.mkv"}};
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Change);
        NewTask();
        Task.InputsKeptOpen = 1;
        const std::string Second = Path("second.mkv");
        std::filesystem::copy_file(Fixture("vga.mkv"), Second,
                                   std::filesystem::copy_options::overwrite_existing);
        ASSERT_EQ(In(Fixture("vga.mkv")), 0) << Task.LastErrorText;
        ASSERT_EQ(In(Second), 1) << Task.LastErrorText;
        ASSERT_EQ(Out("joined.mp4", "-c:v mpeg4 -c:a aac", true), 0) << Task.LastErrorText;
        if (std::string(C.Change) == "replaced")
            std::filesystem::copy_file(Fixture("tone.wav"), Second,
                                       std::filesystem::copy_options::overwrite_existing);
        else
            std::filesystem::remove(Second);
        const std::string Message = Run();
        EXPECT_NE(Message.find(C.Reason), std::string::npos) << Message;
        EXPECT_FALSE(std::filesystem::exists(Path("joined.mp4")));
    }
}

// Short raw H.264 inputs joined: the decoder gives their pictures only when
// it is drained at each input's end, and the packets carry no time. Every
// picture of every input is kept, one after the other, whether the output
// keeps a constant rate (MP4) or the pictures' own times (Matroska).
TEST_F(Transcode, JoinKeepsEveryPictureOfShortRawInputs) {
    for (const int Pictures : {1, 3}) {
        fixtures::TClipRecipe Recipe;
        Recipe.Format = "h264";
        Recipe.VideoCodec = "libx264";
        Recipe.Width = 64;
        Recipe.Height = 48;
        Recipe.Seconds = Pictures * Frame;
        Recipe.FileName = Path("short" + std::to_string(Pictures) + ".h264");
        std::string Error;
        ASSERT_TRUE(fixtures::WriteTestClip(Recipe, Error)) << Error;
        for (const char* Output : {"joined.mp4", "joined.mkv"}) {
            SCOPED_TRACE(std::to_string(Pictures) + " pictures into " + Output);
            NewTask();
            for (int I = 0; I < 3; ++I) ASSERT_EQ(In(Recipe.FileName), I) << Task.LastErrorText;
            ASSERT_EQ(Out(Output, "-c:v mpeg4", true), 0) << Task.LastErrorText;
            ASSERT_EQ(Run(), "");
            EXPECT_EQ(Logged("*** drop!"), 0);
            const TProbedStream Video = Probe(Path(Output)).Of(AVMEDIA_TYPE_VIDEO);
            EXPECT_EQ(Video.Packets, 3 * Pictures);
            EXPECT_TRUE(Video.Monotonic);
            EXPECT_NEAR(Video.Duration(), 3 * Pictures * Frame, 0.002);
        }
    }
}

// Joined inputs keep their chapters, each input's where its block begins on
// the output's timeline (known only once the input before has ended), as the
// chapter mapping says: every input's, one input's, or none. The muxer takes
// them with its trailer. (Matroska keeps a first chapter that starts later
// than 0; the rips' tests read MP4 chapters.)
TEST_F(Transcode, JoinedInputsKeepTheirChapters) {
    const struct {
        const char* Options;
        std::vector<std::string> Titles;  // of the chapters written, in order
        int FirstInput;                   // whose chapters come first
    } Cases[] = {
        {"", {"Opening", "Closing", "Opening", "Closing"}, 0},
        {"-map_chapters 1", {"Opening", "Closing"}, 1},
        {"-map_chapters -1", {}, 0},
        {"-map_metadata:c -1", {"", "", "", ""}, 0},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Options);
        NewTask();
        ASSERT_EQ(In(Fixture("chapters.mkv")), 0) << Task.LastErrorText;
        ASSERT_EQ(In(Fixture("chapters.mkv")), 1) << Task.LastErrorText;
        ASSERT_EQ(Out("joined.mkv", std::string("-c:v mpeg4 -c:a aac ") + C.Options, true), 0)
            << Task.LastErrorText;
        ASSERT_EQ(Run(), "");
        const TProbed File = Probe(Path("joined.mkv"));
        ASSERT_EQ(File.Chapters.size(), C.Titles.size());
        if (C.Titles.empty()) continue;
        // Where the second input begins: the end of the first one's longest stream.
        const double Join = File.Chapters[C.FirstInput == 0 ? 2 : 0].Start;
        EXPECT_NEAR(Join, 2.0, 0.05);
        const double End = std::max(File.Of(AVMEDIA_TYPE_VIDEO).End, File.Of(AVMEDIA_TYPE_AUDIO).End);
        for (size_t I = 0; I < C.Titles.size(); ++I) {
            SCOPED_TRACE(I);
            const TProbedChapter& Chapter = File.Chapters[I];
            const double Block = C.FirstInput == 1 || I >= 2 ? Join : 0;
            EXPECT_EQ(Chapter.Title, C.Titles[I]);
            EXPECT_NEAR(Chapter.Start, Block + (I % 2 ? 1.0 : 0.0), 0.001);
            if (I + 1 < C.Titles.size())
                EXPECT_NEAR(Chapter.End, File.Chapters[I + 1].Start, 0.001);
            else
                EXPECT_TRUE(Chapter.End <= End + 0.001 && Chapter.End > End - 0.05)
                    << Chapter.End << " " << End;
        }
    }
}

// A stop request from another thread ends the run; the writes under way
// finish, the file gets its trailer and the run its final report.
TEST_F(Transcode, StopRequest) {
    ASSERT_EQ(In(Fixture("run.mkv")), 0) << Task.LastErrorText;
    ASSERT_EQ(Out("stopped.mp4", "-c:v mpeg4 -q:v 1 -c:a aac"), 0) << Task.LastErrorText;
    // An output of a later part of the input that the stop comes before: it holds nothing and is not made.
    ASSERT_EQ(Out("later.mp4", "-c:v mpeg4 -an -vf trim=start=100"), 1) << Task.LastErrorText;
    std::mutex Lock;
    std::condition_variable Changed;
    bool Reached = false, Released = false;
    std::atomic<int> Pictures{0};
    Task.OnFrameOutputHook = [&](TObject*, TAVPicture*, int, int, int, int, int64_t) {
        if (++Pictures != 5) return;
        std::unique_lock<std::mutex> Guard(Lock);
        Reached = true;
        Changed.notify_all();
        Changed.wait(Guard, [&] { return Released; });
    };
    std::string Raised;
    std::thread Worker([&] { Raised = Run(); });
    {
        std::unique_lock<std::mutex> Guard(Lock);
        Changed.wait(Guard, [&] { return Reached; });
        Task.Aborted = true;
        Released = true;
        Changed.notify_all();
    }
    Worker.join();
    EXPECT_EQ(Raised, "");
    EXPECT_FALSE(Task.Completed);
    EXPECT_EQ(Pictures, 5);
    EXPECT_EQ(Logged("video:"), 1);  // the final report's summary

    const TProbed File = Probe(Path("stopped.mp4"));
    ASSERT_TRUE(File.Opened) << File.Error;
    EXPECT_GE(File.Of(AVMEDIA_TYPE_VIDEO).Packets, 4);
    EXPECT_LT(File.Of(AVMEDIA_TYPE_VIDEO).Packets, 10);
    std::vector<std::string> Left;
    for (const auto& Entry : std::filesystem::directory_iterator(Path("")))
        Left.push_back(Entry.path().filename().string());
    EXPECT_EQ(Left, std::vector<std::string>{"stopped.mp4"});
}

// A stop while an input's read waits for data (a stalled network stream):
// the read is cut, the run ends as stopped, and the file gets its trailer.
TEST_F(Transcode, StopWhileAReadWaits) {
    struct TStallingIO : TCustomIO {
        std::string Data;
        size_t Position = 0;
        TCustomFFmpeg* Task = nullptr;
        std::atomic<bool>* Waiting = nullptr;
        int Read(uint8_t* Buffer, int Size) override {
            if (Position >= Data.size() * 3 / 4 && Task->InputFiles.Count() > 0) {
                // As a network read does, it waits and looks at the demuxer's interrupt check.
                *Waiting = true;
                const AVIOInterruptCB Check = Task->InputFiles[0]->Ctx->interrupt_callback;
                for (int Slice = 0; Slice < 20000; ++Slice) {
                    if (Check.callback && Check.callback(Check.opaque)) return AVERROR_EXIT;
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                return AVERROR(ETIMEDOUT);  // never cut: the run fails with it
            }
            const int Take = int(std::min<size_t>(size_t(Size), Data.size() - Position));
            std::memcpy(Buffer, Data.data() + Position, size_t(Take));
            Position += size_t(Take);
            return Take ? Take : AVERROR_EOF;
        }
        bool Seekable() const override { return false; }
    };
    std::atomic<bool> Waiting{false};
    RegisterAddressHandler(
        {"stalling:", [&](const std::string&, int, std::unique_ptr<TCustomIO>& IO, std::string&) {
             auto Stalling = std::make_unique<TStallingIO>();
             Stalling->Data = test::ReadWholeFile(Fixture("run.mkv"));
             Stalling->Task = &Task;
             Stalling->Waiting = &Waiting;
             IO = std::move(Stalling);
             return 0;
         }});
    ASSERT_GE(In("stalling:run.mkv"), 0) << Task.LastErrorText;
    ASSERT_GE(Out("waited.mkv", "-c:v mpeg4 -c:a mp2"), 0) << Task.LastErrorText;
    std::string Raised;
    std::thread Worker([&] { Raised = Run(); });
    while (!Waiting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Task.Aborted = true;
    Worker.join();
    UnregisterAddressHandler("stalling:");
    EXPECT_EQ(Raised, "");
    EXPECT_FALSE(Task.Completed);
    EXPECT_EQ(Logged("Connection timed out"), 0);
    const TProbed File = Probe(Path("waited.mkv"));
    ASSERT_TRUE(File.Opened) << File.Error;
    EXPECT_GT(File.Of(AVMEDIA_TYPE_VIDEO).Packets, 5);
}

// A network input whose source stalls after a little sound: the protocol's
// blocked read (which asks the input's own interrupt check, not the stage's)
// ends with a stop, with the end of the run while the read waits (the run
// cuts its readers' reads as it cleans up), and with the input's read
// timeout. The timeout holds on its own while a second network input, served
// slowly, is read all the time: that one is read to its end meanwhile.
TEST_F(Transcode, StalledNetworkReadIsCut) {
    enum TEnd { ByStop, ByRunEnd, ByTimeout };
    const struct {
        const char* Name;
        TEnd End;
        const char* Output;
        int32_t ReadTimeout;  // ms
    } Cases[] = {
        {"stop", ByStop, "-c:a pcm_s16le", 30000},
        {"end of the run", ByRunEnd, "-c:a pcm_s16le -t 0.12", 30000},
        {"read timeout", ByTimeout, "-map 0:a -map 1:a -c:a pcm_s16le", 300},
    };
    // The probing reads no more than the first packets.
    const std::string Raw = "-f s16le -ar 8000 -analyzeduration 100000";
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        NewTask();
        Log.Records.clear();
        Task.ReadTimeout = Case.ReadTimeout;
        // A quarter of a second of sound (six packets of the demuxer, fewer
        // than its reader reads ahead), then nothing.
        TServedStream Stalled(RawTone(0.24), 3840);
        // Four seconds, over about two: the second input has a read under way nearly all the time.
        TServedStream Slow(RawTone(4), 4096, 800, std::chrono::milliseconds(25));
        ASSERT_EQ(In(Stalled.Url(), Raw), 0) << Task.LastErrorText;
        if (Case.End == ByTimeout) {
            ASSERT_EQ(In(Slow.Url(), Raw), 1) << Task.LastErrorText;
        }
        ASSERT_EQ(Out("served.mkv", Case.Output), 0) << Task.LastErrorText;

        // Whether the stalled input's read has waited for 200 ms (its marker
        // tells since when); waits up to three seconds for it.
        auto ReadWaits = [&] {
            const TInputInterrupt& Marker = *Task.InputFiles[0]->Interrupt;
            for (int Tries = 0; Tries < 300; ++Tries) {
                const int64_t Since = Marker.StartTime.load();
                if (Since != INT64_MAX && av::av_gettime() - Since > 200000) return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            return false;
        };
        // The run ends while the read waits: the first sound is held until then.
        std::atomic<bool> Waited{false};
        if (Case.End == ByRunEnd)
            Task.OnAudioInputHook = [&](TObject*, int64_t, uint8_t*, int, int, int, AVSampleFormat) {
                if (!Waited.exchange(true)) {
                    EXPECT_TRUE(ReadWaits());
                }
            };

        const auto Start = std::chrono::steady_clock::now();
        std::string Raised;
        std::thread Worker([&] { Raised = Run(); });
        if (Case.End == ByStop) {
            EXPECT_TRUE(ReadWaits());
            Task.Aborted = true;
        }
        Worker.join();
        const double Took = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();

        EXPECT_LT(Took, 5.0);  // not cut: the stalled server's guard ends the read after ten
        EXPECT_EQ(Raised, "");
        EXPECT_EQ(Task.Completed, Case.End != ByStop);
        EXPECT_EQ(Logged("connecting/reading timeout"), Case.End == ByTimeout ? 1 : 0);
        const TProbed File = Probe(Path("served.mkv"));
        ASSERT_TRUE(File.Opened) << File.Error;
        ASSERT_EQ(File.Streams.size(), Case.End == ByTimeout ? 2u : 1u);
        const double Expected = Case.End == ByRunEnd ? 0.12 : 0.24;
        EXPECT_NEAR(File.Streams[0].Duration(), Expected, 0.02);
        if (Case.End == ByTimeout) {
            EXPECT_NEAR(File.Streams[1].Duration(), 4.0, 0.02);
        }
    }
}

// A size limit ends one output; the other goes on to the end.
TEST_F(Transcode, SizeLimitEndsOneOutput) {
    ASSERT_EQ(In(Fixture("run.mkv")), 0) << Task.LastErrorText;
    ASSERT_EQ(Out("limited.mp4", "-c:v mpeg4 -b:v 1M -c:a mp2 -fs 40000"), 0) << Task.LastErrorText;
    ASSERT_EQ(Out("full.mp4", "-c:v mpeg4 -b:v 1M -c:a mp2"), 1) << Task.LastErrorText;
    ASSERT_EQ(Run(), "");
    EXPECT_TRUE(Task.Completed);
    const TProbed Limited = Probe(Path("limited.mp4"));
    const TProbed Full = Probe(Path("full.mp4"));
    ASSERT_TRUE(Limited.Opened) << Limited.Error;
    EXPECT_EQ(Full.Of(AVMEDIA_TYPE_VIDEO).Packets, 50);
    EXPECT_GT(Limited.Of(AVMEDIA_TYPE_VIDEO).Packets, 0);
    EXPECT_LT(Limited.Of(AVMEDIA_TYPE_VIDEO).Packets, 25);
    EXPECT_LT(std::filesystem::file_size(Path("limited.mp4")), 80000u);
}

// With "shortest" the first stream that ends ends the file's others.
TEST_F(Transcode, Shortest) {
    ASSERT_EQ(In(Fixture("tone.wav")), 0) << Task.LastErrorText;
    ASSERT_EQ(In(Fixture("clip.mkv")), 1) << Task.LastErrorText;
    ASSERT_EQ(Out("shortest.mkv", "-map 0:a -map 1:v -shortest -c:v mpeg4 -c:a mp2"), 0)
        << Task.LastErrorText;
    ASSERT_EQ(Run(), "");
    const TProbed File = Probe(Path("shortest.mkv"));
    EXPECT_NEAR(File.Of(AVMEDIA_TYPE_AUDIO).Duration(), 1.0, 0.05);
    EXPECT_NEAR(File.Of(AVMEDIA_TYPE_VIDEO).Duration(), 1.0, 2 * Frame);
}

// Two passes with the default statistics file name, written and read in the
// current folder; the second pass meets the bit rate.
TEST_F(Transcode, TwoPasses) {
    const std::filesystem::path Previous = std::filesystem::current_path();
    std::filesystem::current_path(Dir);
    ASSERT_EQ(In(Fixture("clip.mkv")), 0) << Task.LastErrorText;
    ASSERT_EQ(Out("pass1.mkv", "-c:v mpeg4 -b:v 200k -pass 1 -an"), 0) << Task.LastErrorText;
    EXPECT_EQ(Run(), "");
    EXPECT_GT(std::filesystem::file_size(Dir / "vezorovar2pass-0.log"), 0u);

    NewTask();
    ASSERT_EQ(In(Fixture("clip.mkv")), 0) << Task.LastErrorText;
    ASSERT_EQ(Out("pass2.mkv", "-c:v mpeg4 -b:v 200k -pass 2 -an"), 0) << Task.LastErrorText;
    EXPECT_EQ(Run(), "");
    std::filesystem::current_path(Previous);
    EXPECT_TRUE(Task.Completed);
    const double Kbits = double(Task.VideoSize) * 8 / 2.0 / 1000;
    EXPECT_NEAR(Kbits, 200, 50);
}

// Streams that are not decoded cannot be seen by hooks or previews or have
// their volume changed; an output without streams is refused.
TEST_F(Transcode, RefusedRuns) {
    const struct {
        const char* Options;
        std::function<void(TCustomFFmpeg&)> Setup;
        const char* Message;
    } Cases[] = {
        {"-c:v copy -an", [](TCustomFFmpeg& T) { T.SetPostFlags(pfPreviewWindow); },
         "-vcodec copy and PostHooks are incompatible (frames are not decoded)"},
        {"-c:v copy -an",
         [](TCustomFFmpeg& T) {
             T.OnVideoOutputHook = [](TObject*, TBitmap*, int, int64_t, bool&, bool&) {};
         },
         "-vcodec copy and VideoHook are incompatible (frames are not decoded)"},
        {"-c:a copy -vn -vol 512", {}, "-acodec copy and -vol are incompatible (frames are not decoded)"},
        {"-vn -an", {}, "Output file #0 does not contain any stream"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Options);
        NewTask();
        ASSERT_EQ(In(Fixture("clip.mkv")), 0) << Task.LastErrorText;
        ASSERT_EQ(Out("refused.mkv", C.Options), 0) << Task.LastErrorText;
        if (C.Setup) C.Setup(Task);
        EXPECT_EQ(Run(), C.Message);
        EXPECT_EQ(Task.LastErrorText, C.Message);
        EXPECT_FALSE(Task.Completed);
        EXPECT_TRUE(Task.OpenEncoders.empty());
        EXPECT_TRUE(Task.OpenDecoders.empty());
        Task.SetPostFlags(0);
    }
}

// The hooks see every picture and the sound, the progress slot the end of the
// run, and the statistics file one line per picture.
TEST_F(Transcode, HooksProgressAndStatistics) {
    ASSERT_EQ(In(Fixture("run.mkv")), 0) << Task.LastErrorText;
    const std::string Stats = Path("vstats.log");
    ASSERT_EQ(Out("hooked.mkv", "-c:v mpeg4 -c:a mp2 -vstats_file " + Stats), 0) << Task.LastErrorText;
    int Decoded = 0, Sound = 0;
    std::vector<int> Encoded;
    Task.OnFrameInputHook = [&](TObject*, TAVPicture*, int, int, int, int, int64_t) { ++Decoded; };
    Task.OnFrameOutputHook = [&](TObject*, TAVPicture*, int, int Number, int, int, int64_t) {
        Encoded.push_back(Number);
    };
    Task.OnAudioOutputHook = [&](TObject*, int64_t, uint8_t*, int, int, int, AVSampleFormat) { ++Sound; };
    int LastFile = 0;
    int64_t LastTotal = 0;
    Task.OnProgress = [&](TObject*, int File, int, int, float, float, int64_t, int64_t, int64_t Total) {
        LastFile = File;
        LastTotal = Total;
    };
    ASSERT_EQ(Run(), "");
    EXPECT_EQ(Decoded, 50);
    ASSERT_EQ(Encoded.size(), 50u);
    for (int I = 0; I < 50; ++I) EXPECT_EQ(Encoded[size_t(I)], I + 1);
    EXPECT_GT(Sound, 50);
    EXPECT_EQ(LastFile, -1);
    EXPECT_NEAR(double(LastTotal), 2e6, 0.05e6);
    std::ifstream Lines(Stats);
    int Count = 0;
    for (std::string Line; std::getline(Lines, Line);) Count += Line.rfind("frame=", 0) == 0;
    EXPECT_EQ(Count, 50);
}

// Decoding and encoding run beside the run's thread, but every hook is
// called in the run's thread, so no two calls ever overlap.
TEST_F(Transcode, HooksRunInTheRunsThread) {
    ASSERT_EQ(In(Fixture("run.mkv")), 0) << Task.LastErrorText;
    ASSERT_EQ(Out("threads.mkv", "-c:v mpeg4 -c:a mp2"), 0) << Task.LastErrorText;
    const std::thread::id Runner = std::this_thread::get_id();
    std::atomic<int> Calls{0}, Elsewhere{0};
    auto Called = [&] {
        ++Calls;
        if (std::this_thread::get_id() != Runner) ++Elsewhere;
    };
    Task.OnFrameInputHook = [&](TObject*, TAVPicture*, int, int, int, int, int64_t) { Called(); };
    Task.OnFrameOutputHook = [&](TObject*, TAVPicture*, int, int, int, int, int64_t) { Called(); };
    Task.OnAudioInputHook = [&](TObject*, int64_t, uint8_t*, int, int, int, AVSampleFormat) { Called(); };
    Task.OnAudioOutputHook = [&](TObject*, int64_t, uint8_t*, int, int, int, AVSampleFormat) { Called(); };
    ASSERT_EQ(Run(), "");
    EXPECT_GT(Calls, 150);
    EXPECT_EQ(Elsewhere, 0);
}

// The sound is decoded a packet ahead of the run, beside the pictures: the
// input hook still sees every frame at the stream's time for it, from the
// first sound of the file on, with no gap and no overlap (the file keeps
// milliseconds).
TEST_F(Transcode, SoundDecodedAheadKeepsTheStreamsTimes) {
    const TProbed Source = Probe(Fixture("run.mkv"));
    const TProbedStream& Sound = Source.Of(AVMEDIA_TYPE_AUDIO);
    ASSERT_FALSE(std::isnan(Sound.Start));
    ASSERT_EQ(In(Fixture("run.mkv")), 0) << Task.LastErrorText;
    ASSERT_EQ(Out("ahead.mkv", "-c:v mpeg4 -c:a mp2"), 0) << Task.LastErrorText;
    struct TSeen {
        int64_t Time;
        int Samples, Rate;
    };
    std::vector<TSeen> Seen;
    Task.OnAudioInputHook = [&](TObject*, int64_t Time, uint8_t*, int Size, int Rate, int Channels,
                                AVSampleFormat Format) {
        Seen.push_back({Time, Size / (Channels * av::av_get_bytes_per_sample(Format)), Rate});
    };
    ASSERT_EQ(Run(), "");
    ASSERT_GT(Seen.size(), 50u);
    EXPECT_NEAR(double(Seen[0].Time), Sound.Start * AV_TIME_BASE, 1000);
    for (size_t I = 1; I < Seen.size(); ++I) {
        const int64_t Length = av::av_rescale(Seen[I - 1].Samples, AV_TIME_BASE, Seen[I - 1].Rate);
        ASSERT_NEAR(double(Seen[I].Time - Seen[I - 1].Time), double(Length), 1000) << "frame " << I;
    }
    EXPECT_NEAR(Probe(Path("ahead.mkv")).Of(AVMEDIA_TYPE_AUDIO).Duration(), Sound.Duration(), 0.05);
}

// A stream that appears after its input was opened is reported once, and its packets are left out.
TEST_F(Transcode, NewStreamReportedOnce) {
    ASSERT_EQ(In(Fixture("late-audio.flv"), "-analyzeduration 500000"), 0) << Task.LastErrorText;
    ASSERT_EQ(Task.InputStreams.Count(), 1);
    ASSERT_EQ(Out("late.mkv", "-c:v mpeg4"), 0) << Task.LastErrorText;
    ASSERT_EQ(Run(), "");
    EXPECT_EQ(Logged("New audio stream 0:1 at pos:"), 1);
    const TProbed File = Probe(Path("late.mkv"));
    EXPECT_EQ(File.Of(AVMEDIA_TYPE_VIDEO).Packets, 50);
    EXPECT_EQ(File.Count(AVMEDIA_TYPE_AUDIO), 0);
}

// Damaged inputs end with a message or a whole file, never a crash or a hang.
TEST_F(Transcode, DamagedInputs) {
    const struct {
        const char* Name;
        std::string File;
        int Opens;  // 1 yes, 0 no, -1 either
    } Cases[] = {
        {"garbage", Damaged(Dir, "clip.mkv", 1, 0, 1), -1},
        {"mp4 without its index", Damaged(Dir, "clip.mp4", 0.6), 0},
        {"cut Matroska", Damaged(Dir, "clip.mkv", 0.6), 1},
        {"garbage inside a program stream", Damaged(Dir, "clip.mpg", 1, 0.3, 0.45), 1},
        {"cut program stream ending in garbage", Damaged(Dir, "clip.mpg", 0.5, 0.4, 0.5), 1},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        NewTask();
        const int Opened = In(C.File);
        if (C.Opens >= 0) {
            EXPECT_EQ(Opened >= 0, C.Opens == 1) << Task.LastErrorText;
        }
        if (Opened < 0) {
            EXPECT_NE(Task.LastErrorText, "");
            continue;
        }
        if (Out("repaired.mkv", "-c:v mpeg4 -c:a mp2") < 0) {
            EXPECT_NE(Task.LastErrorText, "");
            continue;
        }
        const std::string Raised = Run();
        const TProbed File = Probe(Path("repaired.mkv"));
        if (!Raised.empty()) {
            // A task that fails leaves no output.
            EXPECT_FALSE(File.Opened);
            EXPECT_EQ(C.Opens, -1) << Raised;
            continue;
        }
        ASSERT_TRUE(File.Opened) << File.Error;
        for (const TProbedStream& S : File.Streams) EXPECT_TRUE(S.Monotonic);
        if (C.Opens == 1) {
            EXPECT_EQ(Raised, "");
            EXPECT_GT(File.Of(AVMEDIA_TYPE_VIDEO).Packets, 0);
            EXPECT_LE(File.Of(AVMEDIA_TYPE_VIDEO).Packets, 51);
        }
    }
}

// An input that cannot be read to its end (a failing disc, a lost network
// share): the task fails with the read error instead of reporting success,
// and its output does not replace the file that was there.
TEST_F(Transcode, ReadErrorFailsTheRunAfterFinishingTheOutput) {
    struct TFailingIO : TCustomIO {
        std::string Data;
        size_t Position = 0;
        int Read(uint8_t* Buffer, int Size) override {
            if (Position >= Data.size() / 2) return AVERROR(EIO);
            const int Take = int(std::min<size_t>(size_t(Size), Data.size() / 2 - Position));
            std::memcpy(Buffer, Data.data() + Position, size_t(Take));
            Position += size_t(Take);
            return Take;
        }
        bool Seekable() const override { return false; }
    };
    RegisterAddressHandler(
        {"failing:", [](const std::string&, int, std::unique_ptr<TCustomIO>& IO, std::string&) {
             auto Failing = std::make_unique<TFailingIO>();
             Failing->Data = test::ReadWholeFile(Fixture("clip.mpg"));
             IO = std::move(Failing);
             return 0;
         }});
    NewTask();
    test::WriteWholeFile(Path("read.mkv"), "older");
    ASSERT_GE(In("failing:clip.mpg"), 0) << Task.LastErrorText;
    ASSERT_GE(Out("read.mkv", "-c:v mpeg4 -c:a mp2"), 0) << Task.LastErrorText;
    const std::string Temp = Task.OutputFiles[0]->Place.TempPath;
    const std::string Raised = Run();
    UnregisterAddressHandler("failing:");
    EXPECT_NE(Raised.find("failing:clip.mpg: Input/output error"), std::string::npos) << Raised;
    EXPECT_FALSE(Task.Completed);
    EXPECT_GT(Task.VideoSize, 0);  // part of it was encoded
    NewTask();                     // the records go
    EXPECT_EQ(test::ReadWholeFile(Path("read.mkv")), "older");
    EXPECT_FALSE(std::filesystem::exists(Temp));
}

// Subtitles of a second input, copied or encoded into another text codec (with
// the styles their decoder describes): every cue keeps its text and its times.
TEST_F(Transcode, TextSubtitles) {
    const struct {
        const char* Output;
        const char* Codec;
        const char* Written;  // the codec of the output stream
    } Cases[] = {
        {"copied.mkv", "copy", "subrip"},
        {"styled.mkv", "ass", "ass"},
        {"web.mkv", "webvtt", "webvtt"},
        {"timed.mp4", "mov_text", "mov_text"},
    };
    const struct {
        double Start, End;
        const char* Text;
    } Cues[] = {{0.2, 0.7, "First cue"}, {0.9, 1.4, "Second cue"}, {1.5, 1.9, "Third cue"}};
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Codec);
        NewTask();
        ASSERT_EQ(In(Fixture("run.mkv")), 0) << Task.LastErrorText;
        ASSERT_EQ(In(Fixture("cues.srt")), 1) << Task.LastErrorText;
        ASSERT_EQ(Out(C.Output, std::string("-map 0:v -map 1:s -c:v mpeg4 -c:s ") + C.Codec), 0)
            << Task.LastErrorText;
        ASSERT_EQ(Run(), "");
        EXPECT_TRUE(Task.Completed);
        const TProbed File = Probe(Path(C.Output));
        EXPECT_EQ(File.Of(AVMEDIA_TYPE_VIDEO).Packets, 50);
        EXPECT_EQ(File.Of(AVMEDIA_TYPE_SUBTITLE).Codec, C.Written);
        const std::vector<TDecodedSubtitle> Subtitles = ReadSubtitles(Path(C.Output));
        ASSERT_EQ(Subtitles.size(), std::size(Cues));
        for (size_t I = 0; I < Subtitles.size(); ++I) {
            SCOPED_TRACE(I);
            EXPECT_NEAR(Subtitles[I].Start, Cues[I].Start, 0.002);
            EXPECT_NEAR(Subtitles[I].End, Cues[I].End, 0.002);
            EXPECT_NE(Subtitles[I].Text.find(Cues[I].Text), std::string::npos) << Subtitles[I].Text;
        }
        if (std::strcmp(C.Codec, "ass") == 0) {
            // Without the styles a player shows nothing.
            EXPECT_NE(ReadPackets(Path(C.Output), AVMEDIA_TYPE_SUBTITLE).ExtraData.find("[V4+ Styles]"),
                      std::string::npos);
        }
    }

    // Text given to an encoder of subpictures: the encoder refuses it, and the
    // task fails with the reason (and frees the subtitle it decoded).
    NewTask();
    ASSERT_EQ(In(Fixture("cues.srt")), 0) << Task.LastErrorText;
    ASSERT_EQ(Out("pictures.mkv", "-c:s dvdsub"), 0) << Task.LastErrorText;
    const std::string Failure = Run();
    EXPECT_NE(Failure.find("Subtitle encoding failed"), std::string::npos) << Failure;
    EXPECT_FALSE(Task.Completed);
}

// Bitstream filters change the packets of copied and of encoded streams, of
// pictures and of sound; a filter that holds packets back gives them up at the end.
TEST_F(Transcode, BitstreamFilters) {
    // H.264 from an MP4 (lengths before its units) becomes a stream of start codes.
    {
        SCOPED_TRACE("h264_mp4toannexb");
        ASSERT_EQ(In(Fixture("clip.mp4")), 0) << Task.LastErrorText;
        ASSERT_EQ(Out("annexb.nut", "-an -c:v copy -bsf:v h264_mp4toannexb"), 0) << Task.LastErrorText;
        ASSERT_EQ(Run(), "");
        const TPacketList Input = ReadPackets(Fixture("clip.mp4"), AVMEDIA_TYPE_VIDEO);
        const TPacketList Video = ReadPackets(Path("annexb.nut"), AVMEDIA_TYPE_VIDEO);
        ASSERT_EQ(Video.Packets.size(), Input.Packets.size());
        for (size_t I = 0; I < Video.Packets.size(); ++I) {
            SCOPED_TRACE(I);
            const std::string& Data = Video.Packets[I].Data;
            EXPECT_EQ(Data.substr(0, 4), std::string("\0\0\0\1", 4));
            // Key pictures carry the parameter sets in front of them.
            if (Video.Packets[I].Key) {
                EXPECT_GT(Data.size(), Input.Packets[I].Data.size());
            } else {
                EXPECT_EQ(Data.size(), Input.Packets[I].Data.size());
            }
        }
        EXPECT_TRUE(Probe(Path("annexb.nut")).Of(AVMEDIA_TYPE_VIDEO).Monotonic);
    }
    // The encoder's headers repeated before each key picture.
    {
        SCOPED_TRACE("dump_extra");
        NewTask();
        ASSERT_EQ(In(Fixture("run.mkv")), 0) << Task.LastErrorText;
        ASSERT_EQ(Out("headers.mkv", "-an -c:v mpeg4 -g 10 -bsf:v dump_extra"), 0) << Task.LastErrorText;
        ASSERT_EQ(Run(), "");
        const TPacketList Video = ReadPackets(Path("headers.mkv"), AVMEDIA_TYPE_VIDEO);
        ASSERT_EQ(Video.Packets.size(), 50u);
        ASSERT_FALSE(Video.ExtraData.empty());
        int Keys = 0;
        for (const TPacketList::TItem& P : Video.Packets) {
            Keys += P.Key;
            EXPECT_EQ(P.Data.rfind(Video.ExtraData, 0) == 0, P.Key);
        }
        EXPECT_EQ(Keys, 5);
    }
    // Mono sound read in packets of 2048 samples, cut into 1024: the last,
    // short piece is padded when the filter is told the stream ended.
    {
        SCOPED_TRACE("pcm_rechunk");
        NewTask();
        ASSERT_EQ(In(Fixture("mono.wav")), 0) << Task.LastErrorText;
        ASSERT_EQ(Out("chunks.mkv", "-c:a copy -bsf:a pcm_rechunk"), 0) << Task.LastErrorText;
        ASSERT_EQ(Run(), "");
        const TPacketList Audio = ReadPackets(Path("chunks.mkv"), AVMEDIA_TYPE_AUDIO);
        ASSERT_EQ(Audio.Packets.size(), 44u);  // 44100 samples
        for (size_t I = 0; I < Audio.Packets.size(); ++I) {
            SCOPED_TRACE(I);
            EXPECT_EQ(Audio.Packets[I].Data.size(), 2048u);
            EXPECT_NEAR(Audio.Packets[I].Pts, double(I) * 1024 / 44100, 0.001);
        }
        EXPECT_TRUE(Probe(Path("chunks.mkv")).Of(AVMEDIA_TYPE_AUDIO).Monotonic);
    }
}

// Pictures and sound whose format changes halfway (a smaller picture, mono
// sound at another rate): the graphs are rebuilt, the output keeps its format
// and nothing is lost.
TEST_F(Transcode, DecodedFormatChangesMidStream) {
    const struct {
        const char* Options;
        int Width, Height, SampleRate;
    } Cases[] = {
        {"-c:v mpeg4 -c:a mp2", 320, 240, 48000},
        {"-c:v mpeg4 -s 96x64 -c:a mp2 -ar 22050", 96, 64, 22050},
        {"-c:v mpeg4 -vf hflip -c:a mp2 -af volume=0.5", 320, 240, 48000},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Options);
        NewTask();
        Log.Records.clear();
        ASSERT_EQ(In(Fixture("sizechange.ts")), 0) << Task.LastErrorText;
        ASSERT_EQ(Out("changed.mkv", C.Options), 0) << Task.LastErrorText;
        ASSERT_EQ(Run(), "");
        EXPECT_TRUE(Task.Completed);
        EXPECT_EQ(Logged("frame changed from size:320x240 fmt:yuv420p to size:160x120 fmt:yuv420p"), 1);
        EXPECT_EQ(Logged("to rate:32000 fmt:s16p ch:1 chl:mono"), 1);
        const TProbed File = Probe(Path("changed.mkv"));
        const TProbedStream& Video = File.Of(AVMEDIA_TYPE_VIDEO);
        const TProbedStream& Audio = File.Of(AVMEDIA_TYPE_AUDIO);
        EXPECT_EQ(Video.Packets, 57);
        EXPECT_EQ(Video.Width, C.Width);
        EXPECT_EQ(Video.Height, C.Height);
        EXPECT_NEAR(Video.Duration(), 2.28, 0.001);
        EXPECT_TRUE(Video.Monotonic);
        EXPECT_EQ(Audio.SampleRate, C.SampleRate);
        EXPECT_EQ(Audio.Channels, 2);
        EXPECT_NEAR(Audio.Duration(), 2.28, 0.03);
        EXPECT_NEAR(Audio.End, Video.End, 0.03);
        EXPECT_TRUE(Audio.Monotonic);
    }
}

// A transport stream whose clock jumps halfway (ahead, or back to its start):
// the jump is taken out, unless the input's timestamps are kept as they are.
TEST_F(Transcode, TimestampJumps) {
    const struct {
        const char* Input;
        const char* InputOptions;
        double Length;  // from the first picture to the end of the last
    } Cases[] = {
        {"jump.ts", "", 2.4},
        {"restart.ts", "", 2.4},
        {"jump.ts", "-copyts", 32.4},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(std::string(C.Input) + " " + C.InputOptions);
        NewTask();
        ASSERT_EQ(In(Fixture(C.Input), C.InputOptions), 0) << Task.LastErrorText;
        ASSERT_EQ(Out("jumped.mkv", "-c:v mpeg4 -c:a mp2"), 0) << Task.LastErrorText;
        ASSERT_EQ(Run(), "");
        const TProbed File = Probe(Path("jumped.mkv"));
        const TProbedStream& Video = File.Of(AVMEDIA_TYPE_VIDEO);
        const TProbedStream& Audio = File.Of(AVMEDIA_TYPE_AUDIO);
        EXPECT_EQ(Video.Packets, 60);
        EXPECT_TRUE(Video.Monotonic);
        EXPECT_TRUE(Audio.Monotonic);
        if (!*C.InputOptions) {
            EXPECT_NEAR(Audio.Start, 0, 0.001);
        }
        EXPECT_NEAR(Video.Start, Audio.Start, Frame);
        EXPECT_NEAR(Video.Duration(), C.Length, 0.001);
        EXPECT_NEAR(Audio.Duration(), C.Length, 0.03);
        EXPECT_NEAR(Audio.End, Video.End, 0.03);
    }
}

// Streams written without timestamps ("-vsync drop", "-async -1") still tell
// how far they went: the output's other streams, read from another input,
// are fed alongside them instead of waiting for their end.
TEST_F(Transcode, StreamsWithoutTimestampsLeaveTheOthersFed) {
    for (const char* Options : {"-vsync drop", "-async -1"}) {
        SCOPED_TRACE(Options);
        NewTask();
        ASSERT_EQ(In(Fixture("run.mkv")), 0) << Task.LastErrorText;
        ASSERT_EQ(In(Fixture("clip.mkv")), 1) << Task.LastErrorText;
        ASSERT_EQ(Out("fed.mkv", std::string("-map 0:v -map 1:a -c:v mpeg4 -c:a mp2 ") + Options), 0)
            << Task.LastErrorText;
        // Where the sound stands (µs) each time a picture is encoded.
        std::vector<std::pair<int64_t, int64_t>> Pictures;  // picture time, sound time
        int64_t Sound = -1;
        Task.OnAudioOutputHook = [&](TObject*, int64_t Time, uint8_t*, int, int, int, AVSampleFormat) {
            Sound = Time;
        };
        Task.OnFrameOutputHook = [&](TObject*, TAVPicture*, int, int, int, int, int64_t Time) {
            Pictures.emplace_back(Time, Sound);
        };
        ASSERT_EQ(Run(), "");
        ASSERT_EQ(Pictures.size(), 50u);
        for (const auto& [Picture, SoundThen] : Pictures) {
            SCOPED_TRACE(Picture);
            EXPECT_NEAR(double(SoundThen), double(Picture), 0.5e6);
        }
        const TProbed File = Probe(Path("fed.mkv"));
        EXPECT_EQ(File.Of(AVMEDIA_TYPE_VIDEO).Packets, 50);
        EXPECT_NEAR(File.Of(AVMEDIA_TYPE_AUDIO).Duration(), 2.0, 0.05);
    }
}

// A filter that fails halfway through the run: what was done is written, the
// file gets its trailer, and the task fails with the filter's error, so the
// file does not take its name.
TEST_F(Transcode, FilteringErrorFailsTheRunAfterFinishingTheOutput) {
    // The picture becomes too wide to scale from its tenth on.
    const std::string Widen = "scale=w='if(gte(n,10),50000000,64)':h=48:eval=frame";
    const struct {
        std::string Options;
        const char* Raised;  // the start of the task's failure
    } Cases[] = {
        // Pictures drawn by the graph itself, taken out by the loop.
        {"-filter_complex testsrc=size=64x48:rate=25:duration=2," + Widen + "[v] -map [v] -c:v mpeg4",
         "Error while filtering: "},
        // Pictures of the input pushed into the graph.
        {"-an -c:v mpeg4 -vf " + Widen, "Failed to inject frame into filter network"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Options);
        NewTask();
        ASSERT_EQ(In(Fixture("run.mkv")), 0) << Task.LastErrorText;
        ASSERT_EQ(Out("cut.mp4", C.Options), 0) << Task.LastErrorText;
        const std::string Temp = Task.OutputFiles[0]->Place.TempPath;
        const std::string Raised = Run();  // the scaler's own leak is in scripts/lsan.supp
        EXPECT_EQ(Raised.rfind(C.Raised, 0), 0u) << Raised;
        EXPECT_FALSE(Task.Completed);
        EXPECT_FALSE(std::filesystem::exists(Path("cut.mp4")));
        const TProbed File = Probe(Temp);  // an MP4 opens only with its trailer
        ASSERT_TRUE(File.Opened) << File.Error;
        EXPECT_EQ(File.Of(AVMEDIA_TYPE_VIDEO).Packets, 10);
        EXPECT_TRUE(Task.OpenEncoders.empty());
        EXPECT_TRUE(Task.OpenDecoders.empty());
    }
}
