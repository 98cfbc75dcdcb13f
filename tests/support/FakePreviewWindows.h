// Preview windows for tests without a toolkit: each call is recorded, and a
// call outside the main thread is marked.
#pragma once

#include <corvane/Threads.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "transcoder/Previewer.h"

namespace corvane::testing {

// Installs itself as the previewers' windows for its life.
class TFakePreviewWindows {
  public:
    TFakePreviewWindows() {
        SetPreviewWindowFactory([this](std::function<void()> OnClose) -> std::unique_ptr<TPreviewWindow> {
            FClose = std::move(OnClose);
            return std::make_unique<TWindow>(*this);
        });
    }
    ~TFakePreviewWindows() { SetPreviewWindowFactory(nullptr); }

    // What was done so far ("open WxH", "caption TEXT", "draw WxH FIRST-BYTE", "free"), emptied.
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> Guard(FLock);
        return std::exchange(FCalls, {});
    }
    // The user closes the last window made.
    void Close() { FClose(); }

  private:
    struct TWindow : TPreviewWindow {
        explicit TWindow(TFakePreviewWindows& AOwner) : Owner(AOwner) {}
        ~TWindow() override { Owner.Record("free"); }
        void Open(int W, int H) override { Owner.Record("open " + Size(W, H)); }
        void SetCaption(const std::string& Caption) override { Owner.Record("caption " + Caption); }
        void Draw(const TBitmap& B) override {
            Owner.Record("draw " + Size(B.Width(), B.Height()) + " " + std::to_string(B.ScanLine(0)[0]));
        }
        static std::string Size(int W, int H) { return std::to_string(W) + "x" + std::to_string(H); }
        TFakePreviewWindows& Owner;
    };

    void Record(const std::string& Call) {
        std::lock_guard<std::mutex> Guard(FLock);
        FCalls.push_back(Call);
        if (!IsMainThread()) FCalls.push_back("(not in the main thread)");
    }

    std::mutex FLock;
    std::vector<std::string> FCalls;
    std::function<void()> FClose;
};

}  // namespace corvane::testing
