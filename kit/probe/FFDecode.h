// The media probe: describes a medium that another component has opened.
//
// The player and the encoder open their inputs themselves and hand the format
// context to a probe they own; the probe offers summary values, per-stream
// kind tests and a multi-line information text. It never opens, reads,
// decodes or closes the medium.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/FFBaseComponent.h"
#include "base/FFLog.h"
#include "base/LibAV.h"

namespace corvane {

// Raised before a component analyses the streams of an input it opened.
using TBeforeFindStreamInfoEvent = std::function<void(TObject* Sender, AVFormatContext* AFormatContext)>;

class TCustomDecoder : public TFFBaseComponent {
  public:
    explicit TCustomDecoder(TComponent* AOwner = nullptr);
    ~TCustomDecoder() override;

    // Recomputes the summary values (all -1 without a context).
    virtual void RefreshInfo();
    // Describes another context (not owned); raises ELibraryNotLoaded when the
    // decoder libraries are not all loaded. The current context again changes nothing.
    virtual void SetFormatContext(AVFormatContext* Value);
    // Forgets the context without closing it.
    virtual void CloseFile();

    AVFormatContext* FormatContext() const { return FFormatContext; }
    const std::string& LastErrorText() const { return FLastErrorText; }
    int64_t FileSize() const { return FFileSize; }
    int StreamCount() const { return FStreamCount; }
    int ProgramCount() const { return FProgramCount; }
    int AudioStreamCount() const { return FAudioStreamCount; }
    int VideoStreamCount() const { return FVideoStreamCount; }
    int SubtitleStreamCount() const { return FSubtitleStreamCount; }
    int FirstAudioStreamIndex() const { return FFirstAudioStreamIndex; }
    int FirstVideoStreamIndex() const { return FFirstVideoStreamIndex; }
    int FirstSubtitleStreamIndex() const { return FFirstSubtitleStreamIndex; }

    bool TriggerEventInMainThread() const { return FTriggerEventInMainThread; }
    void SetTriggerEventInMainThread(bool Value) { FTriggerEventInMainThread = Value; }
    const TBeforeFindStreamInfoEvent& OnBeforeFindStreamInfo() const { return FOnBeforeFindStreamInfo; }
    void SetOnBeforeFindStreamInfo(TBeforeFindStreamInfoEvent Value) {
        FOnBeforeFindStreamInfo = std::move(Value);
    }

    // The information text: format, size, metadata, duration, chapters, programs
    // and streams; each line ends with CR LF. Empty without a context.
    std::string FileStreamInfo();
    bool IsVideoStream(int StreamIndex);
    bool IsAudioStream(int StreamIndex);
    bool IsSubtitleStream(int StreamIndex);

  private:
    void ReportError(TLogLevel Level, const std::string& Text);
    int64_t ContextFileSize() const;
    bool IsStreamOfType(int StreamIndex, AVMediaType Type);

    AVFormatContext* FFormatContext = nullptr;
    std::string FLastErrorText;
    int64_t FFileSize = -1;
    int FStreamCount = -1;
    int FProgramCount = -1;
    int FAudioStreamCount = -1;
    int FVideoStreamCount = -1;
    int FSubtitleStreamCount = -1;
    int FFirstAudioStreamIndex = -1;
    int FFirstVideoStreamIndex = -1;
    int FFirstSubtitleStreamIndex = -1;
    bool FTriggerEventInMainThread = true;
    TBeforeFindStreamInfoEvent FOnBeforeFindStreamInfo;
};

class TFFDecoder : public TCustomDecoder {
  public:
    using TCustomDecoder::TCustomDecoder;
};

// ", %3.2f %s", ", %1.0f %s" or ", %1.0fk %s" of a rate, by how round it is.
std::string RateText(double Rate, const char* Unit);

}  // namespace corvane
