// The decoder and encoder stages on their own: every frame and packet comes
// through once and in order, whichever side is slower; an encoder's failure
// reaches the run with its message; a stage that goes with work queued ends.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "EngineFixture.h"
#include "transcoder/DecodeStage.h"
#include "transcoder/EncodeStage.h"

using namespace corvane;
using namespace corvane::testing;

namespace {

using Stages = EngineTest;

constexpr int Width = 64, Height = 48;

TCodecContextPtr OpenVideoEncoder() {
    const AVCodec* Codec = av::avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    TCodecContextPtr Enc(av::avcodec_alloc_context3(Codec));
    Enc->width = Width;
    Enc->height = Height;
    Enc->pix_fmt = AV_PIX_FMT_YUV420P;
    Enc->time_base = AVRational{1, 25};
    Enc->gop_size = 5;
    Enc->flags |= AV_CODEC_FLAG_QSCALE;
    Enc->global_quality = FF_QP2LAMBDA * 2;
    EXPECT_EQ(av::avcodec_open2(Enc.get(), Codec, nullptr), 0);
    return Enc;
}

TFramePtr PictureAt(int64_t Pts) {
    TFramePtr F = NewPicture(AV_PIX_FMT_YUV420P, Width, Height, uint8_t(16 + 7 * Pts));
    F->pts = Pts;
    return F;
}

// Encodes Count pictures through a stage, taking the packets now and then as the run does.
std::vector<TPacketPtr> EncodeThroughStage(AVCodecContext* Enc, int Count) {
    std::vector<TEncodeStage::TEncoded> Out;
    TEncodeStage Stage(Enc, false);
    for (int I = 0; I < Count; ++I) {
        EXPECT_TRUE(Stage.Send(PictureAt(I), {}));
        if (I % 3 == 0) Stage.TakePackets(Out);
    }
    EXPECT_TRUE(Stage.Finish(true));
    Stage.TakePackets(Out);
    EXPECT_EQ(Stage.Failure(), "");
    std::vector<TPacketPtr> Packets;
    for (auto& E : Out) Packets.push_back(std::move(E.Packet));
    return Packets;
}

}  // namespace

TEST_F(Stages, EncoderGivesEveryPacketInOrder) {
    TCodecContextPtr Enc = OpenVideoEncoder();
    const std::vector<TPacketPtr> Packets = EncodeThroughStage(Enc.get(), 30);
    ASSERT_EQ(Packets.size(), 30u);
    for (size_t I = 0; I < Packets.size(); ++I) {
        EXPECT_EQ(Packets[I]->pts, int64_t(I));
        if (I > 0) {
            EXPECT_GT(Packets[I]->dts, Packets[I - 1]->dts);
        }
    }
    EXPECT_TRUE(Packets[0]->flags & AV_PKT_FLAG_KEY);
    EXPECT_TRUE(Packets[5]->flags & AV_PKT_FLAG_KEY);
}

// The frame properties the encoder context takes travel with each frame.
TEST_F(Stages, EncoderContextTakesTheFrameSettings) {
    TCodecContextPtr Enc = OpenVideoEncoder();
    {
        TEncodeStage Stage(Enc.get(), false);
        TEncodeStage::TFrameSettings Settings;
        Settings.SetFieldOrder = true;
        Settings.FieldOrder = AV_FIELD_TB;
        Settings.SetAspectRatio = true;
        Settings.AspectRatio = AVRational{4, 3};
        ASSERT_TRUE(Stage.Send(PictureAt(0), Settings));
        ASSERT_TRUE(Stage.Finish(false));
    }
    EXPECT_EQ(Enc->field_order, AV_FIELD_TB);
    EXPECT_EQ(av_cmp_q(Enc->sample_aspect_ratio, AVRational{4, 3}), 0);
}

// A sound encoder refuses a frame longer than its frame size: the run learns
// it with the message it always gave, and queues nothing more.
TEST_F(Stages, EncoderFailureReachesTheRun) {
    const AVCodec* Codec = av::avcodec_find_encoder(AV_CODEC_ID_AAC);
    ASSERT_TRUE(Codec);
    TCodecContextPtr Enc(av::avcodec_alloc_context3(Codec));
    Enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
    Enc->sample_rate = 44100;
    Enc->time_base = AVRational{1, 44100};
    av::av_channel_layout_default(&Enc->ch_layout, 2);
    ASSERT_EQ(av::avcodec_open2(Enc.get(), Codec, nullptr), 0);
    ASSERT_GT(Enc->frame_size, 0);

    TEncodeStage Stage(Enc.get(), false);
    TFramePtr Sound(av::av_frame_alloc());
    Sound->format = AV_SAMPLE_FMT_FLTP;
    Sound->sample_rate = 44100;
    Sound->nb_samples = Enc->frame_size * 2;
    av::av_channel_layout_default(&Sound->ch_layout, 2);
    ASSERT_EQ(av::av_frame_get_buffer(Sound.get(), 0), 0);
    av::av_samples_set_silence(Sound->extended_data, 0, Sound->nb_samples, 2, AV_SAMPLE_FMT_FLTP);
    Sound->pts = 0;
    Stage.Send(std::move(Sound), {});  // may be queued before the encoder looks at it
    EXPECT_FALSE(Stage.Finish(true));
    EXPECT_EQ(Stage.Failure(), "Audio encoding failed (avcodec_encode_audio2)");
    EXPECT_FALSE(Stage.Send(TFramePtr(av::av_frame_alloc()), {}));
}

// A run that fails leaves its stages with work queued on both sides: they
// end at once, and the codec is the run's again (the thread checker sees any overlap).
TEST_F(Stages, StagesGoWithWorkQueued) {
    TCodecContextPtr Enc = OpenVideoEncoder();
    std::vector<TPacketPtr> Packets = EncodeThroughStage(Enc.get(), 20);
    ASSERT_EQ(Packets.size(), 20u);
    TCodecContextPtr Other = OpenVideoEncoder();
    {
        TEncodeStage Stage(Other.get(), false);
        for (int I = 0; I < 6; ++I) ASSERT_TRUE(Stage.Send(PictureAt(I), {}));
    }
    EXPECT_EQ(av::avcodec_send_frame(Other.get(), nullptr), 0);

    const AVCodec* Codec = av::avcodec_find_decoder(AV_CODEC_ID_MPEG4);
    TCodecContextPtr Dec(av::avcodec_alloc_context3(Codec));
    ASSERT_EQ(av::avcodec_open2(Dec.get(), Codec, nullptr), 0);
    int Handled = 0;
    {
        TDecodeStage Stage(Dec.get());
        for (TPacketPtr& Packet : Packets)
            Stage.Send(std::move(Packet), [&](AVFrame*, const TDecoderFacts&) { ++Handled; });
    }
    EXPECT_LE(Handled, 20);
    av::avcodec_flush_buffers(Dec.get());
    EXPECT_EQ(av::avcodec_send_packet(Dec.get(), nullptr), 0);
}

// Pictures come back in order with what the decoder said about the stream,
// also when the run is slower than the decoder and both queues fill.
TEST_F(Stages, DecoderGivesEveryPictureInOrder) {
    TCodecContextPtr Enc = OpenVideoEncoder();
    std::vector<TPacketPtr> Packets = EncodeThroughStage(Enc.get(), 30);
    ASSERT_EQ(Packets.size(), 30u);

    const AVCodec* Codec = av::avcodec_find_decoder(AV_CODEC_ID_MPEG4);
    TCodecContextPtr Dec(av::avcodec_alloc_context3(Codec));
    Dec->pkt_timebase = AVRational{1, 25};
    Dec->framerate = AVRational{25, 1};
    ASSERT_EQ(av::avcodec_open2(Dec.get(), Codec, nullptr), 0);

    std::vector<int64_t> Shown;
    std::vector<int> Luma;
    auto Handle = [&](AVFrame* Frame, const TDecoderFacts& Facts) {
        if (Shown.size() < 10) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        Shown.push_back(Frame->best_effort_timestamp);
        Luma.push_back(LumaAt(Frame->data, Frame->linesize, Width / 2, Height / 2));
        EXPECT_EQ(Frame->width, Width);
        EXPECT_EQ(av_cmp_q(Facts.FrameRate, AVRational{25, 1}), 0);
    };
    {
        TDecodeStage Stage(Dec.get());
        for (TPacketPtr& Packet : Packets) EXPECT_EQ(Stage.Send(std::move(Packet), Handle), 0);
        EXPECT_EQ(Stage.Finish(Handle), 0);
    }
    ASSERT_EQ(Shown.size(), 30u);
    for (size_t I = 0; I < Shown.size(); ++I) {
        EXPECT_EQ(Shown[I], int64_t(I));
        EXPECT_NEAR(Luma[I], 16 + 7 * int(I), 5);
    }
}
