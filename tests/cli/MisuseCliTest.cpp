// corvane transcode and corvane batch used the wrong way, or on a system that
// fails them: every case ends with a message and an exit code, no input or
// older file is lost, no unfinished file is left, and nothing that failed is
// reported as done.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "CliRun.h"
#include "TestSupport.h"

using namespace corvane::test;

namespace {

using TArgs = std::vector<std::string>;

// The description corvane probe gives of a file ("" when it cannot be opened).
std::string Probe(const std::string& File) {
    const TRun Run = Corvane({"probe", File});
    return Run.ExitCode == 0 ? Run.Out : "";
}

bool Contains(const std::string& Text, const std::string& Part) {
    return Text.find(Part) != std::string::npos;
}

void SleepMs(int Ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(Ms));
}

// Waits until the child has ended (true) or Ms have passed; a child that is
// still there afterwards is killed, so that a test never hangs.
bool EndsWithin(pid_t Child, int Ms) {
    for (int Waited = 0; Waited < Ms; Waited += 10) {
        siginfo_t Info{};
        // WNOWAIT: the child stays to be collected by the one who started it.
        if (::waitid(P_PID, Child, &Info, WEXITED | WNOHANG | WNOWAIT) == 0 && Info.si_pid == Child)
            return true;
        SleepMs(10);
    }
    return false;
}

// Waits until the program (not the process that is about to become it) takes
// SIGTERM itself, rather than dying of it: it blocks the signal in its
// threads and waits for it in one of its own.
void WaitForSignalWatcher(pid_t Child) {
    const std::string Proc = "/proc/" + std::to_string(Child);
    for (int I = 0; I < 3000; ++I) {
        std::error_code Error;
        const bool Started = std::filesystem::equivalent(std::filesystem::read_symlink(Proc + "/exe", Error),
                                                         CORVANE_CLI, Error);
        const std::string Status = ReadWholeFile(Proc + "/status");
        const size_t At = Status.find("SigBlk:");
        if (Started && At != std::string::npos &&
            (std::stoull(Status.substr(At + 7), nullptr, 16) >> (SIGTERM - 1) & 1))
            return;
        SleepMs(10);
    }
}

// Waits until the program has taken Signal: a signal sent while the same one
// is still pending is lost in it, which a quick second request must not be.
void WaitUntilTaken(pid_t Child, int Signal) {
    for (int I = 0; I < 500; ++I) {
        const std::string Status = ReadWholeFile("/proc/" + std::to_string(Child) + "/status");
        const size_t At = Status.find("ShdPnd:");
        if (At == std::string::npos || !(std::stoull(Status.substr(At + 7), nullptr, 16) >> (Signal - 1) & 1))
            return;
        SleepMs(10);
    }
}

// Waits until a thread of the program waits in the system for the other end
// of a pipe (opening a FIFO nobody reads).
void WaitBlockedOnPipe(pid_t Child) {
    const std::string Tasks = "/proc/" + std::to_string(Child) + "/task";
    for (int I = 0; I < 500; ++I) {
        std::error_code Error;
        for (const auto& Task : std::filesystem::directory_iterator(Tasks, Error))
            if (ReadWholeFile(Task.path() / "wchan") == "wait_for_partner") return;
        SleepMs(10);
    }
}

void WaitForProgress(const std::string& ErrFile) {
    for (int I = 0; I < 1000 && !Contains(ReadWholeFile(ErrFile), "time="); ++I) SleepMs(10);
}

// ---- Refused before anything is written ----

// Each case fails with its message before any file is written: the folder
// holds what it held before, byte for byte.
TEST(CliMisuse, RefusedBeforeAnythingIsWritten) {
    TTempDir Dir;
    const std::string Clip = Dir / "a.mkv", Other = Dir / "b.mkv";
    std::filesystem::copy_file(Fixture("clip.mkv"), Clip);
    std::filesystem::copy_file(Fixture("clip.mkv"), Other);
    std::filesystem::create_hard_link(Clip, Dir / "hard.mkv");
    std::filesystem::create_symlink("a.mkv", Dir / "soft.mkv");
    std::filesystem::create_directory(Dir / "folder");
    const std::string Original = ReadWholeFile(Clip);
    const std::string SameFile = "is the same file as input #";
    const struct {
        TArgs Args;
        std::string Message;
    } Cases[] = {
        // An output that is one of the inputs, by any name.
        {{"-i", Clip, "-o", Clip}, "The output " + Clip + " " + SameFile + "0 " + Clip},
        {{"-i", Clip, "-o", Dir / "folder/../a.mkv", "--overwrite"}, SameFile + "0 " + Clip},
        {{"-i", Clip, "-o", Dir / "hard.mkv", "--overwrite"}, SameFile + "0 " + Clip},
        {{"-i", Clip, "-o", Dir / "soft.mkv", "--overwrite"}, SameFile + "0 " + Clip},
        {{"-i", Other, "-i", Clip, "-o", "file:" + Clip, "--overwrite"}, SameFile + "1 " + Clip},
        // An output that is there already.
        {{"-i", Clip, "-o", Other}, Other + ": the file is there already (--overwrite replaces it)"},
        // Names that cannot be written, said in words.
        {{"-i", Clip, "-o", Dir / "x.mkv", "--oopts", "-f nosuchformat"},
         "Unknown output format: \"nosuchformat\""},
        {{"-i", Clip, "-o", Dir / "folder"}, Dir / "folder: is a folder, not a file"},
        {{"-i", Clip, "-o", ""}, "The output file name is empty"},
        {{"-i", Clip, "-o", "/dev/full"}, "/dev/full: the output format cannot be told from the name"},
        {{"-i", Clip, "-o", Dir / "none/x.mkv"}, Dir / "none/x.mkv: No such file or directory"},
        // Values that cannot give a valid file.
        {{"-i", Clip, "-o", Dir / "x.mp4", "--oopts", "-t -1"}, "-t -1: the duration must be more than 0"},
        {{"-i", Clip, "--iopts", "-t 0", "-o", Dir / "x.mp4"}, "-t 0: the duration must be more than 0"},
        {{"-i", Clip, "-o", Dir / "x.mp4", "--oopts", "-ac 1000"},
         "-ac 1000: the number of audio channels must be 1 to 64"},
        {{"-i", Clip, "-o", Dir / "x.mp4", "--oopts", "-ac 0"}, "-ac 0: the number of audio channels"},
        {{"-i", Clip, "-o", Dir / "x.mp4", "--oopts", "-ac:a -1"}, "-ac:a -1: the number of audio channels"},
        {{"-i", Clip, "-o", Dir / "x.mp4", "--oopts", "-ar 0"}, "-ar 0: the sample rate must be more than 0"},
        {{"-i", Clip, "-o", Dir / "x.mp4", "--oopts", "-fs 0"},
         "-fs 0: the size limit must be more than 0 bytes"},
        {{"-i", Clip, "-o", Dir / "x.mp4", "--oopts", "-vframes -1"},
         "-frames:v -1: the number of frames must be at least 1"},
        {{"-i", Clip, "-o", Dir / "x.mp4", "--oopts", "-frames:a 0"}, "-frames:a 0: the number of frames"},
        {{"-i", Clip, "-o", Dir / "x.mp4", "--oopts", "-muxdelay -1"},
         "-muxdelay -1: the delay must be 0 to 2000 seconds"},
        {{"-i", Clip, "--iopts", "-itsscale 0", "-o", Dir / "x.mp4"},
         "-itsscale 0: the scale must be more than 0"},
        // Joins that would mix what one track cannot hold.
        {{"-i", Fixture("clip.mpg"), "-i", Fixture("clip.avi"), "-o", Dir / "x.mkv", "--join", "--oopts",
          "-c copy"},
         "-c copy cannot join input #1 " + Fixture("clip.avi") + ": its video stream #1:0 is mpeg4 320x240"},
        {{"-i", Fixture("clip.mkv"), "-i", Fixture("tone.wav"), "-o", Dir / "x.mkv", "--join"},
         "Cannot join files with diffrent steams state"},
    };
    const std::vector<std::string> Before = Listing(Dir.Path());
    for (const auto& C : Cases) {
        TArgs Args = {"transcode"};
        Args.insert(Args.end(), C.Args.begin(), C.Args.end());
        SCOPED_TRACE(::testing::PrintToString(Args));
        const TRun Run = Corvane(Args);
        EXPECT_EQ(Run.ExitCode, 1);
        EXPECT_TRUE(Contains(Run.Err, C.Message)) << Run.Err;
        EXPECT_FALSE(Contains(Run.Err, "done")) << Run.Err;
        EXPECT_EQ(Listing(Dir.Path()), Before);
        EXPECT_EQ(ReadWholeFile(Clip), Original);
    }
}

// ---- Failures while writing ----

// A disk that fills up, a file size limit, a reader that goes away: the task
// fails with the system's reason, and an older file of that name stays as it
// was with no temporary file beside it.
TEST(CliMisuse, WriteFailuresFailTheTask) {
    TTempDir Dir;
    const std::string Older = "older content";
    auto SizeLimit = [] {
        const rlimit Limit{8 * 1024, 8 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &Limit);
    };
    const std::string Fifo = Dir / "reader";
    ASSERT_EQ(::mkfifo(Fifo.c_str(), 0600), 0);
    const struct {
        const char* Name;
        std::string Output, Options, Reason;
        std::function<void()> InChild;
        bool ReaderGoesAway = false;
    } Cases[] = {
        {"full device, header", "/dev/full", "-f mp4", "No space left on device", {}},
        {"full device, packets", "/dev/full", "-f wav", "No space left on device", {}},
        {"size limit, index at the end", Dir / "limited.mp4", "", "File too large", SizeLimit},
        {"size limit", Dir / "limited.mkv", "-c:v mpeg4 -q:v 1", "File too large", SizeLimit},
        // More than the pipe holds, so that the writing is still under way when the reader goes.
        {"reader goes away", Fifo, "-f matroska -c:v rawvideo -an", "Broken pipe", {}, true},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        const bool Regular = C.Output.rfind(Dir.Path(), 0) == 0 && !C.ReaderGoesAway;
        if (Regular) WriteWholeFile(C.Output, Older);
        // The reader starts in this process once the program's is made: a
        // thread that is there when the process forks may hold locks the child needs.
        const TRun Run = Corvane(
            {"transcode", "-i", Fixture("clip.mkv"), "-o", C.Output, "--oopts", C.Options, "--overwrite"}, {},
            [&](pid_t Child, const std::string&) {
                if (C.ReaderGoesAway) {
                    // Takes a little of the stream, then closes its end.
                    const int Handle = ::open(Fifo.c_str(), O_RDONLY | O_NONBLOCK);
                    pollfd Wait{Handle, POLLIN, 0};
                    char Buffer[4096];
                    if (Handle >= 0 && ::poll(&Wait, 1, 30000) > 0)
                        (void)::read(Handle, Buffer, sizeof Buffer);
                    if (Handle >= 0) ::close(Handle);
                }
                if (!EndsWithin(Child, 60000)) ::kill(Child, SIGKILL);
            },
            C.InChild);
        EXPECT_EQ(Run.ExitCode, 1);
        EXPECT_TRUE(Contains(Run.Err, C.Output + ": failed: ")) << Run.Err;
        EXPECT_TRUE(Contains(Run.Err, C.Reason)) << Run.Err;
        if (Regular) {
            EXPECT_EQ(ReadWholeFile(C.Output), Older);
            std::filesystem::remove(C.Output);
        }
        EXPECT_EQ(Listing(Dir.Path()), std::vector<std::string>{"reader"});
    }
}

// ---- The input's duration ----

TEST(CliMisuse, InputDurationLimit) {
    TTempDir Dir;
    const struct {
        const char* Name;
        std::string Input, InputOptions, OutputOptions, Duration;
    } Cases[] = {
        {"encoded", Fixture("clip.mkv"), "-t 1", "-c:v mpeg4 -c:a mp2", "Duration: 00:00:01.0"},
        {"copied", Fixture("clip.mkv"), "-t 1", "-c copy", "Duration: 00:00:01.0"},
        {"after a start", Fixture("clip.mkv"), "-ss 0.5 -t 1", "-c:v mpeg4 -c:a mp2", "Duration: 00:00:01.0"},
        // An input without an end.
        {"endless", "/dev/zero", "-f rawvideo -s 64x48 -pix_fmt gray -t 2", "-c:v mpeg4",
         "Duration: 00:00:02.0"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        const std::string Output = Dir / (std::string(C.Name) + ".mkv");
        bool Ended = true;
        const TRun Run = Corvane(
            {"transcode", "-i", C.Input, "--iopts", C.InputOptions, "-o", Output, "--oopts", C.OutputOptions},
            {}, [&](pid_t Child, const std::string&) {
                Ended = EndsWithin(Child, 60000);
                if (!Ended) ::kill(Child, SIGKILL);
            });
        ASSERT_TRUE(Ended);
        EXPECT_EQ(Run.ExitCode, 0) << Run.Err;
        EXPECT_TRUE(Contains(Probe(Output), C.Duration)) << Probe(Output);
    }
}

// ---- Signals ----

// A request to end (SIGTERM, also twice at once as `timeout` sends it to the
// process and to its group; SIGHUP) stops the task cleanly: its output is
// finished with its trailer and the exit code tells the signal.
TEST(CliSignals, TerminationStopsCleanly) {
    const struct {
        const char* Name;
        int Signal;
        bool Group;  // sent again to the process group at once
        int ExitCode;
    } Cases[] = {
        {"SIGTERM from timeout", SIGTERM, true, 143},
        {"SIGHUP", SIGHUP, false, 129},
        {"Ctrl-C in a terminal", SIGINT, true, 130},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        TTempDir Dir;
        const std::string Output = Dir / "out.mp4";
        const TRun Run = Corvane(
            {"transcode", "-i", Fixture("clip.mkv"), "--iopts", "-re", "-o", Output, "--oopts",
             "-c:v mpeg4 -c:a aac"},
            {},
            [&](pid_t Child, const std::string& ErrFile) {
                WaitForProgress(ErrFile);
                ::kill(Child, C.Signal);
                if (C.Group) ::kill(-Child, C.Signal);
            },
            [] { ::setpgid(0, 0); });
        EXPECT_EQ(Run.ExitCode, C.ExitCode) << Run.Err;
        EXPECT_TRUE(Contains(Run.Err, Output + ": stopped\n")) << Run.Err;
        const std::string Description = Probe(Output);
        EXPECT_TRUE(Contains(Description, "Duration: 00:00:0")) << Description;
        EXPECT_EQ(Listing(Dir.Path()), std::vector<std::string>{"out.mp4"});
    }
}

// While a stop cannot be done at once (here: the output is a pipe nobody
// reads, whose opening waits in the system for a reader), further requests within a second are taken as the
// same one; the user's Ctrl-C after that second, or any third request, ends the program at once.
TEST(CliSignals, OnlyALateCtrlCOrAThirdRequestEndsAtOnce) {
    const struct {
        const char* Name;
        std::vector<std::pair<int, int>> Signals;  // signal, milliseconds before it
        int ExitCode;
    } Cases[] = {
        {"third request", {{SIGTERM, 0}, {SIGTERM, 100}, {SIGTERM, 400}}, 143},
        {"Ctrl-C after the grace", {{SIGINT, 0}, {SIGINT, 1300}}, 130},
        {"hang-up, then Ctrl-C after the grace", {{SIGHUP, 0}, {SIGINT, 1300}}, 129},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        TTempDir Dir;
        const std::string Fifo = Dir / "output";
        ASSERT_EQ(::mkfifo(Fifo.c_str(), 0600), 0);
        bool AliveBeforeLast = false, Ended = false;
        const TRun Run =
            Corvane({"transcode", "-i", Fixture("clip.mkv"), "-o", Fifo, "--oopts", "-f matroska"}, {},
                    [&](pid_t Child, const std::string&) {
                        WaitForSignalWatcher(Child);
                        WaitBlockedOnPipe(Child);
                        for (size_t I = 0; I < C.Signals.size(); ++I) {
                            SleepMs(C.Signals[I].second);
                            if (I + 1 == C.Signals.size()) AliveBeforeLast = !EndsWithin(Child, 300);
                            ::kill(Child, C.Signals[I].first);
                            WaitUntilTaken(Child, C.Signals[I].first);
                        }
                        Ended = EndsWithin(Child, 3000);
                        if (!Ended) ::kill(Child, SIGKILL);
                    });
        EXPECT_TRUE(AliveBeforeLast);
        EXPECT_TRUE(Ended);
        EXPECT_EQ(Run.ExitCode, C.ExitCode) << Run.Err;
    }
}

// ---- Batches ----

std::string Task(const std::string& Input, const std::string& Output, const std::string& More = "") {
    return R"({"inputs": [{"file": ")" + Input + R"(", "options": "-t 0.2"}], "output": {"file": ")" +
           Output + R"(")" + More + "}}";
}

std::string Jobs(const std::vector<std::string>& Tasks) {
    std::string Text = R"({"tasks": [)";
    for (size_t I = 0; I < Tasks.size(); ++I) Text += (I ? ", " : "") + Tasks[I];
    return Text + "]}";
}

// Job files that cannot be run as they are: refused before any task runs.
TEST(CliMisuse, BatchRefusedBeforeItRuns) {
    TTempDir Dir;
    const std::string Tone = Fixture("tone.wav");
    WriteWholeFile(Dir / "there.wav", "older");
    std::filesystem::create_hard_link(Dir / "there.wav", Dir / "link.wav");
    std::filesystem::create_directory(Dir / "sub");
    const struct {
        std::string JobFile;  // a file name, or the content of jobs.json
        std::string Message;
    } Cases[] = {
        {Dir.Path(), Dir.Path() + ": is a folder, not a job file"},
        {Jobs({Task(Tone, Dir / "a.wav"), Task(Tone, Dir / "sub/../a.wav")}),
         "tasks[1].output.file: " + Dir / "sub/../a.wav is also the output of tasks[0] (" + Dir / "a.wav)"},
        {Jobs({Task(Tone, Dir / "b.wav"), Task(Tone, "file:" + Dir / "b.wav")}),
         "is also the output of tasks[0]"},
        {Jobs({Task(Tone, Dir / "there.wav", R"(, "overwrite": true)"),
               Task(Tone, Dir / "link.wav", R"(, "overwrite": true)")}),
         "tasks[1].output.file: " + Dir / "link.wav is also the output of tasks[0]"},
        {Jobs({Task(Tone, Dir / "c.wav"), Task(Tone, Dir / "there.wav")}),
         "tasks[1].output.file: " + Dir / "there.wav: the file is there already"},
        {Jobs({Task(Tone, Dir / "d.wav", R"(, "overwrite": "yes")")}),
         "tasks[0].output.overwrite: expected true or false"},
        {Jobs({Task(Dir / "there.wav", Dir / "link.wav", R"(, "overwrite": true)")}),
         "tasks[0].output.file: " + Dir / "link.wav is the same file as tasks[0].inputs[0] (" +
             Dir / "there.wav): writing it would destroy the input"},
    };
    const std::vector<std::string> Before = Listing(Dir.Path());
    for (const auto& C : Cases) {
        std::string JobFile = C.JobFile;
        if (JobFile.front() == '{') {
            WriteWholeFile(Dir / "jobs.json", C.JobFile);
            JobFile = Dir / "jobs.json";
        }
        SCOPED_TRACE(C.JobFile);
        const TRun Run = Corvane({"batch", JobFile});
        EXPECT_EQ(Run.ExitCode, 1);
        EXPECT_TRUE(Contains(Run.Err, C.Message)) << Run.Err;
        std::vector<std::string> After = Listing(Dir.Path());
        std::erase(After, "jobs.json");
        EXPECT_EQ(After, Before);
    }
}

// Each task opens its files when it is about to run: one that cannot be set
// up fails alone with its reason, the others run, and a stop leaves the files
// of tasks that never ran alone. Descriptors stay few however long the batch.
TEST(CliMisuse, BatchSetsEachTaskUpWhenItRuns) {
    TTempDir Dir;
    const std::string Tone = Fixture("tone.wav");
    {
        WriteWholeFile(Dir / "kept.wav", "older");
        WriteWholeFile(Dir / "jobs.json",
                       Jobs({Task(Tone, Dir / "a.wav"), Task(Dir / "missing.wav", Dir / "b.wav"),
                             Task(Tone, Dir / "c.wav", R"(, "options": "-ac 0")"),
                             Task(Tone, Dir / "kept.wav", R"(, "options": "-c:a flac -compression_level 99",
                                  "overwrite": true)"),
                             Task(Tone, Dir / "e.wav")}));
        const TRun Run = Corvane({"batch", Dir / "jobs.json", "--parallel", "2"});
        EXPECT_EQ(Run.ExitCode, 1);
        EXPECT_TRUE(Contains(Run.Err, "[1/5] " + Dir / "a.wav: done")) << Run.Err;
        EXPECT_TRUE(Contains(
            Run.Err, "[2/5] " + Dir / "b.wav: failed: " + Dir / "missing.wav: No such file or directory"))
            << Run.Err;
        EXPECT_TRUE(Contains(Run.Err, "[3/5] " + Dir / "c.wav: failed: -ac 0: ")) << Run.Err;
        EXPECT_TRUE(Contains(Run.Err, "[4/5] " + Dir / "kept.wav: failed: ")) << Run.Err;
        EXPECT_TRUE(Contains(Run.Err, "[5/5] " + Dir / "e.wav: done")) << Run.Err;
        EXPECT_EQ(ReadWholeFile(Dir / "kept.wav"), "older");
        EXPECT_EQ(Listing(Dir.Path()), (std::vector<std::string>{"a.wav", "e.wav", "jobs.json", "kept.wav"}));
    }
    {
        // Ctrl-C while the first task runs: the second never runs, and its older file stays.
        WriteWholeFile(Dir / "second.mkv", "older");
        WriteWholeFile(
            Dir / "jobs.json",
            Jobs({R"({"inputs": [{"file": ")" + Fixture("clip.mkv") + R"(", "options": "-re"}], )" +
                      R"("output": {"file": ")" + Dir / "first.mkv" + R"("}})",
                  Task(Fixture("clip.mkv"), Dir / "second.mkv", R"(, "overwrite": true)")}));
        const TRun Run =
            Corvane({"batch", Dir / "jobs.json"}, {}, [](pid_t Child, const std::string& ErrFile) {
                WaitForProgress(ErrFile);
                ::kill(Child, SIGINT);
            });
        EXPECT_EQ(Run.ExitCode, 130) << Run.Err;
        EXPECT_TRUE(Contains(Run.Err, "[2/2] " + Dir / "second.mkv: stopped")) << Run.Err;
        EXPECT_EQ(ReadWholeFile(Dir / "second.mkv"), "older");
        EXPECT_NE(Probe(Dir / "first.mkv"), "");
    }
    {
        // Many more tasks than descriptors the process may open.
        std::vector<std::string> Tasks;
        for (int I = 0; I < 120; ++I)
            Tasks.push_back(Task(Tone, Dir / ("many" + std::to_string(I) + ".wav")));
        WriteWholeFile(Dir / "jobs.json", Jobs(Tasks));
        const TRun Run = Corvane({"batch", Dir / "jobs.json", "--parallel", "2"}, {}, {}, [] {
            const rlimit Limit{64, 64};
            ::setrlimit(RLIMIT_NOFILE, &Limit);
        });
        EXPECT_EQ(Run.ExitCode, 0) << Run.Err.substr(0, 2000);
        EXPECT_TRUE(Contains(Run.Err, "[120/120] " + Dir / "many119.wav: done"));
    }
}

}  // namespace
