/*
 * Works out which share of a job's tasks this process runs, and keeps marker files that tell
 * finished outputs from unfinished ones. The share is looked for in a fixed order, the command
 * line before the environment, and the first source found decides alone, even when it turns out to
 * be malformed. Each source is reduced to an index and a count, which pass one common range check
 * before the caller's shard is filled in. The marks are plain files whose existence is the whole
 * state, so separate processes and later runs can read it from the output's folder.
 */
#include "Shards.h"

#include <corvane/Format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace corvane::cli {
namespace {

// A whole decimal number of at most nine digits; -1 otherwise.
long long Whole(const std::string& Text) {
    // Nine digits at most keep std::stoll from throwing and let the result fit an int, which the
    // narrowing in ResolveShard relies on. Signs and spaces are refused too.
    if (Text.empty() || Text.size() > 9 || Text.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::stoll(Text);
}

}  // namespace

std::string ResolveShard(const std::string& ShardOption, int CountOption,
                         const std::function<const char*(const char*)>& Env, TShard& Shard) {
    // Every error return leaves this default, shard 0 of 1, because Check assigns only after both
    // of its tests have passed.
    Shard = TShard();
    auto Check = [&](long long Index, long long Count, const std::string& Source) -> std::string {
        if (Count < 1) return Source + ": the number of shards must be 1 or more";
        if (Index < 0 || Index >= Count)
            return Format("%s: shard %d is not one of the %d shards (0 to %d)", Source, Index, Count,
                          Count - 1);
        Shard.Index = int(Index);
        Shard.Count = int(Count);
        Shard.Source = Source;
        return {};
    };
    if (!ShardOption.empty()) {
        if (CountOption > 0) return "--shard-count goes with a scheduler's index, not with --shard K/N";
        const size_t Slash = ShardOption.find('/');
        // The split is at the first slash, so "1/2/3" leaves "2/3" as the count, which Whole
        // refuses.
        const long long Index = Slash == std::string::npos ? -1 : Whole(ShardOption.substr(0, Slash));
        const long long Count = Slash == std::string::npos ? -1 : Whole(ShardOption.substr(Slash + 1));
        if (Index < 0 || Count < 0) return "--shard " + ShardOption + ": expected K/N, as 0/3";
        return Check(Index, Count, "--shard " + ShardOption);
    }
    if (const char* Completion = Env("JOB_COMPLETION_INDEX")) {
        // A Kubernetes Indexed Job tells each pod its index, not how many there are.
        const long long Index = Whole(Completion);
        if (Index < 0) return Format("JOB_COMPLETION_INDEX=%s: expected a whole number", Completion);
        if (CountOption <= 0)
            return "JOB_COMPLETION_INDEX is set (a Kubernetes Indexed Job): give the job's completions with "
                   "--shard-count N";
        return Check(Index, CountOption, Format("JOB_COMPLETION_INDEX=%s", Completion));
    }
    if (const char* Task = Env("SLURM_ARRAY_TASK_ID")) {
        const long long Id = Whole(Task);
        if (Id < 0) return Format("SLURM_ARRAY_TASK_ID=%s: expected a whole number", Task);
        // A count given with --shard-count takes precedence, and SLURM_ARRAY_TASK_COUNT is then
        // not read.
        long long Count = CountOption;
        if (Count <= 0) {
            const char* Tasks = Env("SLURM_ARRAY_TASK_COUNT");
            if (!Tasks)
                return "SLURM_ARRAY_TASK_ID is set but SLURM_ARRAY_TASK_COUNT is not: give --shard-count N";
            if ((Count = Whole(Tasks)) < 1)
                return Format("SLURM_ARRAY_TASK_COUNT=%s: expected a whole number from 1", Tasks);
        }
        // An array of --array=1-8 or 0-30:10 numbers its tasks from its first, by its step.
        const char* MinText = Env("SLURM_ARRAY_TASK_MIN");
        const char* StepText = Env("SLURM_ARRAY_TASK_STEP");
        // An unset variable falls back to numbering 0, 1, 2; one that is set but malformed becomes
        // -1 and is refused below.
        const long long Min = MinText ? Whole(MinText) : 0;
        const long long Step = StepText ? Whole(StepText) : 1;
        if (Min < 0 || Step < 1)
            return "SLURM_ARRAY_TASK_MIN and SLURM_ARRAY_TASK_STEP: expected whole numbers";
        const std::string Source = Format("SLURM_ARRAY_TASK_ID=%s", Task);
        if (Id < Min || (Id - Min) % Step != 0)
            return Format("%s: the array's tasks are not numbered %d, %d, %d ...: give --shard K/N", Source,
                          Min, Min + Step, Min + 2 * Step);
        // With --array=0-30:10 the task 20 becomes (20 - 0) / 10 = 2 of 4 shards; with 1-8 the
        // task 8 becomes 7 of 8.
        return Check((Id - Min) / Step, Count, Source);
    }
    if (CountOption > 0)
        return "--shard-count needs the index of a scheduler's job (JOB_COMPLETION_INDEX or "
               "SLURM_ARRAY_TASK_ID); "
               "without one give --shard K/N";
    return {};
}

std::string UnfinishedMark(const std::string& OutputPath) {
    const std::filesystem::path Path(OutputPath);
    return (Path.parent_path() / ("." + Path.filename().string() + ".unfinished")).string();
}

bool MarkUnfinished(const std::string& OutputPath, const std::string& Who, std::string& Error) {
    const std::string Mark = UnfinishedMark(OutputPath);
    // The zeroed buffer and the length one short of its size keep the host name terminated even
    // when it is cut.
    char Host[256] = "", Since[64] = "";
    ::gethostname(Host, sizeof Host - 1);
    const std::time_t Now = std::time(nullptr);
    std::tm Local{};
    std::strftime(Since, sizeof Since, "%Y-%m-%d %H:%M:%S %z", ::localtime_r(&Now, &Local));
    std::ofstream Out(Mark, std::ios::trunc);
    Out << "Not finished yet: " << OutputPath << "\n"
        << Who << ", on " << Host << ", process " << ::getpid() << ", since " << Since << "\n";
    // Closing flushes the buffered text, so a failed write shows in the stream's state before it
    // is tested.
    Out.close();
    if (!Out) {
        Error = Mark + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void MarkFinished(const std::string& OutputPath) {
    // A mark that is already gone is no error. One that cannot be removed stays, and its output
    // still counts as unfinished.
    std::error_code Ignored;
    std::filesystem::remove(UnfinishedMark(OutputPath), Ignored);
}

bool OutputComplete(const std::string& OutputPath) {
    std::error_code Ignored;
    return std::filesystem::is_regular_file(OutputPath, Ignored) &&
           !std::filesystem::exists(UnfinishedMark(OutputPath), Ignored);
}

}  // namespace corvane::cli
