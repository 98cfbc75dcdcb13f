// The queue between two stages of a run: a few entries at most, so that a
// fast stage waits for a slow one instead of piling up frames or packets.
// One side pushes, the other pops; either may close it, which wakes both.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace corvane {

template <class T>
class TStageQueue {
  public:
    // A capacity for a queue that never makes its sender wait: the queue a
    // stage reports back on to a thread that also feeds it, which must not
    // wait for that thread while it waits for the stage.
    static constexpr size_t Unbounded = SIZE_MAX;

    explicit TStageQueue(size_t Capacity) : FCapacity(Capacity ? Capacity : 1) {}
    TStageQueue(const TStageQueue&) = delete;
    TStageQueue& operator=(const TStageQueue&) = delete;

    // Waits while the queue is full; false (Item untouched) once it is closed.
    bool Push(T&& Item) {
        std::unique_lock Guard(FLock);
        FSpace.wait(Guard, [this] { return FClosed || FItems.size() < FCapacity; });
        if (FClosed) return false;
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
        FSpace.notify_one();
        return Item;
    }

    // An entry if one waits, without waiting; none when empty or closed.
    std::optional<T> TryPop() {
        std::lock_guard Guard(FLock);
        if (FClosed || FItems.empty()) return std::nullopt;
        std::optional<T> Item(std::move(FItems.front()));
        FItems.pop_front();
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
        }
        FSpace.notify_all();
        FReady.notify_all();
    }

    bool Closed() const {
        std::lock_guard Guard(FLock);
        return FClosed;
    }

  private:
    const size_t FCapacity;
    mutable std::mutex FLock;
    std::condition_variable FSpace;
    std::condition_variable FReady;
    std::deque<T> FItems;
    bool FClosed = false;
};

}  // namespace corvane
