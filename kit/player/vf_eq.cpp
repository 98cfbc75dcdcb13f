/*
 * Adjusts the brightness and contrast of a picture in software by mapping its luma bytes through a
 * table built anew on each call.
 */
#include "player/vf_eq.h"

#include <algorithm>

namespace corvane {

TNativeEq::TNativeEq()
    : TNativeFilter("nativeeq", "Software video equalizer(brightness and contrast)", "brightness",
                    "contrast") {}

bool TNativeEq::Installs(int Brightness, int Contrast, bool LiveCells) const {
    return Brightness != 0 || Contrast != 0 || LiveCells;
}

void TNativeEq::Process(AVFrame* Frame, int Brightness, int Contrast, int HShift, int VShift) {
    // Only the luma plane changes; chroma and alpha stay as they are.
    EqLumaTransform(Frame->data[0], Frame->linesize[0], Frame->data[0], Frame->linesize[0], Frame->width,
                    Frame->height, Brightness, Contrast);
}

void EqLumaTransform(const uint8_t* Source, int SourceStride, uint8_t* Target, int TargetStride, int Width,
                     int Height, int Brightness, int Contrast) {
    // K is the contrast factor in 16.16 fixed point: Contrast 0 gives 65536 (1.0), 100 gives
    // 131072 (2.0). Subtracting K >> 9, which is 128 times that factor, makes contrast pivot about
    // mid-grey: at Brightness 0 an input of 128 becomes 127 with either.
    const int K = ((Contrast + 100) * 65536) / 100;
    const int Offset = ((Brightness + 100) * 511) / 200 - 128 - (K >> 9);
    uint8_t Table[256];
    for (int In = 0; In < 256; ++In)
        Table[In] = static_cast<uint8_t>(std::clamp(((In * K) >> 16) + Offset, 0, 255));
    // Each byte is read before it is written, so Source and Target may be the same plane, as
    // Process passes them.
    for (int Y = 0; Y < Height; ++Y) {
        const uint8_t* S = Source + static_cast<ptrdiff_t>(Y) * SourceStride;
        uint8_t* T = Target + static_cast<ptrdiff_t>(Y) * TargetStride;
        for (int X = 0; X < Width; ++X) T[X] = Table[S[X]];
    }
}

bool register_eq_filter(bool Silent) {
    return true;
}

}  // namespace corvane
