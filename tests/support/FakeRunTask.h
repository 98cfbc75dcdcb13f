// A task whose run is a loop the test steers, for the tests of a task's life
// and of the encoder's batches: each round passes the pause point, reports
// progress and waits a little. The run ends when it is stopped, after Rounds
// rounds, or when its gate opens (when it has one); it can fail on request.
// A frame input hook, when set, sees each round without a picture.
#pragma once

#include <corvane/Threads.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Sync.h"
#include "transcoder/FFmpegTask.h"

namespace corvane::testing {

// What all fake runs of a test did, in order.
struct TRunRecord {
    void Add(const std::string& Line) {
        std::lock_guard<std::mutex> Guard(Lock);
        Lines.push_back(Line);
    }
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> Guard(Lock);
        return Lines;
    }
    void Clear() {
        std::lock_guard<std::mutex> Guard(Lock);
        Lines.clear();
        Running = 0;
        MostRunning = 0;
    }
    bool Has(const std::string& Line) {
        std::lock_guard<std::mutex> Guard(Lock);
        return std::find(Lines.begin(), Lines.end(), Line) != Lines.end();
    }

    std::mutex Lock;
    std::vector<std::string> Lines;
    std::atomic<int> Running{0};      // runs under way
    std::atomic<int> MostRunning{0};  // the most that were under way at once
};

class TFakeRunTask : public TFFmpeg {
  public:
    // The run calls this class's overrides: it must end before they go.
    ~TFakeRunTask() override { StopAndWait(); }

    void Transcode() override {
        const std::string Name = "run " + std::to_string(Id);
        if (Record) {
            Record->Add(Name);
            const int Now = ++Record->Running;
            for (int Most = Record->MostRunning;
                 Now > Most && !Record->MostRunning.compare_exchange_weak(Most, Now);) {
            }
        }
        RanInMainThread = IsMainThread();
        for (int Round = 0; !Aborted; ++Round) {
            PausePoint();
            if (Aborted) break;
            ++RoundsRun;
            if (OnFrameInputHook) OnFrameInputHook(this, nullptr, 0, Round, 0, 0, int64_t(Round) * 40000);
            if (OnProgress)
                OnProgress(this, 0, Round, 25, -1, -1, Round * 1000, int64_t(Round) * 40000,
                           int64_t(Rounds) * 40000);
            if (Gate ? Gate->IsSet() : Round + 1 >= Rounds) break;
            if (RoundMicroseconds) ::usleep(RoundMicroseconds);
        }
        Completed = !Aborted;
        if (Record) {
            --Record->Running;
            Record->Add(Name + " ends");
        }
        if (!FailWith.empty()) FatalError(FailWith);
        if (FinishOutputs) {
            CloseOutputFiles();
            PublishOutputs();
        }
    }

    int Id = 0;
    int Rounds = 3;
    unsigned RoundMicroseconds = 2000;
    std::shared_ptr<TEvent> Gate;  // when set, the run goes on until it opens
    std::string FailWith;          // a fatal error at the end of the run
    bool FinishOutputs = false;    // the run closes its output files and gives them their names
    TRunRecord* Record = nullptr;
    std::atomic<int> RoundsRun{0};
    std::atomic<bool> RanInMainThread{false};
};

}  // namespace corvane::testing
