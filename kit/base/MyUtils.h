// The kit's library loading and export binding; the utilities hosts use too
// are in corvane/Utils.h.
#pragma once

#include <corvane/Threads.h>
#include <corvane/Utils.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/DynamicLibrary.h"

namespace corvane {

// Raised when a required export is missing: "Load function %s@%s error: %s".
class ELoadFunctionError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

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

}  // namespace corvane
