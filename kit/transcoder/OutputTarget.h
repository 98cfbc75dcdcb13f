// Where the encoder writes an output, and the file checks around it.
//
// An output that is a regular file (or a name that does not exist yet) is
// written under a temporary name in its own folder and takes its real name
// only when its task has ended well: a task that fails leaves an older file
// of that name as it was and no temporary file behind. Devices, pipes and the
// addresses of other protocols are written directly.
#pragma once

#include <corvane/OutputFiles.h>

#include <string>

namespace corvane {

// The checks of names: corvane/OutputFiles.h.

// How an output is written.
struct TOutputPlace {
    std::string FinalPath;  // the file the output replaces (a symbolic link's target)
    std::string TempPath;   // written here first; empty: the output is written directly
};

// Chooses the place of an output named Name and, for a regular file, creates
// its temporary file (empty, with the permissions of the file it will replace
// when there is one). 0, or a negative library error code with the reason in
// Error (naming the file): a folder, a folder that cannot be written.
int PrepareOutputPlace(const std::string& Name, TOutputPlace& Place, std::string& Error);

// Makes the temporary file the final one: its data reaches the disk, then it
// is renamed over the final name. False with the system's reason in Error.
bool PublishOutput(const TOutputPlace& Place, std::string& Error);

// Deletes the temporary file, if any.
void DiscardOutput(const TOutputPlace& Place);

}  // namespace corvane
