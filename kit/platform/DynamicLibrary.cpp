/*
 * Loads shared libraries at run time and reads from an ELF file the names of the libraries it
 * depends on. Loading and symbol lookup report failure as null with a text in Error, which stays
 * untouched on success. Reading the dependencies loads nothing: it goes from the file header to
 * the section table, then to each dynamic section and its string table. When a read falls short,
 * it returns the names found so far.
 */
#include "DynamicLibrary.h"

#include <dlfcn.h>
#include <elf.h>

#include <cstring>
#include <fstream>

namespace corvane {

namespace {

// Under the leak checker a library stays mapped after it is freed, so that a
// report can still name the library an allocation came from.
#if defined(__SANITIZE_ADDRESS__)
constexpr int KeepMapped = RTLD_NODELETE;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)  // clang's way of telling
constexpr int KeepMapped = RTLD_NODELETE;
#else
constexpr int KeepMapped = 0;
#endif
#else
constexpr int KeepMapped = 0;
#endif

}  // namespace

TModuleHandle LoadModule(const std::string& FileName, std::string& Error) {
    dlerror();
    // RTLD_NOW makes an unresolved symbol fail here rather than at its first use; RTLD_LOCAL keeps
    // the module's symbols out of the lookup for libraries loaded later.
    TModuleHandle Handle = dlopen(FileName.c_str(), RTLD_NOW | RTLD_LOCAL | KeepMapped);
    if (!Handle) {
        const char* Message = dlerror();
        Error = Message ? Message : "unknown error";
    }
    return Handle;
}

void FreeModule(TModuleHandle Module) {
    if (Module) dlclose(Module);
}

void* ModuleSymbol(TModuleHandle Module, const char* Name, std::string& Error) {
    // Drops any earlier message. A symbol may exist with a null address, in which case dlerror has
    // nothing to say and a stale message would be taken for the reason.
    dlerror();
    void* Address = dlsym(Module, Name);
    if (!Address) {
        const char* Message = dlerror();
        Error = Message ? Message : "symbol has no address";
    }
    return Address;
}

std::vector<std::string> NeededLibraries(const std::string& FileName) {
    std::vector<std::string> Result;
    std::ifstream File(FileName, std::ios::binary);
    Elf64_Ehdr Header;
    if (!File.read(reinterpret_cast<char*>(&Header), sizeof Header)) return Result;
    // The table is read straight into an array of Elf64_Shdr, so the class and the entry size must
    // match that layout.
    if (std::memcmp(Header.e_ident, ELFMAG, SELFMAG) != 0 || Header.e_ident[EI_CLASS] != ELFCLASS64 ||
        Header.e_shentsize != sizeof(Elf64_Shdr))
        return Result;

    std::vector<Elf64_Shdr> Sections(Header.e_shnum);
    File.seekg(static_cast<std::streamoff>(Header.e_shoff));
    if (!File.read(reinterpret_cast<char*>(Sections.data()), Sections.size() * sizeof(Elf64_Shdr)))
        return Result;

    for (const Elf64_Shdr& Section : Sections) {
        // For a dynamic section sh_link is the index of its string table, used to index Sections
        // just below.
        if (Section.sh_type != SHT_DYNAMIC || Section.sh_link >= Sections.size()) continue;
        const Elf64_Shdr& Strings = Sections[Section.sh_link];
        // The extra zero ends the last string even when the table itself does not.
        std::vector<char> Text(Strings.sh_size + 1, '\0');
        std::vector<Elf64_Dyn> Entries(Section.sh_size / sizeof(Elf64_Dyn));
        File.seekg(static_cast<std::streamoff>(Strings.sh_offset));
        if (!File.read(Text.data(), Strings.sh_size)) return Result;
        File.seekg(static_cast<std::streamoff>(Section.sh_offset));
        if (!File.read(reinterpret_cast<char*>(Entries.data()), Entries.size() * sizeof(Elf64_Dyn)))
            return Result;
        for (const Elf64_Dyn& Entry : Entries) {
            if (Entry.d_tag == DT_NULL) break;
            // The value is an offset into the string table; the name runs from there to the next
            // zero byte.
            if (Entry.d_tag == DT_NEEDED && Entry.d_un.d_val < Strings.sh_size)
                Result.emplace_back(Text.data() + Entry.d_un.d_val);
        }
    }
    return Result;
}

}  // namespace corvane
