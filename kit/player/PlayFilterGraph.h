// The picture filter chain of the video thread: the pictures of one size and
// format pass the host's filter text, then a crop to even size, and come out
// as YUV 4:2:0.
#pragma once

#include <cstdint>
#include <string>

#include "base/LibAVHolders.h"

namespace corvane {

// The pictures that enter the chain.
struct TVideoGraphFormat {
    int Width = 0;
    int Height = 0;
    AVPixelFormat PixFmt = AV_PIX_FMT_NONE;
    AVRational TimeBase{1, 1};
    AVRational SampleAspect{0, 1};
};

class TVideoGraph {
  public:
    // Builds the chain for pictures of Format: "buffer", the filters of
    // FilterText (its open labels "in" and "out"), a crop to even size and a
    // sink of AV_PIX_FMT_YUV420P. 0, or a library error code with ErrorText
    // saying what failed.
    int Configure(const std::string& FilterText, const TVideoGraphFormat& Format, int64_t ScalerFlags,
                  std::string& ErrorText);
    // Takes the frame's reference; nullptr: the end of the input.
    int Send(AVFrame* Frame);
    // 0 with a picture, AVERROR(EAGAIN) when the chain needs input, AVERROR_EOF at the end.
    int Receive(AVFrame* Frame);
    AVRational OutputTimeBase() const;

  private:
    TFilterGraphPtr FGraph;
    AVFilterContext* FSource = nullptr;
    AVFilterContext* FSink = nullptr;
};

}  // namespace corvane
