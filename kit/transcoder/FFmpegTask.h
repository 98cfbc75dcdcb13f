// A transcoding task as the encoder component holds it, its threads and the
// list of tasks.
//
// TFFmpeg adds to the engine what the component keeps per task: a probe per
// input, the option records it was given and its owner. A run happens in the
// caller's thread or in a TConvertThread; the end of a task that is stopped
// before it ever started is announced by a TDoTerminateThread. The task owns
// both threads and joins them when it goes.
#pragma once

#include <corvane/FFDecode.h>
#include <corvane/TaskOptions.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "transcoder/FFmpeg.h"

namespace corvane {

// The worker of an asynchronous run, owned by its task. Created suspended by
// TCustomFFmpeg::Start; Resume starts it; the task joins it when it goes.
class TConvertThread {
  public:
    TConvertThread(TCustomFFmpeg* ATask, TThreadPriority APriority);
    TConvertThread(const TConvertThread&) = delete;
    TConvertThread& operator=(const TConvertThread&) = delete;
    ~TConvertThread() { Join(); }

    // Starts the run. Call once.
    void Resume();
    TCustomFFmpeg* Task() const { return FTask; }
    // Waits until the thread has ended; from the thread itself, lets it go.
    void Join();

  private:
    void Execute();

    TCustomFFmpeg* FTask;
    TThreadPriority FPriority;
    std::shared_ptr<TEvent> FDone;  // the task's ThreadDone
    std::mutex FThreadLock;
    std::thread FThread;
};

// Announces the end of a task that never started, from a thread the task owns.
class TDoTerminateThread {
  public:
    // Starts at once; when no thread can be made, the end is announced in this thread.
    static void Run(TCustomFFmpeg* ATask);
};

class TFFmpeg : public TCustomFFmpeg {
  public:
    TFFmpeg();
    // Clears the hook, preview-bitmap, progress and terminate slots, frees the
    // probes and the option records, then the engine's part.
    ~TFFmpeg() override;

    // The probe of an input, made on first use.
    TFFDecoder* Decoder(int Index);
    // Owned copies of the records given for an input or output.
    void StoreInputOptions(int Index, const TInputOptions& Options);
    void StoreOutputOptions(int Index, const TOutputOptions& Options);
    void ClearInputOptions(int Index);
    void ClearOutputOptions(int Index);
    // The stored copy, or none.
    const TInputOptions* InputOption(int Index) const;
    const TOutputOptions* OutputOption(int Index) const;

    // The probes forget their inputs before the records go.
    void Cleanup() override;

    // Deferred setup (the encoder's DeferredSetup): the files to open when the
    // task is about to run, in the order given, with their options stored as
    // for an opened file; DeferredSetup opens them.
    struct TDeferredOpen {
        bool Output = false;
        std::string FileName;
    };
    std::vector<TDeferredOpen> DeferredOpens;
    std::function<void()> DeferredSetup;
    bool SetupPending() const override { return !DeferredOpens.empty(); }
    void PrepareRun() override;

    std::vector<std::unique_ptr<TFFDecoder>> Decoders;
    std::vector<std::unique_ptr<TInputOptions>> InputOptions;
    std::vector<std::unique_ptr<TOutputOptions>> OutputOptions;
    TComponent* Owner = nullptr;  // the encoder component that made the task
};

// The tasks of the encoder component, in order; a task's index is the index
// its events report. The list owns its tasks. Safe to read from the tasks'
// threads while the application's thread changes it.
class TFFmpegList {
  public:
    TFFmpegList() = default;
    ~TFFmpegList();
    TFFmpegList(const TFFmpegList&) = delete;
    TFFmpegList& operator=(const TFFmpegList&) = delete;

    int Add(std::unique_ptr<TFFmpeg> Task);
    // Frees every task (stopping running ones) and empties the list.
    void Clear();
    // Frees one task and removes it; raises std::out_of_range for a bad index.
    void Delete(int Index);
    // Raises std::out_of_range for a bad index.
    TFFmpeg* Items(int Index) const;
    int IndexOf(const TCustomFFmpeg* Task) const;
    int Count() const;

    void SuspendAll();
    void ResumeAll();
    // StopTask on each task in order.
    void StopAll(bool Wait);
    // Sets or clears one preview bit of every task, keeping the other.
    void SetPreview(bool On);
    void SetPreviewBitmap(bool On);

  private:
    std::vector<TFFmpeg*> Snapshot() const;
    void SetPostFlag(uint8_t Bit, bool On);

    mutable std::mutex FLock;
    std::vector<std::unique_ptr<TFFmpeg>> FItems;
};

}  // namespace corvane
