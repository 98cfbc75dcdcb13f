/*
 * Shows the progress of several tasks at once, either as bars repainted in place or as one plain
 * line for each report. Update keeps a baseline for each task, derives the speed from it and hands
 * the figures to BarLine or PlainLine. On a terminal all output goes through Redraw, which relies
 * on FDrawn and on the cursor resting at the end of the last bar. Anything else written to that
 * terminal while bars are shown should therefore go through Message or Finish.
 */
#include "ProgressDisplay.h"

#include <corvane/Format.h>
#include <corvane/Utils.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace corvane::cli {
namespace {

// A steady clock, so that setting the system time cannot distort the speed.
int64_t SteadyMicroseconds() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

bool IsTerminal(std::FILE* Out) {
    const char* Term = std::getenv("TERM");
    return ::isatty(::fileno(Out)) && !(Term && std::strcmp(Term, "dumb") == 0);
}

int TerminalWidth(std::FILE* Out) {
    winsize Size{};
    // A failed query or a width under 20 columns, 0 included, falls back to 80.
    if (::ioctl(::fileno(Out), TIOCGWINSZ, &Size) == 0 && Size.ws_col >= 20) return Size.ws_col;
    return 80;
}

// At most Max characters of a label, the end kept (file names differ there).
std::string Shorten(const std::string& Text, size_t Max) {
    if (Text.size() <= Max) return Text;
    // Max must be at least 3, or the subtraction wraps around; BarLine passes 8 or more.
    return "..." + Text.substr(Text.size() - (Max - 3));
}

}  // namespace

// Fractions of a second are cut off and hours do not wrap at 24: 3725900000 gives "01:02:05".
std::string ClockText(int64_t Microseconds) {
    if (Microseconds < 0) return "--:--:--";
    const int64_t Seconds = Microseconds / 1000000;
    return Format("%.2d:%.2d:%.2d", int(Seconds / 3600), int(Seconds / 60 % 60), int(Seconds % 60));
}

TProgressDisplay::TProgressDisplay(std::FILE* Out)
    : TProgressDisplay(Out, IsTerminal(Out), TerminalWidth(Out), SteadyMicroseconds) {}

TProgressDisplay::TProgressDisplay(std::FILE* Out, bool Terminal, int Width, std::function<int64_t()> Clock)
    : FOut(Out), FTerminal(Terminal), FWidth(Width), FClock(std::move(Clock)) {}

TProgressDisplay::~TProgressDisplay() {
    // Redraw puts no line feed after the last bar, so without this one the next output would
    // continue on its line.
    if (FDrawn > 0) std::fputs("\n", FOut);
}

void TProgressDisplay::Update(int Task, const std::string& Label, const TProgressInfo& Info) {
    const int64_t Now = FClock();
    auto [It, New] = FBars.try_emplace(Task);
    TBar& Bar = It->second;
    // The first report only sets the baseline, so media time already done by then does not count
    // as speed. If it came at 10 s with 2 s done, a report at 14 s with 12 s done gives 10 / 4 =
    // 2.50x.
    if (New) {
        Bar.FirstSeen = Now;
        Bar.FirstDone = Info.CurrentDuration;
    }
    Bar.Label = Label;
    // Media time done per wall-clock time since the first report; 0 until known.
    const double Speed = Now > Bar.FirstSeen && Info.CurrentDuration > Bar.FirstDone
                             ? double(Info.CurrentDuration - Bar.FirstDone) / double(Now - Bar.FirstSeen)
                             : 0;
    if (FTerminal) {
        Bar.Line = BarLine(Bar, Info, Speed);
        Redraw("");
    } else {
        std::fprintf(FOut, "%s\n", PlainLine(Bar, Info, Speed).c_str());
        std::fflush(FOut);
    }
}

void TProgressDisplay::Finish(int Task, const std::string& Text) {
    // The bar must be gone before Message runs, because Redraw paints every bar still in the map.
    FBars.erase(Task);
    Message(Text);
}

void TProgressDisplay::Message(const std::string& Text) {
    if (FTerminal) {
        Redraw(Text + "\n");
    } else {
        std::fprintf(FOut, "%s\n", Text.c_str());
        std::fflush(FOut);
    }
}

// Builds the figures first, since label and bar share what they leave of the width. The time left
// is the remaining media time divided by the speed: 60 s at 2.50x gives 24 s.
std::string TProgressDisplay::BarLine(const TBar& Bar, const TProgressInfo& Info, double Speed) const {
    const bool Known = Info.TotalDuration > 0;
    std::string Tail;
    if (Known) {
        const double Fraction =
            std::clamp(double(Info.CurrentDuration) / double(Info.TotalDuration), 0.0, 1.0);
        Tail = Format(" %3d%%", int(Fraction * 100));
    }
    Tail += " " + ClockText(Info.CurrentDuration);
    if (Known) Tail += "/" + ClockText(Info.TotalDuration);
    if (Speed > 0) {
        Tail += Format(" %.2fx", Speed);
        if (Known)
            Tail += " " +
                    ClockText(int64_t(
                        double(std::max<int64_t>(Info.TotalDuration - Info.CurrentDuration, 0)) / Speed)) +
                    " left";
    }
    const std::string Label = Shorten(Bar.Label, size_t(std::max(FWidth / 3, 8)));
    if (!Known) return Label + Tail;
    // The bar takes what is left of the line, one column kept free so that the line never wraps.
    const int Room = FWidth - 1 - int(Label.size()) - int(Tail.size()) - 3;
    if (Room < 5) return Label + Tail;
    const double Fraction = std::clamp(double(Info.CurrentDuration) / double(Info.TotalDuration), 0.0, 1.0);
    const int Filled = int(Fraction * Room);
    return Label + " [" + std::string(size_t(Filled), '#') + std::string(size_t(Room - Filled), '.') + "]" +
           Tail;
}

// Gives the same figures as BarLine but with the full label, as no width has to be kept.
std::string TProgressDisplay::PlainLine(const TBar& Bar, const TProgressInfo& Info, double Speed) const {
    std::string Line = Bar.Label + ":";
    const bool Known = Info.TotalDuration > 0;
    if (Known) {
        const double Fraction =
            std::clamp(double(Info.CurrentDuration) / double(Info.TotalDuration), 0.0, 1.0);
        Line += Format(" %d%%", int(Fraction * 100));
    }
    Line += " time=" + ClockText(Info.CurrentDuration);
    if (Known) Line += "/" + ClockText(Info.TotalDuration);
    if (Info.FrameNumber >= 0) Line += Format(" frame=%d", Info.FrameNumber);  // none without video
    Line += " size=" + SizeToText(Info.TotalSize);
    if (Speed > 0) {
        Line += Format(" speed=%.2fx", Speed);
        if (Known)
            Line += " left=" +
                    ClockText(int64_t(
                        double(std::max<int64_t>(Info.TotalDuration - Info.CurrentDuration, 0)) / Speed));
    }
    return Line;
}

void TProgressDisplay::Redraw(const std::string& Lines) {
    std::string Out;
    // Back to the start of the first bar, clearing each bar's line.
    if (FDrawn > 0) {
        // The cursor is on the last bar, so that line is cleared in place and only the other
        // FDrawn - 1 are climbed to. This holds only while each bar takes one row.
        Out += "\r\033[2K";
        for (int I = 1; I < FDrawn; ++I) Out += "\033[1A\033[2K";
    }
    Out += Lines;
    FDrawn = 0;
    for (const auto& [Task, Bar] : FBars) {
        if (Bar.Line.empty()) continue;
        // Line feeds go between bars, not after the last, which leaves the cursor where the next
        // call expects it. The map's order keeps the bars sorted by task number.
        if (FDrawn++ > 0) Out += "\n";
        Out += Bar.Line;
    }
    std::fputs(Out.c_str(), FOut);
    std::fflush(FOut);
}

}  // namespace corvane::cli
