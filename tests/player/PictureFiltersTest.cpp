/*
 * Runs the kit's two picture filters, nativeeq and nativehue, on pictures of one colour and
 * compares the resulting samples with worked values. Some tests call a filter directly; the others
 * send pictures through a TPictureFilters chain built from a filter text, which is configured
 * first, then fed and drained. Live cells are variables registered under a number that the text
 * names, so a test registers them before Configure and unregisters them before they go out of
 * scope. The fixture loads the libraries that the helpers call into.
 */
#include <corvane/FFLoad.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "TestClip.h"
#include "TestSupport.h"
#include "player/FilterText.h"
#include "player/LiveCells.h"
#include "player/PictureFilters.h"
#include "player/vf_eq.h"
#include "player/vf_hue.h"
#include "support/LogCapture.h"

using namespace corvane;
using corvane::testing::TLogCapture;

namespace {

// One 8-bit sample per plane, held as int so that clamping can be worked out and -1 can mean "not
// checked" in AllOf.
struct TYuv {
    int Y, U, V;
    bool operator==(const TYuv&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and prints the components when a comparison
// fails. It has to stay in the namespace of TYuv.
void PrintTo(const TYuv& C, std::ostream* Out) {
    *Out << "{" << C.Y << ", " << C.U << ", " << C.V << "}";
}

class PictureFilters : public ::testing::Test {
  protected:
    // Runs once before the first test of the suite, so the av:: functions are there for the
    // helpers.
    static void SetUpTestSuite() {
        ASSERT_TRUE(FFLoader.LoadLibs(PlayerLibraries)) << FFLoader.LastErrorText();
    }

    // A picture of one colour; planar YUV formats only.
    static TFramePtr Picture(int Width, int Height, TYuv Colour, AVPixelFormat Format = AV_PIX_FMT_YUV420P,
                             int64_t Pts = 0) {
        TFramePtr F(av::av_frame_alloc());
        F->format = Format;
        F->width = Width;
        F->height = Height;
        F->pts = Pts;
        // Format and size must be set before this call, which sizes the planes from them.
        EXPECT_EQ(av::av_frame_get_buffer(F.get(), 0), 0);
        const int Planes = av::av_pix_fmt_count_planes(Format);
        int HShift = 0, VShift = 0;
        av::av_pix_fmt_get_chroma_sub_sample(Format, &HShift, &VShift);
        // The fourth value fills the alpha plane of formats that have one, making the picture
        // opaque.
        const int Values[4] = {Colour.Y, Colour.U, Colour.V, 255};
        for (int P = 0; P < Planes; ++P) {
            const bool Chroma = P == 1 || P == 2;
            // Negating before and after the shift rounds up: a width of 5 with a shift of 1 gives
            // -((-5) >> 1) = 3, so the chroma sample under the odd last column is filled too. The
            // alpha plane has full size.
            const int W = Chroma ? -((-Width) >> HShift) : Width,
                      H = Chroma ? -((-Height) >> VShift) : Height;
            // Filled row by row because a line in memory may be longer than the picture is wide.
            for (int Y = 0; Y < H; ++Y) std::memset(F->data[P] + Y * F->linesize[P], Values[P], W);
        }
        return F;
    }

    // Whether every sample of the 4:2:0 picture has the colour (a component of -1 is not checked).
    static ::testing::AssertionResult AllOf(const AVFrame* F, TYuv Colour, int Tolerance = 0) {
        // The chroma size comes from the frame's own format and is rounded up as in Picture. Rows
        // are stepped by linesize, and padding is not compared. The first sample outside the
        // tolerance ends the check and is named in the failure.
        int HShift = 0, VShift = 0;
        av::av_pix_fmt_get_chroma_sub_sample(static_cast<AVPixelFormat>(F->format), &HShift, &VShift);
        const int Values[3] = {Colour.Y, Colour.U, Colour.V};
        for (int P = 0; P < 3; ++P) {
            if (Values[P] < 0) continue;
            const int W = P ? -((-F->width) >> HShift) : F->width,
                      H = P ? -((-F->height) >> VShift) : F->height;
            for (int Y = 0; Y < H; ++Y)
                for (int X = 0; X < W; ++X) {
                    const int V = F->data[P][Y * F->linesize[P] + X];
                    if (std::abs(V - Values[P]) > Tolerance)
                        return ::testing::AssertionFailure() << "plane " << P << " at (" << X << ", " << Y
                                                             << ") is " << V << ", not " << Values[P];
                }
        }
        return ::testing::AssertionSuccess();
    }

    // Halves both coordinates for the chroma planes, so it is right for 4:2:0 pictures only.
    static TYuv At(const AVFrame* F, int X, int Y) {
        return {F->data[0][Y * F->linesize[0] + X], F->data[1][Y / 2 * F->linesize[1] + X / 2],
                F->data[2][Y / 2 * F->linesize[2] + X / 2]};
    }

    // Gives the time base as 1/25 and the pixels as square; the size-change test expects that time
    // base back from the chain.
    static TPictureFormat FormatOf(const AVFrame* F) {
        return {F->width, F->height, static_cast<AVPixelFormat>(F->format), AVRational{1, 25},
                AVRational{1, 1}};
    }

    // Configures Chain for the first picture, sends them all and the end, and returns what came out.
    static std::vector<TFramePtr> Run(TPictureFilters& Chain, const std::string& Text,
                                      std::vector<TFramePtr> In) {
        // The chain learns the format from the first picture alone, so In must not be empty. Later
        // pictures may differ, and the chain has to notice that by itself.
        std::string Error;
        EXPECT_EQ(Chain.Configure(Text, FormatOf(In.front().get()), SWS_BICUBIC, Error), 0) << Error;
        std::vector<TFramePtr> Out;
        // Takes pictures until the chain wants more input or has ended, and returns which of the
        // two it was. Any other error is reported as a failure and also ends the loop, so a broken
        // chain cannot keep it running.
        auto Drain = [&] {
            for (;;) {
                TFramePtr F(av::av_frame_alloc());
                const int Ret = Chain.Receive(F.get());
                if (Ret == AVERROR(EAGAIN) || Ret == AVERROR_EOF) return Ret;
                EXPECT_EQ(Ret, 0);
                if (Ret < 0) return Ret;
                Out.push_back(std::move(F));
            }
        };
        for (TFramePtr& F : In) {
            EXPECT_EQ(Chain.Send(F.get()), 0);
            Drain();
        }
        // A null picture marks the end of the stream. After it the chain must give up what it
        // still holds and then answer with end of file, not ask for more.
        EXPECT_EQ(Chain.Send(nullptr), 0);
        EXPECT_EQ(Drain(), AVERROR_EOF);
        return Out;
    }

    // The chain is destroyed on return, so the picture must stay valid without it. Null comes back
    // when nothing came out, and callers check for that before reading samples.
    static TFramePtr RunOne(const std::string& Text, TFramePtr In) {
        TPictureFilters Chain;
        std::vector<TFramePtr> Frames;
        Frames.push_back(std::move(In));
        std::vector<TFramePtr> Out = Run(Chain, Text, std::move(Frames));
        EXPECT_EQ(Out.size(), 1u);
        return Out.empty() ? nullptr : std::move(Out.front());
    }
};

// The transforms on a picture of odd size, so that the last chroma column and row count too.
TEST_F(PictureFilters, TransformsGiveTheirValuesOnEverySample) {
    // nativeeq takes brightness, then contrast; nativehue takes hue, then saturation. With
    // contrast 100 the luma is doubled and shifted: 100 * 2 + (255 - 128 - 256) = 71. Hue 100
    // turns the colour by 180 degrees about the centre 128, so U = 90 becomes 166 and V = 240
    // becomes 16. Saturation 100 doubles the distance from 128: U goes from 90 to 52, and V would
    // reach 352 and stops at 255.
    struct TCase {
        const char* Filter;
        const char* Args;
        TYuv In, Out;
    } const Cases[] = {
        {"nativeeq", "0:0", {100, 90, 240}, {100, 90, 240}},
        {"nativeeq", "0:-100", {30, 90, 240}, {127, 90, 240}},    // ((b+100)*511)/200 - 128
        {"nativeeq", "50:-100", {200, 90, 240}, {255, 90, 240}},  // 383 - 128, clamped
        {"nativeeq", "-100:-100", {200, 90, 240}, {0, 90, 240}},  // 0 - 128, clamped
        {"nativeeq", "50:0", {100, 90, 240}, {227, 90, 240}},     // +127
        {"nativeeq", "50:0", {200, 90, 240}, {255, 90, 240}},     // +127, clamped
        {"nativeeq", "100:0", {0, 90, 240}, {255, 90, 240}},      // white
        {"nativeeq", "0:100", {100, 128, 128}, {71, 128, 128}},   // k = 131072, offset 255 - 128 - 256
        {"nativehue", "0:0", {100, 90, 240}, {100, 90, 240}},
        {"nativehue", "100:0", {100, 90, 240}, {100, 166, 16}},  // 180°: 128 - u, 128 - v
        {"nativehue", "-100:0", {100, 90, 240}, {100, 166, 16}},
        {"nativehue", "100:0", {100, 0, 0}, {100, 255, 255}},      // 256, clamped
        {"nativehue", "50:0", {100, 90, 240}, {100, 16, 90}},      // 90°: 128 - v, 128 + u
        {"nativehue", "0:-100", {100, 90, 240}, {100, 128, 128}},  // grey
        {"nativehue", "0:100", {100, 90, 240}, {100, 52, 255}},    // twice the colour, clamped
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(std::string(C.Filter) + "=" + C.Args);
        std::unique_ptr<TNativeFilter> Filter = TNativeFilter::Create(C.Filter);
        ASSERT_TRUE(Filter);
        std::string Error;
        ASSERT_EQ(Filter->Init(C.Args, Error), 0) << Error;
        // At 5x3 the 4:2:0 chroma planes are 3x2, and their last column and row each cover just
        // one luma column or row.
        TFramePtr F = Picture(5, 3, C.In);
        ASSERT_EQ(Filter->FilterFrame(F.get()), 0);
        EXPECT_TRUE(AllOf(F.get(), C.Out));
    }
}

// A picture the decoder still holds is not changed: the filter works on a copy.
TEST_F(PictureFilters, SharedPicturesAreCopiedBeforeTheyChange) {
    std::unique_ptr<TNativeFilter> Filter = TNativeFilter::Create("nativeeq");
    std::string Error;
    // Brightness alone is enough; contrast may be left out.
    ASSERT_EQ(Filter->Init("100", Error), 0);
    TFramePtr Original = Picture(16, 16, {20, 128, 128});
    // The clone is a second frame on the same buffers, so a filter that wrote in place would
    // change Original as well.
    TFramePtr Shared(av::av_frame_clone(Original.get()));
    ASSERT_EQ(Filter->FilterFrame(Shared.get()), 0);
    EXPECT_TRUE(AllOf(Shared.get(), {255, 128, 128}));
    EXPECT_TRUE(AllOf(Original.get(), {20, 128, 128}));
}

// Through the chain, in each format the kit's filters take and in one they do
// not (converted before them): the result is 4:2:0 at even size.
TEST_F(PictureFilters, ChainTakesEveryFormat) {
    for (AVPixelFormat Format :
         {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV411P, AV_PIX_FMT_YUV410P,
          AV_PIX_FMT_YUV440P, AV_PIX_FMT_YUVA420P, AV_PIX_FMT_NV12}) {
        SCOPED_TRACE(av::av_get_pix_fmt_name(Format));
        TFramePtr In;
        // Picture cannot make this format: NV12 interleaves U and V in one plane, while Picture
        // fills each plane with a single value.
        if (Format == AV_PIX_FMT_NV12) {
            // Grey luma, chroma as in the other pictures, written by the scaler.
            TFramePtr Planar = Picture(37, 21, {100, 90, 240});
            In.reset(av::av_frame_alloc());
            In->format = AV_PIX_FMT_NV12;
            In->width = 37;
            In->height = 21;
            ASSERT_EQ(av::av_frame_get_buffer(In.get(), 0), 0);
            // Size stays the same and the scaler just rearranges the chroma, so the colour is the
            // one the other formats start from.
            TSwsPtr Sws(av::sws_getContext(37, 21, AV_PIX_FMT_YUV420P, 37, 21, AV_PIX_FMT_NV12, SWS_POINT,
                                           nullptr, nullptr, nullptr));
            av::sws_scale(Sws.get(), Planar->data, Planar->linesize, 0, 21, In->data, In->linesize);
        } else {
            In = Picture(37, 21, {100, 90, 240}, Format);
        }
        // Saturation -100 brings both chroma values to 128 and brightness 50 adds 127 to the luma,
        // so 100 becomes 227 whichever format came in.
        TFramePtr Out = RunOne("nativehue=0:-100, nativeeq=50", std::move(In));
        ASSERT_TRUE(Out);
        EXPECT_EQ(Out->format, AV_PIX_FMT_YUV420P);
        EXPECT_EQ(Out->width, 36);
        EXPECT_EQ(Out->height, 20);
        // The tolerance of 1 leaves room for rounding in the format conversion and resizing.
        EXPECT_TRUE(AllOf(Out.get(), {227, 128, 128}, 1));
    }
}

// The kit's filters run where the text puts them among the library's filters.
TEST_F(PictureFilters, KitFiltersKeepTheirPlace) {
    // Pairs of texts with the same filters in another order must give different results.
    // Brightening 100 to 255 and then halving gives 127, while halving to 50 first and then
    // brightening gives 255. In the split cases the right half is a copy with luma 0: it ends at
    // 127 if nativeeq follows the hstack and stays 0 if nativeeq comes before the split.
    struct TCase {
        const char* Text;
        int Width;      // of the result
        TYuv Left;      // top left
        int RightLuma;  // bottom right
    } const Cases[] = {
        {"nativehue=0:-100, lutyuv=u=200:v=60", 64, {100, 200, 60}, 100},
        {"lutyuv=u=200:v=60, nativehue=0:-100", 64, {100, 128, 128}, 100},
        {"nativeeq=100, lutyuv=y=val/2", 64, {127, 90, 240}, 127},
        {"lutyuv=y=val/2, nativeeq=100", 64, {255, 90, 240}, 255},
        {"lutyuv=y=val/2, nativeeq=50:0, lutyuv=y=val/2", 64, {88, 90, 240}, 88},  // (50 + 127) / 2
        {"nativeeq=50 , nativehue=0:-100", 64, {227, 128, 128}, 227},
        {"[in] nativeeq=50:0 [out]", 64, {227, 90, 240}, 227},
        {"", 64, {100, 90, 240}, 100},
        {" \t", 64, {100, 90, 240}, 100},
        {"lutyuv=y=val/2", 64, {50, 90, 240}, 50},
        {"nativeeq@first=50:0, nativeeq@second=-50:0", 64, {98, 90, 240}, 98},  // 100 + 127 - 129
        // Side chains go with the part of the text that uses them.
        {"split [a][b]; [a] lutyuv=y=0 [c]; [b][c] hstack, nativeeq=50", 128, {227, 90, 240}, 127},
        {"nativeeq=50, split [a][b]; [a] lutyuv=y=0 [c]; [b][c] hstack", 128, {227, 90, 240}, 0},
        {"[in] nativeeq=50 [x]; [x] split [a][b]; [a][b] hstack [out]", 128, {227, 90, 240}, 227},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Text);
        // The timestamp of 7 has to come through the chain unchanged, including where the text is
        // empty or blank.
        TFramePtr Out = RunOne(C.Text, Picture(64, 48, {100, 90, 240}, AV_PIX_FMT_YUV420P, 7));
        ASSERT_TRUE(Out);
        EXPECT_EQ(Out->width, C.Width);
        EXPECT_EQ(Out->pts, 7);
        EXPECT_EQ(At(Out.get(), 0, 0), C.Left);
        // The bottom right sample lies in the second copy when hstack has doubled the width, and
        // otherwise in the same plain picture.
        EXPECT_EQ(At(Out.get(), Out->width - 1, Out->height - 1).Y, C.RightLuma);
    }
}

// The host's texts that cannot be honoured, or not read, fail with a reason.
TEST_F(PictureFilters, TextsThatCannotRunFailWithTheirReason) {
    // In the first three texts a kit filter sits on a side branch or a second input, not on the
    // one path between input and output, and that is refused. The last hue argument takes the rest
    // of the text, hence '4:5' in its message. An unknown library filter is reported as a parsing
    // failure when a kit filter is also in the text, and as a configuration failure when it stands
    // alone.
    struct TCase {
        const char* Text;
        const char* Reason;
    } const Cases[] = {
        {"split [a][b]; [a] nativeeq=50 [c]; [b][c] hstack", "cannot run at its place"},
        {"color=c=red:s=32x32, nativeeq=50 [wm]; [in][wm] overlay", "cannot run at its place"},
        {"[in] null [x]; [x] split [a][b]; [a] nullsink; [b] nativehue [out]", "cannot run at its place"},
        {"nativeeq=abc", "failed to parsing parameters: 'abc' is not a valid integer value"},
        {"nativehue=1:2:3:4:5", "failed to parsing parameters: '4:5' is not a valid integer value"},
        {"nativeeq=0:0:424242", "no live parameter cell is registered with identifier 424242"},
        {"nosuchfilter, nativeeq", "Cannot parse the filters"},
        {"hflip [x], nativeeq", "An output of \"hflip\" is not linked"},
        {"nosuchfilter", "Cannot configure the filters"},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Text);
        TPictureFilters Chain;
        std::string Error;
        TFramePtr F = Picture(64, 48, {100, 90, 240});
        EXPECT_LT(Chain.Configure(C.Text, FormatOf(F.get()), SWS_BICUBIC, Error), 0);
        EXPECT_NE(Error.find(C.Reason), std::string::npos) << Error;
        // After a failed Configure the chain refuses pictures; it does not pass them through
        // unfiltered.
        EXPECT_EQ(Chain.Send(F.get()), AVERROR(EINVAL));
    }
}

// The player demo's text: the watermark overlaid first, then both kit filters on live cells.
TEST_F(PictureFilters, WatermarkTextRunsWithLiveCells) {
    test::TTempDir Dir;
    fixtures::TClipRecipe Mark;
    Mark.FileName = Dir / "watermark.png";
    Mark.Format = "image2";
    Mark.VideoCodec = "png";
    Mark.Width = 32;
    Mark.Height = 16;
    Mark.Seconds = 0.04;
    std::string Error;
    ASSERT_TRUE(fixtures::WriteTestClip(Mark, Error)) << Error;

    TLiveCell Brightness{0}, Contrast{0}, Hue{0}, Saturation{0};
    // Registered before Configure, which fails for a number it does not know. In the text, 101 and
    // 102 follow nativeeq's brightness and contrast, and 103 and 104 follow nativehue's hue and
    // saturation.
    ASSERT_TRUE(register_live_cell(101, Brightness));
    ASSERT_TRUE(register_live_cell(102, Contrast));
    ASSERT_TRUE(register_live_cell(103, Hue));
    ASSERT_TRUE(register_live_cell(104, Saturation));
    // The overlay's left edge falls at 320 - 32 - 10 = 278 and its top at 10, which is where the
    // samples below are taken.
    const std::string Text = "movie=" + Mark.FileName +
                             " [watermark]; [in] [watermark] overlay=main_w-overlay_w-10:10 , "
                             "nativeeq=0:0:101:102, nativehue=0:0:103:104 [out]";
    TPictureFilters Chain;
    TFramePtr In = Picture(320, 240, {100, 128, 128});
    ASSERT_EQ(Chain.Configure(Text, FormatOf(In.get()), SWS_BICUBIC, Error), 0) << Error;

    // Sends one picture and expects its result at once. A cell changed between two calls therefore
    // shows in the very next picture.
    auto Next = [&](int64_t Pts) {
        TFramePtr F = Picture(320, 240, {100, 128, 128}, AV_PIX_FMT_YUV420P, Pts);
        EXPECT_EQ(Chain.Send(F.get()), 0);
        TFramePtr Out(av::av_frame_alloc());
        EXPECT_EQ(Chain.Receive(Out.get()), 0);
        return Out;
    };
    // The watermark's bars (white on the left) at the top right, the picture elsewhere.
    TFramePtr First = Next(0);
    // Column 279 is the second of the watermark, and row 18 is halfway down its 16 rows. 235 is
    // white in limited-range luma.
    EXPECT_EQ(At(First.get(), 320 - 10 - 32 + 1, 10 + 8).Y, 235);
    EXPECT_EQ(At(First.get(), 10, 120), (TYuv{100, 128, 128}));
    // Cells changed between two pictures change the second; the watermark is already in the picture.
    Brightness = 100;
    Saturation = -100;
    TFramePtr Second = Next(1);
    // The watermark has turned white and colourless along with the rest. Had the filters run
    // before the overlay, its bars would still show.
    EXPECT_TRUE(AllOf(Second.get(), {255, 128, 128}));
    Brightness = 0;
    Saturation = 0;
    Hue = 100;
    TFramePtr Third = Next(2);
    // Grey has both chroma values at the centre 128, so turning the hue leaves it as it was. The
    // change must show in the watermark's coloured bars, sampled at column 294 in the next check.
    EXPECT_EQ(At(Third.get(), 10, 120), (TYuv{100, 128, 128}));
    EXPECT_NE(At(Third.get(), 320 - 10 - 16, 10 + 8), At(First.get(), 320 - 10 - 16, 10 + 8));

    // The cells are locals, so their numbers must be released before the test returns; otherwise
    // the registry would still refer to them.
    for (int Id = 101; Id <= 104; ++Id) unregister_live_cell(Id);
    EXPECT_EQ(FindLiveCell(101), nullptr);
}

// Cells hold 0 until the host moves them; out-of-range values are clamped,
// written back and reported once for each change.
TEST_F(PictureFilters, LiveCellsAreClampedWrittenBackAndLoggedOncePerChange) {
    TLogCapture Log(llDebug);
    TLiveCell Brightness{0}, Saturation{0};
    ASSERT_TRUE(register_live_cell(7, Brightness));
    // Negative numbers are accepted. Zero is refused, since in a filter text it stands for no
    // cell, as in nativehue's third argument below.
    ASSERT_TRUE(register_live_cell(-8, Saturation));
    EXPECT_FALSE(register_live_cell(0, Brightness));
    EXPECT_TRUE(register_eq_filter(false));
    EXPECT_TRUE(register_hue_filter(true));

    TPictureFilters Chain;
    std::string Error;
    TFramePtr In = Picture(16, 16, {100, 90, 240});
    ASSERT_EQ(Chain.Configure("nativeeq=0:0:7, nativehue=0:0:0:-8", FormatOf(In.get()), 0, Error), 0)
        << Error;
    // Makes a fresh picture for every call, so a difference between results can come only from the
    // cells.
    auto Next = [&] {
        TFramePtr F = Picture(16, 16, {100, 90, 240});
        EXPECT_EQ(Chain.Send(F.get()), 0);
        TFramePtr Out(av::av_frame_alloc());
        EXPECT_EQ(Chain.Receive(Out.get()), 0);
        return Out;
    };
    EXPECT_TRUE(AllOf(Next().get(), {100, 90, 240}));  // registered cells holding 0 change nothing
    Brightness = 150;
    Saturation = -300;
    EXPECT_TRUE(AllOf(Next().get(), {255, 128, 128}));
    // The host's own variable now holds the clamped value, so the host can see what was applied.
    EXPECT_EQ(Brightness, 100);
    EXPECT_EQ(Saturation, -100);
    // The cells are unchanged since the last picture, so this one must not log anything more; the
    // counts of 1 below depend on it.
    EXPECT_TRUE(AllOf(Next().get(), {255, 128, 128}));
    Brightness = 50;
    EXPECT_TRUE(AllOf(Next().get(), {227, 128, 128}));

    // Compares whole messages, so a message with other values is not counted.
    auto Count = [&](const std::string& Text) {
        int N = 0;
        for (const auto& R : Log.Records) N += R.Text == Text;
        return N;
    };
    EXPECT_EQ(Count("Invalid brightness value 150, force to 100"), 1);
    EXPECT_EQ(Count("Invalid saturation value -300, force to -100"), 1);
    EXPECT_TRUE(Log.Has(llError, "Invalid brightness value 150, force to 100"));
    // Four pictures went through, but the values in force are logged once per change: 0 at the
    // start, 100 after clamping, then 50. The message carries the clamped value, not the 150 the
    // host wrote.
    EXPECT_EQ(Count("brightness:0, contrast:0"), 1);
    EXPECT_EQ(Count("brightness:100, contrast:0"), 1);
    EXPECT_EQ(Count("brightness:50, contrast:0"), 1);
    EXPECT_EQ(Count("hue:0, saturation:-100"), 1);
    unregister_live_cell(7);
    unregister_live_cell(-8);

    // A starting value out of range is clamped as well.
    TPictureFilters Other;
    // 300 is a valid integer out of range, so Configure succeeds and clamps it. Text that is not a
    // number makes Configure fail instead.
    ASSERT_EQ(Other.Configure("nativehue=300", FormatOf(In.get()), 0, Error), 0) << Error;
    EXPECT_TRUE(Log.Has(llError, "Invalid hue value 300, force to 100"));
}

// A host moves a cell while pictures go through: each picture takes one value
// for the whole of it.
TEST_F(PictureFilters, CellWrittenWhilePlayingGivesWholePictures) {
    TLiveCell Brightness{0};
    ASSERT_TRUE(register_live_cell(9, Brightness));
    TPictureFilters Chain;
    std::string Error;
    TFramePtr In = Picture(320, 240, {100, 128, 128});
    ASSERT_EQ(Chain.Configure("nativeeq=0:0:9", FormatOf(In.get()), 0, Error), 0) << Error;
    std::atomic<bool> Done{false};
    std::thread Host([&] {
        // Steps of 37 modulo 201 visit each value from -100 to 100 in big jumps and never leave
        // the range, so clamping and writing back do not come into play.
        for (int V = 0; !Done; V = (V + 37) % 201) Brightness = V - 100;
    });
    for (int I = 0; I < 50; ++I) {
        TFramePtr F = Picture(320, 240, {100, 128, 128});
        ASSERT_EQ(Chain.Send(F.get()), 0);
        TFramePtr Out(av::av_frame_alloc());
        ASSERT_EQ(Chain.Receive(Out.get()), 0);
        // Which brightness a picture got cannot be known, so its first luma sample serves as the
        // reference. A cell read again partway through a picture could leave two different lumas
        // in it.
        EXPECT_TRUE(AllOf(Out.get(), {Out->data[0][0], 128, 128}));
    }
    Done = true;
    // The thread writes to the local cell, so it has to end before the cell is unregistered and
    // destroyed.
    Host.join();
    unregister_live_cell(9);
}

// Pictures whose size changes on the way are filtered at their new size, the
// ones before them first; the stream's end drains the chain.
TEST_F(PictureFilters, SizeChangesMidStreamRebuildTheGraphs) {
    std::vector<TFramePtr> In;
    In.push_back(Picture(64, 48, {100, 90, 240}, AV_PIX_FMT_YUV420P, 0));
    In.push_back(Picture(64, 48, {100, 90, 240}, AV_PIX_FMT_YUV420P, 1));
    // The size and the pixel format change together here, with no new Configure call. 81x61 in
    // 4:4:4 must come out 80 wide in 4:2:0.
    In.push_back(Picture(81, 61, {100, 90, 240}, AV_PIX_FMT_YUV444P, 2));
    In.push_back(Picture(81, 61, {100, 90, 240}, AV_PIX_FMT_YUV444P, 3));
    TPictureFilters Chain;
    std::vector<TFramePtr> Out = Run(Chain, "hflip, nativeeq=50, vflip", std::move(In));
    ASSERT_EQ(Out.size(), 4u);
    const int Widths[] = {64, 64, 80, 80};
    for (int I = 0; I < 4; ++I) {
        // Timestamps 0 to 3 in order show that the pictures held from before the change came out
        // ahead of those after it, with none lost or repeated.
        EXPECT_EQ(Out[I]->pts, I);
        EXPECT_EQ(Out[I]->width, Widths[I]);
        EXPECT_EQ(Out[I]->format, AV_PIX_FMT_YUV420P);
        EXPECT_TRUE(AllOf(Out[I].get(), {227, 90, 240}, 1));
    }
    // av_cmp_q returns 0 for equal fractions, so the time base is still the input's 1/25 after the
    // size change.
    EXPECT_EQ(av_cmp_q(Chain.OutputTimeBase(), AVRational{1, 25}), 0);
}

}  // namespace
