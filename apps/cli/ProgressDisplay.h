// The progress of encoder tasks on standard error. On a terminal each running
// task has a bar, redrawn in place, with the percentage, the speed (seconds of
// media per second) and the time left; otherwise every report is one plain
// line. A task that ends leaves one line saying how it ended.
//
// All calls come from one thread (the encoder delivers its events in the
// main thread).
#pragma once

#include <corvane/FFEncode.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>

namespace corvane::cli {

class TProgressDisplay {
  public:
    // Bars when Out is a terminal (and TERM is not "dumb"), else plain lines.
    explicit TProgressDisplay(std::FILE* Out = stderr);
    // Bars of Width columns when Terminal; Clock gives microseconds (steady).
    TProgressDisplay(std::FILE* Out, bool Terminal, int Width, std::function<int64_t()> Clock);
    // Leaves the line below any bar still shown.
    ~TProgressDisplay();
    TProgressDisplay(const TProgressDisplay&) = delete;
    TProgressDisplay& operator=(const TProgressDisplay&) = delete;

    bool Terminal() const { return FTerminal; }

    // A report of the task Task, shown after Label.
    void Update(int Task, const std::string& Label, const TProgressInfo& Info);
    // The task ended: its bar goes and Text stays, as a line of its own.
    void Finish(int Task, const std::string& Text);
    // A line of its own, above the bars.
    void Message(const std::string& Text);

  private:
    struct TBar {
        std::string Label;
        int64_t FirstSeen = 0;  // clock of the first report
        int64_t FirstDone = 0;  // media time of the first report
        std::string Line;       // what the bar shows now
    };
    std::string BarLine(const TBar& Bar, const TProgressInfo& Info, double Speed) const;
    std::string PlainLine(const TBar& Bar, const TProgressInfo& Info, double Speed) const;
    // Clears the bars drawn, writes Lines (each ending with a line feed), then draws the bars again.
    void Redraw(const std::string& Lines);

    std::FILE* FOut;
    bool FTerminal;
    int FWidth;
    std::function<int64_t()> FClock;
    std::map<int, TBar> FBars;
    int FDrawn = 0;  // lines of bars on the screen
};

// "HH:MM:SS" of a time in microseconds ("--:--:--" when negative).
std::string ClockText(int64_t Microseconds);

}  // namespace corvane::cli
