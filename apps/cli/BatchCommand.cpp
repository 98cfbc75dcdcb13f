// corvane batch JOBS.json [--parallel N] [--overwrite] [--shard K/N]
// [--shard-count N] [--skip-existing]: the tasks of a job file, run by the
// encoder component N at a time (1 by default); with a shard only the tasks
// whose index modulo N is K (Shards.h).
//
// The job file:
//   {"tasks": [{"inputs": [{"file": "...", "options": "...", "preset": "..."}],
//               "output": {"file": "...", "options": "...", "preset": "...", "join": false,
//                          "overwrite": false}}]}
// "file" is required, the rest optional; file names are used as written
// (relative ones from the current folder). Anything else in the file is a
// mistake and is reported with where it is, and so are two tasks that write
// the same file (by any of its names) and outputs that are there already
// unless --overwrite, or "overwrite": true for that task, allows replacing them.
//
// Each task opens its files only when it is about to run: a task whose files
// cannot be opened fails alone, with its reason, and the others run.
#include <corvane/Format.h>
#include <corvane/OutputFiles.h>
#include <corvane/Utils.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "CliSupport.h"
#include "Commands.h"
#include "EncoderJobs.h"
#include "Shards.h"

namespace corvane::cli {
namespace {

using nlohmann::json;

struct TBatchOptions {
    std::string JobFile;
    int Parallel = 1;
    bool Overwrite = false;
    std::string Shard;          // K/N
    int ShardCount = 0;         // N beside a scheduler's index
    bool SkipExisting = false;  // complete outputs are not made again
    double ReadTimeout = DefaultReadTimeout;
};

// A task of the job file with what the batch checks before running it.
struct TJobEntry {
    TJob Job;
    bool Overwrite = false;  // the output may replace a file that is there
};

class EJobFileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

const json& Member(const json& Object, const std::string& Path, const char* Key) {
    const auto It = Object.find(Key);
    if (It == Object.end()) throw EJobFileError(Path + ": \"" + Key + "\" is missing");
    return *It;
}

// Object's keys must be among Known.
void CheckKeys(const json& Object, const std::string& Path, std::initializer_list<const char*> Known) {
    for (const auto& [Key, Value] : Object.items()) {
        bool Found = false;
        for (const char* K : Known) Found = Found || Key == K;
        if (!Found) throw EJobFileError(Path + ": unknown key \"" + Key + "\"");
    }
}

std::string Text(const json& Object, const std::string& Path, const char* Key, bool Required) {
    if (!Required && !Object.contains(Key)) return {};
    const json& Value = Member(Object, Path, Key);
    if (!Value.is_string()) throw EJobFileError(Path + "." + Key + ": expected a text");
    const std::string Result = Value.get<std::string>();
    if (Required && Result.empty()) throw EJobFileError(Path + "." + Key + ": must not be empty");
    // A name or an option text ends at a NUL for the system and the libraries:
    // what follows it would be silently dropped.
    if (const size_t Nul = Result.find('\0'); Nul != std::string::npos)
        throw EJobFileError(
            Format("%s.%s: holds a NUL character (\\u0000) at position %d", Path, Key, int64_t(Nul)));
    return Result;
}

const json& Object(const json& Value, const std::string& Path) {
    if (!Value.is_object()) throw EJobFileError(Path + ": expected an object");
    return Value;
}

const json& Array(const json& Value, const std::string& Path) {
    if (!Value.is_array() || Value.empty()) throw EJobFileError(Path + ": expected a list that is not empty");
    return Value;
}

bool Flag(const json& Object, const std::string& Path, const char* Key) {
    if (!Object.contains(Key)) return false;
    if (!Object[Key].is_boolean()) throw EJobFileError(Path + "." + Key + ": expected true or false");
    return Object[Key].get<bool>();
}

std::vector<TJobEntry> ParseJobs(const json& Root) {
    CheckKeys(Object(Root, "the job file"), "the job file", {"tasks"});
    const json& Tasks = Array(Member(Root, "the job file", "tasks"), "tasks");
    std::vector<TJobEntry> Entries;
    // Where each output goes, by the file's identity, with the task that writes it.
    std::map<std::string, size_t> Writers;
    for (size_t T = 0; T < Tasks.size(); ++T) {
        const std::string TaskPath = "tasks[" + std::to_string(T) + "]";
        const json& Task = Object(Tasks[T], TaskPath);
        CheckKeys(Task, TaskPath, {"inputs", "output"});
        TJobEntry& Entry = Entries.emplace_back();
        TJob& Job = Entry.Job;
        const json& Inputs = Array(Member(Task, TaskPath, "inputs"), TaskPath + ".inputs");
        for (size_t I = 0; I < Inputs.size(); ++I) {
            const std::string Path = TaskPath + ".inputs[" + std::to_string(I) + "]";
            const json& Input = Object(Inputs[I], Path);
            CheckKeys(Input, Path, {"file", "options", "preset"});
            Job.Inputs.push_back({Text(Input, Path, "file", true), Text(Input, Path, "options", false),
                                  Text(Input, Path, "preset", false)});
        }
        const std::string Path = TaskPath + ".output";
        const json& Output = Object(Member(Task, TaskPath, "output"), Path);
        CheckKeys(Output, Path, {"file", "options", "preset", "join", "overwrite"});
        Job.Output.File = Text(Output, Path, "file", true);
        Job.Output.Options = Text(Output, Path, "options", false);
        Job.Output.Preset = Text(Output, Path, "preset", false);
        Job.Output.Join = Flag(Output, Path, "join");
        Entry.Overwrite = Flag(Output, Path, "overwrite");
        for (size_t I = 0; I < Job.Inputs.size(); ++I)
            if (SameExistingFile(Job.Output.File, Job.Inputs[I].File))
                throw EJobFileError(Path + ".file: " + Job.Output.File + " is the same file as " + TaskPath +
                                    ".inputs[" + std::to_string(I) + "] (" + Job.Inputs[I].File +
                                    "): writing it would destroy the input");
        // Two tasks writing one file would both report success over a mixed-up file.
        if (const std::string Identity = FileIdentity(Job.Output.File); !Identity.empty()) {
            const auto [Earlier, New] = Writers.emplace(Identity, T);
            if (!New)
                throw EJobFileError(Path + ".file: " + Job.Output.File + " is also the output of tasks[" +
                                    std::to_string(Earlier->second) + "] (" +
                                    Entries[Earlier->second].Job.Output.File + ")");
        }
    }
    return Entries;
}

// The largest job file read: room for a million tasks of a few hundred bytes
// each, and a bound on what a wrong name (a device, a huge file) makes the
// program hold in memory.
constexpr int64_t MaxJobFileSize = 256 * 1024 * 1024;

// The whole job file; false with the reason in Error. Only a regular file is
// read: a FIFO, a device or a socket could hold the batch up forever or
// without end, and is refused before anything is read from it.
bool ReadJobFile(const std::string& Name, std::string& Content, std::string& Error) {
    // Opening a FIFO for reading waits for a writer unless it is opened without waiting.
    const int Handle = ::open(Name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (Handle < 0) {
        Error = std::string("cannot be read: ") + std::strerror(errno);
        return false;
    }
    struct stat Info {};
    if (::fstat(Handle, &Info) != 0 || !S_ISREG(Info.st_mode)) {
        const bool Folder = S_ISDIR(Info.st_mode);
        ::close(Handle);
        Error = Folder ? "is a folder, not a job file" : "is not a regular file: a job file must be one";
        return false;
    }
    if (Info.st_size > MaxJobFileSize) {
        ::close(Handle);
        Error = "is " + SizeToText(Info.st_size) + " long; a job file may be at most 256 MiB";
        return false;
    }
    Content.reserve(size_t(Info.st_size));
    char Buffer[65536];
    for (;;) {
        const ssize_t Got = ::read(Handle, Buffer, sizeof Buffer);
        if (Got < 0 && errno == EINTR) continue;
        if (Got < 0) {
            Error = std::string("cannot be read: ") + std::strerror(errno);
            ::close(Handle);
            return false;
        }
        if (Got == 0) break;
        // A file that grows while it is read is held to the same limit.
        if (int64_t(Content.size()) + Got > MaxJobFileSize) {
            ::close(Handle);
            Error = "is longer than 256 MiB, the most a job file may be";
            return false;
        }
        Content.append(Buffer, size_t(Got));
    }
    ::close(Handle);
    return true;
}

int RunBatch(const TBatchOptions& Options) {
    TShard Shard;
    if (const std::string Wrong = ResolveShard(
            Options.Shard, Options.ShardCount, [](const char* Name) { return std::getenv(Name); }, Shard);
        !Wrong.empty()) {
        PrintError(Wrong);
        return ExitUsage;
    }
    std::string Content, ReadError;
    if (!ReadJobFile(Options.JobFile, Content, ReadError)) {
        PrintError(Options.JobFile + ": " + ReadError);
        return ExitFailure;
    }
    std::vector<TJobEntry> Entries;
    try {
        Entries = ParseJobs(json::parse(Content));
    } catch (const json::parse_error& E) {
        // The library's text begins with its own tag ("[json.exception.parse_error.101] ").
        std::string Msg = E.what();
        if (const size_t Tag = Msg.find("] "); Msg.rfind("[json.", 0) == 0 && Tag != std::string::npos)
            Msg.erase(0, Tag + 2);
        PrintError(Options.JobFile + ": " + Msg);
        return ExitFailure;
    } catch (const EJobFileError& E) {
        PrintError(Options.JobFile + ": " + E.what());
        return ExitFailure;
    } catch (const json::exception& E) {
        PrintError(Options.JobFile + ": " + E.what());
        return ExitFailure;
    }
    // The encoder replaces its outputs; files that are there stay unless the user said otherwise.
    bool InTheWay = false;
    std::vector<TJob> Jobs;
    std::vector<std::string>
        Marked;  // per job: its output's local path, marked unfinished until it completes
    if (!Shard.Source.empty()) {
        std::string Tasks;
        int Count = 0;
        for (size_t T = 0; T < Entries.size(); ++T)
            if (Shard.Has(T)) Tasks += (Count++ ? ", " : ": tasks ") + std::to_string(T);
        PrintError(Format("shard %d/%d (%s): %d of the job file's %d tasks%s", Shard.Index, Shard.Count,
                          Shard.Source, Count, int(Entries.size()), Tasks));
    }
    for (size_t T = 0; T < Entries.size(); ++T) {
        if (!Shard.Has(T)) continue;  // another shard's
        const std::string& Output = Entries[T].Job.Output.File;
        const std::string Task = "tasks[" + std::to_string(T) + "]";
        std::string Path;
        const bool Local = LocalFilePath(Output, Path);
        if (Options.SkipExisting && Local && OutputComplete(Path)) {
            PrintError(Task + " " + Output + ": skipped, the output is there and complete");
            continue;
        }
        // A file a batch left unfinished is made again when complete ones are skipped.
        const bool Leftover = Options.SkipExisting && Local && std::filesystem::exists(UnfinishedMark(Path));
        if (!Options.Overwrite && !Entries[T].Overwrite && !Leftover && OutputFileThere(Output)) {
            PrintError(
                Options.JobFile + ": " + Task + ".output.file: " + Output +
                ": the file is there already (--overwrite, or \"overwrite\": true in the task, replaces it)");
            InTheWay = true;
        }
        if (Shard.Count > 1) Entries[T].Job.Label = Task + " " + Output;
        Jobs.push_back(std::move(Entries[T].Job));
        Marked.push_back(Local ? Path : "");
    }
    if (InTheWay) return ExitFailure;
    if (Jobs.empty()) return ExitSuccess;  // nothing of this shard is left to do
    // A mark stays only where a stopped task may have left part of its output
    // under the final name. A completed task's goes; a failed task publishes
    // nothing, and a task that never ran, or was stopped before its output
    // was made, touched nothing: their outputs keep the mark they had before
    // the batch (an older run's, if any).
    std::vector<char> MarkedBefore(Marked.size(), 0), Stopped(Marked.size(), 0);
    for (size_t J = 0; J < Marked.size(); ++J) {
        if (Marked[J].empty()) continue;
        std::error_code Ignored;
        MarkedBefore[J] = std::filesystem::exists(UnfinishedMark(Marked[J]), Ignored);
        std::string Error;
        if (!MarkUnfinished(Marked[J], "corvane batch " + Options.JobFile, Error))
            PrintError("cannot mark the output unfinished: " + Error);
    }
    const int Result = RunEncoderJobs(Jobs, Options.Parallel, true, Options.ReadTimeout, true, {},
                                      [&](const TTerminateInfo& End) {
                                          const size_t Job = size_t(End.TaskIndex);
                                          Stopped[Job] = !End.Completed && !End.Failed;
                                          if (End.Completed && !End.Failed) MarkedBefore[Job] = 0;
                                      });
    for (size_t J = 0; J < Marked.size(); ++J) {
        if (Marked[J].empty() || MarkedBefore[J]) continue;
        std::error_code Ignored;
        if (!Stopped[J] || !std::filesystem::exists(Marked[J], Ignored)) MarkFinished(Marked[J]);
    }
    return Result;
}

}  // namespace

TCommand AddBatchCommand(CLI::App& Program) {
    auto Options = std::make_shared<TBatchOptions>();
    CLI::App* Command = Program.add_subcommand("batch", "Run the transcoding tasks of a job file");
    Command->add_option("jobs", Options->JobFile, "The job file (JSON)")->required();
    Command->add_option("--parallel", Options->Parallel, "How many tasks run at once")
        ->check(CLI::Range(1, 64))
        ->capture_default_str();
    Command->add_flag("--overwrite", Options->Overwrite, "Replace output files that are there already");
    Command->add_option("--shard", Options->Shard,
                        "K/N: run only the tasks whose index modulo N is K (one of N machines); by default "
                        "taken from JOB_COMPLETION_INDEX or SLURM_ARRAY_TASK_ID when set");
    Command
        ->add_option("--shard-count", Options->ShardCount,
                     "N beside a scheduler's index (a Kubernetes Indexed Job's completions)")
        ->check(CLI::Range(1, 1000000));
    Command->add_flag("--skip-existing", Options->SkipExisting,
                      "Skip tasks whose output is there and complete; make again those a stopped or lost run "
                      "left unfinished");
    AddReadTimeoutOption(*Command, Options->ReadTimeout);
    return {Command, [Options] { return RunBatch(*Options); }};
}

}  // namespace corvane::cli
