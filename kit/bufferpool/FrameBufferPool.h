// The decoder frame buffer pool: picture buffers that a video decoder decodes
// into and that filters then share without a copy.
//
// One pool belongs to one input stream. Installed on the stream's decoder
// context, it becomes the decoder's get_buffer2 callback: each picture is
// taken from the pool's free list (or allocated when the list holds none of
// the picture's geometry) and handed out wrapped in a reference-counted
// library buffer. Every holder of the frame (the decoder itself, a filter
// graph fed with the frame, a picture queue) holds one reference; the pool
// buffer returns to the free list when the last of them lets go. A free
// buffer of another size or pixel format is freed rather than reused.
//
// References may be dropped in any thread (decoder worker threads, a display
// thread), so the pool is guarded by its own lock. The owner may destroy the
// pool while frames are still referenced: those buffers are freed when their
// last reference goes. The decoder context must be freed before the pool.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/LibAV.h"

namespace corvane {

struct TFrameBufferPoolState;

// One pool buffer: a single block holding every plane of one picture.
struct TFrameBuffer {
    uint8_t* Base[4] = {};      // start of each plane
    uint8_t* FlagData[4] = {};  // first visible pixel of each plane (decoders here need no edge margin: Base)
    int Linesize[4] = {};
    int Height = 0;  // the geometry the buffer was made for (the frame's, not the aligned one)
    int Width = 0;
    int PixFmt = AV_PIX_FMT_NONE;
    int RefCount = 0;  // 1 while handed out, 0 exactly while on the free list
    // Set when the buffer is made (in a decoder's thread) and read when its last
    // reference goes (in whatever thread that is), before the pool's lock is known.
    std::atomic<TFrameBufferPoolState*> Pool{nullptr};
    TFrameBuffer* Next = nullptr;  // next free buffer
    uint8_t* Memory = nullptr;     // the block (Base[0])
    size_t Size = 0;               // bytes of the planes in the block
};

class TFrameBufferPool {
  public:
    TFrameBufferPool();
    // FreeBufferPool; buffers still referenced are freed when released.
    ~TFrameBufferPool();
    TFrameBufferPool(const TFrameBufferPool&) = delete;
    TFrameBufferPool& operator=(const TFrameBufferPool&) = delete;

    // Makes Context's decoder decode into this pool when it is a video decoder
    // that accepts caller buffers (AV_CODEC_CAP_DR1): sets get_buffer2 and
    // points opaque at the pool. Call before avcodec_open2. Returns whether
    // the pool was installed; otherwise the context is left unchanged.
    bool Install(AVCodecContext* Context);

    // The decoder's get_buffer2 callback; Context->opaque is the pool.
    static int CodecGetBuffer(AVCodecContext* Context, AVFrame* Frame, int Flags);

    // Frees every buffer on the free list and empties it. Buffers in use stay
    // valid and come back to the (now empty) list when released.
    void FreeBufferPool();

    // Whether Frame's picture lies in a buffer of this pool.
    bool Holds(const AVFrame* Frame) const;
    int FreeCount() const;
    int InUseCount() const;
    // Buffers allocated since the pool was made (a warm pool allocates none per picture).
    int64_t AllocationCount() const;

  private:
    TFrameBufferPoolState* FState;
};

}  // namespace corvane
