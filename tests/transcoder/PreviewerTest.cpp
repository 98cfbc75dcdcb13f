#include <corvane/Threads.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/Thread.h"
#include "support/FakePreviewWindows.h"
#include "support/LogCapture.h"
#include "transcoder/Previewer.h"

using namespace corvane;
using namespace corvane::testing;

namespace {

// Runs Body in a worker while the main thread serves its calls.
void InWorker(const std::function<void()>& Body) {
    TThread Worker([&](TThread&) { Body(); });
    EXPECT_TRUE(Worker.WaitFor(10000));
}

// A worker's bitmaps are painted in the main thread; the window is made once,
// sized to the first bitmap, and captioned with each picture's time. Once the
// user closed it, Show answers false and paints nothing. The window goes in
// the main thread whoever frees the previewer.
TEST(Previewer, ShowsWorkersBitmapsInTheMainThread) {
    TFakePreviewWindows Windows;
    auto Previewer = std::make_unique<TPreviewer>();
    TBitmap First(64, 48), Second(32, 16);
    InWorker([&] {
        EXPECT_TRUE(Previewer->Show(First, 1, 62340000));
        EXPECT_TRUE(Previewer->Show(Second, 2, 3600000000));
    });
    EXPECT_EQ(Windows.Take(), (std::vector<std::string>{"open 64x48", "caption 00:01:02.345", "draw 64x48 0",
                                                        "caption 01:00:00.005", "draw 32x16 0"}));
    EXPECT_EQ(Previewer->FrameNumber(), 2);

    Windows.Close();  // the user closes the window
    EXPECT_TRUE(Previewer->Closed());
    InWorker([&] {
        EXPECT_FALSE(Previewer->Show(First, 3, 0));
        Previewer.reset();
    });
    EXPECT_EQ(Windows.Take(), std::vector<std::string>{"free"});
}

TEST(Previewer, WithoutWindowsPreviewsEnd) {
    TLogCapture Log;
    TPreviewer Previewer;
    TBitmap B(8, 8);
    EXPECT_FALSE(PreviewWindowInstalled());
    EXPECT_FALSE(Previewer.Show(B, 1, 0));
    EXPECT_TRUE(Previewer.Closed());
    EXPECT_EQ(Previewer.Form(), nullptr);
    EXPECT_TRUE(Log.Has(llWarning, "No preview window available: preview ends"));
}

}  // namespace
