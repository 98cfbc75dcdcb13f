// Lumeview's own pictures, drawn rather than shipped: the program's icon and
// the watermark that the "WaterMark" option lays over the video.
#pragma once

#include <QImage>

namespace corvane {

// The program's icon, Size × Size pixels with a transparent surround.
QImage LumeviewIcon(int Size);
// The watermark: the icon's emblem and the project's name on a transparent ground.
QImage LumeviewWatermark();

}  // namespace corvane
