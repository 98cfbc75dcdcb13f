/*
 * Makes the marks that a test clip carries and measures them again in what was captured. For the
 * picture, a number is drawn as a strip of black and white blocks, read back from grabs, and
 * judged for skipped, held and uneven pictures. For the sound, a steady pilot tone shows gaps and
 * jumps, and short beeps give onsets. The number reader and the tone detectors rely on the same
 * layout and constants as the makers, so both sides must change together. TCapturedSound ties
 * sample indexes to microseconds through its marks.
 */
#include "PlayerSignals.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <map>

namespace corvane::bench {
namespace {

constexpr int Blocks = 32;

int PixelBrightness(const uint8_t* P) {
    return (P[0] + P[1] + P[2]) / 3;
}

// The mean brightness of a rectangle of 32-bit pixels, every other pixel.
int MeanBrightness(const uint8_t* Pixels, int Stride, int X0, int Y0, int Width, int Height) {
    int64_t Sum = 0, Count = 0;
    for (int Y = Y0; Y < Y0 + Height; Y += 2)
        for (int X = X0; X < X0 + Width; X += 2) {
            Sum += PixelBrightness(Pixels + static_cast<ptrdiff_t>(Y) * Stride + X * 4);
            ++Count;
        }
    return Count ? static_cast<int>(Sum / Count) : 0;
}

double Median(std::vector<double> Values) {
    if (Values.empty()) return 0;
    std::nth_element(Values.begin(), Values.begin() + Values.size() / 2, Values.end());
    return Values[Values.size() / 2];
}

}  // namespace

// Even, so that the half-height chroma rows cover the strip exactly: 720 gives 48, and 500 gives
// 33, cut to 32.
int NumberStripHeight(int PictureHeight) {
    return std::max(16, PictureHeight / 15) & ~1;
}

void DrawNumber(AVFrame* Picture, int64_t Index) {
    const int Width = Picture->width, Height = NumberStripHeight(Picture->height);
    const int BlockWidth = Width / Blocks;
    const uint32_t Low = static_cast<uint32_t>(Index) & 0xFFFF;
    // The upper half repeats the number inverted: 5 becomes 0xFFFA0005. Only the low 16 bits are
    // kept, so numbers repeat after 65536.
    const uint32_t Code = Low | ((~Low & 0xFFFF) << 16);
    for (int Y = 0; Y < Height; ++Y) {
        uint8_t* Row = Picture->data[0] + static_cast<ptrdiff_t>(Y) * Picture->linesize[0];
        for (int B = 0; B < Blocks; ++B)
            std::memset(Row + B * BlockWidth, (Code >> B) & 1 ? 235 : 16, BlockWidth);
    }
    for (int P = 1; P <= 2; ++P)
        for (int Y = 0; Y < Height / 2; ++Y)
            std::memset(Picture->data[P] + static_cast<ptrdiff_t>(Y) * Picture->linesize[P], 128,
                        (Width + 1) / 2);
}

double Pilot(int64_t Sample) {
    return PilotLevel * std::sin(2 * M_PI * PilotHz * double(Sample) / SoundRate);
}

double Beep(int64_t Offset) {
    if (Offset < 0 || Offset >= std::llround(BeepSeconds * SoundRate)) return 0;
    return BeepLevel * std::sin(2 * M_PI * BeepHz * double(Offset) / SoundRate);
}

std::vector<int64_t> FlashPictures(double Seconds) {
    std::vector<int64_t> Pictures;
    for (int K = 1;; ++K) {
        // 2.5 s at 25 pictures a second are 62.5, rounded up to 63. A 10 s clip gets 63, 125 and
        // 188; 250 leaves no second after it and ends the list.
        const int64_t Index = std::llround(2.5 * K * 25);
        if (Index + 25 >= Seconds * 25) return Pictures;
        Pictures.push_back(Index);
    }
}

int ReadNumber(const uint8_t* Pixels, int Stride, int Width, int Height) {
    const int BlockWidth = Width / Blocks;
    if (BlockWidth < 4 || Height < 4) return -1;
    uint32_t Code = 0;
    for (int B = 0; B < Blocks; ++B) {
        const int Level = MeanBrightness(Pixels, Stride, B * BlockWidth + BlockWidth / 4, Height / 4,
                                         BlockWidth / 2, Height / 2);
        if (Level > 170)
            Code |= 1u << B;
        else if (Level > 80)
            return -1;  // neither black nor white: not a strip, or one changing
    }
    const uint32_t Low = Code & 0xFFFF, High = Code >> 16;
    // The inverted copy turns away pictures without a strip: an all-black area reads as 0, whose
    // upper half would have to be 0xFFFF.
    return High == (~Low & 0xFFFF) ? static_cast<int>(Low) : -1;
}

int Brightness(const uint8_t* Pixels, int Stride, int Width, int Height) {
    return MeanBrightness(Pixels, Stride, 0, 0, Width, Height);
}

TSmoothness MeasureSmoothness(const std::vector<TGrab>& Grabs, int InClip, double PictureSeconds) {
    TSmoothness R;
    R.InClip = InClip;
    std::map<int, int64_t> First;
    int Previous = -1;
    int64_t FirstValid = -1, LastValid = -1;
    for (const TGrab& G : Grabs) {
        if (G.Value < 0 || G.Value >= InClip) continue;
        if (Previous >= 0 && G.Value < Previous) ++R.Backwards;
        // emplace keeps the time already stored, so each number holds its first appearance.
        First.emplace(G.Value, G.Time);
        Previous = G.Value;
        if (FirstValid < 0) FirstValid = G.Time;
        LastValid = G.Time;
    }
    if (First.empty()) return R;
    for (size_t I = 0; I < Grabs.size(); ++I) {
        const TGrab& G = Grabs[I];
        if (G.Time > FirstValid && G.Time < LastValid && G.Value < 0) ++R.Mixed;
        if (I > 0 && G.Time > FirstValid && Grabs[I - 1].Time < LastValid)
            R.GrabGapMs = std::max(R.GrabGapMs, double(G.Time - Grabs[I - 1].Time) / 1000.0);
    }
    R.Shown = static_cast<int>(First.size());
    // Numbers 10, 11 and 13 span four and show three, so one was skipped.
    R.Skipped = First.rbegin()->first - First.begin()->first + 1 - R.Shown;
    R.FirstTime = First.begin()->second;
    R.LastTime = First.rbegin()->second;
    const double Picture = PictureSeconds * 1e6;
    // Each number is allowed its distance from the one before plus half a picture: at 40 ms a
    // picture, going from 10 to 12 counts as held beyond 100 ms. A skipped picture thus does not
    // count as held too.
    for (auto It = First.begin(), Next = std::next(It); Next != First.end(); ++It, ++Next)
        if (double(Next->second - It->second) > (Next->first - It->first) * Picture + 0.5 * Picture) ++R.Held;

    // Appearance times against the straight line that fits them best.
    double N = 0, SumX = 0, SumY = 0, SumXX = 0, SumXY = 0;
    for (const auto& [Index, Time] : First) {
        const double X = Index, Y = double(Time - R.FirstTime) / 1000.0;
        N += 1;
        SumX += X;
        SumY += Y;
        SumXX += X * X;
        SumXY += X * Y;
    }
    const double Den = N * SumXX - SumX * SumX;
    // A single number leaves Den at zero; the line is then flat and the deviation zero. The slope
    // is fitted, so a steady but wrong speed adds nothing to PaceMs.
    const double Slope = Den != 0 ? (N * SumXY - SumX * SumY) / Den : 0;
    const double Intercept = (SumY - Slope * SumX) / N;
    double Squares = 0;
    for (const auto& [Index, Time] : First) {
        const double Deviation = double(Time - R.FirstTime) / 1000.0 - (Intercept + Slope * Index);
        Squares += Deviation * Deviation;
        R.WorstMs = std::max(R.WorstMs, std::abs(Deviation));
    }
    R.PaceMs = std::sqrt(Squares / N);
    return R;
}

int64_t FirstNumberTime(const std::vector<TGrab>& Grabs, int64_t Since) {
    // The number appeared somewhere between the last grab without one, or Since, and the first
    // with one: Since 1000 and grabs at 5000 without and 15000 with give 10000. A result of 0
    // means none came.
    int64_t Before = Since;
    for (const TGrab& G : Grabs) {
        if (G.Time <= Since) continue;
        if (G.Value >= 0) return (Before + G.Time) / 2;
        Before = G.Time;
    }
    return 0;
}

std::vector<int64_t> FlashOnsets(const std::vector<TGrab>& Grabs, int64_t From, int64_t To) {
    std::vector<int64_t> Onsets;
    for (size_t I = 1; I < Grabs.size(); ++I) {
        const TGrab &A = Grabs[I - 1], &B = Grabs[I];
        if (B.Time < From || B.Time > To) continue;
        if (A.Value < 128 && B.Value >= 128) Onsets.push_back((A.Time + B.Time) / 2);
    }
    return Onsets;
}

double TCapturedSound::TimeOf(double Sample) const {
    if (Marks.empty()) return 0;
    auto It = std::upper_bound(Marks.begin(), Marks.end(), Sample,
                               [](double S, const TMark& M) { return S < double(M.Sample); });
    const TMark& M = It == Marks.begin() ? *It : *std::prev(It);
    return double(M.Time) + (Sample - double(M.Sample)) * 1e6 / SoundRate;
}

int64_t TCapturedSound::SampleAt(int64_t Time) const {
    if (Marks.empty()) return 0;
    auto It = std::upper_bound(Marks.begin(), Marks.end(), Time,
                               [](int64_t T, const TMark& M) { return T < M.Time; });
    const TMark& M = It == Marks.begin() ? *It : *std::prev(It);
    // At 48000 Hz a mark of sample 4800 at 1000000 µs puts time 1010000 at sample 5280. The clamp
    // makes the result fit as a loop bound.
    const int64_t S = M.Sample + (Time - M.Time) * SoundRate / 1000000;
    return std::clamp<int64_t>(S, 0, static_cast<int64_t>(Samples.size()));
}

int TCapturedSound::CaptureJumps() const {
    int Jumps = 0;
    for (size_t I = 1; I < Marks.size(); ++I) {
        const double Expected = double(Marks[I].Sample - Marks[I - 1].Sample) * 1e6 / SoundRate;
        // 480 samples at 48000 Hz should take 10000 µs; marks 16000 apart miss that by over 5 ms
        // and count.
        if (std::abs(double(Marks[I].Time - Marks[I - 1].Time) - Expected) > 5000) ++Jumps;
    }
    return Jumps;
}

std::vector<double> BeepOnsets(const TCapturedSound& Sound, int64_t From, int64_t To) {
    // The beep's level through a 1 ms window demodulated at its pitch; it
    // rises over the window, so the onset lies half a window before the
    // level crosses half the beep's.
    constexpr int Window = SoundRate / 1000;
    const double Step = 2 * M_PI * BeepHz / SoundRate, Threshold = BeepLevel / 2;
    const int64_t Begin = Sound.SampleAt(From), End = Sound.SampleAt(To);
    std::vector<double> Onsets;
    double SumC = 0, SumS = 0, Previous = 0;
    int64_t Quiet = Begin;  // no onset before this sample (just after one)
    for (int64_t N = Begin; N < End; ++N) {
        const double X = Sound.Samples[N];
        SumC += X * std::cos(Step * double(N));
        SumS += X * std::sin(Step * double(N));
        // The sums slide: the sample leaving the window is taken out with the same angle it was
        // added with.
        if (N - Window >= Begin) {
            const double Y = Sound.Samples[N - Window];
            SumC -= Y * std::cos(Step * double(N - Window));
            SumS -= Y * std::sin(Step * double(N - Window));
        }
        const double Level = 2.0 / Window * std::hypot(SumC, SumS);
        if (N >= Begin + Window && N >= Quiet && Previous < Threshold && Level >= Threshold) {
            // Interpolates between two samples: levels 0.1 and 0.3 around a threshold of 0.25 put
            // the crossing 0.75 of a sample after N - 1.
            const double Crossing = double(N - 1) + (Threshold - Previous) / (Level - Previous);
            Onsets.push_back(Sound.TimeOf(Crossing - Window / 2.0));
            Quiet = N + SoundRate / 2;
        }
        Previous = Level;
    }
    return Onsets;
}

TContinuity MeasureContinuity(const TCapturedSound& Sound, int64_t From, int64_t To) {
    constexpr int Block = SoundRate / 100;
    const double Step = 2 * M_PI * PilotHz / SoundRate;
    std::vector<double> Window(Block);
    double WindowSum = 0;
    for (int I = 0; I < Block; ++I)
        WindowSum += Window[I] = 0.5 - 0.5 * std::cos(2 * M_PI * (I + 0.5) / Block);
    struct TBlock {
        double Level, Phase;
    };
    std::vector<TBlock> Blocks_;
    for (int64_t N = Sound.SampleAt(From); N + Block <= Sound.SampleAt(To); N += Block) {
        std::complex<double> Z;
        // Phase is measured against the absolute sample index, so an unbroken pilot shows the same
        // phase in each block and lost samples shift it.
        for (int I = 0; I < Block; ++I)
            Z += Window[I] * double(Sound.Samples[N + I]) * std::polar(1.0, -Step * double(N + I));
        Blocks_.push_back({2 * std::abs(Z) / WindowSum, std::arg(Z)});
    }
    TContinuity R;
    std::vector<double> Levels;
    for (const TBlock& B : Blocks_) Levels.push_back(B.Level);
    // Half the usual level, with a floor of an eighth of the pilot's, so that silence does not
    // pass for a tone.
    const double Present = 0.5 * std::max(Median(Levels), PilotLevel / 4);
    size_t First = 0, Last = Blocks_.size();
    while (First < Blocks_.size() && Blocks_[First].Level < Present) ++First;
    while (Last > First && Blocks_[Last - 1].Level < Present) --Last;
    std::vector<double> Steps;
    // Keeps a step across the half turn small: from 3.1 to -3.1 is 0.083, not -6.2.
    auto Wrap = [](double A) { return std::remainder(A, 2 * M_PI); };
    for (size_t I = First + 1; I < Last; ++I)
        if (Blocks_[I].Level >= Present && Blocks_[I - 1].Level >= Present)
            Steps.push_back(Wrap(Blocks_[I].Phase - Blocks_[I - 1].Phase));
    // A clock running slightly fast or slow turns the phase by the same step in each block; the
    // median is that step, and only a departure from it is a jump.
    const double Drift = Median(Steps);
    bool InGap = false;
    for (size_t I = First; I < Last; ++I) {
        const bool Here = Blocks_[I].Level >= Present;
        // Absent blocks in a row make one gap, and jumps are judged only between present
        // neighbours, so a gap is not counted as both.
        if (!Here && !InGap) ++R.Gaps;
        InGap = !Here;
        if (Here) R.Seconds += double(Block) / SoundRate;
        if (Here && I > First && Blocks_[I - 1].Level >= Present &&
            std::abs(Wrap(Blocks_[I].Phase - Blocks_[I - 1].Phase - Drift)) > 0.25)
            ++R.Jumps;
    }
    return R;
}

}  // namespace corvane::bench
