/*
 * Copies what an opened input says of itself into a fresh format context without demuxer or I/O.
 * DescribeInput fills it, through CopyStream for each stream and then CopyChapters, and hands it
 * over only when every step succeeded. Until then a local holder owns it, so a failure frees the
 * partial copy and leaves the caller's Description as it was. IsReopenableInput stands apart and
 * judges from the input's own fields and address.
 */
#include "transcoder/InputDescription.h"

#include <cstring>

#include "base/LibAV.h"
#include "base/MediaOpener.h"

namespace corvane {

namespace {

int CopyStream(const AVStream* From, AVStream* To) {
    int R = av::avcodec_parameters_copy(To->codecpar, From->codecpar);
    if (R < 0) return R;
    To->id = From->id;
    To->time_base = From->time_base;
    To->start_time = From->start_time;
    To->duration = From->duration;
    To->nb_frames = From->nb_frames;
    To->disposition = From->disposition;
    To->discard = From->discard;
    To->sample_aspect_ratio = From->sample_aspect_ratio;
    To->avg_frame_rate = From->avg_frame_rate;
    To->r_frame_rate = From->r_frame_rate;
    To->event_flags = From->event_flags;
    To->pts_wrap_bits = From->pts_wrap_bits;
    if ((R = av::av_dict_copy(&To->metadata, From->metadata, 0)) < 0) return R;
    // The attached picture gets a packet reference of its own, so it stays valid after the input
    // is closed.
    if (From->attached_pic.data && (R = av::av_packet_ref(&To->attached_pic, &From->attached_pic)) < 0)
        return R;
    for (int I = 0; I < From->nb_side_data; ++I) {
        const AVPacketSideData& Side = From->side_data[I];
        uint8_t* Data = av::av_stream_new_side_data(To, Side.type, Side.size);
        if (!Data) return AVERROR(ENOMEM);
        std::memcpy(Data, Side.data, Side.size);
    }
    return 0;
}

int CopyChapters(const AVFormatContext* From, AVFormatContext* To) {
    if (From->nb_chapters == 0) return 0;
    To->chapters = static_cast<AVChapter**>(av::av_calloc(From->nb_chapters, sizeof(AVChapter*)));
    if (!To->chapters) return AVERROR(ENOMEM);
    for (unsigned I = 0; I < From->nb_chapters; ++I) {
        auto* Chapter = static_cast<AVChapter*>(av::av_mallocz(sizeof(AVChapter)));
        if (!Chapter) return AVERROR(ENOMEM);
        // The chapter is listed and counted before its tags are copied: if that copy fails,
        // freeing the context frees this chapter too.
        To->chapters[To->nb_chapters++] = Chapter;
        const AVChapter& Source = *From->chapters[I];
        Chapter->id = Source.id;
        Chapter->time_base = Source.time_base;
        Chapter->start = Source.start;
        Chapter->end = Source.end;
        if (const int R = av::av_dict_copy(&Chapter->metadata, Source.metadata, 0); R < 0) return R;
    }
    return 0;
}

}  // namespace

int DescribeInput(const AVFormatContext* Input, TInputFormatPtr& Description) {
    TInputFormatPtr Made(av::avformat_alloc_context());
    AVFormatContext* C = Made.get();
    if (!C) return AVERROR(ENOMEM);
    // No demuxer: nothing reads it, and closing it closes nothing.
    if (Input->url && !(C->url = av::av_strdup(Input->url))) return AVERROR(ENOMEM);
    C->start_time = Input->start_time;
    C->duration = Input->duration;
    C->bit_rate = Input->bit_rate;
    C->ctx_flags = Input->ctx_flags;
    int R = av::av_dict_copy(&C->metadata, Input->metadata, 0);
    // R carries the first failure: a failed tag copy skips the loop, a failed stream ends it, and
    // either skips the chapters.
    for (unsigned I = 0; R >= 0 && I < Input->nb_streams; ++I) {
        AVStream* Stream = av::avformat_new_stream(C, nullptr);
        R = Stream ? CopyStream(Input->streams[I], Stream) : AVERROR(ENOMEM);
    }
    if (R >= 0) R = CopyChapters(Input, C);
    if (R < 0) return R;
    Description = std::move(Made);
    return 0;
}

// DescribeInput copies no programs, so an input that has them does not qualify; nor does one whose
// I/O the caller supplied.
bool IsReopenableInput(const AVFormatContext* Input) {
    return Input && Input->url && Input->pb && !(Input->flags & AVFMT_FLAG_CUSTOM_IO) &&
           Input->nb_programs == 0 && IsLocalFile(Input->url);
}

}  // namespace corvane
