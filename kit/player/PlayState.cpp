#include "player/PlayState.h"

#include <cmath>

#include "player/PlayEngine.h"

namespace corvane {

double WallSeconds() {
    return static_cast<double>(av::av_gettime()) / 1000000.0;
}

namespace {

// The flush packet's payload: recognised by its address, never by its content.
uint8_t FlushData[] = "FLUSH";

}  // namespace

AVPacket* FlushPacket() {
    static AVPacket* Packet = [] {
        // A packet without a buffer: nothing of it is ever freed or referenced.
        static AVPacket P{};
        P.data = FlushData;
        P.size = 0;
        P.pts = P.dts = AV_NOPTS_VALUE;
        P.stream_index = -1;
        return &P;
    }();
    return Packet;
}

bool IsFlushPacket(const AVPacket* Packet) {
    return Packet && Packet->data == FlushData;
}

// --- Packet queue

void TPacketQueue::Init() {
    Destroy();
    FMutex = sdl::SDL_CreateMutex();
    FCond = sdl::SDL_CreateCond();
    FAbortRequest = true;
}

void TPacketQueue::Start() {
    sdl::SDL_mutexP(FMutex);
    FAbortRequest = false;
    sdl::SDL_mutexV(FMutex);
    Put(FlushPacket());
}

int TPacketQueue::Put(AVPacket* Packet) {
    const bool Flush = IsFlushPacket(Packet);
    TNode* Node = nullptr;
    if (!Flush) {
        Node = new (std::nothrow) TNode;
        AVPacket* Own = Node ? av::av_packet_alloc() : nullptr;
        if (!Own) {
            delete Node;
            av::av_packet_unref(Packet);
            return -1;
        }
        av::av_packet_move_ref(Own, Packet);
        Node->Packet = Own;
    } else {
        Node = new (std::nothrow) TNode;
        if (!Node) return -1;
        Node->Packet = Packet;
    }
    sdl::SDL_mutexP(FMutex);
    if (FAbortRequest) {
        sdl::SDL_mutexV(FMutex);
        if (!Flush) av::av_packet_free(&Node->Packet);
        delete Node;
        return -1;
    }
    if (Flush) ++FSerial;
    Node->Serial = FSerial;
    if (!FLast)
        FFirst = Node;
    else
        FLast->Next = Node;
    FLast = Node;
    ++FPacketCount;
    FByteSize += Cost(Node->Packet);
    sdl::SDL_CondSignal(FCond);
    sdl::SDL_mutexV(FMutex);
    return 0;
}

int TPacketQueue::PutNullPacket(int StreamIndex) {
    TPacketPtr Packet(av::av_packet_alloc());
    if (!Packet) return -1;
    Packet->stream_index = StreamIndex;
    return Put(Packet.get());
}

int TPacketQueue::Get(AVPacket* Packet, int* Serial, bool Block) {
    int Result;
    sdl::SDL_mutexP(FMutex);
    for (;;) {
        if (FAbortRequest) {
            Result = -1;
            break;
        }
        TNode* Node = FFirst;
        if (Node) {
            FFirst = Node->Next;
            if (!FFirst) FLast = nullptr;
            --FPacketCount;
            FByteSize -= Cost(Node->Packet);
            if (Serial) *Serial = Node->Serial;
            if (IsFlushPacket(Node->Packet)) {
                av::av_packet_unref(Packet);
                *Packet = *Node->Packet;  // a plain copy: no buffer, no side data
            } else {
                av::av_packet_unref(Packet);
                av::av_packet_move_ref(Packet, Node->Packet);
                av::av_packet_free(&Node->Packet);
            }
            delete Node;
            Result = 1;
            break;
        }
        if (!Block) {
            Result = 0;
            break;
        }
        sdl::SDL_CondWait(FCond, FMutex);
    }
    sdl::SDL_mutexV(FMutex);
    return Result;
}

void TPacketQueue::Flush() {
    if (!FMutex) return;
    sdl::SDL_mutexP(FMutex);
    for (TNode* Node = FFirst; Node;) {
        TNode* Next = Node->Next;
        if (!IsFlushPacket(Node->Packet)) av::av_packet_free(&Node->Packet);
        delete Node;
        Node = Next;
    }
    FFirst = FLast = nullptr;
    FPacketCount = 0;
    FByteSize = 0;
    sdl::SDL_mutexV(FMutex);
}

void TPacketQueue::Abort() {
    if (!FMutex) return;
    sdl::SDL_mutexP(FMutex);
    FAbortRequest = true;
    sdl::SDL_CondSignal(FCond);
    sdl::SDL_mutexV(FMutex);
}

void TPacketQueue::Destroy() {
    if (!FMutex) return;
    Flush();
    sdl::SDL_DestroyMutex(FMutex);
    sdl::SDL_DestroyCond(FCond);
    FMutex = nullptr;
    FCond = nullptr;
}

// --- Playback state

TPlaybackState::TPlaybackState(TCustomPlayer& AOwner, TPlayerCore& ACore) : Owner(AOwner), Core(ACore) {
    SampleArray = std::make_unique<std::atomic<int16_t>[]>(SampleRingSize);
    AudioPkt.reset(av::av_packet_alloc());
    AudioResampleBuf.reset(static_cast<uint8_t*>(av::av_malloc(AudioResampleBufferSize)));
}

TPlaybackState::~TPlaybackState() {
    for (TSubtitleSlot& S : SubPQ)
        if (S.Decoded) av::avsubtitle_free(&S.Sub);
    if (Rdft) av::av_rdft_end(Rdft);
    av::av_channel_layout_uninit(&AudioSrc.Layout);
    av::av_channel_layout_uninit(&AudioTgt.Layout);
    DestroySyncObjects();
}

bool TPlaybackState::CreateSyncObjects() {
    PictQMutex = sdl::SDL_CreateMutex();
    PictQCond = sdl::SDL_CreateCond();
    SubPQMutex = sdl::SDL_CreateMutex();
    SubPQCond = sdl::SDL_CreateCond();
    ContinueReadCond = sdl::SDL_CreateCond();
    VideoQ.Init();
    AudioQ.Init();
    SubtitleQ.Init();
    return PictQMutex && PictQCond && SubPQMutex && SubPQCond && ContinueReadCond && VideoQ.Initialised() &&
           AudioQ.Initialised() && SubtitleQ.Initialised() && AudioPkt && AudioResampleBuf;
}

void TPlaybackState::DestroySyncObjects() {
    VideoQ.Destroy();
    AudioQ.Destroy();
    SubtitleQ.Destroy();
    if (PictQMutex) sdl::SDL_DestroyMutex(PictQMutex);
    if (PictQCond) sdl::SDL_DestroyCond(PictQCond);
    if (SubPQMutex) sdl::SDL_DestroyMutex(SubPQMutex);
    if (SubPQCond) sdl::SDL_DestroyCond(SubPQCond);
    if (ContinueReadCond) sdl::SDL_DestroyCond(ContinueReadCond);
    PictQMutex = SubPQMutex = nullptr;
    PictQCond = SubPQCond = ContinueReadCond = nullptr;
}

void TPlaybackState::SignalContinueRead() {
    if (ContinueReadCond) sdl::SDL_CondSignal(ContinueReadCond);
}

void TPlaybackState::AdjustExternalClockSpeed() {
    Clock.AdjustExternalSpeed(VideoStream >= 0 ? VideoQ.PacketCount() : -1,
                              AudioStream >= 0 ? AudioQ.PacketCount() : -1);
}

}  // namespace corvane
