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

namespace corvane {
namespace {

constexpr Uint32 WindowedFlags = 277;  // hardware surface, asynchronous blit, resizable, acceleration
constexpr Uint32 FullScreenFlags =
    0x80000105;  // full screen, hardware surface, asynchronous blit, acceleration
constexpr double SyncThresholdMin = 0.01;

Uint32 MapColour(SDL_Surface* Surface, TRGBColor Colour) {
    return sdl::SDL_MapRGB(Surface->format, Colour.Red, Colour.Green, Colour.Blue);
}

void FillRect(TPlayerCore& Core, SDL_Surface* Surface, int X, int Y, int W, int H, Uint32 Colour,
              bool Update) {
    SDL_Rect Rect{static_cast<Sint16>(X), static_cast<Sint16>(Y), static_cast<Uint16>(std::max(W, 0)),
                  static_cast<Uint16>(std::max(H, 0))};
    sdl::SDL_FillRect(Surface, &Rect, Colour);
    if (Update && W > 0 && H > 0) {
        TLock Guard(Core.DisplayLock);
        sdl::SDL_UpdateRect(Surface, X, Y, W, H);
    }
}

void FillBorders(TPlayerCore& Core, TPlaybackState& S, const SDL_Rect& Rect, Uint32 Colour, bool Update) {
    SDL_Surface* Surface = Core.Surface;
    const int X = Rect.x - S.XLeft, Y = Rect.y - S.YTop, W = Rect.w, H = Rect.h;
    const int Left = std::max(X, 0);
    const int Right = std::max(S.Width - W - X, 0);
    const int Top = std::max(Y, 0);
    const int Bottom = std::max(S.Height - H - Y, 0);
    FillRect(Core, Surface, S.XLeft, S.YTop, Left, S.Height, Colour, Update);
    FillRect(Core, Surface, S.XLeft + S.Width - Right, S.YTop, Right, S.Height, Colour, Update);
    FillRect(Core, Surface, S.XLeft + Left, S.YTop, S.Width - Left - Right, Top, Colour, Update);
    FillRect(Core, Surface, S.XLeft + Left, S.YTop + S.Height - Bottom, S.Width - Left - Right, Bottom,
             Colour, Update);
}

// The surface at the display's depth; a display of fewer than 16 bits (a
// palette) cannot show YUV overlays, so such a surface is made 32 bits deep.
SDL_Surface* SetVideoMode(TPlayerCore& Core, int Width, int Height, Uint32 Flags) {
    TLock Guard(Core.DisplayLock);
    SDL_Surface* Surface = sdl::SDL_SetVideoMode(Width, Height, 0, Flags);
    if (Surface && Surface->format->BitsPerPixel < 16)
        Surface = sdl::SDL_SetVideoMode(Width, Height, 32, Flags);
    return Surface;
}

void SetVideoPts(TPlaybackState& S, double Pts, int64_t Pos, int Serial) {
    S.Clock.SetVideo(Pts);
    S.VideoCurrentPos = Pos;
    S.FrameLastPts = Pts;
    if (Serial == S.VideoQ.Serial()) S.Clock.ResyncExternal(Pts);
}

void NextPicture(TPlaybackState& S) {
    S.HeldPicture = false;
    S.PictQRIndex = (S.PictQRIndex + 1) % PictureRingSize;
    {
        std::lock_guard<std::mutex> Guard(S.PictQLock);
        --S.PictQSize;
    }
    S.PictQChanged.notify_one();
}

void PreviousPicture(TPlaybackState& S) {
    const int Previous = (S.PictQRIndex + PictureRingSize - 1) % PictureRingSize;
    TPictureSlot& Slot = S.PictQ[Previous];
    if (!Slot.Filled || Slot.Skip) return;
    {
        std::lock_guard<std::mutex> Guard(S.PictQLock);
        if (S.PictQSize < PictureRingSize - 1) {
            S.PictQRIndex = Previous;
            ++S.PictQSize;
        }
    }
    S.PictQChanged.notify_one();
}

// The libraries' format of a surface's pixels; AV_PIX_FMT_NONE for one the kit does not write.
AVPixelFormat SurfaceFormatOf(const SDL_Surface* Surface) {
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
void ChooseDisplayPath(TPlayerCore& Core) {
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
int64_t DisplayScalerFlags(const TPictureSlot& Slot, int Width, int Height) {
    return Width <= Slot.Width && Height <= Slot.Height ? SWS_BILINEAR : SWS_BICUBIC;
}

// The pictures cannot be shown (no window, no overlay): the sound plays on
// alone, or, with nothing else, the playback ends. Said once.
void PicturesCannotBeShown(TPlaybackState& S, const std::string& Reason) {
    if (S.DisplayFailed.exchange(true)) return;
    if (S.AudioStream >= 0) {
        S.Core.ReportPlaybackError(S, Reason, pePictures);
        S.VideoGivenUp = true;
        S.SignalContinueRead();
    } else {
        S.Core.ReportPlaybackError(S, Reason, peMedium);
    }
}

// The picture into the surface's own pixels at Rect, converted and scaled by the kit.
void PresentConverted(TPlaybackState& S, TPictureSlot& Slot, SDL_Rect Rect) {
    TPlayerCore& Core = S.Core;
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
void PresentOverlay(TPlaybackState& S, TPictureSlot& Slot, SDL_Rect Rect) {
    TPlayerCore& Core = S.Core;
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
                S, Format("%s: no overlay of %dx%d pixels can be made to show the pictures (%s)", S.MediaName,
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

void DisplayPicture(TPlaybackState& S) {
    TPlayerCore& Core = S.Core;
    const int Index = S.PictQRIndex;
    S.LastDrawnSlot = Index;
    TPictureSlot& Slot = S.PictQ[Index];
    std::lock_guard<std::mutex> SlotGuard(Slot.Lock);
    if (!Slot.Frame) return;
    if (!Core.DisplayPathChosen) ChooseDisplayPath(Core);
    // Paused, with other settings: the picture is made again before it is drawn.
    if (S.RefilterRequested.exchange(false) && S.Clock.Paused() && !ReprocessPicture(S, Slot))
        Slot.CellsSignature = LiveCellsSignature();
    S.ShownCellsSignature = Slot.CellsSignature;
    BlendSubtitle(S, Slot);

    float Aspect = S.Owner.AspectRatio();
    if ((Aspect < 0 || std::isnan(Aspect)) && S.Width > 0 && S.Height > 0)
        Aspect = static_cast<float>(S.Width) / S.Height;
    else if (!(Aspect > 0))
        Aspect = 0;
    SDL_Rect Rect = CalculateDisplayRect(S.XLeft, S.YTop, Aspect, Slot.Width, Slot.Height, Slot.SampleAspect,
                                         S.Height, S.Width);
    {
        TLock Guard(Core.RectLock);
        if (Core.DisplayRect.x != Rect.x || Core.DisplayRect.y != Rect.y || Core.DisplayRect.w != Rect.w ||
            Core.DisplayRect.h != Rect.h)
            Core.DisplayRect = Rect;
    }
    Core.PictureWidth = Slot.Width.load();
    Core.PictureHeight = Slot.Height.load();
    if (Core.UseOverlay)
        PresentOverlay(S, Slot, Rect);
    else
        PresentConverted(S, Slot, Rect);
    if (S.Sound.WaitingForPictures() && Slot.Serial == S.VideoQ.Serial()) S.Sound.PictureShownDuringWait();
    if (!S.FirstPictureShown.exchange(true)) {
        Core.Log(llDebug, "First picture shown %.1f ms after Open.",
                 (av::av_gettime() - S.OpenTime) / 1000.0);
    }
    const SDL_Rect& Last = S.LastDisplayRect;
    if (Rect.x != Last.x || Rect.y != Last.y || Rect.w != Last.w || Rect.h != Last.h || S.ForceRefresh) {
        FillBorders(Core, S, Rect, MapColour(Core.Surface, S.Owner.BackgroundColor()), true);
        S.LastDisplayRect = Rect;
    }
}

// The sound's waveform or spectrum in the drawing area.
void DisplayAudio(TPlaybackState& S) {
    TPlayerCore& Core = S.Core;
    SDL_Surface* Surface = Core.Surface;
    const int Width = S.Width, Height = S.Height;
    if (Width <= 0 || Height <= 0) return;
    int RdftBits = 1;
    while ((1 << RdftBits) < 2 * Height) ++RdftBits;
    const int Freqs = 1 << (RdftBits - 1);
    const int Channels = std::max(S.Sound.DeviceChannels(), 1);
    auto Sample = [&](int Index) { return static_cast<int>(S.Sound.VisualSample(Index)); };

    int IStart;
    if (!S.Clock.Paused()) {
        const int DataUsed = S.ShowMode == TShowMode::Waves ? Width : 2 * Freqs;
        int Delay = S.Sound.UnplayedBytes() / (2 * Channels);
        const int64_t CallbackTime = Core.AudioCallbackTime;
        if (CallbackTime)
            Delay -= static_cast<int>((av::av_gettime() - CallbackTime) * S.Sound.DeviceRate() / 1000000);
        Delay += 2 * DataUsed;
        if (Delay < DataUsed) Delay = DataUsed;
        IStart =
            ((S.Sound.VisualIndex() - Delay * Channels) % SampleRingSize + SampleRingSize) % SampleRingSize;
        if (S.ShowMode == TShowMode::Waves) {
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
        S.LastIStart = IStart;
    } else {
        IStart = S.LastIStart;
    }

    const Uint32 Background = MapColour(Surface, S.Owner.BackgroundColor());
    const Uint32 Foreground = MapColour(Surface, S.Owner.ForegroundColor());
    if (S.ShowMode == TShowMode::Waves) {
        FillRect(Core, Surface, S.XLeft, S.YTop, Width, Height, Background, false);
        const int H = Height / Channels;
        const int H2 = H * 9 / 20;
        for (int Ch = 0; Ch < Channels; ++Ch) {
            const int YCentre = S.YTop + Ch * H + H / 2;
            for (int X = 0; X < Width; ++X) {
                const int Y = (Sample(IStart + Ch + X * Channels) * H2) >> 15;
                if (Y < 0)
                    FillRect(Core, Surface, S.XLeft + X, YCentre + Y, 1, -Y, Foreground, false);
                else
                    FillRect(Core, Surface, S.XLeft + X, YCentre, 1, Y, Foreground, false);
            }
        }
        for (int Ch = 1; Ch < Channels; ++Ch)
            FillRect(Core, Surface, S.XLeft, S.YTop + Ch * H, Width, 1, Foreground, false);
        TLock Guard(Core.DisplayLock);
        sdl::SDL_UpdateRect(Surface, S.XLeft, S.YTop, Width, Height);
        return;
    }

    if (!S.BackgroundDrawn) {
        FillRect(Core, Surface, S.XLeft, S.YTop, Width, Height, Background, true);
        S.BackgroundDrawn = true;
    }
    const int Shown = std::min(Channels, 2);
    if (RdftBits != S.RdftBits) {
        if (S.Rdft) av::av_rdft_end(S.Rdft);
        S.Rdft = av::av_rdft_init(RdftBits, DFT_R2C);
        S.RdftBits = RdftBits;
        S.RdftData.assign(4 * Freqs, 0.0f);
    }
    if (!S.Rdft) return;
    float* Data[2] = {S.RdftData.data(), S.RdftData.data() + 2 * Freqs};
    for (int Ch = 0; Ch < Shown; ++Ch) {
        for (int X = 0; X < 2 * Freqs; ++X) {
            const double W = static_cast<double>(X - Freqs) / Freqs;
            Data[Ch][X] = static_cast<float>(Sample(IStart + Ch + X * Channels) * (1.0 - W * W));
        }
        av::av_rdft_calc(S.Rdft, Data[Ch]);
    }
    if (S.XPos >= Width) S.XPos = 0;
    for (int Y = 0; Y < Height && Y < Freqs; ++Y) {
        const double Norm = std::sqrt(static_cast<double>(Freqs));
        auto Magnitude = [&](const float* Bins) {
            const double Value = std::hypot(Bins[2 * Y], Bins[2 * Y + 1]);
            return std::min(255, static_cast<int>(std::lround(std::sqrt(Value / Norm))));
        };
        const int A = Magnitude(Data[0]);
        const int B = Shown > 1 ? Magnitude(Data[1]) : A;
        const Uint32 Colour = sdl::SDL_MapRGB(Surface->format, A, B, (A + B) / 2);
        FillRect(Core, Surface, S.XLeft + S.XPos, S.YTop + Height - 1 - Y, 1, 1, Colour, false);
    }
    {
        TLock Guard(Core.DisplayLock);
        sdl::SDL_UpdateRect(Surface, S.XLeft + S.XPos, S.YTop, 1, Height);
    }
    if (!S.Clock.Paused() && ++S.XPos >= Width) S.XPos = 0;
}

void DisplayFrame(TPlaybackState& S) {
    if (!S.Core.Surface && OpenSurface(S, false) < 0) {
        if (S.VideoStream >= 0 && S.ShowMode == TShowMode::Video)
            PicturesCannotBeShown(S, Format("%s: no window can be opened to show the pictures (%s)",
                                            S.MediaName, std::string(sdl::SDL_GetError())));
        return;
    }
    if (S.AudioStream >= 0 && S.ShowMode != TShowMode::Video)
        DisplayAudio(S);
    else if (S.VideoStream >= 0)
        DisplayPicture(S);
}

// While the sound waits for the pictures (at the start, after an exact seek):
// whether the first picture stays up. The sound starts once the decoder is
// ahead of that picture (or a second has passed), or when no picture is coming.
bool PicturesWaitForSound(TPlaybackState& S) {
    if (!S.Sound.WaitingForPictures() || S.Clock.Paused() || S.ForceRefresh) return false;
    constexpr int64_t LongestWait = 1000000;
    const int64_t Now = av::av_gettime(), Shown = S.Sound.WaitPictureShownAt();
    const bool Ahead = Shown != 0 && (S.PictQSize >= 2 || Now - Shown > LongestWait);
    const bool NoPicture = S.VideoStream < 0 || S.VideoDrained || S.EndDrained ||
                           (Shown == 0 && Now - S.Sound.WaitSince() > 3 * LongestWait);
    if (!Ahead && !NoPicture) return Shown != 0;
    // The pictures' timing starts with the sound.
    if (Shown != 0) S.FrameTimer = WallSeconds();
    S.Sound.EndWaitForPictures();
    return false;
}

void RefreshVideo(TPlaybackState& S) {
    TPlayerCore& Core = S.Core;
    TCustomPlayer& Owner = S.Owner;
    if (!S.Clock.Paused() && S.MasterSyncType() == TSyncMaster::External && S.Realtime)
        S.AdjustExternalClockSpeed();
    const bool DisplayEnabled = !Owner.DisableDisplay();
    if (DisplayEnabled && S.ShowMode != TShowMode::Video && S.AudioStream >= 0) DisplayFrame(S);
    if (S.VideoStream < 0) {
        Core.PositionUpdate(S);
        S.ForceRefresh = 0;
        return;
    }
    bool Latest = S.FlushToLatest != 0;
    bool ReportPosition = true;
    if (S.HeldPicture && S.OpenPausedStep == 0 && (!S.Clock.Paused() || S.Step) && S.PictQSize > 0) {
        // The picture shown while the open waited paused is not shown again.
        NextPicture(S);
    } else if (S.ForceRefresh && !S.HeldPicture) {
        PreviousPicture(S);
    }
    if (PicturesWaitForSound(S)) {
        Core.PositionUpdate(S);
        return;
    }
    for (;;) {
        Latest = Latest || S.FlushToLatest != 0;
        if (S.PictQSize == 0) {
            {
                std::lock_guard<std::mutex> Guard(S.PictQLock);
                if (S.FrameLastDroppedPts != static_cast<double>(AV_NOPTS_VALUE) &&
                    S.FrameLastDroppedPts > S.FrameLastPts) {
                    SetVideoPts(S, S.FrameLastDroppedPts, S.FrameLastDroppedPos, 0);
                    S.FrameLastDroppedPts = AV_NOPTS_VALUE;
                }
            }
            if (S.ForceRefresh && DisplayEnabled) DisplayFrame(S);
            if (ReportPosition) Core.PositionUpdate(S);
            S.ForceRefresh = 0;
            return;
        }
        TPictureSlot& Slot = S.PictQ[S.PictQRIndex];
        if (S.SkipPictures == 1) Slot.Skip = true;
        if (Slot.Skip) {
            NextPicture(S);
            continue;
        }
        if (!S.Clock.Paused()) {
            const double LastDuration = Slot.Pts - S.FrameLastPts;
            if (S.FrameLastPts != static_cast<double>(AV_NOPTS_VALUE) && LastDuration > 0 &&
                LastDuration < S.MaxFrameDuration)
                S.FrameLastDuration = LastDuration;
            const double Delay = TargetDelay(S, S.FrameLastDuration);
            const double Time = WallSeconds();
            if (Time < S.FrameTimer + Delay) {
                // Not due yet: the refresh timer comes back when it is.
                S.NextRefreshDue = static_cast<int64_t>((S.FrameTimer + Delay) * 1000000.0);
                S.RefreshWake.notify_all();
                return;
            }
            if (Delay > 0) S.FrameTimer += Delay * std::max(1.0, std::floor((Time - S.FrameTimer) / Delay));
            {
                std::lock_guard<std::mutex> Guard(S.PictQLock);
                SetVideoPts(S, Slot.Pts, Slot.Pos, Slot.Serial);
            }

            // The first picture is never late: it is shown when it is ready.
            if (S.PictQSize > 1 && !S.Step && S.FirstPictureShown) {
                const TPictureSlot& Next = S.PictQ[(S.PictQRIndex + 1) % PictureRingSize];
                const double Duration = Next.Pts - Slot.Pts;
                const int FrameDrop = Owner.FrameDrop();
                if (Latest ||
                    ((FrameDrop > 0 || (FrameDrop != 0 && S.MasterSyncType() != TSyncMaster::Video)) &&
                     Time > S.FrameTimer + Duration && !S.CaptureDevice)) {
                    ++S.FrameDropsLate;
                    NextPicture(S);
                    ReportPosition = false;
                    continue;
                }
            }
        } else {
            std::lock_guard<std::mutex> Guard(S.PictQLock);
            SetVideoPts(S, Slot.Pts, Slot.Pos, 0);
        }
        RetireSubtitles(S);
        // Show.
        if (!S.Clock.Paused() && S.PictQSize > 0) {
            const int64_t Late = std::llround((WallSeconds() - S.FrameTimer) * 1000000.0);
            S.SumLateness += Late;
            if (Late > S.MaxLateness) S.MaxLateness = Late;
        }
        ++S.PicturesShown;
        S.SkipPictures = 0;
        if (DisplayEnabled && S.ShowMode == TShowMode::Video) DisplayFrame(S);
        if (S.OpenPausedStep == 0)
            NextPicture(S);
        else
            S.HeldPicture = true;
        // The next picture is due about a picture later; the refresh that finds it not yet due says when.
        if (!S.Clock.Paused() && S.FrameLastDuration > 0)
            S.NextRefreshDue = static_cast<int64_t>((S.FrameTimer + S.FrameLastDuration) * 1000000.0);
        if (S.Step && !S.Clock.Paused() && !S.ForceRefresh) {
            // The step is done: paused again, and the next step is one of its own.
            TogglePauseState(S);
            S.Step = 0;
        }
        break;
    }
    if (ReportPosition) Core.PositionUpdate(S);
    S.ForceRefresh = 0;
}

void HandleResize(TPlaybackState& S, int Width, int Height) {
    TPlayerCore& Core = S.Core;
    SDL_Surface* Surface = SetVideoMode(Core, Width, Height, WindowedFlags);
    if (!Surface) {
        Core.Log(llError, "SDL: could not set video mode.");
        return;
    }
    Core.Surface = Surface;
    S.Owner.SetScreenWidth(Surface->w);
    S.Owner.SetScreenHeight(Surface->h);
    S.Width = Surface->w;
    S.Height = Surface->h;
    S.BackgroundDrawn = false;
    Core.DisplayPathChosen = false;
    S.ForceRefresh = 1;
    S.RequestRefresh();
}

// Whether an X connection was lost since SDL's video started (the window
// killed from outside, the display gone): nothing can be shown any more.
bool DisplayLost(const TPlayerCore& Core) {
    return LostXConnections() != Core.LostDisplaysBefore;
}

// Waits for the next event. The engine's own events wake the loop at once
// (SDL's wait would look only every 10 ms); SDL's window events are taken in
// at least every 10 ms. A lost display ends the wait with no event.
void WaitForEvent(TPlayerCore& Core, SDL_Event& Event) {
    for (;;) {
        if (DisplayLost(Core)) {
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

}  // namespace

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

int OpenSurface(TPlaybackState& S, bool Force) {
    TPlayerCore& Core = S.Core;
    TCustomPlayer& Owner = S.Owner;
    int Width, Height;
    const bool Full = Owner.FullScreen() && Core.FullScreenWidth > 0;
    if (Full) {
        Width = Core.FullScreenWidth;
        Height = Core.FullScreenHeight;
    } else if (Owner.ScreenWidth() >= 1 && Owner.ScreenHeight() >= 1) {
        Width = Owner.ScreenWidth();
        Height = Owner.ScreenHeight();
    } else if (const TPictureSlot& Slot = S.PictQ[S.PictQRIndex]; Slot.Width > 0) {
        const SDL_Rect Rect =
            CalculateDisplayRect(0, 0, 0, Slot.Width, Slot.Height, Slot.SampleAspect, Slot.Height, INT_MAX);
        Width = Rect.w & ~1;
        Height = Rect.h & ~1;
    } else {
        Width = 640;
        Height = 480;
    }
    if (Core.Surface && Core.Surface->w == S.Width && Core.Surface->h == S.Height && S.Width == Width &&
        S.Height == Height && !Force)
        return 0;
    SDL_Surface* Surface = SetVideoMode(Core, Width, Height, Full ? FullScreenFlags : WindowedFlags);
    if (!Surface) {
        Core.Log(llError, "SDL: could not set video mode.");
        return -1;
    }
    Core.Surface = Surface;
    if (!Core.HostWindow) sdl::SDL_WM_SetCaption("RADedizi", "RADedizi");
    S.Width = Surface->w;
    S.Height = Surface->h;
    S.BackgroundDrawn = false;
    Core.DisplayPathChosen = false;
    S.LastDisplayRect = SDL_Rect{0, 0, 0, 0};
    FillRect(Core, Surface, S.XLeft, S.YTop, S.Width, S.Height, MapColour(Surface, Owner.BackgroundColor()),
             true);
    return 0;
}

void TogglePauseState(TPlaybackState& S) {
    TPlayerCore& Core = S.Core;
    if (Core.SeekDone.WaitFor(250) == wrTimeout) Core.SeekDone.SetEvent();
    if (S.Clock.Paused()) {
        S.FrameTimer += S.Clock.Resume(S.ReadPauseReturn != AVERROR(ENOSYS));
    } else {
        if (S.VideoStream >= 0 && Core.VideoFrame.WaitFor(250) == wrTimeout) Core.VideoFrame.SetEvent();
        S.Clock.Pause();
    }
    S.RequestRefresh();
}

void RefreshTimerBody(TPlaybackState& S) {
    // The longest sleep while a picture is due later, or while paused: what
    // the timer is woken for (a pause, a seek, a redraw) wakes it at once.
    constexpr int64_t LongestSleep = 20000;
    std::unique_lock<std::mutex> Lock(S.RefreshWaitLock);
    int64_t Wake = av::av_gettime();
    while (!S.AbortRequest) {
        const int64_t Now = av::av_gettime();
        const bool Visualising = S.AudioStream >= 0 && S.ShowMode != TShowMode::Video;
        // A paused picture follows the live cells: a changed value makes it again.
        if (S.Clock.Paused() && S.VideoStream >= 0 && S.FirstPictureShown && !S.RefilterRequested &&
            LiveCellsSignature() != S.ShownCellsSignature) {
            S.RefilterRequested = true;
            S.ForceRefresh = 1;
            Wake = 0;
            continue;
        }
        const bool Wanted = !S.Clock.Paused() || S.ForceRefresh || S.SkipPictures || S.OpenPausedStep;
        if (Now >= Wake) {
            if (!S.RefreshPending && Wanted) {
                S.RefreshPending = 1;
                S.NextRefreshDue = 0;
                S.Core.PostEvent(EvRefresh, &S);
            }
            Wake = Now + (Visualising ? S.Owner.RdftSpeed() * 1000LL : Wanted ? 5000LL : LongestSleep);
        }
        // A picture due at a known time: the timer sleeps until then, not a period at a time.
        const int64_t Due = S.NextRefreshDue;
        if (Due > Now && !Visualising) Wake = std::min(Due, Now + LongestSleep);
        if (Wake > Now) S.RefreshWake.wait_for(Lock, std::chrono::microseconds(Wake - Now));
        if (S.RefreshRequested.exchange(false)) Wake = 0;
    }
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
                HandleResize(*S, Event.resize.w, Event.resize.h);
                break;
            case SDL_VIDEOEXPOSE:
            case EvRedraw:
                S->ForceRefresh = 1;
                S->RequestRefresh();
                break;
            case EvSurface:
                OpenSurface(*S, true);
                S->ForceRefresh = 1;
                S->RequestRefresh();
                break;
            case EvRefresh:
                RefreshVideo(*S);
                S->RefreshPending = 0;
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
