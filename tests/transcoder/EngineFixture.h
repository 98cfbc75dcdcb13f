// Pictures, codec contexts and the libraries for the engine's tests.
#pragma once

#include <corvane/FFLoad.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "base/LibAVHolders.h"

namespace corvane::testing {

class EngineTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(FFLoader.LoadLibs(EncoderLibraries)) << FFLoader.LastErrorText();
    }
};

// A picture of one colour (Y, U, V for planar YUV; every byte Y otherwise).
inline TFramePtr NewPicture(AVPixelFormat Format, int Width, int Height, uint8_t Y = 128, uint8_t U = 128,
                            uint8_t V = 128) {
    TFramePtr F(av::av_frame_alloc());
    F->format = Format;
    F->width = Width;
    F->height = Height;
    EXPECT_EQ(av::av_frame_get_buffer(F.get(), 0), 0);
    const uint8_t Fill[3] = {Y, U, V};
    const AVPixFmtDescriptor* D = av::av_pix_fmt_desc_get(Format);
    for (int P = 0; P < 4 && F->data[P]; ++P) {
        const int Rows =
            P == 0 || !(D->flags & AV_PIX_FMT_FLAG_PLANAR) ? Height : -((-Height) >> D->log2_chroma_h);
        for (int R = 0; R < Rows; ++R)
            std::memset(F->data[P] + R * F->linesize[P], Fill[P < 3 ? P : 0], F->linesize[P]);
    }
    return F;
}

inline uint8_t LumaAt(const uint8_t* const* Data, const int* Linesize, int X, int Y) {
    return Data[0][Y * Linesize[0] + X];
}

// A codec context that only describes pictures (or sound) of the given kind.
inline TCodecContextPtr PictureContext(AVPixelFormat Format, int Width, int Height) {
    TCodecContextPtr C(av::avcodec_alloc_context3(nullptr));
    C->codec_type = AVMEDIA_TYPE_VIDEO;
    C->pix_fmt = Format;
    C->width = Width;
    C->height = Height;
    return C;
}

}  // namespace corvane::testing
