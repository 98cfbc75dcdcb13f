// The media probe: describes an opened medium.
//
// The player and the encoder open their inputs themselves and hand the format
// context to a probe they own (SetFormatContext); a host may also let the
// probe open a file of its own (OpenFile). The probe offers summary values,
// per-stream kind tests, a multi-line information text, and the same facts as
// records (MediaInfo, StreamInfo). Apart from OpenFile it never opens, reads,
// decodes or closes the medium.
#pragma once

#include <corvane/Component.h>
#include <corvane/Export.h>
#include <corvane/FFLog.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

/// The media libraries' description of an opened input (libavformat).
struct AVFormatContext;

namespace corvane {

/// Raised before a component analyses the streams of an input it opened; a
/// host that includes the media libraries' headers may set options on it.
using TBeforeFindStreamInfoEvent = std::function<void(TObject* Sender, AVFormatContext* AFormatContext)>;

/// Metadata entries (key, value) in the order the medium lists them.
using TMetadata = std::vector<std::pair<std::string, std::string>>;

/// What a stream carries, numbered as the libraries number media types.
enum TStreamKind { skUnknown = -1, skVideo = 0, skAudio = 1, skData = 2, skSubtitle = 3, skAttachment = 4 };

/// One stream of a medium. Times are microseconds, NoPTSValue when unknown;
/// other numbers are 0 when unknown.
struct TStreamInfo {
    int Index = -1;                  ///< the stream's index in the medium
    int ID = 0;                      ///< the container's own id of the stream (a program stream's 0x1e0, say)
    TStreamKind Kind = skUnknown;    ///< what the stream carries
    std::string CodecName;           ///< the codec's short name ("h264"); empty when the libraries know none
    std::string CodecLongName;       ///< the codec's long name
    std::string Profile;             ///< the codec profile's name; empty when none
    std::string Description;         ///< the codec's one-line description, as in FileStreamInfo
    int TimeBaseNum = 0;             ///< numerator of the stream's time base
    int TimeBaseDen = 1;             ///< denominator of the stream's time base
    int64_t StartTime = NoPTSValue;  ///< the stream's first time
    int64_t Duration = NoPTSValue;   ///< the stream's length
    int64_t BitRate = 0;             ///< bits per second
    int64_t FrameCount = 0;          ///< pictures or sound frames, as the container says
    std::string Language;            ///< the "language" tag ("eng"); empty when none
    int Disposition = 0;             ///< the libraries' disposition bits (1 default, 2 dub, 0x40 forced, ...)
    TMetadata Metadata;              ///< the stream's tags, "language" among them

    /// Pictures
    int Width = 0;            ///< picture width in pixels
    int Height = 0;           ///< picture height in pixels
    int SampleAspectNum = 0;  ///< pixel shape: numerator (0 when unknown)
    int SampleAspectDen = 1;  ///< pixel shape: denominator
    int DisplayAspectNum =
        0;  ///< shape of the whole picture: numerator (0 when unknown, as the pixels' shape is)
    int DisplayAspectDen = 1;  ///< shape of the whole picture: denominator
    double FrameRate = 0;      ///< average pictures per second
    double RealFrameRate = 0;  ///< the lowest rate that gives every picture's time exactly
    int CodecTimeBaseNum =
        0;  ///< the codec's time base ("tbc" of the information text): numerator, 0 when unknown
    int CodecTimeBaseDen = 1;  ///< the codec's time base: denominator
    std::string PixelFormat;   ///< the libraries' name of the pixel format ("yuv420p")
    std::string ColorSpace;    ///< the colour matrix ("bt709"); empty when unspecified
    std::string ColorRange;    ///< "tv" (limited) or "pc" (full); empty when unspecified

    /// Sound
    int SampleRate = 0;  ///< samples per second
    int Channels = 0;    ///< channel count
    std::string
        ChannelLayout;  ///< the layout's name ("stereo", "5.1(side)"); empty for channels of no known order
    std::string SampleFormat;  ///< the libraries' name of the sample format ("fltp")
};

/// A chapter of a medium; times in microseconds.
struct TChapterInfo {
    int64_t ID = 0;      ///< the container's id of the chapter
    int64_t Start = 0;   ///< where it starts
    int64_t End = 0;     ///< where it ends
    std::string Title;   ///< its "title" tag; empty when none
    TMetadata Metadata;  ///< all its tags
};

/// A program of a medium (a broadcast's channel).
struct TProgramInfo {
    int ID = 0;                      ///< the program's number
    std::string Name;                ///< its "name" tag; empty when none
    std::vector<int> StreamIndexes;  ///< the streams it lists, in its order
    TMetadata Metadata;              ///< all its tags
};

/// The whole description of a medium.
struct TMediaInfo {
    std::string FileName;        ///< the name the medium was opened by
    std::string FormatName;      ///< the demuxer's short name(s) ("mov,mp4,m4a,3gp,3g2,mj2")
    std::string FormatLongName;  ///< the demuxer's long name
    bool StreamIDs = false;  ///< the container numbers its streams (ID): the information text shows the ids
    int64_t FileSize = -1;   ///< bytes; 0 for inputs without a file, -1 unknown
    int64_t StartTime = NoPTSValue;      ///< µs
    int64_t Duration = NoPTSValue;       ///< µs
    int64_t BitRate = 0;                 ///< bits per second of the whole medium; 0 unknown
    TMetadata Metadata;                  ///< the medium's tags
    std::vector<TChapterInfo> Chapters;  ///< in the medium's order
    std::vector<TProgramInfo> Programs;  ///< in the medium's order
    std::vector<TStreamInfo> Streams;    ///< by index
};

/// Behaviour of the probe; TFFDecoder publishes it.
class CORVANE_EXPORT TCustomDecoder : public TFFBaseComponent {
  public:
    /// A probe without a medium: every summary value is -1.
    explicit TCustomDecoder(TComponent* AOwner = nullptr);
    /// Forgets the medium (and closes an input of its own).
    ~TCustomDecoder() override;

    /// Recomputes the summary values (all -1 without a context).
    virtual void RefreshInfo();
    /// Describes another context (not owned); raises ELibraryNotLoaded when the
    /// decoder libraries are not all loaded. The current context again changes nothing.
    virtual void SetFormatContext(AVFormatContext* Value);
    /// Forgets the context without closing it (an input of OpenFile's is closed).
    virtual void CloseFile();

    /// Opens FileName (a file, an address of the libraries' protocols, or an
    /// "opendvd:" title once the DVD plug-in is loaded) the way the encoder
    /// opens its inputs, analyses its streams and describes it. FormatName
    /// forces a demuxer (empty: probe); FormatOptions go to the demuxer. The
    /// probe owns this input until CloseFile, the next OpenFile or
    /// SetFormatContext, or its destruction. Needs the decoder libraries
    /// (FFLoader.LoadLibs(DecoderLibraries)). 0, or the libraries' negative
    /// error code with LastErrorText naming the file; a blocking open gives up
    /// after ReadTimeout or when Abort is called.
    int OpenFile(const std::string& FileName, const std::string& FormatName = {},
                 const std::map<std::string, std::string>& FormatOptions = {});
    /// Makes a running OpenFile give up at its next wait; any thread. The
    /// next OpenFile starts afresh.
    void Abort();

    /// The described input, or null.
    AVFormatContext* FormatContext() const { return FFormatContext; }
    /// The message of the last reported error.
    const std::string& LastErrorText() const { return FLastErrorText; }
    /// Bytes of the medium; 0 for inputs that have no file.
    int64_t FileSize() const { return FFileSize; }
    /// Number of streams.
    int StreamCount() const { return FStreamCount; }
    /// Number of programs.
    int ProgramCount() const { return FProgramCount; }
    /// Number of sound streams.
    int AudioStreamCount() const { return FAudioStreamCount; }
    /// Number of picture streams.
    int VideoStreamCount() const { return FVideoStreamCount; }
    /// Number of subtitle streams.
    int SubtitleStreamCount() const { return FSubtitleStreamCount; }
    /// Index of the first sound stream, -1 for none.
    int FirstAudioStreamIndex() const { return FFirstAudioStreamIndex; }
    /// Index of the first picture stream, -1 for none.
    int FirstVideoStreamIndex() const { return FFirstVideoStreamIndex; }
    /// Index of the first subtitle stream, -1 for none.
    int FirstSubtitleStreamIndex() const { return FFirstSubtitleStreamIndex; }

    /// Event delivery shared with the other components; the probe raises no events itself.
    bool TriggerEventInMainThread() const { return FTriggerEventInMainThread; }
    /// Sets TriggerEventInMainThread.
    void SetTriggerEventInMainThread(bool Value) { FTriggerEventInMainThread = Value; }
    /// The handler raised before OpenFile analyses the streams.
    const TBeforeFindStreamInfoEvent& OnBeforeFindStreamInfo() const { return FOnBeforeFindStreamInfo; }
    /// Sets the handler raised before OpenFile analyses the streams.
    void SetOnBeforeFindStreamInfo(TBeforeFindStreamInfoEvent Value) {
        FOnBeforeFindStreamInfo = std::move(Value);
    }

    /// The information text: format, size, metadata, duration, chapters, programs
    /// and streams; each line ends with CR LF. Empty without a context.
    std::string FileStreamInfo();
    /// Whether the stream carries pictures; false (and an error reported) for a bad index.
    bool IsVideoStream(int StreamIndex);
    /// Whether the stream carries sound.
    bool IsAudioStream(int StreamIndex);
    /// Whether the stream carries subtitles.
    bool IsSubtitleStream(int StreamIndex);

    /// The description of one stream; a record with Index -1 (and an error
    /// reported) without a context or for a bad index.
    TStreamInfo StreamInfo(int StreamIndex);
    /// The whole description; an empty record (FileSize -1, and a warning
    /// reported) without a context.
    TMediaInfo MediaInfo();

  private:
    struct TOwnedInput;
    void ReportError(TLogLevel Level, const std::string& Text);
    int64_t ContextFileSize() const;
    bool IsStreamOfType(int StreamIndex, int Type);
    bool CheckStreamIndex(int StreamIndex);

    AVFormatContext* FFormatContext = nullptr;
    std::unique_ptr<TOwnedInput> FOwned;  ///< the input OpenFile opened
    std::atomic<bool> FAborted{false};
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

/// The probe component.
class CORVANE_EXPORT TFFDecoder : public TCustomDecoder {
  public:
    using TCustomDecoder::TCustomDecoder;
};

/// Whether the libraries have a demuxer of that short name ("mpegts"); the
/// format library must be loaded.
CORVANE_EXPORT bool InputFormatExists(const std::string& Name);

}  // namespace corvane
