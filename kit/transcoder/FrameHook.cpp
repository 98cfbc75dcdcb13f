#include "transcoder/FrameHook.h"

#include <cstddef>
#include <map>
#include <mutex>

#include "base/AVUtilStubs.h"
#include "platform/DynamicLibrary.h"

namespace corvane {

// Plug-ins receive the kit's picture descriptor as it is.
static_assert(sizeof(FrameHookPicture) == sizeof(TAVPicture));
static_assert(offsetof(FrameHookPicture, linesize) == offsetof(TAVPicture, linesize));
static_assert(AV_NUM_DATA_POINTERS == 8);

namespace {

// Every frame-hook library loaded by the process, by the path it was named with.
struct TModuleList {
    std::mutex Lock;
    std::map<std::string, TModule> Modules;
};

TModuleList& Modules() {
    static TModuleList* List = new TModuleList;  // the libraries stay loaded until the process ends
    return *List;
}

// The module of Path, loaded on first use; null with the system's message in Error.
TModuleHandle ModuleOf(const std::string& Path, std::string& Error) {
    TModuleList& List = Modules();
    std::lock_guard<std::mutex> Guard(List.Lock);
    auto Found = List.Modules.find(Path);
    if (Found != List.Modules.end()) return Found->second.get();
    TModule Module(LoadModule(Path, Error));
    TModuleHandle Handle = Module.get();
    if (Module) List.Modules.emplace(Path, std::move(Module));
    return Handle;
}

template <class T>
T Export(TModuleHandle Module, const char* Name) {
    std::string Ignored;
    return reinterpret_cast<T>(ModuleSymbol(Module, Name, Ignored));
}

}  // namespace

TFrameHookChain::~TFrameHookChain() {
    ReleasePlugins(*this);
}

int AddPlugin(TFrameHookChain& Chain, const std::vector<std::string>& Argv) {
    const int Argc = static_cast<int>(Argv.size());
    if (Argc <= 0) return -2;
    const std::string& Path = Argv[0];
    if (Argc > FRAMEHOOK_MAX_ARGS + 1) {
        av::av_log(nullptr, AV_LOG_ERROR, "Too many arguments for %s (at most %d)\n", Path.c_str(),
                   FRAMEHOOK_MAX_ARGS);
        return AVERROR(E2BIG);
    }

    // A path with a folder is loaded from there, a bare name through the
    // default search; the library's own dependencies follow its run path.
    std::string Error;
    TModuleHandle Module = ModuleOf(Path, Error);
    if (!Module) {
        av::av_log(nullptr, AV_LOG_ERROR, "%s\n", Error.c_str());
        return -1;
    }

    std::unique_ptr<TFrameHookEntry> Entry(new (std::nothrow) TFrameHookEntry);
    if (!Entry) return AVERROR(ENOMEM);
    Entry->Configure = Export<FrameHookConfigureFn>(Module, "Configure");
    Entry->Process = Export<FrameHookProcessFn>(Module, "Process");
    Entry->Release = Export<FrameHookReleaseFn>(Module, "Release");
    if (!Entry->Process) {
        av::av_log(nullptr, AV_LOG_ERROR, "Failed to find Process entrypoint in %s\n", Path.c_str());
        return -2;
    }
    if (!Entry->Configure && Argc > 1) {
        av::av_log(nullptr, AV_LOG_ERROR, "Failed to find Configure entrypoint in %s\n", Path.c_str());
        return -2;
    }

    if (Entry->Configure) {
        Entry->Args = Argv;
        for (std::string& Arg : Entry->Args) Entry->Argv.push_back(Arg.data());
        Entry->Argv.push_back(nullptr);
        if (Entry->Configure(&Entry->Context, Argc, Entry->Argv.data(), FRAMEHOOK_MAX_ARGS) != 0) {
            av::av_log(nullptr, AV_LOG_ERROR, "Failed to Configure %s\n", Path.c_str());
            return AVERROR(EINVAL);
        }
    }
    Chain.Entries.push_back(std::move(Entry));
    return 0;
}

void ProcessPlugins(TFrameHookChain& Chain, const TAVPicture& Picture, AVPixelFormat PixFmt, int Width,
                    int Height, int64_t Pts) {
    for (const std::unique_ptr<TFrameHookEntry>& Entry : Chain.Entries) {
        // Each plug-in gets its own copy of the descriptor: it changes pixels, not planes.
        FrameHookPicture P;
        for (int I = 0; I < AV_NUM_DATA_POINTERS; ++I) {
            P.data[I] = Picture.data[I];
            P.linesize[I] = Picture.linesize[I];
        }
        Entry->Process(Entry->Context, &P, PixFmt, Width, Height, Pts);
    }
}

void ReleasePlugins(TFrameHookChain& Chain) {
    for (const std::unique_ptr<TFrameHookEntry>& Entry : Chain.Entries)
        if (Entry->Release) Entry->Release(Entry->Context);
    Chain.Entries.clear();
}

}  // namespace corvane
