// The option and setup layer of a transcoding task.
//
// A task owns every record that describes it (inputs, outputs, their streams,
// filter graphs), the task-wide settings that options change, the option
// parser and the option table. The setup fills the records while the
// application adds inputs and outputs; the engine, derived from this class,
// reads them when it runs the task.
#pragma once

#include <corvane/Component.h>
#include <corvane/FFLog.h>
#include <corvane/Format.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/LibAVHolders.h"
#include "options/GrowArray.h"
#include "options/OptionParser.h"
#include "transcoder/BlockingMarks.h"
#include "transcoder/FFmpegRecords.h"

namespace corvane {

// Raised by fatal setup errors; the message is the task's LastErrorText at that time.
class FFmpegException : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Marks one blocking library call for the interrupt checks: the start time is
// the wall clock while the call runs and INT64_MAX (none under way) afterwards.
class TBlockingCall {
  public:
    explicit TBlockingCall(std::atomic<int64_t>& StartTime) : FStartTime(StartTime) {
        FStartTime = av::av_gettime();
    }
    ~TBlockingCall() { FStartTime = INT64_MAX; }
    TBlockingCall(const TBlockingCall&) = delete;
    TBlockingCall& operator=(const TBlockingCall&) = delete;

  private:
    std::atomic<int64_t>& FStartTime;
};

// A codec tag given as text: a C integer literal, or, when other characters
// follow the number, the first four characters as a four-character code.
uint32_t CodecTagFromText(const std::string& Text);

// Called with the task and the input's format context right after the input's streams were examined.
using TFileOpenedEvent = std::function<void(TObject* Sender, AVFormatContext* AFormatContext)>;

class TCustomFFmpegOpt : public TObject {
  public:
    TCustomFFmpegOpt();
    ~TCustomFFmpegOpt() override;

    // The engine's video hooks: the options "vhook" and "VideoHookBitsPixel".
    virtual int VideoHookOption(const std::string& Arg) = 0;
    virtual int VideoHookBitsPixelOption(const std::string& Arg) = 0;

    // Fills the option table once; later calls do nothing.
    void BuildOptionTable();
    // Frees the table (a task that has run needs it no more); it is built again when needed.
    void ReleaseOptionTable();
    // The table's first definition; null until the table is built.
    const TOptionDef* OptionDefs() const { return FOptionDefs; }

    // The file option context: init before a file is opened, uninit afterwards whatever happened.
    void InitFileOptionContext(TFileOptionContext& Context);
    void UninitFileOptionContext(TFileOptionContext& Context);

    // Parses one file's option text and preset text into Context: 0 or, with
    // StrictOptions, a negative code with the reason in LastErrorText. Values
    // that cannot be converted raise EOptionValueError, fatal errors FFmpegException.
    int ParseFileOptions(TFileOptionContext& Context, const std::string& OptionText,
                         const std::string& FileKind, const std::string& PresetText);
    // The first option value of a parsed file that cannot give a valid file (a
    // duration, size or frame count not above 0, a channel count outside 1 to
    // MaxAudioChannels...), as a message that names the option; empty when none.
    std::string OptionValueProblem(const TFileOptionContext& Context) const;
    static constexpr int32_t MaxAudioChannels = 64;
    // Routes one library-level option into the file's codec and format option sets.
    int SetFileAVOption(TFileOptionContext& Context, const std::string& Name, const std::string& Arg);
    // Applies key=value lines; "<CRLF>" separates presets on one line.
    int ApplyPresetText(TFileOptionContext& Context, const std::string& PresetText,
                        const std::string& FileKind);
    // The handler of "apre", "vpre", "spre" and "fpre": applies a preset file.
    int PresetFileOption(TFileOptionContext& Context, const std::string& Name, const std::string& FileName);

    // ---- Inputs (FFmpegInput.cpp) ----

    // Parses the input's options, opens it through the kit's opener, examines
    // its streams and adds the input with its streams to the task. Returns the
    // input's index or a negative code with the reason in LastErrorText; fatal
    // errors raise FFmpegException.
    int OpenInputFile(TFileOptionContext& Context, const std::string& OptionText, const std::string& FileName,
                      const std::string& PresetText);
    // The encoder or decoder of that name (or of the codec the name describes);
    // fatal "Unknown %s "%s"" or "Invalid %s type "%s"".
    const AVCodec* FindCodecOrDie(const std::string& Name, AVMediaType Type, bool Encoder);
    // The decoder a matching "-c" names (fixing the stream's codec id) or the one for the stream's codec.
    const AVCodec* ChooseDecoder(TFileOptionContext& Context, AVFormatContext* Ctx, AVStream* Stream);
    // One TInputStream per stream of Ctx, for the input about to be added.
    void AddInputStreams(TFileOptionContext& Context, AVFormatContext* Ctx);
    // Gives an audio decoder context without a channel layout the default one for its channel count.
    bool GuessInputChannelLayout(TInputStream& Ist);
    void DumpAttachmentStream(TInputStream& Ist, const std::string& FileName);
    // Lets an input that is not read first drop what the probing read ahead
    // (the parsers and packets it keeps) by going back to its start, where
    // that is exact, and closing its stream until it is read (ReadStageOf
    // opens it again); DataStart is where its packets begin (-1: unknown).
    // 1 when it went back through its container's index with its stream
    // open (it may wait as its description), 0 otherwise, or a negative code
    // with the reason.
    int SetAsideProbedInput(AVFormatContext* Ctx, int64_t DataStart, std::string& Error);
    // Lets File wait for its turn as its description (closed), to be opened
    // again as Reopen says when it is read; it stays open when no description can be made.
    void WaitAsDescription(TInputFile& File, std::unique_ptr<TInputReopen> Reopen);
    // Starts opening an input that waits as its description again, as it was
    // first opened, on a thread of its own (ahead of its turn).
    void StartReopening(TInputFile& File);
    // Opens an input that waits as its description again (or takes the
    // opening StartReopening began) and puts it in the description's place:
    // 0 (also when it does not wait), or a negative code with the reason in Error.
    int ReopenInputFile(TInputFile& File, std::string& Error);
    // Opens a file or URL named in UTF-8 through the kit's opener, for reading
    // (AVIO_FLAG_READ, under the read interrupt check) or writing: 0 or a negative code.
    int OpenNamedIO(const std::string& Name, int Flags, AVIOContext** IO);
    // Whether FileName may be written ("y", "n", URLs, existing files).
    bool OutputFileAllowed(const std::string& FileName);

    // The last value of a per-stream option whose specifier matches Stream, or
    // null; a specifier error is fatal.
    const TSpecifierValue* MatchStreamOption(const TSpecifierArray& Values, AVFormatContext* Ctx,
                                             AVStream* Stream);
    template <class T>
    T StreamOption(const TSpecifierArray& Values, AVFormatContext* Ctx, AVStream* Stream, T Default) {
        const TSpecifierValue* V = MatchStreamOption(Values, Ctx, Stream);
        return V ? std::get<T>(V->Value) : Default;
    }

    // ---- Outputs (FFmpegOutput.cpp) ----

    // Parses the output's options, creates its muxer context and streams (maps,
    // automatic choice, complex-graph outputs, attachments), opens the file and
    // copies metadata and chapters; with Join several inputs are written one
    // after the other. Returns the output's index or -1 with the reason in
    // LastErrorText; fatal errors raise FFmpegException.
    int OpenOutputFile(TFileOptionContext& Context, const std::string& OptionText, bool Join,
                       const std::string& FileName, const std::string& PresetText);
    // The steps of opening an output; each gives the reason of a failure, empty when none.
    // Its streams: complex-graph outputs, the maps or the automatic choice.
    std::string AddOutputStreams(TFileOptionContext& Context, AVFormatContext* Muxer, bool JoinMode);
    std::string AddAttachments(TFileOptionContext& Context, AVFormatContext* Muxer);
    // "-flags" for the streams that are not encoded.
    std::string SetCopiedStreamFlags(TFileOptionContext& Context, AVFormatContext* Muxer,
                                     int32_t FirstStream);
    // Opens the file (under its temporary name) unless the format writes none.
    std::string OpenOutputPlace(TOutputFile& File, const std::string& FileName);
    // Metadata maps, chapters, the inputs' metadata and "-metadata".
    // In join mode chapters are only chosen here: each chosen input's chapters
    // are placed when its block begins (PlaceJoinedChapters).
    std::string SetOutputMetadata(TFileOptionContext& Context, TOutputFile& File, int32_t FirstStream,
                                  bool JoinMode);
    // Binds an unconnected output of a complex graph to a new stream of the output being opened.
    void InitOutputFilter(TOutputFilter& Filter, TFileOptionContext& Context, AVFormatContext* Muxer);
    int CopyMetadata(const std::string& OutSpecifier, const std::string& InSpecifier,
                     TFileOptionContext& Context, AVFormatContext* Input, AVFormatContext* Output);
    int CopyChapters(const TInputFile& Input, TOutputFile& Output, bool CopyMetadata);
    // Join mode: gives the output the chapters of input NextInput, on the
    // output's timeline from BlockStart (µs) on, where that input's block
    // begins; the chapters placed before end there, the last one of the
    // input before lasting until then (NextInput -1: BlockStart is the end of
    // the output). The muxer writes them with its trailer (it saw none with
    // the header). 0 or AVERROR(ENOMEM).
    int PlaceJoinedChapters(int32_t NextInput, int64_t BlockStart);
    int JoinInputs(TFileOptionContext& Context);
    int JoinOneInput(TFileOptionContext& Context, int InputIndex);
    // Takes a failed output down: its records and streams, its open file (its
    // temporary file deleted, a file written directly deleted when empty) and its muxer context.
    void RemoveFailedOutput(const TSharedOutputFormat& Muxer, int FirstStream);
    // What is wrong with an output's name before anything is opened: empty, a
    // folder, or one of the task's inputs (by any name); empty when nothing.
    std::string OutputNameProblem(const std::string& FileName) const;
    // The same for an input's name against the task's outputs.
    std::string InputNameProblem(const std::string& FileName) const;

    // ---- Output streams (FFmpegStreams.cpp) ----

    // Adds a stream of Type to Muxer with its TOutputStream and the options
    // every type shares; Source is the index in InputStreams or -1.
    TOutputStream& NewOutputStream(TFileOptionContext& Context, AVFormatContext* Muxer, AVMediaType Type,
                                   int Source);
    TOutputStream& NewVideoStream(TFileOptionContext& Context, AVFormatContext* Muxer, int Source);
    TOutputStream& NewAudioStream(TFileOptionContext& Context, AVFormatContext* Muxer, int Source);
    TOutputStream& NewDataStream(TFileOptionContext& Context, AVFormatContext* Muxer, int Source);
    TOutputStream& NewSubtitleStream(TFileOptionContext& Context, AVFormatContext* Muxer, int Source);
    TOutputStream& NewAttachmentStream(TFileOptionContext& Context, AVFormatContext* Muxer, int Source);
    void ChooseEncoder(TFileOptionContext& Context, AVFormatContext* Muxer, TOutputStream& Ost);
    // Reads 64 comma-separated coefficients; fatal "Syntax error in matrix ..." when fewer.
    void ParseMatrixCoeffs(uint16_t* Dest, const std::string& Text);
    // "burn_subtitles": the subtitle stream among the input's streams from FirstStream on
    // (a DVD title's chosen one, else the first) whose pictures are drawn over its video.
    void ChooseDrawnSubtitles(const std::string& FileName, int32_t FirstStream, int SubtitleID);

    // ---- Filter graphs (FFmpegFilters.cpp) ----

    // A graph from Ist to Ost through Ost's AvFilter chain (not configured yet).
    TFilterGraph& InitSimpleFilterGraph(TInputStream& Ist, TOutputStream& Ost);
    // Builds (or rebuilds) the library graph: 0 or a negative code.
    int ConfigureFilterGraph(TFilterGraph& Graph);
    int ConfigureComplexFilterGraphs();
    void InitInputFilter(TFilterGraph& Graph, AVFilterInOut* In);
    int ConfigureInputFilter(TFilterGraph& Graph, TInputFilter& Filter, AVFilterInOut* In);
    // What Ist's decoder said last about the stream: its context while no
    // other thread decodes with it.
    virtual TDecoderFacts DecoderFactsOf(const TInputStream& Ist) const {
        return TDecoderFacts::Of(Ist.CodecContext.get());
    }
    // Lays the canvas of the video input's drawn subtitles over the chain that ends at Last.
    int DrawSubtitlesOver(TFilterGraph& Graph, TInputFilter& Video, AVFilterContext*& Last,
                          unsigned& LastPad);
    int ConfigureOutputFilter(TFilterGraph& Graph, TOutputFilter& Filter, AVFilterInOut* Out);
    bool IstInFilterGraph(const TFilterGraph& Graph, const TInputStream& Ist) const;
    // The arguments of the trim filter that the stream's graph inputs get: what
    // lies before its input's start ("ss") or after its duration limit ("t")
    // is cut off; empty: no trim.
    std::string InputTrim(const TInputStream& Ist) const;
    // The pixel formats the sink of Ost accepts, as text for a "format" filter; empty: any.
    std::string PixelFormatsText(TOutputStream& Ost, AVFilterGraph* Graph);
    std::string SampleFormatsText(const TOutputStream& Ost) const;
    std::string SampleRatesText(const TOutputStream& Ost) const;
    std::string ChannelLayoutsText(const TOutputStream& Ost) const;

    // Fatal setup error: stores the message in LastErrorText, logs it at the
    // fatal level and raises FFmpegException.
    [[noreturn]] void FatalError(const std::string& Msg);
    template <class... Ts>
    [[noreturn]] void FatalErrorFmt(std::string_view Fmt, const Ts&... Args) {
        FatalError(Format(Fmt, Args...));
    }
    // Reports "Option %s not found." for an entry left in Dict: fatal with
    // StrictOptions, else only stored in LastErrorText.
    void CheckLeftoverOptions(AVDictionary* Dict);
    [[noreturn]] void AbortCodecExperimental();
    // A record for a task list, zero-filled; fatal "av_mallocz() failed" when it cannot be had.
    template <class T>
    std::unique_ptr<T> NewRecord() {
        std::unique_ptr<T> Record(new (std::nothrow) T());
        if (!Record) FatalError("av_mallocz() failed");
        return Record;
    }

    // The interrupt checks handed to the libraries: 1 aborts the blocking
    // operation, 0 lets it go on.
    int ReadInterruptCheck();
    int WriteInterruptCheck();
    // The same for a read that a stage of the run marks in StartTime.
    int ReadInterruptCheck(std::atomic<int64_t>& StartTime);
    // The callback of an input file: the read check on the input's own marker
    // (Input.StartTime); Input becomes this task's.
    AVIOInterruptCB InputReadInterrupt(TInputInterrupt& Input);

    // ---- Task-wide settings (changed by the options named beside them) ----
    std::string VstatsFileName;        // "vstats_file", "vstats"
    float AudioDriftThreshold = 0.1f;  // "adrift_threshold"
    float DtsDeltaThreshold = 10;      // "dts_delta_threshold"
    float DtsErrorThreshold = 108000;  // "dts_error_threshold"
    int32_t AudioVolume = 256;         // "vol"
    int32_t AudioSyncMethod = 0;       // "async"
    int32_t VideoSyncMethod = -1;      // "vsync": -1 automatic, 0 passthrough, 1 cfr, 2 vfr, 255 drop
    int32_t DoDeinterlace = 0;         // "deinterlace"
    int32_t DoHexDump = 0;             // "hex"
    int32_t DoPktDump = 0;             // "dump"
    int32_t CopyTs = 0;                // "copyts"
    int32_t CopyTb = -1;               // "copytb"
    int32_t DebugTs = 0;
    int32_t ExitOnError = 0;            // "xerror"
    int32_t PrintStats = 1;             // "stats"
    int32_t QpHist = 0;                 // "qphist"
    int32_t FrameBitsPerRawSample = 0;  // "bits_per_raw_sample"
    int32_t IntraOnly = 0;              // "intra"
    int32_t FileOverwrite = 0;          // "y"
    int32_t NoFileOverwrite = 0;        // "n"
    int32_t VideoDiscard = 0;           // "vdt"
    int32_t IntraDcPrecision = 8;       // "dc"
    int32_t DoPsnr = 0;                 // "psnr"
    int32_t InputSync = 0;              // "isync", no effect
    TAVIOContextPtr ProgressAvio;       // "progress"

    // ---- Task lists; indexes are the file and stream numbers of messages and options ----
    TGrowArray<std::unique_ptr<TInputStream>> InputStreams;
    TGrowArray<std::unique_ptr<TInputFile>> InputFiles;
    TGrowArray<std::unique_ptr<TOutputStream>> OutputStreams;
    TGrowArray<std::unique_ptr<TOutputFile>> OutputFiles;
    TGrowArray<std::unique_ptr<TFilterGraph>> FilterGraphs;

    TFFOptions Parser;
    std::vector<TOptionDef> OptionTable;  // ends with an entry whose name is empty

    bool StrictOptions = true;  // option errors end the opening of a file
    bool Joined = false;        // an output was opened in join mode
    // Inputs opened beyond this many wait for their turn closed, as their
    // descriptions (a long join holds one input open at a time, not all of
    // them); opening one again costs a second look at its streams.
    int32_t InputsKeptOpen = 16;
    int32_t JoinStreamCount = 0;
    std::vector<int32_t> JoinChapterInputs;  // join mode: the inputs whose chapters the output takes
    bool JoinChapterTags = true;             // and whether their tags go with them
    unsigned JoinChaptersPlaced = 0;         // chapters the input placed last gave
    std::atomic<bool> Aborted{false};        // the engine's stop request
    // A run is writing its files: a stop request breaks only a write that has
    // been blocked for StopWriteGrace µs, so that a stopped run still leaves
    // whole files (a broken write leaves its file unusable); the write timeout applies as ever.
    std::atomic<bool> RunWriting{false};
    static constexpr int64_t StopWriteGrace = 1000000;
    int32_t ReadTimeout = 30000;  // milliseconds; 0 or less: no timeout
    int32_t WriteTimeout = 30000;
    AVIOInterruptCB ReadInterrupt;   // for reading other than the input files' (InputReadInterrupt)
    AVIOInterruptCB WriteInterrupt;  // for output contexts and writing
    // Wall-clock start (av_gettime) of the current blocking operation;
    // INT64_MAX: none under way; 0 cancels it. An input file's opening and
    // reading are marked on the input's own record (TInputFile::Interrupt).
    std::atomic<int64_t> ReadStartTime{INT64_MAX};
    std::atomic<int64_t> WriteStartTime{INT64_MAX};
    // The writes that the run's stages have under way (each output's muxing
    // stage), which the write check holds to the same timeout and stop.
    TBlockingMarks StageWrites;
    // Set while the run's readers are ended: every read under way is cut.
    std::atomic<bool> ReadsCut{false};
    int64_t MaxInputDuration = -1;  // largest (duration - start time) over the inputs
    int64_t MaxRecordingTime = -1;  // largest recording time of any output
    std::string LastErrorText;
    TFileOpenedEvent OnFileOpened;

  private:
    // Start: when the blocking call under way began (INT64_MAX: none; 0: it is canceled).
    int InterruptCheck(int64_t Start, int32_t Timeout, const char* TimeoutText, const char* CanceledText,
                       bool StopBreaks);
    int ApplyPresetLine(TFileOptionContext& Context, const std::string& Line, const std::string& SyntaxPrefix,
                        const std::string& OptionPrefix);
    int InformationalOption(const std::string& Name);
    int RejectedOption(const std::string& Name, TLogLevel Level, const std::string& Msg);
    int VsyncOption(const std::string& Arg);
    int FilterComplexOption(const std::string& Arg);
    int ProgressOption(const std::string& Arg);
    int MaxAllocOption(const std::string& Arg);
    int CpuFlagsOption(const std::string& Arg);
    int VstatsOption();
    int DeinterlaceOption(const std::string& Name);
    int DeprecatedRoute(const char* Option, const std::string& Arg);
    int MapOption(TFileOptionContext& Context, const std::string& Arg);
    int MapChannelOption(TFileOptionContext& Context, const std::string& Arg);
    int TimestampOption(TFileOptionContext& Context, const std::string& Name, const std::string& Arg);
    int TargetOption(TFileOptionContext& Context, const std::string& Arg);
    int StreamIdOption(TFileOptionContext& Context, const std::string& Name, const std::string& Arg);
    int ChannelLayoutOption(TFileOptionContext& Context, const std::string& Name, const std::string& Arg);
    int AmbiguousCodecOption(TFileOptionContext& Context, const std::string& Name, const std::string& Arg,
                             const char* Plain);
    int QScaleOption(TFileOptionContext& Context, const std::string& Name, const std::string& Arg);
    int TimecodeOption(TFileOptionContext& Context, const std::string& Arg);
    int SecondsOption(TFileOptionContext& Context, const std::string& Arg, const char* Target);
    // ParseOption from a handler: 0 or the negative error.
    int ApplyAs(TFileOptionContext& Context, const std::string& Name, const std::string& Arg);

    const TOptionDef* FOptionDefs = nullptr;
};

// The format of Requested when Codec encodes it, else the best of Codec's
// formats (with a warning when a format had been requested).
AVPixelFormat ChoosePixelFormat(AVCodecContext* Enc, const AVCodec* Codec, AVPixelFormat Requested);
// Makes Enc's sample format one that Codec encodes.
void ChooseSampleFormat(AVCodecContext* Enc, const AVCodec* Codec);

// Inits a file option context on construction and uninits it on destruction.
class TFileOptionScope {
  public:
    explicit TFileOptionScope(TCustomFFmpegOpt& Task) : FTask(Task) { FTask.InitFileOptionContext(FContext); }
    ~TFileOptionScope() { FTask.UninitFileOptionContext(FContext); }
    TFileOptionScope(const TFileOptionScope&) = delete;
    TFileOptionScope& operator=(const TFileOptionScope&) = delete;
    TFileOptionContext& Context() { return FContext; }

  private:
    TCustomFFmpegOpt& FTask;
    TFileOptionContext FContext;
};

}  // namespace corvane
