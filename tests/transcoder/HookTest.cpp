// The audio, video and frame hooks of a task with their converters, and the preview step.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "EngineFixture.h"
#include "convert/FramePicture.h"
#include "probe/FFUtils.h"
#include "support/FakePreviewWindows.h"
#include "support/LogCapture.h"
#include "transcoder/FFmpeg.h"
#include "transcoder/Previewer.h"

using namespace corvane;
using namespace corvane::testing;

namespace {

// Calls the hook and preview steps of a TCustomFFmpeg directly, on small pictures and sample
// buffers built in memory, without running a whole transcoding task. A hook is a callback stored
// in the task: a video hook gets a bitmap filled by a converter and may have it written back into
// the frame, while an audio hook gets interleaved samples. The Converted flag that a video hook
// run leaves behind is what ShowPreview later takes to decide whether the output converter's
// bitmap can be shown as it is. Pictures are flat greys, so one byte read at a known place tells
// which source or which change arrived.
class Hooks : public EngineTest {};

// Studio-range luma of a grey level, as the scaler converts it.
int LumaOfGrey(int Level) {
    // Adding 127 before dividing by 255 rounds to the nearest step. Level 0 gives 16, level 255
    // gives 16 + 55972 / 255 = 235, and level 20 gives 16 + 4507 / 255 = 33.
    return 16 + (Level * 219 + 127) / 255;
}

// The tolerance is inclusive. It absorbs the rounding of a conversion to RGB and back; the test
// that also encodes and decodes passes 3 instead of 2.
bool Near(int A, int B, int Tolerance = 2) {
    return std::abs(A - B) <= Tolerance;
}

// Paints a white square (8..15, 8..15) on a 24- or 32-bit bitmap.
void PaintSquare(TBitmap& B) {
    // X below counts bytes, not pixels: at 32 bits the square covers bytes 32 to 63 of a row, at
    // 24 bits bytes 24 to 47. Every byte of a pixel becomes 255, so the order of the colour
    // channels does not matter.
    const int Bytes = B.BitsPerPixel() / 8;
    for (int Y = 8; Y < 16; ++Y)
        for (int X = 8 * Bytes; X < 16 * Bytes; ++X) B.ScanLine(Y)[X] = 255;
}

// A video hook writes the bitmap back unless told not to; the result tells
// whether the bitmap shows the picture for the preview.
TEST_F(Hooks, VideoHookWritesBackTheBitmap) {
    enum TAction { Paint, PaintAndDisable, KeepPicture, Throw };
    const struct {
        const char* Name;
        AVPixelFormat Format;
        int Bpp;
        TAction Action;
        uint8_t PostFlags;
        // Changed: the square reached the frame. Converted: the flag the run must leave behind.
        // Enabled: the hook is still set afterwards. Without write-back the flag depends on the
        // preview flags: it stays true with none set, but is false with pfPreviewBitmap, as the
        // painted bitmap then no longer matches the frame.
        bool Changed, Converted, Enabled;
    } Cases[] = {
        {"converted 32 bits", AV_PIX_FMT_YUV420P, 32, Paint, 0, true, true, true},
        {"converted 24 bits", AV_PIX_FMT_YUV420P, 24, Paint, pfPreviewWindow, true, true, true},
        {"in the bitmap's layout", AV_PIX_FMT_BGRA, 32, Paint, 0, true, true, true},
        {"disabled after the call", AV_PIX_FMT_YUV420P, 32, PaintAndDisable, 0, true, true, false},
        {"no write-back", AV_PIX_FMT_YUV420P, 32, KeepPicture, 0, false, true, true},
        {"no write-back with a preview", AV_PIX_FMT_YUV420P, 32, KeepPicture, pfPreviewBitmap, false, false,
         true},
        {"handler fails", AV_PIX_FMT_YUV420P, 32, Throw, pfPreviewWindow, false, false, true},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        TLogCapture Log;
        TCustomFFmpeg Task;
        Task.SetHookBitsPerPixel(C.Bpp);
        Task.SetPostFlags(C.PostFlags);
        // Each byte starts at 128, so an untouched pixel reads 128 in both formats and a painted
        // one is clearly brighter.
        TFramePtr F = NewPicture(C.Format, 64, 48, 128);
        TCodecContextPtr Ctx = PictureContext(C.Format, 64, 48);
        int Calls = 0;
        // The hook gets WriteBack as true and Disable as false, so a handler that touches neither
        // has its changes written back and is called again for the next picture.
        Task.OnVideoOutputHook = [&](TObject* Sender, TBitmap* B, int Number, int64_t Pts, bool& WriteBack,
                                     bool& Disable) {
            ++Calls;
            EXPECT_EQ(Sender, &Task);
            EXPECT_EQ(Number, 12);
            EXPECT_EQ(Pts, 480000);
            EXPECT_TRUE(WriteBack);
            EXPECT_FALSE(Disable);
            EXPECT_EQ(B->Width(), 64);
            EXPECT_EQ(B->BitsPerPixel(), C.Bpp);
            PaintSquare(*B);
            if (C.Action == PaintAndDisable) Disable = true;
            if (C.Action == KeepPicture) WriteBack = false;
            // Thrown after the square was painted, so the case shows that a failing handler's
            // partial work is not written to the frame. The exception must not leave RunVideoHook,
            // and the hook stays set.
            if (C.Action == Throw) throw std::runtime_error("boom");
        };
        // Starts as the opposite of the expected value, so the check fails if RunVideoHook leaves
        // the flag alone.
        bool Converted = !C.Converted;
        Task.RunVideoHook(Task.OnVideoOutputHook, Task.OutputConverter, Converted, PictureOfFrame(F.get()),
                          TPictureLayout::Of(Ctx.get()), 12, 480000);
        EXPECT_EQ(Calls, 1);
        EXPECT_EQ(Converted, C.Converted);
        EXPECT_EQ(bool(Task.OnVideoOutputHook), C.Enabled);
        // LumaAt is given a byte offset within the row, so a BGRA pixel's X is multiplied by 4:
        // pixel 10 starts at byte 40. In YUV420P the luma plane has one byte per pixel.
        const int Bytes = C.Format == AV_PIX_FMT_BGRA ? 4 : 1;  // the first byte of a pixel
        const int Inside = LumaAt(F->data, F->linesize, 10 * Bytes, 10);
        const int Outside = LumaAt(F->data, F->linesize, 30 * Bytes, 30);
        // A BGRA frame needs no colour conversion for a 32-bit bitmap, so the values must be
        // exact. The YUV cases go through the scaler, where white becomes 235, and get the
        // tolerance.
        if (C.Format == AV_PIX_FMT_BGRA) {
            EXPECT_EQ(Inside, 255);
            EXPECT_EQ(Outside, 128);
        } else {
            EXPECT_TRUE(Near(Inside, C.Changed ? 235 : 128)) << Inside;
            EXPECT_TRUE(Near(Outside, 128)) << Outside;
        }
        // Compares both ways: the error must be logged when the handler throws and must be absent
        // in the other cases.
        EXPECT_EQ(Log.Has(llError, "Error occurs VideoHook event: boom"), C.Action == Throw);
    }
}

// A picture that cannot be converted disables the hook without calling it.
TEST_F(Hooks, UnconvertiblePictureDisablesTheHook) {
    TLogCapture Log;
    TCustomFFmpeg Task;
    TFramePtr F = NewPicture(AV_PIX_FMT_YUV420P, 64, 48);
    // The frame itself is a valid 64x48 picture; the width of 0 in the layout is what makes the
    // conversion impossible.
    TCodecContextPtr Ctx = PictureContext(AV_PIX_FMT_YUV420P, 0, 48);
    bool Called = false;
    Task.OnVideoInputHook = [&](TObject*, TBitmap*, int, int64_t, bool&, bool&) { Called = true; };
    // Starts true, so the run has to clear it: a stale true would let a preview show a bitmap that
    // was never filled.
    bool Converted = true;
    Task.RunVideoHook(Task.OnVideoInputHook, Task.InputConverter, Converted, PictureOfFrame(F.get()),
                      TPictureLayout::Of(Ctx.get()), 1, 0);
    EXPECT_FALSE(Called);
    EXPECT_FALSE(Converted);
    EXPECT_FALSE(Task.OnVideoInputHook);
    EXPECT_TRUE(Log.Has(llError, "Cannot initialize the toRGB conversion context"));
}

// The output hooks work on a copy that the frame to encode owns: the graph's
// picture stays as it was, every hooked picture keeps its own pixels while the
// encoder holds it, and the encoder codes each as hooked.
TEST_F(Hooks, OutputHooksGiveEachPictureItsOwnCopy) {
    const AVCodec* Codec = av::avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    ASSERT_NE(Codec, nullptr);
    TCodecContextPtr Enc(av::avcodec_alloc_context3(Codec));
    Enc->width = 64;
    Enc->height = 48;
    Enc->pix_fmt = AV_PIX_FMT_YUV420P;
    Enc->time_base = {1, 25};
    // With B-frames the encoder holds pictures back before coding them, so a pixel buffer shared
    // between frames would be overwritten while still in use.
    Enc->max_b_frames = 2;
    Enc->gop_size = 12;
    // A fixed quantiser of 2 keeps the loss small enough for the decoded greys to be compared
    // within 3 steps.
    Enc->flags |= AV_CODEC_FLAG_QSCALE;
    Enc->global_quality = 2 * FF_QP2LAMBDA;
    ASSERT_EQ(av::avcodec_open2(Enc.get(), Codec, nullptr), 0);

    TCustomFFmpeg Task;
    TFramePtr Graph = NewPicture(AV_PIX_FMT_YUV420P, 64, 48, 128);
    // The closest two levels are 20 apart, which is 17 luma steps (33 for level 20, 50 for level
    // 40). That is far beyond the tolerances, so a picture with another one's pixels cannot pass.
    const int Levels[] = {20, 60, 100, 140, 180, 220, 40, 80};
    const int Count = int(std::size(Levels));
    // Both hooks capture this counter by reference, and the loop below uses it as its index. It
    // therefore names the picture being hooked during each call.
    int Current = 0;
    Task.OnVideoOutputHook = [&](TObject*, TBitmap* B, int Number, int64_t Pts, bool&, bool&) {
        EXPECT_EQ(Number, Current + 1);
        // One tick of the 1/25 time base is 40000 microseconds, so picture 3 carries 120000.
        EXPECT_EQ(Pts, Current * 40000);
        B->Fill(uint8_t(Levels[Current]));
    };
    std::vector<int> FrameHookSaw;
    Task.OnFrameOutputHook = [&](TObject*, TAVPicture* P, int PixFmt, int Number, int W, int H, int64_t) {
        // The frame hook must already be given the copy; the same address as the graph's picture
        // would mean that it could change the shared pixels.
        EXPECT_NE(P->data[0], Graph->data[0]);
        EXPECT_EQ(PixFmt, AV_PIX_FMT_YUV420P);
        EXPECT_EQ(Number, Current + 1);
        // Checks both sizes in one number: 64 * 1000 + 48 = 64048.
        EXPECT_EQ(W * 1000 + H, 64048);
        // The video hook runs before the frame hook, so the byte recorded here is already the
        // filled grey. The check after the loop relies on that order.
        FrameHookSaw.push_back(P->data[0][0]);
    };

    std::vector<TFramePtr> Hooked;
    for (Current = 0; Current < Count; ++Current) {
        // av_frame_clone adds a reference to the same buffers and copies no pixels. All eight
        // frames start out sharing the graph's picture, so a hook writing in place would change
        // every one of them.
        TFramePtr F(av::av_frame_clone(Graph.get()));
        F->pts = Current;
        bool Converted = false;
        Task.RunOutputHooks(F.get(), TPictureLayout::Of(Enc.get()), Current + 1, Current * 40000, Converted);
        EXPECT_TRUE(Converted);
        // The frames are kept and looked at only after the last hook has run; checking inside the
        // loop would miss a later picture overwriting an earlier one.
        Hooked.push_back(std::move(F));
    }
    for (int I = 0; I < Count; ++I) {
        SCOPED_TRACE(I);
        EXPECT_TRUE(Near(LumaAt(Hooked[I]->data, Hooked[I]->linesize, 5, 5), LumaOfGrey(Levels[I])));
        EXPECT_TRUE(Near(FrameHookSaw[I], LumaOfGrey(Levels[I])));
    }
    EXPECT_EQ(LumaAt(Graph->data, Graph->linesize, 5, 5), 128);

    // Encoded (with B-frames, so the encoder keeps pictures) and decoded again.
    std::vector<TPacketPtr> Packets;
    // Takes packets until the encoder has none ready, which is the normal end of the loop and not
    // a failure. Each packet is moved into the list, so the loop step has to allocate a fresh one
    // for the next call.
    auto Drain = [&] {
        for (TPacketPtr P(av::av_packet_alloc()); av::avcodec_receive_packet(Enc.get(), P.get()) == 0;
             P.reset(av::av_packet_alloc()))
            Packets.push_back(std::move(P));
    };
    for (TFramePtr& F : Hooked) {
        ASSERT_EQ(av::avcodec_send_frame(Enc.get(), F.get()), 0);
        F.reset();  // the encoder's reference is all that keeps the copy
        Drain();
    }
    // A null frame starts the flush. Without it the pictures still held for B-frames would never
    // come out and the count below would be short.
    ASSERT_EQ(av::avcodec_send_frame(Enc.get(), nullptr), 0);
    Drain();

    const AVCodec* DecCodec = av::avcodec_find_decoder(AV_CODEC_ID_MPEG4);
    TCodecContextPtr Dec(av::avcodec_alloc_context3(DecCodec));
    ASSERT_EQ(av::avcodec_open2(Dec.get(), DecCodec, nullptr), 0);
    std::vector<int> Decoded;
    TFramePtr Out(av::av_frame_alloc());
    // One frame serves all calls, because avcodec_receive_frame drops its previous content first.
    // The luma is therefore read out before the next call.
    auto Receive = [&] {
        while (av::avcodec_receive_frame(Dec.get(), Out.get()) == 0)
            Decoded.push_back(LumaAt(Out->data, Out->linesize, 30, 20));
    };
    for (TPacketPtr& P : Packets) {
        ASSERT_EQ(av::avcodec_send_packet(Dec.get(), P.get()), 0);
        Receive();
    }
    // A null packet flushes the decoder, which also holds pictures back while it restores display
    // order. Because of that order, Decoded[I] belongs to Levels[I].
    ASSERT_EQ(av::avcodec_send_packet(Dec.get(), nullptr), 0);
    Receive();
    // Has to be an ASSERT, as the loop below indexes Decoded up to Count.
    ASSERT_EQ(int(Decoded.size()), Count);
    for (int I = 0; I < Count; ++I)
        EXPECT_TRUE(Near(Decoded[I], LumaOfGrey(Levels[I]), 3)) << I << ": " << Decoded[I];
}

// Audio hooks see the samples interleaved, whatever the layout of the frame,
// and what they change reaches the frame.
TEST_F(Hooks, AudioHooksSeeTheSamples) {
    const struct {
        AVSampleFormat Format;
        int Channels;
        // The packed counterpart of Format, which is what the hook is told, even for a single
        // planar channel.
        AVSampleFormat Seen;
    } Cases[] = {
        {AV_SAMPLE_FMT_S16, 2, AV_SAMPLE_FMT_S16},
        {AV_SAMPLE_FMT_S16P, 2, AV_SAMPLE_FMT_S16},
        {AV_SAMPLE_FMT_FLTP, 3, AV_SAMPLE_FMT_FLT},
        {AV_SAMPLE_FMT_FLTP, 1, AV_SAMPLE_FMT_FLT},
    };
    const int Samples = 5;
    for (const auto& C : Cases) {
        SCOPED_TRACE(std::string(av::av_get_sample_fmt_name(C.Format)) + " x" + std::to_string(C.Channels));
        TFramePtr F(av::av_frame_alloc());
        F->format = C.Format;
        F->nb_samples = Samples;
        F->sample_rate = 8000;
        av::av_channel_layout_default(&F->ch_layout, C.Channels);
        ASSERT_EQ(av::av_frame_get_buffer(F.get(), 0), 0);
        const bool Planar = av::av_sample_fmt_is_planar(C.Format);
        const bool Float = av::av_get_packed_sample_fmt(C.Format) == AV_SAMPLE_FMT_FLT;
        // Sample S of channel Ch in the frame, and at index I of an interleaved buffer.
        auto At = [&](uint8_t* Base, int Index) -> double {
            return Float ? reinterpret_cast<float*>(Base)[Index] : reinterpret_cast<int16_t*>(Base)[Index];
        };
        auto Set = [&](uint8_t* Base, int Index, double V) {
            if (Float)
                reinterpret_cast<float*>(Base)[Index] = float(V);
            else
                reinterpret_cast<int16_t*>(Base)[Index] = int16_t(V);
        };
        // A planar frame has one plane per channel, while a packed one keeps all channels in plane
        // 0. Index follows the same split: sample 2 of channel 1 in stereo is index 2 of plane 1
        // when planar, and index 5 of plane 0 when packed.
        auto Plane = [&](int Ch) { return Planar ? F->extended_data[Ch] : F->extended_data[0]; };
        auto Index = [&](int S, int Ch) { return Planar ? S : S * C.Channels + Ch; };
        // The value names its place: sample 2 of channel 1 holds 21. With at most three channels
        // no two places share a value, so swapped channels or samples show up.
        for (int S = 0; S < Samples; ++S)
            for (int Ch = 0; Ch < C.Channels; ++Ch) Set(Plane(Ch), Index(S, Ch), S * 10 + Ch);

        TCustomFFmpeg Task;
        int Calls = 0;
        Task.OnAudioInputHook = [&](TObject* Sender, int64_t Pts, uint8_t* Sample, int Size, int Rate,
                                    int Channels, AVSampleFormat Format) {
            ++Calls;
            EXPECT_EQ(Sender, &Task);
            EXPECT_EQ(Pts, 123);
            // The size is in bytes over all channels: 5 samples of 3 float channels make 5 * 3 * 4
            // = 60.
            EXPECT_EQ(Size, Samples * C.Channels * av::av_get_bytes_per_sample(C.Format));
            EXPECT_EQ(Rate, 8000);
            EXPECT_EQ(Channels, C.Channels);
            EXPECT_EQ(Format, C.Seen);
            for (int I = 0; I < Samples * C.Channels; ++I) {
                // Turns the interleaved index back into sample and channel: with 3 channels, index
                // 7 is sample 2 of channel 1, so 21 is expected.
                EXPECT_EQ(At(Sample, I), (I / C.Channels) * 10 + I % C.Channels);
                // The largest result is 1042, which fits 16 bits and is exact as a float, so the
                // final check can compare for equality.
                Set(Sample, I, At(Sample, I) + 1000);
            }
        };
        Task.RunAudioHook(Task.OnAudioInputHook, F.get(), 123);
        Task.RunAudioHook(Task.OnAudioOutputHook, F.get(), 123);  // not set: nothing
        EXPECT_EQ(Calls, 1);
        for (int S = 0; S < Samples; ++S)
            for (int Ch = 0; Ch < C.Channels; ++Ch)
                EXPECT_EQ(At(Plane(Ch), Index(S, Ch)), S * 10 + Ch + 1000);
    }
}

// A rejected value returns EINVAL and leaves both converters at 32 bits; an accepted one sets
// both. The second half passes the option through the option table, to show that it is registered
// there for output files.
TEST_F(Hooks, HookBitsPixelOption) {
    const struct {
        const char* Arg;
        int Result, Bpp;
        const char* Logged;
    } Cases[] = {
        {"24", 0, 24, nullptr},
        {"bad", AVERROR(EINVAL), 32, "\"bad\" is not a valid integer value"},
        {"7", AVERROR(EINVAL), 32, "Invalid BitsPixel 7"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Arg);
        TLogCapture Log;
        TCustomFFmpeg Task;
        EXPECT_EQ(Task.VideoHookBitsPixelOption(C.Arg), C.Result);
        EXPECT_EQ(Task.InputConverter.BitsPixel(), C.Bpp);
        EXPECT_EQ(Task.OutputConverter.BitsPixel(), C.Bpp);
        if (C.Logged) {
            EXPECT_TRUE(Log.Has(llError, C.Logged));
        }
    }
    TCustomFFmpeg Task;
    Task.BuildOptionTable();
    TFileOptionScope Scope(Task);
    EXPECT_EQ(Task.ParseFileOptions(Scope.Context(), "-VideoHookBitsPixel 16", "output file", ""), 0);
    EXPECT_EQ(Task.OutputConverter.BitsPixel(), 16);
}

// Preview bitmaps at most once per interval, converted unless the output
// hook's bitmap already shows the picture (and the flags stayed).
TEST_F(Hooks, PreviewBitmaps) {
    TLogCapture Log;
    TCustomFFmpeg Task;
    TFakePreviewWindows Windows;
    // Luma 235 becomes 255 in the bitmap and luma 16 becomes 0, so the first byte seen by the
    // handler tells which picture it was made from.
    TFramePtr White = NewPicture(AV_PIX_FMT_YUV420P, 64, 48, 235);
    TFramePtr Black = NewPicture(AV_PIX_FMT_YUV420P, 64, 48, 16);
    TCodecContextPtr Enc = PictureContext(AV_PIX_FMT_YUV420P, 64, 48);
    std::vector<std::string> Seen;
    Task.OnPreviewBitmap = [&](TObject* Sender, TBitmap* B, int Number, int64_t Pts) {
        EXPECT_EQ(Sender, &Task);
        Seen.push_back(std::to_string(Number) + " " + std::to_string(Pts) + " " +
                       std::to_string(B->ScanLine(0)[0]));
    };
    // Both preview kinds on: only bitmaps are delivered.
    Task.SetPostFlagsLocked(pfPreviewBitmap | pfPreviewWindow);
    Task.ShowPreview(White.get(), TPictureLayout::Of(Enc.get()), false, 40000, 1);
    Task.ShowPreview(White.get(), TPictureLayout::Of(Enc.get()), false, 80000, 2);  // within the interval
    // Makes the last preview look long past, so the next call is not held back by the interval and
    // the test need not wait.
    Task.LastPreviewTime = 0;
    Task.ShowPreview(White.get(), TPictureLayout::Of(Enc.get()), false, 120000, 3);
    EXPECT_EQ(Seen, (std::vector<std::string>{"1 40000 255", "3 120000 255"}));
    EXPECT_TRUE(Windows.Take().empty());

    // Puts the black picture into the hook's converter while the frame passed to ShowPreview is
    // white. A delivered 0 then proves that the bitmap was reused, and 255 that the frame was
    // converted again.
    ASSERT_TRUE(
        Task.OutputConverter.ConvertToBitmap(PictureOfFrame(Black.get()), AV_PIX_FMT_YUV420P, true, 48, 64));
    Task.LastPreviewTime = 0;
    Task.ShowPreview(White.get(), TPictureLayout::Of(Enc.get()), true, 160000,
                     4);  // the hook's bitmap as it is
    // Setting the flags marks them as changed, so ShowPreview must not rely on the converter's
    // bitmap, although Converted is passed as true. The call that follows clears the mark again.
    Task.SetPostFlagsLocked(pfPreviewBitmap);
    ASSERT_TRUE(
        Task.OutputConverter.ConvertToBitmap(PictureOfFrame(Black.get()), AV_PIX_FMT_YUV420P, true, 48, 64));
    Task.LastPreviewTime = 0;
    Task.ShowPreview(White.get(), TPictureLayout::Of(Enc.get()), true, 200000,
                     5);  // flags changed since: converted again
    EXPECT_EQ(Seen[2], "4 160000 0");
    EXPECT_EQ(Seen[3], "5 200000 255");
    EXPECT_FALSE(Task.PostFlagsChanged);

    // A picture that cannot be converted ends the bitmap previews.
    TCodecContextPtr Bad = PictureContext(AV_PIX_FMT_YUV420P, 0, 48);
    Task.LastPreviewTime = 0;
    Task.ShowPreview(White.get(), TPictureLayout::Of(Bad.get()), false, 240000, 6);
    EXPECT_EQ(Seen.size(), 4u);
    EXPECT_EQ(Task.PostFlags(), 0);
    EXPECT_TRUE(Log.Has(llError, "Cannot initialize the toRGB conversion context"));
}

// The preview window: made on first use, captioned with the picture's time;
// once the user closed it the task stops previewing, until Preview is set again.
TEST_F(Hooks, PreviewWindow) {
    TCustomFFmpeg Task;
    TFakePreviewWindows Windows;
    TFramePtr White = NewPicture(AV_PIX_FMT_YUV420P, 64, 48, 235);
    TCodecContextPtr Enc = PictureContext(AV_PIX_FMT_YUV420P, 64, 48);
    Task.SetPostFlagsLocked(pfPreviewWindow | pfPreviewBitmap);  // no bitmap handler: the window
    // Resets the preview time first, so that each call is due however quickly the test runs.
    auto Preview = [&](int64_t Pts, int Number) {
        Task.LastPreviewTime = 0;
        Task.ShowPreview(White.get(), TPictureLayout::Of(Enc.get()), false, Pts, Number);
    };
    Preview(62340000, 7);
    Preview(62380000, 8);
    // The window is opened once and reused for the second picture. Captions run 5 ms ahead of the
    // picture's time: 62340000 microseconds is 00:01:02.340 and shows as 00:01:02.345.
    EXPECT_EQ(Windows.Take(),
              (std::vector<std::string>{"open 64x48", "caption 00:01:02.345", "draw 64x48 255",
                                        "caption 00:01:02.385", "draw 64x48 255"}));
    ASSERT_NE(Task.Previewer, nullptr);
    EXPECT_EQ(Task.Previewer->FrameNumber(), 8);

    Windows.Close();  // the user closes the window
    // The closed window is noticed at the next preview, which frees it and draws nothing.
    Preview(62425000, 9);
    EXPECT_EQ(Windows.Take(), std::vector<std::string>{"free"});
    EXPECT_EQ(Task.Previewer, nullptr);
    // Only the window flag is dropped; the bitmap flag set at the start survives.
    EXPECT_EQ(Task.PostFlags(), pfPreviewBitmap);

    Task.SetPostFlagsLocked(pfPreviewWindow);
    Preview(0, 10);
    EXPECT_EQ(Windows.Take(),
              (std::vector<std::string>{"open 64x48", "caption 00:00:00.005", "draw 64x48 255"}));
    Task.SetPostFlagsLocked(0);  // Preview off frees the window
    EXPECT_EQ(Windows.Take(), std::vector<std::string>{"free"});
}

// Without a window to show, previews end at once.
TEST_F(Hooks, PreviewWithoutWindow) {
    // No TFakePreviewWindows is created in this test, so there is nothing to make a window with. A
    // single ShowPreview call must clear the flag, leave no previewer behind and log a warning,
    // not an error.
    TLogCapture Log;
    TCustomFFmpeg Task;
    TFramePtr White = NewPicture(AV_PIX_FMT_YUV420P, 64, 48, 235);
    TCodecContextPtr Enc = PictureContext(AV_PIX_FMT_YUV420P, 64, 48);
    Task.SetPostFlagsLocked(pfPreviewWindow);
    Task.ShowPreview(White.get(), TPictureLayout::Of(Enc.get()), false, 0, 1);
    EXPECT_EQ(Task.PostFlags(), 0);
    EXPECT_EQ(Task.Previewer, nullptr);
    EXPECT_TRUE(Log.Has(llWarning, "No preview window available: preview ends"));
}

}  // namespace
