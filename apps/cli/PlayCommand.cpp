// corvane play FILE [--start SECONDS] [--duration SECONDS] [--paused]
//     [--no-video] [--no-audio] [--volume 0-128] [--vf TEXT] [--size WIDTHxHEIGHT]
// Plays a file or an "opendvd:" address in a window of its own (the picture's
// size, or --size with the picture fitted into it). Ends at the end of the
// medium, when the window is closed, on q or Esc, or on Ctrl-C; space
// pauses, left and right seek 10 s, up and down 60 s.
#include <SDL/SDL_keysym.h>
#include <corvane/DVDAddress.h>
#include <corvane/DVDPlugIn.h>
#include <corvane/FFPlay.h>
#include <corvane/Format.h>
#include <corvane/Utils.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "CliSupport.h"
#include "Commands.h"
#include "EncoderJobs.h"

namespace corvane::cli {
namespace {

struct TPlayOptions {
    std::string File;
    double Start = -1;
    double Duration = -1;
    bool Paused = false;
    bool NoVideo = false;
    bool NoAudio = false;
    int Volume = MaxAudioVolume;
    std::string Filters;
    std::string Size;
    double ReadTimeout = DefaultReadTimeout;
};

// How the playback ended, set from the player's threads.
class TEnding {
  public:
    void Finish(int Code) {
        std::lock_guard<std::mutex> Guard(FLock);
        if (FDone) return;
        FDone = true;
        FCode = Code;
        FChanged.notify_all();
    }
    int Wait() {
        std::unique_lock<std::mutex> Guard(FLock);
        FChanged.wait(Guard, [this] { return FDone; });
        return FCode;
    }

  private:
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FDone = false;
    int FCode = ExitSuccess;
};

bool ParseSize(const std::string& Text, int& Width, int& Height) {
    const size_t X = Text.find('x');
    if (X == std::string::npos) return false;
    try {
        size_t End = 0;
        Width = std::stoi(Text.substr(0, X), &End);
        if (End != X) return false;
        Height = std::stoi(Text.substr(X + 1), &End);
        if (End != Text.size() - X - 1) return false;
    } catch (const std::exception&) {
        return false;
    }
    return Width >= 2 && Height >= 2 && Width <= 16384 && Height <= 16384;
}

void SeekBy(TRADedizi& Player, double Seconds) {
    int64_t Position = Player.CurrentPosition();
    if (Position < 0) Position = 0;
    Position += std::llround(Seconds * 1000000.0);
    if (Position < 0) Position = 0;
    // Exactly there: not the key picture before it.
    Player.Seek(sfExact | (Seconds < 0 ? sfBackward : 0), false, Position);
}

// A time as a person writes it: 75.5 s as 1:15.5.
std::string TimeText(double Seconds) {
    const int64_t Tenths = std::llround(Seconds * 10);
    const int64_t Whole = Tenths / 10;
    std::string Text = Whole >= 3600 ? Format("%d:%.2d:%.2d", Whole / 3600, Whole / 60 % 60, Whole % 60)
                                     : Format("%d:%.2d", Whole / 60, Whole % 60);
    if (Tenths % 10) Text += Format(".%d", Tenths % 10);
    return Text;
}

int RunPlay(const TPlayOptions& Options) {
    int Width = 0, Height = 0;
    if (!Options.Size.empty() && !ParseSize(Options.Size, Width, Height)) {
        PrintError("--size: expected WIDTHxHEIGHT, for example 1280x720");
        return ExitUsage;
    }
    TEnding Ending;
    TRADedizi Player;
    // Ctrl-C, SIGTERM and SIGHUP end the playback from a thread of their own,
    // also while the medium is still being opened (the open is cancelled).
    TInterruptWatcher Interrupts([&Ending, &Player] {
        Player.Stop(false);
        Ending.Finish(ExitInterrupted);
    });

    if (!Player.LoadLibraries(ExeFolder() + "LibAV", true)) {
        PrintError(Player.LastErrorText());
        return ExitFailure;
    }
    const bool DVD = dvd::IsDVDAddress(Options.File);
    if (DVD && !LoadDVDPlugIn(ExeFolder() + "LibAV")) {
        PrintError(DVDPlugInError());
        return ExitFailure;
    }
    Player.SetTriggerEventInMainThread(false);
    Player.SetDisableVideo(Options.NoVideo);
    // Without pictures there is no window either.
    Player.SetDisableDisplay(Options.NoVideo);
    Player.SetDisableAudio(Options.NoAudio);
    Player.SetAudioVolume(Options.Volume);
    Player.SetVideoFilters(Options.Filters);
    Player.SetScreenWidth(Width);
    Player.SetScreenHeight(Height);
    if (Options.ReadTimeout >= 0) Player.SetReadTimeout(int(std::llround(Options.ReadTimeout * 1000)));
    if (Options.Start >= 0) {
        Player.SetStartTime(std::llround(Options.Start * 1000000.0));
        Player.SetStartSeekFlags(sfExact);
    }
    if (Options.Duration >= 0) {
        Player.SetPlayDuration(std::llround(Options.Duration * 1000000.0));
        Player.SetEndAction(1);
    }
    int64_t Duration = -1;
    Player.OnFileOpen = [&Duration](TObject*, int64_t ADuration, int, int, int&, int&) {
        Duration = ADuration;
    };
    Player.OnState = [&Ending](TObject*, TPlayState State) {
        if (State == psEnd || State == psStop) Ending.Finish(ExitSuccess);
    };
    // What cannot be played is said. A medium of which nothing plays, or whose
    // pictures cannot pass the filters the user asked for, ends the command with a failure.
    const bool OwnFilters = !Options.Filters.empty();
    Player.OnError = [&Ending, OwnFilters](TObject*, const std::string& Reason, TPlayErrorKind Kind) {
        const bool Fatal = Kind == peMedium || (Kind == pePictures && OwnFilters);
        if (Fatal)
            PrintError(Reason);
        else
            PrintError("warning: " + Reason +
                       (Kind == pePictures ? "; playing the sound alone" : "; playing the pictures alone"));
        if (Fatal) Ending.Finish(ExitFailure);
    };
    Player.OnKey = [&Player, &Ending](TObject*, int Key, int, uint32_t) {
        switch (Key) {
            case SDLK_q:
            case SDLK_ESCAPE:
                Ending.Finish(ExitSuccess);
                break;
            case SDLK_SPACE:
                Player.TogglePause();
                break;
            case SDLK_LEFT:
                SeekBy(Player, -10);
                break;
            case SDLK_RIGHT:
                SeekBy(Player, 10);
                break;
            case SDLK_DOWN:
                SeekBy(Player, -60);
                break;
            case SDLK_UP:
                SeekBy(Player, 60);
                break;
            default:
                break;
        }
    };
    // A stop request cancels the open also when it comes before the open has
    // begun to wait: it is repeated until the open has returned.
    auto Repeater = std::make_unique<TCancelRepeater>(Interrupts, [&Player] { Player.Stop(false); });
    const bool Opened = !Interrupts.Interrupted() && Player.Open(Options.File, 0, Options.Paused);
    Repeater.reset();
    if (Interrupts.Interrupted()) {
        Player.Stop(true);
        return Interrupts.ExitCode();
    }
    if (!Opened) {
        PrintError(Player.LastErrorText());
        return ExitFailure;
    }
    if (Options.Start >= 0 && Duration > 0 && std::llround(Options.Start * 1000000.0) >= Duration) {
        Player.Stop(true);
        PrintError(Format("--start %s: %s is only %s long", TimeText(Options.Start), Options.File,
                          TimeText(Duration / 1000000.0)));
        return ExitFailure;
    }
    if (Width > 0 && (Player.ScreenWidth() != Width || Player.ScreenHeight() != Height))
        PrintError(Format("warning: --size %dx%d is larger than the screen: the window is %dx%d", Width,
                          Height, Player.ScreenWidth(), Player.ScreenHeight()));
    if (DVD && !Options.NoAudio && Player.AudioStreamIndex() < 0)
        PrintError("warning: " + Options.File +
                   ": the title plays without sound (its address chooses no audio track: AudioID=0)");
    int Code = Ending.Wait();
    Player.Stop(true);
    if (Interrupts.Interrupted()) Code = Interrupts.ExitCode();
    return Code;
}

}  // namespace

TCommand AddPlayCommand(CLI::App& Program) {
    auto Options = std::make_shared<TPlayOptions>();
    CLI::App* Command = Program.add_subcommand("play", "Play a file or a DVD title in a window");
    Command->add_option("file", Options->File, "The file, or an opendvd: address")->required();
    Command->add_option("--start", Options->Start, "Start at this time (seconds)")->check(Seconds(false));
    Command->add_option("--duration", Options->Duration, "Play this long (seconds), then end")
        ->check(Seconds(true));
    Command->add_flag("--paused", Options->Paused, "Show the first picture and wait");
    Command->add_flag("--no-video", Options->NoVideo, "Play no pictures");
    Command->add_flag("--no-audio", Options->NoAudio, "Play no sound");
    Command->add_option("--volume", Options->Volume, "Volume, 0 (silent) to 128 (full)")
        ->check(CLI::Range(0, 128));
    Command->add_option("--vf", Options->Filters, "Picture filters, in the filter-graph syntax")
        ->allow_extra_args(false);
    Command->add_option("--size", Options->Size, "The window's size, WIDTHxHEIGHT; the picture is fitted in");
    AddReadTimeoutOption(*Command, Options->ReadTimeout);
    return {Command, [Options] { return RunPlay(*Options); }};
}

}  // namespace corvane::cli
