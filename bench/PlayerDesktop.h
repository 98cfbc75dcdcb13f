// A private desktop for the player benchmark: a virtual X display and a sound
// server of its own with one null sink, so that every player draws on the same
// screen and plays into the same sink, and nothing of the machine's is touched.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

typedef struct _XDisplay Display;

namespace corvane::bench {

class TPrivateDesktop {
  public:
    TPrivateDesktop() = default;
    ~TPrivateDesktop();
    TPrivateDesktop(const TPrivateDesktop&) = delete;
    TPrivateDesktop& operator=(const TPrivateDesktop&) = delete;

    // Starts Xvfb with a screen of that size and a PulseAudio daemon in a
    // runtime folder of its own, with a null sink and the native protocol.
    bool Start(int Width, int Height, std::string& Error);
    void Stop();

    const std::string& DisplayName() const { return FDisplayName; }  // ":N"
    std::string PulseServer() const { return "unix:" + FRuntimeDir + "/pulse/native"; }
    static constexpr const char* Sink = "corvane_bench";
    std::string Monitor() const { return std::string(Sink) + ".monitor"; }
    // What a program started on the desktop gets in its environment.
    std::vector<std::pair<std::string, std::string>> Environment() const;

    // Paints the root window in a grey level and waits until the server has
    // done it; returns the wall time (µs, av_gettime) halfway through.
    int64_t PaintRoot(int Level);

  private:
    pid_t FXvfb = -1, FPulse = -1;
    std::string FDisplayName, FRuntimeDir;
    Display* FDisplay = nullptr;
};

// Starts Program (looked up on the PATH) with Arguments and the extra
// environment, its output and errors into LogFile; -1 when it cannot be started.
pid_t Spawn(const std::string& Program, const std::vector<std::string>& Arguments,
            const std::vector<std::pair<std::string, std::string>>& Environment, const std::string& LogFile);
// Whether Program is found on the PATH (or is a path to an executable).
bool OnPath(const std::string& Program);
// Ends a child: SIGTERM, then SIGKILL after a second; reaps it.
void EndChild(pid_t Child);

}  // namespace corvane::bench
