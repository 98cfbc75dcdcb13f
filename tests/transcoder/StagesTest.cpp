// The reader, decoder, filter, encoder and muxing stages on their own: every packet
// and frame comes through once and in order, whichever side is slower; a
// failure reaches the run with its message; a stage that goes with work
// queued ends, and a stop cuts a read that waits for its input and a write
// that hangs. An input that says to try again, and a demuxer that changes
// its streams while the run handles what it read before, are passed on as
// they happened.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "EngineFixture.h"
#include "transcoder/DecodeStage.h"
#include "transcoder/EncodeStage.h"
#include "transcoder/FFmpeg.h"
#include "transcoder/FilterStage.h"
#include "transcoder/MuxStage.h"
#include "transcoder/ReadStage.h"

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

// Noisy: the picture's luma is noise around its level, so that its packets are large.
TFramePtr PictureAt(int64_t Pts, bool Noisy = false) {
    TFramePtr F = NewPicture(AV_PIX_FMT_YUV420P, Width, Height, uint8_t(16 + 7 * Pts));
    F->pts = Pts;
    uint32_t Seed = uint32_t(Pts) * 2654435761u + 1;
    for (int Y = 0; Noisy && Y < Height; ++Y)
        for (int X = 0; X < Width; ++X) {
            Seed = Seed * 1664525u + 1013904223u;
            F->data[0][Y * F->linesize[0] + X] = uint8_t(Seed >> 24);
        }
    return F;
}

// An encoder's stage, started, and the queue its packets come back on, as the run wires them.
struct TEncoderRig {
    TMessageQueue Back{TMessageQueue::Unbounded};
    TEncodeStage Stage;
    explicit TEncoderRig(AVCodecContext* Enc, bool KeepStats = false) : Stage(Enc, KeepStats) {
        Stage.SendTo(Back);
        Stage.Start();
    }
    bool Send(TFramePtr Frame) { return Stage.Input().Push(TStageMessage::Of(std::move(Frame))); }
    // Ends the stream, waits for the stage, and gives what came back after Taken.
    std::vector<TStageMessage> Finish(std::vector<TStageMessage> Taken = {}) {
        Stage.Input().Push(TStageMessage::End());
        Stage.Join();
        Take(Taken);
        return Taken;
    }
    void Take(std::vector<TStageMessage>& Out) {
        while (std::optional<TStageMessage> Message = Back.TryPop()) Out.push_back(std::move(*Message));
    }
};

// Encodes Count pictures through a stage, taking the packets now and then as the run does.
std::vector<TPacketPtr> EncodeThroughStage(AVCodecContext* Enc, int Count, bool Noisy = false) {
    std::vector<TStageMessage> Out;
    TEncoderRig Rig(Enc);
    for (int I = 0; I < Count; ++I) {
        EXPECT_TRUE(Rig.Send(PictureAt(I, Noisy)));
        if (I % 3 == 0) Rig.Take(Out);
    }
    Out = Rig.Finish(std::move(Out));
    EXPECT_EQ(Rig.Stage.Error(), 0);
    // Packets, then the end after the last of them.
    EXPECT_TRUE(!Out.empty() && Out.back().Kind == TMessageKind::End);
    std::vector<TPacketPtr> Packets;
    for (auto& Message : Out)
        if (Message.Packet) Packets.push_back(std::move(Message.Packet));
    return Packets;
}

// A NUT output of Enc's pictures written through IO, its header written.
TOutputFormatPtr NutOutput(const AVCodecContext* Enc, AVIOContext* IO) {
    AVFormatContext* Raw = nullptr;
    EXPECT_GE(av::avformat_alloc_output_context2(&Raw, nullptr, "nut", nullptr), 0);
    TOutputFormatPtr Muxer(Raw);
    AVStream* St = av::avformat_new_stream(Muxer.get(), nullptr);
    av::avcodec_parameters_from_context(St->codecpar, Enc);
    St->time_base = Enc->time_base;
    Muxer->pb = IO;
    EXPECT_GE(av::avformat_write_header(Muxer.get(), nullptr), 0);
    return Muxer;
}

TPacketPtr ForMuxer(const TPacketPtr& Packet, const AVCodecContext* Enc, const AVStream* St) {
    TPacketPtr Copy(av::av_packet_clone(Packet.get()));
    av::av_packet_rescale_ts(Copy.get(), Enc->time_base, St->time_base);
    Copy->stream_index = 0;
    return Copy;
}

// The trailer of a NUT output written into memory, and the whole file.
std::string FinishedClip(AVFormatContext* Muxer) {
    EXPECT_GE(av::av_write_trailer(Muxer), 0);
    uint8_t* Bytes = nullptr;
    const int Size = av::avio_close_dyn_buf(Muxer->pb, &Bytes);
    Muxer->pb = nullptr;
    std::string Clip(reinterpret_cast<const char*>(Bytes), size_t(std::max(Size, 0)));
    av::av_free(Bytes);
    return Clip;
}

// Count pictures of the stage's encoder in a NUT file in memory.
std::string MuxedClip(int Count) {
    TCodecContextPtr Enc = OpenVideoEncoder();
    const std::vector<TPacketPtr> Packets = EncodeThroughStage(Enc.get(), Count, true);
    AVIOContext* IO = nullptr;
    EXPECT_GE(av::avio_open_dyn_buf(&IO), 0);
    TOutputFormatPtr Muxer = NutOutput(Enc.get(), IO);
    for (const TPacketPtr& Packet : Packets)
        EXPECT_GE(av::av_write_frame(Muxer.get(), ForMuxer(Packet, Enc.get(), Muxer->streams[0]).get()), 0);
    return FinishedClip(Muxer.get());
}

// A graph that mirrors each picture, as the task's recipe builds it: its
// sink keeps the first input's size, as an encoder's would.
TPictureGraphRecipe MirrorRecipe() {
    TPictureGraphRecipe Recipe;
    Recipe.Filters = "hflip";
    Recipe.Source.Name = "in";
    Recipe.Sink.Name = "out";
    Recipe.Sink.Width = Width;
    Recipe.Sink.Height = Height;
    Recipe.Sink.PixelFormats = "yuv420p";
    Recipe.Sink.ScaleName = "scale";
    Recipe.Sink.FormatName = "format";
    return Recipe;
}

// Pictures of W x H at Rate pictures a second, as a decoder gives them.
TPictureInput PicturesOf(int W, int H, int Rate = 25) {
    TPictureInput In;
    In.Width = W;
    In.Height = H;
    In.PixelFormat = AV_PIX_FMT_YUV420P;
    In.Stream.Type = AVMEDIA_TYPE_VIDEO;
    In.Stream.TimeBase = AVRational{1, Rate};
    In.Stream.FrameRate = AVRational{Rate, 1};
    return In;
}

struct TMirrorGraph {
    TPictureGraph Graph;
    AVFilterContext* Source = nullptr;
    AVFilterContext* Sink = nullptr;

    TMirrorGraph() {
        EXPECT_EQ(MirrorRecipe().Build(PicturesOf(Width, Height), Graph), 0);
        Source = Graph.Source;
        Sink = Graph.Sink;
    }
    // The graph, for a stage to own.
    TPictureGraph Take() { return std::move(Graph); }
};

// A picture with a bright spot at its top left.
TFramePtr MarkedPicture(int64_t Pts) {
    TFramePtr F = PictureAt(Pts);
    F->data[0][0] = 255;
    return F;
}

// An input served from memory through the demuxer's I/O callbacks. From byte
// Cut on (or where opening it stopped reading, when that is further), a read
// fails with Error; with Error 0 it waits instead, as a read of a stalled
// network stream does, until the demuxer's interrupt callback cuts it.
struct TServedInput {
    std::string Bytes;
    size_t Cut = 0;
    int Error = 0;
    size_t Position = 0;
    std::atomic<bool> Waiting{false};
    TInputFormatPtr Ctx;

    TServedInput(std::string Clip, size_t CutAt, int ErrorAt)
        : Bytes(std::move(Clip)), Cut(Bytes.size()), Error(ErrorAt) {
        constexpr int BufferSize = 256;  // small reads: the cut falls between packets
        auto* Buffer = static_cast<uint8_t*>(av::av_malloc(BufferSize));
        AVIOContext* IO = av::avio_alloc_context(Buffer, BufferSize, 0, this, &Serve, nullptr, nullptr);
        AVFormatContext* Raw = av::avformat_alloc_context();
        Raw->pb = IO;
        Raw->flags |= AVFMT_FLAG_CUSTOM_IO;
        EXPECT_EQ(av::avformat_open_input(&Raw, nullptr, nullptr, nullptr), 0);
        Ctx.reset(Raw);
        Cut = std::max(CutAt, Position);
    }
    ~TServedInput() {
        AVIOContext* IO = Ctx ? Ctx->pb : nullptr;
        Ctx.reset();
        if (IO) av::av_freep(&IO->buffer);
        av::avio_context_free(&IO);
    }

    static int Serve(void* Opaque, uint8_t* Buffer, int Size) {
        auto* In = static_cast<TServedInput*>(Opaque);
        if (In->Position >= In->Cut) {
            if (In->Error) return In->Error;
            In->Waiting = true;
            const AVIOInterruptCB Check = In->Ctx->interrupt_callback;
            for (int Slice = 0; Slice < 20000; ++Slice) {
                if (Check.callback && Check.callback(Check.opaque)) return AVERROR_EXIT;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return AVERROR(ETIMEDOUT);  // never cut: the test fails instead of hanging
        }
        const size_t Take = std::min({size_t(Size), In->Cut - In->Position, In->Bytes.size() - In->Position});
        if (Take == 0) return AVERROR_EOF;
        std::memcpy(Buffer, In->Bytes.data() + In->Position, Take);
        In->Position += Take;
        return int(Take);
    }
};

// An input of the test's own demuxer, which reads nothing: Count packets of
// 320 bytes of a sound stream (16-bit, 8000 Hz, mono), one a call, with what
// the script says before packet AgainAt (the source has nothing yet: "try
// again", for AgainFor) and at packet ChangeAt (the demuxer changes the
// stream's settings mid-stream, stereo at 16000 Hz from then on, and adds a
// stream, whose one packet comes right after).
struct TScriptedInput {
    static constexpr int Count = 12;
    int AgainAt = -1;
    std::chrono::milliseconds AgainFor{0};
    int ChangeAt = -1;

    int Next = 0;  // the packet given next
    int64_t AgainUntil = 0;
    std::atomic<int> Agains{0};  // how often the demuxer said to try again
    bool NewStreamDue = false;
    AVInputFormat Format{};
    TInputFormatPtr Ctx;

    TScriptedInput(int AgainBefore, std::chrono::milliseconds Again, int Change)
        : AgainAt(AgainBefore), AgainFor(Again), ChangeAt(Change) {
        Format.name = "scripted";
        Format.long_name = "scripted packets";
        Format.flags = AVFMT_NOFILE;
        Format.read_header = &ReadHeader;
        Format.read_packet = &ReadPacket;
        AVFormatContext* Raw = av::avformat_alloc_context();
        Raw->opaque = this;
        EXPECT_EQ(av::avformat_open_input(&Raw, "", &Format, nullptr), 0);
        Ctx.reset(Raw);
    }

    static int ReadHeader(AVFormatContext* Ctx) {
        AVStream* St = av::avformat_new_stream(Ctx, nullptr);
        if (!St) return AVERROR(ENOMEM);
        St->time_base = AVRational{1, 8000};
        St->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
        St->codecpar->codec_id = AV_CODEC_ID_PCM_S16LE;
        St->codecpar->sample_rate = 8000;
        av::av_channel_layout_default(&St->codecpar->ch_layout, 1);
        return 0;
    }

    static int ReadPacket(AVFormatContext* Ctx, AVPacket* Packet) {
        auto* In = static_cast<TScriptedInput*>(Ctx->opaque);
        int Stream = 0;
        if (In->NewStreamDue) {
            In->NewStreamDue = false;
            Stream = 1;
        } else {
            if (In->Next == In->Count) return AVERROR_EOF;
            if (In->Next == In->AgainAt) {
                const int64_t Now = av::av_gettime();
                if (!In->AgainUntil) In->AgainUntil = Now + In->AgainFor.count() * 1000;
                if (Now < In->AgainUntil) {
                    ++In->Agains;
                    return AVERROR(EAGAIN);
                }
            }
            if (In->Next == In->ChangeAt) {
                AVCodecParameters* Par = Ctx->streams[0]->codecpar;
                Par->sample_rate = 16000;
                av::av_channel_layout_uninit(&Par->ch_layout);
                av::av_channel_layout_default(&Par->ch_layout, 2);
                AVStream* Added = av::avformat_new_stream(Ctx, nullptr);
                if (!Added) return AVERROR(ENOMEM);
                Added->time_base = AVRational{1, 1000};
                Added->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
                In->NewStreamDue = true;
            }
        }
        const int Ret = av::av_new_packet(Packet, 320);
        if (Ret < 0) return Ret;
        std::memset(Packet->data, 0, 320);
        Packet->stream_index = Stream;
        Packet->pts = Packet->dts = Stream == 0 ? In->Next++ * 160 : 0;
        return 0;
    }
};

}  // namespace

// The packets come in the order they were stored, each with its stream,
// however slowly the run takes them; then the end, with the reason the input
// gave, once and for every later call.
TEST_F(Stages, ReaderGivesEveryPacketThenTheEnd) {
    const std::string Clip = MuxedClip(30);
    struct TCase {
        const char* Name;
        size_t Cut;
        int Error;
    } Cases[] = {{"whole", Clip.size(), AVERROR_EOF}, {"failing", Clip.size() / 2, AVERROR(EIO)}};
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TServedInput In(Clip, Case.Cut, Case.Error);
        ASSERT_TRUE(In.Ctx);
        AVStream* St = In.Ctx->streams[0];
        std::vector<int64_t> Pts;
        TReadFeed::TRead Read;
        {
            TReadFeed Stage(In.Ctx.get(), nullptr, nullptr, 3);
            for (;;) {
                if (Pts.size() < 5) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                Read = Stage.Next();
                if (!Read.Packet) break;
                EXPECT_EQ(Read.Stream, St);
                EXPECT_EQ(Read.Facts.Type, AVMEDIA_TYPE_VIDEO);
                EXPECT_EQ(av_cmp_q(Read.Facts.TimeBase, St->time_base), 0);
                Pts.push_back(av::av_rescale_q(Read.Packet->pts, St->time_base, AVRational{1, 25}));
            }
            EXPECT_EQ(Read.Error, Case.Error);
            EXPECT_EQ(Stage.Next().Error, Case.Error);
        }
        EXPECT_EQ(In.Ctx->interrupt_callback.callback, nullptr);  // the context's own again
        if (Case.Error == AVERROR_EOF) {
            EXPECT_EQ(Pts.size(), 30u);
        } else {
            EXPECT_GT(Pts.size(), 3u);
            EXPECT_LT(Pts.size(), 30u);
        }
        for (size_t I = 0; I < Pts.size(); ++I) EXPECT_EQ(Pts[I], int64_t(I));
    }
}

// A read that waits for its input is marked for the task's interrupt check
// (and where the input's own callback looks for it), and ends when the task is stopped, when the stage is
// stopped while the run waits for a packet, or when the stage goes: the run gets the end at once.
TEST_F(Stages, StopCutsAReadThatWaits) {
    const std::string Clip = MuxedClip(30);
    enum TWay { ByTheTask, ByStop, ByDestruction };
    for (const TWay Way : {ByTheTask, ByStop, ByDestruction}) {
        SCOPED_TRACE(Way);
        TServedInput In(Clip, Clip.size() / 2, 0);
        ASSERT_TRUE(In.Ctx);
        std::atomic<bool> Aborted{false}, Marked{false};
        std::atomic<int64_t> Shared{INT64_MAX};
        auto Check = [&](std::atomic<int64_t>& StartTime) {
            if (In.Waiting && StartTime.load() != INT64_MAX && Shared.load() == StartTime.load())
                Marked = true;
            return Aborted ? 1 : 0;
        };
        // Without a run taking packets, the stage reads ahead up to the wait.
        auto Stage = std::make_unique<TReadFeed>(In.Ctx.get(), Check, &Shared, Way == ByDestruction ? 64 : 3);
        std::atomic<int> Taken{0};
        int End = 0;
        std::thread Run([&] {
            if (Way == ByDestruction) return;
            for (;;) {
                TReadFeed::TRead Read = Stage->Next();
                if (!Read.Packet) {
                    End = Read.Error;
                    return;
                }
                ++Taken;
            }
        });
        while (!In.Waiting || !Marked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (Way == ByTheTask) Aborted = true;
        if (Way == ByStop) Stage->Stop();
        if (Way == ByDestruction) Stage.reset();
        Run.join();
        Stage.reset();
        if (Way != ByDestruction) {
            EXPECT_EQ(End, AVERROR_EXIT);
            EXPECT_GT(Taken, 0);
        }
        EXPECT_EQ(In.Ctx->interrupt_callback.callback, nullptr);
        EXPECT_EQ(Shared.load(), INT64_MAX);
    }
}

// An input that has nothing yet says to try again: the run is told so once
// it has taken every packet read before, and the reader asks the input again
// after a pause (it does not spin on it) until the packets come; none is lost.
TEST_F(Stages, ReaderPassesOnTryAgain) {
    TScriptedInput In(4, std::chrono::milliseconds(300), -1);
    ASSERT_TRUE(In.Ctx);
    std::vector<int64_t> Pts;
    int Agains = 0;
    {
        TReadFeed Stage(In.Ctx.get(), nullptr, nullptr, 8);
        for (;;) {
            const TReadFeed::TRead Read = Stage.Next();
            if (Read.Error == AVERROR(EAGAIN)) {
                EXPECT_EQ(Pts.size(), 4u);  // only where the input said it
                ++Agains;
                continue;
            }
            if (!Read.Packet) {
                EXPECT_EQ(Read.Error, AVERROR_EOF);
                break;
            }
            Pts.push_back(Read.Packet->pts / 160);
        }
    }
    EXPECT_GE(Agains, 1);
    EXPECT_LE(Agains, In.Agains.load());
    EXPECT_GE(In.Agains.load(), 2);
    EXPECT_LT(In.Agains.load(), 100);  // asked again about every 10 ms over 300 ms
    ASSERT_EQ(Pts.size(), size_t(TScriptedInput::Count));
    for (size_t I = 0; I < Pts.size(); ++I) EXPECT_EQ(Pts[I], int64_t(I));
}

// The demuxer changes the stream's settings and adds a stream while the run
// still handles packets read before: each packet comes with the stream as it
// was when the packet was read, the new stream's packet with the new stream.
TEST_F(Stages, ReaderGivesTheStreamAsItWasAtEachPacket) {
    TScriptedInput In(-1, std::chrono::milliseconds(0), 3);
    ASSERT_TRUE(In.Ctx);
    struct TSeen {
        int Stream;
        TStreamFacts Facts;
    };
    std::vector<TSeen> Seen;
    {
        TReadFeed Stage(In.Ctx.get(), nullptr, nullptr, 8);
        // The reader reads eight packets ahead, past the change, before the run looks at the first.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (TReadFeed::TRead Read = Stage.Next(); Read.Packet; Read = Stage.Next())
            Seen.push_back({Read.Packet->stream_index, Read.Facts});
    }
    ASSERT_EQ(Seen.size(), size_t(TScriptedInput::Count + 1));
    for (size_t I = 0; I < Seen.size(); ++I) {
        SCOPED_TRACE(I);
        const TStreamFacts& F = Seen[I].Facts;
        if (I == 4) {  // right after the change: the new stream's packet
            EXPECT_EQ(Seen[I].Stream, 1);
            EXPECT_EQ(F.Type, AVMEDIA_TYPE_SUBTITLE);
            EXPECT_EQ(av_cmp_q(F.TimeBase, AVRational{1, 1000}), 0);
            EXPECT_EQ(F.PacketSamples, 0);
            continue;
        }
        const bool Changed = I >= 3;  // the packet read with the change on
        EXPECT_EQ(Seen[I].Stream, 0);
        EXPECT_EQ(F.Type, AVMEDIA_TYPE_AUDIO);
        EXPECT_EQ(av_cmp_q(F.TimeBase, AVRational{1, 8000}), 0);
        EXPECT_EQ(F.SampleRate, Changed ? 16000 : 8000);
        // 320 bytes of 16-bit samples: 160 of one channel, 80 of two.
        EXPECT_EQ(F.PacketSamples, Changed ? 80 : 160);
    }
}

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
        TEncoderRig Rig(Enc.get());
        TEncodeStage::TFrameSettings Settings;
        Settings.SetFieldOrder = true;
        Settings.FieldOrder = AV_FIELD_TB;
        Settings.SetAspectRatio = true;
        Settings.AspectRatio = AVRational{4, 3};
        TStageMessage Message = TStageMessage::Of(PictureAt(0));
        Message.Note = Settings;
        ASSERT_TRUE(Rig.Stage.Input().Push(std::move(Message)));
        Rig.Finish();
        EXPECT_EQ(Rig.Stage.Error(), 0);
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

    TEncoderRig Rig(Enc.get());
    TFramePtr Sound(av::av_frame_alloc());
    Sound->format = AV_SAMPLE_FMT_FLTP;
    Sound->sample_rate = 44100;
    Sound->nb_samples = Enc->frame_size * 2;
    av::av_channel_layout_default(&Sound->ch_layout, 2);
    ASSERT_EQ(av::av_frame_get_buffer(Sound.get(), 0), 0);
    av::av_samples_set_silence(Sound->extended_data, 0, Sound->nb_samples, 2, AV_SAMPLE_FMT_FLTP);
    Sound->pts = 0;
    Rig.Send(std::move(Sound));  // may be queued before the encoder looks at it
    const std::vector<TStageMessage> Back = Rig.Finish();
    ASSERT_EQ(Back.size(), 1u);
    EXPECT_EQ(Back[0].Kind, TMessageKind::Error);
    EXPECT_EQ(Back[0].Reason, "Audio encoding failed (avcodec_encode_audio2)");
    EXPECT_LT(Rig.Stage.Error(), 0);
    EXPECT_FALSE(Rig.Send(TFramePtr(av::av_frame_alloc())));
}

// A run that fails leaves its stages with work queued on both sides: they
// end at once, and the codec is the run's again (the thread checker sees any overlap).
TEST_F(Stages, StagesGoWithWorkQueued) {
    TCodecContextPtr Enc = OpenVideoEncoder();
    std::vector<TPacketPtr> Packets = EncodeThroughStage(Enc.get(), 20);
    ASSERT_EQ(Packets.size(), 20u);
    TCodecContextPtr Other = OpenVideoEncoder();
    {
        TEncoderRig Rig(Other.get());
        for (int I = 0; I < 6; ++I) ASSERT_TRUE(Rig.Send(PictureAt(I)));
    }
    EXPECT_EQ(av::avcodec_send_frame(Other.get(), nullptr), 0);
    {
        TMirrorGraph G;
        {
            TFilterFeed Stage(G.Take());
            for (int I = 0; I < 6; ++I) Stage.Send(PictureAt(I), [](AVFrame*, const TSinkFacts&) {});
        }
        TPictureGraph Back;
        {
            TMirrorGraph Other;
            TFilterFeed Stage(Other.Take());
            for (int I = 0; I < 6; ++I) Stage.Send(PictureAt(I), [](AVFrame*, const TSinkFacts&) {});
            Back = Stage.GiveBack();
        }
        // The graph is the run's again, whatever the stage left in it.
        ASSERT_TRUE(Back.Graph);
        EXPECT_GE(av::av_buffersrc_add_frame_flags(Back.Source, PictureAt(6).get(), AV_BUFFERSRC_FLAG_PUSH),
                  0);
        TFramePtr Out(av::av_frame_alloc());
        EXPECT_GE(av::av_buffersink_get_frame_flags(Back.Sink, Out.get(), AV_BUFFERSINK_FLAG_NO_REQUEST), 0);
    }

    const AVCodec* Codec = av::avcodec_find_decoder(AV_CODEC_ID_MPEG4);
    TCodecContextPtr Dec(av::avcodec_alloc_context3(Codec));
    ASSERT_EQ(av::avcodec_open2(Dec.get(), Codec, nullptr), 0);
    int Handled = 0;
    {
        TDecodeFeed Stage(Dec.get(), false);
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
        TDecodeFeed Stage(Dec.get(), false);
        for (TPacketPtr& Packet : Packets) EXPECT_EQ(Stage.Send(std::move(Packet), Handle), 0);
        EXPECT_EQ(Stage.Finish(Handle), 0);
    }
    ASSERT_EQ(Shown.size(), 30u);
    for (size_t I = 0; I < Shown.size(); ++I) {
        EXPECT_EQ(Shown[I], int64_t(I));
        EXPECT_NEAR(Luma[I], 16 + 7 * int(I), 5);
    }
}

// A sound stage's frames wait until the decoder is done with their packet: the
// frames then come whole and in order, with the decoder idle (the run changes
// its context as it takes them, which the thread checker watches), and a
// packet the decoder refused is told to the run.
TEST_F(Stages, SoundStageGivesEachPacketsFramesWhileItsDecoderRests) {
    const AVCodec* Codec = av::avcodec_find_decoder(AV_CODEC_ID_PCM_S16LE);
    TCodecContextPtr Dec(av::avcodec_alloc_context3(Codec));
    Dec->sample_rate = 8000;
    av::av_channel_layout_default(&Dec->ch_layout, 1);
    ASSERT_EQ(av::avcodec_open2(Dec.get(), Codec, nullptr), 0);
    constexpr int Samples = 160, Count = 20, Refused = 5, TakenEarly = 10;
    // Packet I holds Samples samples of value I; the refused one holds a byte.
    auto PacketOf = [&](int I) {
        TPacketPtr Packet(av::av_packet_alloc());
        const int Size = I == Refused ? 1 : Samples * 2;
        EXPECT_EQ(av::av_new_packet(Packet.get(), Size), 0);
        for (int K = 0; K + 1 < Size; K += 2) std::memcpy(Packet->data + K, &I, 2);
        Packet->pts = Packet->dts = int64_t(I) * Samples;
        return Packet;
    };

    std::vector<int> Values;
    auto Handle = [&](AVFrame* Frame, const TDecoderFacts&) {
        EXPECT_EQ(Frame->nb_samples, Samples);
        Values.push_back(reinterpret_cast<const int16_t*>(Frame->data[0])[Samples - 1]);
        Dec->sample_rate = Frame->sample_rate;
    };
    std::vector<int> Expected, ToldAt;
    {
        TDecodeFeed Stage(Dec.get(), true);
        for (int I = 0; I < Count; ++I) {
            Stage.TakeAll(Handle);
            EXPECT_EQ(Values, Expected) << "before packet " << I;
            // The refusal is told when the packet is given or at the next one.
            if (Stage.TakeError() < 0) ToldAt.push_back(I);
            if (Stage.Send(PacketOf(I), Handle) < 0) ToldAt.push_back(I);
            if (I != Refused) Expected.push_back(I);
            if (I == TakenEarly) {
                // What an idle stage holds may be taken between two packets.
                bool Taken = false;
                for (int Tries = 0; Tries < 200 && !Taken; ++Tries) {
                    Taken = Stage.TakeIfIdle(Handle);
                    if (!Taken) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                EXPECT_TRUE(Taken);
                EXPECT_EQ(Values, Expected);
                EXPECT_FALSE(Stage.TakeIfIdle(Handle));
            }
        }
        EXPECT_EQ(Stage.Finish(Handle), 0);
    }
    EXPECT_EQ(Values, Expected);
    ASSERT_EQ(ToldAt.size(), 1u);
    EXPECT_TRUE(ToldAt[0] == Refused || ToldAt[0] == Refused + 1) << ToldAt[0];
}

// Every packet reaches the file in the order it was given, and the position
// the stage tells counts what is still queued, so that a size limit holds.
TEST_F(Stages, MuxerWritesEveryPacketInOrder) {
    TCodecContextPtr Enc = OpenVideoEncoder();
    const std::vector<TPacketPtr> Packets = EncodeThroughStage(Enc.get(), 30, true);
    AVIOContext* IO = nullptr;
    ASSERT_GE(av::avio_open_dyn_buf(&IO), 0);
    TOutputFormatPtr Muxer = NutOutput(Enc.get(), IO);
    TBlockingMarks Writes;
    int64_t Payload = 0, Last = 0;
    {
        TMuxFeed Stage(Muxer.get(), Writes);
        const int64_t Header = Stage.Position();
        EXPECT_GT(Header, 0);
        for (const TPacketPtr& Packet : Packets) {
            Payload += Packet->size;
            ASSERT_TRUE(Stage.Send(ForMuxer(Packet, Enc.get(), Muxer->streams[0])));
            EXPECT_GE(Stage.Position(), Header + Payload);
            Last = Stage.Position();
        }
        ASSERT_TRUE(Stage.Finish());
        EXPECT_EQ(Stage.Error(), 0);
    }
    EXPECT_GE(Last, Payload);
    EXPECT_EQ(Writes.Oldest(), INT64_MAX);
    const std::string Clip = FinishedClip(Muxer.get());
    ASSERT_FALSE(Clip.empty());

    TServedInput In(Clip, Clip.size(), AVERROR_EOF);
    ASSERT_TRUE(In.Ctx);
    TPacketPtr Read(av::av_packet_alloc());
    std::vector<int64_t> Pts;
    while (av::av_read_frame(In.Ctx.get(), Read.get()) >= 0) {
        Pts.push_back(av::av_rescale_q(Read->pts, In.Ctx->streams[0]->time_base, AVRational{1, 25}));
        av::av_packet_unref(Read.get());
    }
    ASSERT_EQ(Pts.size(), 30u);
    for (size_t I = 0; I < Pts.size(); ++I) EXPECT_EQ(Pts[I], int64_t(I));
}

// A write that fails (a full disk) or hangs while the task is stopped (the
// task's write check cuts it once the grace for a stopped run's writes is
// over, as it does the run's own writes) ends the stage: the run learns the
// reason when it queues the next packet or finishes, and nothing waits for ever.
TEST_F(Stages, MuxerFailureReachesTheRun) {
    TCodecContextPtr Enc = OpenVideoEncoder();
    const std::vector<TPacketPtr> Packets = EncodeThroughStage(Enc.get(), 30, true);
    struct TSink {
        TCustomFFmpeg Task;
        size_t Written = 0;
        size_t Room = 0;
        int Error = 0;  // 0: a write past the room hangs until the task's check cuts it
        static int Write(void* Opaque, uint8_t*, int Size) {
            auto* Sink = static_cast<TSink*>(Opaque);
            if (Sink->Written + size_t(Size) <= Sink->Room) {
                Sink->Written += size_t(Size);
                return Size;
            }
            if (Sink->Error) return Sink->Error;
            const AVIOInterruptCB Check = Sink->Task.WriteInterrupt;
            for (int Slice = 0; Slice < 20000; ++Slice) {
                if (Check.callback(Check.opaque)) return AVERROR_EXIT;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return AVERROR(ETIMEDOUT);  // never cut: the test fails instead of hanging
        }
    };
    for (const int Error : {AVERROR(ENOSPC), 0}) {
        SCOPED_TRACE(Error);
        TSink Sink;
        Sink.Error = Error;
        Sink.Room = 2048;
        Sink.Task.Aborted = true;
        Sink.Task.RunWriting = true;
        constexpr int BufferSize = 512;
        auto* Buffer = static_cast<uint8_t*>(av::av_malloc(BufferSize));
        AVIOContext* IO =
            av::avio_alloc_context(Buffer, BufferSize, 1, &Sink, nullptr, &TSink::Write, nullptr);
        TOutputFormatPtr Muxer = NutOutput(Enc.get(), IO);
        bool Refused = false;
        {
            TMuxFeed Stage(Muxer.get(), Sink.Task.StageWrites);
            for (const TPacketPtr& Packet : Packets)
                if (!Stage.Send(ForMuxer(Packet, Enc.get(), Muxer->streams[0]))) {
                    Refused = true;
                    break;
                }
            EXPECT_FALSE(Stage.Finish());
            EXPECT_EQ(Stage.Error(), Error ? Error : AVERROR_EXIT);
        }
        EXPECT_TRUE(Refused);
        EXPECT_EQ(Sink.Task.StageWrites.Oldest(), INT64_MAX);
        Muxer->pb = nullptr;
        av::av_freep(&IO->buffer);
        av::avio_context_free(&IO);
    }
}

// Pictures come back filtered and in order, also when the run is slower than
// the graph and waits for room; once settled, a picture after the end is
// refused, and the graph given back is the run's again (its sink says the pictures ended).
TEST_F(Stages, FilterGivesEveryPictureInOrder) {
    TMirrorGraph G;
    std::vector<int64_t> Shown;
    int Mirrored = 0;
    auto Handle = [&](AVFrame* Frame, const TSinkFacts&) {
        if (Shown.size() < 10) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        Shown.push_back(Frame->pts);
        if (Frame->data[0][Width - 1] == 255 && Frame->data[0][0] != 255) ++Mirrored;
    };
    TFilterFeed Stage(G.Take());
    for (int I = 0; I < 30; ++I) {
        EXPECT_EQ(Stage.Send(MarkedPicture(I), Handle), 0);
        if (I % 4 == 0) Stage.TakeReady(Handle);
    }
    EXPECT_FALSE(Stage.EndSent());
    EXPECT_EQ(Stage.Send(TFramePtr(), Handle), 0);
    EXPECT_TRUE(Stage.EndSent());
    EXPECT_EQ(Stage.Settle(Handle), 0);
    ASSERT_EQ(Shown.size(), 30u);
    for (size_t I = 0; I < Shown.size(); ++I) EXPECT_EQ(Shown[I], int64_t(I));
    EXPECT_EQ(Mirrored, 30);

    // The stage ended with its pictures: one more is refused, with the sending or the settling.
    const int Sent = Stage.Send(MarkedPicture(30), Handle);
    const int Settled = Stage.Settle(Handle);
    EXPECT_TRUE(Sent < 0 || Settled < 0) << Sent << " " << Settled;
    EXPECT_EQ(Shown.size(), 30u);
    const TPictureGraph Back = Stage.GiveBack();
    ASSERT_TRUE(Back.Graph);
    TFramePtr Left(av::av_frame_alloc());
    EXPECT_EQ(av::av_buffersink_get_frame(Back.Sink, Left.get()), AVERROR_EOF);
}

// The pictures change size (and rate) halfway: the stage builds its graph
// anew from its recipe when the first of them comes, after every picture
// before it came out of the old one. The sink keeps the first size, and each
// picture comes with the time base of the graph it went through. A graph
// that cannot be built for the new pictures ends the stage with the error,
// after the pictures before them.
TEST_F(Stages, FilterRebuildsItsGraphForANewFormat) {
    const struct {
        const char* Case;
        TPictureInput Changed;
        int Error;  // expected of the settling: 0, or below 0
    } Cases[] = {
        {"smaller, twice the rate", PicturesOf(32, 24, 50), 0},
        {"no size", PicturesOf(0, 0, 50), -1},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Case);
        TMirrorGraph G;
        struct TShown {
            int64_t Pts;
            int Width, Height;
            AVRational TimeBase;
            bool Mirrored;
        };
        std::vector<TShown> Shown;
        auto Handle = [&](AVFrame* Frame, const TSinkFacts& Sink) {
            Shown.push_back({Frame->pts, Frame->width, Frame->height, Sink.TimeBase,
                             Frame->data[0][Width - 1] == 255 && Frame->data[0][0] != 255});
        };
        TFilterFeed Stage(G.Take(), std::make_shared<const TPictureGraphRecipe>(MirrorRecipe()));
        for (int I = 0; I < 5; ++I) EXPECT_EQ(Stage.Send(MarkedPicture(I), Handle), 0);
        auto Small = [&](int64_t Pts) {
            TFramePtr F = NewPicture(AV_PIX_FMT_YUV420P, 32, 24, 100);
            F->pts = Pts;
            for (int Y = 0; Y < 24; ++Y) F->data[0][Y * F->linesize[0]] = 255;  // its left column
            return F;
        };
        int Error = Stage.SendNewFormat(Small(10), C.Changed, Handle);
        for (int I = 11; I < 15 && Error == 0; ++I) Error = Stage.Send(Small(I), Handle);
        if (Error == 0) Error = Stage.Send(TFramePtr(), Handle);
        const int Settled = Stage.Settle(Handle);
        if (Error == 0) Error = Settled;
        const TPictureGraph Back = Stage.GiveBack();

        const size_t Expected = C.Error == 0 ? 10 : 5;
        ASSERT_EQ(Shown.size(), Expected);
        for (size_t I = 0; I < Shown.size(); ++I) {
            SCOPED_TRACE(I);
            const bool After = I >= 5;
            EXPECT_EQ(Shown[I].Pts, int64_t(After ? 10 + I - 5 : I));
            EXPECT_EQ(Shown[I].Width, Width);
            EXPECT_EQ(Shown[I].Height, Height);
            EXPECT_EQ(av_cmp_q(Shown[I].TimeBase, AVRational{1, After ? 50 : 25}), 0);
            EXPECT_TRUE(Shown[I].Mirrored);
        }
        if (C.Error == 0) {
            EXPECT_EQ(Error, 0);
            EXPECT_FALSE(Stage.GraphFailed());
            ASSERT_TRUE(Back.Graph);
            EXPECT_EQ(av::av_buffersink_get_w(Back.Sink), Width);
        } else {
            EXPECT_LT(Error, 0);
            EXPECT_TRUE(Stage.GraphFailed());
            EXPECT_FALSE(Back.Graph);
        }
    }
}
