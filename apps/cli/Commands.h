// The commands of corvane. Each command file adds its subcommand to the
// program's command line and returns how to run it once the line was parsed.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>

namespace corvane::cli {

struct TCommand {
    CLI::App* Command = nullptr;
    std::function<int()> Run;  // the exit code
};

// How long (seconds) an input may give nothing before it ends with the reason:
// a server that accepts and never answers, a FIFO nobody writes.
constexpr double DefaultReadTimeout = 30;

// A number of seconds: 0 or more, or with Positive more than 0. Its message
// says so in words (not the largest number a double holds).
CLI::Validator Seconds(bool Positive);
// --read-timeout SECONDS (0: wait without end) into Value.
void AddReadTimeoutOption(CLI::App& Command, double& Value);

// corvane probe FILE...: describes media files.
TCommand AddProbeCommand(CLI::App& Program);
// corvane titles SOURCE: lists a DVD's titles.
TCommand AddTitlesCommand(CLI::App& Program);
// corvane transcode -i INPUT ... -o OUTPUT: one transcoding task.
TCommand AddTranscodeCommand(CLI::App& Program);
// corvane batch JOBS.json [--parallel N]: the tasks of a job file.
TCommand AddBatchCommand(CLI::App& Program);
// corvane rip SOURCE -o OUTPUT.mp4 [--title ...]: DVD titles into one MP4 file.
TCommand AddRipCommand(CLI::App& Program);
// corvane play FILE [--start S] [--duration S] [--paused] ...: plays a medium in a window.
TCommand AddPlayCommand(CLI::App& Program);

}  // namespace corvane::cli
