// The display side, on the play thread's event loop: the refresh decides
// from the clocks whether the next picture is due, shows it scaled into the
// drawing area, drops late ones and keeps the video clock; sound without
// pictures is drawn as a waveform or a spectrum. Also the refresh timer, the
// drawing surface and pausing.
#include <corvane/Format.h>

#include <algorithm>
#include <climits>
#include <cmath>

#include "platform/XConnection.h"
#include "player/LiveCells.h"
#include "player/PlayEngine.h"
#include "player/Presenter.h"

namespace corvane {

static constexpr Uint32 WindowedFlags = 277;  // hardware surface, asynchronous blit, resizable, acceleration
static constexpr Uint32 FullScreenFlags =
    0x80000105;  // full screen, hardware surface, asynchronous blit, acceleration
static constexpr double SyncThresholdMin = 0.01;

static Uint32 MapColour(SDL_Surface* Surface, TRGBColor Colour) {
    return sdl::SDL_MapRGB(Surface->format, Colour.Red, Colour.Green, Colour.Blue);
}

static void FillRect(TPlayerCore& Core, SDL_Surface* Surface, int X, int Y, int W, int H, Uint32 Colour,
                     bool Update) {
    SDL_Rect Rect{static_cast<Sint16>(X), static_cast<Sint16>(Y), static_cast<Uint16>(std::max(W, 0)),
                  static_cast<Uint16>(std::max(H, 0))};
    sdl::SDL_FillRect(Surface, &Rect, Colour);
    if (Update && W > 0 && H > 0) {
        TLock Guard(Core.DisplayLock);
        sdl::SDL_UpdateRect(Surface, X, Y, W, H);
    }
}

void TPresenter::FillBorders(const SDL_Rect& Rect, uint32_t Colour, bool Update) {
    SDL_Surface* Surface = Core.Surface;
    const int X = Rect.x - XLeft, Y = Rect.y - YTop, W = Rect.w, H = Rect.h;
    const int Left = std::max(X, 0);
    const int Right = std::max(AreaWidth - W - X, 0);
    const int Top = std::max(Y, 0);
    const int Bottom = std::max(AreaHeight - H - Y, 0);
    FillRect(Core, Surface, XLeft, YTop, Left, AreaHeight, Colour, Update);
    FillRect(Core, Surface, XLeft + AreaWidth - Right, YTop, Right, AreaHeight, Colour, Update);
    FillRect(Core, Surface, XLeft + Left, YTop, AreaWidth - Left - Right, Top, Colour, Update);
    FillRect(Core, Surface, XLeft + Left, YTop + AreaHeight - Bottom, AreaWidth - Left - Right, Bottom,
             Colour, Update);
}

// The surface at the display's depth; a display of fewer than 16 bits (a
// palette) cannot show YUV overlays, so such a surface is made 32 bits deep.
static SDL_Surface* SetVideoMode(TPlayerCore& Core, int Width, int Height, Uint32 Flags) {
    TLock Guard(Core.DisplayLock);
    SDL_Surface* Surface = sdl::SDL_SetVideoMode(Width, Height, 0, Flags);
    if (Surface && Surface->format->BitsPerPixel < 16)
        Surface = sdl::SDL_SetVideoMode(Width, Height, 32, Flags);
    return Surface;
}

void TPresenter::SetVideoPts(double Pts, int Serial) {
    P.Clock.SetVideo(Pts);
    FrameLastPts = Pts;
    if (Serial == P.VideoQ.Serial()) P.Clock.ResyncExternal(Pts);
}

void TPresenter::NextPicture() {
    HeldPicture = false;
    ReadIndex = (ReadIndex + 1) % PictureRingSize;
    {
        std::lock_guard<std::mutex> Guard(RingLock);
        --Count;
    }
    RingChanged.notify_one();
}

void TPresenter::PreviousPicture() {
    const int Previous = (ReadIndex + PictureRingSize - 1) % PictureRingSize;
    TPictureSlot& Slot = Ring[Previous];
    if (!Slot.Filled || Slot.Skip) return;
    {
        std::lock_guard<std::mutex> Guard(RingLock);
        if (Count < PictureRingSize - 1) {
            ReadIndex = Previous;
            ++Count;
        }
    }
    RingChanged.notify_one();
}

// The libraries' format of a surface's pixels; AV_PIX_FMT_NONE for one the kit does not write.
static AVPixelFormat SurfaceFormatOf(const SDL_Surface* Surface) {
    const SDL_PixelFormat* F = Surface->format;
    struct TLayout {
        int Bits;
        Uint32 R, G, B;
        AVPixelFormat Format;
    };
    // Masks of values in the machine's order; the libraries name the bytes in memory (little-endian here).
    static const TLayout Layouts[] = {
        {32, 0xFF0000, 0xFF00, 0xFF, AV_PIX_FMT_BGR0},
        {32, 0xFF, 0xFF00, 0xFF0000, AV_PIX_FMT_RGB0},
        {32, 0xFF000000, 0xFF0000, 0xFF00, AV_PIX_FMT_0BGR},
        {32, 0xFF00, 0xFF0000, 0xFF000000, AV_PIX_FMT_0RGB},
        {24, 0xFF0000, 0xFF00, 0xFF, AV_PIX_FMT_BGR24},
        {24, 0xFF, 0xFF00, 0xFF0000, AV_PIX_FMT_RGB24},
        {16, 0xF800, 0x07E0, 0x001F, AV_PIX_FMT_RGB565LE},
        {16, 0x001F, 0x07E0, 0xF800, AV_PIX_FMT_BGR565LE},
        {15, 0x7C00, 0x03E0, 0x001F, AV_PIX_FMT_RGB555LE},
        {15, 0x001F, 0x03E0, 0x7C00, AV_PIX_FMT_BGR555LE},
    };
    if (SDL_BYTEORDER != SDL_LIL_ENDIAN) return AV_PIX_FMT_NONE;
    for (const TLayout& L : Layouts)
        if (F->BitsPerPixel == L.Bits && F->Rmask == L.R && F->Gmask == L.G && F->Bmask == L.B)
            return L.Format;
    return AV_PIX_FMT_NONE;
}

// Where pictures go on this surface: the kit converts them into its pixels,
// unless SDL's overlays are in hardware (an XVideo adaptor converts and
// scales by itself) or the kit cannot write the surface.
static void ChooseDisplayPath(TPlayerCore& Core) {
    Core.SurfaceFormat =
        sdl::SDL_LockSurface && sdl::SDL_UnlockSurface ? SurfaceFormatOf(Core.Surface) : AV_PIX_FMT_NONE;
    bool Hardware = false;
    if (TOverlayPtr Probe{sdl::SDL_CreateYUVOverlay(64, 64, SDL_YV12_OVERLAY, Core.Surface)})
        Hardware = Probe->hw_overlay;
    Core.UseOverlay = Hardware || Core.ForceOverlay || Core.SurfaceFormat == AV_PIX_FMT_NONE;
    Core.HardwareOverlay = Hardware;
    Core.DisplayPathChosen = true;
    if (Core.UseOverlay)
        Core.Log(llDebug, "Pictures are shown through %s YUV overlays, in BT.601 at %s range.",
                 Hardware ? "hardware" : "SDL's software", Hardware ? "limited" : "full");
    else
        Core.Log(llDebug, "Pictures are converted to the screen's %s at the size they are shown.",
                 av::av_get_pix_fmt_name(Core.SurfaceFormat));
}

// How a picture is scaled to the size it is shown at: a reduction averages
// (bilinear, widened to the reduction, is as clean as bicubic there and takes
// half the time); an enlargement keeps edges sharp (bicubic).
static int64_t DisplayScalerFlags(const TPictureSlot& Slot, int Width, int Height) {
    return Width <= Slot.Width && Height <= Slot.Height ? SWS_BILINEAR : SWS_BICUBIC;
}

// The pictures cannot be shown (no window, no overlay): the sound plays on
// alone, or, with nothing else, the playback ends. Said once.
void TPresenter::PicturesCannotBeShown(const std::string& Reason) {
    if (DisplayFailed.exchange(true)) return;
    if (P.AudioStream >= 0) {
        Core.ReportPlaybackError(P, Reason, pePictures);
        P.VideoGivenUp = true;
        P.Reader.Wake();
    } else {
        Core.ReportPlaybackError(P, Reason, peMedium);
    }
}

// The picture into the surface's own pixels at Rect, converted and scaled by the kit.
void TPresenter::PresentConverted(TPictureSlot& Slot, SDL_Rect Rect) {
    SDL_Surface* Surface = Core.Surface;
    const int X = std::max<int>(Rect.x, 0), Y = std::max<int>(Rect.y, 0);
    const int W = std::min<int>(Rect.w, Surface->w - X), H = std::min<int>(Rect.h, Surface->h - Y);
    if (W <= 0 || H <= 0) return;
    TLock Guard(Core.DisplayLock);
    if (SDL_MUSTLOCK(Surface) && sdl::SDL_LockSurface(Surface) < 0) return;
    const int Bytes = Surface->format->BytesPerPixel;
    uint8_t* const Dest[4] = {static_cast<uint8_t*>(Surface->pixels) +
                                  static_cast<ptrdiff_t>(Y) * Surface->pitch +
                                  static_cast<ptrdiff_t>(X) * Bytes,
                              nullptr, nullptr, nullptr};
    const int Pitch[4] = {Surface->pitch, 0, 0, 0};
    const bool Ok =
        Core.ScreenScaler.Scale(Slot.Frame.get(), Slot.Colorimetry, Dest, Pitch, Core.SurfaceFormat, W, H,
                                nullptr, DisplayScalerFlags(Slot, W, H));
    if (SDL_MUSTLOCK(Surface)) sdl::SDL_UnlockSurface(Surface);
    if (!Ok) {
        Core.Log(llError, "Cannot convert a %dx%d picture for the screen.", Slot.Width.load(),
                 Slot.Height.load());
        return;
    }
    sdl::SDL_UpdateRect(Surface, X, Y, W, H);
}

// The picture through a YUV overlay, in the matrix and range the overlay
// takes: an XVideo adaptor BT.601 at limited range, unless told otherwise
// (which SDL never does); SDL's software overlays BT.601 at full range.
void TPresenter::PresentOverlay(TPictureSlot& Slot, SDL_Rect Rect) {
    const int Width = Slot.Width, Height = Slot.Height;
    TOverlayPtr& Kept = Core.DisplayOverlay;
    if (Kept && (Kept->w != Width || Kept->h != Height)) Kept.reset();
    if (!Kept) {
        Kept.reset(sdl::SDL_CreateYUVOverlay(Width, Height, SDL_YV12_OVERLAY, Core.Surface));
        if (!Kept || !Kept->pixels[0]) {
            const std::string Why = sdl::SDL_GetError();
            Core.Log(llFatal, "SDL_CreateYUVOverlay() error: %s", Why);
            Kept.reset();
            PicturesCannotBeShown(
                Format("%s: no overlay of %dx%d pixels can be made to show the pictures (%s)", P.MediaName,
                       Width, Height, Why));
            return;
        }
    }
    SDL_Overlay* Overlay = Kept.get();
    const TColorimetry OverlayColorimetry{AVCOL_SPC_BT470BG, !Core.HardwareOverlay, AVCHROMA_LOC_LEFT};
    sdl::SDL_LockYUVOverlay(Overlay);
    TAVPicture Picture = OverlayPicture(Overlay);
    const AVFrame* Frame = Slot.Frame.get();
    const AVColorSpace Matrix = Slot.Colorimetry.Matrix;
    const bool Native = Slot.Colorimetry.FullRange == OverlayColorimetry.FullRange &&
                        (Matrix == AVCOL_SPC_BT470BG || Matrix == AVCOL_SPC_SMPTE170M);
    if (Native) {
        for (int Plane = 0; Plane < 3; ++Plane)
            av::av_image_copy_plane(Picture.data[Plane], Picture.linesize[Plane], Frame->data[Plane],
                                    Frame->linesize[Plane], Plane ? Width / 2 : Width,
                                    Plane ? Height / 2 : Height);
    } else {
        uint8_t* const Dest[4] = {Picture.data[0], Picture.data[1], Picture.data[2], nullptr};
        const int Pitch[4] = {Picture.linesize[0], Picture.linesize[1], Picture.linesize[2], 0};
        if (!Core.OverlayScaler.Scale(Frame, Slot.Colorimetry, Dest, Pitch, AV_PIX_FMT_YUV420P, Width, Height,
                                      &OverlayColorimetry, SWS_BICUBIC))
            Core.Log(llError, "Cannot convert a %dx%d picture for the overlay.", Width, Height);
    }
    // Scalers may read a pixel past a row's end.
    for (int Plane = 0; Plane < 3; ++Plane) {
        const int PlaneWidth = Plane == 0 ? Width : Width / 2;
        const int PlaneHeight = Plane == 0 ? Height : Height / 2;
        const int Pitch = Picture.linesize[Plane];
        if (PlaneWidth <= 0 || PlaneWidth >= Pitch) continue;
        uint8_t* Row = Picture.data[Plane];
        for (int Y = 0; Y < PlaneHeight; ++Y, Row += Pitch) Row[PlaneWidth] = Row[PlaneWidth - 1];
    }
    sdl::SDL_UnlockYUVOverlay(Overlay);
    TLock Guard(Core.DisplayLock);
    sdl::SDL_DisplayYUVOverlay(Overlay, &Rect);
}

void TPresenter::DisplayPicture() {
    const int Index = ReadIndex;
    LastDrawnSlot = Index;
    TPictureSlot& Slot = Ring[Index];
    std::lock_guard<std::mutex> SlotGuard(Slot.Lock);
    if (!Slot.Frame) return;
    if (!Core.DisplayPathChosen) ChooseDisplayPath(Core);
    // Paused, with other settings: the picture is made again before it is drawn.
    if (RefilterRequested.exchange(false) && P.Clock.Paused() && !ReprocessPicture(P, Slot))
        Slot.CellsSignature = LiveCellsSignature();
    ShownCellsSignature = Slot.CellsSignature;
    BlendSubtitle(P, Slot);

    float Aspect = Owner.AspectRatio();
    if ((Aspect < 0 || std::isnan(Aspect)) && AreaWidth > 0 && AreaHeight > 0)
        Aspect = static_cast<float>(AreaWidth) / AreaHeight;
    else if (!(Aspect > 0))
        Aspect = 0;
    SDL_Rect Rect = CalculateDisplayRect(XLeft, YTop, Aspect, Slot.Width, Slot.Height, Slot.SampleAspect,
                                         AreaHeight, AreaWidth);
    {
        TLock Guard(Core.RectLock);
        if (Core.DisplayRect.x != Rect.x || Core.DisplayRect.y != Rect.y || Core.DisplayRect.w != Rect.w ||
            Core.DisplayRect.h != Rect.h)
            Core.DisplayRect = Rect;
    }
    Core.PictureWidth = Slot.Width.load();
    Core.PictureHeight = Slot.Height.load();
    if (Core.UseOverlay)
        PresentOverlay(Slot, Rect);
    else
        PresentConverted(Slot, Rect);
    if (P.Sound.WaitingForPictures() && Slot.Serial == P.VideoQ.Serial()) P.Sound.PictureShownDuringWait();
    if (!FirstShown.exchange(true)) {
        Core.Log(llDebug, "First picture shown %.1f ms after Open.",
                 (av::av_gettime() - P.OpenTime) / 1000.0);
    }
    const SDL_Rect& Last = LastDisplayRect;
    if (Rect.x != Last.x || Rect.y != Last.y || Rect.w != Last.w || Rect.h != Last.h || ForceRefresh) {
        FillBorders(Rect, MapColour(Core.Surface, Owner.BackgroundColor()), true);
        LastDisplayRect = Rect;
    }
}

// The sound's waveform or spectrum in the drawing area.
void TPresenter::DisplayAudio() {
    SDL_Surface* Surface = Core.Surface;
    const int Width = AreaWidth, Height = AreaHeight;
    if (Width <= 0 || Height <= 0) return;
    int Bits = 1;
    while ((1 << Bits) < 2 * Height) ++Bits;
    const int Freqs = 1 << (Bits - 1);
    const int Channels = std::max(P.Sound.DeviceChannels(), 1);
    auto Sample = [&](int Index) { return static_cast<int>(P.Sound.VisualSample(Index)); };

    int IStart;
    if (!P.Clock.Paused()) {
        const int DataUsed = P.ShowMode == TShowMode::Waves ? Width : 2 * Freqs;
        int Delay = P.Sound.UnplayedBytes() / (2 * Channels);
        const int64_t CallbackTime = Core.AudioCallbackTime;
        if (CallbackTime)
            Delay -= static_cast<int>((av::av_gettime() - CallbackTime) * P.Sound.DeviceRate() / 1000000);
        Delay += 2 * DataUsed;
        if (Delay < DataUsed) Delay = DataUsed;
        IStart =
            ((P.Sound.VisualIndex() - Delay * Channels) % SampleRingSize + SampleRingSize) % SampleRingSize;
        if (P.ShowMode == TShowMode::Waves) {
            int HighestDiff = INT_MIN;
            int Best = IStart;
            for (int I = 0; I < 1000; I += Channels) {
                const int Idx = IStart - I;
                const int A = Sample(Idx), B = Sample(Idx + 4 * Channels), C = Sample(Idx + 5 * Channels),
                          D = Sample(Idx + 9 * Channels);
                const int Score = A - D;
                if (HighestDiff < Score && (B ^ C) < 0) {
                    HighestDiff = Score;
                    Best = Idx;
                }
            }
            IStart = ((Best % SampleRingSize) + SampleRingSize) % SampleRingSize;
        }
        LastIStart = IStart;
    } else {
        IStart = LastIStart;
    }

    const Uint32 Background = MapColour(Surface, Owner.BackgroundColor());
    const Uint32 Foreground = MapColour(Surface, Owner.ForegroundColor());
    if (P.ShowMode == TShowMode::Waves) {
        FillRect(Core, Surface, XLeft, YTop, Width, Height, Background, false);
        const int H = Height / Channels;
        const int H2 = H * 9 / 20;
        for (int Ch = 0; Ch < Channels; ++Ch) {
            const int YCentre = YTop + Ch * H + H / 2;
            for (int X = 0; X < Width; ++X) {
                const int Y = (Sample(IStart + Ch + X * Channels) * H2) >> 15;
                if (Y < 0)
                    FillRect(Core, Surface, XLeft + X, YCentre + Y, 1, -Y, Foreground, false);
                else
                    FillRect(Core, Surface, XLeft + X, YCentre, 1, Y, Foreground, false);
            }
        }
        for (int Ch = 1; Ch < Channels; ++Ch)
            FillRect(Core, Surface, XLeft, YTop + Ch * H, Width, 1, Foreground, false);
        TLock Guard(Core.DisplayLock);
        sdl::SDL_UpdateRect(Surface, XLeft, YTop, Width, Height);
        return;
    }

    if (!BackgroundDrawn) {
        FillRect(Core, Surface, XLeft, YTop, Width, Height, Background, true);
        BackgroundDrawn = true;
    }
    const int Shown = std::min(Channels, 2);
    if (Bits != RdftBits) {
        if (Rdft) av::av_rdft_end(Rdft);
        Rdft = av::av_rdft_init(Bits, DFT_R2C);
        RdftBits = Bits;
        RdftData.assign(4 * Freqs, 0.0f);
    }
    if (!Rdft) return;
    float* Data[2] = {RdftData.data(), RdftData.data() + 2 * Freqs};
    for (int Ch = 0; Ch < Shown; ++Ch) {
        for (int X = 0; X < 2 * Freqs; ++X) {
            const double W = static_cast<double>(X - Freqs) / Freqs;
            Data[Ch][X] = static_cast<float>(Sample(IStart + Ch + X * Channels) * (1.0 - W * W));
        }
        av::av_rdft_calc(Rdft, Data[Ch]);
    }
    if (XPos >= Width) XPos = 0;
    for (int Y = 0; Y < Height && Y < Freqs; ++Y) {
        const double Norm = std::sqrt(static_cast<double>(Freqs));
        auto Magnitude = [&](const float* Bins) {
            const double Value = std::hypot(Bins[2 * Y], Bins[2 * Y + 1]);
            return std::min(255, static_cast<int>(std::lround(std::sqrt(Value / Norm))));
        };
        const int A = Magnitude(Data[0]);
        const int B = Shown > 1 ? Magnitude(Data[1]) : A;
        const Uint32 Colour = sdl::SDL_MapRGB(Surface->format, A, B, (A + B) / 2);
        FillRect(Core, Surface, XLeft + XPos, YTop + Height - 1 - Y, 1, 1, Colour, false);
    }
    {
        TLock Guard(Core.DisplayLock);
        sdl::SDL_UpdateRect(Surface, XLeft + XPos, YTop, 1, Height);
    }
    if (!P.Clock.Paused() && ++XPos >= Width) XPos = 0;
}

void TPresenter::DisplayFrame() {
    if (!Core.Surface && OpenSurface(false) < 0) {
        if (P.VideoStream >= 0 && P.ShowMode == TShowMode::Video)
            PicturesCannotBeShown(Format("%s: no window can be opened to show the pictures (%s)", P.MediaName,
                                         std::string(sdl::SDL_GetError())));
        return;
    }
    if (P.AudioStream >= 0 && P.ShowMode != TShowMode::Video)
        DisplayAudio();
    else if (P.VideoStream >= 0)
        DisplayPicture();
}

// While the sound waits for the pictures (at the start, after an exact seek):
// whether the first picture stays up. The sound starts once the decoder is
// ahead of that picture (or a second has passed), or when no picture is coming.
bool TPresenter::PicturesWaitForSound() {
    if (!P.Sound.WaitingForPictures() || P.Clock.Paused() || ForceRefresh) return false;
    constexpr int64_t LongestWait = 1000000;
    const int64_t Now = av::av_gettime(), Shown = P.Sound.WaitPictureShownAt();
    const bool Ahead = Shown != 0 && (Count >= 2 || Now - Shown > LongestWait);
    const bool NoPicture = P.VideoStream < 0 || P.VideoDrained || P.Reader.InputDrained() ||
                           (Shown == 0 && Now - P.Sound.WaitSince() > 3 * LongestWait);
    if (!Ahead && !NoPicture) return Shown != 0;
    // The pictures' timing starts with the sound.
    if (Shown != 0) FrameTimer = WallSeconds();
    P.Sound.EndWaitForPictures();
    return false;
}

void TPresenter::RefreshVideo() {
    // The pictures' timing goes on after a pause from where it stood.
    if (const double Stood = StoodShift.exchange(0)) FrameTimer += Stood;
    if (!P.Clock.Paused() && P.MasterSyncType() == TSyncMaster::External && P.Realtime)
        P.AdjustExternalClockSpeed();
    const bool DisplayEnabled = !Owner.DisableDisplay();
    if (DisplayEnabled && P.ShowMode != TShowMode::Video && P.AudioStream >= 0) DisplayFrame();
    if (P.VideoStream < 0) {
        Core.PositionUpdate(P);
        ForceRefresh = 0;
        return;
    }
    bool Latest = P.FlushToLatest;
    bool ReportPosition = true;
    if (HeldPicture && P.OpenPausedStep == 0 && (!P.Clock.Paused() || P.Step) && Count > 0) {
        // The picture shown while the open waited paused is not shown again.
        NextPicture();
    } else if (ForceRefresh && !HeldPicture) {
        PreviousPicture();
    }
    if (PicturesWaitForSound()) {
        Core.PositionUpdate(P);
        return;
    }
    for (;;) {
        Latest = Latest || P.FlushToLatest;
        if (Count == 0) {
            {
                std::lock_guard<std::mutex> Guard(RingLock);
                if (FrameLastDroppedPts != static_cast<double>(AV_NOPTS_VALUE) &&
                    FrameLastDroppedPts > FrameLastPts) {
                    SetVideoPts(FrameLastDroppedPts, 0);
                    FrameLastDroppedPts = AV_NOPTS_VALUE;
                }
            }
            if (ForceRefresh && DisplayEnabled) DisplayFrame();
            if (ReportPosition) Core.PositionUpdate(P);
            ForceRefresh = 0;
            return;
        }
        TPictureSlot& Slot = Ring[ReadIndex];
        if (P.SkipPictures == TSkipPictures::Queued) Slot.Skip = true;
        if (Slot.Skip) {
            NextPicture();
            continue;
        }
        if (!P.Clock.Paused()) {
            const double LastDuration = Slot.Pts - FrameLastPts;
            if (FrameLastPts != static_cast<double>(AV_NOPTS_VALUE) && LastDuration > 0 &&
                LastDuration < P.MaxFrameDuration)
                FrameLastDuration = LastDuration;
            const double Delay = TargetDelay(P, FrameLastDuration);
            const double Time = WallSeconds();
            if (Time < FrameTimer + Delay) {
                // Not due yet: the refresh timer comes back when it is.
                NextRefreshDue = static_cast<int64_t>((FrameTimer + Delay) * 1000000.0);
                RefreshWake.notify_all();
                return;
            }
            if (Delay > 0) FrameTimer += Delay * std::max(1.0, std::floor((Time - FrameTimer) / Delay));
            {
                std::lock_guard<std::mutex> Guard(RingLock);
                SetVideoPts(Slot.Pts, Slot.Serial);
            }

            // The first picture is never late: it is shown when it is ready.
            if (Count > 1 && !P.Step && FirstShown) {
                const TPictureSlot& Next = Ring[(ReadIndex + 1) % PictureRingSize];
                const double Duration = Next.Pts - Slot.Pts;
                const int FrameDrop = Owner.FrameDrop();
                if (Latest ||
                    ((FrameDrop > 0 || (FrameDrop != 0 && P.MasterSyncType() != TSyncMaster::Video)) &&
                     Time > FrameTimer + Duration && !P.CaptureDevice)) {
                    ++DroppedLate;
                    NextPicture();
                    ReportPosition = false;
                    continue;
                }
            }
        } else {
            std::lock_guard<std::mutex> Guard(RingLock);
            SetVideoPts(Slot.Pts, 0);
        }
        RetireSubtitles(P);
        // Show.
        if (!P.Clock.Paused() && Count > 0) {
            const int64_t Late = std::llround((WallSeconds() - FrameTimer) * 1000000.0);
            LatenessSum += Late;
            if (Late > LatenessMax) LatenessMax = Late;
        }
        ++ShownCount;
        P.SkipPictures = TSkipPictures::None;
        if (DisplayEnabled && P.ShowMode == TShowMode::Video) DisplayFrame();
        if (P.OpenPausedStep == 0)
            NextPicture();
        else
            HeldPicture = true;
        // The next picture is due about a picture later; the refresh that finds it not yet due says when.
        if (!P.Clock.Paused() && FrameLastDuration > 0)
            NextRefreshDue = static_cast<int64_t>((FrameTimer + FrameLastDuration) * 1000000.0);
        if (P.Step && !P.Clock.Paused() && !ForceRefresh) {
            // The step is done: paused again, and the next step is one of its own.
            TogglePause();
            P.Step = false;
        }
        break;
    }
    if (ReportPosition) Core.PositionUpdate(P);
    ForceRefresh = 0;
}

void TPresenter::Resize(int Width, int Height) {
    SDL_Surface* Surface = SetVideoMode(Core, Width, Height, WindowedFlags);
    if (!Surface) {
        Core.Log(llError, "SDL: could not set video mode.");
        return;
    }
    Core.Surface = Surface;
    Owner.SetScreenWidth(Surface->w);
    Owner.SetScreenHeight(Surface->h);
    AreaWidth = Surface->w;
    AreaHeight = Surface->h;
    BackgroundDrawn = false;
    Core.DisplayPathChosen = false;
    ForceRefresh = 1;
    RequestRefresh();
}

// Whether an X connection was lost since SDL's video started (the window
// killed from outside, the display gone): nothing can be shown any more.
static bool DisplayLost(const TPlayerCore& Core) {
    return LostXConnections() != Core.LostDisplaysBefore;
}

// Waits for the next event. The engine's own events wake the loop at once
// (SDL's wait would look only every 10 ms); SDL's window events are taken in
// at least every 10 ms. Once the display is lost no window event can come:
// the engine's own still do (the quit that ends the playback), else the wait
// ends with no event within 10 ms.
static void WaitForEvent(TPlayerCore& Core, SDL_Event& Event) {
    for (;;) {
        if (DisplayLost(Core)) {
            // Only the queue is read: nothing asks the lost display for events.
            if (sdl::SDL_PeepEvents(&Event, 1, SDL_GETEVENT, SDL_ALLEVENTS) == 1 && Event.type != EvWake)
                return;
            Core.LoopWake.WaitFor(10);
            Core.LoopWake.ResetEvent();
            if (sdl::SDL_PeepEvents(&Event, 1, SDL_GETEVENT, SDL_ALLEVENTS) == 1 && Event.type != EvWake)
                return;
            Event = SDL_Event{};
            return;
        }
        if (sdl::SDL_PeepEvents(&Event, 1, SDL_GETEVENT, SDL_ALLEVENTS) == 1) {
            if (Event.type != EvWake) return;
            continue;
        }
        Core.LoopWake.WaitFor(10);
        Core.LoopWake.ResetEvent();
        if (sdl::SDL_PeepEvents(&Event, 1, SDL_PEEKEVENT, SDL_ALLEVENTS) != 1) {
            SDL_Event Wake{};
            Wake.type = EvWake;
            sdl::SDL_PushEvent(&Wake);
        }
        // Returns at once (the queue is not empty), after SDL took its window's events in.
        if (sdl::SDL_WaitEvent(&Event) == 1 && Event.type != EvWake) return;
    }
}

double TargetDelay(TPlaybackState& S, double Delay) {
    if (S.MasterSyncType() == TSyncMaster::Video) return Delay;
    const double Diff = S.Clock.VideoNow() - S.MasterClockNow();
    if (!(std::fabs(Diff) < NoSyncThreshold)) return Delay;
    const double Threshold = std::max(Delay, SyncThresholdMin);
    if (Diff <= -Threshold) return 0;
    if (Diff >= Threshold) return 2 * Delay;
    // Less than a picture away: the next picture moves by a quarter of the
    // difference, so that pictures settle within a refresh of the master
    // clock instead of drifting up to a picture's duration from it, without
    // taking the clock's own jitter on as uneven pictures.
    if (std::fabs(Diff) >= SyncThresholdMin) return std::clamp(Delay + Diff / 4, 0.0, 2 * Delay);
    return Delay;
}

SDL_Rect CalculateDisplayRect(int XLeft, int YTop, float Aspect, int SlotWidth, int SlotHeight,
                              AVRational SampleAspect, int AreaHeight, int AreaWidth) {
    if (!(Aspect > 0)) {
        float Ratio = SampleAspect.num == 0 ? 0.0f : static_cast<float>(::av_q2d(SampleAspect));
        if (!(Ratio > 0)) Ratio = 1.0f;
        Aspect = SlotHeight > 0 ? static_cast<float>(SlotWidth) * Ratio / SlotHeight : 1.0f;
    }
    int Height = AreaHeight;
    int Width = static_cast<int>(std::floor(static_cast<float>(Height) * Aspect)) & ~1;
    if (Width > AreaWidth) {
        Width = AreaWidth;
        Height = static_cast<int>(std::floor(static_cast<float>(Width) / Aspect)) & ~1;
    }
    const int X = XLeft + (AreaWidth - Width) / 2;
    const int Y = YTop + (AreaHeight - Height) / 2;
    SDL_Rect Rect;
    Rect.x = static_cast<Sint16>(X);
    Rect.y = static_cast<Sint16>(Y);
    Rect.w = static_cast<Uint16>(std::max(Width, 1));
    Rect.h = static_cast<Uint16>(std::max(Height, 1));
    return Rect;
}

int TPresenter::OpenSurface(bool Force) {
    int Width, Height;
    const bool Full = Owner.FullScreen() && Core.FullScreenWidth > 0;
    if (Full) {
        Width = Core.FullScreenWidth;
        Height = Core.FullScreenHeight;
    } else if (Owner.ScreenWidth() >= 1 && Owner.ScreenHeight() >= 1) {
        Width = Owner.ScreenWidth();
        Height = Owner.ScreenHeight();
    } else if (const TPictureSlot& Slot = Ring[ReadIndex]; Slot.Width > 0) {
        const SDL_Rect Rect =
            CalculateDisplayRect(0, 0, 0, Slot.Width, Slot.Height, Slot.SampleAspect, Slot.Height, INT_MAX);
        Width = Rect.w & ~1;
        Height = Rect.h & ~1;
    } else {
        Width = 640;
        Height = 480;
    }
    if (Core.Surface && Core.Surface->w == AreaWidth && Core.Surface->h == AreaHeight && AreaWidth == Width &&
        AreaHeight == Height && !Force)
        return 0;
    SDL_Surface* Surface = SetVideoMode(Core, Width, Height, Full ? FullScreenFlags : WindowedFlags);
    if (!Surface) {
        Core.Log(llError, "SDL: could not set video mode.");
        return -1;
    }
    Core.Surface = Surface;
    if (!Core.HostWindow) sdl::SDL_WM_SetCaption("RADedizi", "RADedizi");
    AreaWidth = Surface->w;
    AreaHeight = Surface->h;
    BackgroundDrawn = false;
    Core.DisplayPathChosen = false;
    LastDisplayRect = SDL_Rect{0, 0, 0, 0};
    FillRect(Core, Surface, XLeft, YTop, AreaWidth, AreaHeight, MapColour(Surface, Owner.BackgroundColor()),
             true);
    return 0;
}

void TPresenter::TogglePause() {
    if (Core.SeekDone.WaitFor(250) == wrTimeout) Core.SeekDone.SetEvent();
    if (P.Clock.Paused()) {
        // The host's thread: the play thread moves the frame timer on at its next refresh.
        StoodShift.fetch_add(P.Clock.Resume(!P.Reader.PauseUnsupported()));
    } else {
        if (P.VideoStream >= 0 && Core.VideoFrame.WaitFor(250) == wrTimeout) Core.VideoFrame.SetEvent();
        P.Clock.Pause();
    }
    RequestRefresh();
}

void TPresenter::TimerBody() {
    // The longest sleep while a picture is due later, or while paused: what
    // the timer is woken for (a pause, a seek, a redraw) wakes it at once.
    constexpr int64_t LongestSleep = 20000;
    std::unique_lock<std::mutex> Lock(RefreshWaitLock);
    int64_t Wake = av::av_gettime();
    while (!P.AbortRequest) {
        const int64_t Now = av::av_gettime();
        const bool Visualising = P.AudioStream >= 0 && P.ShowMode != TShowMode::Video;
        // A paused picture follows the live cells: a changed value makes it again.
        if (P.Clock.Paused() && P.VideoStream >= 0 && FirstShown && !RefilterRequested &&
            LiveCellsSignature() != ShownCellsSignature) {
            RefilterRequested = true;
            ForceRefresh = 1;
            Wake = 0;
            continue;
        }
        const bool Wanted =
            !P.Clock.Paused() || ForceRefresh || P.SkipPictures != TSkipPictures::None || P.OpenPausedStep;
        if (Now >= Wake) {
            if (!RefreshPending && Wanted) {
                RefreshPending = 1;
                NextRefreshDue = 0;
                Core.PostEvent(EvRefresh, &P);
            }
            Wake = Now + (Visualising ? Owner.RdftSpeed() * 1000LL : Wanted ? 5000LL : LongestSleep);
        }
        // A picture due at a known time: the timer sleeps until then, not a period at a time.
        const int64_t Due = NextRefreshDue;
        if (Due > Now && !Visualising) Wake = std::min(Due, Now + LongestSleep);
        if (Wake > Now) RefreshWake.wait_for(Lock, std::chrono::microseconds(Wake - Now));
        if (RefreshRequested.exchange(false)) Wake = 0;
    }
}

TPresenter::TPresenter(TPlaybackState& Playback) : P(Playback), Core(Playback.Core), Owner(Playback.Owner) {}

TPresenter::~TPresenter() {
    StopTimer();
    if (Rdft) av::av_rdft_end(Rdft);
}

void TPresenter::WaitForRoom(const std::function<bool()>& Leave) {
    std::unique_lock<std::mutex> Guard(RingLock);
    RingChanged.wait(Guard, [&] { return Count < 2 || Leave(); });
}

void TPresenter::Queue() {
    WriteIndex = (WriteIndex + 1) % PictureRingSize;
    std::lock_guard<std::mutex> Guard(RingLock);
    ++Count;
}

void TPresenter::SkipQueued(const std::function<bool()>& Leave) {
    std::unique_lock<std::mutex> Guard(RingLock);
    for (TPictureSlot& Slot : Ring) Slot.Skip = true;
    // The display takes the skipped pictures out at its next refresh, now.
    RequestRefresh();
    while (Count > 0 && !Leave()) RingChanged.wait_for(Guard, std::chrono::milliseconds(10));
    FrameLastPts = AV_NOPTS_VALUE;
    FrameLastDuration = 0;
    FrameTimer = WallSeconds();
    StoodShift = 0;
    FrameLastDroppedPts = AV_NOPTS_VALUE;
}

void TPresenter::WakeDecoder() {
    { std::lock_guard<std::mutex> Guard(RingLock); }
    RingChanged.notify_all();
}

bool TPresenter::DropIfLate(double Pts, double ClockDiff, double FilterDelay) {
    std::lock_guard<std::mutex> Guard(RingLock);
    if (FrameLastPts == static_cast<double>(AV_NOPTS_VALUE)) return false;
    const double PtsDiff = Pts - FrameLastPts;
    if (!(std::fabs(ClockDiff) < NoSyncThreshold && PtsDiff > 0 && PtsDiff < NoSyncThreshold &&
          ClockDiff + PtsDiff - FilterDelay < 0))
        return false;
    FrameLastDroppedPos = -1;
    FrameLastDroppedPts = Pts;
    ++DroppedEarly;
    return true;
}

void TPresenter::Refresh() {
    RefreshVideo();
    RefreshPending = 0;
}

void TPresenter::Redraw() {
    ForceRefresh = 1;
    RequestRefresh();
}

void TPresenter::RequestRefresh() {
    RefreshRequested = true;
    RefreshWake.notify_all();
}

bool TPresenter::StartTimer() {
    return StartThread(Timer, [this] { TimerBody(); });
}

void TPresenter::StopTimer() {
    RefreshWake.notify_all();
    JoinThread(Timer);
}

void EventLoop(TPlayerCore& Core) {
    Core.EventLoopStarted = true;
    for (;;) {
        SDL_Event Event{};
        WaitForEvent(Core, Event);
        std::unique_lock<std::mutex> Lock(Core.EventLoopLock);
        TPlaybackState* S = Core.State;
        if (!S || Core.WakePending) {
            Core.ClosePlayback();
            return;
        }
        // The window was killed from outside or the display went away: its
        // connection is lost, nothing can be shown any more.
        if (Event.type != EvQuit && DisplayLost(Core))
            Core.ReportPlaybackError(
                *S,
                Format("%s: the connection to the display was lost (the window was closed from outside)",
                       S->MediaName),
                peMedium);
        switch (Event.type) {
            case SDL_QUIT:
            case EvQuit:
                Core.ClosePlayback();
                return;
            case SDL_VIDEORESIZE:
                S->Display.Resize(Event.resize.w, Event.resize.h);
                break;
            case SDL_VIDEOEXPOSE:
            case EvRedraw:
                S->Display.Redraw();
                break;
            case EvSurface:
                S->Display.OpenSurface(true);
                S->Display.Redraw();
                break;
            case EvRefresh:
                S->Display.Refresh();
                break;
            case SDL_KEYDOWN:
                if (Core.Owner.OnKey && !Core.Destroying) {
                    Lock.unlock();
                    Core.Owner.OnKey(&Core.Owner, Event.key.keysym.sym, Event.key.keysym.mod,
                                     Event.key.keysym.unicode);
                }
                break;
            default:
                break;
        }
    }
}

TRect WindowRectToPicture(TPlayerCore& Core, const TRect& Rect) {
    TRect R = Rect;
    if (R.Left > R.Right) std::swap(R.Left, R.Right);
    if (R.Top > R.Bottom) std::swap(R.Top, R.Bottom);
    if (!Core.State) return TRect{};
    SDL_Rect Shown;
    {
        TLock Guard(Core.RectLock);
        Shown = Core.DisplayRect;
    }
    if (Shown.w == 0 || Shown.h == 0) return TRect{};
    R.Left = std::clamp(R.Left, static_cast<int>(Shown.x), Shown.x + Shown.w) - Shown.x;
    R.Right = std::clamp(R.Right, static_cast<int>(Shown.x), Shown.x + Shown.w) - Shown.x;
    R.Top = std::clamp(R.Top, static_cast<int>(Shown.y), Shown.y + Shown.h) - Shown.y;
    R.Bottom = std::clamp(R.Bottom, static_cast<int>(Shown.y), Shown.y + Shown.h) - Shown.y;
    const int OW = Core.PictureWidth, OH = Core.PictureHeight;
    if (OW > 0 && OH > 0) {
        R.Left = R.Left * OW / Shown.w;
        R.Right = R.Right * OW / Shown.w;
        R.Top = R.Top * OH / Shown.h;
        R.Bottom = R.Bottom * OH / Shown.h;
    }
    return R;
}

}  // namespace corvane
