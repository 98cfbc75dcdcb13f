// corvane: the kit's command line. Each command lives in a file of its own and
// is added here; the exit code is 0 on success, 1 when a file or the libraries
// failed, 2 for a wrong command line.
#include <signal.h>
#include <sys/resource.h>

#include <clocale>
#include <exception>
#include <vector>

#include "CliSupport.h"
#include "Commands.h"

using namespace corvane;
using namespace corvane::cli;

namespace {

// Lets the program open as many files as the system allows it (the hard limit).
void RaiseOpenFileLimit() {
    rlimit Limit{};
    if (::getrlimit(RLIMIT_NOFILE, &Limit) != 0 || Limit.rlim_cur == Limit.rlim_max) return;
    Limit.rlim_cur = Limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &Limit);
}

}  // namespace

int main(int argc, char** argv) {
    // The locale's character set is the 8-bit code page of file names for the libraries.
    std::setlocale(LC_ALL, "");
    // A reader that went away or a file size limit makes the write fail with
    // its reason, which the task reports, instead of ending the program.
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
    // A join holds every input open from the start: the system's usual
    // default of 1,024 open files would end a join of a thousand clips.
    RaiseOpenFileLimit();

    CLI::App Program{"Corvane: describe, transcode, rip and play media", "corvane"};
    Program.require_subcommand(1);
    std::string LogLevel = "quiet";
    Program
        .add_option("--log-level", LogLevel, "Messages of the kit and the libraries shown on standard error")
        ->check(CLI::IsMember(std::vector<std::string>(std::begin(LogLevelNames), std::end(LogLevelNames))))
        ->capture_default_str();

    const std::vector<TCommand> Commands = {
        AddProbeCommand(Program), AddTitlesCommand(Program), AddTranscodeCommand(Program),
        AddBatchCommand(Program), AddRipCommand(Program),    AddPlayCommand(Program),
    };

    try {
        Program.parse(argc, argv);
    } catch (const CLI::ParseError& E) {
        const int Code = Program.exit(E);  // prints the help or the error
        return Code == 0 ? ExitSuccess : ExitUsage;
    }

    for (int L = 0; L < static_cast<int>(std::size(LogLevelNames)); ++L)
        if (LogLevel == LogLevelNames[L]) SetUpLogging(static_cast<TLogLevel>(L));
    // Bad input is reported by the commands; whatever else goes wrong still
    // ends with a message rather than an abort.
    try {
        for (const TCommand& C : Commands)
            if (C.Command->parsed()) return C.Run();
    } catch (const std::exception& E) {
        PrintError(E.what());
        return ExitFailure;
    }
    return ExitUsage;
}
