/*
 * Shows encoded pictures in a window that belongs to the main thread. Show stores the picture's
 * details and has Paint run there; Paint makes the window on first use from the process-wide
 * factory, then draws. FClosed links the two sides: once the window's callback or a failed
 * creation sets it, Show returns false.
 */
#include "transcoder/Previewer.h"

#include <corvane/FFLog.h>
#include <corvane/Threads.h>

#include <mutex>

#include "probe/FFUtils.h"

namespace corvane {
namespace {

struct TFactory {
    std::mutex Lock;
    TPreviewWindowFactory Make;
};

TFactory& Factory() {
    static TFactory Instance;
    return Instance;
}

}  // namespace

void SetPreviewWindowFactory(TPreviewWindowFactory Make) {
    std::lock_guard<std::mutex> Guard(Factory().Lock);
    Factory().Make = std::move(Make);
}

bool PreviewWindowInstalled() {
    std::lock_guard<std::mutex> Guard(Factory().Lock);
    return bool(Factory().Make);
}

TPreviewWindow::~TPreviewWindow() = default;

TPreviewer::~TPreviewer() {
    if (FForm) CallInMainThread([this] { FForm.reset(); });
}

bool TPreviewer::Show(const TBitmap& ABitmap, int AFrameNumber, int64_t APTS) {
    if (!FClosed) {
        FBitmap = &ABitmap;
        FFrameNumber = AFrameNumber;
        FPTS = APTS;
        CallInMainThread([this] { Paint(); });
    }
    return !FClosed;
}

void TPreviewer::Paint() {
    if (FClosed || !FBitmap) return;
    if (!FForm) {
        TPreviewWindowFactory Make;
        {
            // The factory is copied under the lock and called after it is released: the mutex is
            // not recursive, so a factory that used these functions would otherwise deadlock.
            std::lock_guard<std::mutex> Guard(Factory().Lock);
            Make = Factory().Make;
        }
        if (Make) FForm = Make([this] { FClosed = true; });
        if (!FForm) {
            FFLogger()->Log(this, llWarning, "No preview window available: preview ends");
            FClosed = true;
            return;
        }
        FForm->Open(FBitmap->Width(), FBitmap->Height());
    }
    FForm->SetCaption(DurationText(FPTS));
    FForm->Draw(*FBitmap);
}

}  // namespace corvane
