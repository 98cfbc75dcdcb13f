// corvane transcode [--no-strict] -i INPUT [--iopts TEXT] [--ipreset TEXT]
//     [-i INPUT2 [--iopts TEXT] [--ipreset TEXT]]... -o OUTPUT [--oopts TEXT]
//     [--opreset TEXT] [--join] [--overwrite]
// One task of the encoder component, run in this thread: --iopts and
// --ipreset belong to the -i before them. The option texts are those of the
// encoder (for example --oopts "-c:v mpeg4 -b:v 1M"); texts that begin with
// "-" are taken as the option's value.
#include <corvane/OutputFiles.h>

#include <memory>
#include <string>

#include "CliSupport.h"
#include "Commands.h"
#include "EncoderJobs.h"

namespace corvane::cli {
namespace {

struct TTranscodeOptions {
    bool NoStrict = false;
    bool Overwrite = false;
    double ReadTimeout = DefaultReadTimeout;
    TJob Job;
};

// The input that --iopts or --ipreset applies to; each is given once per input.
std::string& InputText(TTranscodeOptions& Options, const std::string& Option, bool Preset) {
    if (Options.Job.Inputs.empty()) throw CLI::ValidationError(Option, "must follow the -i it applies to");
    TJobInput& Input = Options.Job.Inputs.back();
    std::string& Text = Preset ? Input.Preset : Input.Options;
    if (!Text.empty()) throw CLI::ValidationError(Option, "given twice for the input " + Input.File);
    return Text;
}

}  // namespace

TCommand AddTranscodeCommand(CLI::App& Program) {
    auto Options = std::make_shared<TTranscodeOptions>();
    CLI::App* Command = Program.add_subcommand("transcode", "Transcode one or more inputs into one output");
    Command->add_flag("--no-strict", Options->NoStrict, "Log option errors and go on instead of failing");
    Command
        ->add_option_function<std::string>(
            "-i,--input",
            [Options](const std::string& File) {
                Options->Job.Inputs.push_back({File, "", ""});
            },
            "An input (repeatable); --iopts and --ipreset after it apply to it")
        ->required()
        ->trigger_on_parse()
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    Command
        ->add_option_function<std::string>(
            "--iopts", [Options](const std::string& Text) { InputText(*Options, "--iopts", false) = Text; },
            "Option text of the input before it")
        ->trigger_on_parse()
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        ->allow_extra_args(false);
    Command
        ->add_option_function<std::string>(
            "--ipreset",
            [Options](const std::string& Text) { InputText(*Options, "--ipreset", true) = Text; },
            "Preset text (key=value lines) of the input before it")
        ->trigger_on_parse()
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        ->allow_extra_args(false);
    Command->add_option("-o,--output", Options->Job.Output.File, "The output file")->required();
    Command->add_option("--oopts", Options->Job.Output.Options, "Option text of the output")
        ->allow_extra_args(false);
    Command->add_option("--opreset", Options->Job.Output.Preset, "Preset text of the output")
        ->allow_extra_args(false);
    Command->add_flag("--join", Options->Job.Output.Join,
                      "Write the inputs one after the other into the output");
    Command->add_flag("--overwrite", Options->Overwrite, "Replace the output file when it is there already");
    AddReadTimeoutOption(*Command, Options->ReadTimeout);
    return {Command, [Options] {
                // The encoder replaces its output; a file that is there stays unless told
                // otherwise. (One that is an input is refused by the encoder, which says so.)
                bool IsInput = false;
                for (const TJobInput& Input : Options->Job.Inputs)
                    IsInput = IsInput || SameExistingFile(Options->Job.Output.File, Input.File);
                if (!Options->Overwrite && !IsInput && OutputFileThere(Options->Job.Output.File)) {
                    PrintError(Options->Job.Output.File +
                               ": the file is there already (--overwrite replaces it)");
                    return ExitFailure;
                }
                return RunEncoderJobs({Options->Job}, 0, !Options->NoStrict, Options->ReadTimeout);
            }};
}

}  // namespace corvane::cli
