#include <corvane/FFEncode.h>
#include <corvane/FFLoad.h>
#include <corvane/FFLog.h>
#include <corvane/Format.h>
#include <corvane/Threads.h>

#include <deque>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "transcoder/FFmpegOpt.h"
#include "transcoder/FFmpegTask.h"

namespace corvane {

// One end announcement waiting to be delivered, with the handler it goes to.
struct TPendingTerminate {
    TTerminateEvent Handler;
    TTerminateInfo Info;
    bool TriggerEventInMainThread = true;
};

struct TCustomEncoder::TState {
    TFFmpegList Tasks;
    TFFDecoder Decoder;

    // Batch state, guarded by TerminateLock: the two starters (Start and a
    // task that ends) share it.
    int32_t FinishedCount = 0;
    int32_t NextTask = -1;
    int32_t RemainingToStart = 0;
    std::atomic<bool> AllTerminated{false};
    std::atomic<bool> Async{false};
    uint64_t Generation = 0;  // counts ClearTasks, so that a synchronous Start notices one in a handler

    // The records handed to the handlers, one of each kind, reused under the kind's lock.
    TProgressInfo ProgressInfo;
    TPreviewInfo PreviewInfo;
    THookInfo HookInfo;
    TFrameHookInfo FrameHookInfo;
    TObject* OpenedTask = nullptr;
    AVFormatContext* OpenedContext = nullptr;

    TCriticalSection AudioHookLock;
    TCriticalSection PreviewBitmapLock;
    TCriticalSection ProgressLock;
    TCriticalSection TerminateLock;
    TCriticalSection VideoHookLock;
    TCriticalSection FrameHookLock;
    TCriticalSection FileOpenedLock;

    // The task whose input or output is being opened by AddTask, AddInput or
    // SetOutput (in the caller's thread), so that Stop from another thread
    // can cut an open that waits for a silent input.
    std::mutex SetupLock;
    TFFmpeg* SettingUp = nullptr;

    // End announcements are delivered one at a time, in the order the ends
    // happened, the batch end last: by a terminate thread of the component in
    // an asynchronous batch, by the thread of Start in a synchronous one.
    std::mutex QueueLock;
    std::deque<TPendingTerminate> Queue;
    bool Delivering = false;  // a thread is delivering the queue
    // The component's terminate threads, joined when the next one starts and
    // when the component goes.
    std::vector<std::thread> Deliverers;

    // Nothing queued and nothing being delivered. Taking the lock also makes
    // sure that the last deliverer has let go of it.
    bool TerminateDelivered() {
        std::lock_guard<std::mutex> Guard(QueueLock);
        return !Delivering && Queue.empty();
    }

    std::atomic<bool> Destroying{false};
};

namespace {

// Relays under way in this thread. A handler that stops the batch from inside
// one cannot wait for the tasks: one of them may be waiting for the relay's lock.
thread_local int RelayDepth = 0;

struct TRelayScope {
    TRelayScope() { ++RelayDepth; }
    ~TRelayScope() { --RelayDepth; }
};

}  // namespace

// The component's terminate thread: delivers the queued end announcements.
// The component owns it. Distinct from the engine's thread of the same name.
class TCustomEncoder::TDoTerminateThread {
  public:
    // Starts a deliverer; when no thread can be made, delivers in this thread.
    static void Run(TCustomEncoder& Encoder) {
        std::vector<std::thread> Before;
        bool Started = false;
        {
            std::lock_guard<std::mutex> Guard(Encoder.F->QueueLock);
            // The deliverers before this one have given the queue up: each has ended or is ending.
            Before.swap(Encoder.F->Deliverers);
            try {
                Encoder.F->Deliverers.emplace_back([&Encoder] { Encoder.DeliverTerminates(true); });
                Started = true;
            } catch (const std::system_error&) {
            }
        }
        Join(Before);
        if (!Started) Encoder.DeliverTerminates(true);
    }
    // Waits for the threads to end; one that is the calling thread is let go.
    static void Join(std::vector<std::thread>& Threads) {
        for (std::thread& T : Threads) {
            if (!T.joinable()) continue;
            if (T.get_id() == std::this_thread::get_id())
                T.detach();
            else
                T.join();
        }
        Threads.clear();
    }
};

TCustomEncoder::TCustomEncoder(TComponent* AOwner)
    : TFFBaseComponent(AOwner), F(std::make_unique<TState>()) {}

TCustomEncoder::~TCustomEncoder() {
    ShutDown();
}

void TCustomEncoder::ShutDown() {
    if (F->Destroying.exchange(true)) return;
    {
        TLock Guard(F->TerminateLock);
        F->RemainingToStart = 0;
    }
    F->Tasks.StopAll(false);
    F->Tasks.Clear();  // each task waits for its worker
    {
        // Announcements that a synchronous batch had yet to deliver go with the component.
        std::lock_guard<std::mutex> Guard(F->QueueLock);
        if (!F->Delivering) F->Queue.clear();
    }
    MainThreadWait([this] { return F->TerminateDelivered(); }, -1, 10);
    std::vector<std::thread> Deliverers;
    {
        std::lock_guard<std::mutex> Guard(F->QueueLock);
        Deliverers.swap(F->Deliverers);
    }
    TDoTerminateThread::Join(Deliverers);
    OnAudioInputHook = nullptr;
    OnAudioOutputHook = nullptr;
    OnPreviewBitmap = nullptr;
    OnProgress = nullptr;
    OnTerminate = nullptr;
    OnVideoInputHook = nullptr;
    OnVideoOutputHook = nullptr;
    OnFrameInputHook = nullptr;
    OnFrameOutputHook = nullptr;
}

bool TCustomEncoder::LibrariesLoaded() const {
    return FFLoader.LibsLoaded(EncoderLibraries);
}

bool TCustomEncoder::LoadLibraries(const std::string& Folder) {
    FFLoader.SetLibraryPath(Folder);
    if (FFLoader.LoadLibs(EncoderLibraries)) return true;
    FLastErrorText = FFLoader.LastErrorText();
    return false;
}

std::unique_ptr<TFFmpeg> TCustomEncoder::CreateTask() {
    return std::make_unique<TFFmpeg>();
}

void TCustomEncoder::CheckNotWorking(const char* Operation) const {
    if (FWorking) throw std::runtime_error(Format("Cannot %s while working.", Operation));
}

void TCustomEncoder::CopySettings(TFFmpeg& Task) const {
    Task.StrictOptions = FStrictOptions;
    Task.ReadTimeout = ReadTimeout();
    Task.WriteTimeout = WriteTimeout();
}

// ---- Tasks ----

void TCustomEncoder::PrepareTask(TFFmpeg& Task) {
    TFFmpeg* T = &Task;
    T->OnFileOpened = [this, T](TObject*, AVFormatContext* Ctx) { DoFileOpened(T, Ctx); };
    T->OnPreviewBitmap = [this, T](TObject*, TBitmap* Bitmap, int FrameNumber, int64_t PTS) {
        DoPreviewBitmap(T, Bitmap, FrameNumber, PTS);
    };
    T->Owner = this;
    T->SetPostFlagsLocked(uint8_t((FPreview ? pfPreviewWindow : 0) | (FPreviewBitmap ? pfPreviewBitmap : 0)));
    T->LastErrorText.clear();
}

void TCustomEncoder::SetRunSlots(TFFmpeg& Task) {
    TFFmpeg* T = &Task;
    T->OnProgress = [this, T](TObject*, int FileIndex, int FrameNumber, int FPS, float Quality, float BitRate,
                              int64_t TotalSize, int64_t Current, int64_t Total) {
        DoProgress(T, FileIndex, FrameNumber, FPS, Quality, BitRate, TotalSize, Current, Total);
    };
    T->OnTaskTerminate = [this, T](TObject*) { DoTerminate(T); };
}

namespace {

// Marks a task as the one being set up for as long as it lives.
class TSetupMark {
  public:
    TSetupMark(std::mutex& Lock, TFFmpeg*& Slot, TFFmpeg& Task) : FLock(Lock), FSlot(Slot) {
        std::lock_guard<std::mutex> Guard(FLock);
        FPrevious = FSlot;
        FSlot = &Task;
    }
    ~TSetupMark() {
        std::lock_guard<std::mutex> Guard(FLock);
        FSlot = FPrevious;
    }
    TSetupMark(const TSetupMark&) = delete;
    TSetupMark& operator=(const TSetupMark&) = delete;

  private:
    std::mutex& FLock;
    TFFmpeg*& FSlot;
    TFFmpeg* FPrevious = nullptr;
};

}  // namespace

int TCustomEncoder::OpenTaskInput(TFFmpeg& T, const std::string& FileName, const TInputOptions* Options) {
    TSetupMark Mark(F->SetupLock, F->SettingUp, T);
    T.BuildOptionTable();
    T.LastErrorText.clear();
    CopySettings(T);
    int Result;
    {
        TFileOptionScope Scope(T);
        Result = T.OpenInputFile(Scope.Context(), Options ? Options->FileOptions : std::string(), FileName,
                                 Options ? Options->PresetOptions : std::string());
    }
    if (Result >= 0) T.Decoder(Result)->SetFormatContext(T.InputFiles[Result]->Ctx.get());
    return Result;
}

int TCustomEncoder::OpenTaskOutput(TFFmpeg& T, const std::string& FileName, const TOutputOptions* Options) {
    TSetupMark Mark(F->SetupLock, F->SettingUp, T);
    T.LastErrorText.clear();
    CopySettings(T);
    bool Join = false;
    if (Options) {
        SetHookSlots(T, *Options);
        T.SetHookBitsPerPixel(Options->VideoHookBitsPixel);
        Join = Options->Join;
    }
    TFileOptionScope Scope(T);
    return T.OpenOutputFile(Scope.Context(), Options ? Options->FileOptions : std::string(), Join, FileName,
                            Options ? Options->PresetOptions : std::string());
}

void TCustomEncoder::OpenDeferred(TFFmpeg& T) {
    // The steps in the order the application gave them; the first that fails ends the task with its reason.
    const std::vector<TFFmpeg::TDeferredOpen> Steps = std::move(T.DeferredOpens);
    T.DeferredOpens.clear();
    int Inputs = 0, Outputs = 0;
    for (const TFFmpeg::TDeferredOpen& Step : Steps) {
        int Result;
        try {
            if (Step.Output) {
                Result = OpenTaskOutput(T, Step.FileName, T.OutputOption(Outputs++));
            } else {
                Result = OpenTaskInput(T, Step.FileName, T.InputOption(Inputs++));
            }
        } catch (const std::exception& E) {
            const std::string Msg = E.what();
            throw FFmpegException(
                !T.LastErrorText.empty() && T.LastErrorText != Msg ? T.LastErrorText + "\r\n" + Msg : Msg);
        }
        if (Result < 0)
            throw FFmpegException(T.LastErrorText.empty() ? ErrorText(Step.FileName, Result)
                                                          : T.LastErrorText);
    }
}

int TCustomEncoder::AddTask(const std::string& FileName, TInputOptions* Options) {
    CheckNotWorking("AddTask");
    try {
        std::unique_ptr<TFFmpeg> Task = CreateTask();
        TFFmpeg* T = Task.get();
        PrepareTask(*T);
        if (Options && Options->FileName.empty()) Options->FileName = FileName;
        if (FDeferredSetup) {
            // Nothing is opened before the task runs.
            T->StoreInputOptions(0, Options ? *Options : TInputOptions());
            T->DeferredOpens.push_back({false, FileName});
            T->DeferredSetup = [this, T] { OpenDeferred(*T); };
            SetRunSlots(*T);
            return F->Tasks.Add(std::move(Task));
        }
        if (Options)
            T->StoreInputOptions(0, *Options);
        else
            T->ClearInputOptions(0);
        const int Result = OpenTaskInput(*T, FileName, Options);
        if (Result < 0) {
            FLastErrorText = T->LastErrorText;
            return Result;  // the task goes with Task
        }
        SetRunSlots(*T);
        return F->Tasks.Add(std::move(Task));
    } catch (const std::exception& E) {
        FLastErrorText = E.what();
        return -1;
    }
}

int TCustomEncoder::AddInput(int TaskIndex, const std::string& FileName, TInputOptions* Options) {
    CheckNotWorking("AddInput");
    TFFmpeg* T = nullptr;
    int Index = -1;
    try {
        T = F->Tasks.Items(TaskIndex);
        if (T->SetupPending()) {
            Index = 0;
            for (const TFFmpeg::TDeferredOpen& Step : T->DeferredOpens) Index += Step.Output ? 0 : 1;
            if (Options && Options->FileName.empty()) Options->FileName = FileName;
            T->StoreInputOptions(Index, Options ? *Options : TInputOptions());
            T->DeferredOpens.push_back({false, FileName});
            return Index;
        }
        Index = T->InputFiles.Count();
        if (Options) {
            if (Options->FileName.empty()) Options->FileName = FileName;
            T->StoreInputOptions(Index, *Options);
        } else {
            T->ClearInputOptions(Index);
        }
        const int Result = OpenTaskInput(*T, FileName, Options);
        if (Result < 0) {
            T->ClearInputOptions(Index);
            FLastErrorText = T->LastErrorText;
        }
        return Result;
    } catch (const std::exception& E) {
        if (T) T->ClearInputOptions(Index);
        FLastErrorText = E.what();
        return -1;
    }
}

void TCustomEncoder::SetHookSlots(TFFmpeg& Task, const TOutputOptions& Options) {
    TFFmpeg* T = &Task;
    auto Audio = [this, T](const TAudioHookEvent& Event) {
        return [this, T, &Event](TObject*, int64_t PTS, uint8_t* Sample, int Size, int Rate, int Channels,
                                 AVSampleFormat Fmt) {
            DoAudioHook(Event, T, PTS, Sample, Size, Rate, Channels, Fmt);
        };
    };
    if (Options.AudioInputHook) Task.OnAudioInputHook = Audio(OnAudioInputHook);
    if (Options.AudioOutputHook) Task.OnAudioOutputHook = Audio(OnAudioOutputHook);
    if (Options.VideoInputHook)
        Task.OnVideoInputHook = [this, T](TObject*, TBitmap* B, int N, int64_t PTS, bool& W, bool& D) {
            DoVideoInputHook(T, B, N, PTS, W, D);
        };
    if (Options.VideoOutputHook)
        Task.OnVideoOutputHook = [this, T](TObject*, TBitmap* B, int N, int64_t PTS, bool& W, bool& D) {
            DoVideoOutputHook(T, B, N, PTS, W, D);
        };
    if (Options.FrameInputHook)
        Task.OnFrameInputHook = [this, T](TObject*, TAVPicture* P, int Fmt, int N, int W, int H,
                                          int64_t PTS) { DoFrameInputHook(T, P, Fmt, N, W, H, PTS); };
    if (Options.FrameOutputHook)
        Task.OnFrameOutputHook = [this, T](TObject*, TAVPicture* P, int Fmt, int N, int W, int H,
                                           int64_t PTS) { DoFrameOutputHook(T, P, Fmt, N, W, H, PTS); };
}

int TCustomEncoder::SetOutput(int TaskIndex, const std::string& FileName, TOutputOptions* Options) {
    CheckNotWorking("SetOutput");
    TFFmpeg* T = nullptr;
    int Index = -1;
    try {
        T = F->Tasks.Items(TaskIndex);
        if (T->SetupPending()) {
            Index = 0;
            for (const TFFmpeg::TDeferredOpen& Step : T->DeferredOpens) Index += Step.Output ? 1 : 0;
            if (Options && Options->FileName.empty()) Options->FileName = FileName;
            T->StoreOutputOptions(Index, Options ? *Options : TOutputOptions());
            T->DeferredOpens.push_back({true, FileName});
            return Index;
        }
        Index = T->OutputFiles.Count();
        if (Options) {
            if (Options->FileName.empty()) Options->FileName = FileName;
            T->StoreOutputOptions(Index, *Options);
        } else {
            T->ClearOutputOptions(Index);
        }
        const int Result = OpenTaskOutput(*T, FileName, Options);
        if (Result < 0) {
            FLastErrorText = T->LastErrorText;
            T->ClearOutputOptions(Index);
        }
        return Result;
    } catch (const std::exception& E) {
        const std::string Msg = E.what();
        // A fatal setup error has the same text in the task: it is not repeated.
        FLastErrorText =
            T && !T->LastErrorText.empty() && T->LastErrorText != Msg ? T->LastErrorText + "\r\n" + Msg : Msg;
        if (T) T->ClearOutputOptions(Index);
        return -1;
    }
}

TFFDecoder* TCustomEncoder::Decoders(int TaskIndex, int InputIndex) {
    return F->Tasks.Items(TaskIndex)->Decoder(InputIndex);
}

void TCustomEncoder::RemoveTask(int TaskIndex) {
    CheckNotWorking("RemoveTask");
    F->Tasks.Delete(TaskIndex);
}

void TCustomEncoder::ClearTasks() {
    if (FWorking && !F->AllTerminated) throw std::runtime_error("Cannot ClearTasks while working.");
    F->Tasks.Clear();
    FLastErrorText.clear();
    TLock Guard(F->TerminateLock);
    F->FinishedCount = 0;
    F->NextTask = -1;
    F->RemainingToStart = 0;
    F->AllTerminated = false;
    F->Async = false;
    ++F->Generation;
    FWorking = false;
    FPaused = false;
}

int TCustomEncoder::TaskCount() const {
    return F->Tasks.Count();
}

TFFmpegList& TCustomEncoder::Tasks() {
    return F->Tasks;
}

bool TCustomEncoder::AllTerminated() const {
    return F->AllTerminated;
}

// ---- The batch ----

void TCustomEncoder::Start(int Count) {
    CheckNotWorking("StartTask");
    uint64_t Generation;
    {
        TLock Guard(F->TerminateLock);
        F->FinishedCount = 0;
        F->NextTask = 0;
        F->RemainingToStart = F->Tasks.Count();
        F->AllTerminated = false;
        F->Async = Count > 0;
        FWorking = true;
        FPaused = false;
        Generation = F->Generation;
        if (F->Async) {
            for (int Started = 0; Started < Count && F->RemainingToStart > 0; ++Started) StartNext();
            return;
        }
    }
    // In turn, in this thread; each task's end is announced when it returns.
    for (;;) {
        TFFmpeg* Task;
        {
            TLock Guard(F->TerminateLock);
            if (F->RemainingToStart <= 0 || F->Generation != Generation) break;
            --F->RemainingToStart;
            Task = F->Tasks.Items(F->NextTask++);
            Task->ProgressInterval = int64_t(FProgressInterval) * 1000;
        }
        Task->Start(false, FThreadPriority);
        DeliverTerminates();
    }
    if (F->Tasks.Count() == 0) return;
    // Tasks stopped before their turn are announced by threads of their own.
    MainThreadWait(
        [&] {
            DeliverTerminates();
            return F->Generation != Generation || (F->AllTerminated && F->TerminateDelivered());
        },
        -1, 10);
}

void TCustomEncoder::StartNext() {
    TLock Guard(F->TerminateLock);
    if (F->RemainingToStart <= 0) return;
    --F->RemainingToStart;
    // The index is taken first: a task that cannot start ends at once and starts the next itself.
    TFFmpeg* Task = F->Tasks.Items(F->NextTask++);
    Task->ProgressInterval = int64_t(FProgressInterval) * 1000;
    if (TConvertThread* Thread = Task->Start(true, FThreadPriority)) {
        if (FPaused) Task->SuspendWorker();
        Thread->Resume();
    }
}

void TCustomEncoder::Pause() {
    TLock Guard(F->TerminateLock);
    if (!FWorking || FPaused) return;
    F->Tasks.SuspendAll();
    FPaused = true;
}

void TCustomEncoder::Resume() {
    TLock Guard(F->TerminateLock);
    if (!FWorking || !FPaused) return;
    F->Tasks.ResumeAll();
    FPaused = false;
}

void TCustomEncoder::Stop(bool Wait) {
    if (RelayDepth > 0) Wait = false;
    {
        // An open of AddTask, AddInput or SetOutput that waits gives up.
        std::lock_guard<std::mutex> Guard(F->SetupLock);
        if (F->SettingUp) F->SettingUp->Aborted = true;
    }
    {
        TLock Guard(F->TerminateLock);
        F->RemainingToStart = 0;
    }
    if (FWorking) F->Tasks.StopAll(Wait);
}

void TCustomEncoder::SetPreview(bool Value) {
    FPreview = Value;
    F->Tasks.SetPreview(Value);
}

void TCustomEncoder::SetPreviewBitmap(bool Value) {
    FPreviewBitmap = Value;
    F->Tasks.SetPreviewBitmap(Value);
}

// ---- End announcements ----

void TCustomEncoder::DoTerminate(TFFmpeg* Task) {
    TLock Guard(F->TerminateLock);
    if (!Task) {
        BatchEnd();
        return;
    }
    if (OnTerminate && !F->Destroying) {
        TTerminateInfo Info;
        Info.TaskIndex = F->Tasks.IndexOf(Task);
        Info.Completed = Task->Completed;
        Info.Failed = Task->Failed;
        Info.FailureText = Task->FailureText;
        Announce(Info);
    }
    ++F->FinishedCount;
    if (F->RemainingToStart < 1 && F->FinishedCount >= F->Tasks.Count())
        BatchEnd();
    else if (F->Async)
        StartNext();  // from the thread of the task that ended
}

void TCustomEncoder::BatchEnd() {
    if (!OnTerminate || F->Destroying) {
        F->AllTerminated = true;
        return;
    }
    TTerminateInfo Info;
    Info.TaskIndex = -1;
    Info.Completed = true;
    Info.Failed = false;
    Announce(Info, true);
}

void TCustomEncoder::Announce(const TTerminateInfo& Info, bool BatchEnd) {
    bool StartThread = false;
    {
        std::lock_guard<std::mutex> Guard(F->QueueLock);
        F->Queue.push_back({OnTerminate, Info, FTriggerEventInMainThread});
        // Together with the queueing: a waiter that saw the batch ended and the
        // queue empty would otherwise leave the batch's announcement undelivered.
        if (BatchEnd) F->AllTerminated = true;
        // A synchronous batch delivers from the thread of Start, between tasks.
        if ((F->Async || !FWorking) && !F->Delivering) StartThread = F->Delivering = true;
    }
    if (StartThread) TDoTerminateThread::Run(*this);
}

void TCustomEncoder::DeliverTerminates(bool Claimed) {
    if (!Claimed) {
        std::lock_guard<std::mutex> Guard(F->QueueLock);
        if (F->Delivering) return;  // the one delivering takes what is queued too
        F->Delivering = true;
    }
    for (;;) {
        TPendingTerminate Next;
        {
            std::lock_guard<std::mutex> Guard(F->QueueLock);
            if (F->Queue.empty()) {
                F->Delivering = false;
                break;
            }
            Next = std::move(F->Queue.front());
            F->Queue.pop_front();
        }
        try {
            if (Next.TriggerEventInMainThread)
                CallInMainThread([&] { Next.Handler(this, Next.Info); });
            else
                Next.Handler(this, Next.Info);
        } catch (const std::exception& E) {
            FFLogger()->Log(this, llError, E.what());
        }
    }
    NotifyMainThread();  // a main thread may wait for the deliveries to end
}

// ---- Relays ----

void TCustomEncoder::DoProgress(TFFmpeg* Task, int AFileIndex, int AFrameNumber, int AFPS, float AQuality,
                                float ABitRate, int64_t ATotalSize, int64_t ACurrentDuration,
                                int64_t ATotalDuration) {
    if (!OnProgress || F->Destroying) return;
    TLock Guard(F->ProgressLock);
    TRelayScope Relay;
    TProgressInfo& Info = F->ProgressInfo;
    Info.TaskIndex = F->Tasks.IndexOf(Task);
    Info.FileIndex = AFileIndex;
    Info.FrameNumber = AFrameNumber;
    Info.FPS = AFPS;
    Info.Quality = AQuality;
    Info.BitRate = ABitRate;
    Info.TotalSize = ATotalSize;
    Info.CurrentDuration = ACurrentDuration;
    Info.TotalDuration = ATotalDuration;
    // A handler the main thread clears while the call waits for it is not called.
    if (FTriggerEventInMainThread)
        Task->CallInMainThreadFor([&] {
            if (OnProgress) OnProgress(this, &Info);
        });
    else
        OnProgress(this, &Info);
}

void TCustomEncoder::DoPreviewBitmap(TFFmpeg* Task, TBitmap* ABitmap, int AFrameNumber, int64_t APTS) {
    if (!OnPreviewBitmap || F->Destroying) return;
    TLock Guard(F->PreviewBitmapLock);
    TRelayScope Relay;
    TPreviewInfo& Info = F->PreviewInfo;
    Info.TaskIndex = F->Tasks.IndexOf(Task);
    Info.Bitmap = ABitmap;
    Info.FrameNumber = AFrameNumber;
    Info.PTS = APTS;
    if (FTriggerEventInMainThread)
        Task->CallInMainThreadFor([&] {
            if (OnPreviewBitmap) OnPreviewBitmap(this, Info);
        });
    else
        OnPreviewBitmap(this, Info);
}

void TCustomEncoder::DoFileOpened(TFFmpeg* Task, AVFormatContext* AFormatContext) {
    if (!OnBeforeFindStreamInfo || F->Destroying) return;
    TLock Guard(F->FileOpenedLock);
    TRelayScope Relay;
    F->OpenedTask = Task;
    F->OpenedContext = AFormatContext;
    if (FTriggerEventInMainThread)
        CallInMainThread([&] {
            if (OnBeforeFindStreamInfo) OnBeforeFindStreamInfo(F->OpenedTask, F->OpenedContext);
        });
    else
        OnBeforeFindStreamInfo(Task, AFormatContext);
}

void TCustomEncoder::DoAudioHook(const TAudioHookEvent& Event, TFFmpeg* Task, int64_t APTS, uint8_t* ASample,
                                 int ASize, int ASampleRate, int AChannels, int ASampleFormat) {
    if (!Event || F->Destroying) return;
    TLock Guard(F->AudioHookLock);
    TRelayScope Relay;
    Event(this, F->Tasks.IndexOf(Task), APTS, ASample, ASize, ASampleRate, AChannels, ASampleFormat);
}

void TCustomEncoder::DoVideoHook(const TVideoHookEvent& Event, TFFmpeg* Task, TBitmap* ABitmap,
                                 int AFrameNumber, int64_t APTS, bool& AWriteBack, bool& ADisableHook) {
    if (!Event || F->Destroying) {
        AWriteBack = false;  // nothing changed the bitmap
        return;
    }
    TLock Guard(F->VideoHookLock);
    TRelayScope Relay;
    THookInfo& Info = F->HookInfo;
    Info.TaskIndex = F->Tasks.IndexOf(Task);
    Info.Bitmap = ABitmap;
    Info.FrameNumber = AFrameNumber;
    Info.PTS = APTS;
    Info.WriteBack = AWriteBack;
    Info.DisableHook = ADisableHook;
    Event(this, &Info);
    AWriteBack = Info.WriteBack;
    ADisableHook = Info.DisableHook;
}

void TCustomEncoder::DoFrameHook(const TFrameHookEvent& Event, TFFmpeg* Task, TAVPicture* APicture,
                                 int APixFmt, int AFrameNumber, int AWidth, int AHeight, int64_t APTS) {
    if (!Event || F->Destroying) return;
    TLock Guard(F->FrameHookLock);
    TRelayScope Relay;
    TFrameHookInfo& Info = F->FrameHookInfo;
    Info.TaskIndex = F->Tasks.IndexOf(Task);
    Info.FrameNumber = AFrameNumber;
    Info.Picture = APicture;
    Info.PixFmt = APixFmt;
    Info.Width = AWidth;
    Info.Height = AHeight;
    Info.PTS = APTS;
    Event(this, &Info);
}

void TCustomEncoder::DoVideoInputHook(TFFmpeg* Task, TBitmap* ABitmap, int AFrameNumber, int64_t APTS,
                                      bool& AWriteBack, bool& ADisableHook) {
    DoVideoHook(OnVideoInputHook, Task, ABitmap, AFrameNumber, APTS, AWriteBack, ADisableHook);
}

void TCustomEncoder::DoVideoOutputHook(TFFmpeg* Task, TBitmap* ABitmap, int AFrameNumber, int64_t APTS,
                                       bool& AWriteBack, bool& ADisableHook) {
    DoVideoHook(OnVideoOutputHook, Task, ABitmap, AFrameNumber, APTS, AWriteBack, ADisableHook);
}

void TCustomEncoder::DoFrameInputHook(TFFmpeg* Task, TAVPicture* APicture, int APixFmt, int AFrameNumber,
                                      int AWidth, int AHeight, int64_t APTS) {
    DoFrameHook(OnFrameInputHook, Task, APicture, APixFmt, AFrameNumber, AWidth, AHeight, APTS);
}

void TCustomEncoder::DoFrameOutputHook(TFFmpeg* Task, TAVPicture* APicture, int APixFmt, int AFrameNumber,
                                       int AWidth, int AHeight, int64_t APTS) {
    DoFrameHook(OnFrameOutputHook, Task, APicture, APixFmt, AFrameNumber, AWidth, AHeight, APTS);
}

}  // namespace corvane
