// Frame-hook plug-ins: libraries that process the decoded pictures of a task
// (the option "vhook"), chained in the order they were added.
//
// A library is loaded once per process and stays loaded; each chain entry has
// the library's three entry points and a context of its own (FrameHookApi.h).
#pragma once

#include <corvane/FormatConverter.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/LibAV.h"
#include "transcoder/FrameHookApi.h"

namespace corvane {

struct TFrameHookEntry {
    FrameHookConfigureFn Configure = nullptr;
    FrameHookProcessFn Process = nullptr;
    FrameHookReleaseFn Release = nullptr;
    void* Context = nullptr;
    // The arguments the plug-in was configured with; kept for its life, as a
    // plug-in may keep pointers into them.
    std::vector<std::string> Args;
    std::vector<char*> Argv;
};

// The plug-ins of one task. Releases them when it goes.
class TFrameHookChain {
  public:
    TFrameHookChain() = default;
    ~TFrameHookChain();
    TFrameHookChain(const TFrameHookChain&) = delete;
    TFrameHookChain& operator=(const TFrameHookChain&) = delete;

    bool Empty() const { return Entries.empty(); }
    size_t Count() const { return Entries.size(); }

    std::vector<std::unique_ptr<TFrameHookEntry>> Entries;
};

// Adds the plug-in Argv[0] configured with the whole of Argv. 0, or -2 for no
// arguments, a missing "Process", or arguments without "Configure"; -1 when the
// library cannot be loaded; -22 when Configure fails; AVERROR(E2BIG) for more
// than FRAMEHOOK_MAX_ARGS arguments besides the path; -12 without memory. The
// reasons go to the library log.
int AddPlugin(TFrameHookChain& Chain, const std::vector<std::string>& Argv);
// Every plug-in of the chain, in order, changes the picture in place.
void ProcessPlugins(TFrameHookChain& Chain, const TAVPicture& Picture, AVPixelFormat PixFmt, int Width,
                    int Height, int64_t Pts);
// Releases every context and empties the chain; the libraries stay loaded.
void ReleasePlugins(TFrameHookChain& Chain);

}  // namespace corvane
