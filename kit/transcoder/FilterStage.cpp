#include "transcoder/FilterStage.h"

#include "base/AVFilterStubs.h"
#include "base/AVUtilStubs.h"

namespace corvane {

namespace {
// Pictures the run may hand on ahead of the ones the graph gave back: enough
// to keep the graph busy while the run encodes, few enough that memory stays flat.
constexpr int PicturesAhead = 2;
}  // namespace

TFilterStage::TFilterStage(AVFilterContext* Source, AVFilterContext* Sink)
    : FSource(Source), FSink(Sink), FThread([this] { Run(); }) {}

TFilterStage::~TFilterStage() {
    {
        std::lock_guard Guard(FLock);
        FClosed = true;
        FIn.clear();
        FOut.clear();
    }
    FChanged.notify_all();
    if (FThread.joinable()) FThread.join();
}

int TFilterStage::Send(TFramePtr Frame, const THandler& Handle) {
    if (!Frame) FEndSent = true;
    {
        std::lock_guard Guard(FLock);
        FIn.push_back(std::move(Frame));
        ++FPending;
    }
    FChanged.notify_all();
    for (;;) {
        std::unique_lock Guard(FLock);
        FChanged.wait(Guard, [this] { return FClosed || FPending <= PicturesAhead || !FOut.empty(); });
        if (FClosed || FPending <= PicturesAhead) break;
        HandOldest(Guard, Handle);
    }
    return TakeError();
}

size_t TFilterStage::TakeReady(const THandler& Handle) {
    size_t Taken = 0;
    for (;; ++Taken) {
        std::unique_lock Guard(FLock);
        if (FOut.empty()) return Taken;
        HandOldest(Guard, Handle);
    }
}

int TFilterStage::Settle(const THandler& Handle) {
    for (;;) {
        std::unique_lock Guard(FLock);
        FChanged.wait(Guard, [this] { return FClosed || FPending == 0 || !FOut.empty(); });
        if (FOut.empty()) break;
        HandOldest(Guard, Handle);
    }
    return TakeError();
}

bool TFilterStage::Busy() const {
    std::lock_guard Guard(FLock);
    return FPending > 0 || !FOut.empty();
}

void TFilterStage::HandOldest(std::unique_lock<std::mutex>& Guard, const THandler& Handle) {
    TFramePtr Frame = std::move(FOut.front());
    FOut.pop_front();
    Guard.unlock();
    Handle(Frame.get());
}

int TFilterStage::TakeError() {
    std::lock_guard Guard(FLock);
    const int Error = FError;
    FError = 0;
    return Error;
}

void TFilterStage::Run() {
    for (;;) {
        TFramePtr Frame;
        {
            std::unique_lock Guard(FLock);
            FChanged.wait(Guard, [this] { return FClosed || !FIn.empty(); });
            if (FClosed) return;
            Frame = std::move(FIn.front());
            FIn.pop_front();
        }
        if (!Filter(Frame.get())) return;
        {
            std::lock_guard Guard(FLock);
            --FPending;
        }
        FChanged.notify_all();
    }
}

bool TFilterStage::Filter(AVFrame* Frame) {
    // The source keeps no reference of the caller's: the frame is the stage's.
    const int Ret = av::av_buffersrc_add_frame_flags(FSource, Frame, AV_BUFFERSRC_FLAG_PUSH);
    if (Ret < 0) {
        std::lock_guard Guard(FLock);
        if (FError == 0 && !(Frame == nullptr && Ret == AVERROR_EOF)) FError = Ret;
    }
    for (;;) {
        TFramePtr Out(av::av_frame_alloc());
        if (!Out) {
            std::lock_guard Guard(FLock);
            if (FError == 0) FError = AVERROR(ENOMEM);
            return true;
        }
        const int Got = av::av_buffersink_get_frame_flags(FSink, Out.get(), AV_BUFFERSINK_FLAG_NO_REQUEST);
        std::lock_guard Guard(FLock);
        if (FClosed) return false;
        if (Got < 0) return true;
        FOut.push_back(std::move(Out));
        FChanged.notify_all();
    }
}

}  // namespace corvane
