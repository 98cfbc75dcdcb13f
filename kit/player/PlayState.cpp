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

// --- Clocks

double TPlaybackState::AudioClockNow() const {
    if (Paused) return AudioCurrentPts;
    if (AudioClockHeld && av::av_gettime() - AudioHeldSince < SilentDeviceTimeout) return AudioCurrentPts;
    return AudioCurrentPtsDrift + WallSeconds();
}

double TPlaybackState::VideoClockNow() const {
    if (Paused) return VideoCurrentPts;
    const double Drift = VideoCurrentPtsDrift;
    if (Drift != 0) return Drift + WallSeconds();
    return StartTime / 1000000.0;
}

double TPlaybackState::ExternalClockNow() const {
    std::lock_guard<std::mutex> Guard(ExtClockLock);
    if (Paused) return ExtClock;
    const double Now = WallSeconds();
    return ExtClockDrift + Now - (Now - ExtClockTime / 1000000.0) * (1.0 - ExtClockSpeed);
}

int TPlaybackState::MasterSyncType() const {
    if (AvSyncType == SyncVideo) return VideoStream >= 0 ? SyncVideo : SyncAudio;
    if (AvSyncType == SyncAudio) return AudioStream >= 0 ? SyncAudio : SyncExternal;
    return SyncExternal;
}

double TPlaybackState::MasterClockNow() const {
    switch (MasterSyncType()) {
        case SyncVideo:
            return VideoClockNow();
        case SyncAudio:
            return AudioClockNow();
        default:
            return ExternalClockNow();
    }
}

void TPlaybackState::ExternalClockSet(double Pts) {
    std::lock_guard<std::mutex> Guard(ExtClockLock);
    const int64_t Now = av::av_gettime();
    ExtClockTime = Now;
    ExtClock = Pts;
    ExtClockDrift = Pts - Now / 1000000.0;
}

void TPlaybackState::ExternalClockResync(double Pts) {
    if (std::fabs(ExternalClockNow() - Pts) > NoSyncThreshold) ExternalClockSet(Pts);
}

void TPlaybackState::ExternalClockSetSpeed(double Speed) {
    ExternalClockSet(ExternalClockNow());
    std::lock_guard<std::mutex> Guard(ExtClockLock);
    ExtClockSpeed = Speed;
}

double TPlaybackState::ExternalClockSpeed() const {
    std::lock_guard<std::mutex> Guard(ExtClockLock);
    return ExtClockSpeed;
}

void TPlaybackState::ExternalClockAdjustSpeed() {
    double Speed = ExternalClockSpeed();
    const bool Video = VideoStream >= 0, Audio = AudioStream >= 0;
    if ((Video && VideoQ.PacketCount() <= 2) || (Audio && AudioQ.PacketCount() <= 2)) {
        Speed = std::max(0.9, Speed - 0.001);
    } else if ((!Video || VideoQ.PacketCount() > 10) && (!Audio || AudioQ.PacketCount() > 10)) {
        Speed = std::min(1.01, Speed + 0.001);
    } else if (Speed != 1.0) {
        Speed += 0.001 * (1.0 - Speed) / std::fabs(1.0 - Speed);
    }
    ExternalClockSetSpeed(Speed);
}

void TPlaybackState::InitClocks(int SyncType) {
    ExternalClockSet(static_cast<double>(AV_NOPTS_VALUE));
    {
        std::lock_guard<std::mutex> Guard(ExtClockLock);
        ExtClockSpeed = 1.0;
    }
    const double Now = WallSeconds();
    AudioCurrentPtsDrift = -Now;
    VideoCurrentPtsDrift = -Now;
    AvSyncType = SyncType;
}

}  // namespace corvane
