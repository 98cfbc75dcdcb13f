#include "probe/FFDecode.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "base/FFLoad.h"
#include "base/LibAVHolders.h"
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

}  // namespace

std::string RateText(double Rate, const char* Unit) {
    const int64_t V = std::llround(Rate * 100);
    if (V % 100) return Format(", %3.2f %s", Rate, Unit);
    if (V % 100000) return Format(", %1.0f %s", Rate, Unit);
    return Format(", %1.0fk %s", Rate / 1000, Unit);
}

TCustomDecoder::TCustomDecoder(TComponent* AOwner) : TFFBaseComponent(AOwner) {
    TCustomDecoder::RefreshInfo();
}

TCustomDecoder::~TCustomDecoder() {
    TCustomDecoder::CloseFile();
}

void TCustomDecoder::ReportError(TLogLevel Level, const std::string& Text) {
    FLastErrorText = Text;
    FFLogger()->Log(this, Level, Text);
}

void TCustomDecoder::SetFormatContext(AVFormatContext* Value) {
    if (Value == FFormatContext) return;
    FFLoader.CheckLibs(DecoderLibraries);
    CloseFile();
    FFormatContext = Value;
    RefreshInfo();
}

void TCustomDecoder::CloseFile() {
    FFormatContext = nullptr;
    RefreshInfo();
}

int64_t TCustomDecoder::ContextFileSize() const {
    AVFormatContext* C = FFormatContext;
    int64_t Size = 0;
    if (!(C->iformat && (C->iformat->flags & AVFMT_NOFILE)) && C->pb) {
        Size = av::avio_size(C->pb);
        if (Size < 0) Size = 0;
    }
    if (Size <= 0 && C->url) {
        // The file system knows the size of an input the libraries read without a stream.
        const int64_t OnDisk = GetFileSize64(FileNameFromLibrary(C->url));
        if (OnDisk >= 0) Size = OnDisk;
    }
    return Size;
}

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

bool TCustomDecoder::IsStreamOfType(int StreamIndex, AVMediaType Type) {
    if (!FFormatContext) {
        ReportError(llWarning, NotLoaded);
        return false;
    }
    if (StreamIndex < 0 || StreamIndex >= static_cast<int>(FFormatContext->nb_streams)) {
        ReportError(llError, Format("stream index #%d is invalid.", StreamIndex));
        return false;
    }
    return FFormatContext->streams[StreamIndex]->codecpar->codec_type == Type;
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
void StreamInfo(std::vector<std::string>& Lines, AVFormatContext* Context, int Index) {
    AVStream* Stream = Context->streams[Index];
    std::string Line = Format("  Stream #%d", Index);
    if (Context->iformat && (Context->iformat->flags & AVFMT_SHOW_IDS)) {
        char Id[32];
        std::snprintf(Id, sizeof Id, "[0x%x]", Stream->id);  // lower case, as the libraries print ids
        Line += Id;
    }
    if (const AVDictionaryEntry* Language = av::av_dict_get(Stream->metadata, "language", nullptr, 0))
        Line += Format("(%s)", Language->value);
    int Divisor = static_cast<int>(av::av_gcd(Stream->time_base.num, Stream->time_base.den));
    if (Divisor == 0) Divisor = 1;
    Line += Format(", %d/%d", Stream->time_base.num / Divisor, Stream->time_base.den / Divisor);

    // The codec's description comes from a codec context filled from the stream's parameters.
    TCodecContextPtr Codec(av::avcodec_alloc_context3(nullptr));
    char Description[256] = {0};
    if (Codec && av::avcodec_parameters_to_context(Codec.get(), Stream->codecpar) >= 0)
        av::avcodec_string(Description, sizeof Description, Codec.get(), 0);
    Line += std::string(": ") + Description;

    const AVRational CodecRatio = Codec ? Codec->sample_aspect_ratio : Stream->codecpar->sample_aspect_ratio;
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

    std::string Line = "Duration: " + DurationText(C->duration);
    if (C->start_time != AV_NOPTS_VALUE)
        Line += ", start: " + StartText(C->start_time, AVRational{1, AV_TIME_BASE});
    Line += ", bitrate: " + (C->bit_rate < 1 ? std::string("N/A") : Format("%d kb/s", C->bit_rate / 1000));
    Lines.push_back(Line);

    for (unsigned I = 0; I < C->nb_chapters; ++I) {
        const AVChapter* Chapter = C->chapters[I];
        Lines.push_back(Format("Chapter #%d: start %.6f, end %.6f", I,
                               Chapter->start * av_q2d(Chapter->time_base),
                               Chapter->end * av_q2d(Chapter->time_base)));
        DumpMetadata(Lines, Chapter->metadata, "  ");
    }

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
                StreamInfo(Lines, C, static_cast<int>(Index));
                Printed[Index] = true;
            }
            Listed += Program->nb_stream_indexes;
        }
        if (Listed < C->nb_streams) Lines.push_back("No Program");
    }
    for (unsigned I = 0; I < C->nb_streams; ++I)
        if (!Printed[I]) StreamInfo(Lines, C, static_cast<int>(I));
    return JoinLines(Lines);
}

}  // namespace corvane
