// Names of the encoder's outputs as the file system sees them.
//
// An output that is a regular file (or a name that does not exist yet) is
// written under a temporary name beside it (".NAME.XXXXXX.part") and takes its
// name only when its task has ended well: a task that fails leaves an older
// file of that name as it was and no temporary file behind. Devices, pipes and
// the addresses of other protocols are written directly. These helpers let a
// host check names before it starts tasks, and end at once without leaving
// temporary files behind.
#pragma once

#include <corvane/Export.h>

#include <string>

namespace corvane {

/// The local path a name stands for: the name itself, or what follows
/// "file:". False for an address of another protocol ("pipe:1", "http://...",
/// "opendvd:..."): a scheme of letters, digits, "+", "-" or "." before the first ":".
CORVANE_EXPORT bool LocalFilePath(const std::string& Name, std::string& Path);

/// Whether both names are local paths of one existing file, also through hard
/// or symbolic links (same device and inode).
CORVANE_EXPORT bool SameExistingFile(const std::string& A, const std::string& B);

/// A text that is equal for every name of one file: the device and inode of an
/// existing file, otherwise the name with its folder's links resolved. Empty
/// for names that are no local paths.
CORVANE_EXPORT std::string FileIdentity(const std::string& Name);

/// Deletes every temporary output file of the process that was neither
/// published nor discarded yet: for a program that is told to end at once.
CORVANE_EXPORT void DiscardAllPendingOutputs();

}  // namespace corvane
