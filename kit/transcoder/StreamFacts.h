// What the run needs to know of an input stream that its demuxer may change
// while it reads: a demuxer may learn a stream's start time, change its
// sound or picture settings mid-stream (and rewrite its parameters whole to
// say so), or add a stream. Once the input's reader runs, only its thread
// looks at the stream; the facts are taken there with each packet and
// travel with it, so that the packet is handled as the stream was when it
// was read.
#pragma once

#include <cstdint>

#include "base/LibAVHolders.h"

namespace corvane {

struct TStreamFacts {
    AVMediaType Type = AVMEDIA_TYPE_UNKNOWN;
    AVRational TimeBase{0, 1};
    int32_t PtsWrapBits = 64;
    int64_t StartTime = AV_NOPTS_VALUE;  // in TimeBase
    AVRational FrameRate{0, 0};          // the stream's real base frame rate (r_frame_rate)
    AVRational AverageFrameRate{0, 0};
    AVRational SampleAspectRatio{0, 1};
    int32_t Width = 0, Height = 0;
    int32_t SampleRate = 0;
    int32_t FrameSize = 0;  // samples per sound frame, 0 when they vary
    // The sound samples of the packet the facts came with: what its codec
    // says of a packet of that size, else FrameSize; 0 when unknown or not sound.
    int32_t PacketSamples = 0;

    // The stream as it is now; with Packet, also the packet's samples.
    static TStreamFacts Of(const AVStream* Stream, const AVPacket* Packet = nullptr);
};

// What the run knows of a stream's decoder besides its frames: what the
// decoder said about the stream (it may learn it only as it decodes). While
// a decoder works on its own thread these travel with its frames.
struct TDecoderFacts {
    AVRational FrameRate{0, 1};
    AVRational TimeBase{0, 1};
    int TicksPerFrame = 1;
    AVRational SampleAspectRatio{0, 1};

    static TDecoderFacts Of(const AVCodecContext* Decoder);
};

}  // namespace corvane
