// corvane titles SOURCE: lists the titles of a DVD (an optical drive's device,
// a DVD folder or a disc image) as the title selection dialog describes them.
#include <cstdio>
#include <string>

#include "CliSupport.h"
#include "Commands.h"
#include "JsonDescriptions.h"

namespace corvane::cli {
namespace {

struct TTitlesOptions {
    std::string Source;
    bool Json = false;  // a JSON document instead of the text
};

int RunTitles(const TTitlesOptions& Options) {
    TDVDListing Listing;
    if (!ListDVDTitles(Options.Source, Listing)) return ExitFailure;
    if (Options.Json) {
        std::fputs(JsonText(TitlesJson(Listing)).c_str(), stdout);
        return ExitSuccess;
    }
    for (const std::string& Line : Listing.Lines) std::printf("%s\n", Line.c_str());
    return ExitSuccess;
}

}  // namespace

TCommand AddTitlesCommand(CLI::App& Program) {
    auto Options = std::make_shared<TTitlesOptions>();
    CLI::App* Command =
        Program.add_subcommand("titles", "List the titles of a DVD: its streams and chapters");
    Command
        ->add_option("source", Options->Source,
                     "An optical drive's device (/dev/sr0), a DVD folder or a disc image")
        ->required();
    Command->add_flag("--json", Options->Json,
                      "A JSON document of the titles (docs/corvane.schema.json) instead of the text");
    return {Command, [Options] { return RunTitles(*Options); }};
}

}  // namespace corvane::cli
