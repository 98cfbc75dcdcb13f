// The filter chain of the player's pictures.
//
// A filter text ("VideoFilters") may mix the library's filters with the kit's
// own ("nativeeq", "nativehue"); the chain runs the library's filters in
// library graphs and the kit's filters between them, in the order the text
// gives, and ends with a crop to even size. Every picture leaves in YUV 4:2:0.
// A picture in a format the kit's filters do not take is converted by the
// library graph before them. Pictures whose size or format changes are taken
// too: the graphs they reach are rebuilt once the older pictures are through.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/LibAVHolders.h"
#include "player/NativeFilter.h"

namespace corvane {

struct TPictureFormat {
    int Width, Height;
    AVPixelFormat PixFmt;
    AVRational TimeBase;
    AVRational SampleAspect;
};

class TPictureFilters {
  public:
    TPictureFilters();
    ~TPictureFilters();
    TPictureFilters(const TPictureFilters&) = delete;
    TPictureFilters& operator=(const TPictureFilters&) = delete;

    // Builds the chain for pictures of Format: the text's library filters in
    // library graphs, the kit's own filters between them in the order written,
    // a crop to even size last ("crop" with "floor(in_w/2)*2:floor(in_h/2)*2");
    // pictures come out as AV_PIX_FMT_YUV420P. The library graphs get the
    // scaler flags as "flags=%lld". 0 or a library error code, ErrorText says
    // what failed. A chain built before is dropped with the pictures in it.
    int Configure(const std::string& FilterText, const TPictureFormat& Format, int64_t ScalerFlags,
                  std::string& ErrorText);
    // Takes the frame's reference; nullptr: end of input. AVERROR(EAGAIN), with
    // the frame left to the caller, while pictures of an earlier size wait to be
    // received; AVERROR_EOF after the end.
    int Send(AVFrame* Frame);
    // 0, AVERROR(EAGAIN) when it needs input, AVERROR_EOF at the end.
    int Receive(AVFrame* Frame);
    AVRational OutputTimeBase() const;

  private:
    struct TStage;
    int BuildGraph(TStage& Stage, int Width, int Height, AVPixelFormat PixFmt);
    int Feed(TStage& Stage, AVFrame* Frame);
    int Pull(size_t Index, AVFrame* Frame);
    int Fail(int Ret, std::string& ErrorText, const std::string& What);

    std::vector<std::unique_ptr<TStage>> FStages;
    int64_t FScalerFlags = 0;
    int FFailed = 0;  // the error that broke the chain
};

}  // namespace corvane
