// The transcoder's lists: arrays with a separate 32-bit count that grow to an
// exact wanted count, new elements value-initialised (zero for plain values).
//
// Growth is bounded like the rest of the kit's arrays: a wanted count that is
// not below 0x7FFFFFFF / element size raises "Array too big."; a failed
// allocation (the libraries' allocator, so its size limit applies) raises
// "Could not alloc buffer.".
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace corvane {

class EArrayError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Raises "Array too big." when Wanted elements of ElementSize bytes exceed the limit.
void CheckArrayGrowth(size_t ElementSize, int64_t Wanted);
// Storage from the libraries' allocator; raises "Could not alloc buffer." on failure.
void* AllocArrayStorage(size_t Bytes);
void FreeArrayStorage(void* Storage);

template <class T>
class TGrowArray {
  public:
    TGrowArray() = default;
    ~TGrowArray() { Clear(); }
    TGrowArray(const TGrowArray&) = delete;
    TGrowArray& operator=(const TGrowArray&) = delete;
    TGrowArray(TGrowArray&& Other) noexcept
        : FItems(std::exchange(Other.FItems, nullptr)), FCount(std::exchange(Other.FCount, 0)) {}
    TGrowArray& operator=(TGrowArray&& Other) noexcept {
        if (this != &Other) {
            Clear();
            FItems = std::exchange(Other.FItems, nullptr);
            FCount = std::exchange(Other.FCount, 0);
        }
        return *this;
    }

    int32_t Count() const { return FCount; }
    bool Empty() const { return FCount == 0; }
    T* Items() { return FItems; }
    const T* Items() const { return FItems; }
    T& operator[](int32_t Index) { return FItems[Index]; }
    const T& operator[](int32_t Index) const { return FItems[Index]; }
    T& Last() { return FItems[FCount - 1]; }
    const T& Last() const { return FItems[FCount - 1]; }
    T* begin() { return FItems; }
    T* end() { return FItems + FCount; }
    const T* begin() const { return FItems; }
    const T* end() const { return FItems + FCount; }

    // Grows to exactly Wanted elements; nothing happens when Wanted is not above Count.
    void Grow(int64_t Wanted) {
        CheckArrayGrowth(sizeof(T), Wanted);
        if (Wanted <= FCount) return;
        T* Items = static_cast<T*>(AllocArrayStorage(static_cast<size_t>(Wanted) * sizeof(T)));
        static_assert(std::is_nothrow_move_constructible_v<T> && std::is_nothrow_default_constructible_v<T>);
        for (int32_t I = 0; I < FCount; ++I) {
            new (Items + I) T(std::move(FItems[I]));
            FItems[I].~T();
        }
        for (int64_t I = FCount; I < Wanted; ++I) new (Items + I) T();
        FreeArrayStorage(FItems);
        FItems = Items;
        FCount = static_cast<int32_t>(Wanted);
    }
    // Grows by one element and returns it.
    T& Append() {
        Grow(static_cast<int64_t>(FCount) + 1);
        return Last();
    }
    T& Append(T Value) {
        T& Item = Append();
        Item = std::move(Value);
        return Item;
    }
    // Removes the element at Index, keeping the order of the others.
    void Delete(int32_t Index) {
        for (int32_t I = Index; I + 1 < FCount; ++I) FItems[I] = std::move(FItems[I + 1]);
        FItems[--FCount].~T();
        if (FCount == 0) Clear();
    }
    void Clear() {
        for (int32_t I = 0; I < FCount; ++I) FItems[I].~T();
        FreeArrayStorage(FItems);
        FItems = nullptr;
        FCount = 0;
    }

  private:
    T* FItems = nullptr;
    int32_t FCount = 0;
};

}  // namespace corvane
