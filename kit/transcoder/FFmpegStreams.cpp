// Output streams: the library stream, its record and encoder context, and the
// per-stream options of each media type.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "transcoder/FFmpegOpt.h"

namespace corvane {
namespace {

// The pointer takes TCodecContextPtr's own deleter, so a context is released the same way
// whichever of the two holds it. A null codec gives a context with generic defaults. A failed
// allocation comes back as a null pointer, which the caller has to test.
TSharedCodecContext NewCodecContext(const AVCodec* Codec) {
    return TSharedCodecContext(av::avcodec_alloc_context3(Codec), TCodecContextPtr::deleter_type());
}

// Null means that no option matched the stream, which differs from an option given as an empty
// string. The result points into the option's stored value, so it must not outlive the option
// array. An option whose value is not text makes std::get throw.
const std::string* TextOption(const TSpecifierValue* V) {
    return V ? &std::get<std::string>(V->Value) : nullptr;
}

}  // namespace

// Leaves one of three states behind: the muxer's default codec id with its encoder, a stream copy
// with neither set, or the encoder named by the user with its id. In the default case Encoder may
// stay null while codec_id is set, and nothing fails here for that. The stream's codecpar must
// already carry the media type, as both the option match and the guess depend on it.
void TCustomFFmpegOpt::ChooseEncoder(TFileOptionContext& Context, AVFormatContext* Muxer,
                                     TOutputStream& Ost) {
    AVCodecContext* Enc = Ost.CodecContext.get();
    const AVMediaType Type = Ost.Stream->codecpar->codec_type;
    const std::string* Name = TextOption(MatchStreamOption(Context.CodecNames, Muxer, Ost.Stream));
    if (!Name) {
        // The muxer's codec for this media type.
        Enc->codec_id = av::av_guess_codec(Muxer->oformat, nullptr, Muxer->url, nullptr, Type);
        Ost.Encoder = av::avcodec_find_encoder(Enc->codec_id);
    } else if (*Name == "copy") {
        Ost.StreamCopy = 1;
    } else {
        Ost.Encoder = FindCodecOrDie(*Name, Type, true);
        Enc->codec_id = Ost.Encoder->id;
    }
}

// Shared first step of the creators for each media type. It adds the stream to the muxer and the
// record to OutputStreams, settles copy or encode, then builds the context that the caller goes on
// to fill. Callers must take CodecContext from the returned record, since the context is replaced
// on the way. Source is an index into InputStreams, or negative when no input stream feeds the
// output.
TOutputStream& TCustomFFmpegOpt::NewOutputStream(TFileOptionContext& Context, AVFormatContext* Muxer,
                                                 AVMediaType Type, int Source) {
    AVStream* St = av::avformat_new_stream(Muxer, nullptr);
    if (!St) FatalError("Could not alloc stream.");
    St->codecpar->codec_type = Type;  // stream specifiers read it
    // The map is indexed by output stream number; streams past its end keep the id they were
    // created with.
    if (St->index < Context.StreamIdMap.Count()) St->id = Context.StreamIdMap[St->index];

    OutputStreams.Append(NewRecord<TOutputStream>());
    TOutputStream& Ost = *OutputStreams.Last();
    // The count serves as the index of the file being set up, so that file must join OutputFiles
    // after its streams are made. With one file already in the list, its streams get 1.
    Ost.FileIndex = OutputFiles.Count();
    Ost.Index = St->index;
    Ost.Stream = St;
    Ost.LastPts = Ost.LastDts = AV_NOPTS_VALUE;
    // A provisional context without a codec, there to give ChooseEncoder a place to put the codec
    // id. It is replaced as soon as the encoder is known.
    Ost.CodecContext = NewCodecContext(nullptr);
    if (!Ost.CodecContext) FatalError("av_mallocz() failed");
    Ost.CodecContext->codec_type = Type;

    ChooseEncoder(Context, Muxer, Ost);
    if (Ost.Encoder) {
        Ost.EncoderOpts =
            FilterCodecOptions(Context.Group->CodecOpts.Get(), Ost.Encoder->id, Muxer, St, Ost.Encoder);
        Ost.EncoderChosen = 1;
    }
    // A context with the chosen encoder's defaults; the codec the muxer proposed
    // stays named even when no encoder exists for it.
    const AVCodecID CodecId = Ost.CodecContext->codec_id;
    // Assigning here drops the provisional context, which is why its codec id was saved first. For
    // a copy, or when no encoder was found, Encoder is null and the new context knows neither type
    // nor id, so both are set again below.
    Ost.CodecContext = NewCodecContext(Ost.Encoder);
    if (!Ost.CodecContext) FatalError("av_mallocz() failed");
    AVCodecContext* Enc = Ost.CodecContext.get();
    Enc->codec_type = Type;
    Enc->codec_id = CodecId;
    Ost.CodecContextNeedsClose = 1;

    // INT64_MAX stands for no frame limit, and -1 below for an option that was not given.
    Ost.MaxFrames = StreamOption<int64_t>(Context.MaxFrames, Muxer, St, INT64_MAX);
    Ost.CopyPriorStart = StreamOption<int32_t>(Context.CopyPriorStart, Muxer, St, -1);

    if (const std::string* List = TextOption(MatchStreamOption(Context.BitstreamFilters, Muxer, St))) {
        size_t Start = 0;
        // The names are split at commas and kept in the order given. For "a,b" the first pass
        // takes "a" and moves Start to 2, the second takes "b" and sets Start to 4, past the size
        // of 3, which ends the loop. Because Start may equal the size, a trailing comma yields an
        // empty name, which is refused as an unknown filter.
        while (Start <= List->size()) {
            const size_t Comma = List->find(',', Start);
            const std::string Name =
                List->substr(Start, Comma == std::string::npos ? std::string::npos : Comma - Start);
            Start = Comma == std::string::npos ? List->size() + 1 : Comma + 1;
            const AVBitStreamFilter* Filter = av::av_bsf_get_by_name(Name.c_str());
            if (!Filter) FatalErrorFmt("Unknown bitstream filter \"%s\"", Name);
            AVBSFContext* Bsf = nullptr;
            if (av::av_bsf_alloc(Filter, &Bsf) < 0) FatalError("av_mallocz() failed");
            Ost.BitstreamFilters.emplace_back(Bsf);
        }
    }
    if (const std::string* Tag = TextOption(MatchStreamOption(Context.CodecTags, Muxer, St)))
        Enc->codec_tag = CodecTagFromText(*Tag);

    const double Quality = StreamOption<double>(Context.QScale, Muxer, St, -1.0);
    // Zero is a valid quality, so a negative number marks the missing option. The encoder expects
    // lambda units: with FF_QP2LAMBDA at 118, a quality of 2 is stored as 236. The progress report
    // divides by the same factor to show q.
    if (Quality >= 0) {
        Enc->flags |= AV_CODEC_FLAG_QSCALE;
        Enc->global_quality = static_cast<int>(FF_QP2LAMBDA * Quality);
    }
    // Such containers keep codec headers once in the file header, so the encoder has to put them
    // in extradata instead of in the packets.
    if (Muxer->oformat->flags & AVFMT_GLOBALHEADER) Enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    // The scaler and resampler settings of the file's options.
    int64_t Value = 0;
    double Scale = 1;
    // Each default below stands unless the option is read successfully; a failed lookup leaves the
    // field as it is.
    Ost.SwsFlags = SWS_BICUBIC;
    if (SwsContext* Sws = Context.Group->SwsOpts.get();
        Sws && av::av_opt_get_int(Sws, "sws_flags", 0, &Value) >= 0)
        Ost.SwsFlags = Value;
    Ost.SwrFilterType = SWR_FILTER_TYPE_KAISER;
    Ost.SwrDitherMethod = 0;
    Ost.SwrDitherScale = 1;
    if (SwrContext* Swr = Context.Group->SwrOpts.get()) {
        if (av::av_opt_get_int(Swr, "filter_type", 0, &Value) >= 0) Ost.SwrFilterType = Value;
        if (av::av_opt_get_int(Swr, "dither_method", 0, &Value) >= 0) Ost.SwrDitherMethod = Value;
        if (av::av_opt_get_double(Swr, "dither_scale", 0, &Scale) >= 0) Ost.SwrDitherScale = Scale;
    }

    Ost.SourceIndex = Source;
    // Using an input stream as a source also switches it on: its own discard flag is cleared and
    // the demuxer is told to deliver its packets.
    if (Source >= 0) {
        TInputStream& Ist = *InputStreams[Source];
        Ost.SyncIst = &Ist;
        Ist.Discard = 0;
        Ist.Stream->discard = AVDISCARD_NONE;
    }
    return Ost;
}

// Dest must have room for 64 values. The loop stops after the value at index 63 before looking for
// another comma, so text beyond it is ignored. A shorter list is fatal and reports the last index
// read: "8,16,19" fails at coeff 2.
void TCustomFFmpegOpt::ParseMatrixCoeffs(uint16_t* Dest, const std::string& Text) {
    const char* P = Text.c_str();
    for (int I = 0;; ++I) {
        Dest[I] = static_cast<uint16_t>(std::atoi(P));
        if (I == 63) break;
        P = std::strchr(P, ',');
        if (!P) FatalErrorFmt("Syntax error in matrix \"%s\" at coeff %d", Text, I);
        ++P;
    }
}

TOutputStream& TCustomFFmpegOpt::NewVideoStream(TFileOptionContext& Context, AVFormatContext* Muxer,
                                                int Source) {
    TOutputStream& Ost = NewOutputStream(Context, Muxer, AVMEDIA_TYPE_VIDEO, Source);
    AVStream* St = Ost.Stream;
    AVCodecContext* Enc = Ost.CodecContext.get();
    auto Text = [&](const TSpecifierArray& Values) {
        return TextOption(MatchStreamOption(Values, Muxer, St));
    };

    // Parsed before the copy check, so a given frame rate is recorded for copied streams too. The
    // encoder settings further down are skipped for them.
    if (const std::string* Rate = Text(Context.FrameRates))
        if (av::av_parse_video_rate(&Ost.FrameRate, Rate->c_str()) < 0)
            FatalErrorFmt("Invalid framerate value: %s", *Rate);
    if (Ost.StreamCopy) {
        Ost.CopyInitialNonKeyframes = StreamOption<int32_t>(Context.CopyInitialNonKeyframes, Muxer, St, 0);
        return Ost;
    }

    if (const std::string* Size = Text(Context.FrameSizes))
        if (av::av_parse_video_size(&Enc->width, &Enc->height, Size->c_str()) < 0)
            FatalErrorFmt("Invalid frame size: %s.", *Size);
    if (const std::string* Aspect = Text(Context.FrameAspectRatios)) {
        AVRational Ratio{0, 0};
        // av_parse_ratio accepts zero, negative and infinite ratios as valid, hence the extra
        // tests on both terms. "16:9" ends up as about 1.778.
        if (av::av_parse_ratio(&Ratio, Aspect->c_str(), 255, 0, nullptr) < 0 || Ratio.num <= 0 ||
            Ratio.den <= 0)
            FatalErrorFmt("Invalid aspect ratio: %s", *Aspect);
        Ost.FrameAspectRatio = static_cast<float>(av_q2d(Ratio));
    }
    Enc->bits_per_raw_sample = FrameBitsPerRawSample;
    if (const std::string* PixFmt = Text(Context.FramePixFmts)) {
        std::string Name = *PixFmt;
        // A leading '+' sets KeepPixFmt and is cut off before the lookup: "+yuv420p" looks up
        // "yuv420p". A bare "+" sets the flag and leaves the context's format alone.
        if (!Name.empty() && Name[0] == '+') {
            Ost.KeepPixFmt = 1;
            Name.erase(0, 1);
        }
        if (!Name.empty()) {
            Enc->pix_fmt = av::av_get_pix_fmt(Name.c_str());
            if (Enc->pix_fmt == AV_PIX_FMT_NONE) FatalErrorFmt("Unknown pixel format requested: %s.", Name);
        }
    }
    St->sample_aspect_ratio = Enc->sample_aspect_ratio;
    if (IntraOnly) Enc->gop_size = 0;

    // Holding the addresses of the context's two matrix pointers lets one loop allocate and fill
    // both tables.
    const struct {
        const TSpecifierArray& Values;
        uint16_t** Matrix;
        const char* Error;
    } Matrices[] = {
        {Context.IntraMatrices, &Enc->intra_matrix, "Could not allocate memory for intra matrix."},
        {Context.InterMatrices, &Enc->inter_matrix, "Could not allocate memory for inter matrix."}};
    for (const auto& M : Matrices)
        if (const std::string* Coeffs = Text(M.Values)) {
            // The context owns the table from here on, whatever the parse gives.
            *M.Matrix = static_cast<uint16_t*>(av::av_mallocz(sizeof(uint16_t) * 64));
            if (!*M.Matrix) FatalError(M.Error);
            ParseMatrixCoeffs(*M.Matrix, *Coeffs);
        }

    if (const std::string* Overrides = Text(Context.RcOverrides)) {
        const char* P = Overrides->c_str();
        // Entries are "start,end,q" separated by '/'. A positive q is a fixed quantiser; otherwise
        // its negated value is a percentage for the quality factor. "0,100,5/101,200,-50" gives
        // qscale 5 with factor 1.0, then qscale 0 with factor 0.5. A trailing '/' leaves an empty
        // entry, which is a parse error.
        for (int I = 0; P; ++I) {
            int StartFrame, EndFrame, Q;
            if (std::sscanf(P, "%d,%d,%d", &StartFrame, &EndFrame, &Q) != 3)
                FatalError("error parsing rc_override");
            // The result goes to a separate pointer first, so that on failure the context still
            // holds the old array. The count is raised after the new entry is filled in.
            auto* Grown =
                static_cast<RcOverride*>(av::av_realloc_array(Enc->rc_override, I + 1, sizeof(RcOverride)));
            if (!Grown) FatalError("Could not allocate memory for rc_override.");
            Enc->rc_override = Grown;
            RcOverride& O = Enc->rc_override[I];
            O.start_frame = StartFrame;
            O.end_frame = EndFrame;
            O.qscale = Q > 0 ? Q : 0;
            O.quality_factor = Q > 0 ? 1.0f : -Q / 100.0f;
            Enc->rc_override_count = I + 1;
            P = std::strchr(P, '/');
            if (P) ++P;
        }
    }
    // The encoder takes the precision as an offset from 8 bits: 8 becomes 0 and 10 becomes 2.
    Enc->intra_dc_precision = IntraDcPrecision - 8;
    if (DoPsnr) Enc->flags |= AV_CODEC_FLAG_PSNR;

    // A bit mask: 1 is the first pass, 2 the second, and 3 sets both flags. The flag is also
    // appended to the encoder's options, because an absolute "flags" value there would replace the
    // context's bits when it is applied. Appending turns "+ilme" into "+ilme+pass1".
    const int32_t Pass = StreamOption<int32_t>(Context.Pass, Muxer, St, 0);
    if (Pass & 1) {
        Enc->flags |= AV_CODEC_FLAG_PASS1;
        av::av_dict_set(Ost.EncoderOpts.Ref(), "flags", "+pass1", AV_DICT_APPEND);
    }
    if (Pass & 2) {
        Enc->flags |= AV_CODEC_FLAG_PASS2;
        av::av_dict_set(Ost.EncoderOpts.Ref(), "flags", "+pass2", AV_DICT_APPEND);
    }
    if (const std::string* Prefix = Text(Context.PassLogFiles)) Ost.LogFilePrefix = *Prefix;
    if (const std::string* KeyFrames = Text(Context.ForcedKeyFrames)) Ost.ForcedKeyFrames = *KeyFrames;
    Ost.ForceFps = StreamOption<int32_t>(Context.ForceFps, Muxer, St, 0);
    Ost.TopFieldFirst = StreamOption<int32_t>(Context.TopFieldFirst, Muxer, St, -1);
    const std::string* Chain = Text(Context.Filters);
    // The "null" filter passes frames through unchanged, so an encoded video stream has a chain
    // even when none was asked for.
    Ost.AvFilter = Chain ? *Chain : "null";
    return Ost;
}

// For a copied stream the function returns before any encoder setting, filter or channel map is
// read, so those options have no effect on it.
TOutputStream& TCustomFFmpegOpt::NewAudioStream(TFileOptionContext& Context, AVFormatContext* Muxer,
                                                int Source) {
    TOutputStream& Ost = NewOutputStream(Context, Muxer, AVMEDIA_TYPE_AUDIO, Source);
    AVStream* St = Ost.Stream;
    AVCodecContext* Enc = Ost.CodecContext.get();
    Enc->codec_type = AVMEDIA_TYPE_AUDIO;
    if (Ost.StreamCopy) return Ost;

    if (const TSpecifierValue* Channels = MatchStreamOption(Context.AudioChannelCounts, Muxer, St)) {
        // A channel count without a layout; the graph's output gives it the default one.
        av::av_channel_layout_uninit(&Enc->ch_layout);
        Enc->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
        Enc->ch_layout.nb_channels = std::get<int32_t>(Channels->Value);
    }
    if (const std::string* Name = TextOption(MatchStreamOption(Context.SampleFmts, Muxer, St))) {
        Enc->sample_fmt = av::av_get_sample_fmt(Name->c_str());
        if (Enc->sample_fmt == AV_SAMPLE_FMT_NONE) FatalErrorFmt("Invalid sample format \"%s\"", *Name);
    }
    // Without a matching option the context keeps the rate it already has.
    Enc->sample_rate = StreamOption<int32_t>(Context.AudioSampleRates, Muxer, St, Enc->sample_rate);
    const std::string* Chain = TextOption(MatchStreamOption(Context.Filters, Muxer, St));
    Ost.AvFilter = Chain ? *Chain : "anull";

    const TInputStream* Ist = Source >= 0 ? InputStreams[Source].get() : nullptr;
    for (const TChannelMapEntry& M : Context.AudioChannelMaps) {
        // A channel index of -1 names no input channel, so its source is not compared. Any other
        // entry must name this stream's input file and stream, and can't match when there is no
        // source. For the output file and stream numbers, -1 matches any.
        const bool OtherSource = M.ChannelIndex != -1 && (!Ist || M.FileIndex != Ist->FileIndex ||
                                                          M.StreamIndex != Ist->Stream->index);
        if (OtherSource || (M.OutputFileIndex != -1 && M.OutputFileIndex != Ost.FileIndex) ||
            (M.OutputStreamIndex != -1 && M.OutputStreamIndex != Ost.Index))
            continue;
        // The map has room for 32 channels and keeps the order of the entries: channels 1 and then
        // 0 give {1, 0} with a count of 2.
        if (Ost.AudioChannelsMapped < 32)
            Ost.AudioChannelsMap[Ost.AudioChannelsMapped++] = M.ChannelIndex;
        else
            FFLogger()->LogFmt(this, llFatal, "Max channel mapping for output %d.%d reached", Ost.FileIndex,
                               Ost.Index);
    }
    return Ost;
}

TOutputStream& TCustomFFmpegOpt::NewDataStream(TFileOptionContext& Context, AVFormatContext* Muxer,
                                               int Source) {
    TOutputStream& Ost = NewOutputStream(Context, Muxer, AVMEDIA_TYPE_DATA, Source);
    // The choice was made in NewOutputStream, so a data stream needs "copy" given as its codec;
    // leaving the codec out ends here as well.
    if (!Ost.StreamCopy) FatalError("Data stream encoding not supported yet (only streamcopy)");
    return Ost;
}

TOutputStream& TCustomFFmpegOpt::NewAttachmentStream(TFileOptionContext& Context, AVFormatContext* Muxer,
                                                     int Source) {
    TOutputStream& Ost = NewOutputStream(Context, Muxer, AVMEDIA_TYPE_ATTACHMENT, Source);
    // Set after the common setup, so an attachment counts as a copy whatever ChooseEncoder settled
    // on.
    Ost.StreamCopy = 1;
    return Ost;
}

TOutputStream& TCustomFFmpegOpt::NewSubtitleStream(TFileOptionContext& Context, AVFormatContext* Muxer,
                                                   int Source) {
    TOutputStream& Ost = NewOutputStream(Context, Muxer, AVMEDIA_TYPE_SUBTITLE, Source);
    AVCodecContext* Enc = Ost.CodecContext.get();
    Enc->codec_type = AVMEDIA_TYPE_SUBTITLE;
    // Read ahead of the copy check, so the field is filled for copied and encoded subtitles alike,
    // whereas the frame size below concerns the encoder alone.
    Ost.CopyInitialNonKeyframes =
        StreamOption<int32_t>(Context.CopyInitialNonKeyframes, Muxer, Ost.Stream, 0);
    if (Ost.StreamCopy) return Ost;
    if (const std::string* Size = TextOption(MatchStreamOption(Context.FrameSizes, Muxer, Ost.Stream)))
        if (av::av_parse_video_size(&Enc->width, &Enc->height, Size->c_str()) < 0)
            FatalErrorFmt("Invalid frame size: %s.", *Size);
    return Ost;
}

}  // namespace corvane
