// One capture of the private desktop, screen and sound together, with wall
// clock times: a region of the screen through the "x11grab" input and the
// sink's monitor through the "pulse" input, both opened by the kit's opener.
// Grabs are reduced to one value each as they come (a picture number, a
// brightness), so that a long capture stays small.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PlayerSignals.h"
#include "base/LibAVHolders.h"

namespace corvane::bench {

class TCapture {
  public:
    struct TSettings {
        std::string Display;  // ":N"
        int X = 0, Y = 0, Width = 0, Height = 0;
        int Rate = 100;  // grabs per second
        // Reduces a grab (32-bit pixels) to its value.
        std::function<int(const uint8_t* Pixels, int Stride, int Width, int Height)> Analyse;
        std::string PulseServer, Source;  // no sound captured when Source is empty
    };

    ~TCapture() { Stop(); }
    bool Start(const TSettings& Settings, std::string& Error);
    void Stop();

    // After Stop.
    const std::vector<TGrab>& Grabs() const { return FGrabs; }
    const TCapturedSound& Sound() const { return FSound; }
    std::string Failure() const;

  private:
    void ReadScreen();
    void ReadSound();

    TSettings FSettings;
    TInputFormatPtr FScreen, FSoundInput;
    std::thread FScreenThread, FSoundThread;
    std::atomic<bool> FStopping{false};
    std::vector<TGrab> FGrabs;
    TCapturedSound FSound;
    mutable std::mutex FLock;
    std::string FFailure;
};

// A quiet stream into the sink that keeps the sink's latency low and steady
// while players come and go, and plays calibration beeps on demand.
class TSoundPin {
  public:
    ~TSoundPin() { Stop(); }
    bool Start(const std::string& Server, const std::string& Sink, std::string& Error);
    void Stop();
    // Asks for a beep that begins to play at wall time Time (µs); it is
    // written when its samples are due, so ask well (100 ms) ahead.
    void BeepAt(int64_t Time);
    // When each beep asked for began to play by the stream's own account
    // (wall time, µs), in the order asked; 0 for one not played yet.
    std::vector<int64_t> BeepTimes();

  private:
    void Write();
    double PlayTime(int64_t Sample) const;  // with FLock held

    TOutputFormatPtr FOutput;
    AVRational FTimeBase{1, 1000000};
    std::thread FThread;
    std::atomic<bool> FStopping{false};
    std::mutex FLock;
    std::vector<int64_t> FAsked;        // wall times
    std::vector<int64_t> FBeepSamples;  // first sample of each beep written, -1 before
    struct TClock {
        int64_t Played;  // stream time (µs) playing at Wall
        int64_t Wall;
    };
    std::vector<TClock> FClock;
    int64_t FWritten = 0;  // samples
};

}  // namespace corvane::bench
