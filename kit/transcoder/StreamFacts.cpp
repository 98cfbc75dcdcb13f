/*
 * Copies the fields of a stream or a decoder into plain values that can travel to another thread
 * without pointing back into the library's structures.
 */
#include "transcoder/StreamFacts.h"

#include "base/AVCodecStubs.h"

namespace corvane {

TStreamFacts TStreamFacts::Of(const AVStream* Stream, const AVPacket* Packet) {
    TStreamFacts Facts;
    const AVCodecParameters* Par = Stream->codecpar;
    Facts.Type = Par->codec_type;
    Facts.TimeBase = Stream->time_base;
    Facts.PtsWrapBits = Stream->pts_wrap_bits;
    Facts.StartTime = Stream->start_time;
    Facts.FrameRate = Stream->r_frame_rate;
    Facts.AverageFrameRate = Stream->avg_frame_rate;
    Facts.SampleAspectRatio = Stream->sample_aspect_ratio;
    Facts.Width = Par->width;
    Facts.Height = Par->height;
    Facts.SampleRate = Par->sample_rate;
    Facts.FrameSize = Par->frame_size;
    if (Packet && Par->codec_type == AVMEDIA_TYPE_AUDIO) {
        // The library works out the samples from the packet's size and the codec's parameters; it
        // takes a non-const pointer, hence the cast.
        Facts.PacketSamples =
            av::av_get_audio_frame_duration2(const_cast<AVCodecParameters*>(Par), Packet->size);
        // Falls back to the fixed frame size when the codec cannot tell. That may be 0 too, which
        // then stands for unknown.
        if (Facts.PacketSamples <= 0) Facts.PacketSamples = Par->frame_size;
    }
    return Facts;
}

TDecoderFacts TDecoderFacts::Of(const AVCodecContext* Decoder) {
    TDecoderFacts Facts;
    Facts.FrameRate = Decoder->framerate;
    Facts.TimeBase = Decoder->time_base;
    Facts.TicksPerFrame = Decoder->ticks_per_frame;
    Facts.SampleAspectRatio = Decoder->sample_aspect_ratio;
    return Facts;
}

}  // namespace corvane
