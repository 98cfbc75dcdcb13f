/*
 * Shifts hue and saturation of pictures in software by transforming the two chroma planes in
 * place; the luma plane is not touched. Process turns the picture size into a chroma size, and
 * HueChromaTransform does the arithmetic in 16.16 fixed point.
 */
#include "player/vf_hue.h"

#include <algorithm>
#include <cmath>

namespace corvane {

TNativeHue::TNativeHue()
    : TNativeFilter("nativehue", "Software video equalizer(hue and saturation)", "hue", "saturation") {}

bool TNativeHue::Installs(int Hue, int Saturation, bool LiveCells) const {
    return true;
}

void TNativeHue::Process(AVFrame* Frame, int Hue, int Saturation, int HShift, int VShift) {
    // Every chroma sample, the last column and row of an odd-sized picture included.
    const int Width = -((-Frame->width) >> HShift);
    const int Height = -((-Frame->height) >> VShift);
    HueChromaTransform(Frame->data[1], Frame->linesize[1], Frame->data[2], Frame->linesize[2], Width, Height,
                       Hue, Saturation);
}

void HueChromaTransform(uint8_t* Cb, int CbStride, uint8_t* Cr, int CrStride, int Width, int Height, int Hue,
                        int Saturation) {
    const double Angle = Hue * M_PI / 100;
    const int S = static_cast<int>(std::floor((Saturation + 100) * 65536 * std::sin(Angle) / 100 + 0.5));
    const int C = static_cast<int>(std::floor((Saturation + 100) * 65536 * std::cos(Angle) / 100 + 0.5));
    for (int Y = 0; Y < Height; ++Y) {
        uint8_t* U = Cb + static_cast<ptrdiff_t>(Y) * CbStride;
        uint8_t* V = Cr + static_cast<ptrdiff_t>(Y) * CrStride;
        for (int X = 0; X < Width; ++X) {
            // Both samples are read before either is written, since each result needs both old
            // values. Adding 0x808000 restores the 128 offset plus half a unit for rounding: with
            // C 65536 and S 0, a sample of 200 gives 72 * 65536 + 0x808000, which shifts down to
            // 200.
            const int U0 = U[X] - 128, V0 = V[X] - 128;
            U[X] = static_cast<uint8_t>(std::clamp((C * U0 - S * V0 + 0x808000) >> 16, 0, 255));
            V[X] = static_cast<uint8_t>(std::clamp((S * U0 + C * V0 + 0x808000) >> 16, 0, 255));
        }
    }
}

bool register_hue_filter(bool Silent) {
    return true;
}

}  // namespace corvane
