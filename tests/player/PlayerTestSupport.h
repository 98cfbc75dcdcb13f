// What the player's tests share: the engine's inside, SDL's drivers for a
// run without a sound card, and a recorder of the player's events.
#pragma once

#include <corvane/FFLoad.h>
#include <corvane/FFLog.h>
#include <corvane/FFPlay.h>
#include <corvane/Threads.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "player/PlayEngine.h"

namespace corvane {

struct TPlayerTestAccess {
    static TPlayerCore& Core(TCustomPlayer& Player) { return *Player.F; }
    static TPlaybackState* State(TCustomPlayer& Player) { return Player.F->State; }
};

}  // namespace corvane

namespace corvane::test {

inline TPlaybackState* StateOf(TCustomPlayer& Player) {
    return TPlayerTestAccess::State(Player);
}

// SDL's drivers for a test: pictures to the dummy driver unless a display is
// wanted, sound into a file (at the pace of real time unless Paced is false).
class TSDLDrivers {
  public:
    explicit TSDLDrivers(bool Display = false, bool Paced = true) {
        if (!Display) ::setenv("SDL_VIDEODRIVER", "dummy", 1);
        ::setenv("SDL_AUDIODRIVER", "disk", 1);
        ::setenv("SDL_DISKAUDIOFILE", SoundFile().c_str(), 1);
        // The disk driver waits this long (ms) per block (2048 sample frames at 44.1 kHz): real time.
        ::setenv("SDL_DISKAUDIODELAY", Paced ? "46" : "0", 1);
    }
    ~TSDLDrivers() {
        ::unsetenv("SDL_VIDEODRIVER");
        ::unsetenv("SDL_AUDIODRIVER");
        ::unsetenv("SDL_DISKAUDIOFILE");
        ::unsetenv("SDL_DISKAUDIODELAY");
    }
    // The sound the disk driver wrote: signed 16-bit samples, interleaved.
    std::string SoundFile() const { return FDir / "sound.raw"; }
    const TTempDir& Dir() const { return FDir; }

  private:
    TTempDir FDir;
};

// Loads the player's libraries (the system's).
inline bool LoadPlayerLibraries(TCustomPlayer& Player) {
    return Player.LoadLibraries("/nonexistent/LibAV", true);
}

// The states and positions a player reports, from whatever thread delivers them.
class TPlayerEvents {
  public:
    void Attach(TCustomPlayer& Player) {
        Player.OnState = [this](TObject*, TPlayState State) {
            std::lock_guard<std::mutex> Guard(FLock);
            FStates.push_back(State);
            FChanged.notify_all();
        };
        Player.OnPosition = [this](TObject*, int64_t Position) {
            std::lock_guard<std::mutex> Guard(FLock);
            FPositions.push_back(Position);
            FChanged.notify_all();
        };
    }
    // Whether State was reported (counting from the Nth report of it) within TimeoutMs.
    bool WaitState(TPlayState State, int TimeoutMs = 10000, int Count = 1) {
        std::unique_lock<std::mutex> Guard(FLock);
        return FChanged.wait_for(Guard, std::chrono::milliseconds(TimeoutMs), [&] {
            int N = 0;
            for (TPlayState S : FStates) N += S == State;
            return N >= Count;
        });
    }
    bool WaitPosition(int64_t AtLeast, int TimeoutMs = 10000) {
        std::unique_lock<std::mutex> Guard(FLock);
        return FChanged.wait_for(Guard, std::chrono::milliseconds(TimeoutMs),
                                 [&] { return !FPositions.empty() && FPositions.back() >= AtLeast; });
    }
    void Clear() {
        std::lock_guard<std::mutex> Guard(FLock);
        FStates.clear();
        FPositions.clear();
    }
    std::vector<TPlayState> States() {
        std::lock_guard<std::mutex> Guard(FLock);
        return FStates;
    }
    std::vector<int64_t> Positions() {
        std::lock_guard<std::mutex> Guard(FLock);
        return FPositions;
    }

  private:
    std::mutex FLock;
    std::condition_variable FChanged;
    std::vector<TPlayState> FStates;
    std::vector<int64_t> FPositions;
};

// The kit's messages, from whatever thread logs them.
class TLogLines {
  public:
    explicit TLogLines(TLogLevel Level = llInfo) : FLogger(std::make_unique<TFFLogger>()) {
        FLogger->SetTriggerEventInMainThread(false);
        FLogger->SetLogLevel(Level);
        FLogger->SetOnLog([this](TObject*, TThreadID, TLogLevel, const std::string& Text) {
            std::lock_guard<std::mutex> Guard(FLock);
            FLines.push_back(Text);
        });
    }
    ~TLogLines() {
        FLogger->SetOnLog(nullptr);
        FLogger->SetLogLevel(llInfo);
    }
    int Count(const std::string& Text) {
        std::lock_guard<std::mutex> Guard(FLock);
        int N = 0;
        for (const std::string& L : FLines) N += L == Text;
        return N;
    }
    bool Has(const std::string& Text) { return Count(Text) > 0; }
    bool HasPrefix(const std::string& Prefix) {
        std::lock_guard<std::mutex> Guard(FLock);
        for (const std::string& L : FLines)
            if (L.rfind(Prefix, 0) == 0) return true;
        return false;
    }
    std::string All() {
        std::lock_guard<std::mutex> Guard(FLock);
        std::string Text;
        for (const std::string& L : FLines) Text += L + "\n";
        return Text;
    }

  private:
    std::unique_ptr<TFFLogger> FLogger;
    std::mutex FLock;
    std::vector<std::string> FLines;
};

// Waits on the main thread (serving the hand-off) until Done or TimeoutMs passed.
template <class F>
bool WaitUntil(F Done, int TimeoutMs = 10000) {
    return MainThreadWait(Done, TimeoutMs, 10);
}

}  // namespace corvane::test
