// The encoder component: runs transcoding tasks.
//
// The application creates a task from its first input (AddTask), adds
// further inputs (AddInput) and one output (SetOutput), each described by an
// option text in the familiar command-line style, then starts the batch:
// Start(0) runs every task in turn in the calling thread, Start(n) runs up to
// n tasks at once in worker threads, a task that ends starting the next.
// Progress, previews, hooks and the end of every task and of the whole batch
// arrive as events; progress, preview-bitmap, file-opened and terminate events
// in the main thread when TriggerEventInMainThread is set, hooks always in the
// task's own thread.
#pragma once

#include <corvane/Bitmap.h>
#include <corvane/Component.h>
#include <corvane/Export.h>
#include <corvane/FFDecode.h>
#include <corvane/FormatConverter.h>
#include <corvane/TaskOptions.h>
#include <corvane/Threads.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace corvane {

// A transcoding task: the encoder's own object, opaque to hosts. Events of a
// task carry it as their Sender.
class TFFmpeg;
class TFFmpegList;

// TInputOptions and TOutputOptions: corvane/TaskOptions.h.

struct TProgressInfo {
    int32_t TaskIndex = 0;
    int32_t FileIndex = 0;  // the current input in join mode, 0 otherwise, -1 in the final report
    int32_t FrameNumber = 0;
    int32_t FPS = 0;
    float Quality = -1;           // -1 when unknown
    float BitRate = -1;           // kbit/s, -1 when unknown
    int64_t TotalSize = 0;        // bytes
    int64_t CurrentDuration = 0;  // µs of output written
    int64_t TotalDuration = 0;    // µs expected; negative when unknown
};
using PProgressInfo = TProgressInfo*;

struct TTerminateInfo {
    int32_t TaskIndex = 0;  // -1: the end of the whole batch
    bool Completed = false;
    bool Failed = false;
    std::string FailureText;
};

struct TPreviewInfo {
    int32_t TaskIndex = 0;
    TBitmap* Bitmap = nullptr;
    int32_t FrameNumber = 0;
    int64_t PTS = 0;  // µs
};

struct THookInfo {
    int32_t TaskIndex = 0;
    TBitmap* Bitmap = nullptr;
    int32_t FrameNumber = 0;
    int64_t PTS = 0;           // µs
    bool WriteBack = true;     // after the handler the bitmap is converted back into the picture
    bool DisableHook = false;  // set to stop calling this hook for the task
};
using PHookInfo = THookInfo*;

struct TFrameHookInfo {
    int32_t TaskIndex = 0;
    int32_t FrameNumber = 0;
    TAVPicture* Picture = nullptr;     // plane pointers and line sizes; the pixels may be changed in place
    int32_t PixFmt = PixelFormatNone;  // the libraries' AVPixelFormat
    int32_t Width = 0;
    int32_t Height = 0;
    int64_t PTS = 0;  // µs
};
using PFrameHookInfo = TFrameHookInfo*;

using TAudioHookEvent = std::function<void(TObject* Sender, int ATaskIndex, int64_t APTS, uint8_t* ASample,
                                           int ASize, int ASampleRate, int AChannels, int ASampleFormat)>;
using TVideoHookEvent = std::function<void(TObject* Sender, PHookInfo AHookInfo)>;
using TFrameHookEvent = std::function<void(TObject* Sender, PFrameHookInfo AHookInfo)>;
using TPreviewBitmapEvent = std::function<void(TObject* Sender, const TPreviewInfo& APreviewInfo)>;
using TProgressEvent = std::function<void(TObject* Sender, PProgressInfo AProgressInfo)>;
using TTerminateEvent = std::function<void(TObject* Sender, const TTerminateInfo& ATerminateInfo)>;

class CORVANE_EXPORT TCustomEncoder : public TFFBaseComponent {
  public:
    explicit TCustomEncoder(TComponent* AOwner = nullptr);
    // Stops every task (waiting for them) and frees them; no event arrives meanwhile.
    ~TCustomEncoder() override;

    bool LibrariesLoaded() const;
    // Loads the encoder's libraries from Folder (the system's when it holds no copy).
    bool LoadLibraries(const std::string& Folder);

    // Operations that change the tasks raise std::runtime_error "Cannot %s while
    // working." from Start until ClearTasks. Opening failures return a negative
    // code with LastErrorText set.

    // The new task's index, or a negative code. An Options record whose
    // FileName is empty gets FileName.
    int AddTask(const std::string& FileName, TInputOptions* Options = nullptr);
    // The input's index within the task (0 or more), or a negative code.
    int AddInput(int TaskIndex, const std::string& FileName, TInputOptions* Options = nullptr);
    // 0 or more, or a negative code.
    int SetOutput(int TaskIndex, const std::string& FileName, TOutputOptions* Options = nullptr);
    // The probe of one input of a task, already given the input's format context
    // (which goes when the task has run). Raises std::out_of_range for a bad index.
    TFFDecoder* Decoders(int TaskIndex, int InputIndex);
    void RemoveTask(int TaskIndex);
    // Frees every task and makes the component idle; raises "Cannot ClearTasks
    // while working." while a batch has not ended.
    void ClearTasks();
    int TaskCount() const;
    TFFmpegList& Tasks();

    // count <= 0: every task in turn in this thread, returning when all have
    // ended and their end events have arrived; else up to count at once in
    // worker threads, returning at once, each task that ends starting the next.
    void Start(int Count);
    // Holds the workers (a synchronous batch cannot be paused) / lets them go on.
    void Pause();
    void Resume();
    // Starts no further task and stops every task; tasks that never started
    // have their end announced too. An open that AddTask, AddInput or
    // SetOutput waits in (in another thread) gives up, and that call fails.
    // With Wait, returns when they have ended,
    // except when called from a handler of a task's event (a task may be
    // waiting for that handler): then it does not wait.
    void Stop(bool Wait);

    const std::string& LastErrorText() const { return FLastErrorText; }
    bool StrictOptions() const { return FStrictOptions; }
    void SetStrictOptions(bool Value) { FStrictOptions = Value; }
    // Deferred setup: AddTask, AddInput and SetOutput only record the files and
    // their options (returning the index the file will have); a task opens them
    // when it is about to run, in the thread that runs it, and a failure to
    // open one ends that task with the reason as its FailureText. So a long
    // batch holds no open file for tasks that have not run yet, and a task that
    // never runs touches none of its files. The probes of such a task's
    // inputs (Decoders) never describe them. Off by default.
    bool DeferredSetup() const { return FDeferredSetup; }
    void SetDeferredSetup(bool Value) { FDeferredSetup = Value; }
    bool Working() const { return FWorking; }
    bool Paused() const { return FPaused; }
    // The batch has ended: every task's end has been announced.
    bool AllTerminated() const;

    bool Preview() const { return FPreview; }
    void SetPreview(bool Value);
    bool PreviewBitmap() const { return FPreviewBitmap; }
    void SetPreviewBitmap(bool Value);
    // Least milliseconds between two progress events of a task; at least 100.
    int ProgressInterval() const { return FProgressInterval; }
    void SetProgressInterval(int Value) { FProgressInterval = Value < 100 ? 100 : Value; }
    TThreadPriority ThreadPriority() const { return FThreadPriority; }
    void SetThreadPriority(TThreadPriority Value) { FThreadPriority = Value; }
    bool TriggerEventInMainThread() const { return FTriggerEventInMainThread; }
    void SetTriggerEventInMainThread(bool Value) { FTriggerEventInMainThread = Value; }

    TAudioHookEvent OnAudioInputHook;
    TAudioHookEvent OnAudioOutputHook;
    TBeforeFindStreamInfoEvent OnBeforeFindStreamInfo;  // Sender is the task
    TPreviewBitmapEvent OnPreviewBitmap;
    TProgressEvent OnProgress;
    TTerminateEvent OnTerminate;
    TVideoHookEvent OnVideoInputHook;
    TVideoHookEvent OnVideoOutputHook;
    TFrameHookEvent OnFrameInputHook;
    TFrameHookEvent OnFrameOutputHook;

  protected:
    // Stops every task (waiting for them) and frees them; from then on no event
    // is raised. The tasks call the relays below, which are virtual: a class
    // that derives from the component calls this first in its destructor, so
    // that no task calls into it while it goes.
    void ShutDown();

    // A new task; the component sets it up.
    virtual std::unique_ptr<TFFmpeg> CreateTask();

    // The relays the tasks call, in the thread that runs the task.
    virtual void DoVideoInputHook(TFFmpeg* Task, TBitmap* ABitmap, int AFrameNumber, int64_t APTS,
                                  bool& AWriteBack, bool& ADisableHook);
    virtual void DoVideoOutputHook(TFFmpeg* Task, TBitmap* ABitmap, int AFrameNumber, int64_t APTS,
                                   bool& AWriteBack, bool& ADisableHook);
    virtual void DoFrameInputHook(TFFmpeg* Task, TAVPicture* APicture, int APixFmt, int AFrameNumber,
                                  int AWidth, int AHeight, int64_t APTS);
    virtual void DoFrameOutputHook(TFFmpeg* Task, TAVPicture* APicture, int APixFmt, int AFrameNumber,
                                   int AWidth, int AHeight, int64_t APTS);
    virtual void DoPreviewBitmap(TFFmpeg* Task, TBitmap* ABitmap, int AFrameNumber, int64_t APTS);
    virtual void DoProgress(TFFmpeg* Task, int AFileIndex, int AFrameNumber, int AFPS, float AQuality,
                            float ABitRate, int64_t ATotalSize, int64_t ACurrentDuration,
                            int64_t ATotalDuration);
    // The end of a task; without one, the end of the batch.
    virtual void DoTerminate(TFFmpeg* Task);

  private:
    struct TState;
    class TDoTerminateThread;
    void CheckNotWorking(const char* Operation) const;
    void CopySettings(TFFmpeg& Task) const;
    // The relays a new task calls while it is set up, and those of its run.
    void PrepareTask(TFFmpeg& Task);
    void SetRunSlots(TFFmpeg& Task);
    // Open one input or the output of a task: the index, or a negative code with
    // the task's LastErrorText set; fatal setup errors raise FFmpegException.
    int OpenTaskInput(TFFmpeg& Task, const std::string& FileName, const TInputOptions* Options);
    int OpenTaskOutput(TFFmpeg& Task, const std::string& FileName, const TOutputOptions* Options);
    // Opens what a task in deferred setup recorded; raises FFmpegException with the reason.
    void OpenDeferred(TFFmpeg& Task);
    void SetHookSlots(TFFmpeg& Task, const TOutputOptions& Options);
    void DoAudioHook(const TAudioHookEvent& Event, TFFmpeg* Task, int64_t APTS, uint8_t* ASample, int ASize,
                     int ASampleRate, int AChannels, int ASampleFormat);
    void DoVideoHook(const TVideoHookEvent& Event, TFFmpeg* Task, TBitmap* ABitmap, int AFrameNumber,
                     int64_t APTS, bool& AWriteBack, bool& ADisableHook);
    void DoFrameHook(const TFrameHookEvent& Event, TFFmpeg* Task, TAVPicture* APicture, int APixFmt,
                     int AFrameNumber, int AWidth, int AHeight, int64_t APTS);
    void DoFileOpened(TFFmpeg* Task, AVFormatContext* AFormatContext);
    void StartNext();
    void BatchEnd();
    // Queues an end announcement for delivery; with BatchEnd the batch counts
    // as ended from the moment its announcement is queued, not before.
    void Announce(const TTerminateInfo& Info, bool BatchEnd = false);
    // Delivers the queued end announcements in order, unless another thread
    // is delivering them (Claimed: this thread was chosen to).
    void DeliverTerminates(bool Claimed = false);

    std::unique_ptr<TState> F;
    std::string FLastErrorText;
    bool FStrictOptions = true;
    bool FDeferredSetup = false;
    std::atomic<bool> FWorking{false};
    std::atomic<bool> FPaused{false};
    bool FPreview = false;
    bool FPreviewBitmap = false;
    int FProgressInterval = 500;
    TThreadPriority FThreadPriority = tpNormal;
    std::atomic<bool> FTriggerEventInMainThread{true};
};

// The published component.
class CORVANE_EXPORT TVEZorovar : public TCustomEncoder {
  public:
    using TCustomEncoder::TCustomEncoder;
    ~TVEZorovar() override { ShutDown(); }
};

}  // namespace corvane
