#include <corvane/FFLoad.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/LibAVHolders.h"
#include "bufferpool/FrameBufferPool.h"

using namespace corvane;

namespace {

const std::string FixtureDir = CORVANE_FIXTURE_DIR;

#if defined(__SANITIZE_THREAD__)
// The libraries are not built for the thread checker: their frame threads hand
// pictures over through atomics it cannot see and would report as races. There
// the decoders run in one thread; pictures are still released in another.
constexpr int DecoderThreads = 1;
#else
constexpr int DecoderThreads = 2;
#endif

class Pool : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(FFLoader.LoadLibs(AllLibraries)) << FFLoader.LastErrorText(); }

    // An opened decoder for Id with the pool installed.
    static TCodecContextPtr OpenDecoder(TFrameBufferPool& P, AVCodecID Id) {
        const AVCodec* Decoder = av::avcodec_find_decoder(Id);
        TCodecContextPtr C(av::avcodec_alloc_context3(Decoder));
        EXPECT_TRUE(P.Install(C.get()));
        EXPECT_EQ(av::avcodec_open2(C.get(), Decoder, nullptr), 0);
        return C;
    }

    // Asks the decoder's callback for a picture, as a decoder does.
    static int GetBuffer(AVCodecContext* C, AVFrame* F, int Width, int Height, AVPixelFormat Format) {
        av::av_frame_unref(F);
        C->pix_fmt = Format;
        F->width = Width;
        F->height = Height;
        F->format = Format;
        return C->get_buffer2(C, F, 0);
    }
};

// Reads the video stream of a file and decodes it with the given decoder context
// (made by MakeDecoder from the stream's parameters), handing every picture on.
struct TVideoFile {
    TInputFormatPtr Input;
    int Stream = -1;

    explicit TVideoFile(const std::string& Name) {
        AVFormatContext* Raw = nullptr;
        const std::string File = FixtureDir + "/" + Name;
        EXPECT_EQ(av::avformat_open_input(&Raw, File.c_str(), nullptr, nullptr), 0) << File;
        Input.reset(Raw);
        EXPECT_GE(av::avformat_find_stream_info(Raw, nullptr), 0);
        Stream = av::av_find_best_stream(Raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        EXPECT_GE(Stream, 0);
    }
    AVCodecParameters* Parameters() const { return Input->streams[Stream]->codecpar; }

    // Sends every video packet (and, with Drain, the end of the stream).
    void Decode(AVCodecContext* C, bool Drain, const std::function<void(TFramePtr)>& OnPicture) {
        TPacketPtr Packet(av::av_packet_alloc());
        auto Receive = [&] {
            for (;;) {
                TFramePtr Frame(av::av_frame_alloc());
                if (av::avcodec_receive_frame(C, Frame.get()) < 0) return;
                OnPicture(std::move(Frame));
            }
        };
        while (av::av_read_frame(Input.get(), Packet.get()) >= 0) {
            if (Packet->stream_index == Stream) {
                EXPECT_EQ(av::avcodec_send_packet(C, Packet.get()), 0);
                Receive();
            }
            av::av_packet_unref(Packet.get());
        }
        if (Drain) {
            av::avcodec_send_packet(C, nullptr);
            Receive();
        }
    }
};

TCodecContextPtr OpenFor(TFrameBufferPool& P, const TVideoFile& File, int Threads, bool& Installed) {
    const AVCodec* Decoder = av::avcodec_find_decoder(File.Parameters()->codec_id);
    TCodecContextPtr C(av::avcodec_alloc_context3(Decoder));
    av::avcodec_parameters_to_context(C.get(), File.Parameters());
    C->thread_count = Threads;
    C->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    Installed = P.Install(C.get());
    EXPECT_EQ(av::avcodec_open2(C.get(), Decoder, nullptr), 0);
    return C;
}

// Frees the frames handed to it in its own thread, three pictures late, as a
// display thread does: picture n goes once picture n + 3 has arrived.
class TLateReleaser {
  public:
    TLateReleaser() : FThread([this] { Run(); }) {}
    ~TLateReleaser() {
        {
            std::lock_guard<std::mutex> G(FLock);
            FDone = true;
        }
        FWake.notify_all();
        FThread.join();
    }
    void Put(TFramePtr Frame) {
        std::unique_lock<std::mutex> G(FLock);
        FQueue.push_back(std::move(Frame));
        FWake.notify_all();
        FReleased.wait(G, [this] { return FQueue.size() <= Delay && !FReleasing; });
    }

  private:
    static constexpr size_t Delay = 3;
    void Run() {
        std::unique_lock<std::mutex> G(FLock);
        for (;;) {
            FWake.wait(G, [this] { return FDone || FQueue.size() > Delay; });
            if (FQueue.empty()) return;
            TFramePtr Frame = std::move(FQueue.front());
            FQueue.pop_front();
            FReleasing = true;
            G.unlock();
            Frame.reset();
            G.lock();
            FReleasing = false;
            FReleased.notify_all();
        }
    }
    std::mutex FLock;
    std::condition_variable FWake, FReleased;
    std::deque<TFramePtr> FQueue;
    bool FReleasing = false;
    bool FDone = false;
    std::thread FThread;
};

}  // namespace

TEST_F(Pool, InstallsOnlyOnVideoDecodersThatTakeCallerBuffers) {
    TFrameBufferPool P;
    TCodecContextPtr H264(av::avcodec_alloc_context3(av::avcodec_find_decoder(AV_CODEC_ID_H264)));
    EXPECT_TRUE(P.Install(H264.get()));
    EXPECT_EQ(H264->get_buffer2, &TFrameBufferPool::CodecGetBuffer);
    EXPECT_EQ(H264->opaque, &P);

    TCodecContextPtr Aac(av::avcodec_alloc_context3(av::avcodec_find_decoder(AV_CODEC_ID_AAC)));
    EXPECT_FALSE(P.Install(Aac.get()));
    EXPECT_EQ(Aac->opaque, nullptr);

    // A video decoder that hands out buffers of its own.
    const AVCodec* Other = nullptr;
    void* It = nullptr;
    while (const AVCodec* C = av::av_codec_iterate(&It))
        if (av::av_codec_is_decoder(C) && C->type == AVMEDIA_TYPE_VIDEO &&
            !(C->capabilities & AV_CODEC_CAP_DR1)) {
            Other = C;
            break;
        }
    ASSERT_NE(Other, nullptr);
    TCodecContextPtr NoDr(av::avcodec_alloc_context3(Other));
    auto* Default = NoDr->get_buffer2;
    EXPECT_FALSE(P.Install(NoDr.get())) << Other->name;
    EXPECT_EQ(NoDr->get_buffer2, Default);
}

// The free list: a returned buffer is reused, a picture shared with a filter
// returns only when both let go, another geometry discards the free buffers.
TEST_F(Pool, BuffersReturnWhenTheirLastHolderLetsGo) {
    TFrameBufferPool P;
    TCodecContextPtr C = OpenDecoder(P, AV_CODEC_ID_H264);
    TFramePtr Decoder(av::av_frame_alloc()), Filter(av::av_frame_alloc());

    ASSERT_EQ(GetBuffer(C.get(), Decoder.get(), 320, 240, AV_PIX_FMT_YUV420P), 0);
    EXPECT_TRUE(P.Holds(Decoder.get()));
    EXPECT_EQ(P.AllocationCount(), 1);
    EXPECT_EQ(P.InUseCount(), 1);
    for (int I = 0; I < 3; ++I) {
        EXPECT_EQ(Decoder->linesize[I] % 32, 0);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(Decoder->data[I]) % 32, 0u);
    }
    EXPECT_GE(Decoder->linesize[0], 320);
    EXPECT_EQ(Decoder->linesize[0], 2 * Decoder->linesize[1]);
    EXPECT_EQ(Decoder->data[0][0], 128);  // never stale memory
    EXPECT_EQ(Decoder->data[2][Decoder->linesize[2] * 119 + 159], 128);
    EXPECT_EQ(Decoder->extended_data, Decoder->data);
    uint8_t* const First = Decoder->data[0];

    // The filter takes its own reference; the decoder lets go first.
    ASSERT_EQ(av::av_frame_ref(Filter.get(), Decoder.get()), 0);
    av::av_frame_unref(Decoder.get());
    EXPECT_EQ(P.FreeCount(), 0);
    EXPECT_EQ(P.InUseCount(), 1);
    av::av_frame_unref(Filter.get());
    EXPECT_EQ(P.FreeCount(), 1);
    EXPECT_EQ(P.InUseCount(), 0);

    ASSERT_EQ(GetBuffer(C.get(), Decoder.get(), 320, 240, AV_PIX_FMT_YUV420P), 0);
    EXPECT_EQ(Decoder->data[0], First);
    EXPECT_EQ(P.AllocationCount(), 1);

    // Two more of the same size, then every one back: three free.
    TFramePtr B(av::av_frame_alloc()), D(av::av_frame_alloc());
    ASSERT_EQ(GetBuffer(C.get(), B.get(), 320, 240, AV_PIX_FMT_YUV420P), 0);
    ASSERT_EQ(GetBuffer(C.get(), D.get(), 320, 240, AV_PIX_FMT_YUV420P), 0);
    for (AVFrame* F : {Decoder.get(), B.get(), D.get()}) av::av_frame_unref(F);
    EXPECT_EQ(P.FreeCount(), 3);
    EXPECT_EQ(P.AllocationCount(), 3);

    // Another size, then another pixel format: the free buffers cannot serve it and go.
    ASSERT_EQ(GetBuffer(C.get(), Decoder.get(), 352, 288, AV_PIX_FMT_YUV420P), 0);
    EXPECT_EQ(P.FreeCount(), 0);
    EXPECT_EQ(P.AllocationCount(), 4);
    EXPECT_GE(Decoder->linesize[0], 352);
    av::av_frame_unref(Decoder.get());
    ASSERT_EQ(GetBuffer(C.get(), Decoder.get(), 352, 288, AV_PIX_FMT_YUV422P), 0);
    EXPECT_EQ(P.FreeCount(), 0);
    EXPECT_EQ(P.AllocationCount(), 5);
    av::av_frame_unref(Decoder.get());
    EXPECT_EQ(P.FreeCount(), 1);

    // Impossible geometry.
    EXPECT_EQ(GetBuffer(C.get(), Decoder.get(), 0, 288, AV_PIX_FMT_YUV420P), -1);
    EXPECT_EQ(GetBuffer(C.get(), Decoder.get(), 1 << 20, 1 << 20, AV_PIX_FMT_YUV420P), -1);
    EXPECT_EQ(Decoder->buf[0], nullptr);
}

// Emptying the pool, or destroying it, leaves pictures still in use valid.
TEST_F(Pool, PicturesOutliveFreeBufferPoolAndThePool) {
    TFramePtr Kept(av::av_frame_alloc()), Spare(av::av_frame_alloc());
    {
        TFrameBufferPool P;
        TCodecContextPtr C = OpenDecoder(P, AV_CODEC_ID_H264);
        ASSERT_EQ(GetBuffer(C.get(), Kept.get(), 64, 64, AV_PIX_FMT_YUV420P), 0);
        ASSERT_EQ(GetBuffer(C.get(), Spare.get(), 64, 64, AV_PIX_FMT_YUV420P), 0);
        av::av_frame_unref(Spare.get());
        EXPECT_EQ(P.FreeCount(), 1);
        P.FreeBufferPool();
        EXPECT_EQ(P.FreeCount(), 0);
        EXPECT_EQ(P.InUseCount(), 1);
        Kept->data[0][0] = 1;

        // Back on the emptied list when released, and served again.
        ASSERT_EQ(av::av_frame_ref(Spare.get(), Kept.get()), 0);
        av::av_frame_unref(Kept.get());
        av::av_frame_unref(Spare.get());
        EXPECT_EQ(P.FreeCount(), 1);
        ASSERT_EQ(GetBuffer(C.get(), Kept.get(), 64, 64, AV_PIX_FMT_YUV420P), 0);
        EXPECT_EQ(Kept->data[0][0], 1);
        C.reset();  // the decoder goes first, then its pool
    }
    // The pool has gone; the picture is still there and is freed with its last reference.
    Kept->data[0][63] = 2;
    EXPECT_EQ(Kept->data[0][0], 1);
    av::av_frame_unref(Kept.get());
}

// Real decoders, several threads each, with pictures released late in another
// thread: once the pool holds enough buffers for the pictures in flight, no
// picture allocates another.
TEST_F(Pool, AWarmPoolAllocatesNothingPerPicture) {
    for (const char* Name : {"clip.mp4", "clip.avi", "clip.mpg"}) {
        SCOPED_TRACE(Name);
        TFrameBufferPool P;
        TVideoFile File(Name);
        bool Installed = false;
        TCodecContextPtr C = OpenFor(P, File, DecoderThreads, Installed);
        ASSERT_TRUE(Installed);
        int Pictures = 0, NotFromPool = 0;
        int64_t WarmCount = -1;
        {
            TLateReleaser Releaser;
            File.Decode(C.get(), true, [&](TFramePtr Frame) {
                if (!P.Holds(Frame.get())) ++NotFromPool;
                if (++Pictures == 15) WarmCount = P.AllocationCount();
                Releaser.Put(std::move(Frame));
            });
        }
        EXPECT_EQ(NotFromPool, 0);
        EXPECT_GE(Pictures, 45);
        EXPECT_GT(WarmCount, 0);
        EXPECT_EQ(P.AllocationCount(), WarmCount) << "pictures allocated after warming up";
        EXPECT_LE(WarmCount, 15);
        C.reset();
        EXPECT_EQ(P.InUseCount(), 0);
        EXPECT_EQ(P.FreeCount(), WarmCount);
    }
}

// Pictures taken in several threads (one at a time, as the library calls the
// callback) and released in others, while the size changes and the free list
// is emptied; then the pool goes while another thread still holds pictures.
TEST_F(Pool, TakingAndReleasingInManyThreads) {
    auto P = std::make_unique<TFrameBufferPool>();
    TCodecContextPtr C = OpenDecoder(*P, AV_CODEC_ID_H264);
    std::mutex CallbackLock, QueueLock;
    std::condition_variable QueueChanged;
    std::deque<TFramePtr> Queue;
    int Producing = 3;
    std::atomic<int> Failures{0};

    std::vector<std::thread> Threads;
    for (int T = 0; T < 3; ++T)
        Threads.emplace_back([&, T] {
            for (int I = 0; I < 200; ++I) {
                TFramePtr F(av::av_frame_alloc());
                {
                    std::lock_guard<std::mutex> G(CallbackLock);
                    const bool Large = (I / 50) % 2 == 1;
                    if (GetBuffer(C.get(), F.get(), Large ? 352 : 320, Large ? 288 : 240,
                                  AV_PIX_FMT_YUV420P) < 0)
                        ++Failures;
                }
                F->data[0][T] = uint8_t(I);  // the picture is the holder's to write
                if (I % 64 == 0) P->FreeBufferPool();
                std::lock_guard<std::mutex> G(QueueLock);
                Queue.push_back(std::move(F));
                QueueChanged.notify_all();
            }
            std::lock_guard<std::mutex> G(QueueLock);
            --Producing;
            QueueChanged.notify_all();
        });
    auto Release = [&] {
        for (;;) {
            TFramePtr F;
            {
                std::unique_lock<std::mutex> G(QueueLock);
                QueueChanged.wait(G, [&] { return !Queue.empty() || Producing == 0; });
                if (Queue.empty()) return;
                F = std::move(Queue.front());
                Queue.pop_front();
            }
            F.reset();
        }
    };
    for (int T = 0; T < 2; ++T) Threads.emplace_back(Release);
    for (std::thread& T : Threads) T.join();
    EXPECT_EQ(Failures, 0);
    EXPECT_EQ(P->InUseCount(), 0);
    EXPECT_LE(P->FreeCount(), P->AllocationCount());

    // The last pictures outlive the pool in another thread.
    std::vector<TFramePtr> Held;
    for (int I = 0; I < 4; ++I) {
        Held.emplace_back(av::av_frame_alloc());
        ASSERT_EQ(GetBuffer(C.get(), Held.back().get(), 320, 240, AV_PIX_FMT_YUV420P), 0);
    }
    C.reset();
    std::thread Holder([Frames = std::move(Held)]() mutable {
        for (TFramePtr& F : Frames) F->data[0][0] = 7;
        Frames.clear();
    });
    P.reset();
    Holder.join();
}

// A filter graph takes the decoder's picture without a copy; the buffer
// returns only once the decoder, the caller and the graph have all let go.
TEST_F(Pool, AFilterGraphSharesThePicture) {
    TFrameBufferPool P;
    TVideoFile File("clip.mp4");
    bool Installed = false;
    TCodecContextPtr C = OpenFor(P, File, 1, Installed);
    TFramePtr Picture;
    File.Decode(C.get(), false, [&](TFramePtr Frame) {
        if (!Picture) Picture = std::move(Frame);
    });
    ASSERT_TRUE(Picture);
    ASSERT_TRUE(P.Holds(Picture.get()));

    TFilterGraphPtr Graph(av::avfilter_graph_alloc());
    AVFilterContext *Source = nullptr, *Null = nullptr, *Sink = nullptr;
    char Args[256];
    std::snprintf(Args, sizeof Args, "video_size=%dx%d:pix_fmt=%d:time_base=1/25:pixel_aspect=1/1",
                  Picture->width, Picture->height, Picture->format);
    ASSERT_GE(av::avfilter_graph_create_filter(&Source, av::avfilter_get_by_name("buffer"), "in", Args,
                                               nullptr, Graph.get()),
              0);
    ASSERT_GE(av::avfilter_graph_create_filter(&Null, av::avfilter_get_by_name("null"), "null", nullptr,
                                               nullptr, Graph.get()),
              0);
    ASSERT_GE(av::avfilter_graph_create_filter(&Sink, av::avfilter_get_by_name("buffersink"), "out", nullptr,
                                               nullptr, Graph.get()),
              0);
    ASSERT_EQ(av::avfilter_link(Source, 0, Null, 0), 0);
    ASSERT_EQ(av::avfilter_link(Null, 0, Sink, 0), 0);
    ASSERT_GE(av::avfilter_graph_config(Graph.get(), nullptr), 0);

    ASSERT_GE(av::av_buffersrc_add_frame_flags(Source, Picture.get(), AV_BUFFERSRC_FLAG_KEEP_REF), 0);
    C.reset();  // the decoder lets go of everything it kept
    const int InUse = P.InUseCount();
    EXPECT_GE(InUse, 1);
    Picture.reset();
    EXPECT_EQ(P.InUseCount(), InUse) << "returned while the graph still holds it";

    TFramePtr Out(av::av_frame_alloc());
    ASSERT_GE(av::av_buffersink_get_frame(Sink, Out.get()), 0);
    EXPECT_TRUE(P.Holds(Out.get())) << "the graph copied the picture";
    Out.reset();
    EXPECT_EQ(P.InUseCount(), InUse - 1);
    Graph.reset();
    EXPECT_EQ(P.InUseCount(), 0);
}

// The picture size changes in the middle of a stream: the decoder gets
// buffers of the new size and the old ones are not kept.
TEST_F(Pool, APictureSizeChangeDiscardsTheOldBuffers) {
    TFrameBufferPool P;
    TVideoFile Large("clip.mpg"), Small("small.mpg");
    ASSERT_EQ(Large.Parameters()->codec_id, Small.Parameters()->codec_id);
    ASSERT_NE(Large.Parameters()->width, Small.Parameters()->width);
    bool Installed = false;
    TCodecContextPtr C = OpenFor(P, Large, DecoderThreads, Installed);
    ASSERT_TRUE(Installed);

    int LargePictures = 0, SmallPictures = 0, NotFromPool = 0;
    std::set<const uint8_t*> SmallBuffers;
    auto Count = [&](TFramePtr Frame) {
        if (!P.Holds(Frame.get())) ++NotFromPool;
        if (Frame->width == Large.Parameters()->width) {
            EXPECT_EQ(SmallPictures, 0) << "a large picture after the change";
            ++LargePictures;
        } else {
            EXPECT_EQ(Frame->width, Small.Parameters()->width);
            ++SmallPictures;
            SmallBuffers.insert(Frame->buf[0]->data);
        }
    };
    Large.Decode(C.get(), false, Count);
    Small.Decode(C.get(), true, Count);
    EXPECT_EQ(NotFromPool, 0);
    EXPECT_GT(LargePictures, 40);
    EXPECT_GT(SmallPictures, 20);
    C.reset();
    // Only the buffers of the new size are left.
    EXPECT_EQ(P.InUseCount(), 0);
    EXPECT_EQ(size_t(P.FreeCount()), SmallBuffers.size());
}
