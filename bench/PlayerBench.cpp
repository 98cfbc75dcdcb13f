// bench_player [options]: plays the same clips with the kit's `corvane play`,
// mpv and ffplay, in turns, on one private X display and one private sound
// server, and measures them from the outside:
//   - smoothness: a 720p25 H.264 clip whose every picture carries its number;
//     the screen is grabbed many times per picture, and the pictures seen are
//     counted against those in the clip (skipped, held for an extra refresh,
//     shown out of order), with how evenly they appeared and the CPU time used;
//   - A/V offset: a clip with a white picture and a beep at the same instants
//     every 2.5 s; flash and beep onsets are found in one capture of screen and
//     sound and their offset (sound minus picture) reported, calibrated inside
//     the same capture by flashes of the root window and beeps of a quiet
//     low-latency stream that also pins the sink's latency; the captured sound
//     is checked for gaps and repeats;
//   - start: the time from launching the player to its first picture on
//     screen, and its peak memory while playing a 1080p clip;
//   - display: a 720p25 clip shown at 640x360 and a 1080p60 clip at 960x540
//     (both numbered, with sound), each player's window of that size: CPU
//     time and pictures shown of those in the clip; and the colour of the six
//     patches (primaries and secondaries) of clips made with BT.709 and BT.601
//     at full and limited range, read from the screen against their exact
//     conversion;
//   - seek: an exact seek while a 720p25 clip with a key picture every 10 s
//     plays (8 s after a key picture): from the request to the target's
//     picture on screen; the component's Seek with sfExact beside mpv's
//     "seek ... absolute+exact" through its command socket.
// "grab ms" is the longest pause of the screen capture itself while a clip
// played: figures are only as good as the capture was steady.
// Options:
//   --players LIST        players to measure, of corvane,mpv,ffplay (all)
//   --only LIST           measurements, of smooth,sync,start,display,seek (all)
//   --smooth-seconds N    length of the smoothness clip (20)
//   --sync-seconds N      length of the A/V clip (60)
//   --start-runs N        launches per player for the start figures (3)
//   --display-seconds N   length of the display clips (20)
//   --display-runs N      runs of each display clip per player, in turns; the least CPU time is kept (3)
//   --sync-shift MS       a check of the A/V measurement: the clip's beeps come MS
//                         later than its flashes, and every offset should move by MS
//   --work DIR            where the clips and the players' logs are kept (/tmp/corvane-bench-player)
// The peers are found on the PATH; `corvane play` is the one built with the benchmark.
#include <corvane/FFLoad.h>
#include <corvane/FFLog.h>
#include <corvane/FFPlay.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "PlayerCapture.h"
#include "PlayerClips.h"
#include "PlayerDesktop.h"
#include "PlayerSignals.h"
#include "TestClip.h"
#include "base/LibAV.h"

using namespace corvane;
using namespace corvane::bench;

namespace {

// Big enough to show a 1920x1080 clip unscaled at the top left corner, where the captures look for
// it.
constexpr int ScreenWidth = 2560, ScreenHeight = 1440;
// The rate of the clips unless a recipe asks for another. PictureSeconds is its inverse, 1/25 =
// 0.04 s, and the two must change together, along with the plain 25 in SyncClip and main.
constexpr AVRational PictureRate{25, 1};
constexpr double PictureSeconds = 0.04;

// The command line's settings with their defaults. StartSeconds has no option of its own, so the
// start clip stays at 10 s.
struct TOptions {
    std::vector<std::string> Players{"corvane", "mpv", "ffplay"};
    std::set<std::string> Only{"smooth", "sync", "start", "display", "seek"};
    double SmoothSeconds = 20, SyncSeconds = 60, StartSeconds = 10, DisplaySeconds = 20;
    int StartRuns = 3;
    int DisplayRuns = 3;
    double SyncShiftMs =
        0;  // beeps this much later than their flashes in the A/V clip: a check of the measurement
    std::string Work = (std::filesystem::temp_directory_path() / "corvane-bench-player").string();
};

// Splits at commas and drops empty items. A failed find is clamped to the text's length, so the
// last item ends there and Start moves past the end, which stops the loop: "mpv,,ffplay" gives mpv
// and ffplay, and an empty text gives an empty list.
std::vector<std::string> List(const std::string& Text) {
    std::vector<std::string> Items;
    size_t Start = 0;
    while (Start <= Text.size()) {
        const size_t End = std::min(Text.find(',', Start), Text.size());
        if (End > Start) Items.push_back(Text.substr(Start, End - Start));
        Start = End + 1;
    }
    return Items;
}

// Reads the arguments as pairs of option and value, so an option at the end without its value
// makes it fail, as does an unknown option. Player and measurement names are not checked here:
// MakePlayer reports an unknown player later, and an unknown measurement matches nothing.
bool ParseOptions(int argc, char** argv, TOptions& O) {
    for (int I = 1; I < argc; ++I) {
        const std::string A = argv[I];
        const char* Value = I + 1 < argc ? argv[I + 1] : nullptr;
        if (!Value) return false;
        ++I;
        if (A == "--players")
            O.Players = List(Value);
        else if (A == "--only") {
            const std::vector<std::string> Items = List(Value);
            O.Only = std::set<std::string>(Items.begin(), Items.end());
        } else if (A == "--smooth-seconds")
            O.SmoothSeconds = std::atof(Value);
        else if (A == "--sync-seconds")
            O.SyncSeconds = std::atof(Value);
        else if (A == "--start-runs")
            O.StartRuns = std::max(1, std::atoi(Value));
        else if (A == "--display-seconds")
            O.DisplaySeconds = std::atof(Value);
        else if (A == "--display-runs")
            O.DisplayRuns = std::max(1, std::atoi(Value));
        else if (A == "--sync-shift")
            O.SyncShiftMs = std::atof(Value);
        else if (A == "--work")
            O.Work = Value;
        else
            return false;
    }
    // The shortest lengths accepted. atof gives 0 for text that is no number, so such a length is
    // refused here too. The run counts need no test, since they were raised to at least 1 above.
    return O.SmoothSeconds >= 2 && O.SyncSeconds >= 5 && O.DisplaySeconds >= 2;
}

void Sleep(int Milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds));
}
// Wall is in microseconds on av_gettime's clock, the one the grab times are compared with. A
// moment already past returns at once, so one late step of a series does not push back the ones
// after it.
void SleepUntil(int64_t Wall) {
    const int64_t Now = av::av_gettime();
    if (Wall > Now) std::this_thread::sleep_for(std::chrono::microseconds(Wall - Now));
}

// Takes a copy because it sorts. Empty input gives NAN, which Fixed prints as "-"; an even count
// averages the two middle values, so 10, 20, 30, 50 gives 25.
double Median(std::vector<double> V) {
    if (V.empty()) return NAN;
    std::sort(V.begin(), V.end());
    return V.size() % 2 ? V[V.size() / 2] : (V[V.size() / 2 - 1] + V[V.size() / 2]) / 2;
}

// ---- Clips

// Writes a clip once; later runs reuse it.
bool MakeClip(const std::string& Path, fixtures::TClipRecipe Recipe, std::string& Error) {
    // The path alone decides whether a clip is reused, so a setting that changes the content has
    // to be part of the name. After a change to a recipe, clips already in the work folder must be
    // deleted to take effect.
    if (std::filesystem::exists(Path)) return true;
    std::printf("writing %s\n", Path.c_str());
    std::fflush(stdout);
    // Written under another name and renamed only when complete, so an interrupted run cannot
    // leave half a clip that the test above would take for finished. The container is named
    // because the ending ".part" does not tell it.
    Recipe.FileName = Path + ".part";
    Recipe.Format = "matroska";
    if (!fixtures::WriteTestClip(Recipe, Error)) return false;
    std::filesystem::rename(Recipe.FileName, Path);
    return true;
}

// The common recipe: H.264 pictures that each carry their number, for ReadNumber to find on
// screen, with Pilot as the sound. Callers adjust the result: SyncClip replaces pictures and
// sound, and the seek clip gets a longer distance between key pictures.
fixtures::TClipRecipe NumberedClip(int Width, int Height, double Seconds, int64_t BitRate,
                                   AVRational Rate = PictureRate) {
    fixtures::TClipRecipe Recipe;
    Recipe.VideoCodec = "libx264";
    Recipe.AudioCodec = "pcm_s16le";
    Recipe.Width = Width;
    Recipe.Height = Height;
    Recipe.FrameRate = Rate;
    Recipe.SampleRate = SoundRate;
    Recipe.Seconds = Seconds;
    // A key picture every two seconds: 50 pictures at 25 fps, 120 at 60 fps.
    Recipe.GopSize = 2 * Rate.num / Rate.den;
    Recipe.VideoBitRate = BitRate;
    Recipe.CodecOptions = {{"preset", "veryfast"}};
    // Rate is captured by value because the recipe outlives this call. The number is drawn last,
    // or the test picture would cover it.
    Recipe.Pictures = [Rate](AVFrame* Picture, int64_t Index) {
        fixtures::DrawTestPicture(Picture, Index, Rate);
        DrawNumber(Picture, Index);
    };
    Recipe.Sound = [](int64_t Sample, int) { return Pilot(Sample); };
    return Recipe;
}

// Black pictures with short white flashes, and a beep timed from each flash's first sample, or
// ShiftMs after it. Size, rate and codecs come from NumberedClip, but the pictures carry no
// number, since MeasureSync looks only at brightness.
fixtures::TClipRecipe SyncClip(double Seconds, double ShiftMs) {
    fixtures::TClipRecipe Recipe = NumberedClip(1280, 720, Seconds, 0);
    const std::vector<int64_t> Flashes = FlashPictures(Seconds);
    const std::set<int64_t> White = [&] {
        std::set<int64_t> S;
        // A flash covers its picture and the next, 80 ms in all, which is about 16 grabs at
        // MeasureSync's 200 a second.
        for (int64_t F : Flashes) S.insert({F, F + 1});
        return S;
    }();
    Recipe.Pictures = [White](AVFrame* Picture, int64_t Index) {
        // White and black in limited-range luma; the 128 written to both chroma planes below means
        // no colour.
        const int Y = White.count(Index) ? 235 : 16;
        for (int Row = 0; Row < Picture->height; ++Row)
            std::memset(Picture->data[0] + Row * Picture->linesize[0], Y, Picture->width);
        // The chroma planes have half the width and height, rounded up so that an odd size keeps
        // its last row and column.
        for (int P = 1; P <= 2; ++P)
            for (int Row = 0; Row < (Picture->height + 1) / 2; ++Row)
                std::memset(Picture->data[P] + Row * Picture->linesize[P], 128, (Picture->width + 1) / 2);
    };
    // If SoundRate were 48000, a picture would last 1920 samples and a shift of 100 ms would be
    // 4800. The division is a whole one, so SoundRate must be a multiple of 25, or the beeps would
    // drift away from the flashes.
    const int64_t PerPicture = SoundRate / 25, Shift = std::llround(ShiftMs * SoundRate / 1000);
    Recipe.Sound = [Flashes, PerPicture, Shift](int64_t Sample, int) {
        double V = Pilot(Sample);
        // Each sample adds up the beeps of all flashes, which is right only as long as Beep gives
        // 0 outside its own length, negative positions included.
        for (int64_t F : Flashes) V += Beep(Sample - F * PerPicture - Shift);
        return V;
    };
    return Recipe;
}

// ---- Players

struct TPlayer {
    std::string Key;  // corvane, mpv, ffplay
    // Heads the player's line in the tables and is the key of the result maps in main. Key, in
    // contrast, selects player-specific arguments and goes into the log names.
    std::string Name;
    std::string Program;
    std::vector<std::string> Arguments;  // before the clip
    std::vector<std::pair<std::string, std::string>> Environment;
    std::string Missing;  // why it cannot run
};

// Whether the kit's command line lists a "play" command.
bool HasPlayCommand(const std::string& Work) {
    const std::string Help = Work + "/corvane-help.txt";
    // The help text is collected in a file and read once the child has ended. Its exit status is
    // not looked at, only the text.
    const pid_t Child = Spawn(CORVANE_CLI, {"--help"}, {}, Help);
    int Status = 0;
    if (Child < 0 || waitpid(Child, &Status, 0) != Child) return false;
    std::FILE* F = std::fopen(Help.c_str(), "r");
    if (!F) return false;
    // The comparison takes in the two leading spaces and the one after the name, so neither the
    // word inside a description nor a longer command name counts.
    bool Found = false;
    char Line[512];
    while (!Found && std::fgets(Line, sizeof Line, F)) Found = std::strncmp(Line, "  play ", 7) == 0;
    std::fclose(F);
    return Found;
}

// Describes how to start a player with its window at the top left corner, where the captures look,
// and its sound going to PulseAudio. A player that cannot run is returned all the same, with
// Missing set, so that the tables can say why.
TPlayer MakePlayer(const std::string& Name, const TOptions& O) {
    TPlayer P;
    P.Key = P.Name = Name;
    if (Name == "corvane") {
        P.Name = "corvane play";
        P.Program = CORVANE_CLI;
        P.Arguments = {"play"};
        P.Environment = {
            {"SDL_AUDIODRIVER", "pulse"}, {"SDL_VIDEODRIVER", "x11"}, {"SDL_VIDEO_WINDOW_POS", "0,0"}};
        // HasPlayCommand writes a file into O.Work, so main creates that folder before it makes
        // the players.
        if (!HasPlayCommand(O.Work)) P.Missing = "corvane play not available";
    } else if (Name == "mpv") {
        P.Program = "mpv";
        // --no-config keeps the user's own mpv settings out of the figures, and without display
        // and controls nothing is drawn over the picture numbers.
        P.Arguments = {"--no-config",   "--really-quiet", "--no-terminal", "--geometry=0:0",
                       "--osd-level=0", "--no-osc",       "--ao=pulse"};
        if (!OnPath(P.Program)) P.Missing = "mpv not installed";
    } else if (Name == "ffplay") {
        P.Program = "ffplay";
        // Without -autoexit ffplay would stay open after the clip, and Play would wait for its
        // limit and report a failure.
        P.Arguments = {"-autoexit", "-nostats", "-hide_banner", "-loglevel", "error",
                       "-left",     "0",        "-top",         "0"};
        P.Environment = {{"SDL_AUDIODRIVER", "pulseaudio"}};
        if (!OnPath(P.Program)) P.Missing = "ffplay not installed";
    } else {
        P.Missing = "unknown player";
    }
    return P;
}

// What one launch by Play gave. Started and Ended are kept apart so that Problem can tell a player
// that never ran from one that had to be killed.
struct TRun {
    bool Started = false;
    bool Ended = false;  // by itself, before the time limit
    int ExitCode = -1;
    int64_t Launch = 0;  // wall time, µs
    double CpuSeconds = 0;
    long PeakKiB = 0;
    std::string Log;
    // The first reason why the run does not count, or an empty text when the player ended by
    // itself with code 0. The order matters: the exit code says something about the player only
    // after the other two tests.
    std::string Problem() const {
        if (!Started) return "could not be started";
        if (!Ended) return "did not end by itself (see " + Log + ")";
        if (ExitCode != 0) return "ended with exit code " + std::to_string(ExitCode) + " (see " + Log + ")";
        return {};
    }
};

// Starts the player on the clip and looks every 10 ms whether it has ended, for at most Limit
// seconds. It blocks meanwhile, so the caller starts its capture first. Launch is taken just
// before the spawn, so figures counted from it include creating the process.
TRun Play(const TPlayer& Player, const std::string& Clip, const TPrivateDesktop& Desktop, double Limit,
          const std::string& Log) {
    TRun R;
    R.Log = Log;
    std::vector<std::string> Args = Player.Arguments;
    Args.push_back(Clip);
    std::vector<std::pair<std::string, std::string>> Env = Desktop.Environment();
    Env.insert(Env.end(), Player.Environment.begin(), Player.Environment.end());
    R.Launch = av::av_gettime();
    const pid_t Child = Spawn(Player.Program, Args, Env, Log);
    if (Child < 0) return R;
    R.Started = true;
    // The limit runs on the steady clock, which setting the system's time cannot disturb; Launch
    // is wall time because it is compared with grab times.
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(Limit);
    int Status = 0;
    rusage Usage{};
    for (;;) {
        // wait4 also returns the child's CPU time and peak memory, which waitpid would not. With
        // WNOHANG it returns 0 while the player still runs.
        const pid_t Done = wait4(Child, &Status, WNOHANG, &Usage);
        if (Done == Child) {
            R.Ended = true;
            break;
        }
        if (std::chrono::steady_clock::now() > Deadline) {
            // The player gets a second to close by itself; SIGKILL then ends it in any case, so
            // the blocking wait4 below does return. The child is not reaped before that, so its
            // process number cannot have passed to another. Ended stays false, which Problem
            // reports.
            kill(Child, SIGTERM);
            Sleep(1000);
            kill(Child, SIGKILL);
            wait4(Child, &Status, 0, &Usage);
            break;
        }
        Sleep(10);
    }
    // Death by a signal is written as a shell does it: SIGKILL, number 9, gives 137.
    R.ExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
    // By convention 127 means that the program could not be executed, so such a run counts as not
    // started.
    if (R.Ended && R.ExitCode == 127) R.Started = false;
    R.CpuSeconds = double(Usage.ru_utime.tv_sec + Usage.ru_stime.tv_sec) +
                   double(Usage.ru_utime.tv_usec + Usage.ru_stime.tv_usec) / 1e6;
    // Linux gives ru_maxrss in KiB, so no conversion is needed here.
    R.PeakKiB = Usage.ru_maxrss;
    return R;
}

// ---- Measurements

template <class TRow>
TRow Failed(std::string Why) {
    // Works for any row type with a Failure text. The other fields keep their defaults, by which
    // main can see that nothing was measured.
    TRow Row;
    Row.Failure = std::move(Why);
    return Row;
}

// One player's line of the smoothness table. With a Failure set, main prints the reason and still
// adds the figures if at least one picture was shown.
struct TSmoothRow {
    std::string Failure;
    TSmoothness S;
    double CpuSeconds = 0;
};

// Grabs the strip of picture numbers while the player runs the clip once, then has
// MeasureSmoothness compare the numbers seen with the count in the clip. The capture starts before
// the launch and stops after the player's end, so the first and last pictures fall inside it.
TSmoothRow MeasureSmooth(const TPlayer& Player, const std::string& Clip, int Pictures,
                         TPrivateDesktop& Desktop, const TOptions& O) {
    TSmoothRow Row;
    TCapture Capture;
    TCapture::TSettings Settings;
    Settings.Display = Desktop.DisplayName();
    Settings.Width = 1280;
    Settings.Height = NumberStripHeight(720);
    // A hundred grabs a second are four for each 40 ms picture.
    Settings.Rate = 100;
    Settings.Analyse = ReadNumber;
    std::string Error;
    if (!Capture.Start(Settings, Error)) return Failed<TSmoothRow>("cannot capture: " + Error);
    Sleep(300);
    const TRun Run =
        Play(Player, Clip, Desktop, O.SmoothSeconds + 30, O.Work + "/" + Player.Key + "-smooth.log");
    Sleep(200);
    Capture.Stop();
    // The player's own trouble goes before the capture's. The figures are worked out in either
    // case, so a run that failed late can still be shown.
    Row.Failure = Run.Problem();
    if (Row.Failure.empty() && !Capture.Failure().empty()) Row.Failure = Capture.Failure();
    Row.S = MeasureSmoothness(Capture.Grabs(), Pictures, PictureSeconds);
    if (Row.Failure.empty() && Row.S.Shown == 0) Row.Failure = "no numbered picture seen on screen";
    Row.CpuSeconds = Run.CpuSeconds;
    return Row;
}

// Flashes is the number the clip contains, not the number seen; Pairs counts the flashes seen
// together with a beep. The calibration fields describe the capture itself: how much later it
// records sound than picture, and how far that varied.
struct TSyncRow {
    std::string Failure;
    int Pairs = 0, Flashes = 0;
    double OffsetMs = NAN, MinMs = NAN, MaxMs = NAN;
    double CalibrationMs = NAN, CalibrationSpreadMs = NAN;
    int CalibrationEvents = 0;
    TContinuity Continuity;
    int CaptureJumps = 0;
};

// Measures twice within one capture. Flashes of the root window and beeps of the pin at known
// times first give the capture's own offset between sound and picture; the player's flashes and
// beeps follow, and that offset is subtracted from theirs. A separate capture for the calibration
// could have a different offset.
TSyncRow MeasureSync(const TPlayer& Player, const std::string& Clip, TPrivateDesktop& Desktop, TSoundPin& Pin,
                     const TOptions& O) {
    TSyncRow Row;
    TCapture Capture;
    TCapture::TSettings Settings;
    Settings.Display = Desktop.DisplayName();
    // A patch of 64x64 around (640, 360), the centre of a 1280x720 clip shown at the top left
    // corner.
    Settings.X = 640 - 32;
    Settings.Y = 360 - 32;
    Settings.Width = Settings.Height = 64;
    // 200 grabs a second are 5 ms apart, which bounds how finely a flash can be placed.
    Settings.Rate = 200;
    Settings.Analyse = Brightness;
    Settings.PulseServer = Desktop.PulseServer();
    Settings.Source = Desktop.Monitor();
    std::string Error;
    if (!Capture.Start(Settings, Error)) return Failed<TSyncRow>("cannot capture: " + Error);
    Sleep(500);

    // Calibration: the root window flashes and the pin beeps at the same instants.
    constexpr int Events = 8;
    // The first event lies 300 ms ahead, so that the beeps can be queued before they are due. The
    // others follow every 400 ms, the last one 2.8 s after the first.
    const int64_t First = av::av_gettime() + 300000;
    // The pin serves all players and its list of beep times goes on growing, so its length now
    // marks where the beeps of this call begin; the earlier ones are erased from the copy below.
    const size_t Asked = Pin.BeepTimes().size();
    for (int K = 0; K < Events; ++K) Pin.BeepAt(First + K * 400000);
    std::vector<int64_t> FlashTimes;
    for (int K = 0; K < Events; ++K) {
        SleepUntil(First + K * 400000);
        // The returned time, not the planned one, is what the grabs are compared with, so waking
        // up late does not falsify the calibration.
        FlashTimes.push_back(Desktop.PaintRoot(255));
        Sleep(80);
        Desktop.PaintRoot(0);
    }
    Sleep(300);
    const int64_t CalibrationEnd = av::av_gettime();
    std::vector<int64_t> BeepTimes = Pin.BeepTimes();
    BeepTimes.erase(BeepTimes.begin(), BeepTimes.begin() + static_cast<ptrdiff_t>(Asked));

    const TRun Run = Play(Player, Clip, Desktop, O.SyncSeconds + 30, O.Work + "/" + Player.Key + "-sync.log");
    Sleep(300);
    const int64_t End = av::av_gettime();
    Capture.Stop();
    Row.Failure = Run.Problem();
    if (Row.Failure.empty() && !Capture.Failure().empty()) Row.Failure = Capture.Failure();

    // The entry closest to T and less than Within microseconds away, or NAN when there is none.
    // The isnan test lets the first candidate in, since a comparison with NAN is false.
    auto Nearest = [](const auto& Times, double T, double Within) {
        double Best = NAN;
        for (const auto& X : Times)
            if (std::abs(double(X) - T) < Within &&
                (std::isnan(Best) || std::abs(double(X) - T) < std::abs(Best - T)))
                Best = double(X);
        return Best;
    };
    // The search ends before the player is launched, so the clip's own flashes and beeps cannot be
    // taken for calibration events.
    const std::vector<int64_t> CalFlashes = FlashOnsets(Capture.Grabs(), First - 200000, CalibrationEnd);
    const std::vector<double> CalBeeps = BeepOnsets(Capture.Sound(), First - 200000, CalibrationEnd);
    std::vector<double> Calibrations;
    for (int K = 0; K < Events; ++K) {
        // A time of 0 stands for a beep without a known moment, so its event is left out.
        if (BeepTimes[K] == 0) continue;
        // Each side's delay is how much later the capture shows the event than it was made: a beep
        // 12 ms late and a flash 4 ms late give +8 ms. The window of 60 ms is far below the 400 ms
        // between events, so neighbours cannot be mixed up.
        const double F = Nearest(CalFlashes, double(FlashTimes[K]), 60000);
        const double B = Nearest(CalBeeps, double(BeepTimes[K]), 60000);
        if (!std::isnan(F) && !std::isnan(B))
            Calibrations.push_back(((B - double(BeepTimes[K])) - (F - double(FlashTimes[K]))) / 1000.0);
    }
    Row.CalibrationEvents = static_cast<int>(Calibrations.size());
    // At least 4 of the 8 events must be found. This also keeps the list from being empty for the
    // minimum and maximum below.
    if (Calibrations.size() < Events / 2) {
        if (Row.Failure.empty())
            Row.Failure = "calibration failed: " + std::to_string(Calibrations.size()) + " of " +
                          std::to_string(Events) + " flashes and beeps found";
        return Row;
    }
    Row.CalibrationMs = Median(Calibrations);
    Row.CalibrationSpreadMs = *std::max_element(Calibrations.begin(), Calibrations.end()) -
                              *std::min_element(Calibrations.begin(), Calibrations.end());

    const std::vector<int64_t> Flashes = FlashOnsets(Capture.Grabs(), Run.Launch, End);
    const std::vector<double> Beeps = BeepOnsets(Capture.Sound(), Run.Launch, End);
    std::vector<double> Offsets;
    for (int64_t F : Flashes) {
        // Half a second either way leaves room for a player that is far out of step, yet with 2.5
        // s between flashes a beep cannot go to the wrong one. A beep 30 ms after its flash, with
        // a calibration of 8 ms, gives +22: the sound is late.
        const double B = Nearest(Beeps, double(F), 500000);
        if (!std::isnan(B)) Offsets.push_back((B - double(F)) / 1000.0 - Row.CalibrationMs);
    }
    Row.Flashes = static_cast<int>(FlashPictures(O.SyncSeconds).size());
    Row.Pairs = static_cast<int>(Offsets.size());
    if (!Offsets.empty()) {
        Row.OffsetMs = Median(Offsets);
        Row.MinMs = *std::min_element(Offsets.begin(), Offsets.end());
        Row.MaxMs = *std::max_element(Offsets.begin(), Offsets.end());
    } else if (Row.Failure.empty()) {
        Row.Failure = "no flash with its beep found (" + std::to_string(Flashes.size()) + " flashes, " +
                      std::to_string(Beeps.size()) + " beeps)";
    }
    // Judged from the launch on, so the calibration beeps stay out of it.
    Row.Continuity = MeasureContinuity(Capture.Sound(), Run.Launch, End);
    Row.CaptureJumps = Capture.Sound().CaptureJumps();
    return Row;
}

struct TStartRow {
    std::string Failure;
    std::vector<double> FirstPictureMs;
    long PeakKiB = 0;
    double CpuSeconds = 0;  // the most of the runs
};

// Watches the strip of picture numbers of a 1080p clip shown at the screen's top left.
bool StartNumberCapture(TCapture& Capture, TPrivateDesktop& Desktop, std::string& Error) {
    TCapture::TSettings Settings;
    Settings.Display = Desktop.DisplayName();
    // Expects the player to show the clip at its own size; in a scaled window the strip would have
    // another width and height.
    Settings.Width = 1920;
    Settings.Height = NumberStripHeight(1080);
    Settings.Rate = 100;
    Settings.Analyse = ReadNumber;
    return Capture.Start(Settings, Error);
}

// Launches the player StartRuns times, each time under a fresh capture, and takes the time from
// the launch to the first number read on screen. One bad run fails the whole row, so a printed
// median covers as many launches as the table's heading says.
TStartRow MeasureStart(const TPlayer& Player, const std::string& Clip, TPrivateDesktop& Desktop,
                       const TOptions& O) {
    TStartRow Row;
    for (int RunIndex = 0; RunIndex < O.StartRuns; ++RunIndex) {
        TCapture Capture;
        std::string Error;
        if (!StartNumberCapture(Capture, Desktop, Error))
            return Failed<TStartRow>("cannot capture: " + Error);
        Sleep(300);
        const TRun Run =
            Play(Player, Clip, Desktop, O.StartSeconds + 30, O.Work + "/" + Player.Key + "-start.log");
        Capture.Stop();
        if (!Run.Problem().empty()) return Failed<TStartRow>(Run.Problem());
        const int64_t First = FirstNumberTime(Capture.Grabs(), Run.Launch);
        if (First == 0) return Failed<TStartRow>("no numbered picture seen on screen");
        Row.FirstPictureMs.push_back(double(First - Run.Launch) / 1000.0);
        Row.PeakKiB = std::max(Row.PeakKiB, Run.PeakKiB);
        Row.CpuSeconds = std::max(Row.CpuSeconds, Run.CpuSeconds);
        Sleep(500);
    }
    return Row;
}

// The component's own figures, measured in this process: the time from `Open`
// to the first picture on screen, and from `Seek` with wait to the picture at
// the new position on screen (and to the call's return). The start clip plays
// in SDL's own window on the private display while a capture watches the strip
// of picture numbers, as for the players above; the median of the runs.
struct TComponentFigures {
    std::string Failure;
    // In milliseconds, and NAN until measured: main leaves the component's line out when OpenMs is
    // NAN and there is no Failure.
    double OpenMs = NAN, SeekMs = NAN, SeekCallMs = NAN;
};

TComponentFigures MeasureComponent(TPrivateDesktop& Desktop, const std::string& Clip, const TOptions& O) {
    // The component runs in this process, so the private display and sound server must be in its
    // own environment before a window or sound device is opened. The last argument makes them
    // replace values already set, and they stay set afterwards.
    for (const auto& [Name, Value] : Desktop.Environment()) setenv(Name.c_str(), Value.c_str(), 1);
    const std::string LibAV = std::filesystem::path(CORVANE_CLI).parent_path().string() + "/LibAV";
    std::vector<double> Opens, Seeks, SeekCalls;
    for (int RunIndex = 0; RunIndex < O.StartRuns; ++RunIndex) {
        TCapture Capture;
        std::string Error;
        if (!StartNumberCapture(Capture, Desktop, Error))
            return Failed<TComponentFigures>("cannot capture: " + Error);
        Sleep(300);
        // From 1.5 s in to 8 s in: playing on would need 4.5 s to show picture 150.
        const int64_t Target = 8000000;
        // Picture 150 stands at 6 s and the target at picture 200, so a seek that lands up to 2 s
        // early is still recognised.
        const int SeekedPicture = 150;
        int64_t OpenCall = 0, SeekCall = 0, SeekReturn = 0;
        {
            // The player lives only in this block, so it is gone before the capture stops and
            // before the next run makes another.
            TRADedizi Player;
            if (!Player.LoadLibraries(LibAV, true))
                return Failed<TComponentFigures>("cannot load the libraries: " + Player.LastErrorText());
            OpenCall = av::av_gettime();
            if (!Player.Open(Clip))
                return Failed<TComponentFigures>("Open failed: " + Player.LastErrorText());
            Sleep(1500);
            SeekCall = av::av_gettime();
            // This call waits, so SeekReturn - SeekCall is how long the caller is held up. When
            // the picture appears is read from the grabs afterwards, which is why the capture goes
            // on for another second.
            Player.Seek(0, true, Target);
            SeekReturn = av::av_gettime();
            Sleep(1000);
            Player.Stop(true);
        }
        Capture.Stop();
        const int64_t First = FirstNumberTime(Capture.Grabs(), OpenCall);
        if (First == 0) return Failed<TComponentFigures>("no numbered picture seen on screen after Open");
        // Before follows the last grab still without the new picture. The change happened between
        // that grab and the first one showing it, so the middle is taken: grabs 40 and 50 ms after
        // the call give 45 ms.
        int64_t Before = SeekCall, Seeked = 0;
        for (const TGrab& G : Capture.Grabs()) {
            if (G.Time <= SeekCall) continue;
            if (G.Value >= SeekedPicture) {
                Seeked = (Before + G.Time) / 2;
                break;
            }
            Before = G.Time;
        }
        if (Seeked == 0)
            return Failed<TComponentFigures>("the picture after the seek was not seen on screen");
        Opens.push_back(double(First - OpenCall) / 1000.0);
        Seeks.push_back(double(Seeked - SeekCall) / 1000.0);
        SeekCalls.push_back(double(SeekReturn - SeekCall) / 1000.0);
        Sleep(500);
    }
    TComponentFigures F;
    F.OpenMs = Median(Opens);
    F.SeekMs = Median(Seeks);
    F.SeekCallMs = Median(SeekCalls);
    return F;
}

// ---- Display: CPU time and pictures shown at a window size; colours

struct TDisplayCase {
    std::string Label;  // "720p25 at 640x360"
    std::string Clip;
    int SourceWidth, SourceHeight;
    AVRational Rate;
    int Width, Height;  // the window
    // Left at 0 in main's table and then worked out from length and rate: 20 s at 60 fps are 1200.
    int Pictures;
};

// The player's command for a window of that size at the screen's top left.
TPlayer Sized(const TPlayer& P, int Width, int Height) {
    // Changes a copy, so that the other measurements keep the plain command. For mpv this adds a
    // second --geometry after the one from MakePlayer, and the later one applies.
    TPlayer Sized = P;
    const std::string Size = std::to_string(Width) + "x" + std::to_string(Height);
    if (P.Key == "corvane")
        Sized.Arguments.insert(Sized.Arguments.end(), {"--size", Size});
    else if (P.Key == "mpv")
        Sized.Arguments.insert(Sized.Arguments.end(), {"--vo=x11", "--geometry=" + Size + "+0+0"});
    else if (P.Key == "ffplay")
        Sized.Arguments.insert(Sized.Arguments.end(),
                               {"-x", std::to_string(Width), "-y", std::to_string(Height)});
    return Sized;
}

struct TDisplayRow {
    std::string Failure;
    TSmoothness S;
    double CpuSeconds = 0;
};

// The same procedure as MeasureSmooth, but with the window set to the size of the case, so the CPU
// time includes scaling the pictures down.
TDisplayRow MeasureDisplay(const TPlayer& Player, const TDisplayCase& Case, TPrivateDesktop& Desktop,
                           const TOptions& O) {
    TDisplayRow Row;
    TCapture Capture;
    TCapture::TSettings Settings;
    Settings.Display = Desktop.DisplayName();
    Settings.Width = Case.Width;
    // The strip of numbers shrinks with the window: to half for 720 lines shown in 360. The
    // multiplication has to come first, since Case.Height / Case.SourceHeight alone would be 0 in
    // whole numbers.
    Settings.Height = NumberStripHeight(Case.SourceHeight) * Case.Height / Case.SourceHeight;
    // 150 grabs a second are 2.5 per picture at 60 fps; 100 are four per picture at 25 fps.
    Settings.Rate = Case.Rate.num / Case.Rate.den > 30 ? 150 : 100;
    Settings.Analyse = ReadNumber;
    std::string Error;
    if (!Capture.Start(Settings, Error)) return Failed<TDisplayRow>("cannot capture: " + Error);
    Sleep(300);
    const TRun Run = Play(Sized(Player, Case.Width, Case.Height), Case.Clip, Desktop, O.DisplaySeconds + 30,
                          O.Work + "/" + Player.Key + "-display-" + std::to_string(Case.Height) + ".log");
    Sleep(200);
    Capture.Stop();
    Row.Failure = Run.Problem();
    if (Row.Failure.empty() && !Capture.Failure().empty()) Row.Failure = Capture.Failure();
    Row.S = MeasureSmoothness(Capture.Grabs(), Case.Pictures, double(Case.Rate.den) / Case.Rate.num);
    if (Row.Failure.empty() && Row.S.Shown == 0) Row.Failure = "no numbered picture seen on screen";
    Row.CpuSeconds = Run.CpuSeconds;
    return Row;
}

// Half the patch clips' 1280x720 in each direction, so the colours are read after the player has
// scaled the picture.
constexpr int ColourWidth = 640, ColourHeight = 360;

// One patch clip of the colour measurement.
struct TColourClip {
    std::string Label;
    std::string Path;
    // One of the AVCOL_SPC_ values. Together with FullRange it decides both how the clip is drawn
    // and which reference it is compared with.
    int Matrix;
    bool FullRange;
};

// Worst stays -1 when the patches were not seen, which main prints as "-"; 0 would be an exact
// match. Shown holds red, green and blue in that order.
struct TColourRow {
    std::string Failure;
    int Worst = -1;  // the largest difference of a channel from the reference
    std::array<int, 3> Shown[fixtures::PatchCount] = {};
};

// Samples the patch centres in every grab while the player shows the clip, then judges a single
// grab against the exact conversion. A still clip makes one grab enough.
TColourRow MeasureColours(const TPlayer& Player, const TColourClip& Clip, TPrivateDesktop& Desktop,
                          const TOptions& O) {
    TColourRow Row;
    // Every grab's six patch centres (B, G, R as the screen keeps them).
    std::vector<std::array<std::array<int, 3>, fixtures::PatchCount>> Seen;
    TCapture Capture;
    TCapture::TSettings Settings;
    Settings.Display = Desktop.DisplayName();
    Settings.Width = ColourWidth;
    Settings.Height = ColourHeight;
    Settings.Rate = 10;
    // Fills Seen while the capture runs. Seen is declared before Capture so that it outlives it,
    // and it is read only after Capture.Stop. The constant 0 returned leaves nothing of use in the
    // capture's own grabs.
    Settings.Analyse = [&Seen](const uint8_t* Pixels, int Stride, int Width, int Height) {
        std::array<std::array<int, 3>, fixtures::PatchCount> Grab;
        for (int I = 0; I < fixtures::PatchCount; ++I) {
            int X, Y;
            fixtures::PatchCentre(I, Width, Height, X, Y);
            const uint8_t* P = Pixels + static_cast<ptrdiff_t>(Y) * Stride + X * 4;
            // A pixel is four bytes beginning with blue, green, red; turning them round gives the
            // order of the reference values.
            Grab[I] = {P[2], P[1], P[0]};
        }
        Seen.push_back(Grab);
        return 0;
    };
    std::string Error;
    if (!Capture.Start(Settings, Error)) return Failed<TColourRow>("cannot capture: " + Error);
    Sleep(300);
    const TRun Run = Play(Sized(Player, ColourWidth, ColourHeight), Clip.Path, Desktop, 30,
                          O.Work + "/" + Player.Key + "-colours.log");
    Capture.Stop();
    Row.Failure = Run.Problem();
    // The grabs that show the clip (its red patch is bright, its green one dark); the middle one.
    std::vector<size_t> Showing;
    for (size_t I = 0; I < Seen.size(); ++I)
        if (Seen[I][0][0] > 128 && Seen[I][1][0] < 128) Showing.push_back(I);
    if (Showing.empty()) {
        if (Row.Failure.empty()) Row.Failure = "the patches were not seen on screen";
        return Row;
    }
    // Half-way through, the window is fully drawn, whereas the first and last grabs may catch it
    // opening or closing.
    const auto& Grab = Seen[Showing[Showing.size() / 2]];
    Row.Worst = 0;
    for (int I = 0; I < fixtures::PatchCount; ++I) {
        int Reference[3];
        fixtures::PatchReference(I, Clip.Matrix, Clip.FullRange, Reference[0], Reference[1], Reference[2]);
        Row.Shown[I] = Grab[I];
        for (int C = 0; C < 3; ++C) Row.Worst = std::max(Row.Worst, std::abs(Grab[I][C] - Reference[C]));
    }
    return Row;
}

// ---- Exact seeks: from the request to the picture at the target on screen

constexpr double SeekTargetSeconds = 28.0;  // 8 s after the key picture at 20 s
// 28 s at 25 fps, so it must change together with SeekTargetSeconds.
constexpr int SeekTargetPicture = 700;

struct TSeekRow {
    std::string Failure;
    std::vector<double> Ms;
};

// The first grab after Since that shows picture Wanted or a later one, as the time between it and the
// grab before; 0 when there is none.
int64_t PictureShownAt(const std::vector<TGrab>& Grabs, int64_t Since, int Wanted) {
    // With a request at 0 ms and grabs at 10, 20 and 30 ms of which only the last shows Wanted,
    // the result is 25 ms. If the first grab already shows it, the middle is taken between that
    // grab and Since.
    int64_t Before = Since;
    for (const TGrab& G : Grabs) {
        if (G.Time <= Since) continue;
        if (G.Value >= Wanted) return (Before + G.Time) / 2;
        Before = G.Time;
    }
    return 0;
}

// The counterpart of StartNumberCapture for a 720p clip, shared by both seek measurements so that
// their figures are comparable.
bool StartStripCapture(TCapture& Capture, TPrivateDesktop& Desktop, std::string& Error) {
    TCapture::TSettings Settings;
    Settings.Display = Desktop.DisplayName();
    Settings.Width = 1280;
    Settings.Height = NumberStripHeight(720);
    Settings.Rate = 100;
    Settings.Analyse = ReadNumber;
    return Capture.Start(Settings, Error);
}

// The player component in this process: Seek with sfExact, while it plays.
TSeekRow MeasureComponentSeek(TPrivateDesktop& Desktop, const std::string& Clip, const TOptions& O) {
    TSeekRow Row;
    for (const auto& [Name, Value] : Desktop.Environment()) setenv(Name.c_str(), Value.c_str(), 1);
    const std::string LibAV = std::filesystem::path(CORVANE_CLI).parent_path().string() + "/LibAV";
    for (int Run = 0; Run < O.StartRuns; ++Run) {
        TCapture Capture;
        std::string Error;
        if (!StartStripCapture(Capture, Desktop, Error)) return Failed<TSeekRow>("cannot capture: " + Error);
        Sleep(300);
        int64_t Asked = 0;
        {
            TRADedizi Player;
            if (!Player.LoadLibraries(LibAV, true))
                return Failed<TSeekRow>("cannot load the libraries: " + Player.LastErrorText());
            if (!Player.Open(Clip)) return Failed<TSeekRow>("Open failed: " + Player.LastErrorText());
            Sleep(1500);
            Asked = av::av_gettime();
            // The position is in microseconds, 28000000 here. The call is told not to wait, since
            // the result is read from the screen alone.
            Player.Seek(sfExact, false, std::llround(SeekTargetSeconds * 1e6));
            // The seek is asked for about 1.5 s into the clip. Playing on would take some 26.5 s
            // to reach picture 700, so within this wait it can appear only through the seek.
            Sleep(2500);
            Player.Stop(true);
        }
        Capture.Stop();
        const int64_t Shown = PictureShownAt(Capture.Grabs(), Asked, SeekTargetPicture);
        if (Shown == 0) return Failed<TSeekRow>("the picture at the target was not seen on screen");
        Row.Ms.push_back(double(Shown - Asked) / 1000.0);
        Sleep(500);
    }
    return Row;
}

// mpv through its command socket: "seek <target> absolute+exact", while it plays.
TSeekRow MeasureMpvSeek(const TPlayer& Player, TPrivateDesktop& Desktop, const std::string& Clip,
                        const TOptions& O) {
    TSeekRow Row;
    const std::string Socket = O.Work + "/mpv-seek.socket";
    for (int Run = 0; Run < O.StartRuns; ++Run) {
        TCapture Capture;
        std::string Error;
        if (!StartStripCapture(Capture, Desktop, Error)) return Failed<TSeekRow>("cannot capture: " + Error);
        Sleep(300);
        // The window gets the clip's own size, so the strip is where StartStripCapture looks.
        TPlayer Sized1280 = Sized(Player, 1280, 720);
        Sized1280.Arguments.push_back("--input-ipc-server=" + Socket);
        std::vector<std::string> Args = Sized1280.Arguments;
        Args.push_back(Clip);
        std::vector<std::pair<std::string, std::string>> Env = Desktop.Environment();
        ::unlink(Socket.c_str());
        // Play cannot be used here: it returns only when the player has ended, and the command
        // must arrive while mpv plays. An old socket file was removed just before, so a connection
        // reaches the mpv started here.
        const pid_t Child = Spawn(Player.Program, Args, Env, O.Work + "/mpv-seek.log");
        if (Child < 0) return Failed<TSeekRow>("cannot start mpv");
        // Gives mpv time to open the clip and create its socket, and is the same 1.5 s the
        // component plays before its seek. If the socket is not there by then, the measurement
        // fails.
        Sleep(1500);
        int Fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un Address{};
        Address.sun_family = AF_UNIX;
        // sun_path holds 108 bytes on Linux and snprintf cuts a longer path, after which connect
        // fails; the --work folder therefore needs a short path for this measurement.
        std::snprintf(Address.sun_path, sizeof Address.sun_path, "%s", Socket.c_str());
        if (Fd < 0 || connect(Fd, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0) {
            if (Fd >= 0) close(Fd);
            // mpv must be ended on this way out as well, or it would go on playing during the next
            // measurement.
            EndChild(Child);
            return Failed<TSeekRow>("cannot reach mpv's command socket");
        }
        // mpv reads one JSON command per line, so the newline at the end is part of the command.
        const std::string Command =
            "{\"command\": [\"seek\", \"" + std::to_string(SeekTargetSeconds) + "\", \"absolute+exact\"]}\n";
        const int64_t Asked = av::av_gettime();
        // The byte count is not used: if the command does not arrive, the target picture is not
        // seen and the run fails below.
        [[maybe_unused]] ssize_t Written = write(Fd, Command.data(), Command.size());
        Sleep(2500);
        close(Fd);
        EndChild(Child);
        Capture.Stop();
        const int64_t Shown = PictureShownAt(Capture.Grabs(), Asked, SeekTargetPicture);
        if (Shown == 0) return Failed<TSeekRow>("the picture at the target was not seen on screen");
        Row.Ms.push_back(double(Shown - Asked) / 1000.0);
        Sleep(500);
    }
    return Row;
}

// Prints NAN as "-", so figures that were not measured stay recognisable in the tables. With 0
// decimals it also serves the clip names: 20.0 gives "20".
std::string Fixed(double V, int Decimals = 1) {
    if (std::isnan(V)) return "-";
    char Text[32];
    std::snprintf(Text, sizeof Text, "%.*f", Decimals, V);
    return Text;
}

}  // namespace

// Works in fixed stages: options, libraries, clips, private desktop, measurements, tables. The
// clips are all written before the first measurement, so encoding does not disturb the figures,
// and the tables are printed from the stored rows after the desktop has been stopped.
int main(int argc, char** argv) {
    TOptions O;
    if (!ParseOptions(argc, argv, O)) {
        std::fprintf(
            stderr,
            "usage: bench_player [--players corvane,mpv,ffplay] [--only smooth,sync,start,display,seek]\n"
            "                    [--smooth-seconds N] [--sync-seconds N] [--start-runs N] [--work DIR]\n"
            "                    [--display-seconds N] [--display-runs N]\n"
            "                    [--sync-shift MS]\n");
        return 2;
    }
    // Has to come before the clips are written and av_gettime is called, since the kit loads
    // FFmpeg's functions at run time.
    if (!FFLoader.LoadLibs(AllLibraries)) {
        std::fprintf(stderr, "%s\n", FFLoader.LastErrorText().c_str());
        return 1;
    }
    FFLogger()->SetLogLevel(llError);
    std::filesystem::create_directories(O.Work);

    // The clips.
    const std::string SmoothClip = O.Work + "/smooth-720p25-" + Fixed(O.SmoothSeconds, 0) + "s.mkv";
    // A shifted clip gets a name of its own, so a check with --sync-shift neither reuses the plain
    // clip nor replaces it.
    const std::string SyncClipPath = O.Work + "/sync-720p25-" + Fixed(O.SyncSeconds, 0) + "s" +
                                     (O.SyncShiftMs != 0 ? "-shift" + Fixed(O.SyncShiftMs, 0) + "ms" : "") +
                                     ".mkv";
    const std::string StartClip = O.Work + "/start-1080p25-" + Fixed(O.StartSeconds, 0) + "s.mkv";
    std::string Error;
    // A clip is written only when its measurement was asked for, and the first failure ends the
    // chain with its message in Error.
    if ((O.Only.count("smooth") &&
         !MakeClip(SmoothClip, NumberedClip(1280, 720, O.SmoothSeconds, 4000000), Error)) ||
        (O.Only.count("sync") && !MakeClip(SyncClipPath, SyncClip(O.SyncSeconds, O.SyncShiftMs), Error)) ||
        (O.Only.count("start") &&
         !MakeClip(StartClip, NumberedClip(1920, 1080, O.StartSeconds, 8000000), Error))) {
        std::fprintf(stderr, "cannot write a clip: %s\n", Error.c_str());
        return 1;
    }
    const std::string SeekClip = O.Work + "/seek-720p25-gop10s.mkv";
    if (O.Only.count("seek")) {
        fixtures::TClipRecipe Recipe = NumberedClip(1280, 720, 32, 3000000);
        // 250 pictures are 10 s, so the target at 28 s lies 8 s after a key picture, and an exact
        // seek has to decode about 200 pictures to reach it. The clip's 32 s leave some room
        // behind the target.
        Recipe.GopSize = 250;
        if (!MakeClip(SeekClip, Recipe, Error)) {
            std::fprintf(stderr, "cannot write a clip: %s\n", Error.c_str());
            return 1;
        }
    }
    std::vector<TDisplayCase> DisplayCases;
    std::vector<TColourClip> ColourClips;
    if (O.Only.count("display")) {
        const std::string Seconds = Fixed(O.DisplaySeconds, 0);
        DisplayCases = {{"720p25 at 640x360", O.Work + "/display-720p25-" + Seconds + "s.mkv", 1280, 720,
                         AVRational{25, 1}, 640, 360, 0},
                        {"1080p60 at 960x540", O.Work + "/display-1080p60-" + Seconds + "s.mkv", 1920, 1080,
                         AVRational{60, 1}, 960, 540, 0}};
        for (TDisplayCase& C : DisplayCases) {
            C.Pictures = static_cast<int>(std::llround(O.DisplaySeconds * C.Rate.num / C.Rate.den));
            // The bit rate grows with the height: 3.6 Mbit/s for 720 lines and 5.4 for 1080.
            fixtures::TClipRecipe Recipe = NumberedClip(C.SourceWidth, C.SourceHeight, O.DisplaySeconds,
                                                        C.SourceHeight * 5000LL, C.Rate);
            // Stated in the recipe, so that the players do not each have to assume a matrix and
            // range of their own.
            Recipe.ColorSpace = AVCOL_SPC_BT709;
            Recipe.ColorRange = AVCOL_RANGE_MPEG;
            if (!MakeClip(C.Clip, Recipe, Error)) break;
        }
        for (const auto& [Label, Matrix, Full] :
             {std::tuple{"BT.709 tv", AVCOL_SPC_BT709, false}, std::tuple{"BT.709 pc", AVCOL_SPC_BT709, true},
              std::tuple{"BT.601 tv", AVCOL_SPC_BT470BG, false},
              std::tuple{"BT.601 pc", AVCOL_SPC_BT470BG, true}}) {
            TColourClip& C = ColourClips.emplace_back();
            C.Label = Label;
            C.Matrix = Matrix;
            C.FullRange = Full;
            C.Path = O.Work + "/patches-" + std::string(Matrix == AVCOL_SPC_BT709 ? "bt709" : "bt601") +
                     (Full ? "-pc" : "-tv") + ".mkv";
            fixtures::TClipRecipe Recipe;
            // ffv1 is lossless, so the patch values reach the player unchanged and a difference on
            // screen does not come from the encoding.
            Recipe.VideoCodec = "ffv1";
            Recipe.Width = 1280;
            Recipe.Height = 720;
            Recipe.Seconds = 3;
            Recipe.GopSize = 1;
            Recipe.ColorSpace = Matrix;
            Recipe.ColorRange = Full ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
            // The two values are copied under their own names because a C++17 lambda cannot
            // capture a structured binding directly.
            Recipe.Pictures = [Matrix = Matrix, Full = Full](AVFrame* F, int64_t) {
                fixtures::DrawPatchPicture(F, Matrix, Full);
            };
            if (!MakeClip(C.Path, Recipe, Error)) break;
        }
    }
    // Both loops above leave by break when a clip fails, and this test relies on the message then
    // being in Error.
    if (!Error.empty()) {
        std::fprintf(stderr, "cannot write a clip: %s\n", Error.c_str());
        return 1;
    }

    TPrivateDesktop Desktop;
    if (!Desktop.Start(ScreenWidth, ScreenHeight, Error)) {
        std::fprintf(stderr, "%s\n", Error.c_str());
        return 1;
    }
    // The sound server's first seconds are unsteady: a first capture is thrown away.
    {
        // Watches the same sound monitor that MeasureSync records later; nothing of it is kept,
        // and it goes out of scope before the pin is started.
        TCapture Warmup;
        TCapture::TSettings Settings;
        Settings.Display = Desktop.DisplayName();
        Settings.Width = Settings.Height = 64;
        Settings.Analyse = Brightness;
        Settings.PulseServer = Desktop.PulseServer();
        Settings.Source = Desktop.Monitor();
        if (!Warmup.Start(Settings, Error)) {
            std::fprintf(stderr, "cannot capture the private desktop: %s\n", Error.c_str());
            return 1;
        }
        Sleep(3000);
    }
    // One pin stays open across all measurements, so every player meets the sink in the same
    // state. MeasureSync also plays its calibration beeps through it.
    TSoundPin Pin;
    if (!Pin.Start(Desktop.PulseServer(), TPrivateDesktop::Sink, Error)) {
        std::fprintf(stderr, "cannot open the pin stream: %s\n", Error.c_str());
        return 1;
    }
    Sleep(500);

    std::vector<TPlayer> Players;
    // What cannot run is found out now, so it is printed before the long measurements and not only
    // in the tables.
    for (const std::string& Name : O.Players) Players.push_back(MakePlayer(Name, O));
    std::printf("private display %s (%dx%d), sound server %s\n", Desktop.DisplayName().c_str(), ScreenWidth,
                ScreenHeight, Desktop.PulseServer().c_str());
    for (const TPlayer& P : Players) {
        std::string Line = P.Program;
        for (const std::string& A : P.Arguments) Line += " " + A;
        std::printf("  %-13s %s\n", P.Name.c_str(), P.Missing.empty() ? Line.c_str() : P.Missing.c_str());
    }
    std::fflush(stdout);

    // Rows by player name. No entry means that the player could not run or the measurement was not
    // asked for; an entry with a Failure means that it was tried.
    std::map<std::string, TSmoothRow> Smooth;
    std::map<std::string, TSyncRow> Sync;
    std::map<std::string, TStartRow> Start;
    const int SmoothPictures = static_cast<int>(std::llround(O.SmoothSeconds * 25));
    // In turns: every measurement sees each player once before the next one.
    for (const TPlayer& P : Players) {
        if (!P.Missing.empty() || !O.Only.count("smooth")) continue;
        std::printf("smoothness: %s\n", P.Name.c_str());
        std::fflush(stdout);
        Smooth[P.Name] = MeasureSmooth(P, SmoothClip, SmoothPictures, Desktop, O);
    }
    for (const TPlayer& P : Players) {
        if (!P.Missing.empty() || !O.Only.count("sync")) continue;
        std::printf("A/V offset: %s\n", P.Name.c_str());
        std::fflush(stdout);
        Sync[P.Name] = MeasureSync(P, SyncClipPath, Desktop, Pin, O);
    }
    for (const TPlayer& P : Players) {
        if (!P.Missing.empty() || !O.Only.count("start")) continue;
        std::printf("start and memory: %s\n", P.Name.c_str());
        std::fflush(stdout);
        Start[P.Name] = MeasureStart(P, StartClip, Desktop, O);
    }
    // Per player and clip: the run with the least CPU time, and the fewest pictures shown of all runs.
    std::map<std::string, std::vector<TDisplayRow>> Display;
    // This and Display hold one element per display case, in the order of DisplayCases, so K
    // indexes all three. That holds because the loop over K is the outermost and a player's first
    // run of a case, failed or not, adds its element.
    std::map<std::string, std::vector<int>> FewestShown;
    for (size_t K = 0; K < DisplayCases.size(); ++K)
        for (int Run = 0; Run < O.DisplayRuns; ++Run)
            for (const TPlayer& P : Players) {
                if (!P.Missing.empty()) continue;
                std::printf("display: %s, %s, run %d\n", P.Name.c_str(), DisplayCases[K].Label.c_str(),
                            Run + 1);
                std::fflush(stdout);
                const TDisplayRow Row = MeasureDisplay(P, DisplayCases[K], Desktop, O);
                std::vector<TDisplayRow>& Rows = Display[P.Name];
                std::vector<int>& Fewest = FewestShown[P.Name];
                if (Rows.size() <= K) {
                    Rows.push_back(Row);
                    Fewest.push_back(Row.S.Shown);
                    continue;
                }
                // The fewest pictures count over all runs, failed ones included, while the kept
                // row gives way only to a run without failure that used less CPU time or follows a
                // failed one. A good run thus cannot hide another that lost pictures.
                Fewest[K] = std::min(Fewest[K], Row.S.Shown);
                if (Row.Failure.empty() && (!Rows[K].Failure.empty() || Row.CpuSeconds < Rows[K].CpuSeconds))
                    Rows[K] = Row;
            }
    std::map<std::string, std::vector<TColourRow>> Colours;
    for (const TColourClip& C : ColourClips)
        for (const TPlayer& P : Players) {
            if (!P.Missing.empty()) continue;
            std::printf("colours: %s, %s\n", P.Name.c_str(), C.Label.c_str());
            std::fflush(stdout);
            // With the clips in the outer loop, each player's rows come in the order of
            // ColourClips and line up with the table's columns.
            Colours[P.Name].push_back(MeasureColours(P, C, Desktop, O));
        }
    std::map<std::string, TSeekRow> Seeks;
    if (O.Only.count("seek"))
        for (const TPlayer& P : Players) {
            // ffplay offers no channel for commands from outside, so it is not measured, and the
            // table says so.
            if (!P.Missing.empty() || P.Key == "ffplay") continue;
            std::printf("exact seek: %s\n", P.Name.c_str());
            std::fflush(stdout);
            Seeks[P.Name] = P.Key == "corvane" ? MeasureComponentSeek(Desktop, SeekClip, O)
                                               : MeasureMpvSeek(P, Desktop, SeekClip, O);
        }
    TComponentFigures Component;
    // Does not look at Missing: the component is used directly here, so a program without the play
    // command does not stand in the way.
    if (O.Only.count("start") &&
        std::find(O.Players.begin(), O.Players.end(), "corvane") != O.Players.end()) {
        std::printf("start and seek: the player component\n");
        std::fflush(stdout);
        Component = MeasureComponent(Desktop, StartClip, O);
    }
    // The pin's stream runs on the desktop's sound server, so it is closed before the server goes.
    Pin.Stop();
    Desktop.Stop();

    // Prints the reason in place of a player's figures; that it could not run at all goes before a
    // failed measurement.
    auto Missing = [&](const TPlayer& P, const std::string& Failure) {
        std::printf("%-13s %s\n", P.Name.c_str(), !P.Missing.empty() ? P.Missing.c_str() : Failure.c_str());
    };
    if (O.Only.count("smooth")) {
        std::printf(
            "\nSmoothness: %.0f s of 1280x720 25 fps H.264 (%d pictures, each numbered), screen grabbed 100 "
            "times a second\n",
            O.SmoothSeconds, SmoothPictures);
        std::printf("%-13s %9s %8s %5s %10s %6s %8s %9s %6s %8s\n", "player", "shown", "skipped", "held",
                    "backwards", "mixed", "pace ms", "worst ms", "CPU s", "grab ms");
        for (const TPlayer& P : Players) {
            auto It = Smooth.find(P.Name);
            if (It == Smooth.end() || !It->second.Failure.empty()) {
                Missing(P, It == Smooth.end() ? "" : It->second.Failure);
                // After a failure the figures still follow if any picture was seen. The end() test
                // comes first because that iterator must not be dereferenced.
                if (It == Smooth.end() || It->second.S.Shown == 0) continue;
            }
            const TSmoothRow& R = It->second;
            std::printf("%-13s %4d/%-4d %8d %5d %10d %6d %8.1f %9.1f %6.2f %8.0f\n", P.Name.c_str(),
                        R.S.Shown, R.S.InClip, R.S.Skipped, R.S.Held, R.S.Backwards, R.S.Mixed, R.S.PaceMs,
                        R.S.WorstMs, R.CpuSeconds, R.S.GrabGapMs);
        }
    }
    if (O.Only.count("sync")) {
        std::printf(
            "\nA/V offset: %.0f s of 1280x720 25 fps with a flash and a beep every 2.5 s; sound minus "
            "picture, calibrated in each capture\n",
            O.SyncSeconds);
        std::printf("%-13s %10s %8s %8s %7s %12s %10s %11s %6s %6s %8s\n", "player", "offset ms", "min ms",
                    "max ms", "pairs", "calib. ms", "calib. ±", "sound s", "gaps", "jumps", "capture");
        for (const TPlayer& P : Players) {
            auto It = Sync.find(P.Name);
            if (It == Sync.end() || !It->second.Failure.empty()) {
                Missing(P, It == Sync.end() ? "" : It->second.Failure);
                if (It == Sync.end() || It->second.Pairs == 0) continue;
            }
            // The spread reaches from the least to the greatest value, so half of it goes under
            // the "±" heading: a spread of 3 ms is printed as 1.5.
            const TSyncRow& R = It->second;
            std::printf("%-13s %10s %8s %8s %3d/%-3d %12s %10s %11.1f %6d %6d %8s\n", P.Name.c_str(),
                        Fixed(R.OffsetMs).c_str(), Fixed(R.MinMs).c_str(), Fixed(R.MaxMs).c_str(), R.Pairs,
                        R.Flashes, Fixed(R.CalibrationMs).c_str(), Fixed(R.CalibrationSpreadMs / 2).c_str(),
                        R.Continuity.Seconds, R.Continuity.Gaps, R.Continuity.Jumps,
                        R.CaptureJumps ? (std::to_string(R.CaptureJumps) + " jumps").c_str() : "steady");
        }
    }
    if (O.Only.count("display")) {
        std::printf(
            "\nDisplay: %.0f s clips (H.264, BT.709, numbered, with sound to the null sink), each player's "
            "window of "
            "the size named\n",
            O.DisplaySeconds);
        std::printf(
            "(the run of %d with the least CPU time; \"fewest\": the fewest pictures shown in any run)\n",
            O.DisplayRuns);
        std::printf("%-13s %-20s %11s %8s %5s %8s %7s %7s\n", "player", "clip", "shown", "skipped", "held",
                    "pace ms", "CPU s", "fewest");
        for (size_t K = 0; K < DisplayCases.size(); ++K)
            for (const TPlayer& P : Players) {
                auto It = Display.find(P.Name);
                if (It == Display.end() || It->second.size() <= K) {
                    Missing(P, "");
                    continue;
                }
                const TDisplayRow& R = It->second[K];
                if (!R.Failure.empty())
                    std::printf("%-13s %s: %s\n", P.Name.c_str(), DisplayCases[K].Label.c_str(),
                                R.Failure.c_str());
                if (R.S.Shown == 0) continue;
                std::printf("%-13s %-20s %5d/%-5d %8d %5d %8.1f %7.2f %7d\n", P.Name.c_str(),
                            DisplayCases[K].Label.c_str(), R.S.Shown, R.S.InClip, R.S.Skipped, R.S.Held,
                            R.S.PaceMs, R.CpuSeconds, FewestShown[P.Name][K]);
            }
        std::printf(
            "\nColours: six patches (red, green, blue, cyan, magenta, yellow) of 1280x720 clips shown at "
            "%dx%d; "
            "the largest difference of a channel from the exact conversion of the clip's values\n",
            ColourWidth, ColourHeight);
        std::printf("%-13s", "player");
        for (const TColourClip& C : ColourClips) std::printf(" %10s", C.Label.c_str());
        std::printf("   red patch of each\n");
        for (const TPlayer& P : Players) {
            auto It = Colours.find(P.Name);
            if (It == Colours.end()) {
                Missing(P, "");
                continue;
            }
            std::printf("%-13s", P.Name.c_str());
            // Collected while the loop prints the differences, so that the red patches can follow
            // them on the same line; failures get lines of their own afterwards.
            std::string Reds;
            for (const TColourRow& R : It->second) {
                std::printf(" %10s", R.Worst < 0 ? "-" : std::to_string(R.Worst).c_str());
                Reds += " (" + std::to_string(R.Shown[0][0]) + "," + std::to_string(R.Shown[0][1]) + "," +
                        std::to_string(R.Shown[0][2]) + ")";
            }
            std::printf("  %s\n", Reds.c_str());
            for (const TColourRow& R : It->second)
                if (!R.Failure.empty()) std::printf("%-13s %s\n", "", R.Failure.c_str());
        }
    }
    if (O.Only.count("seek")) {
        std::printf(
            "\nExact seek: a 720p25 clip with a key picture every 10 s, to %.1f s while it plays; from the "
            "request to the target's picture on screen, %d runs\n",
            SeekTargetSeconds, O.StartRuns);
        std::printf("%-13s %10s %10s %10s\n", "player", "median ms", "best ms", "worst ms");
        for (const TPlayer& P : Players) {
            auto It = Seeks.find(P.Name);
            if (It == Seeks.end() || !It->second.Failure.empty()) {
                Missing(P, It == Seeks.end() ? "no exact seek from outside" : It->second.Failure);
                continue;
            }
            // Not empty here: a row without a Failure has one time per run, and there is at least
            // one run, so the minimum and maximum exist.
            const std::vector<double>& Ms = It->second.Ms;
            std::printf("%-13s %10.0f %10.0f %10.0f\n", P.Name.c_str(), Median(Ms),
                        *std::min_element(Ms.begin(), Ms.end()), *std::max_element(Ms.begin(), Ms.end()));
        }
        std::printf("(the component's Seek is what Lumeview's position bar and keys call)\n");
    }
    if (O.Only.count("start")) {
        std::printf("\nStart and memory: %.0f s of 1920x1080 25 fps H.264, %d launches\n", O.StartSeconds,
                    O.StartRuns);
        std::printf("%-13s %22s %14s %10s %7s\n", "player", "first picture ms", "best ms", "peak MiB",
                    "CPU s");
        for (const TPlayer& P : Players) {
            auto It = Start.find(P.Name);
            if (It == Start.end() || !It->second.Failure.empty()) {
                Missing(P, It == Start.end() ? "" : It->second.Failure);
                continue;
            }
            // As with the seeks, a row without a Failure holds at least one launch time.
            const TStartRow& R = It->second;
            std::printf("%-13s %22.0f %14.0f %10.1f %7.2f\n", P.Name.c_str(), Median(R.FirstPictureMs),
                        *std::min_element(R.FirstPictureMs.begin(), R.FirstPictureMs.end()),
                        R.PeakKiB / 1024.0, R.CpuSeconds);
        }
        // Left out when the component was not measured. After a failure the figures appear as "-"
        // and the reason follows them.
        if (!std::isnan(Component.OpenMs) || !Component.Failure.empty())
            std::printf(
                "component     Open to first picture %s ms, Seek with wait to the new picture %s ms "
                "(the call returns after %s ms)%s\n",
                Fixed(Component.OpenMs, 0).c_str(), Fixed(Component.SeekMs, 0).c_str(),
                Fixed(Component.SeekCallMs, 0).c_str(),
                Component.Failure.empty() ? "" : (": " + Component.Failure).c_str());
    }
    return 0;
}
