/*
 * Describes a media input through the libraries' format context, which is either opened here by
 * OpenFile or handed in through SetFormatContext. A change of context first closes the previous
 * one, then sets FFormatContext and lets RefreshInfo take a snapshot of size, counts and first
 * stream indexes. FileStreamInfo renders the context as text, while MediaInfo and StreamInfo fill
 * structures from it. FOwned holds only an input opened here, so a context handed in is not closed
 * by the probe. Failures go through ReportError, which keeps the last text and logs it.
 */
#include <corvane/FFDecode.h>
#include <corvane/FFLoad.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "base/LibAVHolders.h"
#include "base/MediaOpener.h"
#include "base/MyUtils.h"
#include "base/UnicodeProtocol.h"
#include "probe/FFUtils.h"

namespace corvane {
namespace {

const char* const NotLoaded = "file not loaded.";

// Dispositions in the order the information text lists them.
const struct {
    int Flag;
    const char* Text;
} Dispositions[] = {
    {AV_DISPOSITION_DEFAULT, " (default)"},
    {AV_DISPOSITION_DUB, " (dub)"},
    {AV_DISPOSITION_ORIGINAL, " (original)"},
    {AV_DISPOSITION_COMMENT, " (comment)"},
    {AV_DISPOSITION_LYRICS, " (lyrics)"},
    {AV_DISPOSITION_KARAOKE, " (karaoke)"},
    {AV_DISPOSITION_FORCED, " (forced)"},
    {AV_DISPOSITION_HEARING_IMPAIRED, " (hearing impaired)"},
    {AV_DISPOSITION_VISUAL_IMPAIRED, " (visual impaired)"},
    {AV_DISPOSITION_CLEAN_EFFECTS, " (clean effects)"},
};

// Longest run of a tag value kept on one line.
constexpr size_t MaxValueRun = 255;

bool IsLineControl(char C) {
    return C == '\b' || C == '\n' || C == '\v' || C == '\f' || C == '\r';
}

// At most Max bytes of a UTF-8 text, never ending inside a character.
std::string CutUTF8(const std::string& Text, size_t Max) {
    if (Text.size() <= Max) return Text;
    // Bytes of the form 10xxxxxx continue a character, so the cut moves back until the first byte
    // left out starts one. With Max 255 and a two-byte character at offsets 254 and 255, End drops
    // to 254 and the character is left out whole.
    size_t End = Max;
    while (End > 0 && (static_cast<unsigned char>(Text[End]) & 0xC0) == 0x80) --End;
    return Text.substr(0, End);
}

// The dictionary's entries under "Metadata:", one per line; a value's line feeds
// continue it on lines with an empty key. A dictionary holding only a language
// prints nothing (the language shows on the stream line).
void DumpMetadata(std::vector<std::string>& Lines, const AVDictionary* Metadata, const std::string& Indent) {
    if (!Metadata) return;
    if (av::av_dict_count(Metadata) == 1 && av::av_dict_get(Metadata, "language", nullptr, 0)) return;
    Lines.push_back(Indent + "Metadata:");
    const AVDictionaryEntry* Tag = nullptr;
    while ((Tag = av::av_dict_get(Metadata, "", Tag, AV_DICT_IGNORE_SUFFIX))) {
        if (std::string(Tag->key) == "language") continue;
        std::string Line = Format("%s  %-16s: ", Indent, Tag->key);
        const char* P = Tag->value;
        // The length limit applies to each run between control characters, not to the whole value,
        // and the excess of a run is dropped, not wrapped. A value of a, CR, LF, b gives "a " on
        // the first line and "b" on the next.
        while (*P) {
            const char* Run = P;
            while (*P && !IsLineControl(*P)) ++P;
            Line += CutUTF8(std::string(Run, P), MaxValueRun);
            if (!*P) break;
            if (*P == '\r') Line += ' ';
            if (*P == '\n') {
                Lines.push_back(Line);
                Line = Format("%s  %-16s: ", Indent, "");
            }
            ++P;
        }
        Lines.push_back(Line);
    }
}

std::string JoinLines(const std::vector<std::string>& Lines) {
    std::string Text;
    for (const std::string& Line : Lines) Text += Line + "\r\n";
    return Text;
}

// The entries of a dictionary, in its order.
TMetadata MetadataOf(const AVDictionary* Dictionary) {
    TMetadata Entries;
    const AVDictionaryEntry* Tag = nullptr;
    while ((Tag = av::av_dict_get(Dictionary, "", Tag, AV_DICT_IGNORE_SUFFIX)))
        Entries.emplace_back(Tag->key, Tag->value);
    return Entries;
}

std::string TagOf(const AVDictionary* Dictionary, const char* Key) {
    const AVDictionaryEntry* Tag = av::av_dict_get(Dictionary, Key, nullptr, 0);
    return Tag ? Tag->value : "";
}

std::string TextOr(const char* Text) {
    return Text ? Text : "";
}

// The codec part of a stream's line: what avcodec_string says of a codec
// context filled from the stream's parameters.
std::string CodecDescription(const AVStream* Stream, AVRational* CodecAspect = nullptr) {
    // This context is temporary and no decoder is opened on it; it only gives avcodec_string
    // something to read. If allocating or filling it fails, the description stays empty.
    TCodecContextPtr Codec(av::avcodec_alloc_context3(nullptr));
    char Description[256] = {0};
    if (Codec && av::avcodec_parameters_to_context(Codec.get(), Stream->codecpar) >= 0)
        av::avcodec_string(Description, sizeof Description, Codec.get(), 0);
    if (CodecAspect)
        *CodecAspect = Codec ? Codec->sample_aspect_ratio : Stream->codecpar->sample_aspect_ratio;
    return Description;
}

// MediaInfo and StreamInfo pass unset library times on unchanged, so a caller can test them
// against NoPTSValue only while the two constants are equal.
static_assert(NoPTSValue == AV_NOPTS_VALUE);

}  // namespace

// The rate is judged in hundredths: 29.97 is 2997 and prints as ", 29.97 fps", 25 is 2500 and
// prints as ", 25 fps", and 90000 is 9000000, a multiple of 100000, and prints as ", 90k tbn".
std::string RateText(double Rate, const char* Unit) {
    const int64_t V = std::llround(Rate * 100);
    if (V % 100) return Format(", %3.2f %s", Rate, Unit);
    if (V % 100000) return Format(", %1.0f %s", Rate, Unit);
    return Format(", %1.0fk %s", Rate / 1000, Unit);
}

// The calls here and in the destructor are qualified because virtual dispatch does not reach a
// derived class while the base is being built or destroyed.
TCustomDecoder::TCustomDecoder(TComponent* AOwner) : TFFBaseComponent(AOwner) {
    TCustomDecoder::RefreshInfo();
}

// An input the probe opened itself, and how its blocking waits end.
struct TCustomDecoder::TOwnedInput {
    TInputFormatPtr Input;
};

TCustomDecoder::~TCustomDecoder() {
    TCustomDecoder::CloseFile();
}

namespace {

// What the interrupt check needs during one open: the probe's abort flag, and a deadline that
// counts only when Limited is set.
struct TOpenWait {
    const std::atomic<bool>* Aborted;
    std::chrono::steady_clock::time_point Deadline;
    bool Limited;
};

// The libraries poll this during blocking calls, and a nonzero result makes them give up with
// AVERROR_EXIT. An abort and a passed deadline both end that way, so OpenFile looks at FAborted to
// tell them apart.
int OpenInterrupted(void* Opaque) {
    const TOpenWait& Wait = *static_cast<const TOpenWait*>(Opaque);
    return *Wait.Aborted || (Wait.Limited && std::chrono::steady_clock::now() >= Wait.Deadline);
}

}  // namespace

int TCustomDecoder::OpenFile(const std::string& FileName, const std::string& FormatName,
                             const std::map<std::string, std::string>& FormatOptions) {
    // The libraries are checked before the old input is closed, so a failed check leaves the
    // current context in place.
    FFLoader.CheckLibs(DecoderLibraries);
    CloseFile();
    FAborted = false;
    // The deadline is fixed once, before the open starts, so it limits the open as a whole and not
    // each read; a timeout of 0 or less sets no limit. Wait is declared before Owned, so an input
    // still held there on failure is destroyed while the callback's data exists.
    TOpenWait Wait{&FAborted, std::chrono::steady_clock::now() + std::chrono::milliseconds(ReadTimeout()),
                   ReadTimeout() > 0};
    TInputOpenOptions Options;
    Options.FormatName = FormatName;
    Options.FormatOptions = FormatOptions;
    Options.Interrupt = AVIOInterruptCB{OpenInterrupted, &Wait};
    // The event fires while FFormatContext is still null, so a handler must use the context it is
    // given and not FormatContext().
    Options.BeforeFindStreamInfo = [this](AVFormatContext* Context) {
        if (FOnBeforeFindStreamInfo) FOnBeforeFindStreamInfo(this, Context);
    };
    auto Owned = std::make_unique<TOwnedInput>();
    std::string ErrorText;
    const int R = OpenMediaInput(FileName, Options, Owned->Input, ErrorText);
    // A failed open leaves the probe closed, with the summary values at -1 from the CloseFile
    // above. Errors other than AVERROR_EXIT keep the text that OpenMediaInput wrote.
    if (R < 0) {
        if (FAborted && R == AVERROR_EXIT)
            ErrorText = FileName + ": opening was cancelled";
        else if (R == AVERROR_EXIT)
            ErrorText = FileName + ": no answer within the read timeout";
        ReportError(llError, ErrorText);
        return R;
    }
    // Later reads of the input (none by the probe) are not limited by this open's clock.
    Owned->Input->interrupt_callback = AVIOInterruptCB{nullptr, nullptr};
    // FFormatContext only borrows the pointer; FOwned keeps the input alive until CloseFile.
    // RefreshInfo comes last because it reads FFormatContext.
    FOwned = std::move(Owned);
    FFormatContext = FOwned->Input.get();
    RefreshInfo();
    return 0;
}

// Only sets an atomic flag, so another thread can call it while OpenFile blocks; the open ends
// when the library next polls OpenInterrupted. An input that is already open stays open.
void TCustomDecoder::Abort() {
    FAborted = true;
}

bool InputFormatExists(const std::string& Name) {
    return !Name.empty() && av::av_find_input_format(Name.c_str()) != nullptr;
}

// Warnings replace the kept text just as errors do, and a later success does not clear it. The
// text is stored first, so it is already in place when the logger runs.
void TCustomDecoder::ReportError(TLogLevel Level, const std::string& Text) {
    FLastErrorText = Text;
    FFLogger()->Log(this, Level, Text);
}

// The early return matters when the probe opened the context itself: CloseFile would destroy it
// and leave Value dangling. A null Value amounts to CloseFile, but still needs the libraries
// loaded.
void TCustomDecoder::SetFormatContext(AVFormatContext* Value) {
    if (Value == FFormatContext) return;
    FFLoader.CheckLibs(DecoderLibraries);
    CloseFile();
    FFormatContext = Value;
    RefreshInfo();
}

// The pointer is cleared before the owned input is destroyed, so it never refers to a dead
// context, and RefreshInfo then resets the values to -1. For a context handed in, FOwned is empty
// and nothing is closed.
void TCustomDecoder::CloseFile() {
    FFormatContext = nullptr;
    FOwned.reset();
    RefreshInfo();
}

// Needs a context, which the callers check for. The result is 0 when no size can be found, unlike
// FFileSize, which is -1 when there is no context.
int64_t TCustomDecoder::ContextFileSize() const {
    AVFormatContext* C = FFormatContext;
    int64_t Size = 0;
    if (!(C->iformat && (C->iformat->flags & AVFMT_NOFILE))) {
        // Also while the stream of an input that waits for its turn is closed.
        Size = InputStreamSize(C);
        if (Size < 0) Size = 0;
    }
    if (Size <= 0 && C->url) {
        // The file system knows the size of an input the libraries read without a stream.
        const int64_t OnDisk = GetFileSize64(FileNameFromLibrary(C->url));
        if (OnDisk >= 0) Size = OnDisk;
    }
    return Size;
}

// The -1 values are set first so that they stand when there is no context. With one, the counts
// start at 0, but a first index stays -1 if no stream has that type. The values are a snapshot:
// streams the libraries add later are counted only at the next call.
void TCustomDecoder::RefreshInfo() {
    FFileSize = -1;
    FStreamCount = FProgramCount = -1;
    FAudioStreamCount = FVideoStreamCount = FSubtitleStreamCount = -1;
    FFirstAudioStreamIndex = FFirstVideoStreamIndex = FFirstSubtitleStreamIndex = -1;
    if (!FFormatContext) return;
    FFileSize = ContextFileSize();
    FStreamCount = static_cast<int>(FFormatContext->nb_streams);
    FProgramCount = static_cast<int>(FFormatContext->nb_programs);
    FAudioStreamCount = FVideoStreamCount = FSubtitleStreamCount = 0;
    for (int I = 0; I < FStreamCount; ++I) {
        switch (FFormatContext->streams[I]->codecpar->codec_type) {
            case AVMEDIA_TYPE_VIDEO:
                ++FVideoStreamCount;
                if (FFirstVideoStreamIndex == -1) FFirstVideoStreamIndex = I;
                break;
            case AVMEDIA_TYPE_AUDIO:
                ++FAudioStreamCount;
                if (FFirstAudioStreamIndex == -1) FFirstAudioStreamIndex = I;
                break;
            case AVMEDIA_TYPE_SUBTITLE:
                ++FSubtitleStreamCount;
                if (FFirstSubtitleStreamIndex == -1) FFirstSubtitleStreamIndex = I;
                break;
            default:
                break;  // data and attachments are not counted
        }
    }
}

// Checks against the context's current stream count, not the FStreamCount snapshot. A refusal also
// replaces LastErrorText, so the stream type tests report a bad index besides answering false.
bool TCustomDecoder::CheckStreamIndex(int StreamIndex) {
    if (!FFormatContext) {
        ReportError(llWarning, NotLoaded);
        return false;
    }
    if (StreamIndex < 0 || StreamIndex >= static_cast<int>(FFormatContext->nb_streams)) {
        ReportError(llError, Format("stream index #%d is invalid.", StreamIndex));
        return false;
    }
    return true;
}

bool TCustomDecoder::IsStreamOfType(int StreamIndex, int Type) {
    return CheckStreamIndex(StreamIndex) &&
           FFormatContext->streams[StreamIndex]->codecpar->codec_type == Type;
}

bool TCustomDecoder::IsVideoStream(int StreamIndex) {
    return IsStreamOfType(StreamIndex, AVMEDIA_TYPE_VIDEO);
}
bool TCustomDecoder::IsAudioStream(int StreamIndex) {
    return IsStreamOfType(StreamIndex, AVMEDIA_TYPE_AUDIO);
}
bool TCustomDecoder::IsSubtitleStream(int StreamIndex) {
    return IsStreamOfType(StreamIndex, AVMEDIA_TYPE_SUBTITLE);
}

namespace {

// One stream's line of the information text, then its metadata.
void StreamLine(std::vector<std::string>& Lines, AVFormatContext* Context, int Index) {
    AVStream* Stream = Context->streams[Index];
    std::string Line = Format("  Stream #%d", Index);
    if (Context->iformat && (Context->iformat->flags & AVFMT_SHOW_IDS)) {
        char Id[32];
        std::snprintf(Id, sizeof Id, "[0x%x]", Stream->id);  // lower case, as the libraries print ids
        Line += Id;
    }
    if (const AVDictionaryEntry* Language = av::av_dict_get(Stream->metadata, "language", nullptr, 0))
        Line += Format("(%s)", Language->value);
    // The time base is shown in lowest terms, 2/50 as 1/25. The gcd of 0 and 0 is 0, so a base of
    // 0/0 needs the divisor set to 1 to avoid dividing by zero.
    int Divisor = static_cast<int>(av::av_gcd(Stream->time_base.num, Stream->time_base.den));
    if (Divisor == 0) Divisor = 1;
    Line += Format(", %d/%d", Stream->time_base.num / Divisor, Stream->time_base.den / Divisor);

    AVRational CodecRatio;
    Line += ": " + CodecDescription(Stream, &CodecRatio);

    // The codec's own ratio belongs to the description above, so the container's is added only
    // when it is set and differs. The display shape is picture size times pixel shape: 720x576
    // with 16:15 gives 11520:8640, reduced to 4:3. The products are taken in 64 bits so that they
    // cannot overflow an int.
    if (Stream->sample_aspect_ratio.num && av_cmp_q(Stream->sample_aspect_ratio, CodecRatio) != 0) {
        AVRational Display;
        av::av_reduce(&Display.num, &Display.den,
                      int64_t{Stream->codecpar->width} * Stream->sample_aspect_ratio.num,
                      int64_t{Stream->codecpar->height} * Stream->sample_aspect_ratio.den, 1048576);
        Line += Format(", SAR %d:%d DAR %d:%d", Stream->sample_aspect_ratio.num,
                       Stream->sample_aspect_ratio.den, Display.num, Display.den);
    }
    if (Stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
        // The codec time base is known to the libraries only for streams they analysed.
        const AVRational CodecTimeBase = av::av_stream_get_codec_timebase(Stream);
        // Time bases are inverted into rates, so 1/90000 shows as 90k tbn. Inverting 0/1 gives a
        // zero denominator, and the test in the loop skips such a rate before av_q2d divides.
        const struct {
            AVRational Rate;
            const char* Unit;
        } Rates[] = {{Stream->avg_frame_rate, "fps"},
                     {Stream->r_frame_rate, "tbr"},
                     {av_inv_q(Stream->time_base), "tbn"},
                     {av_inv_q(CodecTimeBase), "tbc"}};
        for (const auto& R : Rates)
            if (R.Rate.num && R.Rate.den) Line += RateText(av_q2d(R.Rate), R.Unit);
    }
    for (const auto& D : Dispositions)
        if (Stream->disposition & D.Flag) Line += D.Text;
    if (Stream->start_time != AV_NOPTS_VALUE)
        Line += ", start: " + StartText(Stream->start_time, Stream->time_base);
    if (Stream->duration != AV_NOPTS_VALUE)
        Line += ", duration: " + DurationText(Stream->duration, Stream->time_base);
    Lines.push_back(Line);
    DumpMetadata(Lines, Stream->metadata, "  ");
}

}  // namespace

std::string TCustomDecoder::FileStreamInfo() {
    if (!FFormatContext) {
        ReportError(llWarning, NotLoaded);
        return {};
    }
    AVFormatContext* C = FFormatContext;
    std::vector<std::string> Lines;
    Lines.push_back("File Name: " + FileNameFromLibrary(C->url ? C->url : ""));
    if (C->iformat) {
        Lines.push_back(Format("Format Name: %s", C->iformat->name));
        if (C->iformat->long_name) Lines.push_back(Format("Format Long Name: %s", C->iformat->long_name));
    }
    Lines.push_back("File Size: " + SizeToText(ContextFileSize()));
    DumpMetadata(Lines, C->metadata, "");

    // An unknown duration prints as N/A, while an unknown start is left out of the line.
    std::string Line = "Duration: " + DurationText(C->duration);
    if (C->start_time != AV_NOPTS_VALUE)
        Line += ", start: " + StartText(C->start_time, AVRational{1, AV_TIME_BASE});
    // The division drops the remainder, so 1411200 bits per second show as 1411 kb/s.
    Line += ", bitrate: " + (C->bit_rate < 1 ? std::string("N/A") : Format("%d kb/s", C->bit_rate / 1000));
    Lines.push_back(Line);

    for (unsigned I = 0; I < C->nb_chapters; ++I) {
        const AVChapter* Chapter = C->chapters[I];
        Lines.push_back(Format("Chapter #%d: start %.6f, end %.6f", I,
                               Chapter->start * av_q2d(Chapter->time_base),
                               Chapter->end * av_q2d(Chapter->time_base)));
        DumpMetadata(Lines, Chapter->metadata, "  ");
    }

    // Marks the streams shown under a program, so that the last loop adds just the remaining ones.
    // A stream that belongs to two programs is printed under each.
    std::vector<bool> Printed(C->nb_streams, false);
    if (C->nb_programs) {
        uint64_t Listed = 0;
        for (unsigned P = 0; P < C->nb_programs; ++P) {
            const AVProgram* Program = C->programs[P];
            const AVDictionaryEntry* Name = av::av_dict_get(Program->metadata, "name", nullptr, 0);
            Lines.push_back(Format("Program %d %s", Program->id, Name ? Name->value : ""));
            DumpMetadata(Lines, Program->metadata, "  ");
            for (unsigned K = 0; K < Program->nb_stream_indexes; ++K) {
                const unsigned Index = Program->stream_index[K];
                if (Index >= C->nb_streams) continue;  // a program may name a stream that was never added
                StreamLine(Lines, C, static_cast<int>(Index));
                Printed[Index] = true;
            }
            Listed += Program->nb_stream_indexes;
        }
        if (Listed < C->nb_streams) Lines.push_back("No Program");
    }
    for (unsigned I = 0; I < C->nb_streams; ++I)
        if (!Printed[I]) StreamLine(Lines, C, static_cast<int>(I));
    return JoinLines(Lines);
}

TStreamInfo TCustomDecoder::StreamInfo(int StreamIndex) {
    TStreamInfo Info;
    // A refused index gives back the default TStreamInfo, with the reason in LastErrorText. Fields
    // that do not apply to the stream's type keep their defaults too.
    if (!CheckStreamIndex(StreamIndex)) return Info;
    const AVStream* Stream = FFormatContext->streams[StreamIndex];
    const AVCodecParameters* Par = Stream->codecpar;
    Info.Index = StreamIndex;
    Info.ID = Stream->id;
    // The cast needs TStreamKind to number its kinds as AVMediaType does from video to attachment;
    // a type outside that range becomes skUnknown.
    Info.Kind = Par->codec_type >= AVMEDIA_TYPE_VIDEO && Par->codec_type <= AVMEDIA_TYPE_ATTACHMENT
                    ? static_cast<TStreamKind>(Par->codec_type)
                    : skUnknown;
    if (const AVCodecDescriptor* Codec = av::avcodec_descriptor_get(Par->codec_id)) {
        Info.CodecName = TextOr(Codec->name);
        Info.CodecLongName = TextOr(Codec->long_name);
    }
    Info.Profile = TextOr(av::avcodec_profile_name(Par->codec_id, Par->profile));
    Info.Description = CodecDescription(Stream);
    Info.TimeBaseNum = Stream->time_base.num;
    Info.TimeBaseDen = Stream->time_base.den;
    Info.StartTime = TimeToMicroseconds(Stream->start_time, Stream->time_base);
    Info.Duration = TimeToMicroseconds(Stream->duration, Stream->time_base);
    Info.BitRate = Par->bit_rate;
    Info.FrameCount = Stream->nb_frames;
    Info.Language = TagOf(Stream->metadata, "language");
    Info.Disposition = Stream->disposition;
    Info.Metadata = MetadataOf(Stream->metadata);
    if (Par->codec_type == AVMEDIA_TYPE_VIDEO) {
        Info.Width = Par->width;
        Info.Height = Par->height;
        // The container's pixel shape wins over the codec's, as the information text shows it.
        const AVRational Sample =
            Stream->sample_aspect_ratio.num ? Stream->sample_aspect_ratio : Par->sample_aspect_ratio;
        if (Sample.num > 0 && Sample.den > 0) {
            Info.SampleAspectNum = Sample.num;
            Info.SampleAspectDen = Sample.den;
        }
        // The picture's shape is known with the pixels' shape.
        if (Par->width > 0 && Par->height > 0 && Info.SampleAspectNum) {
            AVRational Display;
            // For example, 1440x1080 with 4:3 pixels gives 5760:3240, reduced to 16:9.
            av::av_reduce(&Display.num, &Display.den, int64_t{Par->width} * Sample.num,
                          int64_t{Par->height} * Sample.den, 1048576);
            Info.DisplayAspectNum = Display.num;
            Info.DisplayAspectDen = Display.den;
        }
        if (Stream->avg_frame_rate.num > 0 && Stream->avg_frame_rate.den > 0)
            Info.FrameRate = av_q2d(Stream->avg_frame_rate);
        if (Stream->r_frame_rate.num > 0 && Stream->r_frame_rate.den > 0)
            Info.RealFrameRate = av_q2d(Stream->r_frame_rate);
        const AVRational CodecTimeBase = av::av_stream_get_codec_timebase(Stream);
        if (CodecTimeBase.num > 0 && CodecTimeBase.den > 0) {
            Info.CodecTimeBaseNum = CodecTimeBase.num;
            Info.CodecTimeBaseDen = CodecTimeBase.den;
        }
        // Par->format is a plain int that holds a pixel format for video and a sample format for
        // audio, so the cast has to match the branch. TextOr turns the null name of an unknown
        // format into empty text.
        Info.PixelFormat = TextOr(av::av_get_pix_fmt_name(static_cast<AVPixelFormat>(Par->format)));
        if (Par->color_space != AVCOL_SPC_UNSPECIFIED)
            Info.ColorSpace = TextOr(av::av_color_space_name(Par->color_space));
        if (Par->color_range != AVCOL_RANGE_UNSPECIFIED)
            Info.ColorRange = TextOr(av::av_color_range_name(Par->color_range));
    } else if (Par->codec_type == AVMEDIA_TYPE_AUDIO) {
        Info.SampleRate = Par->sample_rate;
        Info.Channels = Par->ch_layout.nb_channels;
        char Layout[128] = {0};
        // Channels of no known order have no layout to name ("2 channels" is no name).
        if (Par->ch_layout.nb_channels > 0 && Par->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC &&
            av::av_channel_layout_describe(&Par->ch_layout, Layout, sizeof Layout) > 0)
            Info.ChannelLayout = Layout;
        Info.SampleFormat = TextOr(av::av_get_sample_fmt_name(static_cast<AVSampleFormat>(Par->format)));
    }
    return Info;
}

TMediaInfo TCustomDecoder::MediaInfo() {
    TMediaInfo Info;
    if (!FFormatContext) {
        ReportError(llWarning, NotLoaded);
        return Info;
    }
    const AVFormatContext* C = FFormatContext;
    Info.FileName = FileNameFromLibrary(C->url ? C->url : "");
    if (C->iformat) {
        Info.FormatName = TextOr(C->iformat->name);
        Info.FormatLongName = TextOr(C->iformat->long_name);
        Info.StreamIDs = (C->iformat->flags & AVFMT_SHOW_IDS) != 0;
    }
    Info.FileSize = ContextFileSize();
    // Both times are already in AV_TIME_BASE units, that is microseconds, and are copied as they
    // stand, AV_NOPTS_VALUE included.
    Info.StartTime = C->start_time;
    Info.Duration = C->duration;
    Info.BitRate = C->bit_rate > 0 ? C->bit_rate : 0;
    Info.Metadata = MetadataOf(C->metadata);
    for (unsigned I = 0; I < C->nb_chapters; ++I) {
        const AVChapter* Chapter = C->chapters[I];
        TChapterInfo Item;
        Item.ID = Chapter->id;
        Item.Start = TimeToMicroseconds(Chapter->start, Chapter->time_base);
        Item.End = TimeToMicroseconds(Chapter->end, Chapter->time_base);
        Item.Title = TagOf(Chapter->metadata, "title");
        Item.Metadata = MetadataOf(Chapter->metadata);
        Info.Chapters.push_back(std::move(Item));
    }
    for (unsigned P = 0; P < C->nb_programs; ++P) {
        const AVProgram* Program = C->programs[P];
        TProgramInfo Item;
        Item.ID = Program->id;
        Item.Name = TagOf(Program->metadata, "name");
        // Indexes past the context's stream list are dropped, as in FileStreamInfo, so each one
        // kept is a valid position in Info.Streams.
        for (unsigned K = 0; K < Program->nb_stream_indexes; ++K)
            if (Program->stream_index[K] < C->nb_streams)
                Item.StreamIndexes.push_back(static_cast<int>(Program->stream_index[K]));
        Item.Metadata = MetadataOf(Program->metadata);
        Info.Programs.push_back(std::move(Item));
    }
    for (unsigned I = 0; I < C->nb_streams; ++I) Info.Streams.push_back(StreamInfo(static_cast<int>(I)));
    return Info;
}

}  // namespace corvane
