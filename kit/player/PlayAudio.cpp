// Sound: the device is opened through SDL, which pulls decoded, resampled
// sound from the audio callback on its own thread. The callback applies
// volume and mute, hands each block to the hook and the visualisation, and
// derives the audio clock from what is still on its way to the speaker.
#include <corvane/Format.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include "platform/Thread.h"
#include "player/AudioSink.h"
#include "player/PlayAudioLatency.h"
#include "player/PlayEngine.h"

namespace corvane {
namespace {

// The most channels SDL's sound output takes.
constexpr int MaxDeviceChannels = 6;

// The next channel count to try when the device refuses one.
int NextChannelCount(int Channels) {
    static const int Next[] = {0, 0, 1, 6, 2, 6, 4, 6};
    return Channels < 8 ? Next[Channels] : 6;
}

// The default layout of a channel count without the stereo-downmix channels.
void DefaultLayout(AVChannelLayout* Layout, int Channels) {
    av::av_channel_layout_uninit(Layout);
    av::av_channel_layout_default(Layout, Channels);
    if (Layout->order == AV_CHANNEL_ORDER_NATIVE) {
        const uint64_t Mask = Layout->u.mask & ~(AV_CH_STEREO_LEFT | AV_CH_STEREO_RIGHT);
        av::av_channel_layout_uninit(Layout);
        av::av_channel_layout_from_mask(Layout, Mask);
    }
}

// The device's block: about a thirtieth of a second or a little more (a power
// of two, at least 512 frames), so that a busy machine that is late with a
// callback now and then does not leave the device without sound. At 44.1 and
// 48 kHz that is 2048 frames; the clock accounts for whatever the device holds.
int BlockFrames(int Rate) {
    int Frames = 512;
    while (Frames < Rate / 30 && Frames < 8192) Frames *= 2;
    return Frames;
}

}  // namespace

// Opens the device for the wanted format; the device's buffer size in bytes, or -1.
int TAudioSink::OpenDevice(int WantedChannels, int WantedRate, const AVChannelLayout& WantedLayoutIn) {
    TAudioFormat& Target = Tgt;
    AVChannelLayout WantedLayout{};
    av::av_channel_layout_copy(&WantedLayout, &WantedLayoutIn);
    if (const char* Env = sdl::SDL_getenv("SDL_AUDIO_CHANNELS")) {
        WantedChannels = std::atoi(Env);
        av::av_channel_layout_uninit(&WantedLayout);
        av::av_channel_layout_default(&WantedLayout, WantedChannels);
    }
    if (WantedLayout.order != AV_CHANNEL_ORDER_NATIVE || WantedLayout.nb_channels != WantedChannels)
        DefaultLayout(&WantedLayout, WantedChannels);

    SDL_AudioSpec Wanted{}, Obtained{};
    Wanted.channels = static_cast<Uint8>(WantedLayout.nb_channels);
    Wanted.freq = WantedRate;
    Wanted.format = AUDIO_S16SYS;
    Wanted.silence = 0;
    Wanted.samples = BlockFrames(WantedRate);
    Wanted.callback = Callback;
    Wanted.userdata = this;
    if (Wanted.freq <= 0 || Wanted.channels == 0) {
        Core.Log(llError, "Invalid sample rate or channel count!");
        av::av_channel_layout_uninit(&WantedLayout);
        return -1;
    }
    while (!Device.Open(&Wanted, &Obtained)) {
        Core.Log(llError, "SDL_OpenAudio (%d channels): %s", static_cast<int>(Wanted.channels),
                 sdl::SDL_GetError());
        Wanted.channels = static_cast<Uint8>(NextChannelCount(Wanted.channels));
        if (!Wanted.channels) {
            DeviceFailure =
                Format("the sound device takes none of its channel counts: %s", sdl::SDL_GetError());
            Core.Log(llError, "No more channel combinations to try, audio open failed");
            av::av_channel_layout_uninit(&WantedLayout);
            return -1;
        }
        DefaultLayout(&WantedLayout, Wanted.channels);
    }
    if (Obtained.format != AUDIO_S16SYS) {
        DeviceFailure = Format("the sound device's sample format %d is not supported", int(Obtained.format));
        Core.Log(llError, "SDL advised audio format %d is not supported!", static_cast<int>(Obtained.format));
        Device.Close();
        av::av_channel_layout_uninit(&WantedLayout);
        return -1;
    }
    if (Obtained.channels != Wanted.channels) {
        DefaultLayout(&WantedLayout, Obtained.channels);
        if (WantedLayout.nb_channels != Obtained.channels) {
            Core.Log(llError, "SDL advised channel count %d is not supported!",
                     static_cast<int>(Obtained.channels));
            Device.Close();
            av::av_channel_layout_uninit(&WantedLayout);
            return -1;
        }
    }
    Target.Freq = Obtained.freq;
    av::av_channel_layout_uninit(&Target.Layout);
    Target.Layout = WantedLayout;  // takes the layout over
    Target.Fmt = AV_SAMPLE_FMT_S16;
    return static_cast<int>(Obtained.size);
}

// The sample count to play for a frame: more or fewer than decoded when
// sound follows another clock.
int TAudioSink::SyncSamples(int Samples) {
    if (P.MasterSyncType() == TSyncMaster::Audio) return Samples;
    const double Diff = P.Clock.AudioNow() - P.MasterClockNow();
    if (!(std::fabs(Diff) < NoSyncThreshold)) {
        DiffAvgCount = 0;
        DiffCum = 0;
        return Samples;
    }
    DiffCum = Diff + DiffAvgCoef * DiffCum;
    if (DiffAvgCount < 20) {
        ++DiffAvgCount;
        return Samples;
    }
    const double Average = DiffCum * (1.0 - DiffAvgCoef);
    if (std::fabs(Average) < DiffThreshold) return Samples;
    int Wanted = Samples + static_cast<int>(Diff * Src.Freq);
    const int Min = Samples * 90 / 100, Max = Samples * 110 / 100;
    return std::clamp(Wanted, Min, Max);
}

// Turns the decoded frame into the device's format; the output size in bytes, or -1 to drop the frame.
int TAudioSink::ConvertFrame(AVFrame* Frame) {
    const auto Format = static_cast<AVSampleFormat>(Frame->format);
    const int Channels = Frame->ch_layout.nb_channels;
    const int DataSize = av::av_samples_get_buffer_size(nullptr, Channels, Frame->nb_samples, Format, 1);
    AVChannelLayout Layout{};
    if (Frame->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC && Frame->ch_layout.nb_channels == Channels)
        av::av_channel_layout_copy(&Layout, &Frame->ch_layout);
    else
        av::av_channel_layout_default(&Layout, Channels);
    const int Wanted = SyncSamples(Frame->nb_samples);

    const bool FormatChanged = Format != Src.Fmt ||
                               av::av_channel_layout_compare(&Layout, &Src.Layout) != 0 ||
                               Frame->sample_rate != Src.Freq;
    if (FormatChanged || (Wanted != Frame->nb_samples && !Swr)) {
        Swr.reset();
        SwrContext* Made = nullptr;
        int R = av::swr_alloc_set_opts2(&Made, &Tgt.Layout, Tgt.Fmt, Tgt.Freq, &Layout, Format,
                                        Frame->sample_rate, 0, nullptr);
        // Channels without known positions cannot be mixed by the resampler's own
        // rules: each goes to one output channel in turn, at an equal share.
        const int TargetChannels = Tgt.Channels();
        if (R >= 0 && Layout.order != AV_CHANNEL_ORDER_NATIVE && Channels != TargetChannels && Channels > 0) {
            std::vector<double> Matrix(size_t(TargetChannels) * Channels, 0.0);
            for (int In = 0; In < Channels; ++In) {
                const int Out = In % TargetChannels;
                const int Sharing = Channels / TargetChannels + (Out < Channels % TargetChannels ? 1 : 0);
                Matrix[size_t(Out) * Channels + In] = 1.0 / Sharing;
            }
            R = av::swr_set_matrix(Made, Matrix.data(), Channels);
        }
        if (R >= 0) R = av::swr_init(Made);
        if (R < 0) {
            av::swr_free(&Made);
            const char* From = av::av_get_sample_fmt_name(Format);
            const char* To = av::av_get_sample_fmt_name(Tgt.Fmt);
            Core.Log(
                llError,
                "Cannot create sample rate converter for conversion of %d Hz %s %d channels to %d Hz %s %d "
                "channels!",
                Frame->sample_rate, From ? From : "none", Channels, Tgt.Freq, To ? To : "none",
                Tgt.Channels());
            av::av_channel_layout_uninit(&Layout);
            return -1;
        }
        Swr.reset(Made);
        Src.Freq = Frame->sample_rate;
        av::av_channel_layout_uninit(&Src.Layout);
        Src.Layout = Layout;
        Layout = AVChannelLayout{};
        Src.Fmt = Format;
    }
    av::av_channel_layout_uninit(&Layout);

    if (Swr) {
        const int BytesPerSample = av::av_get_bytes_per_sample(Tgt.Fmt);
        const int Capacity = AudioResampleBufferSize / Tgt.Channels() / BytesPerSample;
        if (Wanted != Frame->nb_samples) {
            if (av::swr_set_compensation(Swr.get(),
                                         (Wanted - Frame->nb_samples) * Tgt.Freq / Frame->sample_rate,
                                         Wanted * Tgt.Freq / Frame->sample_rate) < 0) {
                Core.Log(llError, "swr_set_compensation() failed");
                return -1;
            }
        }
        uint8_t* Out[] = {ResampleBuf.get()};
        const int Converted = av::swr_convert(
            Swr.get(), Out, Capacity, const_cast<const uint8_t**>(Frame->extended_data), Frame->nb_samples);
        if (Converted < 0) {
            Core.Log(llError, "swr_convert() failed");
            return -1;
        }
        if (Converted == Capacity) {
            Core.Log(llWarning, "warning: audio buffer is probably too small");
            av::swr_init(Swr.get());
        }
        Buf = ResampleBuf.get();
        return Converted * Tgt.Channels() * BytesPerSample;
    }
    Buf = Frame->data[0];
    return DataSize;
}

// After an exact seek: false for a frame that ends before the target, which
// is dropped; one that begins before it loses its samples up to the target.
bool TAudioSink::SkipSound(AVFrame* Frame) {
    const double Target = Skip.Time;
    const int Rate = Frame->sample_rate;
    if (Rate <= 0 || Frame->nb_samples <= 0) return false;
    const double End = SoundClock + static_cast<double>(Frame->nb_samples) / Rate;
    if (End <= Target) return false;
    const int Before = static_cast<int>(std::lround((Target - SoundClock) * Rate));
    if (Before > 0 && Before < Frame->nb_samples) {
        const auto Format = static_cast<AVSampleFormat>(Frame->format);
        const int Bytes = av::av_get_bytes_per_sample(Format);
        const int Channels = Frame->ch_layout.nb_channels;
        if (av::av_sample_fmt_is_planar(Format)) {
            for (int Ch = 0; Ch < Channels; ++Ch) Frame->extended_data[Ch] += Before * Bytes;
            for (int Ch = 0; Ch < std::min(Channels, AV_NUM_DATA_POINTERS); ++Ch)
                Frame->data[Ch] = Frame->extended_data[Ch];
        } else {
            Frame->extended_data[0] += Before * Bytes * Channels;
            Frame->data[0] = Frame->extended_data[0];
        }
        Frame->nb_samples -= Before;
        SoundClock = Target;
    }
    Skip.Clear();
    return true;
}

// The decoder of the stream switched to, at the flush packet of the switch:
// its sound is cut to begin where the old stream's was cut.
bool TAudioSink::TakeSwitchedDecoder(int Serial) {
    std::lock_guard<std::mutex> Guard(SwitchLock);
    if (Serial != SwitchSerial || !PendingCodec) return false;
    Codec = std::move(PendingCodec);
    St = PendingSt;
    PendingSt = nullptr;
    SwitchSerial = -1;
    if (!std::isnan(SwitchPts)) Skip.Set(Serial, SwitchPts);
    SwitchPts = NAN;
    return true;
}

// Decodes until sound for the device is ready at Buf; its size in
// bytes with its time in Pts, or -1 while paused, at the queue's abort, or
// when nothing is decoded yet.
int TAudioSink::DecodeFrame(double& Pts) {
    AVCodecContext* Decoder = Codec.get();
    AVPacket* Packet = Pkt.get();
    for (;;) {
        if (P.Clock.Paused() || P.AudioQ.Aborted()) return -1;
        if (!Decoded) {
            Decoded.reset(av::av_frame_alloc());
            if (!Decoded) return AVERROR(ENOMEM);
        }
        AVFrame* Frame = Decoded.get();
        if (!DecoderExhausted) {
            av::av_frame_unref(Frame);
            const int R = av::avcodec_receive_frame(Decoder, Frame);
            if (R == 0) {
                // Sound of packets from before a flush (a seek, a switch) that the decoder still held
                // when the playback paused: it is not played, the flush that follows drops the rest.
                if (PacketSerial != P.AudioQ.Serial()) continue;
                // The frame's own time: decoders that hold packets back give frames of earlier packets.
                const int64_t FramePts = Frame->best_effort_timestamp;
                if (FramePts != AV_NOPTS_VALUE) SoundClock = FramePts * ::av_q2d(St->time_base);
                if (Skip.Active(PacketSerial) && !SkipSound(Frame)) continue;
                const int Size = ConvertFrame(Frame);
                if (Size < 0) continue;
                Pts = SoundClock;
                SoundClock += static_cast<double>(Frame->nb_samples) / Frame->sample_rate;
                Dry = false;
                DoneAt = 0;
                return Size;
            }
            if (R == AVERROR_EOF) DecoderExhausted = true;
        }
        if (PacketPending) {
            const int R = av::avcodec_send_packet(Decoder, Packet->data || Packet->size ? Packet : nullptr);
            if (R == AVERROR(EAGAIN)) continue;
            if (R < 0 && R != AVERROR_EOF) Core.Log(llInfo, "avcodec_decode_audio3() failed");
            PacketPending = false;
            av::av_packet_unref(Packet);
            continue;
        }
        if (P.Clock.Paused() || P.AudioQ.Aborted()) return -1;
        if (P.AudioQ.PacketCount() == 0) P.Reader.Wake();
        // Before the packet leaves the queue: the input's end is only told once the queue is
        // empty, and by then the sound of this packet must count as still to come.
        DoneAt = 0;
        TStageMessage Message;
        const int Got = P.AudioQ.Get(Message, false);
        if (Got < 0) return -1;
        if (Got == 0) {
            // Nothing to decode: the device plays silence rather than wait.
            Dry = true;
            return -1;
        }
        Dry = false;
        const int Serial = Message.Serial;
        PacketSerial = Serial;
        if (Message.Kind == TMessageKind::Flush) {
            if (Serial == SwitchSerial && TakeSwitchedDecoder(Serial)) {
                // Another stream's sound from here on.
                Decoder = Codec.get();
            } else {
                av::avcodec_flush_buffers(Decoder);
            }
            DecoderExhausted = false;
            continue;
        }
        av::av_packet_unref(Packet);
        if (Message.Kind == TMessageKind::End) {
            // The end of the input, once: the decoder gives out what it holds (an empty packet).
            if (DecoderExhausted) continue;
        } else {
            av::av_packet_move_ref(Packet, Message.Packet.get());
            if (DecoderExhausted) {
                // Sound after the end without a seek (a stream that goes on): start the decoder again.
                av::avcodec_flush_buffers(Decoder);
                DecoderExhausted = false;
            }
        }
        PacketPending = true;
    }
}

// The sound for the visualisation, as signed 16-bit samples.
void TAudioSink::PushVisualSamples(const uint8_t* Data, int Bytes) {
    const auto* From = reinterpret_cast<const int16_t*>(Data);
    int Count = Bytes / 2;
    int Index = SampleIndex;
    while (Count > 0) {
        const int Room = std::min(SampleRingSize - Index, Count);
        for (int I = 0; I < Room; ++I) Samples[Index + I].store(From[I], std::memory_order_relaxed);
        From += Room;
        Index += Room;
        if (Index >= SampleRingSize) Index = 0;
        Count -= Room;
    }
    SampleIndex = Index;
}

void TAudioSink::DeliverHook(uint8_t* Data, int Size, double Pts) {
    if (!Owner.AudioHook() || !Owner.OnAudioHook || Core.Destroying) return;
    try {
        Owner.OnAudioHook(&Owner, std::llround(Pts * 1000000.0) - P.StartTime, Data, Size, Tgt.Freq,
                          Tgt.Channels());
    } catch (const std::exception& E) {
        Core.Log(llError, "Error occurs OnAudioHook: %s", E.what());
    } catch (...) {
        Core.Log(llError, "Error occurs OnAudioHook: %s", "unknown exception");
    }
}

void TAudioSink::Callback(void* Opaque, Uint8* Stream, int Length) {
    static_cast<TAudioSink*>(Opaque)->Fill(Stream, Length);
}

void TAudioSink::Fill(Uint8* Stream, int Length) {
    // The device must not wait for a busy machine: SDL's sound thread asks to
    // come first (where the system allows it; otherwise it stays as it is).
    static thread_local bool Raised = SetCurrentThreadPriority(tpHighest) || true;
    (void)Raised;
    if (!Ready.load(std::memory_order_acquire)) {
        std::memset(Stream, 0, Length);
        return;
    }
    const int FrameSize = Tgt.Channels() * 2;
    const int64_t CallbackTime = av::av_gettime();
    Core.AudioCallbackTime = CallbackTime;
    if (SwitchSerial >= 0 && std::isnan(SwitchPts)) {
        // A switch to another stream: what is left of the old stream's decoded
        // sound is not played, and the new one's begins where it was cut.
        const double BytesPerSecond = static_cast<double>(Tgt.Freq) * FrameSize;
        const int Left = Buf == Silence ? 0 : BufSize - BufIndex;
        SwitchPts = BytesPerSecond > 0 ? SoundClock - Left / BytesPerSecond : SoundClock;
        BufIndex = BufSize;
    }
    if (WaitsForPictures) {
        // Silence, and the clock stands where the pictures start; what was decoded
        // before (of the time before a seek) is not played.
        std::memset(Stream, 0, Length);
        BufIndex = BufSize;
        P.Clock.HoldAudio(WaitPts, CallbackTime);
        return;
    }
    const int Requested = Length;
    int SoundEnd = -1;  // bytes of the block up to the end of its last real sound; -1: all silence
    while (Length > 0) {
        if (BufIndex >= BufSize) {
            double Pts = 0;
            const int Size = DecodeFrame(Pts);
            if (P.AudioQ.Aborted()) break;
            if (Size < 0) {
                if (!P.Clock.Paused() && P.Clock.AudioKnown() && !P.Reader.EndReached()) ++StarvedCount;
                Buf = Silence;
                BufSize = SilenceBufferSize / FrameSize * FrameSize;
            } else {
                P.Clock.SetAudioKnown(true);
                // The hook may change the block before it is played: it is the decoder's or the resampler's.
                DeliverHook(const_cast<uint8_t*>(Buf), Size, Pts);
                if (P.ShowMode != TShowMode::Video) PushVisualSamples(Buf, Size);
                BufSize = Size;
            }
            BufIndex = 0;
        }
        const int N = std::min(BufSize - BufIndex, Length);
        const int Volume = Owner.AudioVolume();
        if (Owner.Mute() || Volume <= 0) {
            std::memset(Stream, 0, N);
        } else if (Volume >= MaxAudioVolume) {
            std::memcpy(Stream, Buf + BufIndex, N);
        } else {
            std::memset(Stream, 0, N);
            sdl::SDL_MixAudio(Stream, Buf + BufIndex, N, Volume);
        }
        Length -= N;
        Stream += N;
        BufIndex += N;
        if (Buf != Silence) SoundEnd = Requested - Length;
    }
    if (Length > 0) std::memset(Stream, 0, Length);
    // SDL hands the block to the device now.
    const int64_t WriteTime = av::av_gettime();
    Core.AudioPreviousWriteTime = Core.AudioWriteTime.load();
    Core.AudioWriteTime = WriteTime;
    WriteBufSize = BufSize - BufIndex;
    const double BytesPerSecond = static_cast<double>(Tgt.Freq) * FrameSize;
    if (BytesPerSecond <= 0) return;
    // The block starts playing once the device has played what it holds: the
    // sound server's buffer and the sink when the device tells them, else
    // (SDL's own double buffering) one more block of SDL's.
    const int64_t Latency = Core.DeviceLatency;
    double Pts, Now;
    if (Latency >= 0) {
        Pts = SoundClock - (Requested + WriteBufSize) / BytesPerSecond - Latency / 1000000.0;
        Now = WriteTime / 1000000.0;
    } else {
        Pts = SoundClock - (2.0 * HwBufSize + WriteBufSize) / BytesPerSecond;
        Now = CallbackTime / 1000000.0;
    }
    // Until the device says what it holds, a guess would jump later: the clock waits.
    P.Clock.SetAudio(Pts, Now, Latency < 0 && Core.LatencyPending);
    if (SoundEnd >= 0) {
        // The block ends being heard when the clock has passed all of it: what follows its last
        // real sound is silence.
        const double BlockEnd = Latency >= 0 ? Now + Requested / BytesPerSecond + Latency / 1000000.0
                                             : Now + 2.0 * HwBufSize / BytesPerSecond;
        LastSoundHeardAt = std::llround((BlockEnd - (Requested - SoundEnd) / BytesPerSecond) * 1000000.0);
    }
    if (Dry) DoneAt = std::max<int64_t>(LastSoundHeardAt, 1);
    if (P.AudioQ.Serial() == PacketSerial) P.Clock.ResyncExternal(Pts);
}

TAudioSink::TAudioSink(TPlaybackState& Playback)
    : P(Playback),
      Core(Playback.Core),
      Owner(Playback.Owner),
      Pkt(av::av_packet_alloc()),
      ResampleBuf(static_cast<uint8_t*>(av::av_malloc(AudioResampleBufferSize))),
      Samples(std::make_unique<std::atomic<int16_t>[]>(SampleRingSize)) {}

TAudioSink::~TAudioSink() {
    Device.Close();
    av::av_channel_layout_uninit(&Src.Layout);
    av::av_channel_layout_uninit(&Tgt.Layout);
}

int TAudioSink::Open(AVStream* Stream, TCodecContextPtr Decoder) {
    Codec = std::move(Decoder);
    int Channels = Codec->ch_layout.nb_channels;
    if (P.DVDAudioChannels > 0 && P.DVDAudioChannels < Channels) Channels = P.DVDAudioChannels;
    // The device takes at most 5.1; more channels are mixed down to it, and
    // channels without known positions to stereo.
    if (Channels > MaxDeviceChannels) {
        const int Mixed = Codec->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? MaxDeviceChannels : 2;
        Core.Log(llWarning, "%s: %d sound channels are mixed down to %d for the sound device", P.MediaName,
                 Channels, Mixed);
        Channels = Mixed;
    }
    const int Size = OpenDevice(Channels, Codec->sample_rate, Codec->ch_layout);
    if (Size < 0) {
        Codec.reset();
        return -1;
    }
    HwBufSize = Size;
    OutChannels = Tgt.Channels();
    OutFreq = Tgt.Freq;
    Src.Freq = Tgt.Freq;
    av::av_channel_layout_uninit(&Src.Layout);
    av::av_channel_layout_copy(&Src.Layout, &Tgt.Layout);
    Src.Fmt = Tgt.Fmt;

    St = Stream;
    DecoderDelays = (Codec->codec->capabilities & AV_CODEC_CAP_DELAY) != 0;
    DiffCum = 0;
    DiffAvgCoef = std::exp(std::log10(0.01) / 20);
    DiffAvgCount = 0;
    const int BytesPerSecond = av::av_samples_get_buffer_size(nullptr, Tgt.Channels(), Tgt.Freq, Tgt.Fmt, 1);
    DiffThreshold = BytesPerSecond > 0 ? 2.0 * HwBufSize / BytesPerSecond : 0.05;

    av::av_packet_unref(Pkt.get());
    PacketPending = false;
    DecoderExhausted = false;
    Dry = false;
    LastSoundHeardAt = 0;
    DoneAt = 0;
    BufSize = BufIndex = 0;
    P.AudioQ.Start();
    StartAudioLatencyMonitor(Core, Tgt.Freq, Tgt.Channels(), Size);
    // The clock waits for the device's first call: some devices take a while to start.
    P.Clock.HoldAudio(P.StartTime / 1000000.0, av::av_gettime());
    Ready.store(true, std::memory_order_release);
    sdl::SDL_PauseAudio(0);
    return 0;
}

void TAudioSink::Switch(AVStream* Stream, TCodecContextPtr Decoder) {
    DecoderDelays = (Decoder->codec->capabilities & AV_CODEC_CAP_DELAY) != 0;
    {
        std::lock_guard<std::mutex> Guard(SwitchLock);
        PendingCodec = std::move(Decoder);
        PendingSt = Stream;
        // The queue's serial once the flush packet below is in it.
        SwitchSerial = P.AudioQ.Serial() + 1;
    }
    P.AudioQ.Flush();
    P.AudioQ.Start();
}

void TAudioSink::HoldForPictures(double Pts) {
    WaitPts = Pts;
    WaitBegan = av::av_gettime();
    WaitShownAt = 0;
    WaitsForPictures = true;
}

void TAudioSink::PictureShownDuringWait() {
    int64_t None = 0;
    WaitShownAt.compare_exchange_strong(None, av::av_gettime());
}

void TAudioSink::Close() {
    P.AudioQ.Abort();
    Device.Close();
    {
        std::lock_guard<std::mutex> Guard(SwitchLock);
        PendingCodec.reset();
        PendingSt = nullptr;
        SwitchSerial = -1;
    }
    SwitchPts = NAN;
    Ready = false;
    StopAudioLatencyMonitor(Core);
    P.AudioQ.Flush();
    av::av_packet_unref(Pkt.get());
    PacketPending = false;
    Swr.reset();
    Buf = nullptr;
    BufSize = BufIndex = 0;
    Decoded.reset();
    Codec.reset();
    St = nullptr;
    DecoderDelays = false;
    OutChannels = 0;
    OutFreq = 0;
}

}  // namespace corvane
