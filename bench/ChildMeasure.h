// Measuring one run of a program or of a piece of the kit: each runs in a
// child process of its own, so that its peak memory is its own.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace corvane::bench {

struct TMeasure {
    double Seconds = 0;
    double CpuSeconds = 0;  // user and system time of all its threads
    long PeakKiB = 0;
    bool Ok = false;
};

// Runs Body in a child process (its result is the exit code): its wall and CPU time and peak resident memory.
inline TMeasure InChild(const std::function<int()>& Body) {
    const auto Start = std::chrono::steady_clock::now();
    const pid_t Child = fork();
    if (Child == 0) _exit(Body());
    int Status = 0;
    rusage Usage{};
    if (Child < 0 || wait4(Child, &Status, 0, &Usage) != Child) return {};
    TMeasure M;
    M.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    M.CpuSeconds = double(Usage.ru_utime.tv_sec + Usage.ru_stime.tv_sec) +
                   double(Usage.ru_utime.tv_usec + Usage.ru_stime.tv_usec) / 1e6;
    M.PeakKiB = Usage.ru_maxrss;
    M.Ok = WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
    return M;
}

// Keeps in Kept the best wall and CPU time and the highest peak of the runs given to it.
inline void KeepBest(TMeasure& Kept, const TMeasure& M) {
    if (!Kept.Ok || M.Seconds < Kept.Seconds) Kept.Seconds = M.Seconds;
    if (!Kept.Ok || M.CpuSeconds < Kept.CpuSeconds) Kept.CpuSeconds = M.CpuSeconds;
    Kept.PeakKiB = std::max(Kept.PeakKiB, M.PeakKiB);
    Kept.Ok = true;
}

// The best wall time and the highest peak of Runs runs; not Ok once one fails.
inline TMeasure Best(const std::function<int()>& Body, int Runs = 3) {
    TMeasure Result;
    for (int I = 0; I < Runs; ++I) {
        const TMeasure M = InChild(Body);
        if (!M.Ok) return M;
        KeepBest(Result, M);
    }
    return Result;
}

// The best of Runs runs of A and of B, run in turns so that both see the same
// state of the machine; a side that failed once is not Ok.
inline std::pair<TMeasure, TMeasure> BestInTurns(const std::function<int()>& A, const std::function<int()>& B,
                                                 int Runs = 3) {
    TMeasure BestA, BestB;
    for (int I = 0; I < Runs; ++I) {
        const TMeasure MA = InChild(A), MB = InChild(B);
        if (!MA.Ok || !MB.Ok) return {MA, MB};
        KeepBest(BestA, MA);
        KeepBest(BestB, MB);
    }
    return {BestA, BestB};
}

// Replaces the process with Program (looked up on the PATH) and its arguments;
// with Quiet, its standard error goes nowhere. Returns only when that failed.
inline int Exec(const std::string& Program, std::vector<std::string> Arguments, bool Quiet = false) {
    std::vector<char*> Argv{const_cast<char*>(Program.c_str())};
    for (std::string& A : Arguments) Argv.push_back(A.data());
    Argv.push_back(nullptr);
    if (Quiet && !std::freopen("/dev/null", "w", stderr)) return 127;
    execvp(Program.c_str(), Argv.data());
    return 127;
}

}  // namespace corvane::bench
