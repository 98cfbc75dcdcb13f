// The pitch of decoded sound, for tests that check which tone a stream carries.
#pragma once

#include <cstdint>

#include "base/LibAVHolders.h"

namespace corvane::testing {

// The tone of the first audio stream's first channel, from its zero crossings
// over the whole input (read to its end); 0 without a decodable audio stream,
// -1 for a sample format it does not read. A crossing counts once the sound
// passes 5 % of full scale on the other side, so quiet noise (an encoder's
// last padded frame) does not count as tone.
inline double ToneOf(AVFormatContext* Input) {
    int Index = av::av_find_best_stream(Input, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (Index < 0) return 0;
    AVStream* S = Input->streams[Index];
    TCodecContextPtr Codec(av::avcodec_alloc_context3(av::avcodec_find_decoder(S->codecpar->codec_id)));
    av::avcodec_parameters_to_context(Codec.get(), S->codecpar);
    if (av::avcodec_open2(Codec.get(), Codec->codec, nullptr) < 0) return 0;
    TPacketPtr Packet(av::av_packet_alloc());
    TFramePtr Frame(av::av_frame_alloc());
    int64_t Samples = 0, Crossings = 0;
    int Side = 0;  // the last side passed: 1, -1 or 0 before the first
    while (av::av_read_frame(Input, Packet.get()) >= 0) {
        if (Packet->stream_index == Index && av::avcodec_send_packet(Codec.get(), Packet.get()) >= 0) {
            while (av::avcodec_receive_frame(Codec.get(), Frame.get()) >= 0) {
                for (int I = 0; I < Frame->nb_samples; ++I) {
                    float V;
                    switch (Frame->format) {
                        case AV_SAMPLE_FMT_FLTP:
                            V = reinterpret_cast<float*>(Frame->data[0])[I];
                            break;
                        case AV_SAMPLE_FMT_S16P:
                            V = reinterpret_cast<int16_t*>(Frame->data[0])[I] / 32768.0f;
                            break;
                        case AV_SAMPLE_FMT_S16:
                            V = reinterpret_cast<int16_t*>(Frame->data[0])[I * Frame->ch_layout.nb_channels] /
                                32768.0f;
                            break;
                        default:
                            return -1;
                    }
                    const int Now = V > 0.05f ? 1 : V < -0.05f ? -1 : Side;
                    if (Side != 0 && Now != Side) ++Crossings;
                    Side = Now;
                }
                Samples += Frame->nb_samples;
            }
        }
        av::av_packet_unref(Packet.get());
    }
    return Samples ? Crossings / 2.0 * Codec->sample_rate / Samples : 0;
}

}  // namespace corvane::testing
