// Owners of library objects: each frees its object through the bound free function.
#pragma once

#include <memory>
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

struct TFrameFree {
    void operator()(AVFrame* P) const { av::av_frame_free(&P); }
};
struct TPacketFree {
    void operator()(AVPacket* P) const { av::av_packet_free(&P); }
};
struct TCodecContextFree {
    void operator()(AVCodecContext* P) const { av::avcodec_free_context(&P); }
};
struct TCodecParametersFree {
    void operator()(AVCodecParameters* P) const { av::avcodec_parameters_free(&P); }
};
// An input opened with avformat_open_input (directly or through the opener).
struct TInputFormatClose {
    void operator()(AVFormatContext* P) const { CloseInputContext(&P); }
};
// An output: its I/O context (when the format has a file) is closed with it.
struct TOutputFormatFree {
    void operator()(AVFormatContext* P) const { FreeOutputContext(P); }
};
struct TFilterGraphFree {
    void operator()(AVFilterGraph* P) const { av::avfilter_graph_free(&P); }
};
struct TSwsFree {
    void operator()(SwsContext* P) const { av::sws_freeContext(P); }
};
struct TSwrFree {
    void operator()(SwrContext* P) const { av::swr_free(&P); }
};
struct TBsfFree {
    void operator()(AVBSFContext* P) const { av::av_bsf_free(&P); }
};
struct TAVIOClose {
    void operator()(AVIOContext* P) const { av::avio_closep(&P); }
};
struct TFilterInOutFree {
    void operator()(AVFilterInOut* P) const { av::avfilter_inout_free(&P); }
};
struct TBufferPoolFree {
    void operator()(AVBufferPool* P) const { av::av_buffer_pool_uninit(&P); }
};
struct TBufferRefFree {
    void operator()(AVBufferRef* P) const { av::av_buffer_unref(&P); }
};
// Memory of the libraries' allocator (av_malloc and friends).
struct TAVFree {
    void operator()(void* P) const { av::av_free(P); }
};

using TFramePtr = std::unique_ptr<AVFrame, TFrameFree>;
using TPacketPtr = std::unique_ptr<AVPacket, TPacketFree>;
using TCodecContextPtr = std::unique_ptr<AVCodecContext, TCodecContextFree>;
using TCodecParametersPtr = std::unique_ptr<AVCodecParameters, TCodecParametersFree>;
using TInputFormatPtr = std::unique_ptr<AVFormatContext, TInputFormatClose>;
using TOutputFormatPtr = std::unique_ptr<AVFormatContext, TOutputFormatFree>;
using TFilterGraphPtr = std::unique_ptr<AVFilterGraph, TFilterGraphFree>;
using TSwsPtr = std::unique_ptr<SwsContext, TSwsFree>;
using TSwrPtr = std::unique_ptr<SwrContext, TSwrFree>;
using TBsfPtr = std::unique_ptr<AVBSFContext, TBsfFree>;
using TAVIOContextPtr = std::unique_ptr<AVIOContext, TAVIOClose>;
using TFilterInOutPtr = std::unique_ptr<AVFilterInOut, TFilterInOutFree>;
// A pool's buffers outlive the pool: the last one returned frees it.
using TBufferPoolPtr = std::unique_ptr<AVBufferPool, TBufferPoolFree>;
using TBufferRefPtr = std::unique_ptr<AVBufferRef, TBufferRefFree>;
template <class T>
using TAVMemPtr = std::unique_ptr<T, TAVFree>;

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
