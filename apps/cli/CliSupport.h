// What every command of corvane shares: exit codes, messages, the libraries.
#pragma once

#include <corvane/DVDListing.h>
#include <corvane/FFLoad.h>
#include <corvane/FFLog.h>

#include <string>
#include <vector>

namespace corvane::cli {

constexpr int ExitSuccess = 0;
constexpr int ExitFailure = 1;  // a file or the libraries failed
constexpr int ExitUsage = 2;    // the command line was wrong

// Log levels by the names the command line takes ("quiet" ... "debug").
const char* const LogLevelNames[] = {"quiet",   "panic", "fatal",   "error",
                                     "warning", "info",  "verbose", "debug"};

// Sends the kit's and the libraries' messages up to Level to standard error.
void SetUpLogging(TLogLevel Level);
// Loads the libraries from the "LibAV" folder beside the program, else the system's;
// on failure prints the reason and returns false.
bool LoadLibraries(TFFLibraries Libraries);
// Loads the DVD plug-in from the "LibAV" folder beside the program, else the
// system's, and lists Source's titles; on failure prints the reason and returns false.
bool ListDVDTitles(const std::string& Source, TDVDListing& Listing);
// Loads the DVD plug-in as above when one of Names is an "opendvd:" address,
// so that the kit's opener serves such addresses; on failure prints the reason
// and returns false.
bool LoadDVDPlugInFor(const std::vector<std::string>& Names);
// Whether an output name is a local file that is there already (also through
// a symbolic link): the commands replace such a file only when told to.
bool OutputFileThere(const std::string& Name);
// One line on standard error.
void PrintError(const std::string& Text);
// The kit's CR LF line ends as the terminal's LF.
std::string UnixLines(const std::string& Text);

}  // namespace corvane::cli
