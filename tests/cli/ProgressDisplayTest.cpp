// The progress display of the command line, with a clock the test sets.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "ProgressDisplay.h"
#include "TestSupport.h"

using namespace corvane;
using namespace corvane::cli;

namespace {

struct TScreen {
    TScreen() : File(std::tmpfile()) {}
    ~TScreen() { std::fclose(File); }
    std::string Take() {
        std::fflush(File);
        std::string Text;
        std::rewind(File);
        for (int C; (C = std::fgetc(File)) != EOF;) Text += char(C);
        std::rewind(File);
        std::fflush(File);
        if (ftruncate(fileno(File), 0) != 0) ADD_FAILURE();
        return Text;
    }
    std::FILE* File;
    int64_t Now = 0;
};

TProgressInfo Report(int64_t Done, int64_t Total, int Frame = 0, int64_t Size = 0) {
    TProgressInfo Info;
    Info.CurrentDuration = Done;
    Info.TotalDuration = Total;
    Info.FrameNumber = Frame;
    Info.TotalSize = Size;
    return Info;
}

TEST(ProgressDisplay, PlainLines) {
    TScreen Screen;
    TProgressDisplay Display(Screen.File, false, 80, [&] { return Screen.Now; });
    Display.Update(0, "a.mkv", Report(2000000, 10000000, 50, 2048));
    EXPECT_EQ(Screen.Take(), "a.mkv: 20% time=00:00:02/00:00:10 frame=50 size=2.00 KB\n");
    // Two seconds later four more seconds are done: twice as fast as real time, 2 s left.
    Screen.Now = 2000000;
    Display.Update(0, "a.mkv", Report(6000000, 10000000, 150, 4096));
    EXPECT_EQ(Screen.Take(),
              "a.mkv: 60% time=00:00:06/00:00:10 frame=150 size=4.00 KB speed=2.00x left=00:00:02\n");
    // Without a known length: no percentage and no time left.
    Display.Update(1, "b.wav", Report(1000000, -1));
    EXPECT_EQ(Screen.Take(), "b.wav: time=00:00:01 frame=0 size=0 Byte\n");
    Display.Finish(0, "a.mkv: done");
    EXPECT_EQ(Screen.Take(), "a.mkv: done\n");
}

TEST(ProgressDisplay, BarsRedrawnInPlace) {
    TScreen Screen;
    TProgressDisplay Display(Screen.File, true, 60, [&] { return Screen.Now; });
    Display.Update(0, "a.mkv", Report(5000000, 10000000));
    const std::string First = Screen.Take();
    EXPECT_EQ(First, "a.mkv [" + std::string(14, '#') + std::string(14, '.') + "]  50% 00:00:05/00:00:10");
    EXPECT_LT(First.size(), 60u);

    // A second task's bar below the first; the first is cleared and drawn again.
    Screen.Now = 1000000;
    Display.Update(1, "b.mkv", Report(0, 10000000));
    EXPECT_EQ(Screen.Take(),
              "\r\033[2K" + First + "\nb.mkv [" + std::string(28, '.') + "]   0% 00:00:00/00:00:10");

    // The first task ends: both lines cleared, its last line stays, the other bar below it.
    Display.Finish(0, "a.mkv: done");
    const std::string After = Screen.Take();
    EXPECT_EQ(After.rfind("\r\033[2K\033[1A\033[2Ka.mkv: done\nb.mkv [", 0), 0u) << After;

    // Speed and time left once a task has been seen twice.
    Screen.Now = 3000000;
    Display.Update(1, "b.mkv", Report(4000000, 10000000));
    const std::string Bar = Screen.Take();
    EXPECT_NE(Bar.find(" 40% 00:00:04/00:00:10 2.00x 00:00:03 left"), std::string::npos) << Bar;
}

TEST(ProgressDisplay, ClockText) {
    EXPECT_EQ(ClockText(0), "00:00:00");
    EXPECT_EQ(ClockText(3723999999), "01:02:03");
    EXPECT_EQ(ClockText(-1), "--:--:--");
}

}  // namespace
