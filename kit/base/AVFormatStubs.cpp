/*
 * Defines the format library's binding and builds stream position and pixel shape helpers on it.
 */
#include "base/AVFormatStubs.h"

#include "base/AVUtilStubs.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
CORVANE_DEFINE_BINDING(AVFormat, CORVANE_AVFORMAT_ENTRIES)

namespace corvane {

int64_t StreamTell(AVIOContext* Context) {
    // Seeking zero bytes from the current position moves nothing and returns the offset.
    return av::avio_seek(Context, 0, SEEK_CUR);
}

namespace {

// A ratio reduced to terms no larger than INT_MAX; 0/1 when a term is not positive.
AVRational Reduced(AVRational Ratio) {
    av::av_reduce(&Ratio.num, &Ratio.den, Ratio.num, Ratio.den, INT_MAX);
    if (Ratio.num <= 0 || Ratio.den <= 0) return AVRational{0, 1};
    return Ratio;
}

}  // namespace

AVRational GuessSampleAspectRatio(AVFormatContext* Format, AVStream* Stream, AVFrame* Frame) {
    AVRational StreamRatio = Stream ? Reduced(Stream->sample_aspect_ratio) : AVRational{0, 1};
    AVRational CodecRatio =
        (Stream && Stream->codecpar) ? Stream->codecpar->sample_aspect_ratio : AVRational{0, 1};
    // The codec parameters' ratio counts only when no frame is given.
    AVRational FrameRatio = Frame ? Reduced(Frame->sample_aspect_ratio) : CodecRatio;
    // Reduced gives 0/1 for unset ratios, so a zero numerator passes the choice on.
    return StreamRatio.num ? StreamRatio : FrameRatio;
}

}  // namespace corvane
