// corvane batch JOBS.json [--parallel N]: the tasks of a job file, run by the
// encoder component N at a time (1 by default).
//
// The job file:
//   {"tasks": [{"inputs": [{"file": "...", "options": "...", "preset": "..."}],
//               "output": {"file": "...", "options": "...", "preset": "...", "join": false}}]}
// "file" is required, the rest optional; file names are used as written
// (relative ones from the current folder). Anything else in the file is a
// mistake and is reported with where it is.
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "CliSupport.h"
#include "Commands.h"
#include "EncoderJobs.h"

namespace corvane::cli {
namespace {

using nlohmann::json;

struct TBatchOptions {
    std::string JobFile;
    int Parallel = 1;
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

std::vector<TJob> ParseJobs(const json& Root) {
    CheckKeys(Object(Root, "the job file"), "the job file", {"tasks"});
    const json& Tasks = Array(Member(Root, "the job file", "tasks"), "tasks");
    std::vector<TJob> Jobs;
    for (size_t T = 0; T < Tasks.size(); ++T) {
        const std::string TaskPath = "tasks[" + std::to_string(T) + "]";
        const json& Task = Object(Tasks[T], TaskPath);
        CheckKeys(Task, TaskPath, {"inputs", "output"});
        TJob Job;
        const json& Inputs = Array(Member(Task, TaskPath, "inputs"), TaskPath + ".inputs");
        for (size_t I = 0; I < Inputs.size(); ++I) {
            const std::string Path = TaskPath + ".inputs[" + std::to_string(I) + "]";
            const json& Input = Object(Inputs[I], Path);
            CheckKeys(Input, Path, {"file", "options", "preset"});
            Job.Inputs.push_back(
                {Text(Input, Path, "file", true), Text(Input, Path, "options", false), Text(Input, Path, "preset", false)});
        }
        const std::string Path = TaskPath + ".output";
        const json& Output = Object(Member(Task, TaskPath, "output"), Path);
        CheckKeys(Output, Path, {"file", "options", "preset", "join"});
        Job.Output.File = Text(Output, Path, "file", true);
        Job.Output.Options = Text(Output, Path, "options", false);
        Job.Output.Preset = Text(Output, Path, "preset", false);
        if (Output.contains("join")) {
            if (!Output["join"].is_boolean()) throw EJobFileError(Path + ".join: expected true or false");
            Job.Output.Join = Output["join"].get<bool>();
        }
        Jobs.push_back(std::move(Job));
    }
    return Jobs;
}

int RunBatch(const TBatchOptions& Options) {
    std::ifstream In(Options.JobFile, std::ios::binary);
    if (!In) {
        PrintError(Options.JobFile + ": cannot be read");
        return ExitFailure;
    }
    std::vector<TJob> Jobs;
    try {
        Jobs = ParseJobs(json::parse(In));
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
    }
    return RunEncoderJobs(Jobs, Options.Parallel, true);
}

}  // namespace

TCommand AddBatchCommand(CLI::App& Program) {
    auto Options = std::make_shared<TBatchOptions>();
    CLI::App* Command = Program.add_subcommand("batch", "Run the transcoding tasks of a job file");
    Command->add_option("jobs", Options->JobFile, "The job file (JSON)")->required();
    Command->add_option("--parallel", Options->Parallel, "How many tasks run at once")
        ->check(CLI::Range(1, 64))
        ->capture_default_str();
    return {Command, [Options] { return RunBatch(*Options); }};
}

}  // namespace corvane::cli
