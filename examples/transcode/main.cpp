// A console transcoder on the kit's encoder component: one input, one output,
// the output's options in the familiar command-line style, a progress line,
// and Ctrl-C that stops the task cleanly (the output keeps what was done).
//
//   corvane-transcode INPUT OUTPUT ["OUTPUT OPTIONS"]
//   corvane-transcode clip.mkv clip.mp4 "-c:v mpeg4 -q:v 4 -c:a aac"
#include <corvane/Corvane.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

using namespace corvane;

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: %s INPUT OUTPUT [\"OUTPUT OPTIONS\"]\n", argv[0]);
        return 2;
    }
    // Ctrl-C is taken by a thread of our own, before the kit makes any thread
    // (threads inherit the blocked signals): the handler may then call into the kit.
    sigset_t Interrupts;
    sigemptyset(&Interrupts);
    sigaddset(&Interrupts, SIGINT);
    sigaddset(&Interrupts, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &Interrupts, nullptr);

    TVEZorovar Encoder;
    // The media libraries: from the system (an empty folder), loaded now, not linked.
    if (!Encoder.LoadLibraries("")) {
        std::fprintf(stderr, "%s\n", FFLoader.LastErrorText().c_str());
        return 1;
    }

    // Events that concern the host's state (progress, the end of a task)
    // arrive in the main thread: here, while it waits in MainThreadWait below.
    bool Ended = false;
    TTerminateInfo Outcome;
    Encoder.OnProgress = [](TObject*, PProgressInfo Info) {
        const double Done = Info->CurrentDuration / 1e6;
        if (Info->TotalDuration > 0)
            std::fprintf(stderr, "\r%5.1f%%  %7.2f s  frame %6d  %4d fps  %s    ",
                         100.0 * Info->CurrentDuration / Info->TotalDuration, Done, Info->FrameNumber,
                         Info->FPS, SizeToText(Info->TotalSize).c_str());
        else
            std::fprintf(stderr, "\r%7.2f s  frame %6d  %s    ", Done, Info->FrameNumber,
                         SizeToText(Info->TotalSize).c_str());
    };
    Encoder.OnTerminate = [&](TObject*, const TTerminateInfo& Info) {
        if (Info.TaskIndex < 0) {
            Ended = true;  // the end of the whole batch
            return;
        }
        Outcome = Info;
    };

    // Setting up opens the files at once: errors come back here.
    const int Task = Encoder.AddTask(argv[1]);
    TOutputOptions Output;
    Output.FileOptions = argc > 3 ? argv[3] : "-c:v mpeg4 -q:v 4 -c:a aac";
    if (Task < 0 || Encoder.SetOutput(Task, argv[2], &Output) < 0) {
        std::fprintf(stderr, "%s\n", Encoder.LastErrorText().c_str());
        return 1;
    }

    std::atomic<bool> Finished{false};
    std::thread Watcher([&] {
        int Signal = 0;
        // Stop may be called from any thread; the task finishes its output.
        if (sigwait(&Interrupts, &Signal) == 0 && !Finished) Encoder.Stop(false);
    });
    // One worker thread; this thread serves the events until the batch ended.
    Encoder.Start(1);
    MainThreadWait([&] { return Ended; });
    Finished = true;
    pthread_kill(Watcher.native_handle(), SIGTERM);  // wakes the watcher when no signal came
    Watcher.join();

    std::fprintf(stderr, "\n");
    if (Outcome.Failed) {
        std::fprintf(stderr, "failed: %s\n", Outcome.FailureText.c_str());
        return 1;
    }
    std::fprintf(stderr, Outcome.Completed ? "done: %s\n" : "stopped: %s\n", argv[2]);
    return Outcome.Completed ? 0 : 130;
}
