// Small utilities of the kit that hosts use too: message pumping, file sizes
// and the program's own folder.
#pragma once

#include <corvane/Export.h>

#include <cstdint>
#include <string>

namespace corvane {

/// Processes one pending message of the host's registered pump (see
/// SetMessagePump); false when there was none.
CORVANE_EXPORT bool ProcessOneMessage();
/// Processes every pending message of the host's registered pump.
CORVANE_EXPORT void ProcessPendingMessages();

/// Size of a file or directory entry in bytes; -1 when it does not exist.
CORVANE_EXPORT int64_t GetFileSize64(const std::string& FileName);
/// "%.2f GB", "%.2f MB", "%.2f KB" above each unit, else "%d Byte".
CORVANE_EXPORT std::string SizeToText(int64_t Size);

/// The running program's file (its link resolved).
CORVANE_EXPORT std::string ExeFileName();
/// The program's folder with a trailing "/".
CORVANE_EXPORT std::string ExeFolder();

/// The part of Text before the first Delimiter. With Remove, Text keeps only
/// what follows the delimiter (nothing when it does not occur).
CORVANE_EXPORT std::string SplitAt(std::string& Text, const std::string& Delimiter, bool Remove);

}  // namespace corvane
