// Opening the inputs of a task: the demuxer, its streams and their decoders.
#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "base/MediaOpener.h"
#include "transcoder/FFmpegOpt.h"
#include "transcoder/InputDescription.h"

namespace corvane {
namespace {

// Leads each stream of a probed input back to its first packet through the container's index.
int BackToFirstPacket(AVFormatContext* Ctx) {
    const int64_t Start = Ctx->start_time != AV_NOPTS_VALUE ? Ctx->start_time : 0;
    return av::avformat_seek_file(Ctx, -1, INT64_MIN, Start, Start, 0);
}

// The last value of a per-stream option whatever its specifier.
const TSpecifierValue* LastValue(const TSpecifierArray& Values) {
    return Values.Empty() ? nullptr : &Values.Last();
}

bool DemuxerHasOption(const AVInputFormat* Demuxer, const char* Name) {
    return Demuxer && Demuxer->priv_class &&
           av::av_opt_find(const_cast<AVClass**>(&Demuxer->priv_class), Name, nullptr, 0,
                           AV_OPT_SEARCH_FAKE_OBJ);
}

// The id of the decoder named by the last "-c" entry whose specifier is exactly Wanted.
const TSpecifierValue* ForcedCodecName(const TSpecifierArray& CodecNames, const char* Wanted) {
    const TSpecifierValue* Found = nullptr;
    for (const TSpecifierValue& V : CodecNames)
        if (V.Specifier == Wanted) Found = &V;
    return Found;
}

// The subtitle stream of a DVD title with the given id (0x20 for the first subpicture track).
const AVStream* SubtitleStreamOf(const AVFormatContext* Ctx, int ID) {
    for (unsigned I = 0; I < Ctx->nb_streams; ++I)
        if (Ctx->streams[I]->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE && Ctx->streams[I]->id == ID)
            return Ctx->streams[I];
    return nullptr;
}

}  // namespace

uint32_t CodecTagFromText(const std::string& Text) {
    char* End = nullptr;
    const unsigned long Tag = std::strtoul(Text.c_str(), &End, 0);
    if (*End == 0) return static_cast<uint32_t>(Tag);
    uint8_t C[4] = {};
    for (size_t I = 0; I < 4 && I < Text.size(); ++I) C[I] = static_cast<uint8_t>(Text[I]);
    return FourCC(C[0], C[1], C[2], C[3]);
}

const TSpecifierValue* TCustomFFmpegOpt::MatchStreamOption(const TSpecifierArray& Values,
                                                           AVFormatContext* Ctx, AVStream* Stream) {
    int Error = 0;
    const TSpecifierValue* V = MatchPerStream(Values, Ctx, Stream, Error);
    if (Error < 0) FatalError(ErrorText("check_stream_specifier", Error));
    return V;
}

const AVCodec* TCustomFFmpegOpt::FindCodecOrDie(const std::string& Name, AVMediaType Type, bool Encoder) {
    const char* Kind = Encoder ? "encoder" : "decoder";
    const AVCodec* Codec = Encoder ? av::avcodec_find_encoder_by_name(Name.c_str())
                                   : av::avcodec_find_decoder_by_name(Name.c_str());
    if (!Codec) {
        // The name of a codec rather than of one of its encoders or decoders.
        if (const AVCodecDescriptor* D = av::avcodec_descriptor_get_by_name(Name.c_str())) {
            Codec = Encoder ? av::avcodec_find_encoder(D->id) : av::avcodec_find_decoder(D->id);
            if (Codec)
                FFLogger()->LogFmt(this, llVerbose, "Matched %s \"%s\" for codec \"%s\".", Kind, Codec->name,
                                   D->name);
        }
    }
    if (!Codec) FatalErrorFmt("Unknown %s \"%s\"", Kind, Name);
    if (Codec->type != Type) FatalErrorFmt("Invalid %s type \"%s\"", Kind, Name);
    return Codec;
}

const AVCodec* TCustomFFmpegOpt::ChooseDecoder(TFileOptionContext& Context, AVFormatContext* Ctx,
                                               AVStream* Stream) {
    if (const TSpecifierValue* V = MatchStreamOption(Context.CodecNames, Ctx, Stream)) {
        const AVCodec* Codec =
            FindCodecOrDie(std::get<std::string>(V->Value), Stream->codecpar->codec_type, false);
        Stream->codecpar->codec_id = Codec->id;
        return Codec;
    }
    return av::avcodec_find_decoder(Stream->codecpar->codec_id);
}

bool TCustomFFmpegOpt::GuessInputChannelLayout(TInputStream& Ist) {
    return GuessInputChannelLayout(Ist, Ist.CodecContext->ch_layout);
}

bool TCustomFFmpegOpt::GuessInputChannelLayout(TInputStream& Ist, AVChannelLayout& Guessed) {
    if (Guessed.order != AV_CHANNEL_ORDER_UNSPEC) return true;
    AVChannelLayout Layout{};
    if (Guessed.nb_channels > 0) av::av_channel_layout_default(&Layout, Guessed.nb_channels);
    if (Layout.order == AV_CHANNEL_ORDER_UNSPEC) return false;
    av::av_channel_layout_uninit(&Guessed);
    Guessed = Layout;
    char Text[256] = "";
    av::av_channel_layout_describe(&Layout, Text, sizeof Text);
    FFLogger()->LogFmt(this, llWarning, "Guessed Channel Layout for  Input Stream #%d.%d : %s", Ist.FileIndex,
                       Ist.Stream->index, Text);
    return true;
}

void TCustomFFmpegOpt::AddInputStreams(TFileOptionContext& Context, AVFormatContext* Ctx) {
    for (unsigned I = 0; I < Ctx->nb_streams; ++I) {
        AVStream* St = Ctx->streams[I];
        InputStreams.Append(NewRecord<TInputStream>());
        TInputStream& Ist = *InputStreams.Last();
        Ist.FileIndex = InputFiles.Count();
        Ist.Stream = St;
        Ist.Discard = 1;
        St->discard = AVDISCARD_ALL;  // until an output uses it

        Ist.TsScale = StreamOption<double>(Context.TsScale, Ctx, St, 1.0);
        if (const TSpecifierValue* Tag = MatchStreamOption(Context.CodecTags, Ctx, St))
            St->codecpar->codec_tag = CodecTagFromText(std::get<std::string>(Tag->Value));
        Ist.Decoder = ChooseDecoder(Context, Ctx, St);
        Ist.DecoderOpts =
            FilterCodecOptions(Context.Group->CodecOpts.Get(), St->codecpar->codec_id, Ctx, St, Ist.Decoder);
        Ist.ReinitFilters = StreamOption<int32_t>(Context.ReinitFilters, Ctx, St, -1);
        Ist.FilterInRescaleDeltaLast = AV_NOPTS_VALUE;
        Ist.Demuxed = TStreamFacts::Of(St);

        // The stream's description as a decoder context, from what the demuxer
        // and the probing found. The decoder's own state comes only when it
        // opens (OpenInputDecoder): an input that waits for its turn holds none.
        Ist.CodecContext.reset(av::avcodec_alloc_context3(nullptr));
        if (!Ist.CodecContext) FatalError("av_mallocz() failed");
        AVCodecContext* Dec = Ist.CodecContext.get();
        if (const int Ret = av::avcodec_parameters_to_context(Dec, St->codecpar); Ret < 0)
            FatalError(ErrorText("avcodec_parameters_to_context", Ret));
        Dec->pkt_timebase = St->time_base;
        Dec->time_base = av::av_stream_get_codec_timebase(St);

        switch (St->codecpar->codec_type) {
            case AVMEDIA_TYPE_VIDEO:
                Ist.ResampleHeight = Dec->height;
                Ist.ResampleWidth = Dec->width;
                Ist.ResamplePixFmt = Dec->pix_fmt;
                if (const TSpecifierValue* Rate = MatchStreamOption(Context.FrameRates, Ctx, St)) {
                    const std::string& Text = std::get<std::string>(Rate->Value);
                    if (av::av_parse_video_rate(&Ist.FrameRate, Text.c_str()) < 0)
                        FatalErrorFmt("Error parsing framerate %s.", Text);
                }
                Ist.TopFieldFirst = StreamOption<int32_t>(Context.TopFieldFirst, Ctx, St, -1);
                break;
            case AVMEDIA_TYPE_AUDIO:
                GuessInputChannelLayout(Ist);
                Ist.ResampleSampleFmt = Dec->sample_fmt;
                Ist.ResampleSampleRate = Dec->sample_rate;
                Ist.ResampleChannels = Dec->ch_layout.nb_channels;
                av::av_channel_layout_copy(&Ist.ResampleChannelLayout, &Dec->ch_layout);
                break;
            case AVMEDIA_TYPE_DATA:
            case AVMEDIA_TYPE_SUBTITLE:
                Ist.FixSubDuration = StreamOption<int32_t>(Context.FixSubDuration, Ctx, St, 0);
                break;
            default:
                break;
        }
    }
}

void TCustomFFmpegOpt::ChooseDrawnSubtitles(const std::string& FileName, int32_t FirstStream,
                                            int SubtitleID) {
    // A DVD title's chosen subtitles, else the input's first subtitle stream.
    TInputStream* Subtitles = nullptr;
    for (int32_t I = FirstStream; I < InputStreams.Count(); ++I) {
        TInputStream& Ist = *InputStreams[I];
        if (Ist.Stream->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE) continue;
        if (!Subtitles ||
            (SubtitleID != 0 && Ist.Stream->id == SubtitleID && Subtitles->Stream->id != SubtitleID))
            Subtitles = &Ist;
    }
    if (!Subtitles) {
        FFLogger()->LogFmt(this, llWarning, "%s: there are no subtitles to draw over the pictures", FileName);
        return;
    }
    const AVCodecDescriptor* Codec = av::avcodec_descriptor_get(Subtitles->Stream->codecpar->codec_id);
    if (!Codec || !(Codec->props & AV_CODEC_PROP_BITMAP_SUB)) {
        FFLogger()->LogFmt(
            this, llWarning,
            "Subtitles of stream #%d:%d are text, not pictures: they are not drawn over the pictures",
            Subtitles->FileIndex, Subtitles->Stream->index);
        return;
    }
    for (int32_t I = FirstStream; I < InputStreams.Count(); ++I) {
        TInputStream& Ist = *InputStreams[I];
        if (Ist.Stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
            !(Ist.Stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
            Ist.DrawnSubtitles = Subtitles;
    }
}

bool TCustomFFmpegOpt::OutputFileAllowed(const std::string& FileName) {
    if (FileOverwrite && !NoFileOverwrite) return true;
    // A URL of another protocol than plain files ("c:" is a drive letter).
    if (FileName.find(':') != std::string::npos && !(FileName.size() > 1 && FileName[1] == ':') &&
        FileName.rfind("file:", 0) != 0)
        return true;
    if (av::avio_check(FileName.c_str(), 0) < 0) return true;  // it does not exist
    LastErrorText = Format("File \"%s\" already exists. Ignore.", FileName);
    FFLogger()->Log(this, llWarning, LastErrorText);
    return false;
}

int TCustomFFmpegOpt::OpenNamedIO(const std::string& Name, int Flags, AVIOContext** IO) {
    std::string Url, Reason;
    int Ret = LibraryNameOf(Name, Url, Reason);
    if (Ret < 0) return Ret;
    const bool Writing = Flags & AVIO_FLAG_WRITE;
    TBlockingCall Call(Writing ? WriteStartTime : ReadStartTime);
    return OpenMediaIO(IO, Url, Flags, Writing ? &WriteInterrupt : &ReadInterrupt, nullptr);
}

void TCustomFFmpegOpt::DumpAttachmentStream(TInputStream& Ist, const std::string& FileName) {
    AVStream* St = Ist.Stream;
    if (!St->codecpar->extradata || St->codecpar->extradata_size <= 0) {
        FFLogger()->LogFmt(this, llWarning, "No extradata to dump in stream #%d:%d.", Ist.FileIndex,
                           St->index);
        return;
    }
    std::string Name = FileName;
    if (Name.empty()) {
        const AVDictionaryEntry* Tag = av::av_dict_get(St->metadata, "filename", nullptr, 0);
        if (!Tag)
            FatalErrorFmt("No filename specified and no \"filename\" tag in stream #%d:%d.", Ist.FileIndex,
                          St->index);
        Name = Tag->value;
    }
    if (!OutputFileAllowed(Name)) return;

    AVIOContext* Out = nullptr;
    if (OpenNamedIO(Name, AVIO_FLAG_WRITE, &Out) < 0) {
        FFLogger()->LogFmt(this, llError, "Could not open file %s for writing.", Name);
        return;
    }
    TBlockingCall Call(WriteStartTime);
    av::avio_write(Out, St->codecpar->extradata, St->codecpar->extradata_size);
    av::avio_flush(Out);
    CloseMediaIO(&Out);
}

int TCustomFFmpegOpt::SetAsideProbedInput(AVFormatContext* Ctx, int64_t DataStart, std::string& Error) {
    const AVInputFormat* Demuxer = Ctx->iformat;
    // Going back must land on the very packet the probing read first: it needs
    // a seekable stream whose packets carry their own times. Demuxers that
    // seek in their own way (those of text subtitles hold the whole file
    // anyway) are left as they are.
    if (!Ctx->pb || !(Ctx->pb->seekable & AVIO_SEEKABLE_NORMAL) || Demuxer->read_seek2 ||
        (Demuxer->flags & (AVFMT_NOFILE | AVFMT_NOTIMESTAMPS)))
        return 0;
    int Ret;
    if (Demuxer->read_seek) {
        Ret = BackToFirstPacket(Ctx);
    } else if (DataStart >= 0 && !(Demuxer->flags & AVFMT_NO_BYTE_SEEK)) {
        // A stream of packets without an index (program and transport streams,
        // a DVD title): its reading starts over where the header left it.
        Ret = av::avformat_seek_file(Ctx, -1, DataStart, DataStart, DataStart, AVSEEK_FLAG_BYTE);
    } else {
        return 0;
    }
    if (Ret < 0) {
        Error = "could not go back to its start after probing: " + LibraryErrorText(Ret);
        return Ret;
    }
    // Until it is read, neither its stream's buffer nor its file stays open,
    // where the demuxer reads through the context's stream each time (others,
    // as the ISO media one, keep pointers to it of their own).
    const std::string Name = Demuxer->name;
    if (Name == "mpeg" || Name == "mpegts") {
        SuspendInputIO(Ctx);
        return 0;
    }
    return Demuxer->read_seek ? 1 : 0;
}

void TCustomFFmpegOpt::WaitAsDescription(TInputFile& File, std::unique_ptr<TInputReopen> Reopen) {
    TInputFormatPtr Description;
    if (DescribeInput(File.Ctx.get(), Description) < 0) return;
    for (int32_t I = 0; I < File.StreamCount; ++I)
        InputStreams[File.FirstStreamIndex + I]->Stream = Description->streams[I];
    File.Ctx = std::move(Description);
    File.Reopen = std::move(Reopen);
}

void TCustomFFmpegOpt::StartReopening(TInputFile& File) {
    TInputReopen* Recipe = File.Reopen.get();
    if (!Recipe || Recipe->Opening.valid()) return;
    TInputInterrupt& Interrupt = *File.Interrupt;
    // The recipe and the interrupt outlive the opening: the recipe waits for it when it goes.
    auto Open = [this, &Interrupt, Recipe, Name = File.FileName] {
        TInputReopen::TOpened Result;
        AVFormatContext* Ctx = av::avformat_alloc_context();
        if (!Ctx) {
            Result.Ret = AVERROR(ENOMEM);
            return Result;
        }
        Ctx->flags |= AVFMT_FLAG_NONBLOCK;
        Ctx->interrupt_callback = InputReadInterrupt(Interrupt);
        TBlockingCall Call(Interrupt.StartTime);
        Result.Ret = OpenInputContext(&Ctx, Name, Recipe->Demuxer, Recipe->FormatOpts.Ref(), Result.Error);
        Result.Ctx.reset(Ctx);
        if (Result.Ret < 0) return Result;
        TStreamInfoOptions ProbeOptions = StreamInfoOptions(Ctx, Recipe->CodecOpts.Get());
        if (OnFileOpened) OnFileOpened(this, Ctx);
        Result.Ret = av::avformat_find_stream_info(Ctx, ProbeOptions.Sets());
        if (Result.Ret >= 0) Result.Ret = BackToFirstPacket(Ctx);  // as when it was first opened
        return Result;
    };
    try {
        Recipe->Opening = std::async(std::launch::async, Open);
    } catch (const std::system_error&) {
        Recipe->Opening = std::async(std::launch::deferred, Open);  // no thread: opened at its turn
    }
}

int TCustomFFmpegOpt::ReopenInputFile(TInputFile& File, std::string& Error) {
    if (!File.Reopen) return 0;
    StartReopening(File);
    TInputReopen::TOpened Opened = File.Reopen->Opening.get();
    File.Reopen.reset();
    AVFormatContext* Ctx = Opened.Ctx.get();
    const AVFormatContext* Described = File.Ctx.get();
    bool Same = Opened.Ret >= 0 && Ctx->nb_streams == Described->nb_streams;
    for (unsigned I = 0; Same && I < Ctx->nb_streams; ++I)
        Same = Ctx->streams[I]->codecpar->codec_type == Described->streams[I]->codecpar->codec_type &&
               Ctx->streams[I]->codecpar->codec_id == Described->streams[I]->codecpar->codec_id;
    if (!Same) {
        Error = !Opened.Error.empty() ? Opened.Error
                : Opened.Ret < 0      ? ErrorText(File.FileName, Opened.Ret)
                                      : File.FileName + ": its streams changed since it was opened";
        return Opened.Ret < 0 ? Opened.Ret : AVERROR_INVALIDDATA;
    }
    for (unsigned I = 0; I < Ctx->nb_streams; ++I) {
        Ctx->streams[I]->discard = Described->streams[I]->discard;
        InputStreams[File.FirstStreamIndex + int32_t(I)]->Stream = Ctx->streams[I];
    }
    File.Ctx = std::move(Opened.Ctx);
    return 0;
}

int TCustomFFmpegOpt::OpenInputFile(TFileOptionContext& Context, const std::string& OptionText,
                                    const std::string& FileName, const std::string& PresetText) {
    int Ret = ParseFileOptions(Context, OptionText, "input file", PresetText);
    if (Ret < 0) return Ret;
    auto Fail = [this](const std::string& Msg, int Code) {
        LastErrorText = Msg;
        FFLogger()->Log(this, llFatal, Msg);
        return Code;
    };

    if (const std::string Problem = OptionValueProblem(Context); !Problem.empty())
        return Fail(Problem, AVERROR(EINVAL));
    if (const std::string Problem = InputNameProblem(FileName); !Problem.empty())
        return Fail(Problem, AVERROR(EINVAL));

    // Declared before the context, so that it outlives the context and the
    // protocols under it, which keep a copy of the callback that refers to it.
    auto Interrupt = std::make_unique<TInputInterrupt>();
    const AVInputFormat* Demuxer = nullptr;
    if (!Context.Format.empty()) {
        Demuxer = av::av_find_input_format(Context.Format.c_str());
        if (!Demuxer) return Fail(Format("Unknown input format: \"%s\"", Context.Format), AVERROR(EINVAL));
    }
    TInputFormatPtr Input(av::avformat_alloc_context());
    if (!Input) return Fail("avformat_alloc_context() failed", AVERROR(ENOMEM));

    // Stream parameters that demuxers of raw data take as their own options.
    AVDictionary** FormatOpts = Context.Group->FormatOpts.Ref();
    if (const TSpecifierValue* V = LastValue(Context.AudioSampleRates))
        av::av_dict_set_int(FormatOpts, "sample_rate", std::get<int32_t>(V->Value), 0);
    if (const TSpecifierValue* V = LastValue(Context.AudioChannelCounts);
        V && DemuxerHasOption(Demuxer, "channels"))
        av::av_dict_set_int(FormatOpts, "channels", std::get<int32_t>(V->Value), 0);
    if (const TSpecifierValue* V = LastValue(Context.FrameRates); V && DemuxerHasOption(Demuxer, "framerate"))
        av::av_dict_set(FormatOpts, "framerate", std::get<std::string>(V->Value).c_str(), 0);
    if (const TSpecifierValue* V = LastValue(Context.FrameSizes))
        av::av_dict_set(FormatOpts, "video_size", std::get<std::string>(V->Value).c_str(), 0);
    if (const TSpecifierValue* V = LastValue(Context.FramePixFmts))
        av::av_dict_set(FormatOpts, "pixel_format", std::get<std::string>(V->Value).c_str(), 0);

    // Decoders forced for a whole media type fix the codec ids before probing.
    AVFormatContext* Ctx = Input.get();
    const struct {
        const char* Specifier;
        AVMediaType Type;
        AVCodecID* Id;
    } Forced[] = {{"v", AVMEDIA_TYPE_VIDEO, &Ctx->video_codec_id},
                  {"a", AVMEDIA_TYPE_AUDIO, &Ctx->audio_codec_id},
                  {"s", AVMEDIA_TYPE_SUBTITLE, &Ctx->subtitle_codec_id}};
    for (const auto& F : Forced) {
        const TSpecifierValue* Name = ForcedCodecName(Context.CodecNames, F.Specifier);
        *F.Id =
            Name ? FindCodecOrDie(std::get<std::string>(Name->Value), F.Type, false)->id : AV_CODEC_ID_NONE;
    }
    Ctx->flags |= AVFMT_FLAG_NONBLOCK;
    Ctx->interrupt_callback = InputReadInterrupt(*Interrupt);

    // What the opening is given, should the input wait closed and be opened again.
    std::unique_ptr<TInputReopen> Reopen;
    if (InputFiles.Count() >= InputsKeptOpen && Context.StartTime == 0) {
        Reopen = std::make_unique<TInputReopen>();
        Reopen->Demuxer = Demuxer;
        av::av_dict_copy(Reopen->FormatOpts.Ref(), *FormatOpts, 0);
        av::av_dict_copy(Reopen->CodecOpts.Ref(), Context.Group->CodecOpts.Get(), 0);
    }

    std::string OpenError;
    Ctx = Input.release();
    {
        TBlockingCall Call(Interrupt->StartTime);
        Ret = OpenInputContext(&Ctx, FileName, Demuxer, FormatOpts, OpenError);
    }
    // The interrupt check ended the wait: a stop, or nothing within the read timeout.
    auto Waited = [&] {
        return Aborted.load()
                   ? FileName + ": opening was stopped"
                   : Format("%s: nothing came within the read timeout (%d ms)", FileName, ReadTimeout);
    };
    if (Ret == AVERROR_EXIT) return Fail(Waited(), Ret);
    if (Ret < 0) return Fail(OpenError.empty() ? ErrorText(FileName, Ret) : OpenError, Ret);
    Input.reset(Ctx);
    CheckLeftoverOptions(*FormatOpts);
    // The demuxer's header is read: its packets begin here.
    const int64_t DataStart = Ctx->pb ? av::avio_seek(Ctx->pb, 0, SEEK_CUR) : -1;

    for (unsigned I = 0; I < Ctx->nb_streams; ++I) ChooseDecoder(Context, Ctx, Ctx->streams[I]);
    TStreamInfoOptions ProbeOptions = StreamInfoOptions(Ctx, Context.Group->CodecOpts.Get());
    if (OnFileOpened) OnFileOpened(this, Ctx);
    {
        TBlockingCall Call(Interrupt->StartTime);
        Ret = av::avformat_find_stream_info(Ctx, ProbeOptions.Sets());
    }
    if (Ret < 0) {
        Input.reset();
        return Fail(Ret == AVERROR_EXIT ? Waited() : Format("%s: could not find codec parameters", FileName),
                    Ret);
    }
    // A title of a DVD gets its chapters from the plug-in.
    if ((Ret = AddStreamChapters(Ctx)) < 0) {
        Input.reset();
        return Fail(ErrorText(FileName, Ret), Ret);
    }

    int64_t SeekTarget = Context.StartTime;
    if (Ctx->start_time != AV_NOPTS_VALUE) SeekTarget += Ctx->start_time;
    if (Context.StartTime != 0) {
        TBlockingCall Call(Interrupt->StartTime);
        if (av::avformat_seek_file(Ctx, -1, INT64_MIN, SeekTarget, SeekTarget, 0) < 0)
            FFLogger()->LogFmt(this, llWarning, "%s: could not seek to position %.3f", FileName,
                               static_cast<double>(SeekTarget) / AV_TIME_BASE);
    }

    // What the address asks of the decoding (a DVD title's chosen settings) comes from its opener.
    const TDecodingHints Hints = DecodingHintsOf(Ctx);
    // The demuxer learns of a title's subtitles at their first picture, which
    // may come long after what the probing read: the stream of the chosen
    // subtitles is made at once, so that they can be drawn from wherever they begin.
    if (Context.BurnSubtitles && Hints.SubtitleID != 0 && !SubtitleStreamOf(Ctx, Hints.SubtitleID)) {
        AVStream* St = av::avformat_new_stream(Ctx, nullptr);
        if (!St) FatalError("av_mallocz() failed");
        St->id = Hints.SubtitleID;
        St->time_base = AVRational{1, 90000};
        St->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
        St->codecpar->codec_id = AV_CODEC_ID_DVD_SUBTITLE;
    }

    // A failure while the streams are added leaves none of this input behind.
    const int32_t StreamsBefore = InputStreams.Count();
    try {
        AddInputStreams(Context, Ctx);
    } catch (...) {
        while (InputStreams.Count() > StreamsBefore) InputStreams.Delete(InputStreams.Count() - 1);
        throw;
    }

    for (int32_t I = StreamsBefore; I < InputStreams.Count(); ++I) {
        TInputStream& Ist = *InputStreams[I];
        if (Ist.Stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) Ist.Deinterlace = Hints.Deinterlace;
        if (Ist.Stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) Ist.DownmixChannels = Hints.AudioChannels;
    }
    if (Context.BurnSubtitles) ChooseDrawnSubtitles(FileName, StreamsBefore, Hints.SubtitleID);

    const int Index = InputFiles.Count();
    // The inputs after the first (a join reads them one after the other, each
    // maybe long after it was opened) keep their description, not the probing's read-ahead.
    // Where it went back to its start through its index, an input beyond the
    // ones kept open waits closed as its description when it is opened again
    // the same way: a local file, opened as it stands (no decoder forced,
    // nothing the opener adds).
    bool WaitsClosed = false;
    if (std::string Error; Index > 0 && Context.StartTime == 0) {
        TBlockingCall Call(Interrupt->StartTime);
        if ((Ret = SetAsideProbedInput(Ctx, DataStart, Error)) < 0) {
            while (InputStreams.Count() > StreamsBefore) InputStreams.Delete(InputStreams.Count() - 1);
            return Fail(FileName + ": " + Error, Ret);
        }
        WaitsClosed = Ret == 1 && Reopen && IsReopenableInput(Ctx) && Context.CodecNames.Count() == 0 &&
                      !Context.BurnSubtitles && !Hints.Deinterlace && Hints.AudioChannels == 0;
    }
    av::av_dump_format(Ctx, Index, FileName.c_str(), 0);
    // What is read: the rest of the file after the start, or the duration asked for ("-t").
    int64_t Readable = Ctx->duration != AV_NOPTS_VALUE ? Ctx->duration - Context.StartTime : INT64_MAX;
    Readable = std::min(Readable, Context.RecordingTime);
    if (Readable != INT64_MAX && Readable > MaxInputDuration) MaxInputDuration = Readable;

    std::unique_ptr<TInputFile> File;
    try {
        File = NewRecord<TInputFile>();
    } catch (...) {
        while (InputStreams.Count() > StreamsBefore) InputStreams.Delete(InputStreams.Count() - 1);
        throw;
    }
    File->StreamCount = static_cast<int32_t>(Ctx->nb_streams);
    File->FirstStreamIndex = InputStreams.Count() - File->StreamCount;
    File->RateEmu = Context.RateEmu;
    File->StartTime = Context.StartTime;
    File->TsOffset = CopyTs ? Context.InputTsOffset : Context.InputTsOffset - SeekTarget;
    File->RecordingTime = Context.RecordingTime;
    if (Context.RecordingTime != INT64_MAX) {
        // Where the duration ends on the file's timeline once TsOffset is added.
        const int64_t Start = (CopyTs ? SeekTarget : 0) + Context.InputTsOffset;
        if (__builtin_add_overflow(Start, Context.RecordingTime, &File->EndTime)) File->EndTime = INT64_MAX;
    }
    File->Interrupt = std::move(Interrupt);
    File->Ctx = std::move(Input);
    File->FileName = FileName;
    InputFiles.Append(std::move(File));

    for (const TSpecifierValue& Dump : Context.DumpAttachment)
        for (unsigned I = 0; I < Ctx->nb_streams; ++I)
            if (CheckStreamSpecifier(Ctx, Ctx->streams[I], Dump.Specifier) == 1)
                DumpAttachmentStream(
                    *InputStreams[InputFiles.Last()->FirstStreamIndex + static_cast<int32_t>(I)],
                    std::get<std::string>(Dump.Value));
    if (WaitsClosed) WaitAsDescription(*InputFiles.Last(), std::move(Reopen));
    return Index;
}

}  // namespace corvane
