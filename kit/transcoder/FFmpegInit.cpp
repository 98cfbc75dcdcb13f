// Preparing a run: the copy or encoding setup of every output stream, the
// encoders and decoders with the lists of open codecs, the two-pass log
// files, the headers of the output files and the stream mapping.
#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "base/AVFormatStubs.h"
#include "base/AVUtilStubs.h"
#include "platform/Assert.h"
#include "transcoder/FFmpeg.h"

namespace corvane {
namespace {

// A stream may have no codec bound, for instance an input whose decoder was not found, and the
// mapping report still has to print it, so null becomes "?".
const char* CodecName(const AVCodec* Codec) {
    return Codec ? Codec->name : "?";
}

}  // namespace

// The library returns null for a media type it has no name for, such as the unknown type -1. The
// result goes straight into text formatting, so null is replaced here.
const char* MediaTypeText(AVMediaType Type) {
    const char* Text = av::av_get_media_type_string(Type);
    return Text ? Text : "unknown";
}

// One lock guards both OpenEncoders and OpenDecoders, and as a function static it is shared by all
// task objects of the process. The heap object is not deleted, so it stays usable during shutdown.
TCriticalSection& CodecListLock() {
    static TCriticalSection* Lock = new TCriticalSection;  // worker threads may outlive statics
    return *Lock;
}

// ---- The lists of open codecs ----

void TCustomFFmpeg::AddOpenEncoder(TOutputStream& Ost) {
    TLock Guard(CodecListLock());
    // Inserting at the front keeps the list newest first, so CloseOpenEncoders closes in the
    // reverse order of opening.
    OpenEncoders.insert(OpenEncoders.begin(), &Ost);
}

void TCustomFFmpeg::RemoveOpenEncoder(TOutputStream& Ost) {
    TLock Guard(CodecListLock());
    // Erasing a pointer that is not listed does nothing, so a stream that CloseOpenEncoders has
    // already taken off the list can still pass through here.
    std::erase(OpenEncoders, &Ost);
}

void TCustomFFmpeg::AddOpenDecoder(TInputStream& Ist) {
    TLock Guard(CodecListLock());
    OpenDecoders.insert(OpenDecoders.begin(), &Ist);
}

void TCustomFFmpeg::RemoveOpenDecoder(TInputStream& Ist) {
    TLock Guard(CodecListLock());
    std::erase(OpenDecoders, &Ist);
}

// The stream leaves the list before its codec closes, so a later CloseOpenEncoders does not find
// it again. The context must exist: it is dereferenced without a check, and it stays owned by the
// stream afterwards.
void TCustomFFmpeg::CloseEncoder(TOutputStream& Ost) {
    RemoveOpenEncoder(Ost);
    AVCodecContext* Enc = Ost.CodecContext.get();
    // The pass-2 statistics were handed to the context by SetupEncoding. The library leaves this
    // buffer to the caller, so it is freed here; without statistics the pointer is null and the
    // call does nothing.
    av::av_freep(&Enc->stats_in);
    av::avcodec_close(Enc);
    Ost.EncoderClosed = 1;
}

void TCustomFFmpeg::CloseDecoder(TInputStream& Ist) {
    // The decode stage is keyed by the stream's address and goes first, before the codec it
    // belongs to is closed.
    FDecodeStages.erase(&Ist);
    RemoveOpenDecoder(Ist);
    Ist.DecoderClosed = 1;
    av::avcodec_close(Ist.CodecContext.get());
}

// Empties the list in one swap under the lock and closes the codecs after releasing it, so a slow
// close does not hold up threads that add or remove streams. A second call finds an empty list and
// does nothing.
void TCustomFFmpeg::CloseOpenDecoders() {
    std::vector<TInputStream*> List;
    {
        TLock Guard(CodecListLock());
        List.swap(OpenDecoders);
    }
    for (TInputStream* Ist : List) {
        Ist->DecoderClosed = 1;
        av::avcodec_close(Ist->CodecContext.get());
    }
}

// Works like CloseOpenDecoders, but also frees the pass-2 statistics. It repeats the steps of
// CloseEncoder instead of calling it, since the streams are already off the list.
void TCustomFFmpeg::CloseOpenEncoders() {
    std::vector<TOutputStream*> List;
    {
        TLock Guard(CodecListLock());
        List.swap(OpenEncoders);
    }
    for (TOutputStream* Ost : List) {
        av::av_freep(&Ost->CodecContext->stats_in);
        av::avcodec_close(Ost->CodecContext.get());
        Ost->EncoderClosed = 1;
    }
}

int TCustomFFmpeg::OpenEncoder(TOutputStream& Ost) {
    // MJPEG encoders run in one thread; the others use every core unless told otherwise.
    if (std::strcmp(Ost.Encoder->name, "mjpeg") == 0)
        av::av_dict_set(Ost.EncoderOpts.Ref(), "threads", "1", 0);
    // Null means the option is unset, so a thread count given by the user survives. For mjpeg the
    // line above has just stored "1", replacing even a user's value, and this test then keeps
    // "auto" from overwriting it.
    if (!av::av_dict_get(Ost.EncoderOpts.Get(), "threads", nullptr, 0))
        av::av_dict_set(Ost.EncoderOpts.Ref(), "threads", "auto", 0);
    // The library removes the options it recognises from the dictionary. What remains was not
    // understood, and OpenOutputEncoder passes that rest to CheckLeftoverOptions.
    const int Ret = av::avcodec_open2(Ost.CodecContext.get(), Ost.Encoder, Ost.EncoderOpts.Ref());
    if (Ret == AVERROR_EXPERIMENTAL) AbortCodecExperimental();
    if (Ret < 0) return Ret;
    // The streams of a joined output's later inputs share the encoder, and its settings.
    const TEncoderSettings Opened = TEncoderSettings::Of(Ost.CodecContext.get());
    // Sharing is recognised by comparing context pointers, so Ost itself matches as well and gets
    // its own Opened set here.
    for (auto& Other : OutputStreams)
        if (Other->CodecContext == Ost.CodecContext) Other->Opened = Opened;
    return Ret;
}

// ---- Output streams ----

int TCustomFFmpeg::SetupStreamCopy(TOutputStream& Ost, TInputStream& Ist) {
    AVCodecContext* Enc = Ost.CodecContext.get();
    AVFormatContext* Muxer = OutputFiles[Ost.FileIndex]->Ctx.get();
    AVStream* St = Ost.Stream;
    const AVCodecParameters* In = Ist.Stream->codecpar;
    // The message goes to LastErrorText and not to the caller's Error string. TranscodeInit
    // therefore sees a failure without a message and returns at once, before the stream mapping is
    // shown.
    auto Fail = [this](const std::string& Msg, int Code) {
        LastErrorText = Msg;
        return Code;
    };
    // The sum is made in 64 bits because it could overflow an int: with 64 bytes of padding, a
    // size of 2147483640 gives 2147483704, which is above INT32_MAX and refused.
    if (int64_t(In->extradata_size) + AV_INPUT_BUFFER_PADDING_SIZE > INT32_MAX)
        return Fail("icodec.extradata_size is invalid (too large)", AVERROR(EINVAL));

    const AVMediaType Type = In->codec_type;
    // The media types are consecutive, from video (0) to attachment (4), so two comparisons refuse
    // both the unknown type (-1) and values past the end.
    if (Type > AVMEDIA_TYPE_ATTACHMENT || Type < AVMEDIA_TYPE_VIDEO)
        return Fail("invalid codec_type of output stream", -1);
    if (Type == AVMEDIA_TYPE_VIDEO) {
        // Pictures that are not decoded cannot be seen.
        const char* Refused = nullptr;
        // The first condition that holds supplies the message, so a task with several conflicts
        // reports one of them.
        if (OnVideoInputHook || OnVideoOutputHook)
            Refused = "-vcodec copy and VideoHook are incompatible (frames are not decoded)";
        else if (OnFrameInputHook || OnFrameOutputHook)
            Refused = "-vcodec copy and FrameHook are incompatible (frames are not decoded)";
        else if (PluginsPresent)
            Refused = "-vcodec copy and -vhook are incompatible (frames are not decoded)";
        else if (PostFlags() != 0)
            Refused = "-vcodec copy and PostHooks are incompatible (frames are not decoded)";
        if (Refused) return Fail(Refused, AVERROR(EINVAL));
    }
    if (Type == AVMEDIA_TYPE_AUDIO) {
        // 256 is the setting that leaves the sound as it is. Another value means changing samples,
        // and a copied stream has no decoded samples to change.
        if (AudioVolume != 256)
            return Fail("-acodec copy and -vol are incompatible (frames are not decoded)", AVERROR(EINVAL));
        if (OnAudioInputHook || OnAudioOutputHook)
            return Fail("-acodec copy and AudioHook are incompatible (frames are not decoded)",
                        AVERROR(EINVAL));
    }

    // The stream's parameters as they are; the tag only where the muxer takes it for this codec.
    const uint32_t UserTag = Enc->codec_tag;
    // This replaces everything in the output's parameters, extradata and codec tag included. The
    // tag chosen below must therefore be stored after the copy.
    if (av::avcodec_parameters_copy(St->codecpar, In) < 0)
        return Fail("av_mallocz() failed", AVERROR(ENOMEM));
    AVCodecParameters* Par = St->codecpar;
    uint32_t Tag = UserTag;
    // A tag set by the user wins. Otherwise the input's tag is kept when the muxer has no table,
    // when its table maps the tag to the same codec, or when it lists no tag for the codec. In the
    // remaining case the tag stays 0, which leaves the choice to the muxer; a foreign tag could
    // make it refuse the stream.
    if (!Tag) {
        const AVCodecTag* const* Tags = Muxer->oformat->codec_tag;
        if (!Tags || av::av_codec_get_id(Tags, In->codec_tag) == In->codec_id ||
            !av::av_codec_get_tag(Tags, In->codec_id))
            Tag = In->codec_tag;
    }
    Par->codec_tag = Tag;

    // The time base the muxer is offered ("copytb": -1 automatic, 0 the
    // decoder's, 1 the demuxer's, 2 the real frame rate's).
    av::avformat_transfer_internal_stream_timing_info(Muxer->oformat, St, Ist.Stream,
                                                      static_cast<AVTimebaseSource>(CopyTb));
    // This reads back what the transfer call above stored in the stream, so the two must stay in
    // this order. An unusable result falls back to the input's time base.
    AVRational TimeBase = av::av_stream_get_codec_timebase(St);
    if (TimeBase.num <= 0 || TimeBase.den <= 0) TimeBase = Ist.Stream->time_base;
    // A frame rate set on the output overrides both earlier choices: 25/1 gives the time base
    // 1/25.
    if (Ost.FrameRate.num) TimeBase = av_inv_q(Ost.FrameRate);
    // Brings the fraction to lowest terms, for instance 2/50 to 1/25, with both parts limited to
    // 32 bits.
    av::av_reduce(&TimeBase.num, &TimeBase.den, TimeBase.num, TimeBase.den, INT32_MAX);
    // This is a proposal: the muxer may replace the stream's time base when the header is written.
    St->time_base = TimeBase;

    switch (Type) {
        case AVMEDIA_TYPE_VIDEO: {
            // The first known aspect ratio wins: the output's own setting, then the input
            // stream's, then the one in the codec parameters, and finally 0/1 for unknown. It is
            // written to both the stream and its parameters so that the two agree.
            AVRational Aspect = Enc->sample_aspect_ratio;
            if (!Aspect.num)
                Aspect = Ist.Stream->sample_aspect_ratio.num ? Ist.Stream->sample_aspect_ratio
                         : In->sample_aspect_ratio.num       ? In->sample_aspect_ratio
                                                             : AVRational{0, 1};
            Par->sample_aspect_ratio = St->sample_aspect_ratio = Aspect;
            St->avg_frame_rate = Ist.Stream->avg_frame_rate;
            St->r_frame_rate = Ist.Stream->r_frame_rate;
            break;
        }
        case AVMEDIA_TYPE_AUDIO:
            // Zero tells the muxer that no fixed block size is known. AC-3 loses its value in all
            // cases, MP3 only when it is 1 or 1152; other MP3 values are passed on.
            if (((Par->block_align == 1 || Par->block_align == 1152) && Par->codec_id == AV_CODEC_ID_MP3) ||
                Par->codec_id == AV_CODEC_ID_AC3)
                Par->block_align = 0;
            break;
        default:
            break;
    }
    // The context describes what is written (the report and the mapping read it).
    av::avcodec_parameters_to_context(Enc, Par);
    // Codec parameters carry no time base, so the call above cannot set it and it is assigned
    // separately.
    Enc->time_base = TimeBase;
    return 0;
}

// Prepares one encoded stream without opening its encoder. The graph is built and configured
// first, because the picture or sound format is then read from its sink into the context that
// OpenOutputEncoder opens later. A failure that sets Error is reported after the mapping; one that
// sets only LastErrorText ends the setup at once.
int TCustomFFmpeg::SetupEncoding(TOutputStream& Ost, TInputStream* Ist, bool FirstBlock, std::string& Error) {
    AVCodecContext* Enc = Ost.CodecContext.get();
    AVFormatContext* Muxer = OutputFiles[Ost.FileIndex]->Ctx.get();
    // With no encoder chosen by name, the library's default for the codec id is taken.
    if (!Ost.Encoder) Ost.Encoder = av::avcodec_find_encoder(Enc->codec_id);
    if (!Ost.Encoder) {
        Error = Format("Encoder (codec %s) not found for output stream #%d:%d",
                       av::avcodec_get_name(Enc->codec_id), Ost.FileIndex, Ost.Index);
        return AVERROR(EINVAL);
    }
    // This is a counter: an input feeding two encoded outputs reaches 2. InitInputStream opens
    // decoders only for streams above zero, so this must run before it, and it runs for the later
    // blocks of a join too.
    if (Ist) ++Ist->DecodingNeeded;
    Ost.EncodingNeeded = 1;

    const AVMediaType Type = Enc->codec_type;
    // A stream fed by a complex graph already has its Filter. One without it gets a simple graph
    // from its single source.
    if ((Type == AVMEDIA_TYPE_VIDEO || Type == AVMEDIA_TYPE_AUDIO) && !Ost.Filter) {
        Assert(Ist != nullptr, "an output stream without a graph has a source", "Src/FFmpeg");
        TFilterGraph& Graph = InitSimpleFilterGraph(*Ist, Ost);
        // The graphs of a joined input are built when its turn comes (and freed when it ends).
        if (FirstBlock && ConfigureFilterGraph(Graph) < 0) FatalError("Error opening filters!");
    }
    // The later blocks of a joined output share the first block's encoder:
    // their graphs convert to what it was set up for.
    if (!FirstBlock) return 0;

    // Subtitles have no graph, so Sink may be null here; the video and audio cases assert that it
    // is set. Dec may be null as well, when the stream comes from a complex graph and has no
    // single source.
    AVFilterContext* Sink = Ost.Filter ? Ost.Filter->Filter : nullptr;
    const AVCodecContext* Dec = Ist ? Ist->CodecContext.get() : nullptr;
    switch (Type) {
        case AVMEDIA_TYPE_VIDEO: {
            Assert(Sink != nullptr, "a video stream to encode has a graph output", "Src/FFmpeg");
            // The candidates are tried in order: the output's setting, the graph's rate, the rate
            // set for the input, the rate found in the input, and 25 when none is usable.
            AVRational Rate = Ost.FrameRate;
            if (!Rate.num) Rate = av::av_buffersink_get_frame_rate(Sink);
            if (!Rate.num && Ist) Rate = Ist->FrameRate;
            if (!Rate.num && Ist) Rate = Ist->Stream->r_frame_rate;
            if (!Rate.num || !Rate.den) Rate = AVRational{25, 1};
            // An encoder with a fixed list gets the nearest entry: with 25 and 30000/1001 on
            // offer, 29 becomes 30000/1001. ForceFps keeps the rate as it is.
            if (Ost.Encoder->supported_framerates && !Ost.ForceFps)
                Rate = Ost.Encoder->supported_framerates[av::av_find_nearest_q_idx(
                    Rate, Ost.Encoder->supported_framerates)];
            Ost.FrameRate = Rate;

            // One tick lasts one frame, so 30000/1001 frames per second give a time base of
            // 1001/30000.
            Enc->time_base = av_inv_q(Rate);
            if (!Enc->time_base.num || !Enc->time_base.den)
                Enc->time_base = av::av_buffersink_get_time_base(Sink);
            // The limit is passed above 1000 frames per second. The warning appears when
            // VideoSyncMethod is 1, or when it is -1 and the muxer does not support a variable
            // frame rate.
            if (av_q2d(Enc->time_base) < 0.001 && VideoSyncMethod != 0 &&
                (VideoSyncMethod == 1 ||
                 (VideoSyncMethod == -1 && !(Muxer->oformat->flags & AVFMT_VARIABLE_FPS))))
                av::av_log(Muxer, AV_LOG_WARNING,
                           "Frame rate very high for a muxer not efficiently supporting it.\n"
                           "Please consider specifying a lower framerate, a different muxer or -vsync 2\n");
            Enc->framerate = Rate;
            Ost.Stream->avg_frame_rate = Rate;
            // Size and pixel format come from the sink, not the source, as scaling or conversion
            // in the graph may have changed them. They are valid only once the graph is
            // configured.
            Enc->width = av::av_buffersink_get_w(Sink);
            Enc->height = av::av_buffersink_get_h(Sink);
            Enc->pix_fmt = static_cast<AVPixelFormat>(av::av_buffersink_get_format(Sink));
            // FrameAspectRatio describes the whole picture and the encoder wants the shape of one
            // pixel. For 16:9 at 720x576 that is 1.7778 * 576 / 720 = 1.4222, stored as 64/45.
            // When it is zero, the graph's own value is used.
            Enc->sample_aspect_ratio =
                Ost.FrameAspectRatio
                    ? av::av_d2q(double(Ost.FrameAspectRatio) * Enc->height / Enc->width, 255)
                    : av::av_buffersink_get_sample_aspect_ratio(Sink);
            Ost.Stream->sample_aspect_ratio = Enc->sample_aspect_ratio;
            // SetupOutputStreams has already copied the source's raw bit depth. It describes the
            // frames only while size and pixel format are unchanged, so otherwise the configured
            // value replaces it.
            if (!Dec || Dec->width != Enc->width || Dec->height != Enc->height ||
                Dec->pix_fmt != Enc->pix_fmt)
                Enc->bits_per_raw_sample = FrameBitsPerRawSample;
            // The times are converted to the encoder's time base, so this must come after it is
            // set.
            if (!Ost.ForcedKeyFrames.empty()) ParseForcedKeyFrames(Ost.ForcedKeyFrames, Ost, Enc);
            break;
        }
        case AVMEDIA_TYPE_AUDIO:
            Assert(Sink != nullptr, "an audio stream to encode has a graph output", "Src/FFmpeg");
            Enc->sample_fmt = static_cast<AVSampleFormat>(av::av_buffersink_get_format(Sink));
            Enc->sample_rate = av::av_buffersink_get_sample_rate(Sink);
            // The getter overwrites the layout, so whatever the old one had allocated is released
            // first.
            av::av_channel_layout_uninit(&Enc->ch_layout);
            av::av_buffersink_get_ch_layout(Sink, &Enc->ch_layout);
            // One tick is one sample: at 48000 Hz the time base is 1/48000.
            Enc->time_base = AVRational{1, Enc->sample_rate};
            break;
        case AVMEDIA_TYPE_SUBTITLE:
            // Subtitle times are counted in milliseconds.
            Enc->time_base = AVRational{1, 1000};
            if (!Enc->width && Dec) {
                Enc->width = Dec->width;
                Enc->height = Dec->height;
            }
            if (!Enc->width && Ist) {
                // A stream of subpictures that does not tell its size (a DVD's)
                // is drawn over the pictures of its input: bitmap encoders
                // refuse every subtitle on a canvas of no size.
                for (const auto& Other : InputStreams) {
                    const AVCodecParameters* Par = Other->Stream->codecpar;
                    if (Other->FileIndex != Ist->FileIndex || Par->codec_type != AVMEDIA_TYPE_VIDEO) continue;
                    // Width and height each take the largest value found, so videos of 1920x1080
                    // and 640x480 give 1920x1080. An input without video leaves the size at zero.
                    Enc->width = std::max(Enc->width, Par->width);
                    Enc->height = std::max(Enc->height, Par->height);
                }
            }
            break;
        default:
            LastErrorText = "invalid codec_type of output stream";
            return -1;
    }

    if (Enc->flags & (AV_CODEC_FLAG_PASS1 | AV_CODEC_FLAG_PASS2)) {
        // The statistics file of this stream (its place in the task's list of output streams).
        int32_t Index = 0;
        while (Index < OutputStreams.Count() && OutputStreams[Index].get() != &Ost) ++Index;
        // The number is the position among all output streams, copied ones included. The second
        // pass finds the first pass's file only if prefix and stream order are the same; the third
        // stream with prefix "a" uses "a-2.log".
        std::string Name =
            Format("%s-%d.log", Ost.LogFilePrefix.empty() ? std::string("vezorovar2pass") : Ost.LogFilePrefix,
                   Index);
        if (Name.size() > 1023) Name.resize(1023);
        if (std::strcmp(Ost.Encoder->name, "libx264") == 0) {
            // libx264 reads and writes its statistics file itself, so it is only given the name,
            // and a "stats" option already set by the user is kept.
            av::av_dict_set(Ost.EncoderOpts.Ref(), "stats", Name.c_str(), AV_DICT_DONT_OVERWRITE);
        } else {
            // Reading comes before writing because both use the same name. With both flags set,
            // the old statistics are in memory before opening with "wb" truncates the file.
            if (Enc->flags & AV_CODEC_FLAG_PASS2) {
                TAVMemPtr<uint8_t> Buffer;
                int64_t Size = 0;
                const int Ret = ReadFileToBuffer(Name, Buffer, Size);
                if (Ret == AVERROR(ENOMEM)) {
                    LastErrorText = Format(
                        "Could not allocate file buffer: Error reading log file \"%s\" for pass-2 encoding",
                        Name);
                    return AVERROR(ENOMEM);
                }
                if (Ret < 0) {
                    LastErrorText = Format("Error reading log file \"%s\" for pass-2 encoding", Name);
                    return -1;
                }
                av::av_freep(&Enc->stats_in);
                // Ownership moves from the smart pointer to the context; CloseEncoder or
                // CloseOpenEncoders frees the buffer later.
                Enc->stats_in = reinterpret_cast<char*>(Buffer.release());
            }
            if (Enc->flags & AV_CODEC_FLAG_PASS1) {
                // Opening the file during setup makes an unwritable path fail before any frame is
                // encoded.
                std::FILE* File = std::fopen(Name.c_str(), "wb");
                if (!File) {
                    LastErrorText = Format("Cannot write log file %s for pass-1 encoding", Name);
                    return -1;
                }
                Ost.LogFile.reset(File);
            }
        }
    }
    return 0;
}

// Splits the list at its commas and converts each time to ticks of the encoder's time base. With
// 1/25, "0,2" becomes 0 and 50. The order is kept as given, without sorting, and ForcedKfIndex
// starts at the first entry.
void TCustomFFmpeg::ParseForcedKeyFrames(const std::string& Text, TOutputStream& Ost,
                                         const AVCodecContext* Enc) {
    std::vector<int64_t> Times;
    try {
        // There is one more piece than there are commas. Reserving for all of them means the
        // additions below need no further memory outside this try block.
        Times.reserve(size_t(std::count(Text.begin(), Text.end(), ',')) + 1);
    } catch (const std::bad_alloc&) {
        FatalError("Could not allocate forced key frames array.");
    }
    size_t Start = 0;
    for (;;) {
        const size_t Comma = Text.find(',', Start);
        const std::string Piece =
            Text.substr(Start, Comma == std::string::npos ? std::string::npos : Comma - Start);
        int64_t Time = 0;
        // The last argument makes the parser read a duration, not a calendar date. The result is
        // in microseconds.
        if (av::av_parse_time(&Time, Piece.c_str(), 1) < 0)
            FatalErrorFmt("Invalid %s specification for \"%s\": \"%s\"", "duration", "force_key_frames",
                          Piece);
        Times.push_back(av::av_rescale_q(Time, AV_TIME_BASE_Q, Enc->time_base));
        if (Comma == std::string::npos) break;
        Start = Comma + 1;
    }
    Ost.ForcedKfPts = std::move(Times);
    Ost.ForcedKfCount = static_cast<int32_t>(Ost.ForcedKfPts.size());
    Ost.ForcedKfIndex = 0;
}

// Runs after the encoders are open and copied streams are set up, since the chains start from the
// stream parameters those steps fill in, and before WriteHeaders, which passes the final
// parameters to the muxer.
int TCustomFFmpeg::InitBitstreamFilters() {
    // Each chain reads what the stream's codec gives; the muxer gets what the
    // first block's chain gives out (the later blocks of a join write the same stream).
    std::map<AVStream*, const AVBSFContext*> Last;
    for (auto& Ost : OutputStreams) {
        const AVCodecParameters* Par = Ost->Stream->codecpar;
        AVRational TimeBase = Ost->Stream->time_base;
        for (TBsfPtr& Bsf : Ost->BitstreamFilters) {
            // The input parameters and time base must be set before the filter is initialised; its
            // output side is filled in by that call and then feeds the next filter of the chain.
            int Ret = av::avcodec_parameters_copy(Bsf->par_in, Par);
            Bsf->time_base_in = TimeBase;
            if (Ret >= 0) Ret = av::av_bsf_init(Bsf.get());
            if (Ret < 0) {
                FFLogger()->Log(
                    this, llError,
                    ErrorText(Format("Error initializing bitstream filter: %s", Bsf->filter->name), Ret));
                return Ret;
            }
            Par = Bsf->par_out;
            TimeBase = Bsf->time_base_out;
        }
        // The first output stream found for a given AVStream is recorded, and that belongs to the
        // first block of a join.
        if (!Ost->BitstreamFilters.empty() && !Last.count(Ost->Stream))
            Last[Ost->Stream] = Ost->BitstreamFilters.back().get();
    }
    // Written back only after the loop. Done earlier, a later block's chain on the same stream
    // would start from parameters that were already filtered.
    for (auto& [St, Bsf] : Last) {
        if (const int Ret = av::avcodec_parameters_copy(St->codecpar, Bsf->par_out); Ret < 0) return Ret;
        St->time_base = Bsf->time_base_out;
    }
    return 0;
}

// ---- Input streams ----

int TCustomFFmpeg::InitInputStream(int Index, std::string& Error) {
    TInputStream& Ist = *InputStreams[Index];
    // Nothing asked for decoded frames of this stream, so no decoder is needed or looked for. The
    // timestamps are still reset, as for the others.
    if (!Ist.DecodingNeeded) {
        Ist.NextPts = Ist.NextDts = AV_NOPTS_VALUE;
        Ist.StartOfRun = 1;
        return 0;
    }
    if (!Ist.Decoder) {
        Error =
            Format("Decoder (codec %s) not found for input stream #%d:%d",
                   av::avcodec_get_name(Ist.Stream->codecpar->codec_id), Ist.FileIndex, Ist.Stream->index);
        return AVERROR(EINVAL);
    }
    // The decoders of a joined input open when its turn comes (and close when
    // it ends): a join of many inputs holds those of one at a time.
    if (!(Joined && Ist.FileIndex > 0))
        if (const int Ret = OpenInputDecoder(Ist, Error); Ret < 0) return Ret;
    Ist.NextPts = Ist.NextDts = AV_NOPTS_VALUE;
    Ist.StartOfRun = 1;
    return 0;
}

// Builds a fresh context for the decoder from the description in the old one, passing through
// AVCodecParameters. The stream's context is replaced only at the end, so a failed conversion
// leaves the old one in place.
int TCustomFFmpeg::DescribeStream(TInputStream& Ist, const AVCodec* Decoder) {
    const AVCodecContext* Described = Ist.CodecContext.get();
    TCodecContextPtr Context(av::avcodec_alloc_context3(Decoder));
    TCodecParametersPtr Parameters(av::avcodec_parameters_alloc());
    if (!Context || !Parameters) FatalError("av_mallocz() failed");
    int Ret = av::avcodec_parameters_from_context(Parameters.get(), Described);
    if (Ret >= 0) Ret = av::avcodec_parameters_to_context(Context.get(), Parameters.get());
    if (Ret < 0) return Ret;
    // The codec parameters do not carry these time bases, so they are copied by hand.
    Context->pkt_timebase = Described->pkt_timebase;
    Context->time_base = Described->time_base;
    if (Context->codec_type == AVMEDIA_TYPE_SUBTITLE) Context->pix_fmt = Described->pix_fmt;  // a canvas's
    // This frees the old context and leaves Described dangling, so the copies above have to come
    // first.
    Ist.CodecContext = std::move(Context);
    return 0;
}

int TCustomFFmpeg::OpenInputDecoder(TInputStream& Ist, std::string& Error) {
    // Until now the stream's context only described it (it holds no decoder
    // state): the decoder gets a context of its own, made from that description.
    if (const int Ret = DescribeStream(Ist, Ist.Decoder); Ret < 0) {
        Error = ErrorText(
            Format("Error while opening decoder for input stream #%d:%d", Ist.FileIndex, Ist.Stream->index),
            Ret);
        return Ret;
    }
    // Video decoders that take caller buffers decode into the stream's pool,
    // whose pictures then enter the graphs without a copy.
    Ist.Dr1 = Ist.BufferPool->Install(Ist.CodecContext.get());
    if (!av::av_dict_get(Ist.DecoderOpts.Get(), "threads", nullptr, 0))
        av::av_dict_set(Ist.DecoderOpts.Ref(), "threads", "auto", 0);
    const int Ret = av::avcodec_open2(Ist.CodecContext.get(), Ist.Decoder, Ist.DecoderOpts.Ref());
    if (Ret < 0) {
        if (Ret == AVERROR_EXPERIMENTAL) AbortCodecExperimental();
        Error =
            Format("Error while opening decoder for input stream #%d:%d", Ist.FileIndex, Ist.Stream->index);
        return Ret;
    }
    // The stream is listed only after a successful open, so the closing functions do not meet a
    // decoder that failed to open.
    AddOpenDecoder(Ist);
    CheckLeftoverOptions(Ist.DecoderOpts.Get());
    return 0;
}

// ---- The whole initialisation ----

int TCustomFFmpeg::TranscodeInit() {
    for (auto& File : InputFiles)
        if (File->RateEmu)
            for (int32_t I = 0; I < File->StreamCount; ++I)
                InputStreams[File->FirstStreamIndex + I]->Start = av::av_gettime();

    for (int32_t I = 0; I < OutputFiles.Count(); ++I) {
        AVFormatContext* Ctx = OutputFiles[I]->Ctx.get();
        // An empty output is an error unless its format declares that it needs no streams.
        if (!Ctx->nb_streams && !(Ctx->oformat->flags & AVFMT_NOSTREAMS)) {
            av::av_dump_format(Ctx, I, OutputFiles[I]->FileName.c_str(), 1);
            LastErrorText = Format("Output file #%d does not contain any stream", I);
            FFLogger()->Log(this, llError, LastErrorText);
            return AVERROR(EINVAL);
        }
    }

    // Complex graphs: their outputs were bound when the outputs were opened.
    for (auto& Graph : FilterGraphs)
        if (Graph->Graph)
            if (const int Ret = av::avfilter_graph_config(Graph->Graph.get(), nullptr); Ret < 0) return Ret;

    // A failure of a step below is reported after the stream mapping is shown,
    // with its message; one without a message ends the setup at once.
    const int32_t FirstBlockEnd = Joined ? JoinStreamCount : OutputStreams.Count();
    std::string Error;
    int Failure = SetupOutputStreams(FirstBlockEnd, Error);
    if (Failure < 0 && Error.empty()) return Failure;

    // Decoders before encoders: a text subtitle decoder describes its styles
    // (the subtitle header) only once it is open, and the encoders of its
    // subtitles take that header when they open (some refuse to open without it).
    for (int32_t I = 0; I < InputStreams.Count() && !Failure; ++I) {
        // A separate string per stream keeps Error untouched by streams that succeed.
        std::string Msg;
        if (const int Ret = InitInputStream(I, Msg); Ret < 0) {
            Error = Msg;
            Failure = Ret;
        }
    }
    // Encoders (in join mode those of the first block: the others share them).
    for (int32_t I = 0; I < FirstBlockEnd && !Failure; ++I)
        if (OutputStreams[I]->EncodingNeeded) Failure = OpenOutputEncoder(*OutputStreams[I], Error);
    if (!Failure)
        if (const int Ret = InitBitstreamFilters(); Ret < 0) {
            Error = ErrorText("Error initializing bitstream filters", Ret);
            Failure = Ret;
        }

    DiscardUnusedPrograms();
    // Starts true and is cleared by WriteHeaders at the first file that is not RTP, so the session
    // description is printed only when all written outputs are RTP.
    bool WantSdp = true;
    if (!Failure) Failure = WriteHeaders(WantSdp, Error);

    DumpStreamMapping();
    if (Failure && !Error.empty()) {
        FFLogger()->Log(this, llError, Error);
        return Failure;
    }
    if (Failure) return Failure;
    if (WantSdp) PrintSdp();
    return 0;
}

int TCustomFFmpeg::SetupOutputStreams(int32_t FirstBlockEnd, std::string& Error) {
    for (int32_t I = 0; I < OutputStreams.Count(); ++I) {
        TOutputStream& Ost = *OutputStreams[I];
        // An attachment has neither a codec to set up nor a source stream to read.
        if (!Ost.AttachmentFileName.empty()) continue;
        TInputStream* Ist = Ost.SourceIndex >= 0 ? InputStreams[Ost.SourceIndex].get() : nullptr;
        const bool FirstBlock = I < FirstBlockEnd;
        // Later blocks of a join write to the same stream and context, so copying from their
        // sources would overwrite what the first block set.
        if (Ist && FirstBlock) {
            Ost.Stream->disposition = Ist->Stream->disposition;
            Ost.CodecContext->bits_per_raw_sample = Ist->CodecContext->bits_per_raw_sample;
            Ost.CodecContext->chroma_sample_location = Ist->CodecContext->chroma_sample_location;
        }
        if (Ost.StreamCopy) {
            Assert(Ist && !Ost.Filter, "a copied stream has a source and no graph", "Src/FFmpeg");
            if (FirstBlock)
                if (const int Ret = SetupStreamCopy(Ost, *Ist); Ret < 0) return Ret;
            continue;
        }
        std::string Msg;
        if (const int Ret = SetupEncoding(Ost, Ist, FirstBlock, Msg); Ret < 0) {
            // Msg can be empty here, when SetupEncoding left its text in LastErrorText; the caller
            // treats the two cases differently.
            Error = Msg;
            return Ret;
        }
    }
    return 0;
}

int TCustomFFmpeg::OpenOutputEncoder(TOutputStream& Ost, std::string& Error) {
    AVCodecContext* Enc = Ost.CodecContext.get();
    const TInputStream* Ist = Ost.SourceIndex >= 0 ? InputStreams[Ost.SourceIndex].get() : nullptr;
    if (Ist && Ist->CodecContext->subtitle_header) {
        const int Size = Ist->CodecContext->subtitle_header_size;
        // The extra zeroed byte ends the header like a C string, while the size stored below does
        // not count it.
        Enc->subtitle_header = static_cast<uint8_t*>(av::av_mallocz(size_t(Size) + 1));
        if (!Enc->subtitle_header) {
            Error = "av_malloc failed";
            return AVERROR(ENOMEM);
        }
        std::memcpy(Enc->subtitle_header, Ist->CodecContext->subtitle_header, size_t(Size));
        Enc->subtitle_header_size = Size;
    }
    // The settings are saved before opening, because opening removes recognised options from the
    // dictionary and may adjust values in the context.
    if (Joined) {
        Ost.JoinSaved.Saved = 1;
        Ost.JoinSaved.CodecId = Enc->codec_id;
        Ost.JoinSaved.EncoderOpts.Reset();
        av::av_dict_copy(Ost.JoinSaved.EncoderOpts.Ref(), Ost.EncoderOpts.Get(), 0);
        Ost.JoinSaved.MaxBFrames = Enc->max_b_frames;
    }
    if (const int Ret = OpenEncoder(Ost); Ret < 0) {
        Error = Format(
            "Error while opening encoder for output stream #%d:%d (%s) - maybe incorrect "
            "parameters such as bit_rate, rate, width or height. %s",
            Ost.FileIndex, Ost.Index, MediaTypeText(Enc->codec_type), CheckLogHint);
        return Ret;
    }
    Ost.EncoderOpened = 1;
    // An encoder with a fixed frame size, such as 1024 samples for AAC, must be given frames of
    // that length, so the graph's sink is told to cut them. The size is known only after the
    // encoder has opened.
    if (Enc->codec_type == AVMEDIA_TYPE_AUDIO &&
        !(Ost.Encoder->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) && Ost.Filter && Ost.Filter->Filter &&
        Enc->frame_size > 0)
        av::av_buffersink_set_frame_size(Ost.Filter->Filter, unsigned(Enc->frame_size));
    AddOpenEncoder(Ost);
    CheckLeftoverOptions(Ost.EncoderOpts.Get());
    if (Joined) {
        // Opening used up the recognised options. They are restored from the saved copy, but only
        // after the leftover check, which would otherwise report them all as unused.
        Ost.EncoderOpts.Reset();
        av::av_dict_copy(Ost.EncoderOpts.Ref(), Ost.JoinSaved.EncoderOpts.Get(), 0);
    }
    // A value such as 128 was most likely meant as kbits/s. It is only warned about, and zero is
    // skipped because it means no rate was set.
    if (Enc->bit_rate && Enc->bit_rate < 1000)
        FFLogger()->Log(this, llWarning,
                        "The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s");
    // Encoders may produce their extradata while opening, so it is counted here and passed to the
    // muxer by the call below.
    ExtraSize += Enc->extradata_size;
    // What the muxer is told about the stream.
    if (const int Ret = av::avcodec_parameters_from_context(Ost.Stream->codecpar, Enc); Ret < 0) {
        Error = ErrorText("avcodec_parameters_from_context", Ret);
        return Ret;
    }
    Ost.Stream->time_base = Enc->time_base;
    return 0;
}

// A program is kept if at least one of its streams is in use; otherwise the demuxer is told to
// drop it. A program that lists no streams is dropped too.
void TCustomFFmpeg::DiscardUnusedPrograms() {
    for (auto& File : InputFiles) {
        AVFormatContext* Ctx = File->Ctx.get();
        for (unsigned P = 0; P < Ctx->nb_programs; ++P) {
            AVProgram* Program = Ctx->programs[P];
            bool Used = false;
            for (unsigned K = 0; K < Program->nb_stream_indexes && !Used; ++K)
                Used = !InputStreams[File->FirstStreamIndex + int32_t(Program->stream_index[K])]->Discard;
            Program->discard = Used ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
        }
    }
}

int TCustomFFmpeg::WriteHeaders(bool& WantSdp, std::string& Error) {
    for (int32_t I = 0; I < OutputFiles.Count(); ++I) {
        if (Joined && I > 0) break;  // the blocks of a join share the first file
        TOutputFile& File = *OutputFiles[I];
        AVFormatContext* Ctx = File.Ctx.get();
        Ctx->interrupt_callback = WriteInterrupt;
        int Ret;
        {
            TBlockingCall Call(WriteStartTime);
            Ret = av::avformat_write_header(Ctx, File.Opts.Ref());
        }
        if (Ret < 0) {
            Error = Format("Could not write header for output file #%d (incorrect codec parameters ?): %s", I,
                           LibraryErrorText(Ret));
            // The task's error says what went wrong (a full disk, a muxer that cannot write there).
            LastErrorText = Error;
            // The caller gets a fixed code whatever the library returned; the real cause survives
            // only in the text.
            return AVERROR(EINVAL);
        }
        File.HeaderWritten = 1;
        // A seek by zero returns the current position, which right after the header is the number
        // of bytes written so far. Formats that do their own output have no such position.
        if (Ctx->pb && !(Ctx->oformat->flags & AVFMT_NOFILE))
            File.HeaderSize = av::avio_seek(Ctx->pb, 0, SEEK_CUR);
        if (std::strcmp(Ctx->oformat->name, "rtp") != 0) WantSdp = false;
    }
    return 0;
}

// ---- Reports ----

void TCustomFFmpeg::DumpStreamMapping() {
    for (int32_t I = 0; I < OutputFiles.Count(); ++I) {
        if (Joined && I > 0) break;
        AVFormatContext* Ctx = OutputFiles[I]->Ctx.get();
        av::av_dump_format(Ctx, I, OutputFiles[I]->FileName.c_str(), 1);
    }
    FFLogger()->Log(this, llInfo, "Stream mapping:");
    // The graph number is added only when there is more than one graph to tell apart.
    auto GraphSuffix = [this](const TFilterGraph* Graph) {
        return FilterGraphs.Count() > 1 && Graph ? Format(" (graph %d)", Graph->Index) : std::string();
    };
    // Only graphs with a description are listed here; streams with a simple graph appear below as
    // a direct source-to-output line.
    for (auto& Ist : InputStreams)
        for (TInputFilter* Filter : Ist->Filters)
            if (Filter->Graph && Filter->Graph->GraphDesc)
                FFLogger()->Log(this, llInfo,
                                Format("  Stream #%d:%d (%s) -> %s", Ist->FileIndex, Ist->Stream->index,
                                       CodecName(Ist->Decoder), Filter->Name) +
                                    GraphSuffix(Filter->Graph));
    for (auto& Ost : OutputStreams) {
        // All blocks of a join write to the first file, so its number is shown whatever the
        // stream's own index says.
        const int32_t File = Joined ? 0 : Ost->FileIndex;
        if (!Ost->AttachmentFileName.empty()) {
            FFLogger()->Log(this, llInfo,
                            Format("  File %s -> Stream #%d:%d", Ost->AttachmentFileName, File, Ost->Index));
            continue;
        }
        // The output of a complex graph may mix several inputs, so the graph output's name stands
        // where a source stream would be shown.
        if (Ost->Filter && Ost->Filter->Graph && Ost->Filter->Graph->GraphDesc &&
            !Ost->Filter->Name.empty()) {
            FFLogger()->Log(this, llInfo,
                            Format("  %s", Ost->Filter->Name) + GraphSuffix(Ost->Filter->Graph) +
                                Format(" -> Stream #%d:%d (%s)", File, Ost->Index, CodecName(Ost->Encoder)));
            continue;
        }
        if (Ost->SourceIndex < 0) continue;
        const TInputStream& Ist = *InputStreams[Ost->SourceIndex];
        std::string Line =
            Format("  Stream #%d:%d -> #%d:%d", Ist.FileIndex, Ist.Stream->index, File, Ost->Index);
        // The stream used for synchronisation is mentioned only when it differs from the source.
        if (Ost->SyncIst && Ost->SyncIst != &Ist)
            Line += Format(" [sync #%d:%d]", Ost->SyncIst->FileIndex, Ost->SyncIst->Stream->index);
        if (Ost->StreamCopy)
            Line += " (copy)";
        else
            Line += Format(" (%s -> %s)", CodecName(Ist.Decoder), CodecName(Ost->Encoder));
        Line += Format(" (%s)", MediaTypeText(Ost->Stream->codecpar->codec_type));
        FFLogger()->Log(this, llInfo, Line);
    }
}

// Describes all outputs in one session description. TranscodeInit calls it after the headers are
// written, and only if WantSdp is still set.
void TCustomFFmpeg::PrintSdp() {
    std::vector<AVFormatContext*> Contexts;
    try {
        for (auto& File : OutputFiles) Contexts.push_back(File->Ctx.get());
    } catch (const std::bad_alloc&) {
        FatalError("av_malloc failed");
    }
    char Sdp[2048] = "";
    av::av_sdp_create(Contexts.data(), int(Contexts.size()), Sdp, sizeof Sdp);
    // The loop below trims line ends and other trailing control characters. Its cast to unsigned
    // matters where char is signed: bytes above 127 would be negative and be cut off as well.
    std::string Text = Sdp;
    while (!Text.empty() && static_cast<unsigned char>(Text.back()) <= ' ') Text.pop_back();
    FFLogger()->Log(this, llInfo, "SDP:\r\n" + Text);
}

}  // namespace corvane
