/*
 * Records a screen region and a sound source on one thread each, and keeps a playback stream open
 * in which beeps are placed at wall-clock times. The capture threads fill their own containers
 * without a lock, so grabs and sound may be read only once Stop has joined them; the failure text
 * alone is shared under the lock. The playback thread writes fixed chunks and, after each, stores
 * a reading that pairs stream time with wall time. Those readings place later beeps and afterwards
 * tell when each one began.
 */
#include "PlayerCapture.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "base/MediaOpener.h"

namespace corvane::bench {
namespace {

constexpr int PinChunk = SoundRate / 200;  // 5 ms

}  // namespace

bool TCapture::Start(const TSettings& Settings, std::string& Error) {
    // Assigning to a thread that is still joinable ends the program, so an earlier capture is
    // joined first. Stop leaves the flag set, hence the reset below.
    Stop();
    FSettings = Settings;
    FStopping = false;
    FGrabs.clear();
    FSound = {};
    FFailure.clear();
    TInputOpenOptions Screen;
    Screen.FormatName = "x11grab";
    Screen.FindStreamInfo = false;
    Screen.FormatOptions = {
        {"video_size", std::to_string(Settings.Width) + "x" + std::to_string(Settings.Height)},
        {"framerate", std::to_string(Settings.Rate)},
        {"draw_mouse", "0"}};
    // Display ":5" with X 100 and Y 50 gives ":5+100,50".
    const std::string Region =
        Settings.Display + "+" + std::to_string(Settings.X) + "," + std::to_string(Settings.Y);
    if (OpenMediaInput(Region, Screen, FScreen, Error) < 0) return false;
    if (!Settings.Source.empty()) {
        TInputOpenOptions Sound;
        Sound.FormatName = "pulse";
        Sound.FindStreamInfo = false;
        // The fragment is 10 ms in bytes, four to a stereo frame: 1920 at 48000 Hz.
        Sound.FormatOptions = {{"server", Settings.PulseServer},
                               {"sample_rate", std::to_string(SoundRate)},
                               {"channels", "2"},
                               {"fragment_size", std::to_string(SoundRate / 100 * 4)}};
        if (OpenMediaInput(Settings.Source, Sound, FSoundInput, Error) < 0) {
            FScreen.reset();
            return false;
        }
        // Both inputs are open by now, so a failed Start never leaves a thread running.
        FSoundThread = std::thread([this] { ReadSound(); });
    }
    FScreenThread = std::thread([this] { ReadScreen(); });
    return true;
}

void TCapture::Stop() {
    // The readers look at the flag between reads and use the inputs until they return, so the
    // inputs are closed only after both joins.
    FStopping = true;
    if (FScreenThread.joinable()) FScreenThread.join();
    if (FSoundThread.joinable()) FSoundThread.join();
    FScreen.reset();
    FSoundInput.reset();
}

std::string TCapture::Failure() const {
    std::lock_guard Guard(FLock);
    return FFailure;
}

void TCapture::ReadScreen() {
    TPacketPtr Packet(av::av_packet_alloc());
    const AVStream* Stream = FScreen->streams[0];
    const int Width = Stream->codecpar->width, Height = Stream->codecpar->height;
    while (!FStopping) {
        const int Ret = av::av_read_frame(FScreen.get(), Packet.get());
        if (Ret == AVERROR(EAGAIN)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        if (Ret < 0) {
            std::lock_guard Guard(FLock);
            FFailure = "screen capture: " + LibraryErrorText(Ret);
            return;
        }
        // The row size comes from the packet: 3686400 bytes over 720 rows are 5120, enough for
        // 1280 pixels of 4 bytes. Grabs with shorter rows are dropped, as Analyse expects 32-bit
        // pixels.
        const int Stride = Height > 0 ? Packet->size / Height : 0;
        if (Stride >= Width * 4) {
            const int64_t Time = av::av_rescale_q(Packet->pts, Stream->time_base, AV_TIME_BASE_Q);
            FGrabs.push_back({Time, FSettings.Analyse(Packet->data, Stride, Width, Height)});
        }
        av::av_packet_unref(Packet.get());
    }
}

void TCapture::ReadSound() {
    TPacketPtr Packet(av::av_packet_alloc());
    const AVStream* Stream = FSoundInput->streams[0];
    while (!FStopping) {
        const int Ret = av::av_read_frame(FSoundInput.get(), Packet.get());
        if (Ret == AVERROR(EAGAIN)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        if (Ret < 0) {
            std::lock_guard Guard(FLock);
            FFailure = "sound capture: " + LibraryErrorText(Ret);
            return;
        }
        // Interleaved 16-bit stereo: the first channel is enough.
        const auto* Samples = reinterpret_cast<const int16_t*>(Packet->data);
        const int Count = Packet->size / 4;
        // The mark goes in before the samples, so it holds the index of the packet's first one,
        // which is the sample its timestamp belongs to.
        FSound.Marks.push_back({av::av_rescale_q(Packet->pts, Stream->time_base, AV_TIME_BASE_Q),
                                static_cast<int64_t>(FSound.Samples.size())});
        for (int I = 0; I < Count; ++I) FSound.Samples.push_back(Samples[2 * I] / 32768.0f);
        av::av_packet_unref(Packet.get());
    }
}

bool TSoundPin::Start(const std::string& Server, const std::string& Sink, std::string& Error) {
    Stop();
    FStopping = false;
    FAsked.clear();
    FBeepSamples.clear();
    FClock.clear();
    FWritten = 0;
    AVFormatContext* Raw = nullptr;
    if (AllocOutputContext(&Raw, nullptr, "pulse", "corvane bench pin", Error) < 0) return false;
    FOutput.reset(Raw);
    AVStream* Stream = av::avformat_new_stream(Raw, nullptr);
    if (!Stream) {
        Error = "cannot add the pin's stream";
        return false;
    }
    Stream->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    Stream->codecpar->codec_id = AV_CODEC_ID_PCM_S16LE;
    Stream->codecpar->sample_rate = SoundRate;
    av::av_channel_layout_default(&Stream->codecpar->ch_layout, 2);
    Stream->time_base = AVRational{1, SoundRate};
    TDictionary Options;
    av::av_dict_set(Options.Ref(), "server", Server.c_str(), 0);
    av::av_dict_set(Options.Ref(), "device", Sink.c_str(), 0);
    av::av_dict_set(Options.Ref(), "buffer_duration", "20", 0);
    if (const int Ret = av::avformat_write_header(Raw, Options.Ref()); Ret < 0) {
        Error = "cannot open the pin's stream: " + LibraryErrorText(Ret);
        // Stop writes a trailer whenever FOutput is held, and none is due after a failed header.
        FOutput.reset();
        return false;
    }
    // The muxer may change the time base while writing the header, so it is read only now.
    FTimeBase = Stream->time_base;
    FThread = std::thread([this] { Write(); });
    return true;
}

void TSoundPin::Stop() {
    FStopping = true;
    if (FThread.joinable()) FThread.join();
    if (FOutput) av::av_write_trailer(FOutput.get());
    FOutput.reset();
}

// The two lists grow together, so one index names the same beep in both. Start empties them, so
// ask after it.
void TSoundPin::BeepAt(int64_t Time) {
    std::lock_guard Guard(FLock);
    FAsked.push_back(Time);
    FBeepSamples.push_back(-1);
}

// Carries on from a clock reading at the nominal rate: at 48000 Hz sample 48000 lies at 1000000
// µs, so a reading of 998000 gives its wall time plus 2000.
double TSoundPin::PlayTime(int64_t Sample) const {
    // The clock reading nearest to the sample's own time (readings come in the stream's order).
    if (FClock.empty()) return 0;
    const double Stream = double(Sample) * 1e6 / SoundRate;
    auto It = std::lower_bound(FClock.begin(), FClock.end(), Stream,
                               [](const TClock& C, double S) { return double(C.Played) < S; });
    if (It == FClock.end() ||
        (It != FClock.begin() && Stream - double(std::prev(It)->Played) < double(It->Played) - Stream))
        It = std::prev(It);
    return double(It->Wall) + (Stream - double(It->Played));
}

std::vector<int64_t> TSoundPin::BeepTimes() {
    std::lock_guard Guard(FLock);
    std::vector<int64_t> Times;
    for (int64_t Sample : FBeepSamples) {
        // A beep counts as played once the latest reading has reached its first sample; until then
        // its time would be a forecast.
        const bool Played = Sample >= 0 && !FClock.empty() &&
                            double(FClock.back().Played) >= double(Sample) * 1e6 / SoundRate;
        Times.push_back(Played ? std::llround(PlayTime(Sample)) : 0);
    }
    return Times;
}

void TSoundPin::Write() {
    TPacketPtr Packet(av::av_packet_alloc());
    while (!FStopping) {
        std::vector<int64_t> Beeps;
        {
            std::lock_guard Guard(FLock);
            // Beeps due within this chunk start at their sample; late ones at once.
            if (!FClock.empty()) {
                // With the chunk starting at 1000000 µs, a beep asked for 1002000 at 48000 Hz
                // begins 96 samples in, and one for 1005000 waits for the next chunk.
                const double ChunkStart = PlayTime(FWritten);
                for (size_t I = 0; I < FAsked.size(); ++I) {
                    if (FBeepSamples[I] >= 0 || double(FAsked[I]) >= ChunkStart + PinChunk * 1e6 / SoundRate)
                        continue;
                    FBeepSamples[I] =
                        FWritten + std::max<int64_t>(
                                       0, std::llround((double(FAsked[I]) - ChunkStart) * SoundRate / 1e6));
                }
            }
            Beeps = FBeepSamples;
        }
        if (av::av_new_packet(Packet.get(), PinChunk * 4) < 0) return;
        auto* Samples = reinterpret_cast<int16_t*>(Packet->data);
        for (int I = 0; I < PinChunk; ++I) {
            double V = 0;
            // Beep is zero outside its length, so placed beeps can stay listed, and one that spans
            // chunks goes on where it left off.
            for (int64_t Start : Beeps)
                if (Start >= 0) V += Beep(FWritten + I - Start);
            Samples[2 * I] = Samples[2 * I + 1] = static_cast<int16_t>(std::lround(V * 32767));
        }
        Packet->pts = av::av_rescale_q(FWritten, AVRational{1, SoundRate}, FTimeBase);
        Packet->duration = av::av_rescale_q(PinChunk, AVRational{1, SoundRate}, FTimeBase);
        Packet->stream_index = 0;
        if (av::av_write_frame(FOutput.get(), Packet.get()) < 0) return;
        av::av_packet_unref(Packet.get());
        int64_t Played = 0, Wall = 0;
        const bool Known = av::av_get_output_timestamp(FOutput.get(), 0, &Played, &Wall) >= 0;
        std::lock_guard Guard(FLock);
        FWritten += PinChunk;
        if (Known) FClock.push_back({av::av_rescale_q(Played, FTimeBase, AV_TIME_BASE_Q), Wall});
    }
}

}  // namespace corvane::bench
