#include "bufferpool/FrameBufferPool.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "base/AVCodecStubs.h"
#include "base/AVUtilStubs.h"

namespace corvane {

// What the pool's owner and the buffers handed out share: it lives until the
// owner has gone and the last buffer has come back.
struct TFrameBufferPoolState {
    std::mutex Lock;
    TFrameBuffer* FreeList = nullptr;  // the stream's list head
    std::vector<TFrameBuffer*> All;    // every live buffer, free or in use
    int InUse = 0;
    int64_t Allocations = 0;
    bool Closed = false;  // the owner has gone
};

namespace {

// Room after the last plane for decoders that read a little past it.
constexpr size_t TailPadding = 16 + 64 - 1;
// Line sizes and plane starts are multiples of this at least.
constexpr int MinAlignment = 32;

void FreeBuffer(TFrameBuffer* Buffer) {
    av::av_free(Buffer->Memory);
    delete Buffer;
}

// Forgets Buffer in State's registry (lock held).
void Unregister(TFrameBufferPoolState* State, TFrameBuffer* Buffer) {
    auto It = std::find(State->All.begin(), State->All.end(), Buffer);
    if (It != State->All.end()) {
        *It = State->All.back();
        State->All.pop_back();
    }
}

// A new buffer for Frame's geometry; 0 or a library error code.
int AllocBuffer(TFrameBufferPoolState* State, AVCodecContext* Context, const AVFrame* Frame,
                TFrameBuffer*& Result) {
    const auto PixFmt = static_cast<AVPixelFormat>(Frame->format);
    if (!av::av_pix_fmt_desc_get(PixFmt)) return AVERROR(EINVAL);
    auto* Buffer = new (std::nothrow) TFrameBuffer();
    if (!Buffer) return AVERROR(ENOMEM);

    // The decoder's own alignment of the picture and of each line; the width
    // grows until every line size is a multiple of its alignment (line sizes
    // are not aligned one by one, which would break their ratios).
    int W = Frame->width, H = Frame->height;
    int LinesizeAlign[AV_NUM_DATA_POINTERS] = {};
    av::avcodec_align_dimensions2(Context, &W, &H, LinesizeAlign);
    int Linesize[4] = {};
    int Status = 0;
    for (;;) {
        Status = av::av_image_fill_linesizes(Linesize, PixFmt, W);
        if (Status < 0) break;
        bool Unaligned = false;
        for (int I = 0; I < 4; ++I)
            if (Linesize[I] % std::max(LinesizeAlign[I], MinAlignment)) Unaligned = true;
        if (!Unaligned) break;
        W += W & ~(W - 1);
    }
    size_t PlaneSizes[4] = {};
    const ptrdiff_t Strides[4] = {Linesize[0], Linesize[1], Linesize[2], Linesize[3]};
    if (Status >= 0) Status = av::av_image_fill_plane_sizes(PlaneSizes, PixFmt, H, Strides);
    const size_t Size = PlaneSizes[0] + PlaneSizes[1] + PlaneSizes[2] + PlaneSizes[3];
    uint8_t* Memory = Status < 0 ? nullptr : static_cast<uint8_t*>(av::av_malloc(Size + TailPadding));
    if (!Memory) {
        delete Buffer;
        av::av_log(Context, AV_LOG_ERROR, "alloc_buffer: av_image_alloc() failed\n");
        return Status < 0 ? Status : AVERROR(ENOMEM);
    }
    // Never hand out stale memory: a picture that a decoder leaves unwritten is grey.
    std::memset(Memory, 128, Size + TailPadding);
    av::av_image_fill_pointers(Buffer->Base, PixFmt, H, Memory, Linesize);
    for (int I = 0; I < 4; ++I) {
        Buffer->Linesize[I] = Linesize[I];
        // Every decoder of this library generation draws its own edges: no margin.
        Buffer->FlagData[I] = Buffer->Base[I];
    }
    Buffer->Memory = Memory;
    Buffer->Size = Size;
    Buffer->Width = Frame->width;
    Buffer->Height = Frame->height;
    Buffer->PixFmt = PixFmt;
    Buffer->Pool = State;
    Result = Buffer;
    return 0;
}

// The buffer goes back to its pool's free list, or is freed when the pool has gone.
void UnrefBuffer(TFrameBuffer* Buffer) {
    TFrameBufferPoolState* State = Buffer->Pool;
    bool FreeIt = false, FreeState = false;
    {
        std::lock_guard<std::mutex> Guard(State->Lock);
        if (--Buffer->RefCount > 0) return;
        --State->InUse;
        if (State->Closed) {
            Unregister(State, Buffer);
            FreeIt = true;
            FreeState = State->InUse == 0;
        } else {
            Buffer->Next = State->FreeList;
            State->FreeList = Buffer;
        }
    }
    if (FreeIt) FreeBuffer(Buffer);
    if (FreeState) delete State;
}

// Free callback of the library buffer that wraps a pool buffer: the last
// holder of the picture (decoder, filter or application) let it go.
void ReleaseBuffer(void* Opaque, uint8_t*) {
    UnrefBuffer(static_cast<TFrameBuffer*>(Opaque));
}

// Detaches and returns the free list (lock held).
TFrameBuffer* TakeFreeList(TFrameBufferPoolState* State) {
    TFrameBuffer* List = State->FreeList;
    State->FreeList = nullptr;
    for (TFrameBuffer* B = List; B; B = B->Next) Unregister(State, B);
    return List;
}

void FreeList(TFrameBuffer* List) {
    while (List) {
        TFrameBuffer* Next = List->Next;
        FreeBuffer(List);
        List = Next;
    }
}

}  // namespace

TFrameBufferPool::TFrameBufferPool() : FState(new TFrameBufferPoolState()) {}

TFrameBufferPool::~TFrameBufferPool() {
    TFrameBuffer* List;
    bool FreeState;
    {
        std::lock_guard<std::mutex> Guard(FState->Lock);
        List = TakeFreeList(FState);
        FState->Closed = true;
        FreeState = FState->InUse == 0;
    }
    FreeList(List);
    if (FreeState) delete FState;
}

bool TFrameBufferPool::Install(AVCodecContext* Context) {
    const AVCodec* Decoder = Context->codec;
    if (!Decoder || Decoder->type != AVMEDIA_TYPE_VIDEO || !(Decoder->capabilities & AV_CODEC_CAP_DR1))
        return false;
    Context->opaque = this;
    Context->get_buffer2 = &TFrameBufferPool::CodecGetBuffer;
    // The pool has its own lock: decoder threads may take buffers at the same time.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Context->thread_safe_callbacks = 1;
#pragma GCC diagnostic pop
    return true;
}

int TFrameBufferPool::CodecGetBuffer(AVCodecContext* Context, AVFrame* Frame, int Flags) {
    auto* Self = static_cast<TFrameBufferPool*>(Context->opaque);
    const AVPixFmtDescriptor* Desc =
        Frame->format >= 0 ? av::av_pix_fmt_desc_get(static_cast<AVPixelFormat>(Frame->format)) : nullptr;
    // Hardware pictures and anything but video keep the library's own buffers.
    if (!Self || Context->codec_type != AVMEDIA_TYPE_VIDEO ||
        (Desc && (Desc->flags & AV_PIX_FMT_FLAG_HWACCEL)))
        return av::avcodec_default_get_buffer2(Context, Frame, Flags);
    if (!Desc || av::av_image_check_size(unsigned(Frame->width), unsigned(Frame->height), 0, Context) < 0) {
        av::av_log(Context, AV_LOG_ERROR, "codec_get_buffer: image parameters invalid\n");
        return -1;
    }
    TFrameBufferPoolState* State = Self->FState;

    // A free buffer of the picture's geometry; free buffers of another one are
    // of no further use and are freed.
    TFrameBuffer* Buffer = nullptr;
    TFrameBuffer* Stale = nullptr;
    {
        std::lock_guard<std::mutex> Guard(State->Lock);
        for (TFrameBuffer** Link = &State->FreeList; *Link;) {
            TFrameBuffer* B = *Link;
            if (B->Width == Frame->width && B->Height == Frame->height && B->PixFmt == Frame->format) {
                if (!Buffer) {
                    Buffer = B;
                    *Link = B->Next;
                    continue;
                }
                Link = &B->Next;
            } else {
                *Link = B->Next;
                Unregister(State, B);
                B->Next = Stale;
                Stale = B;
            }
        }
        if (Buffer) {
            Buffer->RefCount = 1;
            Buffer->Next = nullptr;
            ++State->InUse;
        }
    }
    FreeList(Stale);
    if (!Buffer) {
        int R = AllocBuffer(State, Context, Frame, Buffer);
        if (R < 0) return R;
        std::lock_guard<std::mutex> Guard(State->Lock);
        State->All.push_back(Buffer);
        ++State->Allocations;
        Buffer->RefCount = 1;
        ++State->InUse;
    }

    Frame->buf[0] = av::av_buffer_create(Buffer->Memory, Buffer->Size, ReleaseBuffer, Buffer, 0);
    if (!Frame->buf[0]) {
        UnrefBuffer(Buffer);
        return AVERROR(ENOMEM);
    }
    for (int I = 0; I < 4; ++I) {
        Frame->data[I] = Buffer->FlagData[I];
        Frame->linesize[I] = Buffer->Linesize[I];
    }
    Frame->extended_data = Frame->data;
    return 0;
}

void TFrameBufferPool::FreeBufferPool() {
    TFrameBuffer* List;
    {
        std::lock_guard<std::mutex> Guard(FState->Lock);
        List = TakeFreeList(FState);
    }
    FreeList(List);
}

bool TFrameBufferPool::Holds(const AVFrame* Frame) const {
    if (!Frame->buf[0]) return false;
    std::lock_guard<std::mutex> Guard(FState->Lock);
    for (const TFrameBuffer* B : FState->All)
        if (B->Memory == Frame->buf[0]->data && B->RefCount > 0) return true;
    return false;
}

int TFrameBufferPool::FreeCount() const {
    std::lock_guard<std::mutex> Guard(FState->Lock);
    int N = 0;
    for (const TFrameBuffer* B = FState->FreeList; B; B = B->Next) ++N;
    return N;
}

int TFrameBufferPool::InUseCount() const {
    std::lock_guard<std::mutex> Guard(FState->Lock);
    return FState->InUse;
}

int64_t TFrameBufferPool::AllocationCount() const {
    std::lock_guard<std::mutex> Guard(FState->Lock);
    return FState->Allocations;
}

}  // namespace corvane
