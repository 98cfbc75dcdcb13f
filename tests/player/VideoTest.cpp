// The video path without a window (SDL's dummy display): the pictures the
// player holds are read back with CurrentFrame.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "PlayerClips.h"
#include "PlayerTestSupport.h"
#include "player/PictureScaler.h"

using namespace corvane;
using namespace corvane::test;

namespace {

class Video : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(LoadPlayerLibraries(Player)) << Player.LastErrorText();
        Player.SetTriggerEventInMainThread(false);
        Events.Attach(Player);
    }
    void TearDown() override { Player.Stop(true); }

    // The 32-bit pixel of the shown picture as (R, G, B).
    static std::array<int, 3> Pixel(const TBitmap& Bitmap, int X, int Y) {
        const uint8_t* P = Bitmap.ScanLine(Y) + X * 4;
        return {P[2], P[1], P[0]};
    }
    static bool IsRed(const std::array<int, 3>& C) { return C[0] > 200 && C[1] < 60 && C[2] < 60; }
    static bool IsBlue(const std::array<int, 3>& C) { return C[0] < 60 && C[1] < 60 && C[2] > 200; }
    // The picture counter's index in the shown picture, -1 when none is shown yet.
    int ShownIndex() {
        int64_t Pts = 0;
        TBitmap* Frame = Player.CurrentFrame(Pts);
        if (Frame->Empty()) return -1;
        const auto Corner = Pixel(*Frame, 40, 30);
        if (!IsRed(Corner) && !IsBlue(Corner)) return -1;
        int Index = 0;
        for (int Bit = 0; Bit < fixtures::IndexBits; ++Bit) {
            const auto C = Pixel(*Frame, (2 * Bit + 1) * Frame->Width() / (2 * fixtures::IndexBits),
                                 Frame->Height() / 2);
            Index = Index * 2 + (C[0] > 128);
        }
        return Index;
    }

    TSDLDrivers Drivers;
    TLogLines Log{llInfo};
    TPlayerEvents Events;  // outlives the player, which reports to it
    TRADedizi Player;
};

}  // namespace

// A stream whose picture size changes halfway goes on through a graph built anew.
TEST_F(Video, GraphRebuiltWhenTheSizeChanges) {
    Player.SetFrameDrop(0);  // a slow machine shows the last picture too
    ASSERT_TRUE(Player.Open(Fixture("sizechange.ts"))) << Player.LastErrorText();
    ASSERT_TRUE(Events.WaitState(psEnd, 15000));
    EXPECT_TRUE(Log.Has("Frame changed from size:320x240(yuv420p) to size:160x120(yuv420p)")) << Log.All();
    // The end is told once the last picture has been shown.
    int64_t Pts = 0;
    const TBitmap* Frame = Player.CurrentFrame(Pts);
    EXPECT_EQ(Frame->Width(), 160);
    EXPECT_EQ(Frame->Height(), 120);
    EXPECT_NEAR(Pts, 2240000, 45000);  // the last picture
}

// Odd sizes are shown one pixel smaller: overlays are even.
TEST_F(Video, OddSizeShownEven) {
    ASSERT_TRUE(Player.Open(Fixture("odd.png"), 0, true)) << Player.LastErrorText();
    EXPECT_TRUE(WaitUntil([&] {
        int64_t Pts;
        return Player.CurrentFrame(Pts)->Width() == 160;
    }));
    int64_t Pts = 0;
    EXPECT_EQ(Player.CurrentFrame(Pts)->Height(), 90);
}

// The scaler writes the picture's pixels and nothing beside them: the
// destination is the drawing surface's or an overlay's memory, sized to the
// pixel, with other pixels (the borders) right after a row.
TEST_F(Video, ScalerWritesNothingBesideThePicture) {
    struct TCase {
        int Width, Height, DestWidth, DestHeight;
        AVPixelFormat Format;
        bool YUV;
    };
    const TCase Cases[] = {
        {320, 240, 200, 150, AV_PIX_FMT_BGR0, false},  // reduced, then into RGB
        {200, 150, 200, 150, AV_PIX_FMT_BGR0, false},  // into RGB at its own size
        {202, 150, 202, 150, AV_PIX_FMT_RGB24, false}, {198, 150, 198, 150, AV_PIX_FMT_RGB565LE, false},
        {10, 8, 10, 8, AV_PIX_FMT_YUV420P, true},  // into an overlay's planes
    };
    constexpr uint8_t Untouched = 0xAB;
    constexpr int Beside = 64;  // bytes after each row
    for (const TCase& C : Cases) {
        SCOPED_TRACE(std::to_string(C.DestWidth) + "x" + std::to_string(C.DestHeight) + " " +
                     av::av_get_pix_fmt_name(C.Format));
        TFramePtr Frame(av::av_frame_alloc());
        Frame->format = AV_PIX_FMT_YUV420P;
        Frame->width = C.Width;
        Frame->height = C.Height;
        ASSERT_GE(av::av_frame_get_buffer(Frame.get(), 0), 0);
        for (int Plane = 0; Plane < 3; ++Plane)
            std::memset(
                Frame->data[Plane], Plane ? 90 : 160,
                static_cast<size_t>(Frame->linesize[Plane]) * (Plane ? (C.Height + 1) / 2 : C.Height));
        // The planes one after another, each row followed by bytes the scaler must leave alone.
        const int Planes = C.YUV ? 3 : 1;
        uint8_t* Dest[4] = {};
        int Pitch[4] = {}, RowBytes[4] = {}, Rows[4] = {};
        size_t Size = 0;
        for (int Plane = 0; Plane < Planes; ++Plane) {
            RowBytes[Plane] = av::av_image_get_linesize(C.Format, C.DestWidth, Plane);
            Pitch[Plane] = RowBytes[Plane] + Beside;
            Rows[Plane] = Plane ? C.DestHeight / 2 : C.DestHeight;
            Size += static_cast<size_t>(Pitch[Plane]) * Rows[Plane];
        }
        std::vector<uint8_t> Memory(Size, Untouched);
        for (int Plane = 0, At = 0; Plane < Planes; At += Pitch[Plane] * Rows[Plane], ++Plane)
            Dest[Plane] = Memory.data() + At;
        const TColorimetry Source{AVCOL_SPC_BT709, false, AVCHROMA_LOC_LEFT};
        const TColorimetry Overlay{AVCOL_SPC_BT470BG, true, AVCHROMA_LOC_LEFT};
        TPictureScaler Scaler;
        ASSERT_TRUE(Scaler.Scale(Frame.get(), Source, Dest, Pitch, C.Format, C.DestWidth, C.DestHeight,
                                 C.YUV ? &Overlay : nullptr, SWS_BICUBIC));
        int Written = 0, Outside = 0;
        for (int Plane = 0; Plane < Planes; ++Plane)
            for (int Y = 0; Y < Rows[Plane]; ++Y)
                for (int X = 0; X < Pitch[Plane]; ++X) {
                    const bool Changed = Dest[Plane][Y * Pitch[Plane] + X] != Untouched;
                    (X < RowBytes[Plane] ? Written : Outside) += Changed;
                }
        EXPECT_GT(Written, 0);
        EXPECT_EQ(Outside, 0);
    }
}

// A filter text that does not parse: the host hears the reason. Without
// sound the playback ends; with sound, the sound plays on alone.
TEST_F(Video, FilterTextThatDoesNotParseIsReported) {
    for (const bool WithSound : {false, true}) {
        SCOPED_TRACE(WithSound ? "with sound" : "without sound");
        std::mutex Lock;
        std::vector<std::pair<std::string, TPlayErrorKind>> Errors;
        Player.OnError = [&](TObject*, const std::string& Reason, TPlayErrorKind Kind) {
            std::lock_guard<std::mutex> Guard(Lock);
            Errors.emplace_back(Reason, Kind);
        };
        Player.SetDisableAudio(!WithSound);
        Player.SetVideoFilters("nosuchfilter=1");
        ASSERT_TRUE(Player.Open(Fixture("clip.mp4"))) << Player.LastErrorText();
        ASSERT_TRUE(WaitUntil([&] {
            std::lock_guard<std::mutex> Guard(Lock);
            return !Errors.empty();
        }));
        {
            std::lock_guard<std::mutex> Guard(Lock);
            ASSERT_EQ(Errors.size(), 1u);
            EXPECT_EQ(Errors[0].first.rfind(
                          Fixture("clip.mp4") + ": the pictures cannot be filtered for display: ", 0),
                      0u)
                << Errors[0].first;
            EXPECT_EQ(Errors[0].second, WithSound ? pePictures : peMedium);
        }
        EXPECT_TRUE(Log.Has("Parse filters: nosuchfilter=1"));
        EXPECT_TRUE(Log.HasPrefix("configure_video_filters() failed: ")) << Log.All();
        if (WithSound) {
            // The pictures are gone, the sound plays to its end.
            EXPECT_TRUE(WaitUntil([&] { return Player.VideoStreamIndex() < 0; }));
            EXPECT_GE(Player.AudioStreamIndex(), 0);
            EXPECT_TRUE(Events.WaitState(psEnd, 10000));
            Player.Stop(true);
        } else {
            EXPECT_TRUE(Events.WaitState(psStop, 5000));
            EXPECT_FALSE(Player.Playing());
            EXPECT_EQ(Player.LastErrorText().rfind(Fixture("clip.mp4") + ": the pictures cannot", 0), 0u);
        }
        Player.OnError = nullptr;
        Player.SetVideoFilters("");
    }
}

// The pictures fail while the sound waits for them (an exact start or seek
// into the half whose smaller pictures the crop cannot take): the sound
// plays on alone to its end.
TEST_F(Video, SoundPlaysOnWhenThePicturesItWaitsForFail) {
    for (const bool Seeking : {false, true}) {
        SCOPED_TRACE(Seeking ? "exact seek" : "exact start");
        Events.Clear();
        std::atomic<int> Errors{0};
        Player.OnError = [&](TObject*, const std::string&, TPlayErrorKind Kind) {
            Errors += Kind == pePictures ? 1 : 100;
        };
        Player.SetVideoFilters("crop=200:200");
        Player.SetStartSeekFlags(sfExact);
        Player.SetStartTime(Seeking ? 0 : 1600000);
        ASSERT_TRUE(Player.Open(Fixture("sizechange.ts"))) << Player.LastErrorText();
        if (Seeking) {
            ASSERT_TRUE(Events.WaitPosition(200000));
            Player.Seek(sfExact, false, 1600000);
        }
        EXPECT_TRUE(WaitUntil([&] { return Player.VideoStreamIndex() < 0; }));
        EXPECT_TRUE(Events.WaitState(psEnd, 5000));
        EXPECT_EQ(Errors, 1);
        Player.Stop(true);
        Player.OnError = nullptr;
    }
    Player.SetVideoFilters("");
    Player.SetStartTime(0);
    Player.SetStartSeekFlags(0);
}

// Filters, deinterlacing and flipping reach the picture that is shown.
TEST_F(Video, FiltersAndFlipReachThePicture) {
    struct TCase {
        std::string Filters;
        bool Flip;
        bool Deinterlace;
        bool TopLeftRed;
        std::string Logged;
    };
    const TCase Cases[] = {
        {"", false, false, true, ""},
        {"", true, false, false, ""},  // upside down: blue at the top left
        {"vflip", false, false, false, "Parse filters: vflip"},
        {"vflip", true, false, true, ""},  // twice: upright
        {"", false, true, true, "Parse filters: yadif"},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Filters + (C.Flip ? " flipped" : "") + (C.Deinterlace ? " deinterlaced" : ""));
        Player.SetVideoFilters(C.Filters);
        Player.SetDeinterlace(C.Deinterlace);
        // Read as each picture is written, so set before the ring takes its first pictures
        // (a setting made after Open could miss the ones written already).
        Player.SetVerticalFlip(C.Flip);
        ASSERT_TRUE(Player.Open(Fixture("index.mkv"), 0, true)) << Player.LastErrorText();
        ASSERT_TRUE(WaitUntil([&] { return ShownIndex() == 0; })) << ShownIndex();
        Player.Step();
        ASSERT_TRUE(WaitUntil([&] { return ShownIndex() == 1; })) << ShownIndex();
        int64_t Pts;
        const TBitmap* Frame = Player.CurrentFrame(Pts);
        EXPECT_EQ(IsRed(Pixel(*Frame, 40, 30)), C.TopLeftRed);
        EXPECT_EQ(IsBlue(Pixel(*Frame, 40, 30)), !C.TopLeftRed);
        if (!C.Logged.empty()) {
            EXPECT_TRUE(Log.Has(C.Logged)) << Log.All();
        }
        Player.Stop(true);
    }
}

// Pictures that come too late are dropped, before and after the filters, and
// counted; with dropping off every picture is shown however late.
TEST_F(Video, LatePicturesAreDroppedAndCounted) {
    for (int FrameDrop : {-1, 0}) {
        SCOPED_TRACE(FrameDrop);
        Player.SetFrameDrop(FrameDrop);
        Player.SetFrameHook(true);
        // Decoding falls behind the sound: each picture takes twice its time.
        Player.OnFrameHook = [](TObject*, PAVPicture, int, int, int, int64_t) {
            std::this_thread::sleep_for(std::chrono::milliseconds(80));
        };
        ASSERT_TRUE(Player.Open(Fixture("index.mkv"))) << Player.LastErrorText();
        TPlaybackState* S = StateOf(Player);
        ASSERT_TRUE(Events.WaitPosition(2000000, 15000));
        const int Early = S->Display.DropsEarly(), Late = S->Display.DropsLate();
        if (FrameDrop) {
            EXPECT_GT(Early + Late, 10);
            EXPECT_GT(Early, 0);
        } else {
            EXPECT_EQ(Early + Late, 0);
        }
        Player.Stop(true);
    }
}

// The end is told once, when the last picture has been shown and the last
// sound given to the device, whether the file plays with pictures and sound,
// pictures only or sound only, or through a deinterlacer, which holds a
// picture back until the end; a seek back plays to the end again and tells it
// again.
TEST_F(Video, EndToldOnceAfterTheLastPictureAndSound) {
    struct TCase {
        bool DisableAudio, DisableVideo, Deinterlace;
    };
    const TCase Cases[] = {
        {false, false, false}, {true, false, false}, {false, true, false}, {false, false, true}};
    // The slot is set once: the player's event thread reads it until it has
    // told the stop of the case before.
    std::mutex Lock;
    const TCase* Current = nullptr;
    int Ends = 0;
    bool Stopped = false;
    std::vector<int> ShownAtEnd;
    std::vector<size_t> SoundAtEnd;
    Player.OnState = [&](TObject*, TPlayState State) {
        std::unique_lock<std::mutex> Guard(Lock);
        if (State == psStop) Stopped = true;
        if (State != psEnd || !Current) return;
        const TCase C = *Current;
        Guard.unlock();
        const int Shown = C.DisableVideo ? -1 : ShownIndex();
        const size_t Sound = C.DisableAudio ? 0 : ReadWholeFile(Drivers.SoundFile()).size();
        Guard.lock();
        ++Ends;
        ShownAtEnd.push_back(Shown);
        SoundAtEnd.push_back(Sound);
    };
    auto EndsSoFar = [&] {
        std::lock_guard<std::mutex> Guard(Lock);
        return Ends;
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(std::string(C.DisableVideo ? "" : "pictures ") + (C.DisableAudio ? "" : "sound") +
                     (C.Deinterlace ? " deinterlaced" : ""));
        Player.SetDisableAudio(C.DisableAudio);
        Player.SetDisableVideo(C.DisableVideo);
        Player.SetDeinterlace(C.Deinterlace);
        Player.SetFrameDrop(0);  // a slow machine shows the last picture too
        {
            std::lock_guard<std::mutex> Guard(Lock);
            Current = &C;
            Ends = 0;
            Stopped = false;
            ShownAtEnd.clear();
            SoundAtEnd.clear();
        }
        ASSERT_TRUE(Player.Open(Fixture("short-index.mkv"))) << Player.LastErrorText();
        for (int Round = 1; Round <= 2; ++Round) {
            SCOPED_TRACE(Round);
            ASSERT_TRUE(WaitUntil([&] { return EndsSoFar() >= Round; }, 10000));
            // Nothing shown or played after the end makes it end again.
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            std::lock_guard<std::mutex> Guard(Lock);
            EXPECT_EQ(Ends, Round);
            if (!C.DisableVideo) {
                EXPECT_EQ(ShownAtEnd.back(), 24);  // the last of 25 pictures
            }
            // Every sample (stereo, 16 bits, 44.1 kHz) went to the device: the whole
            // second, then the half after the seek.
            if (!C.DisableAudio) {
                EXPECT_GE(SoundAtEnd.back(), Round == 1 ? 176400u : SoundAtEnd.front() + 88200u);
            }
            if (Round == 1) Player.Seek(0, false, 500000);
        }
        Player.Stop(true);
        ASSERT_TRUE(WaitUntil(
            [&] {
                std::lock_guard<std::mutex> Guard(Lock);
                return Stopped;
            },
            10000));
    }
}
