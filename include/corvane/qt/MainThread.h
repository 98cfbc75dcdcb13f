// The Qt side of the main-thread hand-off: a call that a worker queues with
// CallInMainThread wakes Qt's event loop, which runs it; and the kit's
// main-thread waits keep Qt's events flowing.
#pragma once

#include <corvane/Export.h>

namespace corvane {

/// Call once on the main thread after the QApplication exists.
CORVANE_EXPORT void InstallQtHandOff();
CORVANE_EXPORT void RemoveQtHandOff();

}  // namespace corvane
