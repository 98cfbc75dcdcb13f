// Shared libraries loaded at run time.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace corvane {

using TModuleHandle = void*;

// dlopen with immediate binding; the error text is the system's message.
TModuleHandle LoadModule(const std::string& FileName, std::string& Error);
void FreeModule(TModuleHandle Module);

struct TModuleFree {
    void operator()(TModuleHandle Module) const { FreeModule(Module); }
};
// A loaded module, freed with its holder.
using TModule = std::unique_ptr<void, TModuleFree>;
// Address of an export, or null with the system's message in Error.
void* ModuleSymbol(TModuleHandle Module, const char* Name, std::string& Error);

// The DT_NEEDED entries of an ELF shared object (empty when the file is not one).
std::vector<std::string> NeededLibraries(const std::string& FileName);

}  // namespace corvane
