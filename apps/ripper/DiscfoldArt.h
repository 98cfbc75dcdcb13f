// Discfold's icon, drawn rather than shipped.
#pragma once

#include <QImage>

namespace corvane {

// The program's icon, Size × Size pixels with a transparent surround.
QImage DiscfoldIcon(int Size);

}  // namespace corvane
