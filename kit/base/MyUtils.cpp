/*
 * Small helpers for the message pump, file sizes, the executable's path, text and shared
 * libraries. Loading and binding go in two steps: LoadLibraryFromFolder yields a module, then
 * BindEntryPointAddress looks up an export in a module and throws if a required one is missing.
 * The size and path helpers report failure through their result, -1 or an empty string.
 */
#include "base/MyUtils.h"

#include <corvane/Format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>

namespace corvane {

bool ProcessOneMessage() {
    return PumpOneMessage();
}

void ProcessPendingMessages() {
    while (ProcessOneMessage()) {
    }
}

int64_t GetFileSize64(const std::string& FileName) {
    std::error_code Error;
    std::filesystem::path Full = std::filesystem::absolute(FileName, Error);
    if (Error) return -1;
    struct stat Info;
    if (::stat(Full.c_str(), &Info) != 0) return -1;
    return static_cast<int64_t>(Info.st_size);
}

// The limits are exclusive: 1024 still gives "1024 Byte", while 1536 gives "1.50 KB".
std::string SizeToText(int64_t Size) {
    if (Size > 1073741824) return Format("%.2f GB", Size / 1073741824.0);
    if (Size > 1048576) return Format("%.2f MB", Size / 1048576.0);
    if (Size > 1024) return Format("%.2f KB", Size / 1024.0);
    return Format("%d Byte", Size);
}

std::string ExeFileName() {
    char Buf[PATH_MAX];
    // readlink adds no terminating zero, so the string is built from the returned length.
    ssize_t Length = ::readlink("/proc/self/exe", Buf, sizeof Buf - 1);
    return Length > 0 ? std::string(Buf, Length) : std::string();
}

std::string ExeFolder() {
    std::string Name = ExeFileName();
    // The trailing slash stays, so a file name can follow directly; without a slash, npos + 1
    // wraps to 0 and the result is empty.
    return Name.substr(0, Name.rfind('/') + 1);
}

namespace {

bool IsFile(const std::string& Path) {
    struct stat Info;
    return ::stat(Path.c_str(), &Info) == 0 && S_ISREG(Info.st_mode);
}

}  // namespace

TModule LoadLibraryFromFolder(const std::string& Folder, const std::string& File, std::string& Error) {
    if (!Folder.empty()) {
        std::string Dir = Folder.back() == '/' ? Folder : Folder + "/";
        if (IsFile(Dir + File)) {
            // The libraries this one needs are taken from its own folder when they
            // lie there: loading them first makes the loader reuse them by name.
            std::vector<TModule> Dependencies;
            for (const std::string& Needed : NeededLibraries(Dir + File)) {
                // A dependency's failure is dropped here; loading the library itself decides the
                // outcome.
                std::string Ignored;
                if (IsFile(Dir + Needed))
                    if (TModule H = LoadLibraryFromFolder(Dir, Needed, Ignored))
                        Dependencies.push_back(std::move(H));
            }
            // The library itself holds its dependencies once it is loaded.
            return TModule(LoadModule(Dir + File, Error));
        }
    }
    // Reached only when Folder is empty or lacks the file; one found there that fails to load is
    // not retried by bare name.
    return TModule(LoadModule(File, Error));
}

void* BindEntryPointAddress(const std::string& LibraryFileName, TModuleHandle Module, const char* ExportName,
                            bool Optional) {
    std::string Error;
    void* Address = ModuleSymbol(Module, ExportName, Error);
    if (!Address && !Optional)
        throw ELoadFunctionError(Format("Load function %s@%s error: %s", ExportName, LibraryFileName, Error));
    return Address;
}

std::string SplitAt(std::string& Text, const std::string& Delimiter, bool Remove) {
    // An empty delimiter counts as not found. Splitting "a=b" at "=" returns "a" and, with Remove,
    // leaves "b" in Text.
    size_t Pos = Delimiter.empty() ? std::string::npos : Text.find(Delimiter);
    if (Pos == std::string::npos) {
        std::string Whole = Text;
        if (Remove) Text.clear();
        return Whole;
    }
    std::string Head = Text.substr(0, Pos);
    if (Remove) Text.erase(0, Pos + Delimiter.size());
    return Head;
}

}  // namespace corvane
