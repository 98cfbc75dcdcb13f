// The life of a task: creation, the start in the caller's thread or in a
// worker, stop, pause and resume, the end announcement, the clean-up after a
// run; and the list of tasks.
#include "transcoder/FFmpegTask.h"

#include <corvane/FFLoad.h>
#include <corvane/Threads.h>

#include <filesystem>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "base/AVUtilStubs.h"
#include "base/MediaOpener.h"
#include "base/UnicodeProtocol.h"
#include "platform/Assert.h"
#include "transcoder/Previewer.h"

namespace corvane {
namespace {

// Calls of task runs that the main thread is running (main thread only). The
// run whose call it is waits for it, and other runs may wait for a lock that
// run holds meanwhile: a stop made in such a call cannot wait for any run.
int MainThreadTaskCalls = 0;

void AssertLibrariesLoaded() {
    Assert(FFLoader.LibsLoaded(EncoderLibraries), "The media libraries are not loaded", "Src/FFmpeg");
}

// Waits for Event; in the main thread the calls handed to it and the window
// messages are served every SliceMs meanwhile.
void WaitServing(TEvent& Event, int SliceMs) {
    if (IsMainThread())
        MainThreadWait([&Event] { return Event.IsSet(); }, -1, SliceMs);
    else
        Event.WaitFor();
}

}  // namespace

// ---- Creation and destruction ----

TCustomFFmpeg::TCustomFFmpeg()
    : ThreadDone(std::make_shared<TEvent>(true)), TerminateDone(std::make_shared<TEvent>(true)) {
    AssertLibrariesLoaded();
}

TCustomFFmpeg::~TCustomFFmpeg() {
    StopAndWait();
    JoinThreads();
    try {
        Cleanup();
    } catch (const EAssertionFailed&) {
        // The libraries went first: what is left cannot be freed through them.
    } catch (const std::exception& E) {
        FFLogger()->Log(this, llError, E.what());
    }
}

void TCustomFFmpeg::StopAndWait() {
    Stop(true);
    // The end of a task that never started may still be being announced.
    WaitServing(*TerminateDone, 20);
}

void TCustomFFmpeg::JoinThreads() {
    if (FWorker) FWorker->Join();
    std::thread Announcer;
    {
        std::lock_guard<std::mutex> Guard(FLifeLock);
        Announcer = std::move(FAnnouncer);
    }
    if (Announcer.joinable()) {
        if (Announcer.get_id() == std::this_thread::get_id())
            Announcer.detach();  // the task is destroyed by its own end announcement
        else
            Announcer.join();
    }
}

// ---- Start and run ----

TConvertThread* TCustomFFmpeg::Start(bool Async, TThreadPriority Priority) {
    const char* Missing = nullptr;
    TConvertThread* Thread = nullptr;
    {
        std::lock_guard<std::mutex> Guard(FLifeLock);
        if (Running || Terminated || FEndPending) return nullptr;  // a task runs once
        // A task set up in deferred mode opens its files when it runs, and is checked then.
        if (!SetupPending()) {
            if (OutputFiles.Empty())
                Missing = "At least one output file must be specified";
            else if (InputFiles.Empty())
                Missing = "At least one input file must be specified";
        }
        if (Missing) {
            FEndPending = true;
        } else {
            Running = true;
            Aborted = false;
            Completed = false;
            Terminated = false;
            // Reset here rather than when the worker begins, so that a stop or
            // a destruction between this and the worker's first step waits for it.
            ThreadDone->ResetEvent();
            if (Async) {
                FWorker = std::make_unique<TConvertThread>(this, Priority);
                Thread = FWorker.get();
                WorkerThread = Thread;
            }
        }
    }
    if (Missing) {
        FailStart(Missing);
        return nullptr;
    }
    if (!Async) {
        // A synchronous run is waited for like a worker, from other threads.
        FWorkerID = CurrentThreadID();
        RunTask();
        FWorkerID = 0;
        ThreadDone->SetEvent();
    }
    return Thread;
}

void TCustomFFmpeg::FailStart(const std::string& Msg) {
    try {
        Cleanup();
    } catch (const std::exception& E) {
        FFLogger()->Log(this, llError, E.what());
    }
    FFLogger()->Log(this, llQuiet, Msg);
    Failed = true;
    FailureText = Msg;
    NotifyTerminate();
}

void TCustomFFmpeg::RunTask() {
    struct TFinally {
        ~TFinally() { av::av_log(nullptr, AV_LOG_QUIET, "%s", ""); }
    } Finally;
    Completed = false;
    // Each step is guarded on its own: a failure is noted and the next step runs.
    auto Guarded = [this](auto&& Step) {
        try {
            Step();
        } catch (const std::exception& E) {
            FFLogger()->Log(this, llQuiet, E.what());
            Failed = true;
            FailureText = E.what();
        }
    };
    // A task set up in deferred mode opens its files now; it runs only when
    // that worked. Opening that a stop broke off is the stop, not a failure.
    try {
        PrepareRun();
    } catch (const std::exception& E) {
        FFLogger()->Log(this, llQuiet, E.what());
        if (!Aborted) {
            Failed = true;
            FailureText = E.what();
        }
    }
    if (!Failed && !Aborted) {
        if (OutputFiles.Empty() || InputFiles.Empty()) {
            const char* Missing = OutputFiles.Empty() ? "At least one output file must be specified"
                                                      : "At least one input file must be specified";
            FFLogger()->Log(this, llQuiet, Missing);
            Failed = true;
            FailureText = Missing;
        } else {
            Guarded([this] { Transcode(); });
        }
    }
    Guarded([this] { Cleanup(); });
    Guarded([this] { NotifyTerminate(); });
}

void TCustomFFmpeg::NotifyTerminate() {
    Running = false;
    Terminated = true;
    WorkerThread = nullptr;
    if (OnTaskTerminate) OnTaskTerminate(this);
}

// ---- Stop, pause, resume ----

void TCustomFFmpeg::Stop(bool Wait) {
    Aborted = true;
    // A paused worker must run to see the request.
    FSuspended = false;
    FResumed.SetEvent();
    if (!Wait) return;
    if (FWorkerID.load() == CurrentThreadID()) return;      // the run's own thread
    if (IsMainThread() && MainThreadTaskCalls > 0) return;  // see MainThreadTaskCalls
    // ThreadDone is signalled whenever no run is under way; it is reset until
    // the worker has finished, also after its end announcement.
    WaitServing(*ThreadDone, 20);
}

void TCustomFFmpeg::StopTask(bool Wait) {
    enum { None, StopRun, Announce, AwaitAnnouncement } Action = None;
    {
        std::lock_guard<std::mutex> Guard(FLifeLock);
        if (Running) {
            Action = StopRun;
        } else if (!Terminated && !FEndPending) {
            FEndPending = true;
            TerminateDone->ResetEvent();
            Action = Announce;
        } else if (!Terminated) {
            Action = AwaitAnnouncement;
        }
    }
    switch (Action) {
        case StopRun:
            Stop(Wait);
            break;
        case Announce:
            TDoTerminateThread::Run(this);
            [[fallthrough]];
        case AwaitAnnouncement:
            if (Wait) TerminateDone->WaitFor();
            break;
        case None:
            break;
    }
}

void TCustomFFmpeg::SuspendWorker() {
    if (!WorkerThread.load() || Aborted || FSuspended) return;
    FResumed.ResetEvent();
    FSuspended = true;
}

void TCustomFFmpeg::ResumeWorker() {
    if (!WorkerThread.load() || !FSuspended) return;
    FSuspended = false;
    FResumed.SetEvent();
}

void TCustomFFmpeg::PausePoint() {
    if (FSuspended && !Aborted) FResumed.WaitFor();
}

void TCustomFFmpeg::CallInMainThreadFor(const std::function<void()>& Call) {
    CallInMainThread([&Call] {
        struct TMark {
            TMark() { ++MainThreadTaskCalls; }
            ~TMark() { --MainThreadTaskCalls; }
        } Mark;
        Call();
    });
}

// ---- Clean-up ----

void TCustomFFmpeg::Cleanup() {
    AssertLibrariesLoaded();
    FreeRecords();
    ReleaseHookState();
    // A batch keeps its tasks to the end: what a task that has run holds stays small.
    ReleaseOptionTable();
}

void TCustomFFmpeg::FreeRecords() {
    StopStages();  // they work on the records
    // Filter graphs, with the pads the streams point at.
    for (auto& Ist : InputStreams) Ist->Filters.Clear();
    for (auto& Ost : OutputStreams) Ost->Filter = nullptr;
    FilterGraphs.Clear();

    // Output files: the file closed; what the run did not give its name goes
    // (a file written directly goes when nothing was written to it). The
    // records of a joined output share one muxer, which is treated once.
    std::set<const AVFormatContext*> Done;
    for (auto& Output : OutputFiles) {
        AVFormatContext* Ctx = Output->Ctx.get();
        if (!Ctx || !Done.insert(Ctx).second) continue;
        if (!Ctx->oformat || (Ctx->oformat->flags & AVFMT_NOFILE)) continue;
        if (Ctx->pb) CloseMediaIO(&Ctx->pb);
        TOutputPlace& Place = Output->Place;
        if (!Place.TempPath.empty()) {
            DiscardOutput(Place);
            Place.TempPath.clear();
            continue;
        }
        std::error_code Error;
        if (!Place.FinalPath.empty() && std::filesystem::is_regular_file(Place.FinalPath, Error) &&
            std::filesystem::file_size(Place.FinalPath, Error) == 0 && !Error)
            std::filesystem::remove(Place.FinalPath, Error);
    }
    // The encoders of the output streams close with their contexts.
    OutputFiles.Clear();
    OutputStreams.Clear();
    InputFiles.Clear();
    InputStreams.Clear();
}

// ---- Threads ----

TConvertThread::TConvertThread(TCustomFFmpeg* ATask, TThreadPriority APriority)
    : FTask(ATask), FPriority(APriority), FDone(ATask->ThreadDone) {}

void TConvertThread::Resume() {
    try {
        std::lock_guard<std::mutex> Guard(FThreadLock);
        FThread = std::thread([this] {
            SetCurrentThreadPriority(FPriority);  // a new thread inherits its creator's
            Execute();
        });
        return;
    } catch (const std::system_error&) {
    }
    // No thread could be made: the run cannot happen, and its end is announced here.
    FTask->FailStart("Cannot create a worker thread for the task");
    FDone->SetEvent();
}

void TConvertThread::Join() {
    std::lock_guard<std::mutex> Guard(FThreadLock);
    if (!FThread.joinable()) return;
    if (FThread.get_id() == std::this_thread::get_id())
        FThread.detach();  // the task is destroyed by its own run: the thread ends right after
    else
        FThread.join();
}

void TConvertThread::Execute() {
    const std::shared_ptr<TEvent> Done = FDone;
    FTask->FWorkerID = CurrentThreadID();
    FTask->RunTask();
    FTask->FWorkerID = 0;
    Done->SetEvent();  // from here on the task may be gone
}

void TDoTerminateThread::Run(TCustomFFmpeg* ATask) {
    const std::shared_ptr<TEvent> Done = ATask->TerminateDone;
    const std::function<void()> Body = [ATask, Done] {
        try {
            ATask->NotifyTerminate();
        } catch (const std::exception& E) {
            FFLogger()->Log(ATask, llError, E.what());
        }
        Done->SetEvent();
    };
    {
        std::lock_guard<std::mutex> Guard(ATask->FLifeLock);
        try {
            ATask->FAnnouncer = std::thread(Body);
            return;
        } catch (const std::system_error&) {
        }
    }
    Body();  // no thread could be made
}

// ---- TFFmpeg ----

TFFmpeg::TFFmpeg() = default;

TFFmpeg::~TFFmpeg() {
    StopAndWait();
    OnAudioInputHook = nullptr;
    OnAudioOutputHook = nullptr;
    OnVideoInputHook = nullptr;
    OnVideoOutputHook = nullptr;
    OnFrameInputHook = nullptr;
    OnFrameOutputHook = nullptr;
    OnPreviewBitmap = nullptr;
    OnProgress = nullptr;
    OnTaskTerminate = nullptr;
    Decoders.clear();
    InputOptions.clear();
    OutputOptions.clear();
}

TFFDecoder* TFFmpeg::Decoder(int Index) {
    if (Index < 0) throw std::out_of_range(Format("List index out of bounds (%d)", Index));
    if (size_t(Index) >= Decoders.size()) Decoders.resize(size_t(Index) + 1);
    if (!Decoders[Index]) Decoders[Index] = std::make_unique<TFFDecoder>();
    return Decoders[Index].get();
}

namespace {

template <class T>
void StoreAt(std::vector<std::unique_ptr<T>>& List, int Index, const T& Value) {
    if (Index < 0) throw std::out_of_range(Format("List index out of bounds (%d)", Index));
    while (List.size() <= size_t(Index)) List.push_back(std::make_unique<T>());
    *List[Index] = Value;
}

template <class T>
void ClearAt(std::vector<std::unique_ptr<T>>& List, int Index) {
    if (Index >= 0 && size_t(Index) < List.size() && List[Index]) List[Index]->Clear();
}

template <class T>
const T* At(const std::vector<std::unique_ptr<T>>& List, int Index) {
    return Index >= 0 && size_t(Index) < List.size() ? List[Index].get() : nullptr;
}

}  // namespace

void TFFmpeg::StoreInputOptions(int Index, const TInputOptions& Options) {
    StoreAt(InputOptions, Index, Options);
}

void TFFmpeg::StoreOutputOptions(int Index, const TOutputOptions& Options) {
    StoreAt(OutputOptions, Index, Options);
}

void TFFmpeg::ClearInputOptions(int Index) {
    ClearAt(InputOptions, Index);
}

void TFFmpeg::ClearOutputOptions(int Index) {
    ClearAt(OutputOptions, Index);
}

const TInputOptions* TFFmpeg::InputOption(int Index) const {
    return At(InputOptions, Index);
}

const TOutputOptions* TFFmpeg::OutputOption(int Index) const {
    return At(OutputOptions, Index);
}

void TFFmpeg::PrepareRun() {
    if (DeferredOpens.empty()) return;
    if (!DeferredSetup) throw FFmpegException("The task's files were never opened");
    DeferredSetup();
}

void TFFmpeg::Cleanup() {
    // The inputs the probes describe are about to be closed.
    for (auto& Decoder : Decoders)
        if (Decoder) Decoder->CloseFile();
    TCustomFFmpeg::Cleanup();
}

// ---- TFFmpegList ----

TFFmpegList::~TFFmpegList() {
    Clear();
}

int TFFmpegList::Add(std::unique_ptr<TFFmpeg> Task) {
    std::lock_guard<std::mutex> Guard(FLock);
    FItems.push_back(std::move(Task));
    return int(FItems.size()) - 1;
}

void TFFmpegList::Clear() {
    std::vector<std::unique_ptr<TFFmpeg>> Items;
    {
        std::lock_guard<std::mutex> Guard(FLock);
        Items.swap(FItems);
    }
    // Freed outside the lock: a task being stopped may still look itself up.
    for (auto& Task : Items) Task.reset();
}

void TFFmpegList::Delete(int Index) {
    std::unique_ptr<TFFmpeg> Task;
    {
        std::lock_guard<std::mutex> Guard(FLock);
        if (Index < 0 || size_t(Index) >= FItems.size())
            throw std::out_of_range(Format("List index out of bounds (%d)", Index));
        Task = std::move(FItems[Index]);
        FItems.erase(FItems.begin() + Index);
    }
}

TFFmpeg* TFFmpegList::Items(int Index) const {
    std::lock_guard<std::mutex> Guard(FLock);
    if (Index < 0 || size_t(Index) >= FItems.size())
        throw std::out_of_range(Format("List index out of bounds (%d)", Index));
    return FItems[Index].get();
}

int TFFmpegList::IndexOf(const TCustomFFmpeg* Task) const {
    std::lock_guard<std::mutex> Guard(FLock);
    for (size_t I = 0; I < FItems.size(); ++I)
        if (FItems[I].get() == Task) return int(I);
    return -1;
}

int TFFmpegList::Count() const {
    std::lock_guard<std::mutex> Guard(FLock);
    return int(FItems.size());
}

std::vector<TFFmpeg*> TFFmpegList::Snapshot() const {
    std::lock_guard<std::mutex> Guard(FLock);
    std::vector<TFFmpeg*> Tasks;
    for (const auto& Task : FItems) Tasks.push_back(Task.get());
    return Tasks;
}

void TFFmpegList::SuspendAll() {
    for (TFFmpeg* Task : Snapshot()) Task->SuspendWorker();
}

void TFFmpegList::ResumeAll() {
    for (TFFmpeg* Task : Snapshot()) Task->ResumeWorker();
}

void TFFmpegList::StopAll(bool Wait) {
    for (TFFmpeg* Task : Snapshot()) Task->StopTask(Wait);
}

void TFFmpegList::SetPostFlag(uint8_t Bit, bool On) {
    for (TFFmpeg* Task : Snapshot()) {
        const uint8_t Flags = Task->PostFlags();
        Task->SetPostFlagsLocked(uint8_t(On ? Flags | Bit : Flags & ~Bit));
    }
}

void TFFmpegList::SetPreview(bool On) {
    SetPostFlag(pfPreviewWindow, On);
}

void TFFmpegList::SetPreviewBitmap(bool On) {
    SetPostFlag(pfPreviewBitmap, On);
}

}  // namespace corvane
