/*
 * Loads the media libraries at run time, binds their exports to the av:: pointers and undoes both
 * again. LoadLibs walks the chosen set and calls Load for each member; Load works out the file
 * name, opens the file, runs the binder from the LibraryItems table and then hooks up the log or
 * the protocol where the library has one. The status array keeps a handle and a bound flag per
 * library, and a library counts as loaded when it has both. Unload takes the hooks out first, then
 * the pointers, and closes the handle last.
 */
#include <corvane/FFLoad.h>
#include <corvane/FFLog.h>
#include <corvane/Format.h>
#include <dlfcn.h>

#include <filesystem>

#include "base/AVCodecStubs.h"
#include "base/AVDeviceStubs.h"
#include "base/AVFilterStubs.h"
#include "base/AVFormatStubs.h"
#include "base/AVUtilStubs.h"
#include "base/MyUtils.h"
#include "base/SwResampleStubs.h"
#include "base/SwScaleStubs.h"
#include "base/UnicodeProtocol.h"
#include "platform/Assert.h"

namespace corvane {

// Makes sure the logger's process state exists (FFLog.cpp).
void InitLogUnit();

namespace {

void BindAVDeviceAndRegister(const std::string& FileName, TModuleHandle Handle) {
    BindAVDevice(FileName, Handle);
    av::avdevice_register_all();  // devices are the one part the libraries do not register themselves
}

void BindAVFormatAndInit(const std::string& FileName, TModuleHandle Handle) {
    BindAVFormat(FileName, Handle);
    av::avformat_network_init();
}

void UnbindAVFormatAndDeinit() {
    // This call goes through the pointer that the next line clears and into a library whose handle
    // is still open, so it has to come first.
    if (av::avformat_network_deinit) av::avformat_network_deinit();
    UnbindAVFormat();
}

struct TLibraryItem {
    TFFLibrary Library;
    const char* BaseName;
    bool SystemLibrary;
    int MajorVersion;  // negative: the file name has no version suffix
    void (*Binder)(const std::string& FileName, TModuleHandle Handle);
    void (*Unbinder)();
    void (*Clear)();  // empties the variables after a failed bind
};

// Rows are looked up by TFFLibrary value, so they must stand in the order of that enumeration.
// libAVFormat has its own Clear: after a failed bind avformat_network_init has not run, so
// avformat_network_deinit must not run either.
const TLibraryItem LibraryItems[FFLibraryCount] = {
    {libAVCodec, "avcodec", false, LIBAVCODEC_VERSION_MAJOR, BindAVCodec, UnbindAVCodec, UnbindAVCodec},
    {libAVDevice, "avdevice", false, LIBAVDEVICE_VERSION_MAJOR, BindAVDeviceAndRegister, UnbindAVDevice,
     UnbindAVDevice},
    {libAVFilter, "avfilter", false, LIBAVFILTER_VERSION_MAJOR, BindAVFilter, UnbindAVFilter, UnbindAVFilter},
    {libAVFormat, "avformat", false, LIBAVFORMAT_VERSION_MAJOR, BindAVFormatAndInit, UnbindAVFormatAndDeinit,
     UnbindAVFormat},
    {libAVUtil, "avutil", false, LIBAVUTIL_VERSION_MAJOR, BindAVUtil, UnbindAVUtil, UnbindAVUtil},
    {libSwResample, "swresample", false, LIBSWRESAMPLE_VERSION_MAJOR, BindSwResample, UnbindSwResample,
     UnbindSwResample},
    {libSwScale, "swscale", false, LIBSWSCALE_VERSION_MAJOR, BindSwScale, UnbindSwScale, UnbindSwScale},
};

void AssertNotEmpty(TFFLibraries Libraries) {
    Assert(!Libraries.Empty(), "Empty library set", "Src/FFLoad");
}

}  // namespace

struct TFFLoader::TLibraryStatus {
    std::string FileNameOverride;
    TModule Handle;
    bool Bound = false;
};

// The logger's process state is created first so that it outlives the loader,
// whose shutdown may still make the libraries log.
TFFLoader::TFFLoader() : FStatus(new TLibraryStatus[FFLibraryCount]) {
    InitLogUnit();
}

TFFLoader::~TFFLoader() {
    UnloadLibs(AllLibraries);
    FLastErrorText.clear();
    FLibraryPath.clear();
}

std::string TFFLoader::LibraryFileName(TFFLibrary Library) const {
    if (!FStatus[Library].FileNameOverride.empty()) return FStatus[Library].FileNameOverride;
    const TLibraryItem& Item = LibraryItems[Library];
    // avcodec with major version N gives libavcodec.so.N; a negative major would give
    // libavcodec.so.
    std::string Name = std::string("lib") + Item.BaseName + ".so";
    if (Item.MajorVersion >= 0) Name += "." + std::to_string(Item.MajorVersion);
    return Name;
}

void TFFLoader::SetFileNameOverride(TFFLibrary Library, const std::string& FileName) {
    FStatus[Library].FileNameOverride = FileName;
}

bool TFFLoader::Load(TFFLibrary Library) {
    TLibraryStatus& Status = FStatus[Library];
    const TLibraryItem& Item = LibraryItems[Library];
    std::string Name = LibraryFileName(Library);
    if (!Status.Handle) {
        size_t Slash = Name.rfind('/');
        // The slash stays with the folder: /opt/av/libx.so splits into /opt/av/ and libx.so. A
        // name with a folder of its own, which can only come from an override, ignores
        // FLibraryPath.
        std::string Folder = Slash == std::string::npos ? std::string() : Name.substr(0, Slash + 1);
        std::string File = Slash == std::string::npos ? Name : Name.substr(Slash + 1);
        if (Folder.empty() && !FLibraryPath.empty() && !Item.SystemLibrary)
            Folder = FLibraryPath.back() == '/' ? FLibraryPath : FLibraryPath + "/";
        std::string Error;
        Status.Handle = LoadLibraryFromFolder(Folder, File, Error);
        if (!Status.Handle) {
            FLastErrorText = Format("Load library %s error: %s", Folder + File, Error);
            return false;
        }
    }
    if (!Status.Bound) {
        try {
            Item.Binder(Name, Status.Handle.get());
            // Reached only if the binder returned; after an ELoadFunctionError the flag stays
            // false and Unload below clears the pointers that were already set.
            Status.Bound = true;
        } catch (const ELoadFunctionError& E) {
            FLastErrorText = E.what();
        }
    }
    if (!Status.Bound) {
        Unload(Library);
        return false;
    }
    // These run on every successful call, also when the library was loaded before.
    if (Library == libAVUtil) TFFLogger::HookLibraryLog();
    if (Library == libAVFormat) RegisterUnicodeProtocol();
    return true;
}

bool TFFLoader::Loaded(TFFLibrary Library) const {
    return FStatus[Library].Handle != nullptr && FStatus[Library].Bound;
}

bool TFFLoader::LoadLibs(TFFLibraries Libraries) {
    AssertNotEmpty(Libraries);
    for (int L = 0; L < FFLibraryCount; ++L) {
        if (Libraries.Contains(TFFLibrary(L)) && !Load(TFFLibrary(L))) {
            // One failure takes down the whole set, including members that were loaded before this
            // call.
            UnloadLibs(Libraries);
            return false;
        }
    }
    return true;
}

bool TFFLoader::LibsLoaded(TFFLibraries Libraries) const {
    AssertNotEmpty(Libraries);
    for (int L = 0; L < FFLibraryCount; ++L)
        if (Libraries.Contains(TFFLibrary(L)) && !Loaded(TFFLibrary(L))) return false;
    return true;
}

// Unlike LoadLibs and LibsLoaded this accepts an empty set, which passes; otherwise the first
// missing library in table order is named in the exception.
void TFFLoader::CheckLibs(TFFLibraries Libraries) const {
    for (int L = 0; L < FFLibraryCount; ++L)
        if (Libraries.Contains(TFFLibrary(L)) && !Loaded(TFFLibrary(L)))
            throw ELibraryNotLoaded(Format("Library %s not loaded.", LibraryItems[L].BaseName));
}

void TFFLoader::Unload(TFFLibrary Library) {
    TLibraryStatus& Status = FStatus[Library];
    if (Status.Bound) {
        // UnhookLibraryLog calls through av:: pointers and skips its work when they are null, so
        // it has to come before the unbinder.
        if (Library == libAVUtil) TFFLogger::UnhookLibraryLog();
        if (Library == libAVFormat) UnregisterUnicodeProtocol();
        LibraryItems[Library].Unbinder();
        Status.Bound = false;
    } else {
        LibraryItems[Library].Clear();
    }
    Status.Handle.reset();
}

void TFFLoader::UnloadLibs(TFFLibraries Libraries) {
    AssertNotEmpty(Libraries);
    for (int L = 0; L < FFLibraryCount; ++L)
        if (Libraries.Contains(TFFLibrary(L))) Unload(TFFLibrary(L));
}

TFFLoader FFLoader;

std::string KitLibraryFolder() {
    // The module that holds this function: the kit's shared library, or a
    // program the kit is linked into.
    Dl_info Info{};
    if (::dladdr(reinterpret_cast<const void*>(&KitLibraryFolder), &Info) == 0 || !Info.dli_fname) return {};
    std::error_code Ignored;
    // Symbolic links are resolved, so the folder is sought beside the real file: /usr/lib/libx.so
    // gives /usr/lib/corvane/LibAV/. A path that cannot be resolved gives an empty result instead
    // of an exception.
    const std::filesystem::path Module = std::filesystem::canonical(Info.dli_fname, Ignored);
    if (Module.empty()) return {};
    const std::filesystem::path Folder = Module.parent_path() / "corvane" / "LibAV";
    if (!std::filesystem::is_directory(Folder, Ignored)) return {};
    return Folder.string() + "/";
}

}  // namespace corvane
