// Runs the built corvane program and collects what it printed.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace corvane::test {

struct TRun {
    int ExitCode = -1;
    std::string Out, Err;
};

// Runs corvane with the arguments; Environment entries replace the inherited
// ones. While the program runs, WhileRunning (when given) is called with its
// process id and the file its standard error goes to. InChild (when given)
// runs in the new process before the program starts (limits, a process group).
inline TRun Corvane(const std::vector<std::string>& Arguments,
                    const std::map<std::string, std::string>& Environment = {},
                    const std::function<void(pid_t, const std::string&)>& WhileRunning = {},
                    const std::function<void()>& InChild = {}) {
    TTempDir Dir;
    const std::string OutFile = Dir / "out", ErrFile = Dir / "err";
    pid_t Child = ::fork();
    if (Child == 0) {
        std::vector<char*> Argv{const_cast<char*>(CORVANE_CLI)};
        for (const std::string& A : Arguments) Argv.push_back(const_cast<char*>(A.c_str()));
        Argv.push_back(nullptr);
        for (const auto& [Name, Value] : Environment) ::setenv(Name.c_str(), Value.c_str(), 1);
        if (InChild) InChild();
        if (!std::freopen(OutFile.c_str(), "w", stdout) || !std::freopen(ErrFile.c_str(), "w", stderr))
            ::_exit(127);
        ::execv(CORVANE_CLI, Argv.data());
        ::_exit(127);
    }
    if (Child > 0 && WhileRunning) WhileRunning(Child, ErrFile);
    TRun Run;
    int Status = 0;
    if (Child > 0 && ::waitpid(Child, &Status, 0) == Child)
        Run.ExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
    Run.Out = ReadWholeFile(OutFile);
    Run.Err = ReadWholeFile(ErrFile);
    return Run;
}

// The names in a folder, hidden ones too, in order.
inline std::vector<std::string> Listing(const std::string& Dir) {
    std::vector<std::string> Names;
    for (const auto& Entry : std::filesystem::directory_iterator(Dir))
        Names.push_back(Entry.path().filename());
    std::sort(Names.begin(), Names.end());
    return Names;
}

}  // namespace corvane::test
