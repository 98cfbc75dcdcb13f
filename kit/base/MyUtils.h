// Small utilities shared by the kit: main-thread calls and message pumping,
// file sizes, the program's own folder, library loading and export binding.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/DynamicLibrary.h"
#include "platform/HandOff.h"

namespace corvane {

// Raised when a required export is missing: "Load function %s@%s error: %s".
class ELoadFunctionError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// CallInMainThread comes from the platform's hand-off.

// Processes one pending message of the application's registered pump; false when there was none.
bool ProcessOneMessage();
void ProcessPendingMessages();

// Size of a file or directory entry in bytes; -1 when it does not exist.
int64_t GetFileSize64(const std::string& FileName);
// "%.2f GB", "%.2f MB", "%.2f KB" above each unit, else "%d Byte".
std::string SizeToText(int64_t Size);

std::string ExeFileName();
// The program's folder with a trailing "/".
std::string ExeFolder();

// Loads File from Folder when the folder holds it (its dependencies that lie in
// the same folder are loaded from there first), else the bare name through the
// system's default search. Returns null on failure with the system's message.
TModule LoadLibraryFromFolder(const std::string& Folder, const std::string& File, std::string& Error);

void* BindEntryPointAddress(const std::string& LibraryFileName, TModuleHandle Module, const char* ExportName,
                            bool Optional);

// Stores the export's address in Variable, or null when it is absent; a
// missing required export raises ELoadFunctionError.
template <class F>
void BindEntryPoint(const std::string& LibraryFileName, TModuleHandle Module, const char* ExportName,
                    bool Optional, F*& Variable) {
    Variable = reinterpret_cast<F*>(BindEntryPointAddress(LibraryFileName, Module, ExportName, Optional));
}

// The part of Text before the first Delimiter. With Remove, Text keeps only what
// follows the delimiter (nothing when it does not occur).
std::string SplitAt(std::string& Text, const std::string& Delimiter, bool Remove);

}  // namespace corvane
