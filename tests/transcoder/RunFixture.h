// Whole runs of a task: inputs and outputs opened from option texts, the run,
// and what the written file holds, read back packet by packet.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "base/MediaOpener.h"
#include "transcoder/FFmpeg.h"
#include "transcoder/SetupFixture.h"

namespace corvane::testing {

struct TProbedStream {
    AVMediaType Type = AVMEDIA_TYPE_UNKNOWN;
    std::string Codec;
    int Width = 0, Height = 0;
    int SampleRate = 0, Channels = 0;
    int Packets = 0;
    double Start = std::numeric_limits<double>::quiet_NaN();  // seconds: the earliest presentation
    double End = std::numeric_limits<double>::quiet_NaN();    // the latest end of a packet
    bool Monotonic = true;                                    // decoding times only grow
    std::vector<double> KeyTimes;                             // presentation of key packets
    std::map<std::string, std::string> Tags;
    std::string Tag;  // the container's four-character code of the codec, when printable
    double Duration() const { return End - Start; }
};

struct TProbedChapter {
    double Start = 0, End = 0;  // seconds
    std::string Title;
};

struct TProbed {
    bool Opened = false;
    std::string Error;
    std::vector<TProbedStream> Streams;
    std::vector<TProbedChapter> Chapters;
    // Whether stream Index is the track an MP4 file keeps its chapters' names in.
    bool ChapterTrack(size_t Index) const {
        return Index < Streams.size() && Streams[Index].Type == AVMEDIA_TYPE_DATA &&
               Streams[Index].Tag == "text";
    }
    // The streams other than the chapter track.
    size_t MediaStreams() const {
        size_t N = 0;
        for (size_t I = 0; I < Streams.size(); ++I) N += !ChapterTrack(I);
        return N;
    }
    // The first stream of Type; an empty record when there is none.
    const TProbedStream& Of(AVMediaType Type) const {
        static const TProbedStream None;
        for (const TProbedStream& S : Streams)
            if (S.Type == Type) return S;
        return None;
    }
    int Count(AVMediaType Type) const {
        int N = 0;
        for (const TProbedStream& S : Streams) N += S.Type == Type;
        return N;
    }
};

// Opens a written file and reads every packet of it.
inline TProbed Probe(const std::string& Path) {
    TProbed Result;
    TInputFormatPtr Input;
    if (OpenMediaInput(Path, TInputOpenOptions(), Input, Result.Error) < 0) return Result;
    Result.Opened = true;
    AVFormatContext* Ctx = Input.get();
    std::vector<int64_t> LastDts(Ctx->nb_streams, AV_NOPTS_VALUE);
    for (unsigned I = 0; I < Ctx->nb_streams; ++I) {
        const AVCodecParameters* Par = Ctx->streams[I]->codecpar;
        TProbedStream& S = Result.Streams.emplace_back();
        S.Type = Par->codec_type;
        S.Codec = av::avcodec_get_name(Par->codec_id);
        S.Width = Par->width;
        S.Height = Par->height;
        S.SampleRate = Par->sample_rate;
        S.Channels = Par->ch_layout.nb_channels;
        for (int Shift = 0; Shift < 32; Shift += 8)
            if (const char C = char((Par->codec_tag >> Shift) & 0xFF); C >= 0x20 && C < 0x7F) S.Tag += C;
        const AVDictionaryEntry* Tag = nullptr;
        while ((Tag = av::av_dict_get(Ctx->streams[I]->metadata, "", Tag, AV_DICT_IGNORE_SUFFIX)))
            S.Tags[Tag->key] = Tag->value;
    }
    for (unsigned I = 0; I < Ctx->nb_chapters; ++I) {
        const AVChapter* C = Ctx->chapters[I];
        const AVDictionaryEntry* Title = av::av_dict_get(C->metadata, "title", nullptr, 0);
        Result.Chapters.push_back({double(C->start) * av_q2d(C->time_base),
                                   double(C->end) * av_q2d(C->time_base), Title ? Title->value : ""});
    }
    TPacketPtr Packet(av::av_packet_alloc());
    while (av::av_read_frame(Ctx, Packet.get()) >= 0) {
        const int Index = Packet->stream_index;
        TProbedStream& S = Result.Streams[size_t(Index)];
        const double Base = av_q2d(Ctx->streams[Index]->time_base);
        ++S.Packets;
        if (Packet->dts != AV_NOPTS_VALUE) {
            if (LastDts[size_t(Index)] != AV_NOPTS_VALUE && Packet->dts <= LastDts[size_t(Index)])
                S.Monotonic = false;
            LastDts[size_t(Index)] = Packet->dts;
        }
        const int64_t Pts = Packet->pts != AV_NOPTS_VALUE ? Packet->pts : Packet->dts;
        if (Pts != AV_NOPTS_VALUE) {
            const double Start = double(Pts) * Base, End = double(Pts + Packet->duration) * Base;
            if (std::isnan(S.Start) || Start < S.Start) S.Start = Start;
            if (std::isnan(S.End) || End > S.End) S.End = End;
            if (Packet->flags & AV_PKT_FLAG_KEY) S.KeyTimes.push_back(Start);
        }
        av::av_packet_unref(Packet.get());
    }
    return Result;
}

// A written rip: checks that it holds the ripper's fixed settings (mpeg4
// 320x240 and aac 44100 Hz, nothing else but the track of its chapters'
// names, monotonic) and returns what it holds.
inline TProbed ProbeRip(const std::string& Path) {
    const TProbed Probed = Probe(Path);
    EXPECT_TRUE(Probed.Opened) << Probed.Error;
    const TProbedStream& Video = Probed.Of(AVMEDIA_TYPE_VIDEO);
    const TProbedStream& Audio = Probed.Of(AVMEDIA_TYPE_AUDIO);
    EXPECT_EQ(Video.Codec, "mpeg4");
    EXPECT_EQ(Video.Width, 320);
    EXPECT_EQ(Video.Height, 240);
    EXPECT_EQ(Audio.Codec, "aac");
    EXPECT_EQ(Audio.SampleRate, 44100);
    EXPECT_EQ(Probed.MediaStreams(), 2u);
    EXPECT_TRUE(Video.Monotonic && Audio.Monotonic);
    return Probed;
}

// The lumas of row Y of the first picture of a written file's video shown at
// or after Seconds; empty when none.
inline std::vector<uint8_t> RowAt(const std::string& Path, double Seconds, int Y) {
    TInputFormatPtr Input;
    std::string Error;
    if (OpenMediaInput(Path, TInputOpenOptions(), Input, Error) < 0) return {};
    const int Index = av::av_find_best_stream(Input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (Index < 0) return {};
    const AVStream* St = Input->streams[Index];
    TCodecContextPtr Dec(av::avcodec_alloc_context3(av::avcodec_find_decoder(St->codecpar->codec_id)));
    if (av::avcodec_parameters_to_context(Dec.get(), St->codecpar) < 0 ||
        av::avcodec_open2(Dec.get(), Dec->codec, nullptr) < 0)
        return {};
    TPacketPtr Packet(av::av_packet_alloc());
    TFramePtr Frame(av::av_frame_alloc());
    for (bool More = true; More;) {
        More = av::av_read_frame(Input.get(), Packet.get()) >= 0;
        if (More && Packet->stream_index != Index) {
            av::av_packet_unref(Packet.get());
            continue;
        }
        av::avcodec_send_packet(Dec.get(), More ? Packet.get() : nullptr);
        av::av_packet_unref(Packet.get());
        while (av::avcodec_receive_frame(Dec.get(), Frame.get()) >= 0) {
            const double Time = double(Frame->best_effort_timestamp) * av_q2d(St->time_base);
            if (Time + 0.001 >= Seconds && Y < Frame->height) {
                const uint8_t* Row = Frame->data[0] + Y * Frame->linesize[0];
                return std::vector<uint8_t>(Row, Row + Frame->width);
            }
        }
    }
    return {};
}

// The luma at (X, Y) of the first picture of a written file's video shown at or after Seconds; -1 when none.
inline int LumaAt(const std::string& Path, double Seconds, int X, int Y) {
    const std::vector<uint8_t> Row = RowAt(Path, Seconds, Y);
    return X >= 0 && size_t(X) < Row.size() ? Row[size_t(X)] : -1;
}

// The packets of the first stream of Type in a written file, as the demuxer gives them.
struct TPacketList {
    std::string ExtraData;  // of the stream
    struct TItem {
        std::string Data;
        bool Key = false;
        double Pts = std::numeric_limits<double>::quiet_NaN(), Duration = 0;  // seconds
    };
    std::vector<TItem> Packets;
};

inline TPacketList ReadPackets(const std::string& Path, AVMediaType Type) {
    TPacketList Result;
    TInputFormatPtr Input;
    std::string Error;
    if (OpenMediaInput(Path, TInputOpenOptions(), Input, Error) < 0) return Result;
    const int Index = av::av_find_best_stream(Input.get(), Type, -1, -1, nullptr, 0);
    if (Index < 0) return Result;
    const AVStream* St = Input->streams[Index];
    const AVCodecParameters* Par = St->codecpar;
    Result.ExtraData.assign(reinterpret_cast<const char*>(Par->extradata), size_t(Par->extradata_size));
    TPacketPtr Packet(av::av_packet_alloc());
    while (av::av_read_frame(Input.get(), Packet.get()) >= 0) {
        if (Packet->stream_index == Index) {
            TPacketList::TItem& P = Result.Packets.emplace_back();
            P.Data.assign(reinterpret_cast<const char*>(Packet->data), size_t(Packet->size));
            P.Key = Packet->flags & AV_PKT_FLAG_KEY;
            if (Packet->pts != AV_NOPTS_VALUE) P.Pts = double(Packet->pts) * av_q2d(St->time_base);
            P.Duration = double(Packet->duration) * av_q2d(St->time_base);
        }
        av::av_packet_unref(Packet.get());
    }
    return Result;
}

// The subtitles of a written file's first subtitle stream, decoded.
struct TDecodedSubtitle {
    double Start = 0, End = 0;  // seconds
    std::string Text;           // the text or ASS lines of its rectangles
    int Bitmaps = 0;            // rectangles that are pictures
    int Width = 0, Height = 0;  // of the first picture
};

inline std::vector<TDecodedSubtitle> ReadSubtitles(const std::string& Path) {
    std::vector<TDecodedSubtitle> Result;
    TInputFormatPtr Input;
    std::string Error;
    if (OpenMediaInput(Path, TInputOpenOptions(), Input, Error) < 0) return Result;
    const int Index = av::av_find_best_stream(Input.get(), AVMEDIA_TYPE_SUBTITLE, -1, -1, nullptr, 0);
    if (Index < 0) return Result;
    const AVStream* St = Input->streams[Index];
    TCodecContextPtr Dec(av::avcodec_alloc_context3(av::avcodec_find_decoder(St->codecpar->codec_id)));
    if (!Dec || av::avcodec_parameters_to_context(Dec.get(), St->codecpar) < 0) return Result;
    Dec->pkt_timebase = St->time_base;
    if (av::avcodec_open2(Dec.get(), Dec->codec, nullptr) < 0) return Result;
    TPacketPtr Packet(av::av_packet_alloc());
    while (av::av_read_frame(Input.get(), Packet.get()) >= 0) {
        AVSubtitle Sub{};
        int Got = 0;
        if (Packet->stream_index == Index &&
            av::avcodec_decode_subtitle2(Dec.get(), &Sub, &Got, Packet.get()) >= 0 && Got) {
            const double Pts = Sub.pts != AV_NOPTS_VALUE ? double(Sub.pts) / AV_TIME_BASE
                                                         : double(Packet->pts) * av_q2d(St->time_base);
            if (!Sub.num_rects && !Result.empty()) {
                // A subtitle without rectangles clears the one before (DVB).
                Result.back().End = std::min(Result.back().End, Pts + Sub.start_display_time / 1000.0);
            } else if (Sub.num_rects) {
                TDecodedSubtitle& S = Result.emplace_back();
                S.Start = Pts + Sub.start_display_time / 1000.0;
                S.End = Sub.end_display_time && Sub.end_display_time != UINT32_MAX
                            ? Pts + Sub.end_display_time / 1000.0
                            : Pts + double(Packet->duration) * av_q2d(St->time_base);
                for (unsigned R = 0; R < Sub.num_rects; ++R) {
                    const AVSubtitleRect* Rect = Sub.rects[R];
                    if (Rect->type == SUBTITLE_BITMAP) {
                        if (!S.Bitmaps++) {
                            S.Width = Rect->w;
                            S.Height = Rect->h;
                        }
                    } else {
                        S.Text += Rect->ass ? Rect->ass : Rect->text ? Rect->text : "";
                    }
                }
            }
            av::avsubtitle_free(&Sub);
        }
        av::av_packet_unref(Packet.get());
    }
    return Result;
}

// Whether a rip of the sample DVD (320x240 pictures) shows the subtitle of
// its first title at Seconds: a white box with a black frame low in the
// picture, whose inside covers (215, 204), where the picture below it is the
// red bar. Anything else there fails the test.
inline bool RipShowsSubtitle(const std::string& Path, double Seconds) {
    const int Luma = LumaAt(Path, Seconds, 215, 204);
    EXPECT_TRUE(Luma > 200 || (Luma >= 0 && Luma < 120))
        << "neither the subtitle nor the red bar at " << Seconds << " s (luma " << Luma << ")";
    return Luma > 200;
}

class TRun : public TSetupOf<TCustomFFmpeg> {
  protected:
    // Runs the task: the message of the exception that ended it, empty when none.
    std::string Run() {
        const std::string Message = Raised([&] { Task.Transcode(); });
        if (!Message.empty())  // what led to it, for the test's output
            for (const TLogRecord& R : Log.Records)
                if (R.Level <= llError) std::printf("  log: %s\n", R.Text.c_str());
        return Message;
    }
    // How many log records contain Text.
    int Logged(const std::string& Text) const {
        int N = 0;
        for (const TLogRecord& R : Log.Records) N += R.Text.find(Text) != std::string::npos;
        return N;
    }
};

}  // namespace corvane::testing
