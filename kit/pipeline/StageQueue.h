// The queue between two stages of a run: a few entries at most, so that a
// fast stage waits for a slow one instead of piling up frames or packets.
// One side pushes, the other pops; either may close it, which wakes both.
//
// A sender that paces itself by more than the count of entries (the bytes or
// the time a queue of packets holds) gives the queue a measure of an entry:
// the queue keeps the sum of what it holds, under its own lock.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace corvane {

// What a queue's entries weigh, summed over those it holds.
struct TQueueLoad {
    int64_t Bytes = 0;
    int64_t Duration = 0;  // in the entries' own unit

    TQueueLoad& operator+=(const TQueueLoad& Other) {
        Bytes += Other.Bytes;
        Duration += Other.Duration;
        return *this;
    }
    TQueueLoad& operator-=(const TQueueLoad& Other) {
        Bytes -= Other.Bytes;
        Duration -= Other.Duration;
        return *this;
    }
};

template <class T>
class TStageQueue {
  public:
    // What one entry weighs (see TQueueLoad).
    using TMeasure = TQueueLoad (*)(const T&);
    // A capacity for a queue that never makes its sender wait: the queue a
    // stage reports back on to a thread that also feeds it, which must not
    // wait for that thread while it waits for the stage.
    static constexpr size_t Unbounded = SIZE_MAX;

    explicit TStageQueue(size_t Capacity, TMeasure Measure = nullptr)
        : FCapacity(Capacity ? Capacity : 1), FMeasure(Measure) {}
    TStageQueue(const TStageQueue&) = delete;
    TStageQueue& operator=(const TStageQueue&) = delete;

    // Waits while the queue is full; false (Item untouched) once it is closed.
    bool Push(T&& Item) {
        std::unique_lock Guard(FLock);
        FSpace.wait(Guard, [this] { return FClosed || FItems.size() < FCapacity; });
        if (FClosed) return false;
        if (FMeasure) FLoad += FMeasure(Item);
        FItems.push_back(std::move(Item));
        FReady.notify_one();
        return true;
    }

    // Waits for an entry; none once the queue is closed (what it still held is dropped).
    std::optional<T> Pop() {
        std::unique_lock Guard(FLock);
        FReady.wait(Guard, [this] { return FClosed || !FItems.empty(); });
        if (FClosed) return std::nullopt;
        std::optional<T> Item(std::move(FItems.front()));
        FItems.pop_front();
        if (FMeasure) FLoad -= FMeasure(*Item);
        FSpace.notify_one();
        return Item;
    }

    // An entry if one waits, without waiting; none when empty or closed.
    std::optional<T> TryPop() {
        std::lock_guard Guard(FLock);
        if (FClosed || FItems.empty()) return std::nullopt;
        std::optional<T> Item(std::move(FItems.front()));
        FItems.pop_front();
        if (FMeasure) FLoad -= FMeasure(*Item);
        FSpace.notify_one();
        return Item;
    }

    // Drops what the queue holds without closing it (a flush); the number dropped.
    size_t Discard() {
        size_t Dropped;
        {
            std::lock_guard Guard(FLock);
            Dropped = FItems.size();
            FItems.clear();
            FLoad = {};
        }
        FSpace.notify_all();
        return Dropped;
    }

    size_t Size() const {
        std::lock_guard Guard(FLock);
        return FItems.size();
    }

    // Ends the exchange: waiting pushes and pops return at once, and so do later ones.
    void Close() {
        {
            std::lock_guard Guard(FLock);
            FClosed = true;
            FItems.clear();
            FLoad = {};
        }
        FSpace.notify_all();
        FReady.notify_all();
    }

    bool Closed() const {
        std::lock_guard Guard(FLock);
        return FClosed;
    }

    // Opens a closed queue again, empty (a stage of the graph is started anew
    // on it); an open queue stays as it is.
    void Open() {
        std::lock_guard Guard(FLock);
        FClosed = false;
    }

    // The sum of the measure over the entries held ({} without a measure).
    TQueueLoad Load() const {
        std::lock_guard Guard(FLock);
        return FLoad;
    }

  private:
    const size_t FCapacity;
    const TMeasure FMeasure;
    mutable std::mutex FLock;
    std::condition_variable FSpace;
    std::condition_variable FReady;
    std::deque<T> FItems;
    TQueueLoad FLoad;
    bool FClosed = false;
};

}  // namespace corvane
