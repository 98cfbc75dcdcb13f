// The audio sink: the sound of one playback, from the audio packet queue to
// the sound device. SDL pulls the sound from its own thread (the callback),
// which decodes, resamples, mixes and sets the audio clock; the sink's working
// state is that thread's alone. The demux thread opens, switches and closes
// it; the display reads the device's format, the visualisation's samples and
// the wait for the first pictures through the accessors below.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "base/LibAVHolders.h"
#include "player/SkipUntil.h"
#include "player/libsdl.h"

namespace corvane {

class TCustomPlayer;
struct TPlayerCore;
struct TPlaybackState;

constexpr int SampleRingSize = 0x80000;
constexpr int AudioResampleBufferSize = 768000;
constexpr int SilenceBufferSize = 1024;

struct TAudioFormat {
    int Freq = 0;
    AVChannelLayout Layout{};
    AVSampleFormat Fmt = AV_SAMPLE_FMT_NONE;
    int Channels() const { return Layout.nb_channels; }
};

class TAudioSink {
  public:
    // Playback: the queue the sink takes from (AudioQ), the clocks, the
    // component and the settings of the playback it belongs to.
    explicit TAudioSink(TPlaybackState& Playback);
    ~TAudioSink();
    TAudioSink(const TAudioSink&) = delete;
    TAudioSink& operator=(const TAudioSink&) = delete;

    // Whether the sink's buffers could be made.
    bool Allocated() const { return Pkt && ResampleBuf; }

    // --- The demux thread's

    // Opens the device for Stream's sound, decoded by Decoder (opened), and
    // starts it: 0, or -1 (Failure() says why when the device refused).
    int Open(AVStream* Stream, TCodecContextPtr Decoder);
    // The sound goes on from another stream, through the same device: Decoder
    // is the stream's, opened; the callback takes it over at the queue's next
    // flush, and the new sound begins where the old one was cut.
    void Switch(AVStream* Stream, TCodecContextPtr Decoder);
    // Stops the device for good (the callback has returned then) and drops the decoder.
    void Close();
    // Whether the device plays (between Open and Close).
    bool Running() const { return Ready.load(std::memory_order_acquire); }
    // The decoder holds frames back: the input's end must reach it as a message.
    bool HoldsFramesBack() const { return DecoderDelays; }
    // Why the device could not be opened.
    const std::string& Failure() const { return DeviceFailure; }
    // After an exact seek: the sound of the queue's serial Serial is cut before Time (seconds).
    void SkipBefore(int Serial, double Time) { Skip.Set(Serial, Time); }

    // --- The wait for the pictures: at the start and after an exact seek the
    // device plays silence and the audio clock stands at the pictures' start
    // until the first picture is shown and the decoder is ahead of it, so that
    // the pictures are not late against a clock that runs already.

    // The sound waits for the pictures that start at Pts (seconds).
    void HoldForPictures(double Pts);
    // The sound starts (or no picture is coming).
    void EndWaitForPictures() { WaitsForPictures = false; }
    bool WaitingForPictures() const { return WaitsForPictures; }
    // The first picture of the wait is on the screen (the display, once per wait).
    void PictureShownDuringWait();
    // When the wait began, and when its first picture was shown (wall time, µs; 0: none yet).
    int64_t WaitSince() const { return WaitBegan; }
    int64_t WaitPictureShownAt() const { return WaitShownAt; }

    // --- For the other threads

    // The device's format: channels and sample rate (0 while closed).
    int DeviceChannels() const { return OutChannels; }
    int DeviceRate() const { return OutFreq; }
    // Bytes decoded but not yet handed to the device.
    int UnplayedBytes() const { return WriteBufSize; }
    // When the last sound handed to the device is heard (wall time, µs), once
    // the callback found nothing more to play; 0 while sound may still come.
    int64_t SoundDoneAt() const { return DoneAt; }
    // Blocks of silence played while sound was wanted but none was decoded.
    int Starved() const { return StarvedCount; }
    // The visualisation's ring of the sound played (signed 16-bit, interleaved):
    // one sample (any index, wrapped) and the index the next one goes to.
    int16_t VisualSample(int Index) const {
        return Samples[((Index % SampleRingSize) + SampleRingSize) % SampleRingSize].load(
            std::memory_order_relaxed);
    }
    int VisualIndex() const { return SampleIndex; }

  private:
    static void Callback(void* Opaque, Uint8* Stream, int Length);
    void Fill(Uint8* Stream, int Length);
    int OpenDevice(int WantedChannels, int WantedRate, const AVChannelLayout& WantedLayout);
    int SyncSamples(int Count);
    int ConvertFrame(AVFrame* Frame);
    bool SkipSound(AVFrame* Frame);
    bool TakeSwitchedDecoder(int Serial);
    int DecodeFrame(double& Pts);
    void PushVisualSamples(const uint8_t* Data, int Bytes);
    void DeliverHook(uint8_t* Data, int Size, double Pts);

    TPlaybackState& P;
    TPlayerCore& Core;
    TCustomPlayer& Owner;

    // The callback's own (set up by Open before the device starts).
    double SoundClock = 0;  // the time of the end of the last decoded frame (seconds)
    double DiffCum = 0;
    double DiffAvgCoef = 0;
    double DiffThreshold = 0;
    int DiffAvgCount = 0;
    AVStream* St = nullptr;
    TCodecContextPtr Codec;
    int HwBufSize = 0;
    uint8_t Silence[SilenceBufferSize] = {};
    const uint8_t* Buf = nullptr;
    int BufSize = 0;
    int BufIndex = 0;
    TAudioDevice Device;
    TPacketPtr Pkt;  // the packet being decoded
    bool PacketPending = false;
    int PacketSerial = -1;
    bool DecoderExhausted = false;
    // The decoder and the queue had nothing more the last time the callback asked, and when the
    // last real sound it handed over is heard (wall time, µs).
    bool Dry = false;
    int64_t LastSoundHeardAt = 0;
    TAudioFormat Src;
    TAudioFormat Tgt;
    TSwrPtr Swr;
    TAVMemPtr<uint8_t> ResampleBuf;
    TFramePtr Decoded;
    TSkipUntil Skip;
    std::string DeviceFailure;  // demux thread
    std::atomic<bool> DecoderDelays{false};

    std::atomic<bool> WaitsForPictures{false};
    std::atomic<double> WaitPts{0};
    std::atomic<int64_t> WaitBegan{0};
    std::atomic<int64_t> WaitShownAt{0};

    // A switch to another stream: the new stream's decoder waits here (under
    // SwitchLock) for the queue's serial SwitchSerial; SwitchPts is where the
    // old one's sound was cut (the callback's).
    std::mutex SwitchLock;
    TCodecContextPtr PendingCodec;
    AVStream* PendingSt = nullptr;
    std::atomic<int> SwitchSerial{-1};
    double SwitchPts = NAN;

    // Set (release) once everything the callback reads is ready: SDL starts
    // the callback with a flag of its own that does not order memory.
    std::atomic<bool> Ready{false};
    std::atomic<int> OutChannels{0};
    std::atomic<int> OutFreq{0};
    std::atomic<int> WriteBufSize{0};
    std::atomic<int64_t> DoneAt{0};
    std::atomic<int> StarvedCount{0};
    std::unique_ptr<std::atomic<int16_t>[]> Samples;
    std::atomic<int> SampleIndex{0};
};

}  // namespace corvane
