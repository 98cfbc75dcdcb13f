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

void AudioCallback(void* Opaque, Uint8* Stream, int Length);

// The device's block: about a thirtieth of a second or a little more (a power
// of two, at least 512 frames), so that a busy machine that is late with a
// callback now and then does not leave the device without sound. At 44.1 and
// 48 kHz that is 2048 frames; the clock accounts for whatever the device holds.
int BlockFrames(int Rate) {
    int Frames = 512;
    while (Frames < Rate / 30 && Frames < 8192) Frames *= 2;
    return Frames;
}

// Opens the device for the wanted format; the device's buffer size in bytes, or -1.
int OpenAudioDevice(TPlaybackState& S, int WantedChannels, int WantedRate,
                    const AVChannelLayout& WantedLayoutIn, TAudioFormat& Target) {
    TPlayerCore& Core = S.Core;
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
    Wanted.callback = AudioCallback;
    Wanted.userdata = &S;
    if (Wanted.freq <= 0 || Wanted.channels == 0) {
        Core.Log(llError, "Invalid sample rate or channel count!");
        av::av_channel_layout_uninit(&WantedLayout);
        return -1;
    }
    while (sdl::SDL_OpenAudio(&Wanted, &Obtained) < 0) {
        Core.Log(llError, "SDL_OpenAudio (%d channels): %s", static_cast<int>(Wanted.channels),
                 sdl::SDL_GetError());
        Wanted.channels = static_cast<Uint8>(NextChannelCount(Wanted.channels));
        if (!Wanted.channels) {
            S.AudioFailure =
                Format("the sound device takes none of its channel counts: %s", sdl::SDL_GetError());
            Core.Log(llError, "No more channel combinations to try, audio open failed");
            av::av_channel_layout_uninit(&WantedLayout);
            return -1;
        }
        DefaultLayout(&WantedLayout, Wanted.channels);
    }
    if (Obtained.format != AUDIO_S16SYS) {
        S.AudioFailure = Format("the sound device's sample format %d is not supported", int(Obtained.format));
        Core.Log(llError, "SDL advised audio format %d is not supported!", static_cast<int>(Obtained.format));
        sdl::SDL_CloseAudio();
        av::av_channel_layout_uninit(&WantedLayout);
        return -1;
    }
    if (Obtained.channels != Wanted.channels) {
        DefaultLayout(&WantedLayout, Obtained.channels);
        if (WantedLayout.nb_channels != Obtained.channels) {
            Core.Log(llError, "SDL advised channel count %d is not supported!",
                     static_cast<int>(Obtained.channels));
            sdl::SDL_CloseAudio();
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
int SyncSamples(TPlaybackState& S, int Samples) {
    if (S.MasterSyncType() == TSyncMaster::Audio) return Samples;
    const double Diff = S.Clock.AudioNow() - S.MasterClockNow();
    if (!(std::fabs(Diff) < NoSyncThreshold)) {
        S.AudioDiffAvgCount = 0;
        S.AudioDiffCum = 0;
        return Samples;
    }
    S.AudioDiffCum = Diff + S.AudioDiffAvgCoef * S.AudioDiffCum;
    if (S.AudioDiffAvgCount < 20) {
        ++S.AudioDiffAvgCount;
        return Samples;
    }
    const double Average = S.AudioDiffCum * (1.0 - S.AudioDiffAvgCoef);
    if (std::fabs(Average) < S.AudioDiffThreshold) return Samples;
    int Wanted = Samples + static_cast<int>(Diff * S.AudioSrc.Freq);
    const int Min = Samples * 90 / 100, Max = Samples * 110 / 100;
    return std::clamp(Wanted, Min, Max);
}

// Turns the decoded frame into the device's format; the output size in bytes, or -1 to drop the frame.
int ConvertFrame(TPlaybackState& S, AVFrame* Frame) {
    TPlayerCore& Core = S.Core;
    const auto Format = static_cast<AVSampleFormat>(Frame->format);
    const int Channels = Frame->ch_layout.nb_channels;
    const int DataSize = av::av_samples_get_buffer_size(nullptr, Channels, Frame->nb_samples, Format, 1);
    AVChannelLayout Layout{};
    if (Frame->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC && Frame->ch_layout.nb_channels == Channels)
        av::av_channel_layout_copy(&Layout, &Frame->ch_layout);
    else
        av::av_channel_layout_default(&Layout, Channels);
    const int Wanted = SyncSamples(S, Frame->nb_samples);

    const bool FormatChanged = Format != S.AudioSrc.Fmt ||
                               av::av_channel_layout_compare(&Layout, &S.AudioSrc.Layout) != 0 ||
                               Frame->sample_rate != S.AudioSrc.Freq;
    if (FormatChanged || (Wanted != Frame->nb_samples && !S.Swr)) {
        S.Swr.reset();
        SwrContext* Swr = nullptr;
        int R = av::swr_alloc_set_opts2(&Swr, &S.AudioTgt.Layout, S.AudioTgt.Fmt, S.AudioTgt.Freq, &Layout,
                                        Format, Frame->sample_rate, 0, nullptr);
        // Channels without known positions cannot be mixed by the resampler's own
        // rules: each goes to one output channel in turn, at an equal share.
        const int OutChannels = S.AudioTgt.Channels();
        if (R >= 0 && Layout.order != AV_CHANNEL_ORDER_NATIVE && Channels != OutChannels && Channels > 0) {
            std::vector<double> Matrix(size_t(OutChannels) * Channels, 0.0);
            for (int In = 0; In < Channels; ++In) {
                const int Out = In % OutChannels;
                const int Sharing = Channels / OutChannels + (Out < Channels % OutChannels ? 1 : 0);
                Matrix[size_t(Out) * Channels + In] = 1.0 / Sharing;
            }
            R = av::swr_set_matrix(Swr, Matrix.data(), Channels);
        }
        if (R >= 0) R = av::swr_init(Swr);
        if (R < 0) {
            av::swr_free(&Swr);
            const char* From = av::av_get_sample_fmt_name(Format);
            const char* To = av::av_get_sample_fmt_name(S.AudioTgt.Fmt);
            Core.Log(
                llError,
                "Cannot create sample rate converter for conversion of %d Hz %s %d channels to %d Hz %s %d "
                "channels!",
                Frame->sample_rate, From ? From : "none", Channels, S.AudioTgt.Freq, To ? To : "none",
                S.AudioTgt.Channels());
            av::av_channel_layout_uninit(&Layout);
            return -1;
        }
        S.Swr.reset(Swr);
        S.AudioSrc.Freq = Frame->sample_rate;
        av::av_channel_layout_uninit(&S.AudioSrc.Layout);
        S.AudioSrc.Layout = Layout;
        Layout = AVChannelLayout{};
        S.AudioSrc.Fmt = Format;
    }
    av::av_channel_layout_uninit(&Layout);

    if (S.Swr) {
        const int BytesPerSample = av::av_get_bytes_per_sample(S.AudioTgt.Fmt);
        const int Capacity = AudioResampleBufferSize / S.AudioTgt.Channels() / BytesPerSample;
        if (Wanted != Frame->nb_samples) {
            if (av::swr_set_compensation(S.Swr.get(),
                                         (Wanted - Frame->nb_samples) * S.AudioTgt.Freq / Frame->sample_rate,
                                         Wanted * S.AudioTgt.Freq / Frame->sample_rate) < 0) {
                Core.Log(llError, "swr_set_compensation() failed");
                return -1;
            }
        }
        uint8_t* Out[] = {S.AudioResampleBuf.get()};
        const int Converted = av::swr_convert(
            S.Swr.get(), Out, Capacity, const_cast<const uint8_t**>(Frame->extended_data), Frame->nb_samples);
        if (Converted < 0) {
            Core.Log(llError, "swr_convert() failed");
            return -1;
        }
        if (Converted == Capacity) {
            Core.Log(llWarning, "warning: audio buffer is probably too small");
            av::swr_init(S.Swr.get());
        }
        S.AudioBuf = S.AudioResampleBuf.get();
        return Converted * S.AudioTgt.Channels() * BytesPerSample;
    }
    S.AudioBuf = Frame->data[0];
    return DataSize;
}

// After an exact seek: false for a frame that ends before the target, which
// is dropped; one that begins before it loses its samples up to the target.
bool SkipSound(TPlaybackState& S, AVFrame* Frame) {
    const double Target = S.AudioSkip.Time;
    const int Rate = Frame->sample_rate;
    if (Rate <= 0 || Frame->nb_samples <= 0) return false;
    const double End = S.AudioClock + static_cast<double>(Frame->nb_samples) / Rate;
    if (End <= Target) return false;
    const int Before = static_cast<int>(std::lround((Target - S.AudioClock) * Rate));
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
        S.AudioClock = Target;
    }
    S.AudioSkip.Clear();
    return true;
}

// The decoder of the stream switched to, at the flush packet of the switch:
// its sound is cut to begin where the old stream's was cut.
bool TakeSwitchedDecoder(TPlaybackState& S, int Serial) {
    std::lock_guard<std::mutex> Guard(S.AudioSwitchLock);
    if (Serial != S.AudioSwitchSerial || !S.PendingAudioCodec) return false;
    S.AudioCodec = std::move(S.PendingAudioCodec);
    S.AudioSt = S.PendingAudioSt;
    S.PendingAudioSt = nullptr;
    S.AudioSwitchSerial = -1;
    AVStream* St = S.AudioSt;
    S.AudioStartTime = St->start_time != AV_NOPTS_VALUE
                           ? av::av_rescale_q(St->start_time, St->time_base, AVRational{1, 1000000})
                           : -1;
    if (!std::isnan(S.AudioSwitchPts)) S.AudioSkip.Set(Serial, S.AudioSwitchPts);
    S.AudioSwitchPts = NAN;
    return true;
}

// Decodes until sound for the device is ready at S.AudioBuf; its size in
// bytes with its time in Pts, or -1 while paused, at the queue's abort, or
// when nothing is decoded yet.
int DecodeAudioFrame(TPlaybackState& S, double& Pts) {
    AVCodecContext* Codec = S.AudioCodec.get();
    AVPacket* Packet = S.AudioPkt.get();
    for (;;) {
        if (S.Clock.Paused() || S.AudioQ.Aborted()) return -1;
        if (!S.AudioFrame) {
            S.AudioFrame.reset(av::av_frame_alloc());
            if (!S.AudioFrame) return AVERROR(ENOMEM);
        }
        AVFrame* Frame = S.AudioFrame.get();
        if (!S.AudioDecoderExhausted) {
            av::av_frame_unref(Frame);
            const int R = av::avcodec_receive_frame(Codec, Frame);
            if (R == 0) {
                // Sound of packets from before a flush (a seek, a switch) that the decoder still held
                // when the playback paused: it is not played, the flush that follows drops the rest.
                if (S.AudioPktSerial != S.AudioQ.Serial()) continue;
                // The frame's own time: decoders that hold packets back give frames of earlier packets.
                const int64_t FramePts = Frame->best_effort_timestamp;
                if (FramePts != AV_NOPTS_VALUE) S.AudioClock = FramePts * ::av_q2d(S.AudioSt->time_base);
                if (S.AudioSkip.Active(S.AudioPktSerial) && !SkipSound(S, Frame)) continue;
                const int Size = ConvertFrame(S, Frame);
                if (Size < 0) continue;
                Pts = S.AudioClock;
                S.AudioClock += static_cast<double>(Frame->nb_samples) / Frame->sample_rate;
                S.AudioDry = false;
                S.SoundDoneAt = 0;
                return Size;
            }
            if (R == AVERROR_EOF) S.AudioDecoderExhausted = true;
        }
        if (S.AudioPktPending) {
            const int R = av::avcodec_send_packet(Codec, Packet->data || Packet->size ? Packet : nullptr);
            if (R == AVERROR(EAGAIN)) continue;
            if (R < 0 && R != AVERROR_EOF) S.Core.Log(llInfo, "avcodec_decode_audio3() failed");
            S.AudioPktPending = false;
            av::av_packet_unref(Packet);
            continue;
        }
        if (S.Clock.Paused() || S.AudioQ.Aborted()) return -1;
        if (S.AudioQ.PacketCount() == 0) S.SignalContinueRead();
        // Before the packet leaves the queue: the input's end is only told once the queue is
        // empty, and by then the sound of this packet must count as still to come.
        S.SoundDoneAt = 0;
        TStageMessage Message;
        const int Got = S.AudioQ.Get(Message, false);
        if (Got < 0) return -1;
        if (Got == 0) {
            // Nothing to decode: the device plays silence rather than wait.
            S.AudioDry = true;
            return -1;
        }
        S.AudioDry = false;
        const int Serial = Message.Serial;
        S.AudioPktSerial = Serial;
        if (Message.Kind == TMessageKind::Flush) {
            if (Serial == S.AudioSwitchSerial && TakeSwitchedDecoder(S, Serial)) {
                // Another stream's sound from here on.
                Codec = S.AudioCodec.get();
            } else {
                av::avcodec_flush_buffers(Codec);
            }
            S.AudioDecoderExhausted = false;
            continue;
        }
        av::av_packet_unref(Packet);
        if (Message.Kind == TMessageKind::End) {
            // The end of the input, once: the decoder gives out what it holds (an empty packet).
            if (S.AudioDecoderExhausted) continue;
        } else {
            av::av_packet_move_ref(Packet, Message.Packet.get());
            if (S.AudioDecoderExhausted) {
                // Sound after the end without a seek (a stream that goes on): start the decoder again.
                av::avcodec_flush_buffers(Codec);
                S.AudioDecoderExhausted = false;
            }
        }
        S.AudioPktPending = true;
    }
}

// The sound for the visualisation, as signed 16-bit samples.
void PushVisualSamples(TPlaybackState& S, const uint8_t* Data, int Bytes) {
    const auto* Samples = reinterpret_cast<const int16_t*>(Data);
    int Count = Bytes / 2;
    int Index = S.SampleArrayIndex;
    while (Count > 0) {
        const int Room = std::min(SampleRingSize - Index, Count);
        for (int I = 0; I < Room; ++I) S.SampleArray[Index + I].store(Samples[I], std::memory_order_relaxed);
        Samples += Room;
        Index += Room;
        if (Index >= SampleRingSize) Index = 0;
        Count -= Room;
    }
    S.SampleArrayIndex = Index;
}

void DeliverAudioHook(TPlaybackState& S, uint8_t* Data, int Size, double Pts) {
    TCustomPlayer& Owner = S.Owner;
    if (!Owner.AudioHook() || !Owner.OnAudioHook || S.Core.Destroying) return;
    try {
        Owner.OnAudioHook(&Owner, std::llround(Pts * 1000000.0) - S.StartTime, Data, Size, S.AudioTgt.Freq,
                          S.AudioTgt.Channels());
    } catch (const std::exception& E) {
        S.Core.Log(llError, "Error occurs OnAudioHook: %s", E.what());
    } catch (...) {
        S.Core.Log(llError, "Error occurs OnAudioHook: %s", "unknown exception");
    }
}

void AudioCallback(void* Opaque, Uint8* Stream, int Length) {
    auto& S = *static_cast<TPlaybackState*>(Opaque);
    // The device must not wait for a busy machine: SDL's sound thread asks to
    // come first (where the system allows it; otherwise it stays as it is).
    static thread_local bool Raised = SetCurrentThreadPriority(tpHighest) || true;
    (void)Raised;
    if (!S.AudioReady.load(std::memory_order_acquire)) {
        std::memset(Stream, 0, Length);
        return;
    }
    TPlayerCore& Core = S.Core;
    TCustomPlayer& Owner = S.Owner;
    const int FrameSize = S.AudioTgt.Channels() * 2;
    const int64_t CallbackTime = av::av_gettime();
    Core.AudioCallbackTime = CallbackTime;
    if (S.AudioSwitchSerial >= 0 && std::isnan(S.AudioSwitchPts)) {
        // A switch to another stream: what is left of the old stream's decoded
        // sound is not played, and the new one's begins where it was cut.
        const double BytesPerSecond = static_cast<double>(S.AudioTgt.Freq) * FrameSize;
        const int Left = S.AudioBuf == S.Silence ? 0 : S.AudioBufSize - S.AudioBufIndex;
        S.AudioSwitchPts = BytesPerSecond > 0 ? S.AudioClock - Left / BytesPerSecond : S.AudioClock;
        S.AudioBufIndex = S.AudioBufSize;
    }
    if (S.SoundWaitsForPictures) {
        // Silence, and the clock stands where the pictures start; what was decoded
        // before (of the time before a seek) is not played.
        std::memset(Stream, 0, Length);
        S.AudioBufIndex = S.AudioBufSize;
        S.Clock.HoldAudio(S.SoundWaitPts, CallbackTime);
        return;
    }
    const int Requested = Length;
    int SoundEnd = -1;  // bytes of the block up to the end of its last real sound; -1: all silence
    while (Length > 0) {
        if (S.AudioBufIndex >= S.AudioBufSize) {
            double Pts = 0;
            const int Size = DecodeAudioFrame(S, Pts);
            if (S.AudioQ.Aborted()) break;
            if (Size < 0) {
                if (!S.Clock.Paused() && S.Clock.AudioKnown() && !S.EofLogged) ++S.SoundStarved;
                S.AudioBuf = S.Silence;
                S.AudioBufSize = SilenceBufferSize / FrameSize * FrameSize;
            } else {
                S.Clock.SetAudioKnown(true);
                // The hook may change the block before it is played: it is the decoder's or the resampler's.
                DeliverAudioHook(S, const_cast<uint8_t*>(S.AudioBuf), Size, Pts);
                if (S.ShowMode != TShowMode::Video) PushVisualSamples(S, S.AudioBuf, Size);
                S.AudioBufSize = Size;
            }
            S.AudioBufIndex = 0;
        }
        const int N = std::min(S.AudioBufSize - S.AudioBufIndex, Length);
        const int Volume = Owner.AudioVolume();
        if (Owner.Mute() || Volume <= 0) {
            std::memset(Stream, 0, N);
        } else if (Volume >= MaxAudioVolume) {
            std::memcpy(Stream, S.AudioBuf + S.AudioBufIndex, N);
        } else {
            std::memset(Stream, 0, N);
            sdl::SDL_MixAudio(Stream, S.AudioBuf + S.AudioBufIndex, N, Volume);
        }
        Length -= N;
        Stream += N;
        S.AudioBufIndex += N;
        if (S.AudioBuf != S.Silence) SoundEnd = Requested - Length;
    }
    if (Length > 0) std::memset(Stream, 0, Length);
    // SDL hands the block to the device now.
    const int64_t WriteTime = av::av_gettime();
    Core.AudioPreviousWriteTime = Core.AudioWriteTime.load();
    Core.AudioWriteTime = WriteTime;
    S.AudioWriteBufSize = S.AudioBufSize - S.AudioBufIndex;
    const double BytesPerSecond = static_cast<double>(S.AudioTgt.Freq) * FrameSize;
    if (BytesPerSecond <= 0) return;
    // The block starts playing once the device has played what it holds: the
    // sound server's buffer and the sink when the device tells them, else
    // (SDL's own double buffering) one more block of SDL's.
    const int64_t Latency = Core.DeviceLatency;
    double Pts, Now;
    if (Latency >= 0) {
        Pts = S.AudioClock - (Requested + S.AudioWriteBufSize) / BytesPerSecond - Latency / 1000000.0;
        Now = WriteTime / 1000000.0;
    } else {
        Pts = S.AudioClock - (2.0 * S.AudioHwBufSize + S.AudioWriteBufSize) / BytesPerSecond;
        Now = CallbackTime / 1000000.0;
    }
    // Until the device says what it holds, a guess would jump later: the clock waits.
    S.Clock.SetAudio(Pts, Now, Latency < 0 && Core.LatencyPending);
    if (SoundEnd >= 0) {
        // The block ends being heard when the clock has passed all of it: what follows its last
        // real sound is silence.
        const double BlockEnd = Latency >= 0 ? Now + Requested / BytesPerSecond + Latency / 1000000.0
                                             : Now + 2.0 * S.AudioHwBufSize / BytesPerSecond;
        S.LastSoundHeardAt = std::llround((BlockEnd - (Requested - SoundEnd) / BytesPerSecond) * 1000000.0);
    }
    if (S.AudioDry) S.SoundDoneAt = std::max<int64_t>(S.LastSoundHeardAt, 1);
    if (S.AudioQ.Serial() == S.AudioPktSerial) S.Clock.ResyncExternal(Pts);
}

}  // namespace

int AudioComponentOpen(TPlaybackState& S, AVStream* Stream) {
    AVCodecContext* Codec = S.AudioCodec.get();
    int Channels = Codec->ch_layout.nb_channels;
    if (S.DVDAudioChannels > 0 && S.DVDAudioChannels < Channels) Channels = S.DVDAudioChannels;
    // The device takes at most 5.1; more channels are mixed down to it, and
    // channels without known positions to stereo.
    if (Channels > MaxDeviceChannels) {
        const int Mixed = Codec->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? MaxDeviceChannels : 2;
        S.Core.Log(llWarning, "%s: %d sound channels are mixed down to %d for the sound device", S.MediaName,
                   Channels, Mixed);
        Channels = Mixed;
    }
    const int Size = OpenAudioDevice(S, Channels, Codec->sample_rate, Codec->ch_layout, S.AudioTgt);
    if (Size < 0) return -1;
    S.AudioHwBufSize = Size;
    S.AudioOutChannels = S.AudioTgt.Channels();
    S.AudioOutFreq = S.AudioTgt.Freq;
    S.AudioSrc.Freq = S.AudioTgt.Freq;
    av::av_channel_layout_uninit(&S.AudioSrc.Layout);
    av::av_channel_layout_copy(&S.AudioSrc.Layout, &S.AudioTgt.Layout);
    S.AudioSrc.Fmt = S.AudioTgt.Fmt;

    S.AudioSt = Stream;
    S.AudioStream = Stream->index;
    S.AudioStartTime = Stream->start_time != AV_NOPTS_VALUE
                           ? av::av_rescale_q(Stream->start_time, Stream->time_base, AVRational{1, 1000000})
                           : -1;
    S.AudioDiffCum = 0;
    S.AudioDiffAvgCoef = std::exp(std::log10(0.01) / 20);
    S.AudioDiffAvgCount = 0;
    const int BytesPerSecond =
        av::av_samples_get_buffer_size(nullptr, S.AudioTgt.Channels(), S.AudioTgt.Freq, S.AudioTgt.Fmt, 1);
    S.AudioDiffThreshold = BytesPerSecond > 0 ? 2.0 * S.AudioHwBufSize / BytesPerSecond : 0.05;

    av::av_packet_unref(S.AudioPkt.get());
    S.AudioPktPending = false;
    S.AudioDecoderExhausted = false;
    S.AudioDry = false;
    S.LastSoundHeardAt = 0;
    S.SoundDoneAt = 0;
    S.AudioBufSize = S.AudioBufIndex = 0;
    S.AudioQ.Start();
    StartAudioLatencyMonitor(S.Core, S.AudioTgt.Freq, S.AudioTgt.Channels(), Size);
    // The clock waits for the device's first call: some devices take a while to start.
    S.Clock.HoldAudio(S.StartTime / 1000000.0, av::av_gettime());
    S.AudioReady.store(true, std::memory_order_release);
    sdl::SDL_PauseAudio(0);
    return 0;
}

void AudioComponentSwitch(TPlaybackState& S, AVStream* Stream, TCodecContextPtr Decoder) {
    if (AVStream* Old = S.AudioStream >= 0 ? S.Ic->streams[S.AudioStream] : nullptr)
        Old->discard = AVDISCARD_ALL;
    Stream->discard = AVDISCARD_DEFAULT;
    {
        std::lock_guard<std::mutex> Guard(S.AudioSwitchLock);
        S.PendingAudioCodec = std::move(Decoder);
        S.PendingAudioSt = Stream;
        // The queue's serial once the flush packet below is in it.
        S.AudioSwitchSerial = S.AudioQ.Serial() + 1;
    }
    S.AudioStream = Stream->index;
    S.AudioQ.Flush();
    S.AudioQ.Start();
}

void HoldSoundForPictures(TPlaybackState& S, double Pts) {
    S.SoundWaitPts = Pts;
    S.SoundWaitSince = av::av_gettime();
    S.SoundWaitShownAt = 0;
    S.SoundWaitsForPictures = true;
}

void StartWaitingSound(TPlaybackState& S) {
    S.SoundWaitsForPictures = false;
}

void AudioComponentClose(TPlaybackState& S) {
    S.AudioQ.Abort();
    sdl::SDL_CloseAudio();
    {
        std::lock_guard<std::mutex> Guard(S.AudioSwitchLock);
        S.PendingAudioCodec.reset();
        S.PendingAudioSt = nullptr;
        S.AudioSwitchSerial = -1;
    }
    S.AudioSwitchPts = NAN;
    S.AudioReady = false;
    StopAudioLatencyMonitor(S.Core);
    S.AudioQ.Flush();
    av::av_packet_unref(S.AudioPkt.get());
    S.AudioPktPending = false;
    S.Swr.reset();
    S.AudioBuf = nullptr;
    S.AudioBufSize = S.AudioBufIndex = 0;
    S.AudioFrame.reset();
    // The spectrum's transform stays the display's: it may be drawing meanwhile.
}

}  // namespace corvane
