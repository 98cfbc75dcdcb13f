// What the player benchmark's clips carry, and how it reads them back from a
// capture of the screen and of the sound.
//
// - Every picture of a clip may carry its number as a strip of 32 blocks at
//   its top: 16 bits of the number, then 16 bits of its complement, so that a
//   grab that mixes two pictures reads as no number at all.
// - The sound is a quiet pilot tone whose phase runs on without a break, so
//   that a gap or a repeat in what was played shows as a jump of its phase.
// - The synchronisation clip shows a white picture and plays a short beep at
//   the same instants, every 2.5 s.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

namespace corvane::bench {

constexpr int SoundRate = 48000;
constexpr double PilotHz = 441.0, PilotLevel = 0.1;
constexpr double BeepHz = 3000.0, BeepLevel = 0.5, BeepSeconds = 0.08;

// ---- The clips

// Draws the number of picture Index into the strip at the top of a YUV 4:2:0 picture.
void DrawNumber(AVFrame* Picture, int64_t Index);
int NumberStripHeight(int PictureHeight);
// The pilot tone at Sample.
double Pilot(int64_t Sample);
// A beep's sound Offset samples after its start (0 outside the beep).
double Beep(int64_t Offset);
// The picture indexes of the synchronisation clip's flashes (each lasts two
// pictures at 25 per second), the nearest pictures to every 2.5 s after the first.
std::vector<int64_t> FlashPictures(double Seconds);

// ---- Reading them back

// The number shown in a grabbed strip (32-bit pixels, the picture's top left
// at the strip's top left), or -1 when it shows none.
int ReadNumber(const uint8_t* Pixels, int Stride, int Width, int Height);
// Mean brightness 0..255 of a grab of 32-bit pixels.
int Brightness(const uint8_t* Pixels, int Stride, int Width, int Height);

struct TGrab {
    int64_t Time;  // wall clock, µs
    int Value;     // what the grab's analysis gave
};

// How evenly a player showed a numbered clip.
struct TSmoothness {
    int InClip = 0;      // pictures in the clip
    int Shown = 0;       // distinct pictures seen on screen
    int Skipped = 0;     // pictures between the first and the last seen that never were
    int Held = 0;        // pictures that stayed up longer than one and a half picture durations
    int Backwards = 0;   // grabs that show an earlier picture than the grab before
    int Mixed = 0;       // grabs while playing that show no number (a picture changing mid-grab)
    double PaceMs = 0;   // spread (standard deviation) of the times pictures appeared, against an even pace
    double WorstMs = 0;  // the largest of those deviations
    int64_t FirstTime = 0, LastTime = 0;  // when the first and the last picture appeared
    double GrabGapMs = 0;  // the longest time between two grabs while playing: how steady the capture was
};
TSmoothness MeasureSmoothness(const std::vector<TGrab>& Grabs, int InClip, double PictureSeconds);

// The first grab that shows a number, as the time between it and the grab
// before it; 0 when there is none after Since.
int64_t FirstNumberTime(const std::vector<TGrab>& Grabs, int64_t Since);

// Times (µs) at which grabs turned from dark to bright after Since: the
// middle between the last dark and the first bright grab.
std::vector<int64_t> FlashOnsets(const std::vector<TGrab>& Grabs, int64_t From, int64_t To);

// Captured sound: one channel, with the wall time of the packets it came in.
struct TCapturedSound {
    std::vector<float> Samples;
    struct TMark {
        int64_t Time;    // wall clock, µs, of the packet's first sample
        int64_t Sample;  // its index in Samples
    };
    std::vector<TMark> Marks;
    // The wall time of a (fractional) sample index.
    double TimeOf(double Sample) const;
    // The first sample at or after a wall time.
    int64_t SampleAt(int64_t Time) const;
    // Jumps of the capture's own clock (the packets' times against their samples) beyond 5 ms.
    int CaptureJumps() const;
};

// Wall times (µs) at which beeps began between two wall times.
std::vector<double> BeepOnsets(const TCapturedSound& Sound, int64_t From, int64_t To);

// Breaks in the pilot tone between two wall times: gaps (silence) and jumps of its phase (repeats, losses).
struct TContinuity {
    double Seconds = 0;  // of pilot checked
    int Gaps = 0;
    int Jumps = 0;
};
TContinuity MeasureContinuity(const TCapturedSound& Sound, int64_t From, int64_t To);

}  // namespace corvane::bench
