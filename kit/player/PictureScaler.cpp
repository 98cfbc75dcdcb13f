#include "player/PictureScaler.h"

#include "base/AVUtilStubs.h"
#include "base/SwScaleStubs.h"

namespace corvane {

TPictureScaler::~TPictureScaler() {
    Reset();
}

void TPictureScaler::Reset() {
    // The scaling library may have been unloaded before the scaler goes.
    if (FContext && av::sws_freeContext) av::sws_freeContext(FContext);
    FContext = nullptr;
    FKey = TKey();
}

bool TPictureScaler::Build(const TKey& Key) {
    Reset();
    SwsContext* C = av::sws_alloc_context();
    if (!C) return false;
    int ChromaX = 0, ChromaY = 0;
    ChromaPosition(Key.Source.ChromaLocation, ChromaX, ChromaY);
    const bool Ok = av::av_opt_set_int(C, "srcw", Key.Width, 0) >= 0 &&
                    av::av_opt_set_int(C, "srch", Key.Height, 0) >= 0 &&
                    av::av_opt_set_int(C, "src_format", Key.Format, 0) >= 0 &&
                    av::av_opt_set_int(C, "dstw", Key.DestWidth, 0) >= 0 &&
                    av::av_opt_set_int(C, "dsth", Key.DestHeight, 0) >= 0 &&
                    av::av_opt_set_int(C, "dst_format", Key.DestFormat, 0) >= 0 &&
                    av::av_opt_set_int(C, "sws_flags", Key.Flags, 0) >= 0 &&
                    av::av_opt_set_int(C, "src_h_chr_pos", ChromaX, 0) >= 0 &&
                    av::av_opt_set_int(C, "src_v_chr_pos", ChromaY, 0) >= 0 &&
                    // The ranges before the context is made: it picks its way of converting by them.
                    av::av_opt_set_int(C, "src_range", Key.Source.FullRange, 0) >= 0 &&
                    av::av_opt_set_int(C, "dst_range", Key.DestYUV ? Key.Dest.FullRange : 1, 0) >= 0 &&
                    av::sws_init_context(C, nullptr, nullptr) >= 0 &&
                    ApplyColorimetry(C, &Key.Source, Key.DestYUV ? &Key.Dest : nullptr) >= 0;
    if (!Ok) {
        av::sws_freeContext(C);
        return false;
    }
    FContext = C;
    FKey = Key;
    ++FBuilds;
    return true;
}

bool TPictureScaler::Scale(const AVFrame* Frame, const TColorimetry& Source, uint8_t* const Dest[4],
                           const int DestPitch[4], AVPixelFormat DestFormat, int DestWidth, int DestHeight,
                           const TColorimetry* DestYUV, int64_t Flags) {
    TKey Key;
    Key.Width = Frame->width;
    Key.Height = Frame->height;
    Key.Format = static_cast<AVPixelFormat>(Frame->format);
    Key.Source = Source;
    Key.DestWidth = DestWidth;
    Key.DestHeight = DestHeight;
    Key.DestFormat = DestFormat;
    Key.DestYUV = DestYUV != nullptr;
    if (DestYUV) Key.Dest = *DestYUV;
    Key.Flags = Flags;
    if ((!FContext || !(Key == FKey)) && !Build(Key)) return false;
    return av::sws_scale(FContext, Frame->data, Frame->linesize, 0, Frame->height, Dest, DestPitch) > 0;
}

}  // namespace corvane
