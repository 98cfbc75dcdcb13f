/*
 * Converts a frame in one or two scaling steps and copies the result into the caller's planes.
 * Scale describes each request as a key; when it differs from the key last built, Build drops the
 * contexts and pictures held and makes new ones. The frame then passes through FResize into
 * FResized, if that step exists, through FContext into FOut, and from there to the destination.
 * Contexts and both pictures are shared state that each call overwrites.
 */
#include "player/PictureScaler.h"

#include "base/AVUtilStubs.h"
#include "base/SwScaleStubs.h"

namespace corvane {

TPictureScaler::~TPictureScaler() {
    Reset();
}

void TPictureScaler::Reset() {
    // The scaling library may have been unloaded before the scaler goes.
    if (av::sws_freeContext) {
        if (FContext) av::sws_freeContext(FContext);
        if (FResize) av::sws_freeContext(FResize);
    }
    FContext = FResize = nullptr;
    if (av::av_frame_free) {
        FResized.reset();
        FOut.reset();
    }
    // With the empty key, no later request is taken for the one whose contexts were just freed.
    FKey = TKey();
}

// The caller owns the context returned. A null Dest stands for RGB, which gets full range. The
// options are set in one chain that stops at the first failure; the half-made context is then
// freed and nullptr returned.
SwsContext* TPictureScaler::MakeContext(int Width, int Height, AVPixelFormat Format,
                                        const TColorimetry& Source, int DestWidth, int DestHeight,
                                        AVPixelFormat DestFormat, const TColorimetry* Dest, int64_t Flags) {
    SwsContext* C = av::sws_alloc_context();
    if (!C) return nullptr;
    int ChromaX = 0, ChromaY = 0;
    ChromaPosition(Source.ChromaLocation, ChromaX, ChromaY);
    const bool Ok = av::av_opt_set_int(C, "srcw", Width, 0) >= 0 &&
                    av::av_opt_set_int(C, "srch", Height, 0) >= 0 &&
                    av::av_opt_set_int(C, "src_format", Format, 0) >= 0 &&
                    av::av_opt_set_int(C, "dstw", DestWidth, 0) >= 0 &&
                    av::av_opt_set_int(C, "dsth", DestHeight, 0) >= 0 &&
                    av::av_opt_set_int(C, "dst_format", DestFormat, 0) >= 0 &&
                    av::av_opt_set_int(C, "sws_flags", Flags, 0) >= 0 &&
                    av::av_opt_set_int(C, "src_h_chr_pos", ChromaX, 0) >= 0 &&
                    av::av_opt_set_int(C, "src_v_chr_pos", ChromaY, 0) >= 0 &&
                    // The ranges before the context is made: it picks its way of converting by them.
                    av::av_opt_set_int(C, "src_range", Source.FullRange, 0) >= 0 &&
                    av::av_opt_set_int(C, "dst_range", Dest ? Dest->FullRange : 1, 0) >= 0 &&
                    av::sws_init_context(C, nullptr, nullptr) >= 0 && ApplyColorimetry(C, &Source, Dest) >= 0;
    if (!Ok) {
        av::sws_freeContext(C);
        return nullptr;
    }
    return C;
}

// Starts from nothing, so after a failure FContext is null and the next Scale tries again.
bool TPictureScaler::Build(const TKey& Key) {
    Reset();
    const TColorimetry* Dest = Key.DestYUV ? &Key.Dest : nullptr;
    // RGB of 1280 × 720 from a 1920 × 1080 picture takes two steps; RGB at the picture's own size,
    // or YUV at whatever size, takes one.
    const bool Resize = !Key.DestYUV && (Key.Width != Key.DestWidth || Key.Height != Key.DestHeight);
    if (Resize) {
        // YUV 4:2:0 at the new size, the values as they were; then to RGB.
        TColorimetry Resized = Key.Source;
        // The first step sets no chroma position for its output, so the second is told to read it
        // as centred.
        Resized.ChromaLocation = AVCHROMA_LOC_CENTER;
        FResized.reset(av::av_frame_alloc());
        if (!FResized) return false;
        FResized->format = AV_PIX_FMT_YUV420P;
        FResized->width = Key.DestWidth;
        FResized->height = Key.DestHeight;
        FResize = MakeContext(Key.Width, Key.Height, Key.Format, Key.Source, Key.DestWidth, Key.DestHeight,
                              AV_PIX_FMT_YUV420P, &Key.Source, Key.Flags);
        FContext = MakeContext(Key.DestWidth, Key.DestHeight, AV_PIX_FMT_YUV420P, Resized, Key.DestWidth,
                               Key.DestHeight, Key.DestFormat, nullptr, Key.Flags);
        // One context may exist although the other failed; Reset frees whichever was made.
        if (!FResize || !FContext || av::av_frame_get_buffer(FResized.get(), 0) < 0) {
            Reset();
            return false;
        }
    } else {
        FContext = MakeContext(Key.Width, Key.Height, Key.Format, Key.Source, Key.DestWidth, Key.DestHeight,
                               Key.DestFormat, Dest, Key.Flags);
        if (!FContext) return false;
    }
    // Rows wide enough for the blocks the vector code writes past a row's end.
    constexpr int Block = 16, Room = 2 * Block;
    FOut.reset(av::av_frame_alloc());
    if (!FOut) {
        Reset();
        return false;
    }
    FOut->format = Key.DestFormat;
    // The width is rounded up to a whole block, then two blocks are added: 1366 becomes 1376, then
    // 1408.
    FOut->width = (Key.DestWidth + Block - 1) / Block * Block + Room;
    FOut->height = Key.DestHeight;
    if (av::av_frame_get_buffer(FOut.get(), 0) < 0) {
        Reset();
        return false;
    }
    // Stored only once everything is in place; a build with two contexts still counts as one.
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
    // The key alone does not decide: after Reset or a failed build there is no context, whatever
    // the key says.
    if ((!FContext || !(Key == FKey)) && !Build(Key)) return false;
    const uint8_t* const* From = Frame->data;
    const int* FromPitch = Frame->linesize;
    int FromHeight = Frame->height;
    if (FResize) {
        if (av::sws_scale(FResize, From, FromPitch, 0, FromHeight, FResized->data, FResized->linesize) <= 0)
            return false;
        From = FResized->data;
        FromPitch = FResized->linesize;
        // The second step reads the resized picture, which already has the destination's height.
        FromHeight = DestHeight;
    }
    if (av::sws_scale(FContext, From, FromPitch, 0, FromHeight, FOut->data, FOut->linesize) <= 0)
        return false;
    uint8_t* To[4] = {Dest[0], Dest[1], Dest[2], Dest[3]};
    int ToPitch[4] = {DestPitch[0], DestPitch[1], DestPitch[2], DestPitch[3]};
    const uint8_t* Out[4] = {FOut->data[0], FOut->data[1], FOut->data[2], FOut->data[3]};
    // Copies DestWidth pixels a row, so the extra room in FOut stays behind and the pixels beside
    // the picture are left alone.
    av::av_image_copy(To, ToPitch, Out, FOut->linesize, DestFormat, DestWidth, DestHeight);
    return true;
}

}  // namespace corvane
