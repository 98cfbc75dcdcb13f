/*
 * Reports the kit's version and gives new components their I/O limits, which are off if a debugger
 * was attached at the first test.
 */
#include <corvane/Component.h>
#include <corvane/Version.h>

#include <fstream>

namespace corvane {

const char* KitVersion() {
    return CORVANE_VERSION_STRING;
}

bool DebuggerPresent() {
    static const bool Present = [] {
        std::ifstream Status("/proc/self/status");
        std::string Line;
        // The key is 10 characters long, so TracerPid: followed by a tab and 1234 yields 1234; 0
        // means no tracer.
        while (std::getline(Status, Line))
            if (Line.rfind("TracerPid:", 0) == 0) return std::stol(Line.substr(10)) != 0;
        return false;
    }();
    return Present;
}

TFFBaseComponent::TFFBaseComponent(TComponent* AOwner)
    : TComponent(AOwner),
      FVersion("5.1b"),
      FReadTimeout(DebuggerPresent() ? 0 : 30000),
      FWriteTimeout(FReadTimeout) {}

}  // namespace corvane
