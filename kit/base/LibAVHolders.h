// Owners of library objects: each frees its object through the bound free function.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

#include "base/AVCodecStubs.h"
#include "base/AVFilterStubs.h"
#include "base/AVFormatStubs.h"
#include "base/AVUtilStubs.h"
#include "base/SwResampleStubs.h"
#include "base/SwScaleStubs.h"

namespace corvane {

// The kit's opener closes what it opened, with the streams of its own under it (MediaOpener.cpp).
void CloseInputContext(AVFormatContext** Context);
void FreeOutputContext(AVFormatContext* Context);

// Frees an object through the bound free function Free, whether that takes the
// object itself (sws_freeContext(P), av_free(P)) or the holder's pointer to clear
// (av_frame_free(&P)).
template <auto& Free>
struct TLibraryFree {
    template <class T>
    void operator()(T* P) const {
        if constexpr (std::is_invocable_v<decltype(Free), T*>)
            Free(P);
        else
            Free(&P);
    }
};
template <class T, auto& Free>
using TLibraryPtr = std::unique_ptr<T, TLibraryFree<Free>>;

using TFramePtr = TLibraryPtr<AVFrame, av::av_frame_free>;
using TPacketPtr = TLibraryPtr<AVPacket, av::av_packet_free>;
using TCodecContextPtr = TLibraryPtr<AVCodecContext, av::avcodec_free_context>;
using TCodecParametersPtr = TLibraryPtr<AVCodecParameters, av::avcodec_parameters_free>;
// An input opened with avformat_open_input (directly or through the opener).
using TInputFormatPtr = TLibraryPtr<AVFormatContext, CloseInputContext>;
// An output: its I/O context (when the format has a file) is closed with it.
using TOutputFormatPtr = TLibraryPtr<AVFormatContext, FreeOutputContext>;
using TFilterGraphPtr = TLibraryPtr<AVFilterGraph, av::avfilter_graph_free>;
using TSwsPtr = TLibraryPtr<SwsContext, av::sws_freeContext>;
using TSwrPtr = TLibraryPtr<SwrContext, av::swr_free>;
using TBsfPtr = TLibraryPtr<AVBSFContext, av::av_bsf_free>;
using TAVIOContextPtr = TLibraryPtr<AVIOContext, av::avio_closep>;
using TFilterInOutPtr = TLibraryPtr<AVFilterInOut, av::avfilter_inout_free>;
// A pool's buffers outlive the pool: the last one returned frees it.
using TBufferPoolPtr = TLibraryPtr<AVBufferPool, av::av_buffer_pool_uninit>;
using TBufferRefPtr = TLibraryPtr<AVBufferRef, av::av_buffer_unref>;
// Memory of the libraries' allocator (av_malloc and friends).
template <class T>
using TAVMemPtr = TLibraryPtr<T, av::av_free>;

// A decoded subtitle: its rectangles are freed with it (the record itself is a value).
class TSubtitle {
  public:
    TSubtitle() = default;
    ~TSubtitle() { Reset(); }
    TSubtitle(const TSubtitle&) = delete;
    TSubtitle& operator=(const TSubtitle&) = delete;
    AVSubtitle* Get() { return &FSub; }
    const AVSubtitle* Get() const { return &FSub; }
    AVSubtitle* operator->() { return &FSub; }
    const AVSubtitle* operator->() const { return &FSub; }
    void Reset() {
        if (FSub.num_rects || FSub.rects) av::avsubtitle_free(&FSub);
        FSub = AVSubtitle{};
    }
    void Swap(TSubtitle& Other) noexcept { std::swap(FSub, Other.FSub); }

  private:
    AVSubtitle FSub{};
};

// An owned dictionary; ownership moves, never copies.
class TDictionary {
  public:
    TDictionary() = default;
    ~TDictionary() { Reset(); }
    TDictionary(const TDictionary&) = delete;
    TDictionary& operator=(const TDictionary&) = delete;
    TDictionary(TDictionary&& Other) noexcept : FDict(std::exchange(Other.FDict, nullptr)) {}
    TDictionary& operator=(TDictionary&& Other) noexcept {
        if (this != &Other) {
            Reset();
            FDict = std::exchange(Other.FDict, nullptr);
        }
        return *this;
    }
    AVDictionary** Ref() { return &FDict; }
    AVDictionary* Get() const { return FDict; }
    void Reset() {
        if (FDict) av::av_dict_free(&FDict);
    }
    AVDictionary* Release() { return std::exchange(FDict, nullptr); }

  private:
    AVDictionary* FDict = nullptr;
};

}  // namespace corvane
