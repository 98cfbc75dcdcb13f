// The base of every non-visual component of the kit.
#pragma once

#include <string>

#include "platform/Component.h"

namespace corvane {

class TFFBaseComponent : public TComponent {
  public:
    explicit TFFBaseComponent(TComponent* AOwner = nullptr);

    const std::string& About() const { return FAbout; }
    void SetAbout(const std::string& Value) { FAbout = Value; }
    const std::string& Version() const { return FVersion; }

    // Limits of the libraries' blocking I/O in milliseconds; 0 or less means none.
    // Both are 30000, or 0 while a debugger is attached to the process.
    int ReadTimeout() const { return FReadTimeout; }
    void SetReadTimeout(int Value) { FReadTimeout = Value; }
    int WriteTimeout() const { return FWriteTimeout; }
    void SetWriteTimeout(int Value) { FWriteTimeout = Value; }

  private:
    std::string FAbout;
    std::string FVersion;
    int FReadTimeout;
    int FWriteTimeout;
};

// Whether a debugger was attached when the first component was created (tested once).
bool DebuggerPresent();

}  // namespace corvane
