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

/// How far a task is (OnProgress).
struct TProgressInfo {
    int32_t TaskIndex = 0;        ///< the task's index
    int32_t FileIndex = 0;        ///< the current input in join mode, 0 otherwise, -1 in the final report
    int32_t FrameNumber = 0;      ///< pictures encoded so far
    int32_t FPS = 0;              ///< pictures encoded per second of the run
    float Quality = -1;           ///< -1 when unknown
    float BitRate = -1;           ///< kbit/s, -1 when unknown
    int64_t TotalSize = 0;        ///< bytes
    int64_t CurrentDuration = 0;  ///< µs of output written
    int64_t TotalDuration = 0;    ///< µs expected; negative when unknown
};
/// A pointer to progress.
using PProgressInfo = TProgressInfo*;

/// The end of a task, or of the whole batch (OnTerminate).
struct TTerminateInfo {
    int32_t TaskIndex = 0;  ///< -1: the end of the whole batch
    /// the task ran to the end of its inputs (or its limits)
    bool Completed = false;
    /// the task failed; FailureText says why
    bool Failed = false;
    /// why the task failed; empty otherwise
    std::string FailureText;
};

/// A picture of a task for the host's own preview (OnPreviewBitmap).
struct TPreviewInfo {
    int32_t TaskIndex = 0;  ///< the task's index
    /// the picture, the encoder's: valid during the handler
    TBitmap* Bitmap = nullptr;
    int32_t FrameNumber = 0;  ///< the picture's number in the task, from 1
    int64_t PTS = 0;          ///< µs
};

/// A picture handed to a video hook as a bitmap the handler may draw on.
struct THookInfo {
    int32_t TaskIndex = 0;      ///< the task's index
    TBitmap* Bitmap = nullptr;  ///< the picture as a bitmap, the encoder's: valid during the handler
    int32_t FrameNumber = 0;    ///< the picture's number in the task, from 1
    int64_t PTS = 0;            ///< µs
    bool WriteBack = true;      ///< after the handler the bitmap is converted back into the picture
    bool DisableHook = false;   ///< set to stop calling this hook for the task
};
/// A pointer to a video hook's picture.
using PHookInfo = THookInfo*;

/// A picture's planes handed to a frame hook.
struct TFrameHookInfo {
    int32_t TaskIndex = 0;             ///< the task's index
    int32_t FrameNumber = 0;           ///< the picture's number in the task, from 1
    TAVPicture* Picture = nullptr;     ///< plane pointers and line sizes; the pixels may be changed in place
    int32_t PixFmt = PixelFormatNone;  ///< the libraries' AVPixelFormat
    /// picture width in pixels
    int32_t Width = 0;
    /// picture height in pixels
    int32_t Height = 0;
    int64_t PTS = 0;  ///< µs
};
/// A pointer to a frame hook's picture.
using PFrameHookInfo = TFrameHookInfo*;

/// Sound of a task (OnAudioInputHook, OnAudioOutputHook), in the task's thread: ASize bytes at
/// ASample, interleaved or planar as ASampleFormat (the libraries' AVSampleFormat) says; they may be changed
/// in place.
using TAudioHookEvent = std::function<void(TObject* Sender, int ATaskIndex, int64_t APTS, uint8_t* ASample,
                                           int ASize, int ASampleRate, int AChannels, int ASampleFormat)>;
/// A picture of a task as a bitmap (OnVideoInputHook, OnVideoOutputHook), in the task's thread.
using TVideoHookEvent = std::function<void(TObject* Sender, PHookInfo AHookInfo)>;
/// A picture's planes (OnFrameInputHook, OnFrameOutputHook), in the task's thread.
using TFrameHookEvent = std::function<void(TObject* Sender, PFrameHookInfo AHookInfo)>;
/// A picture for the host's own preview.
using TPreviewBitmapEvent = std::function<void(TObject* Sender, const TPreviewInfo& APreviewInfo)>;
/// How far a task is.
using TProgressEvent = std::function<void(TObject* Sender, PProgressInfo AProgressInfo)>;
/// A task ended, or the whole batch (TaskIndex -1).
using TTerminateEvent = std::function<void(TObject* Sender, const TTerminateInfo& ATerminateInfo)>;

/// Behaviour of the encoder component; TVEZorovar publishes it.
/// See the file's description for how a host uses it and which thread each event arrives in.
class CORVANE_EXPORT TCustomEncoder : public TFFBaseComponent {
  public:
    /// An encoder without tasks; nothing is loaded yet.
    explicit TCustomEncoder(TComponent* AOwner = nullptr);
    /// Stops every task (waiting for them) and frees them; no event arrives meanwhile.
    ~TCustomEncoder() override;

    /// Whether the encoder's libraries are loaded.
    bool LibrariesLoaded() const;
    /// Loads the encoder's libraries from Folder (the system's when it holds no copy).
    bool LoadLibraries(const std::string& Folder);

    // Operations that change the tasks raise std::runtime_error "Cannot %s while
    // working." from Start until ClearTasks. Opening failures return a negative
    // code with LastErrorText set.

    /// The new task's index, or a negative code. An Options record whose
    /// FileName is empty gets FileName.
    int AddTask(const std::string& FileName, TInputOptions* Options = nullptr);
    /// The input's index within the task (0 or more), or a negative code.
    int AddInput(int TaskIndex, const std::string& FileName, TInputOptions* Options = nullptr);
    /// 0 or more, or a negative code.
    int SetOutput(int TaskIndex, const std::string& FileName, TOutputOptions* Options = nullptr);
    /// The probe of one input of a task, already given the input's format context
    /// (which goes when the task has run). Raises std::out_of_range for a bad index.
    TFFDecoder* Decoders(int TaskIndex, int InputIndex);
    /// Frees one task (not while working); the later tasks' indexes move down by one.
    void RemoveTask(int TaskIndex);
    /// Frees every task and makes the component idle; raises "Cannot ClearTasks
    /// while working." while a batch has not ended.
    void ClearTasks();
    /// The number of tasks.
    int TaskCount() const;
    /// The tasks themselves (for classes that derive from the component).
    TFFmpegList& Tasks();

    /// count <= 0: every task in turn in this thread, returning when all have
    /// ended and their end events have arrived; else up to count at once in
    /// worker threads, returning at once, each task that ends starting the next.
    void Start(int Count);
    /// Holds the workers (a synchronous batch cannot be paused) / lets them go on.
    void Pause();
    /// Lets paused workers go on.
    void Resume();
    /// Starts no further task and stops every task; tasks that never started
    /// have their end announced too. An open that AddTask, AddInput or
    /// SetOutput waits in (in another thread) gives up, and that call fails.
    /// With Wait, returns when they have ended, except when called from a
    /// handler of a task's event (a task may be waiting for that handler):
    /// then it does not wait.
    void Stop(bool Wait);

    /// The reason of the last failure of AddTask, AddInput or SetOutput.
    const std::string& LastErrorText() const { return FLastErrorText; }
    /// Whether an option text with an option the task does not use is refused (true by default).
    bool StrictOptions() const { return FStrictOptions; }
    /// Sets StrictOptions.
    void SetStrictOptions(bool Value) { FStrictOptions = Value; }
    /// Deferred setup: AddTask, AddInput and SetOutput only record the files and
    /// their options (returning the index the file will have); a task opens them
    /// when it is about to run, in the thread that runs it, and a failure to
    /// open one ends that task with the reason as its FailureText. So a long
    /// batch holds no open file for tasks that have not run yet, and a task that
    /// never runs touches none of its files. The probes of such a task's
    /// inputs (Decoders) never describe them. Off by default.
    bool DeferredSetup() const { return FDeferredSetup; }
    /// Sets DeferredSetup.
    void SetDeferredSetup(bool Value) { FDeferredSetup = Value; }
    /// Whether a batch runs (from Start until its end was announced).
    bool Working() const { return FWorking; }
    /// Whether the workers are held.
    bool Paused() const { return FPaused; }
    /// The batch has ended: every task's end has been announced.
    bool AllTerminated() const;

    /// Whether each task shows its pictures in a preview window (see corvane/Previewer.h).
    bool Preview() const { return FPreview; }
    /// Sets Preview.
    void SetPreview(bool Value);
    /// Whether each task raises OnPreviewBitmap with its pictures.
    bool PreviewBitmap() const { return FPreviewBitmap; }
    /// Sets PreviewBitmap.
    void SetPreviewBitmap(bool Value);
    /// Least milliseconds between two progress events of a task; at least 100.
    int ProgressInterval() const { return FProgressInterval; }
    /// Sets ProgressInterval.
    void SetProgressInterval(int Value) { FProgressInterval = Value < 100 ? 100 : Value; }
    /// The priority of the worker threads.
    TThreadPriority ThreadPriority() const { return FThreadPriority; }
    /// Sets ThreadPriority.
    void SetThreadPriority(TThreadPriority Value) { FThreadPriority = Value; }
    /// Whether progress, preview-bitmap, file-opened and terminate events arrive in the main thread
    /// (the raising thread waits until the handler has returned); true by default.
    bool TriggerEventInMainThread() const { return FTriggerEventInMainThread; }
    /// Sets TriggerEventInMainThread.
    void SetTriggerEventInMainThread(bool Value) { FTriggerEventInMainThread = Value; }

    /// Decoded sound of an input, before filtering (with the output's AudioInputHook).
    TAudioHookEvent OnAudioInputHook;
    /// Sound about to be encoded (with the output's AudioOutputHook).
    TAudioHookEvent OnAudioOutputHook;
    /// Before the streams of an opened input are analysed; again for an input that a join
    /// reads after others, when it is opened again at its turn (it waits closed till then).
    TBeforeFindStreamInfoEvent OnBeforeFindStreamInfo;  ///< Sender is the task
    /// A picture for the host's own preview (with PreviewBitmap).
    TPreviewBitmapEvent OnPreviewBitmap;
    /// How far a task is, every ProgressInterval milliseconds at most.
    TProgressEvent OnProgress;
    /// A task ended, then the whole batch.
    TTerminateEvent OnTerminate;
    /// Decoded pictures of an input as bitmaps (with the output's VideoInputHook).
    TVideoHookEvent OnVideoInputHook;
    /// Pictures about to be encoded as bitmaps (with the output's VideoOutputHook).
    TVideoHookEvent OnVideoOutputHook;
    /// Decoded pictures' planes (with the output's FrameInputHook).
    TFrameHookEvent OnFrameInputHook;
    /// Planes of pictures about to be encoded (with the output's FrameOutputHook).
    TFrameHookEvent OnFrameOutputHook;

  protected:
    /// Stops every task (waiting for them) and frees them; from then on no event
    /// is raised. The tasks call the relays below, which are virtual: a class
    /// that derives from the component calls this first in its destructor, so
    /// that no task calls into it while it goes.
    void ShutDown();

    /// A new task; the component sets it up.
    virtual std::unique_ptr<TFFmpeg> CreateTask();

    /// Relays a decoded picture to OnVideoInputHook. The relays are called by
    /// the tasks, in the thread that runs the task; a derived class may extend them.
    virtual void DoVideoInputHook(TFFmpeg* Task, TBitmap* ABitmap, int AFrameNumber, int64_t APTS,
                                  bool& AWriteBack, bool& ADisableHook);
    /// Relays a picture about to be encoded to OnVideoOutputHook.
    virtual void DoVideoOutputHook(TFFmpeg* Task, TBitmap* ABitmap, int AFrameNumber, int64_t APTS,
                                   bool& AWriteBack, bool& ADisableHook);
    /// Relays a decoded picture's planes to OnFrameInputHook.
    virtual void DoFrameInputHook(TFFmpeg* Task, TAVPicture* APicture, int APixFmt, int AFrameNumber,
                                  int AWidth, int AHeight, int64_t APTS);
    /// Relays the planes of a picture about to be encoded to OnFrameOutputHook.
    virtual void DoFrameOutputHook(TFFmpeg* Task, TAVPicture* APicture, int APixFmt, int AFrameNumber,
                                   int AWidth, int AHeight, int64_t APTS);
    /// Relays a picture to OnPreviewBitmap.
    virtual void DoPreviewBitmap(TFFmpeg* Task, TBitmap* ABitmap, int AFrameNumber, int64_t APTS);
    /// Relays progress to OnProgress.
    virtual void DoProgress(TFFmpeg* Task, int AFileIndex, int AFrameNumber, int AFPS, float AQuality,
                            float ABitRate, int64_t ATotalSize, int64_t ACurrentDuration,
                            int64_t ATotalDuration);
    /// The end of a task; without one, the end of the batch.
    virtual void DoTerminate(TFFmpeg* Task);

  private:
    struct TState;
    class TDoTerminateThread;
    void CheckNotWorking(const char* Operation) const;
    void CopySettings(TFFmpeg& Task) const;
    /// The relays a new task calls while it is set up, and those of its run.
    void PrepareTask(TFFmpeg& Task);
    /// Sets RunSlots.
    void SetRunSlots(TFFmpeg& Task);
    /// Open one input or the output of a task: the index, or a negative code with
    /// the task's LastErrorText set; fatal setup errors raise FFmpegException.
    int OpenTaskInput(TFFmpeg& Task, const std::string& FileName, const TInputOptions* Options);
    int OpenTaskOutput(TFFmpeg& Task, const std::string& FileName, const TOutputOptions* Options);
    /// Opens what a task in deferred setup recorded; raises FFmpegException with the reason.
    void OpenDeferred(TFFmpeg& Task);
    /// Sets HookSlots.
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
    /// Queues an end announcement for delivery; with BatchEnd the batch counts
    /// as ended from the moment its announcement is queued, not before.
    void Announce(const TTerminateInfo& Info, bool BatchEnd = false);
    /// Delivers the queued end announcements in order, unless another thread
    /// is delivering them (Claimed: this thread was chosen to).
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

/// The published component.
class CORVANE_EXPORT TVEZorovar : public TCustomEncoder {
  public:
    using TCustomEncoder::TCustomEncoder;  ///< An encoder without tasks.
    /// Stops every task (waiting for them) and frees them.
    ~TVEZorovar() override { ShutDown(); }
};

}  // namespace corvane
