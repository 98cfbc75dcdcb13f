/*
 * Runs a player over LibAV and SDL: opening, stopping, seeking, stream switching and the reporting
 * of events to the host. Open starts the demux thread, sets up SDL on the calling thread
 * meanwhile, and then starts an event thread and a play thread. The playback's state is held by
 * Owned and published through State under StateLock; ClosePlayback takes it back. Controls mostly
 * leave requests or SDL events for the other threads, while what the host should hear goes through
 * a ring to the event thread, which calls the handlers.
 */
#include <corvane/FFLoad.h>
#include <corvane/FFPlay.h>
#include <corvane/Format.h>
#include <corvane/Threads.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "convert/FramePicture.h"
#include "platform/XConnection.h"
#include "player/PlayEngine.h"

namespace corvane {

// SDL's shutdown over a lost X connection would wait in Xlib for good: once
// one was lost, SDL stays as it is until the process ends.
static void QuitSDL() {
    if (LostXConnections() == 0) sdl::SDL_Quit();
}
namespace {

// The player of this process that holds SDL's one video surface (under the SDL lock).
TCustomPlayer* ActivePlayer = nullptr;

// SDL's driver variables as the user (or the host program) set them: a
// value the player did not write itself is the user's and is kept for the
// default drivers; one the player wrote goes back to the user's.
class TDriverVariable {
  public:
    explicit TDriverVariable(const char* Name) : FName(Name) {}
    // Value: the player's choice, or null for the user's.
    void Apply(const char* Value) {
        const char* Current = std::getenv(FName);
        // A value that is not the one written last time came from the user and is noted as such.
        // With the variable unset, Apply("alsa") notes "unset" and writes alsa; Apply(null) then
        // finds its own alsa, keeps the note and removes the variable. Had the host put pulse
        // there in between, pulse would be noted and kept.
        if (!(FWritten && Current && FOurs == Current)) {
            FUserHas = Current != nullptr;
            FUser = Current ? Current : "";
        }
        FWritten = false;
        if (Value) {
            ::setenv(FName, Value, 1);
            FWritten = true;
            FOurs = Value;
        } else if (FUserHas) {
            ::setenv(FName, FUser.c_str(), 1);
        } else {
            ::unsetenv(FName);
        }
    }

  private:
    const char* FName;
    // Tells a variable the user left unset from one set to an empty text, which must be restored
    // differently.
    bool FUserHas = false;
    std::string FUser;
    bool FWritten = false;
    std::string FOurs;
};

// Under the SDL lock.
TDriverVariable AudioDriverVariable("SDL_AUDIODRIVER");
TDriverVariable VideoDriverVariable("SDL_VIDEODRIVER");
TDriverVariable YUVVariable("SDL_VIDEO_YUV_HWACCEL");

// Whether the caller runs on Thread, so that it must not wait for it. A finished thread does not
// count: its ID stays stored, and a later thread might get the same number.
bool OnThread(const std::unique_ptr<TThread>& Thread) {
    return Thread && Thread->Started() && !Thread->Finished() && Thread->ThreadID() == CurrentThreadID();
}

}  // namespace

// --- TPlayerCore

TPlayerCore::TPlayerCore(TCustomPlayer& AOwner) : Owner(AOwner) {}

TPlayerCore::~TPlayerCore() {
    // The SDL entries are shared by the players of the process: they are cleared only while they
    // still come from this player's copy of the library.
    if (SDL.Loaded() && SDLEntriesInstalled() && sdl::SDL_Init == SDL.Entries().SDL_Init) ClearSDLEntries();
}

void TPlayerCore::Fail(const std::string& Text) {
    Log(llError, "%s", Text);
    Owner.SetLastError(Text);
}

// Appends an event for the event thread. A position that follows a position overwrites it, so a
// slow handler gets the latest one and positions do not crowd out other events: with a state and
// the position 1 s queued, pushing 2 s leaves two entries, the second now 2 s.
void TPlayerCore::PushEvent(int Kind, int64_t Value) {
    {
        std::lock_guard<std::mutex> Guard(RingLock);
        const int Newest = (RingHead + RingCount - 1) % EventRingSize;
        // The count is tested first: with an empty ring whose head is 0, Newest is -1 and must not
        // be used as an index.
        if (RingCount == 0 || Ring[Newest].Kind != Kind || Kind != ekPosition) {
            if (RingCount == EventRingSize) {
                // Error texts are matched to their ring entries by order alone, so a dropped error
                // entry must take the oldest text with it.
                if (Ring[RingHead].Kind == ekError && !ErrorTexts.empty())
                    ErrorTexts.erase(ErrorTexts.begin());
                RingHead = (RingHead + 1) % EventRingSize;  // the oldest goes
                --RingCount;
            }
            ++RingCount;
        }
        Ring[(RingHead + RingCount - 1) % EventRingSize] = TEventEntry{Kind, Value};
    }
    RingNotEmpty.SetEvent();
}

// Takes the oldest event, or returns false. PushEvent signals after it has released RingLock, so
// the signal can outlast the entry it was for; resetting it on an empty ring as well keeps the
// event thread from spinning on it.
bool TPlayerCore::PopEvent(TEventEntry& Entry) {
    std::lock_guard<std::mutex> Guard(RingLock);
    if (RingCount == 0) {
        RingNotEmpty.ResetEvent();
        return false;
    }
    Entry = Ring[RingHead];
    RingHead = (RingHead + 1) % EventRingSize;
    if (--RingCount == 0) RingNotEmpty.ResetEvent();
    return true;
}

// Joins both threads. The event thread is told to end and woken out of its wait; the play thread
// is merely waited for, so its playback must have been stopped before. The ring is cleared last,
// since the play thread may still post after its reader has gone.
void TPlayerCore::EndThreads() {
    if (EventThread) {
        EventThread->Terminate();
        RingNotEmpty.SetEvent();
        EventThread->WaitFor();
        EventThread.reset();
    }
    if (PlayThread) {
        PlayThread->WaitFor();
        PlayThread.reset();
    }
    ClearEvents();
}

void TPlayerCore::ClearEvents() {
    std::lock_guard<std::mutex> Guard(RingLock);
    RingHead = RingCount = 0;
    ErrorTexts.clear();
    RingNotEmpty.ResetEvent();
}

// A failure of the medium is fatal: it is reported once per playback, however many threads run
// into it, and ends the playback through EvQuit. Other kinds are logged as warnings and the
// remaining stream plays on.
void TPlayerCore::ReportPlaybackError(TPlaybackState& S, const std::string& Reason, TPlayErrorKind Kind) {
    const bool Fatal = Kind == peMedium;
    if (Fatal) {
        if (S.FailureReported.exchange(true)) return;
        Fail(Reason);
    } else {
        Log(llWarning, "%s; %s", Reason,
            Kind == pePictures ? "playing the sound alone" : "playing the pictures alone");
    }
    if (Owner.OnError) {
        {
            // The text is stored before its ring entry is pushed, because the event thread looks
            // for it as soon as it takes the entry.
            std::lock_guard<std::mutex> Guard(RingLock);
            ErrorTexts.emplace_back(Reason, Kind);
        }
        PushEvent(ekError, 0);
    }
    if (Fatal) PostEvent(EvQuit, &S);
}

// Without an OnState handler no states are queued. The stop then becomes ekEnd, which calls no
// handler but still lets the event thread finish.
void TPlayerCore::PostState(TPlayState State) {
    LastState = State;
    if (Owner.OnState)
        PushEvent(ekState, State);
    else if (State == psStop)
        PushEvent(ekEnd, 0);
}

// Callers pass lambdas that refer to their own local variables, so the call has to be over by the
// time this returns.
void TPlayerCore::Deliver(const std::function<void()>& Call) {
    if (Owner.TriggerEventInMainThread())
        CallInMainThread(Call);
    else
        Call();
}

// The event is queued before LoopWake is set, so that a loop woken by it finds the event. The
// event carries the playback it was posted for.
void TPlayerCore::PostEvent(Uint8 Type, TPlaybackState* S) {
    SDL_Event Event{};
    Event.type = Type;
    Event.user.type = Type;
    Event.user.data1 = S;
    sdl::SDL_PushEvent(&Event);
    LoopWake.SetEvent();
}

namespace {

// Everything of the input has been presented: the input was read to its end
// and its queues are empty, the decoder gave out its last picture and the
// display showed it, and the device has played the last sound (as far as its
// latency tells) or has stopped asking for sound.
bool EndPresented(const TPlaybackState& S) {
    if (!S.Reader.InputDrained()) return false;
    if (S.VideoStream >= 0 && (!S.VideoDrained || S.Display.Queued() > 0)) return false;
    if (S.AudioStream >= 0) {
        // A done time of 0 means that sound may still come, and one in the future that the device
        // still plays: if it lies 200 ms ahead, the end is held back that long. A device whose
        // callback has been silent for longer than SilentDeviceTimeout is not waited for, or the
        // end would not be reported.
        const int64_t Now = av::av_gettime();
        const int64_t Done = S.Sound.SoundDoneAt();
        const int64_t LastCallback = S.Core.AudioCallbackTime;
        const bool DeviceStopped = Now - LastCallback > SilentDeviceTimeout;
        if (!DeviceStopped && (Done == 0 || Now < Done)) return false;
    }
    return true;
}

}  // namespace

// Turns the clock into the host's position, reports the end of the input and carries out the end
// action. An image sequence and a playback with neither pictures nor sound have no position and
// are left alone.
void TPlayerCore::PositionUpdate(TPlaybackState& S) {
    if (S.ImageSequence) return;
    // A clock tells a position once it has been set from what was shown or played.
    bool Known = true;
    double Clock = 0;
    // The pictures' clock tells the position unless the host prefers the audio clock and there is
    // sound to give one.
    if (S.VideoStream >= 0 && !(Owner.PreferAudioClock() && S.AudioStream >= 0)) {
        Known = S.Display.FirstPictureShown();
        if (Known) Clock = S.Clock.VideoNow();
    } else if (S.AudioStream >= 0) {
        Known = S.Clock.AudioKnown();
        if (Known) Clock = S.Clock.AudioNow();
    } else {
        return;
    }
    int64_t Position = 0;
    if (Known) {
        // Before the start nothing is heard or seen yet: the position is 0.
        Position = std::max<int64_t>(std::llround(Clock * 1000000.0) - S.StartTime, 0);
        Owner.FCurrentPosition = Position;
        // The last position must reach the host even when it is close to the one before. With a
        // duration of 10,000,000 and 9,990,000 reported last, the step of 10,000 would be held
        // back below; setting the last value to 0 lets 10,000,000 through. After that the last
        // value equals the duration, and it is not reported again.
        if (S.Duration > 0 && Position >= S.Duration) {
            Position = S.Duration;
            if (LastReportedPosition != S.Duration) LastReportedPosition = 0;
        }
        const int64_t Last = LastReportedPosition;
        // Steps of 20 ms or less are held back. The distance is absolute, so a jump back by a seek
        // is reported too.
        if (Last == AV_NOPTS_VALUE || std::llabs(Position - Last) > 20000) {
            LastReportedPosition = Position;
            if (Owner.OnPosition) PushEvent(ekPosition, Position);
        }
    }
    // Once per end of the input (with or without pictures), after its last
    // picture and sound: a seek, or more input after the end, starts it again.
    bool NotReported = false;
    // The exchange stands last so that the flag is taken only when the end has really been
    // presented, and by one caller. A capture device reports no end.
    if (!S.CaptureDevice && EndPresented(S) && S.EndReported.compare_exchange_strong(NotReported, true))
        PostState(psEnd);
    if (!Known) return;
    const int64_t PlayDuration = Owner.PlayDuration();
    if (PlayDuration != AV_NOPTS_VALUE && !Destroying) {
        const int64_t StartTime = Owner.StartTime();
        // The play duration counts from the start time when one is set: a start at 5 s and a
        // duration of 10 s end at 15 s, and without a start at 10 s.
        const int64_t End = StartTime != AV_NOPTS_VALUE ? StartTime + PlayDuration : PlayDuration;
        // Once per reaching the end: the seek back takes a moment to show in the position.
        if (Position < End) S.EndActionDone = false;
        // While a seek is pending the position is still the old one beyond the end and would set
        // the action off again. The exchange comes last, so a pending seek does not use up the one
        // action.
        if (Position >= End && !S.Reader.SeekPending() && !SeekPending && !S.EndActionDone.exchange(true)) {
            const int64_t Target = StartTime != AV_NOPTS_VALUE ? StartTime : 0;
            // Going back to a start time the host chose uses a plain seek; going back to 0 allows
            // a landing on a picture that is not a key frame.
            const int Flags = StartTime != AV_NOPTS_VALUE ? 0 : AVSEEK_FLAG_ANY;
            switch (Owner.EndAction()) {
                case 1:
                    StopState(S);
                    break;
                case 2:
                    SeekState(S, Flags, Target);
                    break;
                case 3:
                    PauseState(S);
                    break;
                case 4:
                    // Paused before the seek, because SeekState chooses how pictures are skipped
                    // by whether the clock is paused.
                    PauseState(S);
                    SeekState(S, Flags, Target);
                    break;
                default:
                    break;
            }
        }
    }
}

// A playback that is paused already is left alone: the display can just toggle, and a second call
// would resume it.
void TPlayerCore::PauseState(TPlaybackState& S) {
    if (S.Clock.Paused()) return;
    S.Display.TogglePause();
    S.Step = false;
    PostState(psPause);
}

// Moves a position of the host, which counts from 0, onto the input's own time line and leaves the
// seek to the demux thread. With StartTime 1,400,000, position 5,000,000 becomes 6,400,000.
// Position 0 goes half a FrameDelayBase before the start: with 0.04 s that is 1,380,000. Byte
// positions pass unchanged, and times beyond a known duration are cut to it before the start is
// added.
void TPlayerCore::SeekState(TPlaybackState& S, int Flags, int64_t Position) {
    if (Position == AV_NOPTS_VALUE) return;
    int64_t Target = Position;
    if (!(Flags & AVSEEK_FLAG_BYTE)) {
        if (S.Duration > 0 && Target > S.Duration) Target = S.Duration;
        if (S.StartTime != 0) {
            Target = Position == 0 ? S.StartTime - std::llround(S.FrameDelayBase / 2 * 1000000.0)
                                   : S.StartTime + Target;
        }
    }
    // One seek at a time: a request that comes while the reader still has one pending is dropped.
    if (S.Reader.SeekPending()) return;
    SeekPending = true;
    S.SkipPictures = S.Clock.Paused() ? TSkipPictures::Queued : TSkipPictures::None;
    S.Step = false;
    // Reset before the request is made. The other way round, a seek finished at once would have
    // its signal wiped out, and a waiting Seek would sit out its whole limit.
    SeekDone.ResetEvent();
    S.Reader.RequestSeek(Target, Flags);
    S.Display.RequestRefresh();
}

// Has the picture on the screen filtered again after a setting changed, which is done just for a
// paused playback with pictures. The display gets the request before the redraw event that is to
// make use of it.
void TPlayerCore::RequestRefilter() {
    std::lock_guard<std::recursive_mutex> Guard(StateLock);
    TPlaybackState* S = State;
    if (!S || !S->Clock.Paused() || S->VideoStream < 0) return;
    S->Display.RequestRefilter();
    PostEvent(EvRedraw, S);
}

// This only asks for the end: the state stays published until ClosePlayback takes it away, so a
// caller that needs the playback gone must wait, as Stop does.
void TPlayerCore::StopState(TPlaybackState& S) {
    if (S.Clock.Paused()) S.Display.TogglePause();
    S.Step = false;
    PostEvent(EvQuit, &S);
}

// Ends the playback and frees what belongs to it. The exchange makes a second call find no state,
// so it merely resets the settings. Callers in this file hold EventLoopLock; StateLock comes after
// it, and this order must be kept to avoid a deadlock. The reader is joined and the timer stopped
// while the state still exists, since both work on it.
void TPlayerCore::ClosePlayback() {
    std::shared_ptr<TPlaybackState> Closing;
    {
        std::lock_guard<std::recursive_mutex> Guard(StateLock);
        TPlaybackState* S = State.exchange(nullptr);
        if (S) {
            S->AbortRequest = true;
            S->Reader.Wake();
            // The demux thread closes the stream components and the input itself.
            S->Reader.Join();
            S->Display.StopTimer();
            if (const int Starved = S->Sound.Starved()) Log(llDebug, "The sound ran dry %d times.", Starved);
            if (const int Shown = S->Display.PicturesShown())
                Log(llDebug,
                    "Shown %d pictures (%.1f ms late on average, %.1f ms at most), dropped %d early and %d "
                    "late.",
                    Shown, S->Display.SumLateness() / 1000.0 / Shown, S->Display.MaxLateness() / 1000.0,
                    S->Display.DropsEarly(), S->Display.DropsLate());
            {
                // Under DisplayLock the state is just moved out, together with the overlay; its
                // destruction follows after the lock is released.
                TLock Display(DisplayLock);
                Closing = std::move(Owned);
                DisplayOverlay.reset();
                DisplayPathChosen = false;
            }
            // This holder is dropped before SDL is shut down, and the player gives up the video
            // surface last, so that another player cannot claim it while SDL is still closing.
            Closing.reset();
            QuitSDL();
            TLock Guard2(SDLProcessLock());
            if (ActivePlayer == &Owner) ActivePlayer = nullptr;
        }
    }
    Surface = nullptr;
    Owner.ResetSettings(KeepSettingsOnClose);
}

// Prepares the state of a new playback and starts its demux thread, which opens the input. True
// means merely that the thread runs; FinishPlayback waits for the result.
bool TPlayerCore::StartPlayback(const std::string& FileName, bool OpenPaused, int64_t OpenTime) {
    auto Created = std::make_unique<TPlaybackState>(Owner, *this);
    TPlaybackState* S = Created.get();
    if (!S->Sound.Allocated()) {
        Fail("av_mallocz() failed.");
        return false;
    }
    if (OpenPaused) {
        S->Clock.Pause();
        S->OpenPausedStep = 1;
        S->Step = false;
    }
    S->MediaName = FileName;
    S->OpenTime = OpenTime;
    S->InputFormat = Owner.InputFormat();
    DVDAddressSettings(FileName, S->DVDDeinterlace, S->DVDAudioChannels);
    const int SyncType = Owner.SyncType();
    // Sync type 0 makes the sound the master clock, 1 the pictures, and other values an external
    // clock.
    S->Clock.Reset(SyncType == 0   ? TSyncMaster::Audio
                   : SyncType == 1 ? TSyncMaster::Video
                                   : TSyncMaster::External);
    {
        // The playback works on copies, so the working sets can be made anew for the next Open
        // while this one still uses its options.
        std::lock_guard<std::mutex> Guard(OptionsLock);
        FormatOpts.Reset();
        CodecOpts.Reset();
        av::av_dict_copy(FormatOpts.Ref(), Options.WorkFormatOpts.Get(), 0);
        av::av_dict_copy(CodecOpts.Ref(), Options.WorkCodecOpts.Get(), 0);
    }
    // Stop and AbandonOpening put 0 here to cancel an opening; without a new value that
    // cancellation would carry over to this one.
    InterruptStart = INT64_MAX;
    {
        // Published before the thread starts, so that a Stop during the opening finds something to
        // cancel. State stays null until the input is open.
        std::lock_guard<std::recursive_mutex> Guard(StateLock);
        Owned = std::move(Created);
        Opening = S;
    }
    if (!S->Reader.Start()) {
        Fail("The demux thread could not be started.");
        std::lock_guard<std::recursive_mutex> Guard(StateLock);
        Opening = nullptr;
        Owned.reset();
        return false;
    }
    return true;
}

// Cancels an Open that is still waiting further down on the stack, as happens when a handler
// served by that wait calls Open again. The local holder keeps the state alive here, and clearing
// Owned tells the older Open that the place is no longer its own.
void TPlayerCore::AbandonOpening() {
    std::shared_ptr<TPlaybackState> Old;
    {
        std::lock_guard<std::recursive_mutex> Guard(StateLock);
        if (!Opening) return;
        Old = Owned;
        Opening = nullptr;
        Owned.reset();
    }
    InterruptStart = 0;
    Old->AbortRequest = true;
    // The demux thread may be waiting for SDL. It is released after AbortRequest is set, so that
    // it sees the abort when it wakes.
    Old->SDLReady.SetEvent();
    // The demux thread may wait for a hand-off to this thread meanwhile.
    MainThreadWait([&Old] { return Old->Reader.Ended(); }, -1, 10);
    Old->Reader.Join();
    // The waiting Open still holds the state: it frees it when it returns.
}

// Waits for the demux thread to open the input, then publishes the state. The main thread serves
// hand-offs during the wait, so Stop or another Open may have run in it: hence the check of
// AbortRequest and of the serial afterwards. On failure the thread is joined, and the state is
// discarded only if it is still this Open's.
bool TPlayerCore::FinishPlayback(const std::shared_ptr<TPlaybackState>& Playback, uint64_t Serial) {
    TPlaybackState* S = Playback.get();
    auto Discard = [&] {
        std::lock_guard<std::recursive_mutex> Guard(StateLock);
        if (Owned != Playback) return;  // a later Open's playback is there now
        Opening = nullptr;
        Owned.reset();
    };
    MainThreadWait([S] { return S->Reader.OpenState() != TOpenState::Opening; }, -1, 10);
    const bool Superseded = OpenSerial != Serial;
    if (S->Reader.OpenState() == TOpenState::Open && (S->AbortRequest || Superseded)) {
        // Stopped just as the input opened.
        if (!Superseded) SetError(Format("%s: %s", S->MediaName, "connecting/reading canceled"));
        // An input that opened too late to be wanted is marked as failed, which sends it through
        // the same cleanup as one that did not open.
        S->Reader.MarkFailed();
    }
    if (S->Reader.OpenState() != TOpenState::Open) {
        S->AbortRequest = true;
        S->Reader.Join();
        // SDL's failure was reported when it happened; the input's is reported here.
        if (S->SDLInitialised && !Superseded) Log(llError, "%s", Owner.LastErrorText());
        Discard();
        return false;
    }
    {
        // From here on Playing is true and the controls work on this state; Opening is cleared in
        // the same step, so Stop sees the playback as one or the other.
        std::lock_guard<std::recursive_mutex> Guard(StateLock);
        Opening = nullptr;
        State = S;
    }
    if (!S->Display.StartTimer()) {
        Fail("The refresh timer could not be started.");
        std::lock_guard<std::mutex> Lock(EventLoopLock);
        ClosePlayback();
        return false;
    }
    return true;
}

// Calls the host's handlers in the order of the ring, until a psStop or ekEnd entry comes or
// EndThreads terminates it. Entries met while the player is being destroyed are taken without a
// call. If the thread is terminated and the last entry it handled was no state, psStop is
// delivered at the end.
void TPlayerCore::EventThreadBody(TThread& Self) {
    bool AfterState = false;
    while (!Self.Terminated()) {
        TEventEntry Entry;
        while (!Self.Terminated() && PopEvent(Entry)) {
            AfterState = false;
            if (Entry.Kind == ekPosition) {
                if (!Destroying && Owner.OnPosition)
                    Deliver([&] {
                        // Tested again at the moment of the call: the handler may have been
                        // removed while the call waited for the main thread.
                        if (Owner.OnPosition) Owner.OnPosition(&Owner, Entry.Value);
                    });
            } else if (Entry.Kind == ekError) {
                std::pair<std::string, TPlayErrorKind> Error;
                {
                    // The text is moved out under the lock and delivered without it, so a handler
                    // that takes long or causes new events does not block PushEvent.
                    std::lock_guard<std::mutex> Guard(RingLock);
                    if (ErrorTexts.empty()) continue;
                    Error = std::move(ErrorTexts.front());
                    ErrorTexts.erase(ErrorTexts.begin());
                }
                if (!Destroying && Owner.OnError)
                    Deliver([&] {
                        if (Owner.OnError) Owner.OnError(&Owner, Error.first, Error.second);
                    });
            } else if (Entry.Kind == ekState) {
                const auto State = static_cast<TPlayState>(Entry.Value);
                if (!Destroying && Owner.OnState)
                    Deliver([&] {
                        if (Owner.OnState) Owner.OnState(&Owner, State);
                    });
                AfterState = true;
                if (State == psStop) return;
            } else {
                // ekEnd: the playback has stopped and there is no OnState handler to tell.
                return;
            }
        }
        // The wait is cut into pieces of 100 ms because Terminate alone sets just a flag and does
        // not wake the thread.
        while (!Self.Terminated() && RingNotEmpty.WaitFor(100) == wrTimeout) {
        }
    }
    if (!AfterState && !Destroying && Owner.OnState)
        Deliver([&] {
            if (Owner.OnState) Owner.OnState(&Owner, psStop);
        });
}

// psStop is queued before PlayThreadDone is set, so whoever waited for the thread knows that the
// event is in the ring already. An exception out of the loop is logged and the playback closed
// here; both signals follow all the same, or Stop would wait for good.
void TPlayerCore::PlayThreadBody() {
    PostState(psPlay);
    try {
        EventLoop(*this);
    } catch (const std::exception& E) {
        Log(llFatal, "%s", std::string("PlayThread Exception: ") + E.what());
        std::lock_guard<std::mutex> Lock(EventLoopLock);
        ClosePlayback();
    }
    PostState(psStop);
    PlayThreadDone.SetEvent();
}

// --- TCustomPlayer

TCustomPlayer::TCustomPlayer(TComponent* AOwner)
    : TFFBaseComponent(AOwner),
      F(std::make_unique<TPlayerCore>(*this)),
      FDecoder(std::make_unique<TFFDecoder>(this)) {
    ResetSettings(false);
}

// Destroying is set first so that the event thread stops calling into the host. The handlers are
// cleared after both threads have ended, because those threads read them without a lock.
TCustomPlayer::~TCustomPlayer() {
    F->Destroying = true;
    Stop(true);
    F->EndThreads();
    OnFileOpen = nullptr;
    OnBeforeFindStreamInfo = nullptr;
    OnPosition = nullptr;
    OnState = nullptr;
    OnVideoHook = nullptr;
    OnFrameHook = nullptr;
    OnAudioHook = nullptr;
    OnKey = nullptr;
    OnError = nullptr;
}

// Brings the player back to its idle state. KeepHostSettings spares what the host chose: Open sets
// it while it stops the previous playback, or settings made for the new file would be lost with
// the old one.
void TCustomPlayer::ResetSettings(bool KeepHostSettings) {
    F->Surface = nullptr;
    F->LastState = psStop;
    F->LastReportedPosition = AV_NOPTS_VALUE;
    FCurrentPosition = -1;
    F->PictureWidth = 0;
    F->PictureHeight = 0;
    if (!KeepHostSettings) {
        FInputFormat = nullptr;
        FStartTime = AV_NOPTS_VALUE;
        FStartSeekFlags = 0;
        FPlayDuration = AV_NOPTS_VALUE;
        FEndAction = 4;
        FVerticalFlip = false;
        {
            std::lock_guard<std::mutex> Guard(FTextLock);
            FAudioCodecName.clear();
            FVideoCodecName.clear();
            FSubtitleCodecName.clear();
        }
        if (FFLoader.LibsLoaded(PlayerLibraries)) {
            std::lock_guard<std::mutex> Guard(F->OptionsLock);
            F->Options.InitWorkingSets();
        }
    }
    // A Seek waiting for a playback that has just closed is released by this.
    F->SeekDone.SetEvent();
    F->SeekPending = false;
}

void TCustomPlayer::SetLastError(const std::string& Text) {
    std::lock_guard<std::mutex> Guard(FTextLock);
    FLastErrorText = Text;
}

std::string TCustomPlayer::LastErrorText() const {
    std::lock_guard<std::mutex> Guard(FTextLock);
    return FLastErrorText;
}

std::string TCustomPlayer::FileName() const {
    std::lock_guard<std::mutex> Guard(FTextLock);
    return FFileName;
}

// Defines a getter and a setter, here AudioCodecName() and SetAudioCodecName() for the first line.
// The getter returns a copy made under the lock, since the engine's threads may read while the
// host writes.
#define CORVANE_TEXT_PROPERTY(Name, Field)                    \
    std::string TCustomPlayer::Name() const {                 \
        std::lock_guard<std::mutex> Guard(FTextLock);         \
        return Field;                                         \
    }                                                         \
    void TCustomPlayer::Set##Name(const std::string& Value) { \
        std::lock_guard<std::mutex> Guard(FTextLock);         \
        Field = Value;                                        \
    }
CORVANE_TEXT_PROPERTY(AudioCodecName, FAudioCodecName)
CORVANE_TEXT_PROPERTY(VideoCodecName, FVideoCodecName)
CORVANE_TEXT_PROPERTY(SubtitleCodecName, FSubtitleCodecName)
CORVANE_TEXT_PROPERTY(VideoFilters, FVideoFilters)
CORVANE_TEXT_PROPERTY(ForcedFrameRate, FForcedFrameRate)
#undef CORVANE_TEXT_PROPERTY

TRGBColor TCustomPlayer::BackgroundColor() const {
    // FTextLock guards the colours as well, so that a reader does not see half of a new one.
    std::lock_guard<std::mutex> Guard(FTextLock);
    return FBackgroundColor;
}
void TCustomPlayer::SetBackgroundColor(TRGBColor Value) {
    std::lock_guard<std::mutex> Guard(FTextLock);
    FBackgroundColor = Value;
}
TRGBColor TCustomPlayer::ForegroundColor() const {
    std::lock_guard<std::mutex> Guard(FTextLock);
    return FForegroundColor;
}
void TCustomPlayer::SetForegroundColor(TRGBColor Value) {
    std::lock_guard<std::mutex> Guard(FTextLock);
    FForegroundColor = Value;
}

void TCustomPlayer::SetAudioVolume(TAudioVolume Value) {
    // Out-of-range volumes are moved to the nearest limit rather than refused: -5 becomes 0.
    FAudioVolume = std::clamp(Value, 0, MaxAudioVolume);
}

void TCustomPlayer::SetAspectRatio(float Value) {
    // The exchange stores the value and tells whether it changed; setting the same ratio again
    // costs no redraw. The new value is stored before the event goes out, so the redraw finds it.
    if (FAspectRatio.exchange(Value) == Value) return;
    std::lock_guard<std::recursive_mutex> Guard(F->StateLock);
    if (TPlaybackState* S = F->State) F->PostEvent(EvRedraw, S);
}

void TCustomPlayer::SetVerticalFlip(bool Value) {
    // The flip belongs to the filtering, so a redraw is not enough: a paused picture has to be
    // filtered again.
    if (FVerticalFlip.exchange(Value) != Value) F->RequestRefilter();
}

void TCustomPlayer::SetVideoHook(bool Value) {
    if (FVideoHook.exchange(Value) != Value) F->RequestRefilter();
}

void TCustomPlayer::SetFrameHook(bool Value) {
    if (FFrameHook.exchange(Value) != Value) F->RequestRefilter();
}

void TCustomPlayer::SetFullScreen(bool Value) {
    if (FFullScreen.exchange(Value) == Value) return;
    std::lock_guard<std::recursive_mutex> Guard(F->StateLock);
    if (TPlaybackState* S = F->State) F->PostEvent(EvSurface, S);
}

// Adds an option to the working sets, which StartPlayback copies. Without the libraries there is
// nothing to check a name against, and the result is AVERROR(EINVAL).
int TCustomPlayer::SetOption(const std::string& Name, const std::string& Value) {
    if (!FFLoader.LibsLoaded(PlayerLibraries)) return AVERROR(EINVAL);
    std::lock_guard<std::mutex> Guard(F->OptionsLock);
    if (!F->Options.WorkSwsOpts) F->Options.InitWorkingSets();
    return F->Options.RouteOption(Name, Value);
}

// --- Libraries

bool TCustomPlayer::LoadLibraries(const std::string& Folder, bool WithSDL) {
    FFLoader.SetLibraryPath(Folder);
    if (!FFLoader.LoadLibs(PlayerLibraries)) {
        SetLastError(FFLoader.LastErrorText());
        return false;
    }
    {
        std::lock_guard<std::mutex> Guard(F->OptionsLock);
        F->Options.InitWorkingSets();
    }
    // Remembered for LibrariesLoaded, which asks for SDL just when it was requested here. Open
    // needs SDL in either case.
    F->SDLRequired = WithSDL;
    if (!WithSDL) return true;
    if (F->SDL.Load(Folder, SDLLibraryName)) {
        InstallSDLEntries(F->SDL.Entries());
        return true;
    }
    // After a failed load the process is left without SDL entries, so Open refuses with a message
    // instead of calling through old ones.
    ClearSDLEntries();
    SetLastError(F->SDL.LastErrorText());
    return false;
}

bool TCustomPlayer::LibrariesLoaded() const {
    return FFLoader.LibsLoaded(PlayerLibraries) && (!F->SDLRequired || F->SDL.Loaded());
}

bool TCustomPlayer::SDLLoaded() const {
    return F->SDL.Loaded();
}

void TCustomPlayer::SDLVersion(int& Major, int& Minor, int& Patch) const {
    const SDL_version& V = F->SDL.Version();
    Major = V.major;
    Minor = V.minor;
    Patch = V.patch;
}

// --- Open

namespace {

// What SDL tells of its X11 video (SDL_SysWMinfo of SDL_syswm.h, whose
// header needs the X11 headers): its event and drawing connections.
struct TSDLWindowInfo {
    // SDL fills this memory itself, so the fields must keep the order and types of SDL's own
    // structure: one moved or left out would shift those after it.
    SDL_version Version;
    int Subsystem;
    struct {
        void* Display;
        unsigned long Window;
        void (*LockFunction)();
        void (*UnlockFunction)();
        unsigned long FullScreenWindow;
        unsigned long ManagerWindow;
        void* DrawingDisplay;
    } X11;
};

// A window killed from outside (its X connection closed) must end the
// playback with the reason, not the process: SDL's and Xlib's handlers of a
// lost connection would exit. The losses are counted from here on.
void GuardDisplayConnections(TPlayerCore& Core) {
    // Taken before the early returns below, so that the count to compare with is fresh for this
    // playback under other drivers too.
    Core.LostDisplaysBefore = LostXConnections();
    using TGetWMInfo = int (*)(TSDLWindowInfo*);
    const auto GetWMInfo = reinterpret_cast<TGetWMInfo>(Core.SDL.Symbol("SDL_GetWMInfo"));
    char Driver[32] = "";
    if (!GetWMInfo || !sdl::SDL_VideoDriverName(Driver, sizeof Driver) || std::string(Driver) != "x11")
        return;
    TSDLWindowInfo Info{};
    // SDL reads the version to learn how large a structure the caller has, and fills in the later
    // fields, such as the drawing connection, accordingly.
    Info.Version = SDL_version{1, 2, 15};
    if (GetWMInfo(&Info) != 1 || Info.Subsystem != 0) return;  // 0: X11
    void* const Displays[] = {Info.X11.Display, Info.X11.DrawingDisplay};
    if (!GuardXConnections(Displays, 2))
        Core.Log(llDebug, "the X11 client library cannot keep a lost display from ending the process");
}

// SDL for the host window: drivers from the settings, the window through
// SDL_WINDOWID (removed again afterwards whatever happens).
bool InitSDL(TPlayerCore& Core, TWindowHandle Handle, bool& AudioAvailable) {
    TCustomPlayer& Owner = Core.Owner;
    // SDL reads the driver variables while it starts, so it must be down before they are changed.
    QuitSDL();
    const char* Audio = nullptr;
    switch (Owner.AudioDriver()) {
        case adDirectSound:
            Audio = "pulse";
            break;
        case adWaveOut:
            Audio = "alsa";
            break;
        default:
            break;
    }
    // Null, for the default driver, puts back what the user had.
    AudioDriverVariable.Apply(Audio);
    const char* Video = nullptr;
    const char* YUV = nullptr;
    if (Owner.DisableDisplay()) {
        Video = "dummy";
    } else if (Owner.VideoDriver() == vdDirectDraw) {
        Video = "x11";
    } else if (Owner.VideoDriver() == vdGDI) {
        Video = "x11";
        // 0 turns off hardware scaling of YUV overlays; this is what sets vdGDI apart from
        // vdDirectDraw here, as both use x11.
        YUV = "0";
    }
    VideoDriverVariable.Apply(Video);
    YUVVariable.Apply(YUV);

    const bool Window = Handle != 0 && !Owner.DisableDisplay();
    if (Window) ::setenv("SDL_WINDOWID", std::to_string(Handle).c_str(), 1);
    // Video and audio. Not SDL's timers: the engine keeps time itself, and SDL
    // runs them on a thread that wakes every millisecond.
    const Uint32 Flags = Owner.DisableAudio() ? SDL_INIT_VIDEO : SDL_INIT_VIDEO | SDL_INIT_AUDIO;
    // An X server may turn away a connection made right after one was closed
    // (SDL probes the display and connects again at once): a short pause and
    // another attempt get through.
    auto Init = [](Uint32 InitFlags) {
        // Up to four attempts with a pause before the later three, so a real failure costs 60 ms
        // more.
        for (int Attempt = 0; Attempt < 4; ++Attempt) {
            if (Attempt) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (sdl::SDL_Init(InitFlags) == 0) return true;
        }
        return false;
    };
    // SDL takes SIGINT and SIGTERM for itself when the host left them alone,
    // turning them into a quit event the host never sees: the host keeps its own.
    struct sigaction HostInterrupt {
    }, HostTerminate{};
    ::sigaction(SIGINT, nullptr, &HostInterrupt);
    ::sigaction(SIGTERM, nullptr, &HostTerminate);
    bool Ok = Init(Flags);
    // With a host window, the ID is also tried through SDL's own putenv, first as an unsigned and
    // then as a signed number. The two texts differ just for a handle with its top bit set. The
    // buffer is static because putenv may keep the pointer instead of a copy.
    if (!Ok && Window) {
        static char Text[64];
        std::snprintf(Text, sizeof Text, "SDL_WINDOWID=%lu", static_cast<unsigned long>(Handle));
        sdl::SDL_putenv(Text);
        Ok = sdl::SDL_Init(Flags) == 0;
        if (!Ok) {
            std::snprintf(Text, sizeof Text, "SDL_WINDOWID=%ld", static_cast<long>(Handle));
            sdl::SDL_putenv(Text);
            Ok = sdl::SDL_Init(Flags) == 0;
        }
    }
    AudioAvailable = !Owner.DisableAudio();
    if (!Ok && !Owner.DisableAudio()) {
        // No sound device: play the pictures without sound rather than nothing.
        const std::string Reason = sdl::SDL_GetError();
        // The error text was copied beforehand, as this attempt may replace it.
        Ok = Init(SDL_INIT_VIDEO);
        if (Ok) {
            Core.Log(llWarning, "Could not open the sound output, playing without sound: %s", Reason);
            AudioAvailable = false;
        }
    }
    ::unsetenv("SDL_WINDOWID");
    ::sigaction(SIGINT, &HostInterrupt, nullptr);
    ::sigaction(SIGTERM, &HostTerminate, nullptr);
    if (!Ok) {
        Core.Fail(Format("Could not initialize SDL with ScreenHandle(%u): %s", static_cast<uint64_t>(Handle),
                         sdl::SDL_GetError()));
        return false;
    }
    char Name[256];
    if (AudioAvailable && sdl::SDL_AudioDriverName(Name, sizeof Name))
        Core.Log(llDebug, "using audio driver: %s", Name);
    if (sdl::SDL_VideoDriverName(Name, sizeof Name)) Core.Log(llDebug, "using video driver: %s", Name);
    // Tells UpdateScreenPosition later whether there is a host window whose size it can follow.
    Core.HostWindow = Window;
    if (!Owner.DisableDisplay()) GuardDisplayConnections(Core);
    // These kinds are not used and are kept out of SDL's queue.
    sdl::SDL_EventState(SDL_ACTIVEEVENT, SDL_IGNORE);
    sdl::SDL_EventState(SDL_MOUSEMOTION, SDL_IGNORE);
    sdl::SDL_EventState(SDL_SYSWMEVENT, SDL_IGNORE);
    return true;
}

}  // namespace

// Opens a file and returns true once its event loop runs. The order matters: whatever played or
// was opening before is stopped and its threads are joined, the video surface is claimed, the
// demux thread and SDL start side by side, and the two new threads come last, when the state is
// complete. Failures after the claim go through Release, unless a later Open has taken over.
bool TCustomPlayer::Open(const std::string& FileName, TWindowHandle ScreenHandle, bool OpenPaused) {
    // The function pointer is null until LibAV is loaded, and that is checked just below.
    const int64_t OpenTime = av::av_gettime ? av::av_gettime() : 0;
    if (!FFLoader.LibsLoaded(PlayerLibraries)) {
        F->Fail("LibAV not loaded.");
        return false;
    }
    if (!F->SDL.Loaded() || !SDLEntriesInstalled()) {
        F->Fail("SDL not loaded.");
        return false;
    }
    // Open waits for the old play thread to end, which would not happen if that thread were the
    // one waiting.
    if (OnThread(F->PlayThread)) {
        F->Fail("Open cannot be called from the player's own thread.");
        return false;
    }
    {
        std::lock_guard<std::mutex> Guard(F->OptionsLock);
        // The default merely initialises the variable: FScalerFlags keeps its value if the option
        // cannot be read.
        int64_t Flags = SWS_BICUBIC;
        if (F->Options.WorkSwsOpts &&
            av::av_opt_get_int(F->Options.WorkSwsOpts.get(), "sws_flags", 0, &Flags) >= 0)
            FScalerFlags = Flags;
    }

    // An earlier Open still waiting in FinishPlayback compares this with its own serial and so
    // learns that it was superseded.
    const uint64_t Serial = ++F->OpenSerial;
    // Noted now, because EndThreads below resets PlayThread.
    const bool HadPlayback = F->PlayThread != nullptr;
    F->KeepSettingsOnClose = true;
    Stop(true);
    F->KeepSettingsOnClose = false;
    // Called from the wait of an Open that has not finished: that one is cancelled first.
    F->AbandonOpening();
    {
        TLock Guard(F->RectLock);
        F->DisplayRect = SDL_Rect{0, 0, 0, 0};
    }
    F->EndThreads();
    F->LastReportedPosition = AV_NOPTS_VALUE;
    if (HadPlayback && IsMainThread()) {
        // What the stopped playback left for the main thread.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        CheckSynchronize();
        ProcessPendingMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    SetLastError("");

    {
        TLock Guard(SDLProcessLock());
        // The claim is checked and made under one lock, so two players opening at once cannot both
        // get the surface. The same player may claim it again.
        if (ActivePlayer && ActivePlayer != this) {
            F->Fail("Another player of this process is playing: SDL has one video surface per process.");
            return false;
        }
        ActivePlayer = this;
    }
    // Undoes what a failed Open leaves behind: the options given for it, SDL and the claim to the
    // video surface.
    auto Release = [this] {
        {
            std::lock_guard<std::mutex> Guard(F->OptionsLock);
            F->Options.InitWorkingSets();
        }
        QuitSDL();
        TLock Guard(SDLProcessLock());
        if (ActivePlayer == this) ActivePlayer = nullptr;
    };
    F->EventLoopStarted = false;
    // The input opens in the demux thread while SDL starts up here; the
    // demux thread opens the decoders and the sound device once SDL is ready.
    if (!F->StartPlayback(FileName, OpenPaused, OpenTime)) {
        Release();
        return false;
    }
    std::shared_ptr<TPlaybackState> Playback;
    {
        // An own holder: an Open nested in the waits below can abandon this playback, and the
        // state must then last until this call returns.
        std::lock_guard<std::recursive_mutex> Guard(F->StateLock);
        Playback = F->Owned;
    }
    TPlaybackState* Opening = Playback.get();
    bool AudioAvailable = true;
    bool Initialised;
    {
        TLock Guard(SDLProcessLock());
        Initialised = InitSDL(*F, ScreenHandle, AudioAvailable);
    }
    // Both results are stored before SDLReady is set, because the demux thread waits for that
    // signal and goes on by them.
    Opening->AudioUnavailable = !AudioAvailable;
    Opening->SDLInitialised = Initialised;
    Opening->SDLReady.SetEvent();
    F->Log(llDebug, "SDL initialised %.1f ms after Open.", (av::av_gettime() - OpenTime) / 1000.0);
    F->FullScreenWidth = F->FullScreenHeight = 0;
    if (Initialised && !DisableDisplay()) {
        if (const SDL_VideoInfo* Info = sdl::SDL_GetVideoInfo()) {
            F->FullScreenWidth = Info->current_w;
            F->FullScreenHeight = Info->current_h;
        }
    }
    if (!F->FinishPlayback(Playback, Serial)) {
        // Superseded: SDL and the player are the later Open's now.
        if (F->OpenSerial == Serial) Release();
        return false;
    }
    TPlaybackState* S = F->State;
    F->Log(llDebug, "Input and decoders open %.1f ms after Open.", (av::av_gettime() - OpenTime) / 1000.0);
    {
        std::lock_guard<std::mutex> Guard(FTextLock);
        FFileName = FileName;
    }
    FScreenHandle = ScreenHandle;
    if (AVFormatContext* Input = S->Reader.Input()) FDecoder->SetFormatContext(Input);

    // The host hears of the file before the play thread starts. The screen size is handed over in
    // variables and stored again afterwards, so a size the handler changes there takes effect.
    // Without pictures the frame size is -1, and an image sequence has the duration 0.
    if (OnFileOpen && !F->Destroying) {
        const int64_t Duration = S->ImageSequence ? 0 : S->Duration;
        int FrameWidth = -1, FrameHeight = -1;
        if (S->VideoSt) {
            FrameWidth = S->VideoSt->codecpar->width;
            FrameHeight = S->VideoSt->codecpar->height;
        }
        int Width = ScreenWidth(), Height = ScreenHeight();
        F->Deliver([&] {
            if (OnFileOpen) OnFileOpen(this, Duration, FrameWidth, FrameHeight, Width, Height);
        });
        SetScreenWidth(Width);
        SetScreenHeight(Height);
    }
    // A host window with no size given is used at its present size.
    if (ScreenHandle && !DisableDisplay() && (ScreenWidth() == 0 || ScreenHeight() == 0)) {
        int Width = 0, Height = 0;
        if (WindowClientSize(ScreenHandle, Width, Height)) {
            SetScreenWidth(Width);
            SetScreenHeight(Height);
        }
    }
    // A window of SDL's own larger than the screen cannot be made: it is made
    // as large as the screen allows, with the asked shape.
    const int ScreenW = F->FullScreenWidth, ScreenH = F->FullScreenHeight;
    if (!ScreenHandle && !DisableDisplay() && ScreenW > 0 && ScreenH > 0 &&
        (ScreenWidth() > ScreenW || ScreenHeight() > ScreenH)) {
        const int AskedW = ScreenWidth(), AskedH = ScreenHeight();
        // The smaller of the two ratios keeps the shape. 3840x1602 asked on a screen of 1920x1080
        // gives 0.5 and 0.674, so 0.5 is taken; 1920x801 then becomes 1920x800, as both sides are
        // made even and at least 2.
        const double Scale = std::min(double(ScreenW) / AskedW, double(ScreenH) / AskedH);
        SetScreenWidth(std::max(2, int(AskedW * Scale) & ~1));
        SetScreenHeight(std::max(2, int(AskedH * Scale) & ~1));
        F->Log(llWarning, "A window of %dx%d pixels is larger than the screen (%dx%d): it is made %dx%d.",
               AskedW, AskedH, ScreenW, ScreenH, ScreenWidth(), ScreenHeight());
    }

    TPlayerCore* Core = F.get();
    // Started before the play thread, whose first act is to post psPlay.
    F->EventThread = std::make_unique<TThread>([Core](TThread& Self) { Core->EventThreadBody(Self); });
    F->WakePending = false;
    // Reset before the thread exists: done later, it could erase the signal of a thread that ended
    // quickly, and Stop would wait for good.
    F->PlayThreadDone.ResetEvent();
    F->PlayThread = std::make_unique<TThread>([Core](TThread&) { Core->PlayThreadBody(); });
    MainThreadWait([Core] { return Core->EventLoopStarted.load(); }, -1, 10);

    std::lock_guard<std::mutex> Guard(F->OptionsLock);
    // The options given through SetOption have been copied by now. Fresh sets make them count for
    // this playback and not for the next.
    F->Options.InitWorkingSets();
    return true;
}

// --- Stopping

bool TCustomPlayer::Playing() const {
    // False while a file is still being opened, since State is set after that.
    return F->State.load() != nullptr;
}

// Asks the playback to end and, if wanted, waits until the play thread is done. The quit event is
// repeated in case the loop misses it, and after enough rounds the playback is closed from this
// thread.
void TCustomPlayer::Stop(bool WaitForStop) {
    {
        std::lock_guard<std::recursive_mutex> Guard(F->StateLock);
        if (TPlaybackState* S = F->State) {
            F->StopState(*S);
        } else if (TPlaybackState* Opening = F->Opening) {
            F->InterruptStart = 0;
            Opening->AbortRequest = true;
            // An opening is just flagged: the Open that waits for it cleans up. It may be further
            // down on this very stack, so waiting for it here could block for good.
            return;
        }
    }
    // The play thread cannot wait for itself; an engine thread must not wait for the play thread.
    if (!WaitForStop || !F->PlayThread || OnThread(F->PlayThread)) return;
    int Counter = 1;
    while (!F->PlayThreadDone.IsSet()) {
        if (MainThreadWait([this] { return F->PlayThreadDone.IsSet(); }, 100, 10)) break;
        // The state is gone already, so the loop is on its way out and needs no further event.
        if (!F->State) continue;
        // Tried for up to 100 ms a millisecond apart rather than with a timed
        // wait: the standard library's timed wait takes the lock in a way the
        // thread checker does not see, and it then reports the accesses the
        // lock orders as races.
        std::unique_lock<std::mutex> Lock(F->EventLoopLock, std::defer_lock);
        for (int Tries = 0; !Lock.try_lock() && Tries < 100; ++Tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The loop is busy and holds its lock; such a round does not count as an unanswered one.
        if (!Lock.owns_lock()) continue;
        TPlaybackState* S = F->State;
        if (!S) continue;
        ++Counter;
        // Counter is 2 in the first round that gets here. While the reader is reading, rounds 2 to
        // 10 post nine more quit events and the next one closes by force; otherwise rounds 2 to 20
        // post nineteen.
        if ((Counter <= 10 || !S->Reader.Reading()) && Counter <= 20) {
            F->PostEvent(EvQuit, S);
            continue;
        }
        // The event loop takes no notice: close from here, and let the loop end at its next event.
        F->ClosePlayback();
        // ClosePlayback may have shut SDL down, so the loop is woken by its own flag and signal
        // instead of an SDL event.
        F->WakePending = true;
        F->LoopWake.SetEvent();
        break;
    }
    MainThreadWait([this] { return F->PlayThreadDone.IsSet(); }, -1, 10);
}

// --- While playing

void TCustomPlayer::Pause() {
    // ClosePlayback takes State away under this same lock, so S stays valid for as long as it is
    // held. The other controls rely on this too.
    std::lock_guard<std::recursive_mutex> Guard(F->StateLock);
    if (TPlaybackState* S = F->State) F->PauseState(*S);
}

void TCustomPlayer::TogglePause() {
    std::lock_guard<std::recursive_mutex> Guard(F->StateLock);
    TPlaybackState* S = F->State;
    if (!S) return;
    S->Display.TogglePause();
    S->Step = false;
    // Read after the toggle, so the clock tells the new state.
    F->PostState(S->Clock.Paused() ? psPause : psResume);
}

// Lets the playback run on with Step set. Calling it again before the step is over posts no second
// psStep.
void TCustomPlayer::Step() {
    std::lock_guard<std::recursive_mutex> Guard(F->StateLock);
    TPlaybackState* S = F->State;
    if (!S) return;
    S->OpenPausedStep = 0;
    S->SkipPictures = TSkipPictures::None;
    if (S->Clock.Paused()) S->Display.TogglePause();
    const bool Stepping = S->Step.exchange(true);
    if (!Stepping) F->PostState(psStep);
}

bool TCustomPlayer::Paused() const {
    std::lock_guard<std::recursive_mutex> Guard(F->StateLock);
    TPlaybackState* S = F->State;
    // With no playback the answer is true.
    return !S || S->Clock.Paused();
}

// Requests a seek and, with Wait, waits first for the seek itself and then, if there are pictures,
// for one to be ready. StateLock is released before the waits, or the threads that must finish the
// seek could be blocked by it.
void TCustomPlayer::Seek(int Flags, bool Wait, int64_t Position) {
    {
        std::lock_guard<std::recursive_mutex> Guard(F->StateLock);
        TPlaybackState* S = F->State;
        if (!S || Position == AV_NOPTS_VALUE) return;
        F->SeekState(*S, Flags, Position);
    }
    // The play thread must not wait for work that depends on its own loop, so a Seek from a
    // handler running there returns at once.
    if (!Wait || OnThread(F->PlayThread)) return;
    // Bounded: a playback that ends meanwhile, or an input that stopped answering, ends the wait.
    const int Limit = std::max(ReadTimeout(), 5000);
    auto Gone = [this] { return F->State.load() == nullptr; };
    MainThreadWait([&] { return F->SeekDone.IsSet() || Gone(); }, Limit, 100);
    bool Video;
    {
        std::lock_guard<std::recursive_mutex> Guard(F->StateLock);
        TPlaybackState* S = F->State;
        Video = S && S->VideoStream >= 0;
    }
    if (Video) MainThreadWait([&] { return F->VideoFrame.IsSet() || Gone(); }, Limit, 100);
}

namespace {

const char* KindName(AVMediaType Kind) {
    switch (Kind) {
        case AVMEDIA_TYPE_VIDEO:
            return "video";
        case AVMEDIA_TYPE_AUDIO:
            return "audio";
        default:
            return "subtitle";
    }
}

}  // namespace

int TCustomPlayer::VideoStreamIndex() const {
    std::lock_guard<std::recursive_mutex> Guard(F->StateLock);
    TPlaybackState* S = F->State;
    return S ? S->VideoStream.load() : -1;
}
int TCustomPlayer::AudioStreamIndex() const {
    std::lock_guard<std::recursive_mutex> Guard(F->StateLock);
    TPlaybackState* S = F->State;
    return S ? S->AudioStream.load() : -1;
}
int TCustomPlayer::SubtitleStreamIndex() const {
    std::lock_guard<std::recursive_mutex> Guard(F->StateLock);
    TPlaybackState* S = F->State;
    return S ? S->SubtitleStream.load() : -1;
}
bool TCustomPlayer::SetVideoStreamIndex(int Value) {
    return F->SwitchStream(AVMEDIA_TYPE_VIDEO, Value);
}
bool TCustomPlayer::SetAudioStreamIndex(int Value) {
    return F->SwitchStream(AVMEDIA_TYPE_AUDIO, Value);
}
bool TCustomPlayer::SetSubtitleStreamIndex(int Value) {
    return F->SwitchStream(AVMEDIA_TYPE_SUBTITLE, Value);
}

// Validates the request under StateLock, hands it to the demux thread and waits for the result.
// The wait runs without the lock, taking it just to look, so the playback may close meanwhile;
// that is why State is read afresh each time and the end result is false if it has gone.
bool TPlayerCore::SwitchStream(AVMediaType Kind, int Index) {
    {
        std::lock_guard<std::recursive_mutex> Guard(StateLock);
        TPlaybackState* S = State;
        if (!S) return false;
        const int Current = Kind == AVMEDIA_TYPE_VIDEO   ? S->VideoStream.load()
                            : Kind == AVMEDIA_TYPE_AUDIO ? S->AudioStream.load()
                                                         : S->SubtitleStream.load();
        if (Index == Current) return true;
        const int Count = static_cast<int>(S->Reader.Input()->nb_streams);
        // Subtitles may be switched off with index -1, and may be off at present; for pictures and
        // sound -1 is refused.
        const bool AllowNone = Kind == AVMEDIA_TYPE_SUBTITLE;
        if (Current < (AllowNone ? -1 : 0) || Current >= Count) {
            Fail("the current stream is invalid.");
            return false;
        }
        if (Index < (AllowNone ? -1 : 0) || Index >= Count) {
            Fail("the stream index is invalid.");
            return false;
        }
        // Index -1 has no stream whose parameters could be checked.
        if (Index >= 0) {
            const AVCodecParameters* Par = S->Reader.Input()->streams[Index]->codecpar;
            if (Par->codec_type != Kind) {
                Fail("the stream type is not matched.");
                return false;
            }
            if (Kind == AVMEDIA_TYPE_AUDIO && (Par->sample_rate <= 0 || Par->ch_layout.nb_channels <= 0)) {
                Fail("the audio stream is invalid.");
                return false;
            }
        }
        if (!S->Reader.RequestSwitch(Kind, Index)) {
            Fail("the current stream is invalid.");
            return false;
        }
    }
    // The demux thread closes the old component and opens the new one between two reads.
    const int Limit = std::max(Owner.ReadTimeout(), 5000);
    MainThreadWait(
        [this] {
            std::lock_guard<std::recursive_mutex> Guard(StateLock);
            TPlaybackState* S = State;
            return !S || !S->Reader.SwitchPending();
        },
        Limit, 10);
    std::lock_guard<std::recursive_mutex> Guard(StateLock);
    TPlaybackState* S = State;
    if (!S) return false;
    // A request still pending after the limit counts as failed, like one the demux thread answered
    // with an error.
    if (S->Reader.SwitchPending() || S->Reader.SwitchResult() < 0) {
        Fail(Format("Could not open the %s stream %d.", KindName(Kind), Index));
        return false;
    }
    return true;
}

// Gives the picture last drawn as a bitmap. The bitmap belongs to the player's converter and is
// reused, so the host must copy what it wants to keep beyond the next call. With no picture stream
// it is 0x0, and before the first picture is shown it is blank in the slot's size; PTS is -1 in
// both cases.
TBitmap* TCustomPlayer::CurrentFrame(int64_t& PTS) {
    std::lock_guard<std::recursive_mutex> Guard(F->StateLock);
    TFormatConverter& Converter = F->CaptureConverter;
    TBitmap& Bitmap = Converter.Bitmap();
    TPlaybackState* S = F->State;
    if (!S || S->VideoStream < 0) {
        Bitmap.SetSize(0, 0);
        PTS = -1;
        return &Bitmap;
    }
    TPictureSlot& Slot = S->Display.LastDrawn();
    // Keeps the slot's frame from being replaced while it is converted.
    std::lock_guard<std::mutex> SlotGuard(Slot.Lock);
    Bitmap.SetSize(Slot.Width, Slot.Height);
    Bitmap.Fill(0);
    if (!S->Display.FirstPictureShown()) {
        PTS = -1;  // nothing shown yet
        return &Bitmap;
    }
    // The slot's time is in seconds on the input's time line: 12.5 s with StartTime 1,400,000
    // gives 11,100,000 µs.
    PTS = std::llround(1000000.0 * Slot.Pts) - S->StartTime;
    if (const AVFrame* Frame = Slot.Frame.get()) {
        // Converted as the screen shows it: with the picture's own matrix and range.
        Converter.SetYUVColorimetry(Slot.Colorimetry.Matrix, Slot.Colorimetry.FullRange);
        if (!Converter.ConvertToBitmap(PictureOfFrame(Frame), AV_PIX_FMT_YUV420P, true, Slot.Height,
                                       Slot.Width))
            Bitmap.SetSize(0, 0);
    }
    return &Bitmap;
}

TRect TCustomPlayer::WindowRectToPicture(const TRect& Rect) {
    return corvane::WindowRectToPicture(*F, Rect);
}

// Tells the event loop that the host window has a new size, in the form of SDL's own resize event.
// A window that cannot be measured or has no area changes nothing.
void TCustomPlayer::UpdateScreenPosition() {
    std::lock_guard<std::recursive_mutex> Guard(F->StateLock);
    TPlaybackState* S = F->State;
    if (!S || !F->HostWindow) return;
    int Width = 0, Height = 0;
    if (!WindowClientSize(FScreenHandle, Width, Height) || Width <= 0 || Height <= 0) return;
    SDL_Event Event{};
    Event.type = SDL_VIDEORESIZE;
    Event.resize.w = Width;
    Event.resize.h = Height;
    sdl::SDL_PushEvent(&Event);
    // An event pushed directly, not through PostEvent, needs this to wake the loop.
    F->LoopWake.SetEvent();
}

void TCustomPlayer::Redraw() {
    std::lock_guard<std::recursive_mutex> Guard(F->StateLock);
    if (TPlaybackState* S = F->State) F->PostEvent(EvRedraw, S);
}

}  // namespace corvane
