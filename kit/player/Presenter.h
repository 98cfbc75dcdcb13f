// The presenter: the display side of one playback, on the play thread's event
// loop. It owns the picture ring (the queue from the video decoder to the
// screen), the pictures' timing against the clocks, the drawing area, the
// visualisation of sound without pictures, the statistics of what was shown
// and dropped, and the refresh timer that wakes the loop when a picture is due.
//
// The video decoder hands it pictures through the ring's interface below
// (WaitForRoom, SlotToWrite, Queue, SkipQueued, DropIfLate); the component and
// the host's threads read its statistics and ask for refreshes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "base/LibAVHolders.h"
#include "convert/Colorimetry.h"
#include "player/libsdl.h"

namespace corvane {

struct TPlaybackState;
struct TPlayerCore;
class TCustomPlayer;

constexpr int PictureRingSize = 4;

// One decoded picture ready to be shown: YUV 4:2:0 of an even size, the
// chain's own frame when nothing writes into it, else a copy of it.
struct TPictureSlot {
    // Held while the picture is written, shown or captured: the host's capture
    // may read a slot while the video thread starts writing it anew.
    std::mutex Lock;
    double Pts = 0;
    int64_t Pos = -1;
    std::atomic<bool> Skip{false};
    TFramePtr Frame;
    std::atomic<bool> Filled{false};  // Frame holds a picture
    // The decoded picture Frame was made from (before the filter chain), and the
    // live cells' signature it was filtered with: a paused picture is made again
    // from it when the settings change.
    TFramePtr Source;
    uint64_t CellsSignature = 0;
    std::atomic<int> Width{0};  // even
    std::atomic<int> Height{0};
    AVRational SampleAspect{0, 1};
    TColorimetry Colorimetry;
    int Serial = 0;
    // The subtitle already blended into the picture, so that showing the picture again does not blend it
    // twice.
    const AVSubtitle* BlendedSubtitle = nullptr;
    double BlendedSubtitlePts = 0;

    // Makes Picture, shown at AWidth x AHeight and filtered with the live cells
    // of signature Cells, the slot's picture.
    void Keep(TFramePtr Picture, int AWidth, int AHeight, const TColorimetry& AColorimetry, uint64_t Cells) {
        SampleAspect = Picture->sample_aspect_ratio;
        Frame = std::move(Picture);
        Width = AWidth;
        Height = AHeight;
        Colorimetry = AColorimetry;
        CellsSignature = Cells;
    }
};

class TPresenter {
  public:
    explicit TPresenter(TPlaybackState& Playback);
    ~TPresenter();
    TPresenter(const TPresenter&) = delete;
    TPresenter& operator=(const TPresenter&) = delete;

    // --- The picture ring, for the video decoder

    // Waits until the ring has room for one more picture (two ahead at most),
    // or Leave() holds (checked whenever the ring changes or WakeDecoder is called).
    void WaitForRoom(const std::function<bool()>& Leave);
    // The slot the next picture is written into (under its own lock), and its queueing.
    TPictureSlot& SlotToWrite() { return Ring[WriteIndex]; }
    void Queue();
    // A flush: every queued picture is skipped and taken out by the display,
    // until the ring is empty or Leave() holds; the timing starts again.
    void SkipQueued(const std::function<bool()>& Leave);
    // Wakes a decoder waiting for room (a seek, a stop).
    void WakeDecoder();
    // Pictures in the ring.
    int Queued() const { return Count; }
    // Whether a decoded picture at Pts (seconds) is too late to be worth
    // filtering and showing, given how far the video clock is from the
    // master clock (ClockDiff) and what the filters take; counted as dropped.
    bool DropIfLate(double Pts, double ClockDiff, double FilterDelay);
    // The slot last drawn (the host's capture, under the slot's lock).
    TPictureSlot& LastDrawn() { return Ring[LastDrawnSlot]; }

    // --- The play thread's

    // Shows what is due (EvRefresh), then takes the next refresh request.
    void Refresh();
    // The surface at its size for the settings and the picture; Force: made again.
    int OpenSurface(bool Force);
    void Resize(int Width, int Height);
    // Pauses or plays on.
    void TogglePause();

    // --- Any thread's

    // Draws the current picture again at the next refresh, which comes now.
    void Redraw();
    // Asks the refresh timer for a refresh now (a redraw, a pause, a seek).
    void RequestRefresh();
    // A paused picture is made again from its decoded picture with the settings as they are now.
    void RequestRefilter() { RefilterRequested = true; }
    // Starts the refresh timer / ends it (the playback's abort request is set) and waits for it.
    bool StartTimer();
    void StopTimer();
    // Whether a picture has been shown since the Open.
    bool FirstPictureShown() const { return FirstShown; }
    // The drawing area's size.
    int Width() const { return AreaWidth; }
    int Height() const { return AreaHeight; }
    // What was shown: pictures, how late (µs past their due time: sum and largest), drops.
    int PicturesShown() const { return ShownCount; }
    int64_t SumLateness() const { return LatenessSum; }
    int64_t MaxLateness() const { return LatenessMax; }
    int DropsEarly() const { return DroppedEarly; }
    int DropsLate() const { return DroppedLate; }

  private:
    void TimerBody();
    void RefreshVideo();
    void SetVideoPts(double Pts, int Serial);
    void NextPicture();
    void PreviousPicture();
    bool PicturesWaitForSound();
    void DisplayFrame();
    void DisplayPicture();
    void DisplayAudio();
    void FillBorders(const SDL_Rect& Rect, uint32_t Colour, bool Update);
    void PicturesCannotBeShown(const std::string& Reason);
    void PresentConverted(TPictureSlot& Slot, SDL_Rect Rect);
    void PresentOverlay(TPictureSlot& Slot, SDL_Rect Rect);

    TPlaybackState& P;
    TPlayerCore& Core;
    TCustomPlayer& Owner;

    // The ring: the decoder writes at WriteIndex, the display reads at
    // ReadIndex; Count under RingLock, which also guards the timing fields the
    // decoder reads for its early drops and resets at a flush.
    TPictureSlot Ring[PictureRingSize];
    std::atomic<int> Count{0};
    int ReadIndex = 0;               // play thread
    std::atomic<int> WriteIndex{0};  // video thread
    std::mutex RingLock;
    std::condition_variable RingChanged;  // a picture left the ring, or the decoder is to look again
    std::atomic<int> LastDrawnSlot{0};
    // The picture at the read index has been shown but stays in the ring (the
    // open-paused wait); playing or stepping on takes it out first.
    bool HeldPicture = false;

    // The pictures' timing (play thread; under RingLock where the decoder reads or resets it).
    double FrameTimer = 0;
    double FrameLastPts = AV_NOPTS_VALUE;
    double FrameLastDuration = 0;
    double FrameLastDroppedPts = AV_NOPTS_VALUE;
    int64_t FrameLastDroppedPos = -1;
    // How long a pause made on another thread held the pictures (seconds), for the frame timer.
    std::atomic<double> StoodShift{0};

    // The drawing area (its size is read by the host's threads too).
    std::atomic<int> AreaWidth{0}, AreaHeight{0};
    int XLeft = 0, YTop = 0;
    SDL_Rect LastDisplayRect{0, 0, 0, 0};
    // The area has been filled with the background since the surface was made.
    std::atomic<bool> BackgroundDrawn{false};

    std::atomic<bool> FirstShown{false};
    std::atomic<int> ShownCount{0};
    std::atomic<int64_t> LatenessMax{0};
    std::atomic<int64_t> LatenessSum{0};
    std::atomic<int> DroppedEarly{0};
    std::atomic<int> DroppedLate{0};

    // The shown picture is to be made again from its decoded picture (paused: the settings changed),
    // and the live cells' signature of the picture shown.
    std::atomic<bool> RefilterRequested{false};
    std::atomic<uint64_t> ShownCellsSignature{0};
    // The pictures could not be shown, and it was said.
    std::atomic<bool> DisplayFailed{false};
    // The next refresh draws the picture again, whether due or not.
    std::atomic<int> ForceRefresh{0};

    // The visualisation (play thread).
    int LastIStart = 0;
    RDFTContext* Rdft = nullptr;
    int RdftBits = 0;
    std::vector<float> RdftData;
    int XPos = 0;

    // The refresh timer: it posts EvRefresh (one at a time: RefreshPending)
    // when a picture is due (NextRefreshDue, wall µs; 0: unknown), and waits
    // on RefreshWake so that a stop or a request wakes it at once.
    std::thread Timer;
    std::mutex RefreshWaitLock;
    std::condition_variable RefreshWake;
    std::atomic<bool> RefreshRequested{false};
    std::atomic<int> RefreshPending{0};
    std::atomic<int64_t> NextRefreshDue{0};
};

}  // namespace corvane
