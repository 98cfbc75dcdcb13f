// Text subtitles drawn as a bitmap subtitle: the decoders give their text
// (plain or as an ASS dialogue line); it is drawn in white with a black
// outline, centred near the bottom of the picture, so that the display
// blends it like any bitmap subtitle.
#pragma once

#include <string>
#include <vector>

#include "base/LibAVHolders.h"

namespace corvane {

// The plain lines of an ASS dialogue line ("ReadOrder,Layer,Style,Name,
// MarginL,MarginR,MarginV,Effect,Text"): override blocks removed, "\N" and
// "\n" as line breaks, "\h" as a space.
std::vector<std::string> AssDialogueLines(const std::string& Dialogue);

// Replaces the text rectangles of Sub by one bitmap rectangle (RGBA palette)
// for a picture of Width × Height, and makes Sub a bitmap subtitle. A
// subtitle without text is left without rectangles.
void DrawTextSubtitle(AVSubtitle& Sub, int Width, int Height);

}  // namespace corvane
