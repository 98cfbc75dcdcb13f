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

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/FFBaseComponent.h"
#include "base/LibAV.h"
#include "platform/Bitmap.h"
#include "platform/Sync.h"
#include "probe/FFDecode.h"
#include "probe/FormatConverter.h"

namespace corvane {

class TFFmpeg;
class TFFmpegList;

enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// One input of a task: its option text and preset text.
struct TInputOptions {
    std::string FileName;  // when empty, AddTask/AddInput store the name they were given
    std::string FileOptions;
    std::string PresetOptions;
    void Clear() { *this = TInputOptions(); }
};

// The output of a task, with the hooks it enables and whether the inputs are joined.
struct TOutputOptions {
    std::string FileName;
    std::string FileOptions;
    std::string PresetOptions;
    bool AudioInputHook = false;
    bool AudioOutputHook = false;
    bool VideoInputHook = false;
    bool VideoOutputHook = false;
    int32_t VideoHookBitsPixel = 32;  // bit depth of hook and preview bitmaps
    bool FrameInputHook = false;
    bool FrameOutputHook = false;
    bool Join = false;  // all inputs one after the other into this output
    void Clear() { *this = TOutputOptions(); }
};

struct TProgressInfo {
    int32_t TaskIndex = 0;
    int32_t FileIndex = 0;  // the current input in join mode, 0 otherwise, -1 in the final report
    int32_t FrameNumber = 0;
    int32_t FPS = 0;
    float Quality = -1;  // -1 when unknown
    float BitRate = -1;  // kbit/s, -1 when unknown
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
    int64_t PTS = 0;         // µs
    bool WriteBack = true;   // after the handler the bitmap is converted back into the picture
    bool DisableHook = false;  // set to stop calling this hook for the task
};
using PHookInfo = THookInfo*;

struct TFrameHookInfo {
    int32_t TaskIndex = 0;
    int32_t FrameNumber = 0;
    TAVPicture* Picture = nullptr;  // plane pointers and line sizes; the pixels may be changed in place
    int32_t PixFmt = AV_PIX_FMT_NONE;
    int32_t Width = 0;
    int32_t Height = 0;
    int64_t PTS = 0;  // µs
};
using PFrameHookInfo = TFrameHookInfo*;

using TAudioHookEvent = std::function<void(TObject* Sender, int ATaskIndex, int64_t APTS, uint8_t* ASample, int ASize,
                                           int ASampleRate, int AChannels, AVSampleFormat ASampleFormat)>;
using TVideoHookEvent = std::function<void(TObject* Sender, PHookInfo AHookInfo)>;
using TFrameHookEvent = std::function<void(TObject* Sender, PFrameHookInfo AHookInfo)>;
using TPreviewBitmapEvent = std::function<void(TObject* Sender, const TPreviewInfo& APreviewInfo)>;
using TProgressEvent = std::function<void(TObject* Sender, PProgressInfo AProgressInfo)>;
using TTerminateEvent = std::function<void(TObject* Sender, const TTerminateInfo& ATerminateInfo)>;

class TCustomEncoder : public TFFBaseComponent {
public:
    explicit TCustomEncoder(TComponent* AOwner = nullptr);
    ~TCustomEncoder() override;

    bool LibrariesLoaded() const;
    // Loads the encoder's libraries from Folder (the system's when it holds no copy).
    bool LoadLibraries(const std::string& Folder);

    // The new task's index, or a negative code with LastErrorText set.
    int AddTask(const std::string& FileName, TInputOptions* Options = nullptr);
    int AddInput(int TaskIndex, const std::string& FileName, TInputOptions* Options = nullptr);
    int SetOutput(int TaskIndex, const std::string& FileName, TOutputOptions* Options = nullptr);
    // The probe of one input of a task, already given the input's format context.
    TFFDecoder* Decoders(int TaskIndex, int InputIndex);
    void RemoveTask(int TaskIndex);
    void ClearTasks();
    int TaskCount() const;

    // count <= 0: every task in turn in this thread; else up to count at once in worker threads.
    void Start(int Count);
    void Pause();
    void Resume();
    void Stop(bool Wait);

    const std::string& LastErrorText() const { return FLastErrorText; }
    bool StrictOptions() const { return FStrictOptions; }
    void SetStrictOptions(bool Value) { FStrictOptions = Value; }
    bool Working() const { return FWorking; }
    bool Paused() const { return FPaused; }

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

private:
    struct TState;
    std::unique_ptr<TState> F;
    std::string FLastErrorText;
    bool FStrictOptions = true;
    bool FWorking = false;
    bool FPaused = false;
    bool FPreview = false;
    bool FPreviewBitmap = false;
    int FProgressInterval = 500;
    TThreadPriority FThreadPriority = tpNormal;
    bool FTriggerEventInMainThread = true;
};

// The published component.
class TVEZorovar : public TCustomEncoder {
public:
    using TCustomEncoder::TCustomEncoder;
};

}  // namespace corvane
