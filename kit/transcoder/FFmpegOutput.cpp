// Opening the output of a task: its muxer, the choice of the streams it gets
// (maps, automatic choice, complex-graph outputs, attachments), its file,
// metadata and chapters, and the join of several inputs into one output.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

#include "base/MediaOpener.h"
#include "base/UnicodeProtocol.h"
#include "transcoder/FFmpegOpt.h"

namespace corvane {
namespace {

// The input streams the automatic choice gives an output, as indexes in InputStreams (-1: none).
struct TAutoChoice {
    int Video = -1;
    int Audio = -1;
    int Subtitle = -1;
};

// Both the explicit maps and the joined inputs ask this, so a disabled type drops even a stream
// that was mapped by hand, without an error. Attachments have no switch of their own and fall
// under the default.
bool TypeDisabled(const TFileOptionContext& Context, AVMediaType Type) {
    switch (Type) {
        case AVMEDIA_TYPE_VIDEO:
            return Context.VideoDisable;
        case AVMEDIA_TYPE_AUDIO:
            return Context.AudioDisable;
        case AVMEDIA_TYPE_SUBTITLE:
            return Context.SubtitleDisable;
        case AVMEDIA_TYPE_DATA:
            return Context.DataDisable;
        default:
            return false;
    }
}

// The largest picture, the most channels and the first subtitle stream, among
// the streams of input OnlyFile (all inputs when negative).
TAutoChoice ChooseStreams(const TCustomFFmpegOpt& Task, const TFileOptionContext& Context,
                          const AVOutputFormat* Muxer, int OnlyFile) {
    TAutoChoice Choice;
    auto Candidate = [&](const TInputStream& Ist, AVMediaType Type) {
        return (OnlyFile < 0 || Ist.FileIndex == OnlyFile) && Ist.Stream->codecpar->codec_type == Type;
    };
    // A muxer that names no default video codec gets no picture stream by itself; one can still be
    // mapped.
    if (!Context.VideoDisable && Muxer->video_codec != AV_CODEC_ID_NONE) {
        // A muxer that takes attached pictures answers "APIC" for its video codec.
        const uint32_t Answer = static_cast<uint32_t>(av::avformat_query_codec(Muxer, Muxer->video_codec, 0));
        const bool PicturesOnly = Answer == FourCC('A', 'P', 'I', 'C');
        // The test below is strict and starts from 0, so a stream of unknown size (0x0) is never
        // taken and among equals the first one stays. For example 1920x1080 scores 2073600 and
        // beats 1280x720 with 921600.
        int64_t Best = 0;
        for (int32_t I = 0; I < Task.InputStreams.Count(); ++I) {
            const TInputStream& Ist = *Task.InputStreams[I];
            if (!Candidate(Ist, AVMEDIA_TYPE_VIDEO)) continue;
            const bool Picture = Ist.Stream->disposition & AV_DISPOSITION_ATTACHED_PIC;
            // The width is widened before the multiplication, so that large sizes cannot overflow
            // an int.
            int64_t Score = static_cast<int64_t>(Ist.Stream->codecpar->width) * Ist.Stream->codecpar->height;
            // For an ordinary muxer a cover picture counts as a single pixel: a 3000x3000 cover
            // loses to a 320x240 video and is taken only when nothing larger than one pixel is
            // there.
            if (!PicturesOnly && Picture) Score = 1;
            // For a muxer that takes only pictures, real video is passed over and the pictures
            // compete by their true size.
            if (Score > Best && (!PicturesOnly || Picture)) {
                Best = Score;
                Choice.Video = I;
            }
        }
    }
    if (!Context.AudioDisable && Muxer->audio_codec != AV_CODEC_ID_NONE) {
        // As with video, a strict comparison from 0: 6 channels beat 2, the first of two equal
        // streams stays, and a stream that reports no channels is not taken.
        int Best = 0;
        for (int32_t I = 0; I < Task.InputStreams.Count(); ++I) {
            const TInputStream& Ist = *Task.InputStreams[I];
            if (Candidate(Ist, AVMEDIA_TYPE_AUDIO) && Ist.Stream->codecpar->ch_layout.nb_channels > Best) {
                Best = Ist.Stream->codecpar->ch_layout.nb_channels;
                Choice.Audio = I;
            }
        }
    }
    // Naming a subtitle codec for all subtitles asks for a subtitle stream even where the muxer
    // has no default codec for one. Only the plain specifier "s" counts, not one such as "s:0".
    bool SubtitleCodecGiven = false;
    for (const TSpecifierValue& V : Context.CodecNames) SubtitleCodecGiven |= V.Specifier == "s";
    if (!Context.SubtitleDisable && (Muxer->subtitle_codec != AV_CODEC_ID_NONE || SubtitleCodecGiven))
        for (int32_t I = 0; I < Task.InputStreams.Count() && Choice.Subtitle < 0; ++I)
            if (Candidate(*Task.InputStreams[I], AVMEDIA_TYPE_SUBTITLE)) Choice.Subtitle = I;
    return Choice;
}

// How a copied stream looks in a message: its codec and picture or sound format.
std::string CopiedStreamText(const AVCodecParameters* Par) {
    // JoinOneInput also compares two of these texts to decide whether copied streams are alike, so
    // anything added to the text makes joins stricter, and anything removed makes them looser.
    std::string Text = av::avcodec_get_name(Par->codec_id);
    if (Par->codec_type == AVMEDIA_TYPE_VIDEO) {
        // The library gives null for a pixel format it does not know; the text then ends with the
        // size. A known one reads like "h264 1920x1080 yuv420p".
        const char* Pixels = av::av_get_pix_fmt_name(static_cast<AVPixelFormat>(Par->format));
        Text += Format(" %dx%d", Par->width, Par->height) + (Pixels ? std::string(" ") + Pixels : "");
    } else if (Par->codec_type == AVMEDIA_TYPE_AUDIO) {
        Text += Format(" %d Hz %d channels", Par->sample_rate, Par->ch_layout.nb_channels);
    }
    return Text;
}

const char* MediaTypeName(AVMediaType Type) {
    // The library returns null for a type it has no word for, and the result goes into a "%s", so
    // a word is put in its place.
    const char* Text = av::av_get_media_type_string(Type);
    return Text ? Text : "unknown";
}

// A metadata specifier: "g", "c[:index]", "p[:index]" or "s[:stream specifier]"; empty means "g".
struct TMetadataTarget {
    char Type = 'g';
    // Stays 0 when no ":index" is given, so a bare "c" means the first chapter and a bare "p" the
    // first program.
    int Index = 0;
    std::string Stream;
};

// The tail of a name after its last "/" (or "\").
std::string BaseName(const std::string& Name) {
    // The backslash is looked for only when there is no slash at all: "C:\fonts\a.ttf" gives
    // "a.ttf", and a name with neither is returned whole.
    size_t Slash = Name.rfind('/');
    if (Slash == std::string::npos) Slash = Name.rfind('\\');
    return Slash == std::string::npos ? Name : Name.substr(Slash + 1);
}

}  // namespace

// ---- Metadata and chapters ----

namespace {

// Returns false with the message already in LastErrorText and in the log, so the callers only pass
// the failure on. The index is not checked against a file here, because the text alone does not
// tell how many chapters or programs there are.
bool ParseMetadataTarget(TCustomFFmpegOpt& Task, const std::string& Text, TMetadataTarget& Target) {
    auto Fail = [&](const char* Fmt) {
        Task.LastErrorText = Format(Fmt, Text);
        FFLogger()->Log(&Task, llFatal, Task.LastErrorText);
        return false;
    };
    // The target is reset first, so values from an earlier use cannot show through when the text
    // leaves a part out.
    Target = TMetadataTarget();
    if (Text.empty()) return true;
    Target.Type = Text[0];
    switch (Target.Type) {
        case 'g':
            break;
        case 'c':
        case 'p':
            // Base 0 lets the index be decimal, octal or hexadecimal: "c:2" gives 2 and "c:0x10"
            // gives 16. Text that is not a number gives 0.
            if (Text.size() > 1 && Text[1] == ':')
                Target.Index = static_cast<int>(std::strtol(Text.c_str() + 2, nullptr, 0));
            break;
        case 's':
            // "s" and "s:" leave the stream specifier empty, "s:a:0" leaves "a:0", and something
            // like "sx" is refused.
            if (Text.size() > 1 && Text[1] != ':') return Fail("Invalid metadata specifier %s.");
            if (Text.size() > 2) Target.Stream = Text.substr(2);
            break;
        default:
            return Fail("Invalid metadata type %s.");
    }
    return true;
}

}  // namespace

// Finds one source dictionary in the input and merges it into the matching dictionaries of the
// output. Along the way it sets the "manual" flags in Context, which tell SetOutputMetadata to
// leave out its automatic copies. Returns 0, or -1 with LastErrorText set.
int TCustomFFmpegOpt::CopyMetadata(const std::string& OutSpecifier, const std::string& InSpecifier,
                                   TFileOptionContext& Context, AVFormatContext* Input,
                                   AVFormatContext* Output) {
    TMetadataTarget Out, In;
    if (!ParseMetadataTarget(*this, OutSpecifier, Out) || !ParseMetadataTarget(*this, InSpecifier, In))
        return -1;
    auto Fail = [this](const std::string& Msg) {
        LastErrorText = Msg;
        FFLogger()->Log(this, llError, Msg);
        return -1;
    };
    // SetOutputMetadata passes null for a negative file number. An empty output specifier parses
    // as 'g' but here stands for all three kinds, which is why the raw text is tested besides the
    // parsed type.
    if (!Input) {
        // "-map_metadata -1": no automatic copying of that kind.
        if (Out.Type == 'g' || OutSpecifier.empty()) Context.MetadataGlobalManual = 1;
        if (Out.Type == 's' || OutSpecifier.empty()) Context.MetadataStreamsManual = 1;
        if (Out.Type == 'c' || OutSpecifier.empty()) Context.MetadataChaptersManual = 1;
        return 0;
    }
    // Either side of a map switches the automatic copy off: a map from "g" to "s:0" stops both the
    // global and the per-stream copying.
    for (const TMetadataTarget* S : {&In, &Out}) {
        if (S->Type == 'g') Context.MetadataGlobalManual = 1;
        if (S->Type == 's') Context.MetadataStreamsManual = 1;
        if (S->Type == 'c') Context.MetadataChaptersManual = 1;
    }
    // The chapter's or program's dictionary of that index, or null with the error set.
    auto Indexed = [&](AVFormatContext* Ctx, const TMetadataTarget& S) -> AVDictionary** {
        const bool Chapter = S.Type == 'c';
        const unsigned Count = Chapter ? Ctx->nb_chapters : Ctx->nb_programs;
        // Valid indexes run from 0 to Count - 1: with 3 chapters "c:2" is the last one and "c:3"
        // is refused.
        if (S.Index < 0 || static_cast<unsigned>(S.Index) >= Count) {
            Fail(Format("Invalid %s index %d while processing metadata maps.",
                        Chapter ? "chapter" : "program", S.Index));
            return nullptr;
        }
        // The address of the pointer is returned, not the dictionary, because a dictionary that is
        // still null is created by the copy and has to be stored back in its owner.
        return Chapter ? &Ctx->chapters[S.Index]->metadata : &Ctx->programs[S.Index]->metadata;
    };

    AVDictionary** Source = nullptr;
    switch (In.Type) {
        case 'g':
            Source = &Input->metadata;
            break;
        case 'c':
        case 'p':
            if (!(Source = Indexed(Input, In))) return -1;
            break;
        case 's':
            // Only the first matching stream supplies the tags; the loop ends as soon as Source is
            // set. A negative result is a malformed specifier, 0 is no match.
            for (unsigned I = 0; I < Input->nb_streams && !Source; ++I) {
                const int Ret = CheckStreamSpecifier(Input, Input->streams[I], In.Stream);
                if (Ret < 0) return Fail(ErrorText("check_stream_specifier", Ret));
                if (Ret > 0) Source = &Input->streams[I]->metadata;
            }
            if (!Source) return Fail(Format("Stream specifier %s does not match  any streams.", In.Stream));
            break;
    }
    switch (Out.Type) {
        case 'g':
            // Keys already in the output are kept, so when two maps carry the same key the earlier
            // map wins.
            av::av_dict_copy(&Output->metadata, *Source, AV_DICT_DONT_OVERWRITE);
            break;
        case 'c':
        case 'p':
            if (AVDictionary** Dest = Indexed(Output, Out))
                av::av_dict_copy(Dest, *Source, AV_DICT_DONT_OVERWRITE);
            else
                return -1;
            break;
        case 's':
            // Unlike the source side, every matching output stream receives the tags, and matching
            // none is not an error.
            for (unsigned I = 0; I < Output->nb_streams; ++I) {
                const int Ret = CheckStreamSpecifier(Output, Output->streams[I], Out.Stream);
                if (Ret < 0) return Fail(ErrorText("check_stream_specifier", Ret));
                if (Ret > 0) av::av_dict_copy(&Output->streams[I]->metadata, *Source, AV_DICT_DONT_OVERWRITE);
            }
            break;
    }
    return 0;
}

// Appends the input's chapters to those the output has, moved to the output's time and cut to its
// length. It serves both the plain case, called once from SetOutputMetadata, and a join, where
// PlaceJoinedChapters calls it for one input at a time. Returns 0 or AVERROR(ENOMEM).
int TCustomFFmpegOpt::CopyChapters(const TInputFile& Input, TOutputFile& Output, bool CopyMetadata) {
    AVFormatContext* Is = Input.Ctx.get();
    AVFormatContext* Os = Output.Ctx.get();
    // The array is grown once for the case that every chapter is kept, so the loop can append
    // without further checks. If this fails the old array is untouched and still belongs to the
    // muxer.
    auto* Grown = static_cast<AVChapter**>(
        av::av_realloc_array(Os->chapters, Is->nb_chapters + Os->nb_chapters, sizeof(*Os->chapters)));
    if (!Grown) return AVERROR(ENOMEM);
    Os->chapters = Grown;
    for (unsigned I = 0; I < Is->nb_chapters; ++I) {
        const AVChapter* In = Is->chapters[I];
        // The input time, in the chapter's own units, that becomes 0 in the output. With a start
        // of 10 s, no TsOffset and a time base of 1/1000 it is 10000, and a chapter from 5000 to
        // 25000 becomes 0 to 15000.
        const int64_t Offset =
            av::av_rescale_q(Output.StartTime - Input.TsOffset, AV_TIME_BASE_Q, In->time_base);
        // A length counted from the output's start, so it is compared with input times as Limit +
        // Offset and with output times as it is. INT64_MAX means no limit and must not go through
        // the rescaling.
        const int64_t Limit = Output.RecordingTime == INT64_MAX
                                  ? INT64_MAX
                                  : av::av_rescale_q(Output.RecordingTime, AV_TIME_BASE_Q, In->time_base);
        // A chapter that ends where the output begins, or begins where it ends, would have no length in it.
        if (In->end <= Offset) continue;
        // Leaving the loop instead of skipping one chapter relies on the input listing its
        // chapters in order of their start.
        if (Limit != INT64_MAX && In->start >= Limit + Offset) break;
        // The memory must be zeroed: the copy below adds to whatever dictionary pointer it finds,
        // and null means a new one.
        auto* Out = static_cast<AVChapter*>(av::av_mallocz(sizeof(AVChapter)));
        if (!Out) return AVERROR(ENOMEM);
        Out->id = In->id;
        Out->time_base = In->time_base;
        Out->start = std::max<int64_t>(0, In->start - Offset);
        Out->end = std::min(Limit, In->end - Offset);
        if (CopyMetadata) av::av_dict_copy(&Out->metadata, In->metadata, 0);
        // The count goes up only once the chapter is filled in, and from then on the muxer owns
        // it. After a failure the chapters added so far stay with the muxer.
        Os->chapters[Os->nb_chapters++] = Out;
    }
    return 0;
}

// Called when the block of NextInput begins at BlockStart, in AV_TIME_BASE units: first it trims
// what is there to that point, then it adds the chapters of NextInput. CopyChapters places them by
// the input's TsOffset, not by BlockStart, so TsOffset must be set for the block before this call.
// With an output start of 0 and a TsOffset of 60 s, a chapter at 5 s lands at 65 s.
int TCustomFFmpegOpt::PlaceJoinedChapters(int32_t NextInput, int64_t BlockStart) {
    if (OutputFiles.Empty()) return 0;
    TOutputFile& Output = *OutputFiles[0];
    AVFormatContext* Os = Output.Ctx.get();
    // What the inputs before said of their chapters ends where this block
    // begins; the last chapter of the input just ended lasts until then.
    unsigned Kept = 0;
    // The kept chapters are moved down within the same array. Kept never runs ahead of I, so no
    // entry is overwritten before it has been looked at.
    for (unsigned I = 0; I < Os->nb_chapters; ++I) {
        AVChapter* Chapter = Os->chapters[I];
        // Chapters from different inputs may have different time bases, so the block's start is
        // converted anew for each one.
        const int64_t Start = av::av_rescale_q(BlockStart, AV_TIME_BASE_Q, Chapter->time_base);
        // A chapter that begins at or after the new block has no time left. Its tags are freed
        // first, since they can be reached only through it.
        if (Chapter->start >= Start) {
            av::av_dict_free(&Chapter->metadata);
            av::av_freep(&Os->chapters[I]);
            continue;
        }
        Chapter->end = std::min(Chapter->end, Start);
        // JoinChaptersPlaced is above 0 only when the input that just ended added chapters.
        // Without that test the last chapter of an older input would be stretched over a block
        // that has none. For example a chapter ending at 58 s in a block that lasts until 60 s is
        // extended to 60 s.
        if (I + 1 == Os->nb_chapters && JoinChaptersPlaced > 0) Chapter->end = Start;
        Os->chapters[Kept++] = Chapter;
    }
    Os->nb_chapters = Kept;
    // Cleared before the early return below, so that an input without chosen chapters is
    // remembered as having placed none.
    JoinChaptersPlaced = 0;
    if (std::find(JoinChapterInputs.begin(), JoinChapterInputs.end(), NextInput) == JoinChapterInputs.end())
        return 0;
    // CopyChapters may leave chapters out, so the number placed is taken from the growth of the
    // muxer's count, not from the input's.
    const unsigned Before = Os->nb_chapters;
    const int Ret = CopyChapters(*InputFiles[NextInput], Output, JoinChapterTags);
    JoinChaptersPlaced = Os->nb_chapters - Before;
    return Ret;
}

// ---- Complex-graph outputs ----

void TCustomFFmpegOpt::InitOutputFilter(TOutputFilter& Filter, TFileOptionContext& Context,
                                        AVFormatContext* Muxer) {
    // Gives a complex graph's open output a new stream of the muxer. The type of the filter pad
    // decides the kind of stream, the two records are linked both ways, and the end of the graph
    // is then configured for that stream.
    const AVFilterContext* Pad = Filter.OutTmp->filter_ctx;
    TOutputStream* Ost = nullptr;
    switch (av::avfilter_pad_get_type(Pad->output_pads, Filter.OutTmp->pad_idx)) {
        case AVMEDIA_TYPE_VIDEO:
            Ost = &NewVideoStream(Context, Muxer, -1);
            break;
        case AVMEDIA_TYPE_AUDIO:
            Ost = &NewAudioStream(Context, Muxer, -1);
            break;
        default:
            // Ost is used without a test after the switch, so this call must not return.
            FatalError("Only video and audio filters are supported currently.");
    }
    // -1 marks a stream that no input stream feeds directly; SetOutputMetadata then copies no
    // stream tags for it, and the comparison of copied streams in a join passes it over.
    Ost->SourceIndex = -1;
    Ost->Filter = &Filter;
    Filter.Ost = Ost;
    // A copied stream carries packets unchanged, while a graph yields decoded frames that need an
    // encoder.
    if (Ost->StreamCopy)
        FatalErrorFmt(
            "Streamcopy requested for output stream %d:%d, which is fed from a complex filtergraph. "
            "Filtering and streamcopy cannot be used together.",
            Ost->FileIndex, Ost->Index);
    if (ConfigureOutputFilter(*Filter.Graph, Filter, Filter.OutTmp.get()) < 0)
        FatalError("Error configuring filter.");
    // An empty OutTmp marks this output as taken: AddOutputStreams then skips it and no longer
    // finds it by its label, so each graph output is used at most once.
    Filter.OutTmp.reset();
}

// ---- Names ----

std::string TCustomFFmpegOpt::OutputNameProblem(const std::string& FileName) const {
    // Returns the reason why the name cannot be used, or an empty string. OpenOutputFile asks
    // before it creates the muxer or opens anything, so a refusal leaves nothing to undo.
    if (FileName.empty()) return "The output file name is empty";
    std::string Path;
    std::error_code Error;
    if (LocalFilePath(FileName, Path) && std::filesystem::is_directory(Path, Error))
        return FileName + ": is a folder, not a file";
    for (int32_t I = 0; I < InputFiles.Count(); ++I)
        if (SameExistingFile(FileName, InputFiles[I]->FileName))
            return Format(
                "The output %s is the same file as input #%d %s: writing it would destroy the input",
                FileName, I, InputFiles[I]->FileName);
    // A name without an identity is compared with nothing; otherwise two such names would count as
    // the same file because both are empty.
    const std::string Identity = FileIdentity(FileName);
    for (int32_t I = 0; I < OutputFiles.Count() && !Identity.empty(); ++I)
        if (FileIdentity(OutputFiles[I]->FileName) == Identity)
            return Format("The output %s is the same file as output #%d %s", FileName, I,
                          OutputFiles[I]->FileName);
    return {};
}

// The counterpart for an input opened after an output. Both the output's given name and the final
// path in its place record are tested, since the data may still be in a temporary file while the
// final path already stands for the output.
std::string TCustomFFmpegOpt::InputNameProblem(const std::string& FileName) const {
    for (int32_t I = 0; I < OutputFiles.Count(); ++I)
        if (SameExistingFile(FileName, OutputFiles[I]->FileName) ||
            SameExistingFile(FileName, OutputFiles[I]->Place.FinalPath))
            return Format(
                "The input %s is the same file as output #%d %s: writing it would destroy the input",
                FileName, I, OutputFiles[I]->FileName);
    return {};
}

// ---- Failure ----

void TCustomFFmpegOpt::RemoveFailedOutput(const TSharedOutputFormat& Muxer, int FirstStream) {
    // The record's temporary file goes with it; a file written directly is checked below.
    TOutputPlace Place;
    // The place is moved out of its record, because the record is deleted next while the file can
    // be dealt with only after the muxer's IO is closed. JoinOneInput gives its records no place,
    // so in a join only the first one has it.
    for (auto& File : OutputFiles)
        if (File->Ctx == Muxer && !File->Place.FinalPath.empty()) Place = std::exchange(File->Place, {});
    // The records of a join share one muxer and stand together at the end of the list, so deleting
    // from the end while the muxer matches takes them all and stops at an earlier output.
    while (!OutputFiles.Empty() && OutputFiles.Last()->Ctx == Muxer)
        OutputFiles.Delete(OutputFiles.Count() - 1);
    // Streams are counted from FirstStream and not taken from a record, so this also works when
    // the failure came before a record existed. Copies made for a join share the Filter of the
    // first input's stream; the test on Ost lets only the stream the filter really points to clear
    // that link.
    while (OutputStreams.Count() > FirstStream) {
        // A complex graph's output bound to a stream of this output loses it.
        if (TOutputFilter* Filter = OutputStreams.Last()->Filter;
            Filter && Filter->Ost == OutputStreams.Last().get())
            Filter->Ost = nullptr;
        OutputStreams.Delete(OutputStreams.Count() - 1);
    }
    // Formats with AVFMT_NOFILE manage their own IO, and pb is null when the opening did not get
    // that far. Closing comes before any deletion, since Windows does not delete a file that is
    // open in the usual way.
    if (Muxer->oformat && !(Muxer->oformat->flags & AVFMT_NOFILE) && Muxer->pb) {
        CloseMediaIO(&Muxer->pb);
        // A file written directly is deleted when nothing went into it.
        std::error_code Error;
        // No temporary path means the target itself was opened. It is removed only when it is a
        // regular file of 0 bytes; when its size cannot be read, it stays.
        if (Place.TempPath.empty() && !Place.FinalPath.empty() &&
            std::filesystem::is_regular_file(Place.FinalPath, Error) &&
            std::filesystem::file_size(Place.FinalPath, Error) == 0 && !Error)
            std::filesystem::remove(Place.FinalPath, Error);
    }
    // Done last, when the muxer no longer holds the file open. If no record had a place yet, this
    // is an empty one.
    DiscardOutput(Place);
}

// ---- Join ----

namespace {

// A stream of the first input's block for a later input: the same library
// stream and encoder context, options of its own.
std::unique_ptr<TOutputStream> CopyOutputStream(TCustomFFmpegOpt& Task, const TOutputStream& S) {
    // Stream and CodecContext are shared with S, so the blocks of all inputs go to one track
    // through one encoder. JoinOneInput then replaces FileIndex, SourceIndex and SyncIst. A new
    // field of TOutputStream has to be added here too, or every input after the first runs with
    // its default.
    std::unique_ptr<TOutputStream> C = Task.NewRecord<TOutputStream>();
    C->FileIndex = S.FileIndex;
    C->Index = S.Index;
    C->SourceIndex = S.SourceIndex;
    C->Stream = S.Stream;
    C->CodecContext = S.CodecContext;
    C->SyncIst = S.SyncIst;
    // Each filter gets a fresh context of the same kind in the same order, because a bitstream
    // filter context holds state of its own that two inputs must not share. Parameters set on the
    // first one are not carried over.
    for (const TBsfPtr& Bsf : S.BitstreamFilters) {
        AVBSFContext* Copy = nullptr;
        if (av::av_bsf_alloc(Bsf->filter, &Copy) < 0) Task.FatalError("av_mallocz() failed");
        C->BitstreamFilters.emplace_back(Copy);
    }
    C->Encoder = S.Encoder;
    C->MaxFrames = S.MaxFrames;
    C->FrameRate = S.FrameRate;
    C->ForceFps = S.ForceFps;
    C->TopFieldFirst = S.TopFieldFirst;
    C->FrameAspectRatio = S.FrameAspectRatio;
    C->ForcedKeyFrames = S.ForcedKeyFrames;
    std::copy(std::begin(S.AudioChannelsMap), std::end(S.AudioChannelsMap), C->AudioChannelsMap);
    C->AudioChannelsMapped = S.AudioChannelsMapped;
    C->LogFilePrefix = S.LogFilePrefix;
    // The filter is shared, but its Ost still points to the first input's stream;
    // RemoveFailedOutput relies on this when it tells the owner from a copy.
    C->Filter = S.Filter;
    C->AvFilter = S.AvFilter;
    C->SwsFlags = S.SwsFlags;
    C->SwrFilterType = S.SwrFilterType;
    C->SwrDitherMethod = S.SwrDitherMethod;
    C->SwrDitherScale = S.SwrDitherScale;
    // The options are duplicated, so entries used up or changed for one input do not affect
    // another.
    av::av_dict_copy(C->EncoderOpts.Ref(), S.EncoderOpts.Get(), 0);
    C->Finished = S.Finished;
    C->StreamCopy = S.StreamCopy;
    C->AttachmentFileName = S.AttachmentFileName;
    C->CopyInitialNonKeyframes = S.CopyInitialNonKeyframes;
    C->CopyPriorStart = S.CopyPriorStart;
    C->KeepPixFmt = S.KeepPixFmt;
    C->EncoderChosen = S.EncoderChosen;
    C->CodecContextNeedsClose = S.CodecContextNeedsClose;
    return C;
}

}  // namespace

// Gives input InputIndex its own copies of the first input's output streams and a record of its
// own, and returns that record's index. On failure it returns -1 and leaves the copies made so far
// for JoinInputs to remove. For input 2 after one earlier join the list holds 2 records, so the
// base is at 2 - 2 = 0.
int TCustomFFmpegOpt::JoinOneInput(TFileOptionContext& Context, int InputIndex) {
    // Each earlier join added one output record; the first one is the output itself.
    const TOutputFile& Base = *OutputFiles[OutputFiles.Count() - InputIndex];
    AVFormatContext* Muxer = Base.Ctx.get();
    const int32_t FileIndex = OutputFiles.Count();
    const int32_t FirstCopy = OutputStreams.Count();
    // The copies keep the order of the first block: copy K stands for its stream K, and the
    // comparison of copied streams below pairs them by that position. A SourceIndex of -1 means
    // not bound yet.
    for (int32_t K = 0; K < JoinStreamCount; ++K) {
        std::unique_ptr<TOutputStream> Copy =
            CopyOutputStream(*this, *OutputStreams[Base.FirstStreamIndex + K]);
        Copy->FileIndex = FileIndex;
        Copy->SourceIndex = -1;
        OutputStreams.Append(std::move(Copy));
    }
    auto Fail = [this](const std::string& Msg) {
        LastErrorText = Msg;
        FFLogger()->Log(this, llError, Msg);
        return -1;
    };
    // The first copy of the stream's media type that has no source yet takes it.
    auto Bind = [&](int IstIndex, TInputStream* Sync) {
        TInputStream& Ist = *InputStreams[IstIndex];
        for (int32_t K = FirstCopy; K < OutputStreams.Count(); ++K) {
            TOutputStream& Copy = *OutputStreams[K];
            // Copies already bound are passed over, so the second audio stream offered goes to the
            // second audio copy. When no copy of the type is left, the input stream is simply not
            // used.
            if (Copy.SourceIndex >= 0 ||
                Copy.Stream->codecpar->codec_type != Ist.Stream->codecpar->codec_type)
                continue;
            Copy.SourceIndex = IstIndex;
            Copy.SyncIst = Sync ? Sync : &Ist;
            // Both marks have to be cleared: the program's own one and the library's, which tells
            // the demuxer whether to drop the stream's packets.
            Ist.Discard = 0;
            Ist.Stream->discard = AVDISCARD_NONE;
            return;
        }
    };
    if (!Context.StreamMaps.Empty()) {
        for (const TStreamMapEntry& M : Context.StreamMaps) {
            // Labelled maps and those of input 0 were handled by AddOutputStreams; only the maps
            // that name this input matter here.
            if (M.Disabled || !M.LinkLabel.empty() || M.FileIndex != InputIndex) continue;
            const int IstIndex = InputFiles[M.FileIndex]->FirstStreamIndex + M.StreamIndex;
            const AVMediaType Type = InputStreams[IstIndex]->Stream->codecpar->codec_type;
            if (TypeDisabled(Context, Type)) continue;
            // The range spans video, audio, data, subtitle and attachment, the same five types
            // that AddOutputStreams can make a stream for.
            if (Type < AVMEDIA_TYPE_VIDEO || Type > AVMEDIA_TYPE_ATTACHMENT)
                return Fail(
                    Format("Cannot map stream #%d:%d - unsupported type.", M.FileIndex, M.StreamIndex));
            Bind(IstIndex,
                 InputStreams[InputFiles[M.SyncFileIndex]->FirstStreamIndex + M.SyncStreamIndex].get());
        }
    } else {
        // The choice is limited to this input but uses the same muxer and options as for the first
        // one, so both are picked by the same rules.
        const TAutoChoice Choice = ChooseStreams(*this, Context, Muxer->oformat, InputIndex);
        for (const int IstIndex : {Choice.Video, Choice.Audio, Choice.Subtitle})
            if (IstIndex >= 0) Bind(IstIndex, nullptr);
    }
    // Every copy needs a source, otherwise a track would have a gap in this block. If the first
    // input gave one video and two audio streams and this one offers a single audio stream, the
    // join stops here.
    for (int32_t K = FirstCopy; K < OutputStreams.Count(); ++K)
        if (OutputStreams[K]->SourceIndex < 0) return Fail("Cannot join files with diffrent steams state");
    // A copied stream goes into the output as it is: one track can only take
    // what matches the first input's stream.
    for (int32_t K = FirstCopy; K < OutputStreams.Count(); ++K) {
        const TOutputStream& Copy = *OutputStreams[K];
        const TOutputStream& First = *OutputStreams[Base.FirstStreamIndex + (K - FirstCopy)];
        // Streams that are encoded again may differ, as the encoder gives them one format. Without
        // an input stream behind the first one there is nothing to compare with.
        if (!Copy.StreamCopy || First.SourceIndex < 0) continue;
        const TInputStream& Ist = *InputStreams[Copy.SourceIndex];
        const AVCodecParameters* Mine = Ist.Stream->codecpar;
        const AVCodecParameters* Theirs = InputStreams[First.SourceIndex]->Stream->codecpar;
        const std::string MineText = CopiedStreamText(Mine), TheirsText = CopiedStreamText(Theirs);
        // The extra data holds the codec's setup, which a track commonly stores once for all its
        // packets, so it has to be equal byte for byte. With a size of 0 the comparison is
        // skipped, because the pointers may be null.
        const bool SameSettings =
            Mine->extradata_size == Theirs->extradata_size &&
            (Mine->extradata_size <= 0 ||
             std::memcmp(Mine->extradata, Theirs->extradata, size_t(Mine->extradata_size)) == 0);
        if (MineText == TheirsText && SameSettings) continue;
        return Fail(
            Format("-c copy cannot join input #%d %s: its %s stream #%d:%d is %s, the first input's is %s%s; "
                   "a copied stream must be alike in every joined input (encode it instead)",
                   InputIndex, InputFiles[InputIndex]->FileName, MediaTypeName(Mine->codec_type), InputIndex,
                   Ist.Stream->index, MineText, TheirsText,
                   MineText == TheirsText ? " with other codec settings" : ""));
    }

    // The record comes last, so an error above leaves only stream copies behind. It shares the
    // muxer but gets no place: the file on disk belongs to the first record alone.
    std::unique_ptr<TOutputFile> File = NewRecord<TOutputFile>();
    File->Ctx = Base.Ctx;
    File->FileName = Base.FileName;
    av::av_dict_copy(File->Opts.Ref(), Base.Opts.Get(), 0);
    File->FirstStreamIndex = FirstCopy;
    File->RecordingTime = Base.RecordingTime;
    File->StartTime = Base.StartTime;
    File->LimitFileSize = Base.LimitFileSize;
    File->Shortest = Base.Shortest;
    OutputFiles.Append(std::move(File));
    return FileIndex;
}

// Expects the joined output to be the last record, with its streams, file and metadata already set
// up. It adds one record and one set of streams for each further input: 3 inputs with 2 streams
// end up as 3 records and 6 output streams over one muxer with 2 tracks. If one input fails, the
// whole output is removed.
int TCustomFFmpegOpt::JoinInputs(TFileOptionContext& Context) {
    // A shared copy and not a reference, as RemoveFailedOutput deletes the records that hold the
    // muxer while it still works with it.
    TSharedOutputFormat Muxer = OutputFiles.Last()->Ctx;
    const int FirstStream = OutputFiles.Last()->FirstStreamIndex;
    // Must be set before the loop: JoinOneInput reads it to know how many streams to copy.
    JoinStreamCount = static_cast<int32_t>(Muxer->nb_streams);
    for (int32_t I = 1; I < InputFiles.Count(); ++I) {
        int Ret;
        try {
            Ret = JoinOneInput(Context, I);
        } catch (...) {
            // The join state is cleared before the exception goes on. OpenOutputFile catches it as
            // well and calls the removal again, which then finds no records or streams left.
            RemoveFailedOutput(Muxer, FirstStream);
            Joined = false;
            JoinStreamCount = 0;
            throw;
        }
        if (Ret < 0) {
            RemoveFailedOutput(Muxer, FirstStream);
            Joined = false;
            JoinStreamCount = 0;
            return -1;
        }
    }
    // In AV_TIME_BASE units: inputs of 60 s and 30 s give 90000000. An input of unknown length
    // adds nothing, so the sum can be shorter than the real output.
    int64_t Total = 0;
    for (const auto& Input : InputFiles)
        if (Input->Ctx->duration != AV_NOPTS_VALUE) Total += Input->Ctx->duration;
    // This replaces the value OpenOutputFile derived from the recording time; -1 stands for an
    // unknown total.
    MaxRecordingTime = Total ? Total : -1;
    return 0;
}

// ---- The output ----

std::string TCustomFFmpegOpt::AddOutputStreams(TFileOptionContext& Context, AVFormatContext* Muxer,
                                               bool JoinMode) {
    // Unlabelled outputs of complex graphs become streams of this output and
    // take the place of the automatic choice of their media type.
    for (auto& Graph : FilterGraphs)
        for (auto& Output : Graph->Outputs) {
            // A null OutTmp means the output already has a stream. A named one is left for a map
            // that asks for its label.
            if (!Output->OutTmp || Output->OutTmp->name) continue;
            const AVFilterContext* Pad = Output->OutTmp->filter_ctx;
            switch (av::avfilter_pad_get_type(Pad->output_pads, Output->OutTmp->pad_idx)) {
                case AVMEDIA_TYPE_VIDEO:
                    // The flag stays set in Context for everything that follows, so from here on
                    // it also drops input streams of this type that were mapped explicitly.
                    Context.VideoDisable = 1;
                    break;
                case AVMEDIA_TYPE_AUDIO:
                    Context.AudioDisable = 1;
                    break;
                case AVMEDIA_TYPE_SUBTITLE:
                    Context.SubtitleDisable = 1;
                    break;
                default:
                    break;
            }
            InitOutputFilter(*Output, Context, Muxer);
        }

    // Null is the answer for a type no stream can be made for; the caller turns it into a message
    // that names the map.
    auto NewStream = [&](AVMediaType Type, int Source) -> TOutputStream* {
        switch (Type) {
            case AVMEDIA_TYPE_VIDEO:
                return &NewVideoStream(Context, Muxer, Source);
            case AVMEDIA_TYPE_AUDIO:
                return &NewAudioStream(Context, Muxer, Source);
            case AVMEDIA_TYPE_DATA:
                return &NewDataStream(Context, Muxer, Source);
            case AVMEDIA_TYPE_SUBTITLE:
                return &NewSubtitleStream(Context, Muxer, Source);
            case AVMEDIA_TYPE_ATTACHMENT:
                return &NewAttachmentStream(Context, Muxer, Source);
            default:
                return nullptr;
        }
    };
    // A single map entry turns the automatic choice off for all media types, even when that entry
    // is disabled.
    if (!Context.StreamMaps.Empty()) {
        for (const TStreamMapEntry& M : Context.StreamMaps) {
            if (M.Disabled) continue;
            if (!M.LinkLabel.empty()) {
                // The first output with the label is taken. InitOutputFilter clears its OutTmp, so
                // a second map with the same label does not find it again.
                TOutputFilter* Found = nullptr;
                for (auto& Graph : FilterGraphs)
                    for (auto& Output : Graph->Outputs)
                        if (!Found && Output->OutTmp && Output->OutTmp->name &&
                            M.LinkLabel == Output->OutTmp->name)
                            Found = Output.get();
                if (!Found)
                    return Format(
                        "Output with label \"%s\" does not exist in any defined filter "
                        "graph, or was already used elsewhere.",
                        M.LinkLabel);
                InitOutputFilter(*Found, Context, Muxer);
                continue;
            }
            // The first input alone shapes the output's tracks. The maps of the later inputs are
            // read by JoinOneInput, which binds them to copies of these streams.
            if (JoinMode && M.FileIndex != 0) continue;
            // InputStreams is one list over all files: if file 1 begins at index 2, its stream 1
            // is entry 3.
            const int Source = InputFiles[M.FileIndex]->FirstStreamIndex + M.StreamIndex;
            const AVMediaType Type = InputStreams[Source]->Stream->codecpar->codec_type;
            if (TypeDisabled(Context, Type)) continue;
            TOutputStream* Ost = NewStream(Type, Source);
            if (!Ost)
                return Format("Cannot map stream #%d:%d - unsupported type.", M.FileIndex, M.StreamIndex);
            Ost->SyncIst =
                InputStreams[InputFiles[M.SyncFileIndex]->FirstStreamIndex + M.SyncStreamIndex].get();
        }
    } else {
        // A join looks at input 0 only, otherwise at all inputs together. The calls below fix the
        // order of the new streams: video, audio, subtitle.
        const TAutoChoice Choice = ChooseStreams(*this, Context, Muxer->oformat, JoinMode ? 0 : -1);
        if (Choice.Video >= 0) NewVideoStream(Context, Muxer, Choice.Video);
        if (Choice.Audio >= 0) NewAudioStream(Context, Muxer, Choice.Audio);
        if (Choice.Subtitle >= 0) NewSubtitleStream(Context, Muxer, Choice.Subtitle);
    }
    return {};
}

std::string TCustomFFmpegOpt::AddAttachments(TFileOptionContext& Context, AVFormatContext* Muxer) {
    // Each file is read whole into memory and handed over as the extra data of an attachment
    // stream. The first problem ends the loop with its message; OpenOutputFile then removes the
    // streams added before it.
    for (const std::string& Name : Context.Attachments) {
        AVIOContext* Raw = nullptr;
        if (OpenNamedIO(Name, AVIO_FLAG_READ, &Raw) < 0)
            return Format("Could not open attachment file %s.", Name);
        // Closes the file on every way out of this round, including the early returns.
        struct TCloser {
            AVIOContext* IO;
            ~TCloser() { CloseMediaIO(&IO); }
        } Closer{Raw};
        const int64_t Size = av::avio_size(Raw);
        // The whole size must be known before reading, so a source that cannot tell it is refused,
        // and so is an empty file.
        if (Size <= 0) return Format("Could not get size of the attachment %s.", Name);
        TAVMemPtr<uint8_t> Data;
        // The bound keeps the size with its padding within an int, the type of extradata_size.
        // Data stays null both for a larger file and when the allocation fails, so one test covers
        // the two. The zeroed padding is what the libraries require after extra data.
        if (Size <= INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE)
            Data.reset(static_cast<uint8_t*>(av::av_mallocz(Size + AV_INPUT_BUFFER_PADDING_SIZE)));
        if (!Data) return Format("Attachment %s too large to fit into memory.", Name);
        int Ret;
        {
            TBlockingCall Call(ReadStartTime);
            Ret = av::avio_read(Raw, Data.get(), static_cast<int>(Size));
        }
        // A short read is refused as well, since the attachment would be cut off.
        if (Ret != Size) return Format("Could not read the attachment %s.", Name);

        TOutputStream& Ost = NewAttachmentStream(Context, Muxer, -1);
        // The content travels in the extra data and no packets follow, so the stream is neither
        // copied nor encoded and counts as finished from the start.
        Ost.StreamCopy = 0;
        Ost.AttachmentFileName = Name;
        Ost.Finished = 1;
        AVCodecContext* Enc = Ost.CodecContext.get();
        Enc->extradata_size = static_cast<int>(Size);
        // Ownership passes to the encoder context, which frees the data with itself; Data must not
        // free it at the end of the round.
        Enc->extradata = Data.release();
        // The engine leaves attachments as they are: their parameters are written here.
        av::avcodec_parameters_from_context(Ost.Stream->codecpar, Enc);
        // Only the bare name is stored, not the folder it came from.
        av::av_dict_set(&Ost.Stream->metadata, "filename", BaseName(Name).c_str(), AV_DICT_DONT_OVERWRITE);
    }
    return {};
}

std::string TCustomFFmpegOpt::SetCopiedStreamFlags(TFileOptionContext& Context, AVFormatContext* Muxer,
                                                   int32_t FirstStream) {
    // "-flags" for streams that are not encoded goes straight to their contexts.
    for (int32_t I = FirstStream; I < OutputStreams.Count(); ++I) {
        TOutputStream& Ost = *OutputStreams[I];
        // Leaves copied streams and attachments; encoded streams are passed over.
        if (!Ost.StreamCopy && Ost.Stream->codecpar->codec_type != AVMEDIA_TYPE_ATTACHMENT) continue;
        // Ignoring the suffix finds the first key that begins with "flags", with or without a
        // stream specifier behind it. Only that one entry is looked at.
        const AVDictionaryEntry* Flags =
            av::av_dict_get(Context.Group->CodecOpts.Get(), "flags", nullptr, AV_DICT_IGNORE_SUFFIX);
        if (!Flags) continue;
        // In "flags:a:0" the colon is at position 5, so the specifier "a:0" begins at 6. A plain
        // "flags" has 5 characters and applies to every stream; no match and a malformed specifier
        // both skip this one.
        if (std::strlen(Flags->key) > 5 && CheckStreamSpecifier(Muxer, Ost.Stream, Flags->key + 6) <= 0)
            continue;
        if (av::av_opt_set(Ost.CodecContext.get(), "flags", Flags->value, 0) < 0)
            return "failed to set flags";
    }
    return {};
}

std::string TCustomFFmpegOpt::OpenOutputPlace(TOutputFile& File, const std::string& FileName) {
    // File must already be in OutputFiles when this runs: if a step fails after the place is
    // prepared, RemoveFailedOutput finds the place through that record.
    AVFormatContext* Muxer = File.Ctx.get();
    std::string OpenError;
    // Such formats write a numbered series of files and need a pattern like "%03d" in the name.
    if ((Muxer->oformat->flags & AVFMT_NEEDNUMBER) && !av::av_filename_number_test(Muxer->url))
        return ErrorText(FileName, AVERROR(EINVAL));
    if (!(Muxer->oformat->flags & AVFMT_NOFILE)) {
        // A file is written under a temporary name beside it, which replaces
        // the file when the run has ended well; the muxer only ever sees that name.
        if (const int Ret = PrepareOutputPlace(FileName, File.Place, OpenError); Ret < 0) return OpenError;
        // Without a temporary path the target is written directly and the muxer keeps the url it
        // was created with.
        if (!File.Place.TempPath.empty()) {
            std::string Url;
            if (const int Ret = LibraryNameOf(File.Place.TempPath, Url, OpenError); Ret < 0) return OpenError;
            // The muxer owns its url and frees it with the library's allocator, so the new one is
            // made with av_strdup. The old pointer is cleared first, so a failed copy leaves null
            // and not a freed address.
            av::av_freep(&Muxer->url);
            Muxer->url = av::av_strdup(Url.c_str());
            if (!Muxer->url) return ErrorText(FileName, AVERROR(ENOMEM));
        }
        int Ret;
        {
            TBlockingCall Call(WriteStartTime);
            Ret =
                OpenOutputIO(Muxer, AVIO_FLAG_WRITE, &Muxer->interrupt_callback, File.Opts.Ref(), OpenError);
        }
        if (Ret < 0) return ErrorText(FileName, Ret);
    }
    return {};
}

// The order carries the rules: the maps go first because they switch off automatic copies, the
// automatic copies only fill keys that are still free, and the explicit "key=value" entries come
// last and overwrite both. Returns the error text, or an empty string.
std::string TCustomFFmpegOpt::SetOutputMetadata(TFileOptionContext& Context, TOutputFile& File,
                                                int32_t FirstStream, bool JoinMode) {
    AVFormatContext* Muxer = File.Ctx.get();
    const int32_t Inputs = InputFiles.Count();
    for (const TSpecifierValue& Map : Context.MetadataMap) {
        const std::string& Text = std::get<std::string>(Map.Value);
        char* Rest = nullptr;
        // Splits the value into a file number and a specifier: "0:s:1" gives 0 and, after the
        // separator is skipped, "s:1". For a bare "0" the rest is already at the end of the text
        // and stays empty. A negative number means no input.
        const long Input = std::strtol(Text.c_str(), &Rest, 0);
        if (Input >= Inputs)
            return Format("Invalid input file index %d while processing metadata maps",
                          static_cast<int>(Input));
        if (*Rest) ++Rest;
        if (CopyMetadata(Map.Specifier, Rest, Context, Input >= 0 ? InputFiles[Input]->Ctx.get() : nullptr,
                         Muxer) < 0)
            return LastErrorText;
    }

    // INT32_MAX means no choice was given, a negative number means no chapters, and the rest is
    // the index of an input.
    int32_t Chapters = Context.ChaptersInputFile;
    if (Chapters >= Inputs && Chapters != INT32_MAX)
        return Format("Invalid input file index %d in chapter mapping.", Chapters);
    if (JoinMode) {
        // The joined inputs follow one another: each chosen input's chapters
        // go where its block begins, known only once the one before has ended.
        JoinChapterInputs.clear();
        // Kept as a member because the chapters are placed later by PlaceJoinedChapters, which
        // does not get this Context.
        JoinChapterTags = !Context.MetadataChaptersManual;
        for (int32_t I = 0; I < Inputs; ++I)
            if (I == Chapters || (Chapters == INT32_MAX && InputFiles[I]->Ctx->nb_chapters))
                JoinChapterInputs.push_back(I);
        // Nothing is copied now; the -1 skips the step below.
        Chapters = -1;
    } else if (Chapters == INT32_MAX) {
        // Without a choice, the first input that has chapters supplies them.
        Chapters = -1;
        for (int32_t I = 0; I < Inputs && Chapters < 0; ++I)
            if (InputFiles[I]->Ctx->nb_chapters) Chapters = I;
    }
    if (Chapters >= 0)
        if (const int Ret = CopyChapters(*InputFiles[Chapters], File, !Context.MetadataChaptersManual);
            Ret < 0)
            return ErrorText(File.FileName, Ret);

    if (!Context.MetadataGlobalManual && Inputs > 0) {
        av::av_dict_copy(&Muxer->metadata, InputFiles[0]->Ctx->metadata, AV_DICT_DONT_OVERWRITE);
        // A null value deletes the key: the input's duration no longer holds for a limited
        // recording, and its creation time is not that of the new file. Explicit entries are set
        // further down, so a creation time given by hand survives.
        if (Context.RecordingTime != INT64_MAX) av::av_dict_set(&Muxer->metadata, "duration", nullptr, 0);
        av::av_dict_set(&Muxer->metadata, "creation_time", nullptr, 0);
    }
    if (!Context.MetadataStreamsManual)
        for (int32_t I = FirstStream; I < OutputStreams.Count(); ++I) {
            TOutputStream& Ost = *OutputStreams[I];
            // Streams from a complex graph or an attached file have no input stream to take tags
            // from.
            if (Ost.SourceIndex >= 0)
                av::av_dict_copy(&Ost.Stream->metadata, InputStreams[Ost.SourceIndex]->Stream->metadata,
                                 AV_DICT_DONT_OVERWRITE);
        }

    for (const TSpecifierValue& Entry : Context.Metadata) {
        const std::string& Text = std::get<std::string>(Entry.Value);
        // Only the first "=" divides the text, so "title=a=b" sets title to "a=b".
        const size_t Equal = Text.find('=');
        if (Equal == std::string::npos) return Format("No \"=\" character in metadata string %s.", Text);
        const std::string Key = Text.substr(0, Equal);
        const std::string Value = Text.substr(Equal + 1);
        const char* Set = Value.empty() ? nullptr : Value.c_str();  // an empty value removes the key
        TMetadataTarget Target;
        if (!ParseMetadataTarget(*this, Entry.Specifier, Target)) return LastErrorText;
        switch (Target.Type) {
            case 's':
                for (unsigned I = 0; I < Muxer->nb_streams; ++I) {
                    const int Ret = CheckStreamSpecifier(Muxer, Muxer->streams[I], Target.Stream);
                    if (Ret < 0) return ErrorText("check_stream_specifier", Ret);
                    if (Ret > 0) av::av_dict_set(&Muxer->streams[I]->metadata, Key.c_str(), Set, 0);
                }
                break;
            case 'c':
                // Counts the chapters already in the muxer, so this has to come after the chapters
                // were copied above.
                if (Target.Index < 0 || static_cast<unsigned>(Target.Index) >= Muxer->nb_chapters)
                    return Format("Invalid chapter index %d in metadata specifier.", Target.Index);
                av::av_dict_set(&Muxer->chapters[Target.Index]->metadata, Key.c_str(), Set, 0);
                break;
            case 'g':
                av::av_dict_set(&Muxer->metadata, Key.c_str(), Set, 0);
                break;
            // A program target ("p") is valid in a metadata map but cannot be set here.
            default:
                return Format("Invalid metadata specifier %s.", Entry.Specifier);
        }
    }
    return {};
}

// Returns the index of the new record in OutputFiles, or a negative number with the reason in
// LastErrorText. Checks that need no muxer come first and simply fail; once the muxer exists,
// errors go through RemoveFailedOutput, so a failed call takes its streams, records and file with
// it.
int TCustomFFmpegOpt::OpenOutputFile(TFileOptionContext& Context, const std::string& OptionText, bool Join,
                                     const std::string& FileName, const std::string& PresetText) {
    if (const int Ret = ParseFileOptions(Context, OptionText, "output file", PresetText); Ret < 0) return Ret;
    auto Fail = [this](const std::string& Msg) {
        LastErrorText = Msg;
        FFLogger()->Log(this, llError, Msg);
        return -1;
    };
    if (const std::string Problem = OptionValueProblem(Context); !Problem.empty()) return Fail(Problem);
    const int32_t Inputs = InputFiles.Count();
    // A join owns the whole output list: its records are found by counting from the end, and
    // PlaceJoinedChapters takes the first record as the output. So no other output may come before
    // or after it.
    if (Joined || (Join && Inputs > 1 && !OutputFiles.Empty()))
        return Fail("Cannot join more than one output file.");
    // Joining a single input is the same as an ordinary output.
    const bool JoinMode = Join && Inputs > 1;
    // Has to precede AddOutputStreams, which finds the graphs' free outputs through OutTmp and
    // reads their pad types.
    if (ConfigureComplexFilterGraphs() < 0) return Fail("Error configuring filters.");
    // The feed server's streams ("ffm") are gone from the libraries.
    const std::filesystem::path Extension = std::filesystem::path(FileName).extension();
    if (Context.Format == "ffm" || (Context.Format.empty() && Extension == ".ffm"))
        return Fail(Format(
            "%s: feed streams (format \"ffm\") are not supported by the media libraries in use.", FileName));

    if (const std::string Problem = OutputNameProblem(FileName); !Problem.empty()) return Fail(Problem);
    if (!Context.Format.empty() && !av::av_guess_format(Context.Format.c_str(), nullptr, nullptr))
        return Fail(Format("Unknown output format: \"%s\"", Context.Format));

    AVFormatContext* Raw = nullptr;
    std::string OpenError;
    if (const int Ret = AllocOutputContext(&Raw, nullptr, Context.Format, FileName, OpenError); Ret < 0) {
        if (Ret == AVERROR(EINVAL) && Context.Format.empty())
            return Fail(
                Format("%s: the output format cannot be told from the name; give it with -f", FileName));
        return Fail(OpenError.empty() ? ErrorText(FileName, Ret) : OpenError);
    }
    // Shared, because every record of a join holds the same muxer. It is freed with the last
    // holder, also on the error paths below.
    const TSharedOutputFormat Muxer(Raw, TOutputFormatPtr::deleter_type());
    Muxer->interrupt_callback = WriteInterrupt;
    // Keeps the longest limit over all outputs; INT64_MAX means unlimited and is left out. A join
    // later replaces the value with the total of its inputs.
    if (Context.RecordingTime != INT64_MAX && Context.RecordingTime > MaxRecordingTime)
        MaxRecordingTime = Context.RecordingTime;

    // Taken before any stream is added, so a failure removes exactly the streams this call made.
    const int32_t FirstStream = OutputStreams.Count();
    auto FailOutput = [&](const std::string& Msg) {
        RemoveFailedOutput(Muxer, FirstStream);
        return Fail(Msg);
    };
    try {
        std::string Failure = AddOutputStreams(Context, Muxer.get(), JoinMode);
        if (Failure.empty()) Failure = AddAttachments(Context, Muxer.get());
        if (Failure.empty()) Failure = SetCopiedStreamFlags(Context, Muxer.get(), FirstStream);
        if (!Failure.empty()) return FailOutput(Failure);

        std::unique_ptr<TOutputFile> Record = NewRecord<TOutputFile>();
        Record->Ctx = Muxer;
        Record->FileName = FileName;
        // The streams of this output are the last ones in the list: with 5 in all and 2 in the
        // muxer, they begin at 3.
        Record->FirstStreamIndex = OutputStreams.Count() - static_cast<int32_t>(Muxer->nb_streams);
        Record->RecordingTime = Context.RecordingTime;
        if (Context.RecordingTime != INT64_MAX) Muxer->duration = Context.RecordingTime;
        Record->StartTime = Context.StartTime;
        Record->LimitFileSize = Context.LimitFileSize;
        Record->Shortest = Context.Shortest;
        av::av_dict_copy(Record->Opts.Ref(), Context.Group->FormatOpts.Get(), 0);
        // Appended before the file is opened, so that the clean-up finds the place through the
        // record.
        OutputFiles.Append(std::move(Record));
        TOutputFile& File = *OutputFiles.Last();
        // Remembered now because a join appends further records; the caller gets the first one.
        const int32_t Index = OutputFiles.Count() - 1;

        if (Failure = OpenOutputPlace(File, FileName); !Failure.empty()) return FailOutput(Failure);
        // Seconds become microseconds: 0.5 gives 500000. The value goes into the record's own
        // options, not into those of the option group.
        if (Context.MuxPreload != 0)
            av::av_dict_set_int(File.Opts.Ref(), "preload",
                                static_cast<int64_t>(Context.MuxPreload * AV_TIME_BASE), 0);
        Muxer->max_delay = static_cast<int>(Context.MuxMaxDelay * AV_TIME_BASE);
        if (Failure = SetOutputMetadata(Context, File, FirstStream, JoinMode); !Failure.empty())
            return FailOutput(Failure);

        if (JoinMode) {
            // JoinInputs has already removed the output and set the message, so FailOutput is not
            // used here.
            if (JoinInputs(Context) < 0) return -1;
            Joined = true;
        }
        return Index;
    } catch (...) {
        // Covers exceptions from the steps above; what was added is taken back before the
        // exception goes on to the caller.
        RemoveFailedOutput(Muxer, FirstStream);
        throw;
    }
}

}  // namespace corvane
