// The records of a transcoding task: its inputs and outputs with their
// streams, its filter graphs with their pads, and the options collected for
// one file while it is opened.
//
// Times are microseconds unless a field says otherwise; AV_NOPTS_VALUE marks a
// missing timestamp and INT64_MAX an unlimited time or size. A record owns
// what it holds by RAII (codec contexts, frames, dictionaries, format and
// filter-graph contexts); plain pointers refer to objects owned elsewhere.
// Fields the setup does not set are engine state, filled while the task runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/LibAVHolders.h"
#include "bufferpool/FrameBufferPool.h"
#include "options/GrowArray.h"
#include "options/OptionParser.h"
#include "transcoder/OutputTarget.h"
#include "transcoder/StreamFacts.h"

namespace corvane {

class TCustomFFmpegOpt;
struct TInputStream;
struct TOutputStream;
struct TFilterGraph;

// "map": one input stream (or a complex graph's output) for an output file.
struct TStreamMapEntry {
    int32_t Disabled = 0;
    int32_t FileIndex = 0;
    int32_t StreamIndex = 0;
    int32_t SyncFileIndex = 0;  // the stream to synchronise against; the mapped one when none was given
    int32_t SyncStreamIndex = 0;
    std::string LinkLabel;  // set instead of the indexes for a filter-graph output's label
};

// "map_channel": -1 in the first three marks a muted channel, -1 in the last
// two matches every output file or stream.
struct TChannelMapEntry {
    int32_t FileIndex = 0;
    int32_t StreamIndex = 0;
    int32_t ChannelIndex = 0;
    int32_t OutputFileIndex = 0;
    int32_t OutputStreamIndex = 0;
};

// The options collected for one input or output file. It lives while that one
// file is opened; what the setup keeps is copied into the long-lived records.
// The option table addresses its fields by offset, so it stays a
// standard-layout record.
struct TFileOptionContext {
    TOptionGroup* Group = nullptr;  // the parser's file group

    int64_t StartTime = 0;  // "ss"
    std::string Format;     // "f"

    TSpecifierArray CodecNames;          // text: "c", "codec", "acodec", ...
    TSpecifierArray AudioChannelCounts;  // int32: "ac", "channel_layout"
    TSpecifierArray AudioSampleRates;    // int32: "ar"
    TSpecifierArray FrameRates;          // text: "r"
    TSpecifierArray FrameSizes;          // text: "s"
    TSpecifierArray FramePixFmts;        // text: "pix_fmt"

    int64_t InputTsOffset = 0;  // "itsoffset"
    int32_t RateEmu = 0;        // "re"
    int32_t BurnSubtitles = 0;  // "burn_subtitles"

    TSpecifierArray TsScale;         // double: "itsscale"
    TSpecifierArray DumpAttachment;  // text: "dump_attachment"

    TGrowArray<TStreamMapEntry> StreamMaps;
    TGrowArray<TChannelMapEntry> AudioChannelMaps;
    int32_t MetadataGlobalManual = 0;
    int32_t MetadataStreamsManual = 0;
    int32_t MetadataChaptersManual = 0;
    TGrowArray<std::string> Attachments;
    int32_t ChaptersInputFile = INT32_MAX;  // automatic

    int64_t RecordingTime = INT64_MAX;  // "t"
    int64_t LimitFileSize = INT64_MAX;  // "fs", bytes
    float MuxPreload = 0;               // seconds
    float MuxMaxDelay = 0.7f;           // seconds
    int32_t Shortest = 0;
    int32_t VideoDisable = 0;
    int32_t AudioDisable = 0;
    int32_t SubtitleDisable = 0;
    int32_t DataDisable = 0;

    TGrowArray<int32_t> StreamIdMap;  // indexed by output stream index

    TSpecifierArray Metadata;                 // text: "metadata", "timecode"
    TSpecifierArray MaxFrames;                // int64: "frames", ...
    TSpecifierArray BitstreamFilters;         // text: "bsf", ...
    TSpecifierArray CodecTags;                // text: "tag", ...
    TSpecifierArray SampleFmts;               // text: "sample_fmt"
    TSpecifierArray QScale;                   // double: "q", "qscale", "aq"
    TSpecifierArray ForcedKeyFrames;          // text
    TSpecifierArray ForceFps;                 // int32 flag
    TSpecifierArray FrameAspectRatios;        // text: "aspect"
    TSpecifierArray RcOverrides;              // text
    TSpecifierArray IntraMatrices;            // text
    TSpecifierArray InterMatrices;            // text
    TSpecifierArray TopFieldFirst;            // int32: "top"
    TSpecifierArray MetadataMap;              // text: "map_metadata"
    TSpecifierArray CopyInitialNonKeyframes;  // int32 flag: "copyinkf"
    TSpecifierArray CopyPriorStart;           // int32: "copypriorss"
    TSpecifierArray Filters;                  // text: "filter", "vf", "af"
    TSpecifierArray ReinitFilters;            // int32: "reinit_filter"
    TSpecifierArray FixSubDuration;           // int32 flag
    TSpecifierArray Pass;                     // int32
    TSpecifierArray PassLogFiles;             // text: "passlogfile"
};

// The last entry of a per-stream array whose specifier matches the stream
// (CheckStreamSpecifier gives 1), or null. A specifier error is returned in
// Error (negative) and ends the search.
const TSpecifierValue* MatchPerStream(const TSpecifierArray& Values, AVFormatContext* Ctx, AVStream* Stream,
                                      int& Error);

// The previous decoded subtitle kept for "fix_sub_duration".
struct TPreviousSubtitle {
    int32_t GotOutput = 0;
    int32_t Ret = 0;
    TSubtitle Subtitle;
};

// The picture that subtitles are drawn on when they feed a video filter graph.
struct TSubtitleCanvas {
    int64_t LastPts = 0;
    int64_t EndPts = 0;
    TFramePtr Frame;  // the current picture (BGRA); none until a graph asks for a canvas
    int32_t Width = 0;
    int32_t Height = 0;
    // The picture as the graphs that draw subtitles over pictures take it
    // (YUVA 4:2:0), converted when the picture changes, not each time it is shown.
    TFramePtr Yuva;
    TSwsPtr YuvaConverter;
    bool YuvaStale = true;
};

struct TInputFilter {
    AVFilterContext* Filter = nullptr;  // the buffer source, owned by the graph
    TInputStream* Ist = nullptr;
    TFilterGraph* Graph = nullptr;
    std::string Name;
    // A video input with subtitles drawn over its pictures: the input of their
    // canvas; and the other way round, for that canvas, the video input.
    TInputFilter* Subtitles = nullptr;
    TInputFilter* Pictures = nullptr;
};

struct TOutputFilter {
    AVFilterContext* Filter = nullptr;  // the buffer sink, owned by the graph
    TOutputStream* Ost = nullptr;
    TFilterGraph* Graph = nullptr;
    std::string Name;
    TFilterInOutPtr OutTmp;  // the unconnected graph output until a stream binds it
};

struct TFilterGraph {
    int32_t Index = 0;                     // position in the task's FilterGraphs
    std::optional<std::string> GraphDesc;  // the description of a complex graph; none for a simple one
    TFilterGraphPtr Graph;
    TGrowArray<std::unique_ptr<TInputFilter>> Inputs;
    TGrowArray<std::unique_ptr<TOutputFilter>> Outputs;
};

// An encoder context; the streams of the later inputs of a joined output share
// the first input's (they are written to the same library streams).
using TSharedCodecContext = std::shared_ptr<AVCodecContext>;
// A muxer context; the output records of a joined output share one.
using TSharedOutputFormat = std::shared_ptr<AVFormatContext>;

// Where an input's interrupt check looks for the input's blocking call under
// way. The input is opened with a callback whose opaque is this record, and
// the protocols under its demuxer keep a copy of that callback: each input's
// read timeout holds on its own, however the reads of several inputs overlap,
// while a stop of the task still cuts them all.
struct TInputInterrupt {
    TCustomFFmpegOpt* Task = nullptr;
    // Wall-clock start (av_gettime) of the input's blocking call under way; INT64_MAX: none.
    std::atomic<int64_t> StartTime{INT64_MAX};
};

// How an input that waits for its turn as a description is opened again:
// as it was first opened.
struct TInputReopen {
    const AVInputFormat* Demuxer = nullptr;  // as forced, or none
    TDictionary FormatOpts;                  // the demuxer's options as given
    TDictionary CodecOpts;                   // the codec options the probing took
    // The opening under way, started ahead of the input's turn (while the one
    // before is read); its result is taken at the turn.
    struct TOpened {
        TInputFormatPtr Ctx;
        int Ret = 0;
        std::string Error;
    };
    std::future<TOpened> Opening;
    // Waits for an opening still under way (it cannot hang: a regular local
    // file, under the input's interrupt check).
    ~TInputReopen() {
        if (Opening.valid()) Opening.wait();
    }
};

struct TInputFile {
    // Declared first, so that it outlives the demuxer context whose callbacks refer to it.
    std::unique_ptr<TInputInterrupt> Interrupt;
    TInputFormatPtr Ctx;  // the demuxer context, or only its description while Reopen is set
    // Set while the input waits for its turn closed: Ctx describes it (its
    // streams are its input streams' Stream), and it is opened again when read.
    std::unique_ptr<TInputReopen> Reopen;
    std::string FileName;  // the input's name as the application gave it
    int32_t EofReached = 0;
    int32_t Again = 0;             // the last read asked to try again
    int32_t FirstStreamIndex = 0;  // index in InputStreams of this file's stream 0
    int64_t TsOffset = 0;          // added to this file's timestamps
    int64_t JoinStart = 0;         // a joined input: where it begins in the output (µs)
    int64_t TsOffsetBefore = 0;    // TsOffset before its last correction for a jump
    int32_t TsCorrections = 0;     // corrections of TsOffset for jumps so far
    int32_t StreamCount = 0;       // streams at opening
    int32_t StreamCountWarn = 0;   // packets of later streams are reported once
    int32_t RateEmu = 0;           // read at native rate
    int64_t StartTime = 0;         // "ss": where reading began; the graphs drop what lies before it
    // "t": how much of the input is read, and where that ends on the file's
    // timeline once its TsOffset is added; INT64_MAX: to its end.
    int64_t RecordingTime = INT64_MAX;
    int64_t EndTime = INT64_MAX;
    int32_t EndReached = 0;  // every stream it feeds went past EndTime: the input counts as ended
};

struct TInputStream {
    TInputStream();
    ~TInputStream();
    TInputStream(const TInputStream&) = delete;
    TInputStream& operator=(const TInputStream&) = delete;

    int32_t FileIndex = 0;
    AVStream* Stream = nullptr;  // owned by the file's demuxer context
    // The stream's decoder context, filled from the stream's parameters when the
    // input is opened (the libraries no longer keep one in the stream).
    TCodecContextPtr CodecContext;
    int32_t Discard = 1;         // cleared when an output uses the stream
    int32_t DecodingNeeded = 0;  // non-zero when the stream must be decoded
    const AVCodec* Decoder = nullptr;
    TFramePtr DecodedFrame;
    int64_t Start = 0;  // wall clock when reading began
    int64_t NextDts = 0;
    int64_t Dts = 0;
    int64_t NextPts = 0;
    int64_t Pts = 0;
    int32_t WrapCorrected = 0;
    // The stream as its demuxer described it at the latest packet read, or
    // when the input was opened: once the input's reader runs, the stream is
    // the reader's, and the run looks at these instead.
    TStreamFacts Demuxed;
    int32_t TsCorrectionsSeen = 0;  // the file's TsCorrections this stream's timeline follows
    int64_t FilterInRescaleDeltaLast = AV_NOPTS_VALUE;
    double TsScale = 1.0;
    int32_t StartOfRun = 0;
    int32_t SawFirstTs = 0;
    int32_t MultiPacketWarned = 0;
    TDictionary DecoderOpts;     // the codec options that apply to this stream
    AVRational FrameRate{0, 0};  // forced input frame rate ("r")
    int32_t TopFieldFirst = -1;
    // The geometry and sound format the filters were last configured for.
    int32_t ResampleHeight = 0;
    int32_t ResampleWidth = 0;
    int32_t ResamplePixFmt = 0;
    int32_t ResampleSampleFmt = 0;
    int32_t ResampleSampleRate = 0;
    int32_t ResampleChannels = 0;
    AVChannelLayout ResampleChannelLayout{};
    int32_t FixSubDuration = 0;
    TPreviousSubtitle PrevSub;
    TSubtitleCanvas Sub2Video;
    TGrowArray<TInputFilter*> Filters;  // the graph inputs this stream feeds (owned by the graphs)
    int32_t ReinitFilters = -1;
    // The decoder frame buffer pool, made with the stream; the engine installs
    // it on the decoder context. It outlives the decoder context (see the destructor).
    std::unique_ptr<TFrameBufferPool> BufferPool;
    int32_t Dr1 = 0;  // the decoder decodes into pool buffers
    // Decoding settings of an "opendvd:" input: a deinterlacing filter ahead of
    // the stream's graphs (video), and the channel count its decoded sound is
    // mixed to (audio; 0 leaves it).
    int32_t Deinterlace = 0;
    int32_t DownmixChannels = 0;
    // A video stream of an input opened with "burn_subtitles": the subtitle
    // stream of the same input whose pictures are drawn over its own in every
    // graph it feeds.
    TInputStream* DrawnSubtitles = nullptr;

    // Engine state of a run.
    int32_t HookFrameCount = 0;  // decoded pictures handed to the input hooks
    int32_t DecoderDrained = 0;  // the end of the stream was sent to the decoder
    int32_t JoinFlushed = 0;     // join mode: drained when its input ended
    int32_t DecoderClosed = 0;
    int32_t StreamReleased = 0;  // its frame, options, canvas and filter inputs were freed
    int32_t PastEnd = 0;         // a packet beyond its file's EndTime was read
};

struct TOutputFile {
    // An output that goes without having been given its name takes its temporary file along.
    ~TOutputFile() { DiscardOutput(Place); }

    TSharedOutputFormat Ctx;            // the muxer context
    TDictionary Opts;                   // a copy of the file's format options, for the header writer
    int32_t FirstStreamIndex = 0;       // index in OutputStreams of this file's stream 0
    int64_t RecordingTime = INT64_MAX;  // unlimited when INT64_MAX
    int64_t StartTime = 0;
    int64_t LimitFileSize = INT64_MAX;  // bytes
    int32_t Shortest = 0;
    int32_t HeaderWritten = 0;  // engine state: the trailer is due
    int64_t HeaderSize = -1;    // bytes the header took; -1: not known
    int64_t PacketsMuxed = 0;   // packets handed to the muxer
    std::string FileName;       // the output's name as the application gave it
    TOutputPlace Place;         // where it is written; a temporary file until the run has ended well
};

// What the encoder told about the last coded picture, from its packet's quality
// statistics (the progress report and the statistics file read it).
struct TCodedFrameStats {
    int32_t Present = 0;                        // a packet with statistics came out
    int32_t Quality = 0;                        // lambda: qp × FF_QP2LAMBDA
    int32_t PictType = 0;                       // AVPictureType
    uint64_t Error[AV_NUM_DATA_POINTERS] = {};  // squared error sums per plane, with PSNR
};

struct TFileClose {
    void operator()(std::FILE* F) const { std::fclose(F); }
};

struct TOutputStream {
    TOutputStream() = default;
    TOutputStream(const TOutputStream&) = delete;
    TOutputStream& operator=(const TOutputStream&) = delete;

    int32_t FileIndex = 0;
    int32_t Index = 0;           // index of the stream within its output
    int32_t SourceIndex = -1;    // index in InputStreams; -1 for complex-graph outputs and attachments
    AVStream* Stream = nullptr;  // owned by the file's muxer context
    // The stream's encoder context (for stream copy, the parameters to write),
    // made for the chosen encoder; the engine copies it to Stream->codecpar.
    TSharedCodecContext CodecContext;
    int32_t EncodingNeeded = 0;
    int32_t FrameNumber = 0;
    TInputStream* SyncIst = nullptr;  // the stream to synchronise against
    int64_t SyncOpts = 0;
    int64_t FirstPts = 0;
    std::vector<TBsfPtr> BitstreamFilters;  // in the order given
    const AVCodec* Encoder = nullptr;       // none for stream copy
    int64_t MaxFrames = INT64_MAX;
    TFramePtr FilteredFrame;
    AVRational FrameRate{0, 0};
    int32_t ForceFps = 0;
    int32_t TopFieldFirst = -1;
    float FrameAspectRatio = 0;
    // Forced key frames: the times (engine state) and the text of "force_key_frames".
    std::vector<int64_t> ForcedKfPts;
    int32_t ForcedKfCount = 0;
    int32_t ForcedKfIndex = 0;
    std::string ForcedKeyFrames;
    int32_t AudioChannelsMap[32] = {};
    int32_t AudioChannelsMapped = 0;
    std::string LogFilePrefix;                       // "passlogfile"
    std::unique_ptr<std::FILE, TFileClose> LogFile;  // the open two-pass log file
    TOutputFilter* Filter = nullptr;                 // the graph output that feeds the stream
    std::string AvFilter;                            // the filter chain of a simple graph
    int64_t SwsFlags = 0;
    int64_t SwrFilterType = 0;
    int64_t SwrDitherMethod = 0;
    double SwrDitherScale = 0;
    TDictionary EncoderOpts;  // codec options that apply to this stream
    int32_t Finished = 0;
    int32_t Unavailable = 0;
    int32_t StreamCopy = 0;
    std::string AttachmentFileName;
    int32_t CopyInitialNonKeyframes = 0;
    int32_t CopyPriorStart = -1;
    int32_t KeepPixFmt = 0;  // "pix_fmt" began with "+"
    int64_t LastPts = AV_NOPTS_VALUE;
    int64_t LastDts = AV_NOPTS_VALUE;
    int32_t JoinDone = 0;                // join mode: the input block of this stream has ended
    TCodedFrameStats CodedFrame;         // the encoder's last coded picture
    int32_t EncoderChosen = 0;           // set at creation when an encoder was found
    int32_t CodecContextNeedsClose = 0;  // set at creation

    // Engine state of a run.
    int32_t EncoderOpened = 0;
    int32_t EncoderClosed = 0;
    int32_t EncoderFlushed = 0;
    int64_t MuxDts = AV_NOPTS_VALUE;  // µs: the last packet handed to the muxer (the lag of the stream)
    // µs: the last frame handed to the encoder's stage, whose packets may
    // reach the muxer a few frames later; the lag counts from the later of the two.
    int64_t QueuedPts = AV_NOPTS_VALUE;
    // Join mode: what opening the encoder may change, kept from before its first opening.
    struct {
        int32_t Saved = 0;
        AVCodecID CodecId = AV_CODEC_ID_NONE;
        TDictionary EncoderOpts;
        int32_t MaxBFrames = 0;
    } JoinSaved;
};

}  // namespace corvane
