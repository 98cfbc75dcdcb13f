// corvane under hostile input: inputs that never give anything (a FIFO
// nobody writes, a server that accepts and never answers), job files that
// are no files, option texts and limits that cannot give a file, media that
// cannot be played. Each case ends in its time, with its exit code and its
// message, and leaves no output that says it succeeded.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/CliRun.h"

using namespace corvane::test;

namespace {

using TClock = std::chrono::steady_clock;

double SecondsSince(TClock::time_point Since) {
    return std::chrono::duration<double>(TClock::now() - Since).count();
}

// A server that takes every connection and never sends or reads a byte.
class TSilentServer {
  public:
    TSilentServer() {
        FSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in Address{};
        Address.sin_family = AF_INET;
        Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t Length = sizeof Address;
        if (::bind(FSocket, reinterpret_cast<sockaddr*>(&Address), Length) != 0 ||
            ::listen(FSocket, 16) != 0 ||
            ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&Address), &Length) != 0)
            return;
        FPort = ntohs(Address.sin_port);
        FThread = std::thread([this] {
            while (!FQuit) {
                pollfd Wait{FSocket, POLLIN, 0};
                if (::poll(&Wait, 1, 50) == 1) {
                    const int Client = ::accept4(FSocket, nullptr, nullptr, SOCK_CLOEXEC);
                    if (Client >= 0) FClients.push_back(Client);
                }
            }
        });
    }
    ~TSilentServer() {
        FQuit = true;
        if (FThread.joinable()) FThread.join();
        for (int Client : FClients) ::close(Client);
        if (FSocket >= 0) ::close(FSocket);
    }
    std::string Address(const std::string& Scheme) const {
        return Scheme + "://127.0.0.1:" + std::to_string(FPort) + (Scheme == "http" ? "/clip.mkv" : "");
    }

  private:
    int FSocket = -1;
    int FPort = 0;
    std::atomic<bool> FQuit{false};
    std::vector<int> FClients;  // the server thread's
    std::thread FThread;
};

void WriteText(const std::string& Path, const std::string& Text) {
    std::ofstream(Path, std::ios::binary) << Text;
}

// Whether the program has made its signal watcher (it blocks SIGTERM in its
// threads and waits for it in one of its own): a signal sent before would end
// it as the default action does.
void WaitForSignalWatcher(pid_t Child) {
    const std::string Status = "/proc/" + std::to_string(Child) + "/status";
    for (int I = 0; I < 500; ++I) {
        std::error_code Error;
        const bool Started = std::filesystem::equivalent(
            std::filesystem::read_symlink("/proc/" + std::to_string(Child) + "/exe", Error), CORVANE_CLI,
            Error);
        const std::string Text = ReadWholeFile(Status);
        const size_t At = Text.find("SigBlk:");
        if (Started && At != std::string::npos &&
            (std::stoull(Text.substr(At + 7), nullptr, 16) >> (SIGTERM - 1) & 1))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// How long the child took to end after Signal (it is killed after 10 s).
double EndAfterSignal(pid_t Child, int Signal) {
    WaitForSignalWatcher(Child);
    // Let it reach the wait for its input.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ::kill(Child, Signal);
    const auto Sent = TClock::now();
    while (SecondsSince(Sent) < 10) {
        siginfo_t Info{};
        if (::waitid(P_PID, Child, &Info, WEXITED | WNOHANG | WNOWAIT) == 0 && Info.si_pid == Child)
            return SecondsSince(Sent);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(Child, SIGKILL);
    return 10;
}

}  // namespace

TEST(CliHostile, EveryCaseEndsInItsTimeWithItsCodeAndMessage) {
    TTempDir Dir;
    const TSilentServer Server;
    const std::string Fifo = Dir / "fifo";
    ASSERT_EQ(::mkfifo(Fifo.c_str(), 0600), 0);
    const std::string Wav64 = Dir / "64.wav";
    WriteWav(Wav64, 64);
    // Job files that are no job files, or that hold what cannot be a name.
    const std::string HugeJobs = Dir / "huge.json";
    {
        const int Handle = ::open(HugeJobs.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_EQ(::ftruncate(Handle, int64_t(300) << 20), 0);  // sparse: no disk taken
        ::close(Handle);
    }
    const std::string NulJobs = Dir / "nul.json";
    WriteText(NulJobs, R"({"tasks": [{"inputs": [{"file": "a.mkv\u0000.txt"}], "output": {"file": ")" +
                           (Dir / "nul.mkv") + R"("}}]})");
    const std::string FifoJobs = Dir / "fifo-jobs.json";
    WriteText(FifoJobs, R"({"tasks": [{"inputs": [{"file": ")" + Fifo + R"("}], "output": {"file": ")" +
                            (Dir / "fromfifo.mkv") + R"("}}]})");
    const std::string Out = Dir / "out.mp4";
    const std::map<std::string, std::string> Drivers = {
        {"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", "/dev/null"}};

    struct TCase {
        std::vector<std::string> Arguments;
        int Signal;  // sent half a second after the start; 0: none
        int ExitCode;
        std::string Message;  // a part of standard error
        double Within;        // seconds, from the signal when there is one
    };
    const std::string Clip = Fixture("clip.mkv");
    const TCase Cases[] = {
        // Played media that cannot be played, or not as asked.
        {{"play", Clip, "--vf", "nosuchfilter"}, 0, 1, "the pictures cannot be filtered for display", 5},
        {{"play", Clip, "--no-audio", "--vf", "scale=1:1"}, 0, 1, "the pictures cannot be filtered", 5},
        {{"play", Clip, "--start", "1000"}, 0, 1, "--start 16:40: " + Clip + " is only 0:02 long", 5},
        {{"play", Clip, "--start", "-5"}, 0, 2, "--start: must be 0 seconds or more, not -5", 5},
        {{"play", Wav64, "--duration", "0.5"}, 0, 0, "", 5},
        // Inputs that never give anything: a read timeout, or a stop request, ends the wait.
        {{"play", Fifo, "--read-timeout", "1"},
         0,
         1,
         Fifo + ": nothing came within the read timeout (1 s)",
         3},
        {{"play", Fifo}, SIGTERM, 143, "", 1},
        {{"play", Server.Address("http")}, SIGHUP, 129, "", 1},
        {{"play", Server.Address("tcp")}, SIGINT, 130, "", 1},
        {{"probe", Fifo, "--read-timeout", "1"}, 0, 1, Fifo + ": no answer within the read timeout", 3},
        {{"probe", Server.Address("http")}, SIGTERM, 143, "", 1},
        {{"transcode", "-i", Fifo, "-o", Out}, SIGTERM, 143, "", 1},
        {{"probe", "opendvd:" + Fifo + "|Title=1"}, 0, 1, Fifo + ": cannot be opened as a DVD", 3},
        {{"play", "opendvd:" + Fifo + "|Title=1"}, 0, 1, Fifo + ": cannot be opened as a DVD", 3},
        {{"transcode", "-i", Server.Address("http"), "-o", Out, "--read-timeout", "1"},
         0,
         1,
         Server.Address("http") + ": nothing came within the read timeout",
         3},
        {{"batch", FifoJobs}, SIGHUP, 129, "", 1},
        // Job files that are no regular files, too long, or with a NUL in a name.
        {{"batch", Fifo}, 0, 1, Fifo + ": is not a regular file: a job file must be one", 2},
        {{"batch", "/dev/zero"}, 0, 1, "/dev/zero: is not a regular file", 2},
        {{"batch", HugeJobs}, 0, 1, HugeJobs + ": is 300.00 MB long; a job file may be at most 256 MiB", 2},
        {{"batch", NulJobs},
         0,
         1,
         "tasks[0].inputs[0].file: holds a NUL character (\\u0000) at position 5",
         2},
        // Option texts and limits that cannot give a file.
        {{"transcode", "-i", Clip, "-o", Out, "--oopts", "-metadata \"title=abc -c:v mpeg4"},
         0,
         1,
         "The output file option text cannot be split: the quote at position 11 is never closed",
         5},
        {{"transcode", "-i", Clip, "--iopts", "-ss 1000", "-o", Out},
         0,
         1,
         "nothing was written: -ss 1000 is past the end of " + Clip + " (2.025 s long)",
         10},
        // An encoder that refuses the size (the sanitizer run shows that nothing is lost on the way out).
        {{"transcode", "-i", Clip, "-o", Out, "--oopts", "-s 33x17 -c:v libx264"},
         0,
         1,
         "failed: transcode_init()",
         10},
        {{"transcode", "-i", Clip, "-o", Out, "--oopts", "-fs 10"},
         0,
         1,
         "-fs 10: the size limit is not more than the header alone",
         10},
    };
    const std::vector<std::string> Before = Listing(Dir.Path());
    for (const TCase& C : Cases) {
        std::string Line;
        for (const std::string& A : C.Arguments) Line += A + " ";
        SCOPED_TRACE(Line);
        double Took = 0;
        const auto Start = TClock::now();
        const TRun Run = Corvane(C.Arguments, Drivers, [&](pid_t Child, const std::string&) {
            if (C.Signal) Took = EndAfterSignal(Child, C.Signal);
        });
        if (!C.Signal) Took = SecondsSince(Start);
        EXPECT_EQ(Run.ExitCode, C.ExitCode) << Run.Err;
        EXPECT_NE(Run.Err.find(C.Message), std::string::npos) << Run.Err;
        EXPECT_LT(Took, C.Within);
        // Nothing is left under a final name, nor a temporary file.
        EXPECT_EQ(Listing(Dir.Path()), Before);
    }
}

// A window larger than the screen is made as large as the screen allows, with a warning.
TEST(CliHostile, WindowLargerThanTheScreenIsClamped) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    const TRun Run = Corvane({"play", Fixture("clip.mkv"), "--size", "16384x16384", "--duration", "0.5"},
                             {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", "/dev/null"}});
    EXPECT_EQ(Run.ExitCode, 0) << Run.Err;
    EXPECT_NE(Run.Err.find("warning: --size 16384x16384 is larger than the screen: the window is "),
              std::string::npos)
        << Run.Err;
}

// The top-level window of a process (its _NET_WM_PID) as the X tools name it; empty while it has none.
std::string WindowOf(pid_t Process) {
    const std::string Find =
        "for W in $(xwininfo -root -children | awk '/^ +0x/ {print $1}'); do "
        "xprop -id $W _NET_WM_PID 2>/dev/null | grep -q ' = " +
        std::to_string(Process) + "$' && echo $W; done";
    std::string Window;
    if (FILE* Pipe = ::popen(Find.c_str(), "r")) {
        char Line[64] = "";
        if (std::fgets(Line, sizeof Line, Pipe)) Window = Line;
        ::pclose(Pipe);
    }
    while (!Window.empty() && std::isspace(static_cast<unsigned char>(Window.back()))) Window.pop_back();
    return Window;
}

// A window killed from outside (its client's X connection closed, as xkill
// does) while it plays (the clip lasts 4 s) or waits paused: the playback ends
// with the reason and a failure at once, the process does not crash.
TEST(CliHostile, WindowKilledFromOutsideEndsThePlaybackWithTheReason) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    for (const bool Paused : {false, true}) {
        SCOPED_TRACE(Paused ? "paused" : "playing");
        std::vector<std::string> Arguments = {"play", Fixture("index.mkv")};
        if (Paused) Arguments.push_back("--paused");
        bool Killed = false;
        double Took = 10;
        const TRun Run =
            Corvane(Arguments, {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", "/dev/null"}},
                    [&](pid_t Child, const std::string&) {
                        for (int I = 0; I < 100 && !Killed; ++I) {
                            const std::string Window = WindowOf(Child);
                            if (!Window.empty()) {
                                // Once the pictures play (or the first waits) in it.
                                std::this_thread::sleep_for(std::chrono::seconds(1));
                                Killed = std::system(("xkill -id " + Window + " >/dev/null").c_str()) == 0;
                            } else {
                                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                            }
                        }
                        const auto Sent = TClock::now();
                        for (siginfo_t Info{}; SecondsSince(Sent) < 10;) {
                            if (::waitid(P_PID, Child, &Info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                                Info.si_pid == Child) {
                                Took = SecondsSince(Sent);
                                return;
                            }
                            std::this_thread::sleep_for(std::chrono::milliseconds(10));
                        }
                        ::kill(Child, SIGKILL);
                    });
        ASSERT_TRUE(Killed) << Run.Err;
        EXPECT_EQ(Run.ExitCode, 1) << Run.Err;
        EXPECT_NE(Run.Err.find(Fixture("index.mkv") + ": the connection to the display was lost"),
                  std::string::npos)
            << Run.Err;
        EXPECT_LT(Took, 2);  // at once: the engine's quit is still taken from the event queue
    }
}

// An older output in a folder that cannot be written: no temporary file can be
// made beside it, and it is not written over directly (a failed or killed run
// would leave it cut); it stays as it was.
TEST(CliHostile, OlderOutputInAReadOnlyFolderIsNotWrittenOver) {
    TTempDir Dir;
    const std::string Folder = Dir / "ro";
    std::filesystem::create_directory(Folder);
    const std::string Older = Folder + "/older.mkv";
    WriteText(Older, "an older file");
    ::chmod(Folder.c_str(), 0555);
    // Root writes into any folder: the program runs without that power.
    const TRun Run = Corvane({"transcode", "-i", Fixture("clip.mkv"), "-o", Older, "--overwrite"}, {}, {},
                             [] { ::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0); });
    ::chmod(Folder.c_str(), 0755);
    EXPECT_EQ(Run.ExitCode, 1) << Run.Err;
    EXPECT_NE(Run.Err.find(Older + ": no temporary file can be made beside it"), std::string::npos)
        << Run.Err;
    EXPECT_EQ(ReadWholeFile(Older), "an older file");
    EXPECT_EQ(Listing(Folder), std::vector<std::string>{"older.mkv"});
}
