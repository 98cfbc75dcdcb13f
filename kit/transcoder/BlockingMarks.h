// The blocking library calls that several threads have under way at once,
// each marked from its start to its end, so that an interrupt check can tell
// how long the oldest of them has been blocked. One value shared by all the
// threads would lose a call's start whenever another call ended first.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>

#include "base/AVUtilStubs.h"

namespace corvane {

class TBlockingMarks {
  public:
    // The wall-clock start (av_gettime) of the oldest call under way; INT64_MAX when none is.
    int64_t Oldest() const { return FOldest.load(); }

    // Marks one call for as long as it lives.
    class TCall {
      public:
        explicit TCall(TBlockingMarks& Marks) : FMarks(Marks), FStart(av::av_gettime()) {
            FMarks.Add(FStart);
        }
        ~TCall() { FMarks.Remove(FStart); }
        TCall(const TCall&) = delete;
        TCall& operator=(const TCall&) = delete;

      private:
        TBlockingMarks& FMarks;
        const int64_t FStart;
    };

  private:
    void Add(int64_t Start) {
        std::lock_guard Guard(FLock);
        FStarts.insert(Start);
        FOldest = *FStarts.begin();
    }
    void Remove(int64_t Start) {
        std::lock_guard Guard(FLock);
        FStarts.erase(FStarts.find(Start));
        FOldest = FStarts.empty() ? INT64_MAX : *FStarts.begin();
    }

    std::mutex FLock;
    std::multiset<int64_t> FStarts;
    std::atomic<int64_t> FOldest{INT64_MAX};
};

}  // namespace corvane
