// The latency of the player's sound on a PulseAudio server.
//
// SDL 1.2 writes each block the audio callback filled into its stream right
// after the callback returns; the block starts playing once everything the
// server holds of the stream before it has played. The server reports that
// for every stream of the sink (the stream's buffer and the sink's latency:
// how long until the newest byte written plays), and this process's stream
// is the one whose client is this process. A reply taken at time q, after the
// last write at time w, describes the newest block less the q − w that has
// played since: the block written at w was heard from (latency + (q − w)) −
// (its length) after w. What the device holds before a new block is that, a
// steady quantity; its median over the last replies is the player's device
// latency. The server's client library is loaded at run time.
#include "player/PlayAudioLatency.h"

#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/DynamicLibrary.h"
#include "player/PlayEngine.h"

namespace corvane {
namespace {

// clang-format off
#define CORVANE_PULSE_ENTRIES(X)           \
    X(pa_mainloop_new)                     \
    X(pa_mainloop_free)                    \
    X(pa_mainloop_get_api)                 \
    X(pa_mainloop_iterate)                 \
    X(pa_context_new)                      \
    X(pa_context_connect)                  \
    X(pa_context_disconnect)               \
    X(pa_context_unref)                    \
    X(pa_context_get_state)                \
    X(pa_context_get_sink_input_info_list) \
    X(pa_operation_get_state)              \
    X(pa_operation_unref)                  \
    X(pa_operation_cancel)                 \
    X(pa_proplist_gets)
// clang-format on

struct TPulseLibrary {
#define CORVANE_PULSE_MEMBER(Name) decltype(&::Name) Name = nullptr;
    CORVANE_PULSE_ENTRIES(CORVANE_PULSE_MEMBER)
#undef CORVANE_PULSE_MEMBER
    bool Loaded = false;
};

// Loaded once for the process's life, or found missing once.
const TPulseLibrary& PulseLibrary() {
    static TPulseLibrary Library = [] {
        TPulseLibrary L;
        std::string Error;
        TModuleHandle Module = LoadModule("libpulse.so.0", Error);
        if (!Module) return L;
        bool All = true;
#define CORVANE_PULSE_BIND(Name)                                                      \
    L.Name = reinterpret_cast<decltype(&::Name)>(ModuleSymbol(Module, #Name, Error)); \
    All = All && L.Name;
        CORVANE_PULSE_ENTRIES(CORVANE_PULSE_BIND)
#undef CORVANE_PULSE_BIND
        L.Loaded = All;
        return L;
    }();
    return Library;
}

constexpr int64_t QueryInterval = 50000;       // µs between two questions to the server
constexpr int64_t FirstQueryInterval = 10000;  // until the first answers are in
constexpr int64_t SlowestAnswer = 20000;       // µs; a slower answer says too little about when it was true
constexpr size_t MedianOf = 15;

class TLatencyMonitor {
  public:
    TLatencyMonitor(TPlayerCore& Core, int SampleRate, int Channels, int BlockBytes)
        : FCore(Core),
          FBytesPerSecond(static_cast<double>(SampleRate) * Channels * 2),
          FBlockBytes(BlockBytes) {
        FThread = std::thread([this] { Run(); });
    }
    ~TLatencyMonitor() {
        FStop = true;
        FThread.join();
    }

  private:
    void Run();
    void Reply(const pa_sink_input_info* Info);

    static void OnSinkInput(pa_context*, const pa_sink_input_info* Info, int Eol, void* Data) {
        if (!Eol && Info) static_cast<TLatencyMonitor*>(Data)->Reply(Info);
    }

    TPlayerCore& FCore;
    const double FBytesPerSecond;
    const int FBlockBytes;
    std::atomic<bool> FStop{false};
    std::thread FThread;
    int64_t FLatency = -1;       // of the newest reply: the stream's buffer and the sink (µs)
    std::vector<int64_t> FHeld;  // the device's latency before a block, from the last replies
};

void TLatencyMonitor::Reply(const pa_sink_input_info* Info) {
    const TPulseLibrary& Pa = PulseLibrary();
    const char* Pid = Pa.pa_proplist_gets(Info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
    if (!Pid || std::atoi(Pid) != ::getpid() || Info->corked) return;
    FLatency = static_cast<int64_t>(Info->buffer_usec + Info->sink_usec);
}

void TLatencyMonitor::Run() {
    const TPulseLibrary& Pa = PulseLibrary();
    pa_mainloop* Loop = Pa.pa_mainloop_new();
    if (!Loop) return;
    pa_context* Context = Pa.pa_context_new(Pa.pa_mainloop_get_api(Loop), "corvane latency");
    // The server SDL plays to: PULSE_SERVER or the user's default.
    if (Context && Pa.pa_context_connect(Context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        const int64_t Deadline = av::av_gettime_relative() + 2000000;
        while (!FStop && av::av_gettime_relative() < Deadline) {
            const pa_context_state_t State = Pa.pa_context_get_state(Context);
            if (State == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(State)) break;
            Pa.pa_mainloop_iterate(Loop, 0, nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        while (!FStop && Pa.pa_context_get_state(Context) == PA_CONTEXT_READY) {
            FLatency = -1;
            const int64_t Sent = av::av_gettime();
            pa_operation* Op = Pa.pa_context_get_sink_input_info_list(Context, OnSinkInput, this);
            if (!Op) break;
            while (!FStop && Pa.pa_operation_get_state(Op) == PA_OPERATION_RUNNING) {
                Pa.pa_mainloop_iterate(Loop, 0, nullptr);
                if (Pa.pa_operation_get_state(Op) == PA_OPERATION_RUNNING)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            if (Pa.pa_operation_get_state(Op) == PA_OPERATION_RUNNING) Pa.pa_operation_cancel(Op);
            Pa.pa_operation_unref(Op);
            const int64_t Received = av::av_gettime();
            // The server answered between sending and receiving; a slow answer says little.
            if (FLatency >= 0 && Received - Sent < SlowestAnswer) {
                const int64_t Asked = (Sent + Received) / 2;
                // The last block written before the question.
                int64_t Written = FCore.AudioWriteTime;
                if (Written > Asked) Written = FCore.AudioPreviousWriteTime;
                // (While the device stalls no block is written: the answer still tells when the last one
                // plays.)
                if (Written > 0 && Written <= Asked && Asked - Written < 10000000) {
                    const int64_t Block = static_cast<int64_t>(FBlockBytes / FBytesPerSecond * 1000000.0);
                    const int64_t Held = FLatency + (Asked - Written) - Block;
                    FHeld.push_back(std::clamp<int64_t>(Held, 0, 2000000));
                    if (FHeld.size() > MedianOf) FHeld.erase(FHeld.begin());
                    std::vector<int64_t> Sorted = FHeld;
                    std::nth_element(Sorted.begin(), Sorted.begin() + Sorted.size() / 2, Sorted.end());
                    if (FHeld.size() >= 3) {
                        FCore.DeviceLatency = Sorted[Sorted.size() / 2];
                        FCore.LatencyPending = false;
                    }
                }
            }
            const int64_t Interval = FHeld.size() < 5 ? FirstQueryInterval : QueryInterval;
            for (int64_t Waited = 0; !FStop && Waited < Interval; Waited += 5000)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        Pa.pa_context_disconnect(Context);
    }
    FCore.LatencyPending = false;  // no answer: the device's buffer is SDL's alone
    if (Context) Pa.pa_context_unref(Context);
    Pa.pa_mainloop_free(Loop);
}

std::mutex MonitorLock;
std::unique_ptr<TLatencyMonitor> Monitor;  // one sound device per process

}  // namespace

void StartAudioLatencyMonitor(TPlayerCore& Core, int SampleRate, int Channels, int BlockBytes) {
    StopAudioLatencyMonitor(Core);
    char Driver[32] = {0};
    if (!sdl::SDL_AudioDriverName(Driver, sizeof Driver) || std::strcmp(Driver, "pulse") != 0) return;
    if (!PulseLibrary().Loaded) return;
    std::lock_guard<std::mutex> Guard(MonitorLock);
    Core.LatencyPending = true;
    Monitor = std::make_unique<TLatencyMonitor>(Core, SampleRate, Channels, BlockBytes);
}

void StopAudioLatencyMonitor(TPlayerCore& Core) {
    std::unique_ptr<TLatencyMonitor> Stopping;
    {
        std::lock_guard<std::mutex> Guard(MonitorLock);
        Stopping = std::move(Monitor);
    }
    Stopping.reset();
    Core.DeviceLatency = -1;
    Core.LatencyPending = false;
    Core.AudioWriteTime = 0;
    Core.AudioPreviousWriteTime = 0;
}

}  // namespace corvane
