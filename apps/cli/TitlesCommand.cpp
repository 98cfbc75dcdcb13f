// corvane titles SOURCE: lists the titles of a DVD (an optical drive's device,
// a DVD folder or a disc image) as the title selection dialog describes them.
#include <cstdio>
#include <string>

#include "CliSupport.h"
#include "Commands.h"

namespace corvane::cli {
namespace {

int RunTitles(const std::string& Source) {
    TDVDListing Listing;
    if (!ListDVDTitles(Source, Listing)) return ExitFailure;
    for (const std::string& Line : Listing.Lines) std::printf("%s\n", Line.c_str());
    return ExitSuccess;
}

}  // namespace

TCommand AddTitlesCommand(CLI::App& Program) {
    auto Source = std::make_shared<std::string>();
    CLI::App* Command =
        Program.add_subcommand("titles", "List the titles of a DVD: its streams and chapters");
    Command
        ->add_option("source", *Source, "An optical drive's device (/dev/sr0), a DVD folder or a disc image")
        ->required();
    return {Command, [Source] { return RunTitles(*Source); }};
}

}  // namespace corvane::cli
