// Pictures in a host window: a Qt native widget under a private X display,
// read back to see what the player drew where.
#include <corvane/DVDPlugIn.h>
#include <corvane/VideoFilters.h>
#include <corvane/qt/BitmapImage.h>
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <atomic>
#include <cstdlib>
#include <mutex>

#include "PlayerClips.h"
#include "PlayerTestSupport.h"

using namespace corvane;
using namespace corvane::test;

namespace {

// A native window that Qt never paints over: the player draws into it.
class TVideoPanel : public QWidget {
  public:
    TVideoPanel() {
        setAttribute(Qt::WA_NativeWindow);
        setAttribute(Qt::WA_PaintOnScreen);
        setAttribute(Qt::WA_NoSystemBackground);
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    QPaintEngine* paintEngine() const override { return nullptr; }
};

enum TColour { cRed, cGreen, cBlue, cYellow, cBlack, cWhite, cMagenta, cOther };

TColour ColourOf(QRgb P) {
    struct TRef {
        TColour C;
        int R, G, B;
    };
    static const TRef Refs[] = {{cRed, 255, 0, 0},      {cGreen, 0, 255, 0}, {cBlue, 0, 0, 255},
                                {cYellow, 255, 255, 0}, {cBlack, 0, 0, 0},   {cWhite, 255, 255, 255},
                                {cMagenta, 160, 0, 160}};
    for (const TRef& R : Refs)
        if (std::abs(qRed(P) - R.R) < 48 && std::abs(qGreen(P) - R.G) < 48 && std::abs(qBlue(P) - R.B) < 48)
            return R.C;
    return cOther;
}

const TRGBColor Magenta{160, 0, 160};

class PlayerWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(LoadPlayerLibraries(Player)) << Player.LastErrorText();
        Player.SetTriggerEventInMainThread(false);
        Events.Attach(Player);
    }
    void TearDown() override { Player.Stop(true); }

    void Show(int Width, int Height) {
        Panel.setGeometry(0, 0, Width, Height);
        Panel.show();
        WaitUntil(
            [&] {
                QCoreApplication::processEvents();
                return Panel.windowHandle() && Panel.windowHandle()->isExposed();
            },
            5000);
    }
    QImage Grab() {
        QCoreApplication::processEvents();
        return QGuiApplication::primaryScreen()->grabWindow(Panel.winId()).toImage();
    }
    // Waits until the window shows what Check accepts; the last picture read otherwise.
    template <class F>
    QImage WaitForScreen(F Check, int TimeoutMs = 5000) {
        QImage Image;
        WaitUntil(
            [&] {
                Image = Grab();
                return !Image.isNull() && Check(Image);
            },
            TimeoutMs);
        return Image;
    }
    // The picture counter's index in a picture shown at Rect of the window; -1 when it cannot be read.
    static int IndexIn(const QImage& Image, const QRect& Rect) {
        int Index = 0;
        const int Y = Rect.top() + Rect.height() / 2;
        for (int Bit = 0; Bit < fixtures::IndexBits; ++Bit) {
            const int X = Rect.left() + (2 * Bit + 1) * Rect.width() / (2 * fixtures::IndexBits);
            const TColour C = ColourOf(Image.pixel(X, Y));
            if (C != cWhite && C != cBlack) return -1;
            Index = Index * 2 + (C == cWhite);
        }
        return Index;
    }
    int ShownIndex(int Expected, const QRect& Rect) {
        return IndexIn(WaitForScreen([&](const QImage& I) { return IndexIn(I, Rect) == Expected; }), Rect);
    }

    TSDLDrivers Drivers{true};
    TVideoPanel Panel;
    TPlayerEvents Events;  // outlives the player, which reports to it
    TRADedizi Player;
};

}  // namespace

// The picture fills the window, keeps its shape or takes a forced one; the
// rest is the background colour. A change while paused is drawn at once.
TEST_F(PlayerWindow, AspectModesAndBorders) {
    Show(480, 480);
    Player.SetBackgroundColor(Magenta);
    ASSERT_TRUE(Player.Open(Fixture("index.mkv"), Panel.winId(), true)) << Player.LastErrorText();
    EXPECT_EQ(Player.ScreenWidth(), 480);
    EXPECT_EQ(Player.ScreenHeight(), 480);
    struct TCase {
        float Aspect;
        QRect Picture;  // where the picture lies in the window
    };
    const TCase Cases[] = {
        {0, QRect(0, 60, 480, 360)},      // its own shape, 4:3
        {-1, QRect(0, 0, 480, 480)},      // stretched
        {2.0f, QRect(0, 120, 480, 240)},  // forced 2:1
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Aspect);
        Player.SetAspectRatio(C.Aspect);
        const QRect& R = C.Picture;
        auto Quadrant = [&](const QImage& I, int Col, int Row) {
            return ColourOf(
                I.pixel(R.left() + R.width() * (1 + 2 * Col) / 4, R.top() + R.height() * (1 + 4 * Row) / 8));
        };
        const QImage Image = WaitForScreen([&](const QImage& I) {
            return Quadrant(I, 0, 0) == cRed && Quadrant(I, 1, 0) == cGreen && Quadrant(I, 0, 1) == cBlue &&
                   Quadrant(I, 1, 1) == cYellow &&
                   (R.top() == 0 || (ColourOf(I.pixel(240, R.top() - 4)) == cMagenta &&
                                     ColourOf(I.pixel(240, R.bottom() + 4)) == cMagenta));
        });
        EXPECT_EQ(Quadrant(Image, 0, 0), cRed);
        EXPECT_EQ(Quadrant(Image, 1, 0), cGreen);
        EXPECT_EQ(Quadrant(Image, 0, 1), cBlue);
        EXPECT_EQ(Quadrant(Image, 1, 1), cYellow);
        if (R.top() > 0) {
            EXPECT_EQ(ColourOf(Image.pixel(240, R.top() - 4)), cMagenta);
            EXPECT_EQ(ColourOf(Image.pixel(240, R.bottom() + 4)), cMagenta);
        }
        EXPECT_EQ(IndexIn(Image, R), 0);
        // A selection on the window in picture pixels.
        const TRect Selected =
            Player.WindowRectToPicture(TRect{R.right() + 1, R.bottom() + 1, R.left(), R.top()});
        EXPECT_EQ(Selected, (TRect{0, 0, 320, 240}));
    }
}

// Open paused reports psPlay then psPause with the first picture; each step shows exactly the next one.
TEST_F(PlayerWindow, OpenPausedAndStepShowOnePictureEach) {
    Show(320, 240);
    const QRect Whole(0, 0, 320, 240);
    ASSERT_TRUE(Player.Open(Fixture("index.mkv"), Panel.winId(), true)) << Player.LastErrorText();
    ASSERT_TRUE(Events.WaitState(psPause));
    const std::vector<TPlayState> Opening = Events.States();
    ASSERT_GE(Opening.size(), 2u);
    EXPECT_EQ(Opening[0], psPlay);
    EXPECT_EQ(Opening[1], psPause);
    EXPECT_EQ(ShownIndex(0, Whole), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(IndexIn(Grab(), Whole), 0);  // paused: stays
    for (int Expected = 1; Expected <= 3; ++Expected) {
        Player.Step();
        EXPECT_EQ(ShownIndex(Expected, Whole), Expected);
        EXPECT_TRUE(WaitUntil([&] { return Player.Paused(); }, 2000));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(IndexIn(Grab(), Whole), Expected);
    }
    EXPECT_TRUE(Events.WaitState(psStep, 1000, 3));
    int64_t Pts = 0;
    TBitmap* Frame = Player.CurrentFrame(Pts);
    EXPECT_EQ(Pts, 120000);
    EXPECT_EQ(Frame->Width(), 320);
}

TEST_F(PlayerWindow, SeekWhilePausedShowsTheTarget) {
    Show(320, 240);
    const QRect Whole(0, 0, 320, 240);
    ASSERT_TRUE(Player.Open(Fixture("index.mkv"), Panel.winId(), true)) << Player.LastErrorText();
    ASSERT_EQ(ShownIndex(0, Whole), 0);
    Player.Seek(0, true, 2000000);
    EXPECT_EQ(ShownIndex(50, Whole), 50);
    EXPECT_TRUE(Player.Paused());
    Player.Seek(AVSEEK_FLAG_BACKWARD, true, 1000000);
    EXPECT_EQ(ShownIndex(25, Whole), 25);
    // And playing on from there.
    Player.TogglePause();
    EXPECT_TRUE(Events.WaitPosition(1500000));
    EXPECT_FALSE(Player.Paused());
}

// The hooks see every picture before it is shown; what the bitmap hook draws
// is what the window shows.
TEST_F(PlayerWindow, HooksSeeEveryPictureAndTheirChangesAreShown) {
    Show(320, 240);
    std::mutex Lock;
    std::vector<int64_t> FramePts;
    int BitmapCalls = 0;
    Player.SetFrameDrop(0);
    Player.SetVideoHook(true);
    Player.SetFrameHook(true);
    Player.OnVideoHook = [&](TObject*, TBitmap* Bitmap, int64_t, bool& Update) {
        // The top-left quadrant goes black.
        for (int Y = 0; Y < Bitmap->Height() / 2; ++Y)
            std::fill_n(Bitmap->ScanLine(Y), Bitmap->Width() / 2 * Bitmap->BitsPerPixel() / 8, 0);
        Update = true;
        std::lock_guard<std::mutex> Guard(Lock);
        ++BitmapCalls;
    };
    Player.OnFrameHook = [&](TObject*, PAVPicture Picture, int Format, int Width, int Height, int64_t Pts) {
        EXPECT_EQ(Format, AV_PIX_FMT_YUV420P);
        EXPECT_EQ(Width, 320);
        EXPECT_EQ(Height, 240);
        EXPECT_NE(Picture->data[0], nullptr);
        std::lock_guard<std::mutex> Guard(Lock);
        FramePts.push_back(Pts);
    };
    ASSERT_TRUE(Player.Open(Fixture("index.mkv"), Panel.winId())) << Player.LastErrorText();
    const QImage Image = WaitForScreen([](const QImage& I) {
        return ColourOf(I.pixel(240, 30)) == cGreen && ColourOf(I.pixel(80, 30)) == cBlack;
    });
    EXPECT_EQ(ColourOf(Image.pixel(80, 30)), cBlack);
    EXPECT_EQ(ColourOf(Image.pixel(240, 30)), cGreen);
    EXPECT_EQ(ColourOf(Image.pixel(80, 200)), cBlue);
    ASSERT_TRUE(Events.WaitState(psEnd, 15000));
    std::lock_guard<std::mutex> Guard(Lock);
    ASSERT_EQ(FramePts.size(), 100u);
    EXPECT_EQ(BitmapCalls, 100);
    for (size_t I = 0; I < FramePts.size(); ++I) EXPECT_EQ(FramePts[I], static_cast<int64_t>(I) * 40000);
}

// The DVD title's subtitle, a white box, is shown from 0.5 s to 2.5 s.
TEST_F(PlayerWindow, DVDSubtitleAppearsAndDisappearsAtItsTimes) {
    ASSERT_TRUE(LoadDVDPlugIn(CORVANE_PLUGIN_DIR)) << DVDPlugInError();
    Show(720, 576);
    Player.SetAspectRatio(-1);
    ASSERT_TRUE(Player.Open(
        "opendvd:" + std::string(CORVANE_DVD_DIR) + "/dvd.iso|Title=1,AudioID=0x80,SubtitleID=0x20",
        Panel.winId()))
        << Player.LastErrorText();
    EXPECT_GE(Player.SubtitleStreamIndex(), 0);
    auto BoxAt = [&](int64_t Position) {
        EXPECT_TRUE(WaitUntil([&] { return Player.CurrentPosition() >= Position; }, 10000));
        return ColourOf(Grab().pixel(360, 490)) == cWhite;
    };
    EXPECT_FALSE(BoxAt(200000));
    EXPECT_TRUE(BoxAt(1200000));
    EXPECT_TRUE(BoxAt(2000000));
    EXPECT_FALSE(BoxAt(3000000));
}

// Text subtitles are drawn legibly: white letters with a black outline near the bottom.
TEST_F(PlayerWindow, TextSubtitleIsDrawn) {
    Show(320, 240);
    ASSERT_TRUE(Player.Open(Fixture("subtitled.mkv"), Panel.winId())) << Player.LastErrorText();
    ASSERT_EQ(Player.SubtitleStreamIndex(), 2);
    // The outline's black pixels below the picture's middle, away from its black bar.
    auto OutlinePixels = [&](int64_t Position) {
        EXPECT_TRUE(WaitUntil([&] { return Player.CurrentPosition() >= Position; }, 10000));
        const QImage Image = Grab();
        int N = 0;
        for (int Y = 150; Y < 240; ++Y)
            for (int X = 40; X < 270; ++X) N += ColourOf(Image.pixel(X, Y)) == cBlack;
        return N;
    };
    EXPECT_LT(OutlinePixels(100000), 10);
    EXPECT_GT(OutlinePixels(350000), 200);  // "First cue"
    EXPECT_LT(OutlinePixels(780000), 10);
    EXPECT_GT(OutlinePixels(1000000), 200);  // "Second cue"
}

// Sound without pictures is drawn as its waveform, which follows the sound.
TEST_F(PlayerWindow, SoundOnlyShowsItsWaveform) {
    Show(320, 240);
    ASSERT_TRUE(Player.Open(Fixture("tone.wav"), Panel.winId())) << Player.LastErrorText();
    ASSERT_EQ(Player.VideoStreamIndex(), -1);
    // White strokes on black in both channels' bands, each around its centre line.
    auto Strokes = [](const QImage& I, int Top, int Bottom) {
        int N = 0;
        for (int Y = Top; Y < Bottom; ++Y)
            for (int X = 0; X < I.width(); X += 4) N += ColourOf(I.pixel(X, Y)) == cWhite;
        return N;
    };
    const QImage First = WaitForScreen(
        [&](const QImage& I) { return Strokes(I, 10, 110) > 200 && Strokes(I, 130, 230) > 200; });
    EXPECT_GT(Strokes(First, 10, 110), 200);
    EXPECT_GT(Strokes(First, 130, 230), 200);
    EXPECT_GT(Strokes(First, 0, 240) * 2, 0);
    EXPECT_EQ(ColourOf(First.pixel(5, 2)), cBlack);  // the top of the first band: the wave stays within 45 %
    // Redrawn as the sound goes on.
    const QImage Later = WaitForScreen([&](const QImage& I) { return I != First; }, 2000);
    EXPECT_NE(Later, First);
}

// The host's window grows: the surface follows it and the picture is fitted in.
TEST_F(PlayerWindow, WindowResizeFollowedOnRequest) {
    Show(320, 240);
    ASSERT_TRUE(Player.Open(Fixture("index.mkv"), Panel.winId(), true)) << Player.LastErrorText();
    ASSERT_EQ(ShownIndex(0, QRect(0, 0, 320, 240)), 0);
    Panel.resize(640, 360);
    WaitUntil([&] { return Grab().width() == 640; }, 2000);
    Player.UpdateScreenPosition();
    EXPECT_TRUE(WaitUntil([&] { return Player.ScreenWidth() == 640 && Player.ScreenHeight() == 360; }, 3000));
    // 4:3 in 16:9: 480 wide, 80-pixel borders on the sides.
    EXPECT_EQ(ShownIndex(0, QRect(80, 0, 480, 360)), 0);
    const QImage Image = Grab();
    EXPECT_EQ(ColourOf(Image.pixel(40, 180)), cBlack);
    EXPECT_EQ(ColourOf(Image.pixel(600, 180)), cBlack);
}

// A window exposed while paused shows the picture again once the host asks for it.
TEST_F(PlayerWindow, RedrawWhilePaused) {
    Show(320, 240);
    const QRect Whole(0, 0, 320, 240);
    ASSERT_TRUE(Player.Open(Fixture("index.mkv"), Panel.winId(), true)) << Player.LastErrorText();
    ASSERT_EQ(ShownIndex(0, Whole), 0);
    TPlaybackState* S = StateOf(Player);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int Shown = S->Display.PicturesShown();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(S->Display.PicturesShown(), Shown);  // paused: nothing is drawn
    Player.Redraw();
    EXPECT_TRUE(WaitUntil([&] { return S->Display.PicturesShown() == Shown + 1; }, 2000));
    EXPECT_EQ(ShownIndex(0, Whole), 0);  // the same picture again
    EXPECT_TRUE(Player.Paused());
}

// Show mode 3 draws the sound's spectrum column by column: the tone's lines stand out.
TEST_F(PlayerWindow, SoundSpectrum) {
    Show(320, 240);
    Player.SetShowMode(3);
    ASSERT_TRUE(Player.Open(Fixture("tone.wav"), Panel.winId())) << Player.LastErrorText();
    // After a few columns: bright pixels in the drawn columns, the rest still the background.
    const QImage Image = WaitForScreen([](const QImage& I) {
        int Bright = 0;
        for (int Y = 0; Y < I.height(); ++Y) Bright += qGray(I.pixel(3, Y)) > 100;
        return Bright > 0;
    });
    int Bright = 0, Right = 0;
    for (int Y = 0; Y < Image.height(); ++Y) {
        Bright += qGray(Image.pixel(3, Y)) > 100;
        Right += qGray(Image.pixel(310, Y)) > 0;
    }
    EXPECT_GT(Bright, 0);
    EXPECT_LT(Bright, Image.height() / 4);  // lines, not a wash
    EXPECT_EQ(Right, 0);
}

// Full screen switched while playing, in SDL's own window: the surface takes
// the screen's size, and back.
TEST_F(PlayerWindow, FullScreenSwitchedWhilePlaying) {
    ASSERT_TRUE(Player.Open(Fixture("index.mkv"), 0, true)) << Player.LastErrorText();
    TPlaybackState* S = StateOf(Player);
    TPlayerCore& Core = TPlayerTestAccess::Core(Player);
    ASSERT_TRUE(WaitUntil([&] { return S->Display.Width() == 320; }));
    EXPECT_EQ(Core.FullScreenWidth, 1280);
    EXPECT_EQ(Core.FullScreenHeight, 1024);
    Player.SetFullScreen(true);
    EXPECT_TRUE(WaitUntil([&] { return S->Display.Width() == 1280 && S->Display.Height() == 1024; }));
    Player.SetFullScreen(false);
    EXPECT_TRUE(WaitUntil([&] { return S->Display.Width() == 320 && S->Display.Height() == 240; }));
}

namespace {

struct TLevels {
    int R, G, B;
};

TLevels LevelsOf(QRgb P) {
    return {qRed(P), qGreen(P), qBlue(P)};
}

int Distance(const TLevels& A, const TLevels& B) {
    return std::max({std::abs(A.R - B.R), std::abs(A.G - B.G), std::abs(A.B - B.B)});
}

std::string Text(const TLevels& L) {
    return "(" + std::to_string(L.R) + "," + std::to_string(L.G) + "," + std::to_string(L.B) + ")";
}

}  // namespace

// The primaries and secondaries of clips made with BT.709 and BT.601, at full
// and limited range (and an untagged HD clip, BT.709 by its size), shown within
// two levels of their exact conversion; the capture agrees with the screen.
// Both ways to the screen: converted by the kit, and through a YUV overlay.
TEST_F(PlayerWindow, ColourPatchesShownAsTheirClipsSay) {
    for (const bool Overlay : {false, true}) {
        for (const fixtures::TPatchClip& Clip : fixtures::PatchClips()) {
            SCOPED_TRACE(Clip.Name + (Overlay ? " through an overlay" : " converted by the kit"));
            const int Width = 480, Height = 480 * Clip.Height / Clip.Width;
            Show(Width, Height);
            TPlayerTestAccess::Core(Player).ForceOverlay = Overlay;
            ASSERT_TRUE(Player.Open(Fixture(Clip.Name), Panel.winId(), true)) << Player.LastErrorText();
            TLevels Expected[fixtures::PatchCount];
            for (int I = 0; I < fixtures::PatchCount; ++I)
                fixtures::PatchReference(I, Clip.Matrix, Clip.FullRange, Expected[I].R, Expected[I].G,
                                         Expected[I].B);
            auto At = [&](const QImage& Image, int I) {
                int X, Y;
                fixtures::PatchCentre(I, Image.width(), Image.height(), X, Y);
                return LevelsOf(Image.pixel(X, Y));
            };
            constexpr int Tolerance = 2;
            int64_t Pts = -1;
            ASSERT_TRUE(WaitUntil([&] {
                Player.CurrentFrame(Pts);
                return Pts >= 0;
            }));
            const QImage Screen = WaitForScreen([&](const QImage& I) {
                for (int P = 0; P < fixtures::PatchCount; ++P)
                    if (Distance(At(I, P), Expected[P]) > Tolerance) return false;
                return true;
            });
            const QImage Captured =
                BitmapToImage(*Player.CurrentFrame(Pts))
                    .scaled(Width, Height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            for (int P = 0; P < fixtures::PatchCount; ++P) {
                SCOPED_TRACE(fixtures::Patches[P].Name);
                EXPECT_LE(Distance(At(Screen, P), Expected[P]), Tolerance)
                    << Text(At(Screen, P)) << " shown, " << Text(Expected[P]) << " expected";
                EXPECT_LE(Distance(At(Captured, P), At(Screen, P)), 2)
                    << Text(At(Captured, P)) << " captured, " << Text(At(Screen, P)) << " shown";
            }
            Player.Stop(true);
        }
    }
}

// The scaler is built once for each size the pictures are shown at, not per picture.
TEST_F(PlayerWindow, ScalerBuiltOncePerSize) {
    Show(320, 240);
    const TPictureScaler& Scaler = TPlayerTestAccess::Core(Player).ScreenScaler;
    const int Before = Scaler.Builds();
    ASSERT_TRUE(Player.Open(Fixture("index.mkv"), Panel.winId())) << Player.LastErrorText();
    TPlaybackState* S = StateOf(Player);
    ASSERT_TRUE(WaitUntil([&] { return S->Display.PicturesShown() > 10; }));
    EXPECT_EQ(Scaler.Builds(), Before + 1);
    Panel.resize(640, 360);
    WaitUntil([&] { return Grab().width() == 640; }, 2000);
    Player.UpdateScreenPosition();
    ASSERT_TRUE(WaitUntil([&] { return Player.ScreenWidth() == 640; }, 3000));
    const int Shown = S->Display.PicturesShown();
    ASSERT_TRUE(WaitUntil([&] { return S->Display.PicturesShown() > Shown + 10; }));
    EXPECT_EQ(Scaler.Builds(), Before + 2);
}

// Exact seeks show the picture on the screen at their target, between key
// pictures four seconds apart; a seek without the flag still lands on a key
// picture. An exact start does the same.
TEST_F(PlayerWindow, ExactSeekShowsThePictureAtItsTarget) {
    Show(320, 240);
    const QRect Whole(0, 0, 320, 240);
    ASSERT_TRUE(Player.Open(Fixture("sparse-index.mkv"), Panel.winId(), true)) << Player.LastErrorText();
    ASSERT_EQ(ShownIndex(0, Whole), 0);
    struct TCase {
        int Flags;
        int64_t Target;
        int Index;  // the picture shown then (25 a second)
    };
    const TCase Cases[] = {
        {sfExact, 3100000, 77},               // between two pictures: the one on the screen then
        {sfExact, 5000000, 125},              // at a picture's start
        {sfExact | sfBackward, 1000000, 25},  // backwards
        {sfExact, 7990000, 199},              // the last picture
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Target);
        Player.Seek(C.Flags, true, C.Target);
        EXPECT_EQ(ShownIndex(C.Index, Whole), C.Index);
        int64_t Pts = 0;
        Player.CurrentFrame(Pts);
        EXPECT_EQ(Pts, C.Index * 40000);
    }
    // Without the flag: a key picture.
    Player.Seek(0, true, 3100000);
    const int Key =
        IndexIn(WaitForScreen([&](const QImage& I) { return IndexIn(I, Whole) % 100 == 0; }), Whole);
    EXPECT_TRUE(Key == 0 || Key == 100) << Key;
    Player.Stop(true);

    Player.SetStartTime(6500000);
    Player.SetStartSeekFlags(sfExact);
    ASSERT_TRUE(Player.Open(Fixture("sparse-index.mkv"), Panel.winId(), true)) << Player.LastErrorText();
    EXPECT_EQ(ShownIndex(162, Whole), 162);
}

// After an exact seek nothing of before the target is shown or played: the
// pictures the hooks see start at the target's, the sound exactly at it.
// A file without sound follows the wall clock: after a pause it goes on at its
// own pace from the picture it stood at.
TEST_F(PlayerWindow, PausedWithoutSoundGoesOnAtItsPace) {
    Show(320, 240);
    const QRect Whole(0, 0, 320, 240);
    Player.SetDisableAudio(true);
    ASSERT_TRUE(Player.Open(Fixture("index.mkv"), Panel.winId())) << Player.LastErrorText();
    ASSERT_EQ(ShownIndex(30, Whole), 30);
    Player.Pause();
    ASSERT_TRUE(WaitUntil([&] { return Player.Paused(); }, 2000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int Stood = IndexIn(Grab(), Whole);
    ASSERT_GE(Stood, 30);
    Player.TogglePause();
    // 25 pictures a second: a second later the window is most of 25 on.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const int Shown = IndexIn(Grab(), Whole);
    EXPECT_GE(Shown, Stood + 18) << "from " << Stood;
    EXPECT_LE(Shown, Stood + 32) << "from " << Stood;
}

TEST_F(PlayerWindow, ExactSeekPlaysNothingBeforeItsTarget) {
    Show(320, 240);
    std::mutex Lock;
    std::vector<int64_t> Pictures, Sounds;
    // The hooks below write into these locals: the playback ends before they go.
    struct TStopFirst {
        TRADedizi& Player;
        ~TStopFirst() { Player.Stop(true); }
    } StopFirst{Player};
    Player.SetFrameHook(true);
    Player.SetAudioHook(true);
    Player.OnFrameHook = [&](TObject*, PAVPicture, int, int, int, int64_t Pts) {
        std::lock_guard<std::mutex> Guard(Lock);
        Pictures.push_back(Pts);
    };
    Player.OnAudioHook = [&](TObject*, int64_t Pts, uint8_t*, int, int, int) {
        std::lock_guard<std::mutex> Guard(Lock);
        Sounds.push_back(Pts);
    };
    ASSERT_TRUE(Player.Open(Fixture("sparse-index.mkv"), Panel.winId())) << Player.LastErrorText();
    ASSERT_TRUE(Events.WaitPosition(500000));
    Player.Pause();
    const int64_t Target = 6030000;  // picture 150 is on the screen then
    Player.Seek(sfExact, true, Target);
    EXPECT_EQ(ShownIndex(150, QRect(0, 0, 320, 240)), 150);
    {
        std::lock_guard<std::mutex> Guard(Lock);
        Pictures.clear();
        Sounds.clear();
    }
    Player.TogglePause();
    ASSERT_TRUE(Events.WaitPosition(6500000));
    std::lock_guard<std::mutex> Guard(Lock);
    ASSERT_FALSE(Pictures.empty());
    ASSERT_FALSE(Sounds.empty());
    EXPECT_GT(Pictures.front(), 6000000);  // what follows the target's picture
    for (int64_t Pts : Pictures) EXPECT_GE(Pts, 6000000);
    EXPECT_NEAR(Sounds.front(), Target, 100);  // the sound begins at the target itself
    for (int64_t Pts : Sounds) EXPECT_GE(Pts, Target);
}

// A switch to another picture stream goes on from the picture playing, at
// its pace (the new stream has key pictures 4 s apart: not from the last one).
TEST_F(PlayerWindow, PictureStreamSwitchGoesOnFromThePicturePlaying) {
    Show(320, 240);
    const QRect Whole(0, 0, 320, 240);
    ASSERT_TRUE(Player.Open(Fixture("two-pictures.mkv"), Panel.winId())) << Player.LastErrorText();
    ASSERT_EQ(Player.VideoStreamIndex(), 0);
    ASSERT_TRUE(Events.WaitPosition(1500000));
    ASSERT_TRUE(Player.SetVideoStreamIndex(2)) << Player.LastErrorText();
    EXPECT_EQ(Player.AudioStreamIndex(), 1);
    // The index shown follows the position, which keeps going.
    for (int Check = 0; Check < 3; ++Check) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const int Shown =
            IndexIn(WaitForScreen([&](const QImage& I) { return IndexIn(I, Whole) >= 0; }), Whole);
        const int Expected = int(Player.CurrentPosition() / 40000);
        EXPECT_NEAR(Shown, Expected, 4) << "check " << Check;
        EXPECT_GT(Shown, 37);
    }
}

// Subtitles switched off and on again during a cue show that cue again.
TEST_F(PlayerWindow, SubtitleStreamSwitchedBackShowsTheCueInProgress) {
    Show(320, 240);
    ASSERT_TRUE(Player.Open(Fixture("subtitled.mkv"), Panel.winId())) << Player.LastErrorText();
    auto OutlinePixels = [&] {
        const QImage Image = Grab();
        int N = 0;
        for (int Y = 150; Y < 240; ++Y)
            for (int X = 40; X < 270; ++X) N += ColourOf(Image.pixel(X, Y)) == cBlack;
        return N;
    };
    ASSERT_TRUE(WaitUntil([&] { return Player.CurrentPosition() >= 950000; }));
    ASSERT_TRUE(Player.SetSubtitleStreamIndex(-1));
    EXPECT_TRUE(WaitUntil([&] { return OutlinePixels() < 10; }, 2000));
    ASSERT_TRUE(Player.SetSubtitleStreamIndex(2));
    EXPECT_TRUE(WaitUntil([&] { return OutlinePixels() > 200; }, 2000)) << "\"Second cue\" again";
    EXPECT_LT(Player.CurrentPosition(), 1400000);
}

// While paused, a change of the flip, of a live cell of the kit's filters or
// of a hook is shown at once: the picture is made again from its decoded one.
TEST_F(PlayerWindow, PausedPictureShowsChangedSettingsAtOnce) {
    ASSERT_TRUE(register_eq_filter(true));
    TLiveCell Brightness{0};
    constexpr int32_t CellId = 7301;
    ASSERT_TRUE(register_live_cell(CellId, Brightness));
    Show(320, 240);
    Player.SetVideoFilters("nativeeq=0:0:" + std::to_string(CellId) + ":0");
    Player.OnVideoHook = [](TObject*, TBitmap* Bitmap, int64_t, bool& Update) {
        for (int Y = 0; Y < Bitmap->Height() / 2; ++Y)
            std::fill_n(Bitmap->ScanLine(Y), Bitmap->Width() / 2 * Bitmap->BitsPerPixel() / 8, 0);
        Update = true;
    };
    ASSERT_TRUE(Player.Open(Fixture("index.mkv"), Panel.winId(), true)) << Player.LastErrorText();
    const QPoint TopLeft(80, 30), BottomLeft(80, 200);
    WaitForScreen([&](const QImage& I) { return ColourOf(I.pixel(TopLeft)) == cRed; });
    ASSERT_TRUE(Player.Paused());

    Player.SetVerticalFlip(true);  // blue comes up
    EXPECT_EQ(ColourOf(WaitForScreen([&](const QImage& I) {
                           return ColourOf(I.pixel(TopLeft)) == cBlue;
                       }).pixel(TopLeft)),
              cBlue);
    Player.SetVerticalFlip(false);
    const int Dark = qGray(
        WaitForScreen([&](const QImage& I) { return ColourOf(I.pixel(TopLeft)) == cRed; }).pixel(TopLeft));

    Brightness = 60;
    const QImage Brighter =
        WaitForScreen([&](const QImage& I) { return qGray(I.pixel(TopLeft)) > Dark + 40; });
    EXPECT_GT(qGray(Brighter.pixel(TopLeft)), Dark + 40);
    Brightness = 0;
    WaitForScreen([&](const QImage& I) { return qGray(I.pixel(TopLeft)) < Dark + 10; });

    Player.SetVideoHook(true);  // the top-left quarter goes black
    const QImage Hooked =
        WaitForScreen([&](const QImage& I) { return ColourOf(I.pixel(TopLeft)) == cBlack; });
    EXPECT_EQ(ColourOf(Hooked.pixel(TopLeft)), cBlack);
    EXPECT_EQ(ColourOf(Hooked.pixel(BottomLeft)), cBlue);
    EXPECT_TRUE(Player.Paused());
    EXPECT_EQ(IndexIn(Hooked, QRect(0, 0, 320, 240)), 0);  // still the first picture
    Player.Stop(true);
    unregister_live_cell(CellId);
}
