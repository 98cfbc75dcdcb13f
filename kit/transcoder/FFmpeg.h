// The engine of a transcoding task: it runs what the setup layer described.
//
// Besides the run itself, a task talks to the outside in four ways: the
// periodic progress report (a log line, the key=value "progress" output and
// the progress slot), the hooks through which the application and frame-hook
// plug-ins see and change the pictures and sound, the preview of the pictures
// being encoded, and the outcome of the run. The slots are filled by the
// encoder component before the run; the engine only calls them, in the
// thread that runs the task.
//
// The run is split into stages that work at the same time, each a TStage
// (pipeline/Stage.h) that owns its library context and talks only through
// messages on bounded queues. Each input file is read by a stage of its own
// (ReadStage.h), from its first packet the run asks for to its end; each
// audio or video decoder (DecodeStage.h), each graph that turns the pictures
// of one stream into the pictures of one output (FilterStage.h), each audio
// or video encoder (EncodeStage.h) and each output file's muxer
// (MuxStage.h) has a stage of its own, and the graphs' scalers cut each
// picture into slices for the graph's threads. A stage's results come back
// to the task's thread on a queue of the run's, through a small "feed" that
// is the run's end of the stage. The task's thread keeps what needs a view of
// all streams: it corrects the timestamps, keeps each stream's clock, decodes
// subtitles (and the sound of a stream it also copies, whose clock the copy
// reads at each packet), takes the decoded sound and pictures in order, runs
// the other graphs (sound, and graphs of several inputs or outputs, which
// steer what it reads next through what their sources ask for), and decides
// what goes into each output and when (interleaving, -shortest, the size and
// frame limits). Every hook and the preview run in the task's thread, in
// the order of the pictures and sound: the input hooks when a decoded picture or sound is taken from its
// decoder, the output hooks and the preview just before the frame is queued
// for its encoder. So no two hook calls ever overlap, and a hook may still
// wait for the application. The progress slot is called from the task's thread
// too, and so is the end announcement (OnTaskTerminate) of a run; a task that
// never ran announces its end from the thread that tried to start it or from a
// thread of its own (see Start and StopTask). The stages end with their
// stream (an End message travels through them), and all of them at once when
// the run fails or is cleaned up; a stop request cuts a read under way through
// the input's interrupt check, and a stopped run drains the decoders and
// encoders and finishes its files as before. docs/architecture.md draws it.
#pragma once

#include <corvane/FormatConverter.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Sync.h"
#include "platform/Thread.h"
#include "transcoder/DecodeStage.h"
#include "transcoder/EncodeStage.h"
#include "transcoder/FFmpegOpt.h"
#include "transcoder/FilterStage.h"
#include "transcoder/FrameHook.h"
#include "transcoder/MuxStage.h"
#include "transcoder/ReadStage.h"

namespace corvane {

class TPreviewer;
class TConvertThread;

// ---- Slots of a task (Sender is the task) ----

// Samples of one audio frame, which the handler may change in place. ASize
// bytes of interleaved samples of format ASampleFormat; APTS in microseconds.
using TTaskAudioHookEvent = std::function<void(TObject* Sender, int64_t APTS, uint8_t* ASample, int ASize,
                                               int ASampleRate, int AChannels, AVSampleFormat ASampleFormat)>;
// A picture as a bitmap. AWriteBack (true on entry): the bitmap goes back into
// the picture afterwards. ADisableHook (false on entry): the hook is not called
// again for the task.
using TTaskVideoHookEvent = std::function<void(TObject* Sender, TBitmap* ABitmap, int AFrameNumber,
                                               int64_t APTS, bool& AWriteBack, bool& ADisableHook)>;
// A picture as planes, whose pixels the handler may change in place.
using TTaskFrameHookEvent = std::function<void(TObject* Sender, TAVPicture* APicture, int APixFmt,
                                               int AFrameNumber, int AWidth, int AHeight, int64_t APTS)>;
using TTaskPreviewBitmapEvent =
    std::function<void(TObject* Sender, TBitmap* ABitmap, int AFrameNumber, int64_t APTS)>;
// AFileIndex: the current input in join mode, else 0; -1 in the final report.
// AQuality and ABitRate (kbit/s) are -1 when unknown; times in microseconds,
// ATotalDuration negative when unknown.
using TTaskProgressEvent =
    std::function<void(TObject* Sender, int AFileIndex, int AFrameNumber, int AFPS, float AQuality,
                       float ABitRate, int64_t ATotalSize, int64_t ACurrentDuration, int64_t ATotalDuration)>;
using TTaskTerminateEvent = std::function<void(TObject* Sender)>;

// Bits of PostFlags.
constexpr uint8_t pfPreviewWindow = 0x01;
constexpr uint8_t pfPreviewBitmap = 0x02;

// Process-wide: guards the post flags of every task and each preview step.
TCriticalSection& PreviewLock();

// What the encoder reported about the picture of Packet (its quality
// statistics), kept in Ost.CodedFrame; nothing changes without them.
void TakeCodedFrameStats(TOutputStream& Ost, const AVPacket* Packet);

// Process-wide: guards the lists of open codecs of every task.
TCriticalSection& CodecListLock();

// The libraries' name of a media type ("video"); "unknown" for none.
const char* MediaTypeText(AVMediaType Type);
// What closes the messages of failures whose details went to the log.
inline constexpr const char* CheckLogHint =
    "Please check error log message(reported by FFLogger) to find out more detail information.";

class TCustomFFmpeg : public TCustomFFmpegOpt {
  public:
    TCustomFFmpeg();
    ~TCustomFFmpeg() override;

    // ---- Options of the engine ----
    // "vhook": "path|arg|arg..." or "path arg arg..." adds a frame-hook plug-in;
    // a failure is fatal ("Failed to add video hook function: ...").
    int VideoHookOption(const std::string& Arg) override;
    // "VideoHookBitsPixel": the bit depth of hook and preview bitmaps.
    int VideoHookBitsPixelOption(const std::string& Arg) override;
    // Both converters' bitmap depth; raises EConverterError for a depth they do not know.
    void SetHookBitsPerPixel(int Bpp);

    // ---- Progress ----
    // Reports at most once per ProgressInterval (the first call of a run only
    // starts the clock) and always when Last. Now and Start: wall-clock µs.
    void PrintReport(int FileIndex, bool Last, int64_t Now, int64_t Start);

    // ---- Hooks ----
    // An audio hook on the samples of Frame (planar sound is handed over
    // interleaved and put back afterwards). Nothing without a slot.
    void RunAudioHook(const TTaskAudioHookEvent& Slot, AVFrame* Frame, int64_t Time);
    // A video hook on Picture, laid out as Layout says, through Converter's
    // bitmap. Clears Slot when the handler asks to or the picture cannot be
    // converted. Converted: the bitmap shows the picture.
    void RunVideoHook(TTaskVideoHookEvent& Slot, TFormatConverter& Converter, bool& Converted,
                      const TAVPicture& Picture, const TPictureLayout& Layout, int FrameNumber, int64_t Time);
    // Whether a decoded picture has anything to pass through.
    bool HasInputHooks() const { return OnFrameInputHook || OnVideoInputHook || !Plugins.Empty(); }
    // The decoded picture (the engine's working copy) through the frame input
    // hook, then the video input hook or, without one, the plug-ins.
    void RunInputHooks(const TAVPicture& Picture, const TPictureLayout& Layout, int FrameNumber,
                       int64_t Time);
    // Before encoding, when a video output or frame output hook is set: Frame
    // (the engine's own reference of the filtered picture) gets a copy of its
    // picture that the hooks change, in a pooled buffer that the frame owns, so
    // that an encoder keeping frames sees each picture as hooked.
    void RunOutputHooks(AVFrame* Frame, const TPictureLayout& Layout, int FrameNumber, int64_t Time,
                        bool& Converted);
    // When PostFlags is not 0, with the picture about to be encoded: preview
    // bitmaps or the preview window, at most once per PreviewInterval.
    // Converted: the output converter's bitmap already shows the picture.
    void ShowPreview(const AVFrame* Frame, const TPictureLayout& Layout, bool Converted, int64_t Time,
                     int FrameNumber);

    // ---- Preview flags (pfPreviewWindow, pfPreviewBitmap) ----
    uint8_t PostFlags() const { return FPostFlags; }
    // Clearing pfPreviewWindow frees the previewer (its window goes in the main thread).
    void SetPostFlags(uint8_t Flags);
    // The same under the preview lock, for the application's thread; marks the change.
    void SetPostFlagsLocked(uint8_t Flags);

    // Frees the plug-ins, the hook buffers (both sides) and the previewer, and resets the preview times.
    void ReleaseHookState();

    // ---- Slots ----
    TTaskAudioHookEvent OnAudioInputHook;
    TTaskAudioHookEvent OnAudioOutputHook;
    TTaskVideoHookEvent OnVideoInputHook;
    TTaskVideoHookEvent OnVideoOutputHook;
    TTaskFrameHookEvent OnFrameInputHook;
    TTaskFrameHookEvent OnFrameOutputHook;
    TTaskPreviewBitmapEvent OnPreviewBitmap;
    TTaskProgressEvent OnProgress;
    TTaskTerminateEvent OnTaskTerminate;

    // ---- Report state (one run) ----
    int64_t LastReportTime = -1;  // wall-clock µs of the last report; -1 before the first call
    int32_t QpHistogram[52] = {};
    int64_t ProgressInterval = 500000;  // µs
    // Byte counters of the encoded streams and the encoders' global headers.
    int64_t VideoSize = 0;
    int64_t AudioSize = 0;
    int64_t SubtitleSize = 0;
    int64_t ExtraSize = 0;
    int32_t FramesDuplicated = 0;
    int32_t FramesDropped = 0;
    bool DupDropSeen = false;  // a duplicate or drop happened since the last report

    // ---- Hook and preview state ----
    TFormatConverter InputConverter;   // decoded pictures for the video input hook
    TFormatConverter OutputConverter;  // pictures to encode for the video output hook and previews
    std::unique_ptr<TPreviewer> Previewer;
    int64_t LastPreviewTime = 0;       // wall-clock µs
    int64_t PreviewInterval = 100000;  // µs
    std::atomic<bool> PostFlagsChanged{false};
    TFrameHookChain Plugins;
    bool PluginsPresent = false;  // "vhook" added plug-ins: video cannot be stream-copied

    // ---- Outcome of the run ----
    std::atomic<bool> Completed{false};  // the run reached its end without a stop request
    std::atomic<bool> Failed{false};     // an exception ended the run or its start
    std::string FailureText;             // its message
    // The codecs open now, under CodecListLock.
    std::vector<TOutputStream*> OpenEncoders;
    std::vector<TInputStream*> OpenDecoders;

    // ---- The run (FFmpegLoop.cpp) ----
    // Runs the task: initialisation, the loop over the inputs, the drain of
    // decoders and encoders, the trailers and the final report. An
    // initialisation failure raises FFmpegException with LastErrorText; a
    // fatal error of the run raises it after the trailers of the files whose
    // header was written. Completed tells whether the run ended without a stop request.
    virtual void Transcode();
    // Close the codecs still listed as open (after a run or its failure).
    void CloseOpenDecoders();
    void CloseOpenEncoders();

  protected:
    // Closes the files the muxers wrote; a failure is noted in WriteFailure.
    void CloseOutputFiles();
    // Gives the outputs that were written under temporary names their names
    // (outputs that stayed empty are dropped instead). Run at the end of a run
    // that ended well or was stopped, after the files were closed; false with
    // the reason in WriteFailure.
    bool PublishOutputs();

    // The first error that cut the run short (a filtering error, an input that
    // could not be read to its end): once the files are finished the run
    // raises it, so that the task ends failed rather than completed.
    std::string RunFailure;
    // The first failure to finish an output (its trailer, flushing or closing
    // it, giving it its name): the run raises it, also when it was stopped.
    std::string WriteFailure;

  private:
    // One round: pulls from the graph of the most lagging output or reads one
    // packet for it. >= 0, AVERROR(EAGAIN), AVERROR_EOF or an error.
    int TranscodeStep();
    // The window's output stream that is neither unavailable nor finished and
    // lags most (the first on a tie); null when none.
    TOutputStream* ChooseOutput();
    // Whether a window stream still wants data; streams that reached their
    // frame limit or file size limit end their output file.
    bool NeedOutput();
    bool GotEagain() const;
    void ResetEagain();
    // The output streams the loop treats: the current input's block in join mode, else all.
    void SetStreamWindow();
    // Frames out of Graph, or the input stream whose source asked for data most (Ist; null: none).
    int TranscodeFromFilter(TFilterGraph& Graph, TInputStream*& Ist);
    // Takes the next packet an input file's reader has read and hands it on,
    // with its timestamp corrections; at the input's end, ends its streams or
    // moves a join on to the next input.
    int ProcessInput(int FileIndex);
    // The next packet of the input (read by its stage), or why none came.
    TReadFeed::TRead ReadPacket(int FileIndex);
    // The input ended (Ret: AVERROR_EOF or the read's error): its decoders are
    // drained and its outputs end, or a join goes on with the next input.
    int EndOfInput(int FileIndex, int Ret);
    // The input file's offset, the wrap of timestamps before the file's start,
    // the stream's time scale, and the jumps of the demuxer's clock.
    void CorrectTimestamps(TInputFile& File, TInputStream& Ist, AVPacket* Packet,
                           const TReadFeed::TRead& Read);
    // Decodes the packet into what it feeds, or copies it; an error is logged (fatal with "xerror").
    void HandOnPacket(TInputStream& Ist, const AVPacket* Packet);
    // Takes a picture that Ist's decoder stage has ready, or the sound it
    // decoded from its last packet; false when there is none.
    bool TakeReadyFrames(TInputStream& Ist);
    // Whether Packet lies beyond the end its input's duration limit ("-t") sets:
    // it is then dropped, and the input ends once all its streams are past it.
    bool PastInputEnd(TInputFile& File, TInputStream& Ist, const AVPacket* Packet);
    // A packet of a stream that appeared after the file was opened (reported once per stream).
    void ReportNewStream(int FileIndex, const TReadFeed::TRead& Read);
    // Drains the encoders of the window's streams into their files.
    void FlushEncoders();
    // Join mode: the first block's encoders, closed and opened again for the next input.
    void ReopenJoinEncoders();

    // ---- Initialisation (FFmpegInit.cpp) ----
    // Copy or encode setup of every output stream, encoders, decoders,
    // headers and the stream mapping: 0 or a negative code (message in
    // LastErrorText, or logged).
    int TranscodeInit();
    // Opens the decoder of input stream Index when it must decode: 0, or a negative code with Error.
    int InitInputStream(int Index, std::string& Error);
    // Opens Ist's decoder: 0, or a negative code with Error.
    int OpenInputDecoder(TInputStream& Ist, std::string& Error);
    // Gives Ist a new context made from what its context describes: one of
    // Decoder, or (Decoder null) one that only describes the stream. 0 or a negative code.
    int DescribeStream(TInputStream& Ist, const AVCodec* Decoder);
    // The forced key-frame times of "force_key_frames" in Enc's time base.
    void ParseForcedKeyFrames(const std::string& Text, TOutputStream& Ost, const AVCodecContext* Enc);
    void DumpStreamMapping();
    void PrintSdp();

    // ---- Decoding (FFmpegDecode.cpp) ----
    // Decodes one packet (null: the end of the stream) into the stream's
    // graphs and subtitle encoders, and copies it to the streams that copy it.
    int OutputPacket(TInputStream& Ist, const AVPacket* Packet);
    int DecodeAudio(TInputStream& Ist, AVPacket* Packet);
    int DecodeVideo(TInputStream& Ist, AVPacket* Packet);
    int TranscodeSubtitles(TInputStream& Ist, AVPacket* Packet);
    // The input hooks on a decoded picture; Frame then holds the hooked copy.
    void PreProcessVideoFrame(TInputStream& Ist, TFramePtr& Frame);
    bool CheckOutputConstraints(const TInputStream& Ist, const TOutputStream& Ost) const;
    void RateEmuSleep(const TInputStream& Ist);
    void DoStreamCopy(TInputStream& Ist, TOutputStream& Ost, const AVPacket* Packet);
    // The subtitle canvas of a stream that feeds a video graph.
    void Sub2VideoUpdate(TInputStream& Ist, const AVSubtitle* Subtitle);
    void Sub2VideoPush(TInputStream& Ist, int64_t Pts);
    // Brings the canvas's YUVA copy up to date; false when it cannot be made.
    bool Sub2VideoYuva(TSubtitleCanvas& Canvas);
    void Sub2VideoHeartbeat(TInputStream& Ist, int64_t Pts);
    // How far (microseconds) a subtitle may be stored after the pictures it is shown over.
    static constexpr int64_t SubtitleLateness = AV_TIME_BASE;
    void Sub2VideoFlush(TInputStream& Ist);

    // ---- Encoding and muxing (FFmpegEncode.cpp) ----
    // Encodes what the window's graphs have ready: 0, or -12 without memory.
    int ReapFilters();
    // Frame: the engine's own reference of a filtered picture.
    // PictureRate: the rate at which the graph gives pictures (0 when it tells none).
    void DoVideoOut(AVFormatContext* Muxer, TOutputStream& Ost, AVFrame* Frame, AVRational PictureRate);
    void DoAudioOut(AVFormatContext* Muxer, TOutputStream& Ost, AVFrame* Frame);
    void DoSubtitleOut(AVFormatContext* Muxer, TOutputStream& Ost, TInputStream& Ist, AVSubtitle* Subtitle);
    // Hands a packet (in the stream's time base) to the muxer through the
    // stream's bitstream filters; the packet is left empty.
    void WritePacket(AVFormatContext* Muxer, AVPacket* Packet, TOutputStream& Ost);
    // False (and the stream closed) once the output's recording time is reached.
    bool CheckRecordingTime(TOutputStream& Ost);
    void CloseOutputStream(TOutputStream& Ost);
    void DoVideoStats(TOutputStream& Ost, int FrameSize);

    // ---- Run state ----
    int32_t CurrentInput = 0;  // the current input in join mode, else 0
    int32_t WindowFirst = 0;   // the output streams the loop treats
    int32_t WindowLast = -1;
    TAVMemPtr<uint8_t> SubtitleOutBuffer;  // SubtitleOutBufferSize bytes, from the first subtitle on
    static constexpr int SubtitleOutBufferSize = 1024 * 1024;
    std::unique_ptr<std::FILE, TFileClose> VstatsFile;  // opened at the first statistics line

    // The steps of a progress report (FFmpegReport.cpp).
    struct TReport;
    // The streams' part: frames, speed and quality of the first video stream,
    // the other video streams' quality, and how far the outputs got.
    void ReportStreams(TReport& Report, int FileIndex, bool Last, double Elapsed);
    void ReportVideoStream(TReport& Report, const TOutputStream& Ost, float Q, bool Last, double Elapsed);
    void ReportTimeAndSize(TReport& Report);
    // To the log, the progress slot and the "progress" output.
    void DeliverReport(TReport& Report, int FileIndex, bool Last);
    // The sizes of what was written, after the last report.
    void ReportTotals(int64_t TotalSize);

    void AddOpenEncoder(TOutputStream& Ost);
    void RemoveOpenEncoder(TOutputStream& Ost);
    void AddOpenDecoder(TInputStream& Ist);
    void RemoveOpenDecoder(TInputStream& Ist);
    // Opens Ost's encoder with its options ("threads" automatic unless given;
    // one for MJPEG). An experimental encoder is fatal; other failures give the code.
    int OpenEncoder(TOutputStream& Ost);
    void CloseEncoder(TOutputStream& Ost);
    void CloseDecoder(TInputStream& Ist);
    int SetupStreamCopy(TOutputStream& Ost, TInputStream& Ist);
    int SetupEncoding(TOutputStream& Ost, TInputStream* Ist, bool FirstBlock, std::string& Error);
    // The steps of TranscodeInit. A negative code with Error empty ends the
    // setup at once; with Error it is reported after the stream mapping.
    // Sets up every output stream: copied ones, and the encoding of the others.
    int SetupOutputStreams(int32_t FirstBlockEnd, std::string& Error);
    // Opens an encoded stream's encoder and tells the muxer its parameters.
    int OpenOutputEncoder(TOutputStream& Ost, std::string& Error);
    // Programs none of whose streams is used are not read.
    void DiscardUnusedPrograms();
    // The outputs' headers; WantSdp stays true when every output is RTP.
    int WriteHeaders(bool& WantSdp, std::string& Error);
    int InitBitstreamFilters();
    // Writes the trailer of every file whose header was written, and sends
    // what the file's buffer holds to it; a failure is noted (NoteWriteFailure).
    void WriteTrailers();
    // Remembers the first failure to write an output (File: a name; Code: the
    // library's error) in WriteFailure and logs it.
    void NoteWriteFailure(const std::string& File, int Code);
    // Why an output that got no packet at all fails its task; empty when every output got some.
    std::string EmptyOutputFailure() const;
    void RunCleanup();
    // The reader of the input file, started at its first packet.
    TReadFeed& ReadStageOf(int FileIndex);
    void LogPacketTimes(const char* Prefix, const TInputFile& File, const TInputStream& Ist,
                        const AVPacket* Packet, bool Next);
    void CorrectWrap(TInputFile& File, TInputStream& Ist, AVPacket* Packet, const TReadFeed::TRead& Read);
    void CorrectJump(TInputFile& File, TInputStream& Ist, AVPacket* Packet);
    void DropStrayTimestamps(const TInputStream& Ist, AVPacket* Packet);
    void EndJoinedInput(int FileIndex);
    void CarryJoinState(int FileIndex);
    // Frees the graphs of the ended input's block that no other input feeds.
    void ReleaseJoinedGraphs(int FileIndex);
    // Pushes a decoded frame into every graph input of the stream; NewFormat:
    // the first picture of another format, for which the graphs on a stage of
    // their own are built anew (the others were, by ReconfigureGraphsOf).
    void FeedFilters(TInputStream& Ist, AVFrame* Frame, bool NewFormat = false);
    // A filtered frame of Ost's graph (the caller's, unreferenced afterwards)
    // on to its encoder; Sink: what the graph's sink gave it.
    void EncodeFiltered(TOutputStream& Ost, AVFrame* Frame, const TSinkFacts& Sink);
    // Whether Graph runs on a stage of its own: a graph of one picture source
    // and one picture sink, which nothing but the run's pictures feed.
    static bool StagedGraph(const TFilterGraph& Graph);
    // Graph's stage when it has one running; null otherwise.
    TFilterFeed* FilterStageOf(const TFilterGraph& Graph);
    // Starts a stage on Graph, which is the stage's until it ends.
    TFilterFeed& StartFilterStage(TFilterGraph& Graph);
    // The filtered pictures of Graph's stage go to Graph's output.
    TFilterFeed::THandler FilteredHandler(const TFilterGraph& Graph);
    // Waits until the pictures on their way through Graph's stage came out
    // and were encoded, and ends the stage: the graph is the run's again.
    void EndFilterStage(TFilterGraph& Graph);
    // Ends every graph's stage at once, dropping what is on its way (a failure).
    void DropFilterStages();
    void SendEofToFilters(TInputStream& Ist);
    void ReconfigureGraphsOf(TInputStream& Ist);
    // An encoder's stage and the queue on which its packets come back to the
    // run (unbounded: the run, which feeds the stage, never waits for it there).
    struct TEncoding {
        TMessageQueue Packets{TMessageQueue::Unbounded};
        std::unique_ptr<TEncodeStage> Stage;  // after the queue: it goes first
    };
    // The stage that encodes Ost, started at its first frame.
    TEncoding& EncodeStageOf(TOutputStream& Ost);
    // Hands Frame to Ost's encoder stage (waiting while its queue is full) and
    // writes the packets it made so far; an encoder's failure is fatal.
    void EncodeFrame(AVFormatContext* Muxer, TOutputStream& Ost, TFramePtr Frame,
                     const TEncodeStage::TFrameSettings* Settings);
    // Ends Ost's stage (an encoder with delay gives back what it holds first) and writes what it made.
    void FinishEncodeStage(AVFormatContext* Muxer, TOutputStream& Ost);
    // Ends every reader, decoder, encoder and muxing stage at once, dropping what they
    // still hold (the clean-up after a run).
    void StopStages();
    // After a fatal error: the encoders finish what they were given and its
    // packets are written, and so is what the muxing stages hold (a failure
    // meanwhile is not reported again); the rest is dropped.
    void FinishStagesAfterFailure();
    // The stage that decodes the stream Ist, started at its first packet.
    TDecodeFeed& DecodeStageOf(TInputStream& Ist);
    // The packet whose sound a stream's decoder is working on: what its
    // frames need of it, and what went wrong with them.
    struct TSoundPacket {
        int64_t Pts = AV_NOPTS_VALUE;  // in the stream's time base
        bool PtsUsed = false;          // a frame without a time took it
        int Error = 0;
    };
    // Whether the sound of Ist may be decoded on a stage: nothing reads its
    // clock between two of its packets (no output copies the stream, and no
    // picture output keeps time by it).
    bool SoundMayDecodeAhead(const TInputStream& Ist) const;
    // What takes Ist's decoded sound, with the packet it came from.
    TDecodeFeed::THandler SoundHandler(TInputStream& Ist);
    // Takes what Ist's sound stage decoded from the packet it was given last,
    // waiting for it: the stream's clock is then as if it had been decoded at once.
    void SettleSound(TInputStream& Ist);
    // A decoded sound frame of Ist, in the order they come: the stream's
    // clock, the input hook, the filter graphs.
    void TakeDecodedSound(TInputStream& Ist, AVFrame* Frame, TSoundPacket& Packet);
    // A decoded picture of Ist, in the order they come: its timestamps, the
    // input hooks, the filter graphs, and on to the encoders.
    void TakeDecodedPicture(TInputStream& Ist, AVFrame* Decoded, const TDecoderFacts& Dec);
    // What Ist's video decoder said last: from its stage while it has one.
    TDecoderFacts VideoDecoderFacts(const TInputStream& Ist) const;
    TDecoderFacts DecoderFactsOf(const TInputStream& Ist) const override { return VideoDecoderFacts(Ist); }
    // Writes the packets the stages of the window's streams made so far; raises an encoder's failure.
    void WriteEncodedPackets();
    // Writes the packets Ost's stage made so far, in their order; raises its failure.
    void WriteEncodedPackets(AVFormatContext* Muxer, TOutputStream& Ost);
    // Writes one packet of Ost's encoder (Stats: its statistics line, if kept).
    void WriteEncodedPacket(AVFormatContext* Muxer, TOutputStream& Ost, AVPacket* Packet,
                            const std::string* Stats);
    // Through the stream's bitstream filters from the Index-th on, then to the muxer.
    void FilterPacket(AVFormatContext* Muxer, AVPacket* Packet, TOutputStream& Ost, size_t Index);
    void DrainBitstreamFilters(AVFormatContext* Muxer, TOutputStream& Ost);
    void WriteFilteredPacket(AVFormatContext* Muxer, AVPacket* Packet, TOutputStream& Ost);
    // The stage that writes the output file of Muxer, started at its first packet.
    TMuxFeed& MuxStageOf(AVFormatContext* Muxer);
    // Writes what the muxing stages were given and ends them, before the
    // trailers; a failed write is fatal unless Quiet (after an earlier failure).
    void FinishMuxStages(bool Quiet);
    // How many bytes File holds, counting what its stage still has to write; -1 when unknown.
    int64_t OutputPosition(const TOutputFile& File) const;
    // Where the stream stands after Packet: its lag for ChooseOutput, the end of a joined input's block.
    void NoteMuxPosition(TOutputStream& Ost, const AVPacket* Packet);

    // A buffer of Size bytes or more from Pool (replaced by a larger pool when needed); null without memory.
    static AVBufferRef* PooledBuffer(TBufferPoolPtr& Pool, int& PoolSize, int Size);

    // The copies the input hooks change, in buffers reused once the graphs let go of them.
    TBufferPoolPtr FPreProcessPool;
    int FPreProcessSize = 0;
    // What the muxer was given per library stream (shared by the blocks of a joined output).
    struct TMuxState {
        int64_t LastDts = AV_NOPTS_VALUE;  // stream time base
        int64_t EndTime = AV_NOPTS_VALUE;  // µs: the end of the latest packet
    };
    std::map<const AVStream*, TMuxState> FMuxState;
    // The encoders' stages of the streams that are being encoded; each ends
    // with its stream's flush, all of them at the end of the run.
    std::map<const TOutputStream*, std::unique_ptr<TEncoding>> FEncodeStages;
    // The stages of the graphs that filter on a thread of their own; each
    // ends when its graph is drained at the end of a joined input, asked for
    // more, or flushed; it holds the graph meanwhile.
    std::map<TFilterGraph*, std::unique_ptr<TFilterFeed>, std::less<>> FFilterStages;
    // How each staged graph is built anew: made with its first stage, from the setup.
    std::map<const TFilterGraph*, std::shared_ptr<const TPictureGraphRecipe>> FGraphRecipes;
    // The decoders' stages; each ends with its stream's end.
    std::map<const TInputStream*, std::unique_ptr<TDecodeFeed>> FDecodeStages;
    // The packet each sound decoder works on.
    std::map<const TInputStream*, TSoundPacket> FSoundPackets;
    // The readers of the input files; each stays, ended, once its input ended.
    std::map<const TInputFile*, std::unique_ptr<TReadFeed>> FReadStages;
    // The output files' muxing stages; they end before the trailers are written.
    std::map<const AVFormatContext*, std::unique_ptr<TMuxFeed>> FMuxStages;

  public:
    // ---- The task's life: start, stop, pause, the end, clean-up (FFmpegTask.cpp) ----
    // Starts the run once. Async false: runs it in this thread and returns
    // none when it ended. Async true: returns its worker, created suspended,
    // which the caller resumes (TConvertThread::Resume). A task without an
    // output or an input ends at once with Failed set and no thread.
    TConvertThread* Start(bool Async, TThreadPriority Priority = tpNormal);
    // The body of a run: Transcode, then clean-up and the end announcement,
    // each guarded on its own; an exception becomes Failed and FailureText.
    void RunTask();
    // Running 0, Terminated 1, no worker, then OnTaskTerminate.
    void NotifyTerminate();
    // Asks the run to end; a paused worker is let go first. With Wait, waits
    // for the run (a worker's or a synchronous one in another thread); in the
    // main thread it serves the calls that workers hand to it and the window
    // messages meanwhile, so that none of them can block the stop. The run's
    // own thread does not wait for itself, nor does the main thread while it
    // runs a call of a run (CallInMainThreadFor): that run waits for the call,
    // and others may wait for a lock it holds meanwhile.
    void Stop(bool Wait);
    // Stop for a running task; the end of a task that never started is
    // announced from a thread of its own (with Wait: returns after it).
    void StopTask(bool Wait);
    // Holds the worker at its next pause point, where it owns no lock, until
    // ResumeWorker. A synchronous run cannot be paused.
    void SuspendWorker();
    void ResumeWorker();
    bool WorkerSuspended() const { return FSuspended; }
    // Where the run lets a paused worker wait: the loop calls it at the top of
    // each round, holding no lock.
    virtual void PausePoint();
    // Runs Call in the main thread (CallInMainThread) on behalf of this task's
    // run; while it runs there, a Stop it makes does not wait.
    void CallInMainThreadFor(const std::function<void()>& Call);
    // Frees the records (FreeRecords), the plug-ins, the hook buffers and the previewer.
    virtual void Cleanup();
    // Frees every record of the task. An output whose run did not give it its
    // name leaves nothing behind: its temporary file is deleted (a file written
    // directly is deleted when it stayed empty).
    void FreeRecords();
    // Opens what a task set up in deferred mode still has to open, in the
    // thread of the run, before it starts: raises FFmpegException with the
    // reason when that fails. Nothing to do here; the encoder's tasks override it.
    virtual void PrepareRun() {}
    // Whether PrepareRun has files to open.
    virtual bool SetupPending() const { return false; }

    std::atomic<TConvertThread*> WorkerThread{nullptr};  // while an asynchronous run exists
    // Both manual-reset: ThreadDone is signalled while no run is under way,
    // TerminateDone while no end announcement of a task that never started is.
    // Shared with the threads that signal them, which may still be doing so when the task goes.
    std::shared_ptr<TEvent> ThreadDone;
    std::shared_ptr<TEvent> TerminateDone;
    std::atomic<bool> Running{false};     // from a successful start until the end announcement
    std::atomic<bool> Terminated{false};  // the end has been announced

  protected:
    // Stops the run and waits until no worker and no end announcement is under way.
    void StopAndWait();

  private:
    friend class TConvertThread;
    friend class TDoTerminateThread;
    void FailStart(const std::string& Msg);

    // Start and StopTask decide under it, so that a task is started or ended once.
    std::mutex FLifeLock;
    bool FEndPending = false;  // the end of a task that never started is being announced
    std::atomic<bool> FSuspended{false};
    TEvent FResumed{true};                // reset while the worker is to be held
    std::atomic<TThreadID> FWorkerID{0};  // the thread of the run under way
    // The threads of the task, joined when it goes: the worker of an
    // asynchronous run, and the one announcing the end of a task that never started.
    std::unique_ptr<TConvertThread> FWorker;
    std::thread FAnnouncer;
    // Joins both threads (when one of them is the calling thread, it is let go instead).
    void JoinThreads();

    std::atomic<uint8_t> FPostFlags{0};
    // The output hooks' copies: buffers of HookBufferSize bytes, reused once the
    // encoder let go of them; replaced by a larger pool when a picture needs more.
    TBufferPoolPtr FHookBuffer;
    int FHookBufferSize = 0;
    std::vector<uint8_t> FAudioHookBuffer;  // interleaved copy of planar sound
};

}  // namespace corvane
