// Sound: what SDL's device was given (its disk driver writes it into a file),
// and, on a sound server of the test's own, when it was heard.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

#include "PlayerTestSupport.h"
#include "PrivateServers.h"
#include "base/MediaOpener.h"

using namespace corvane;
using namespace corvane::test;

namespace {

// Interleaved signed 16-bit sound of some channels.
struct TSound {
    std::vector<int16_t> Samples;
    int Channels = 2;
    int Rate = 44100;

    size_t Frames() const { return Samples.size() / Channels; }
    int16_t At(size_t Frame, int Channel) const { return Samples[Frame * Channels + Channel]; }
    // The frames from the first to the last that is not silent.
    std::pair<size_t, size_t> Audible() const {
        size_t First = Frames(), Last = 0;
        for (size_t F = 0; F < Frames(); ++F)
            for (int C = 0; C < Channels; ++C)
                if (std::abs(At(F, C)) > 300) {
                    First = std::min(First, F);
                    Last = F;
                }
        return {First, First < Frames() ? Last + 1 : First};
    }
    int Peak(size_t From, size_t To, int Channel) const {
        int P = 0;
        for (size_t F = From; F < To; ++F) P = std::max(P, std::abs(static_cast<int>(At(F, Channel))));
        return P;
    }
    // Pitch from the crossings of 5 % of full scale.
    double Pitch(size_t From, size_t To, int Channel) const {
        int Side = 0, Crossings = 0;
        for (size_t F = From; F < To; ++F) {
            const int V = At(F, Channel);
            const int Now = V > 1600 ? 1 : V < -1600 ? -1 : Side;
            if (Side != 0 && Now != Side) ++Crossings;
            Side = Now;
        }
        return To > From ? Crossings / 2.0 * Rate / (To - From) : 0;
    }
};

TSound ReadSound(const std::string& File, int Channels = 2, int Rate = 44100) {
    const std::string Bytes = ReadWholeFile(File);
    TSound S;
    S.Channels = Channels;
    S.Rate = Rate;
    S.Samples.resize(Bytes.size() / 2);
    std::memcpy(S.Samples.data(), Bytes.data(), S.Samples.size() * 2);
    return S;
}

class Audio : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(LoadPlayerLibraries(Player)) << Player.LastErrorText();
        Player.SetTriggerEventInMainThread(false);
        Player.SetDisableVideo(true);
        Events.Attach(Player);
    }
    // Plays the file to its end; the sound the device was given.
    TSound PlayToEnd(const std::string& File) {
        EXPECT_TRUE(Player.Open(File)) << Player.LastErrorText();
        EXPECT_TRUE(Events.WaitState(psEnd, 20000, ++Ends));
        Player.Stop(true);
        return ReadSound(Drivers.SoundFile());
    }

    TSDLDrivers Drivers;
    TPlayerEvents Events;  // outlives the player, which reports to it
    TRADedizi Player;
    int Ends = 0;
};

}  // namespace

// The tone comes out as it is: 440 Hz on the left, 660 Hz on the right, at
// half of full scale; volume 64 halves it, mute and volume 0 silence it,
// while the hook still gets every block.
TEST_F(Audio, ToneVolumeAndMute) {
    struct TCase {
        int Volume;
        bool Mute;
        int Peak;  // of full scale 32767
    };
    const TCase Cases[] = {{128, false, 16383}, {64, false, 8191}, {128, true, 0}, {0, false, 0}};
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Volume * 10 + C.Mute);
        Player.SetAudioVolume(C.Volume);
        Player.SetMute(C.Mute);
        std::atomic<int64_t> Hooked{0};
        Player.SetAudioHook(true);
        Player.OnAudioHook = [&](TObject*, int64_t, uint8_t*, int Size, int Rate, int Channels) {
            EXPECT_EQ(Rate, 44100);
            EXPECT_EQ(Channels, 2);
            Hooked += Size;
        };
        const TSound Sound = PlayToEnd(Fixture("tone.wav"));
        EXPECT_NEAR(Hooked / 4.0 / 44100, 1.0, 0.01);  // the whole second of sound, even when silent
        const auto [From, To] = Sound.Audible();
        if (C.Peak == 0) {
            EXPECT_EQ(From, To) << "not silent";
            continue;
        }
        EXPECT_NEAR((To - From) / 44100.0, 1.0, 0.01);
        EXPECT_NEAR(Sound.Peak(From, To, 0), C.Peak, C.Peak / 50);
        EXPECT_NEAR(Sound.Pitch(From, To, 0), 440, 2);
        EXPECT_NEAR(Sound.Pitch(From, To, 1), 660, 3);
    }
}

TEST_F(Audio, HookChangesWhatIsPlayed) {
    Player.SetAudioHook(true);
    Player.OnAudioHook = [](TObject*, int64_t, uint8_t* Sample, int Size, int, int Channels) {
        auto* S = reinterpret_cast<int16_t*>(Sample);
        for (int I = 1; I < Size / 2; I += Channels) S[I] = 0;  // the right channel goes quiet
    };
    const TSound Sound = PlayToEnd(Fixture("tone.wav"));
    const auto [From, To] = Sound.Audible();
    EXPECT_NEAR(Sound.Pitch(From, To, 0), 440, 2);
    EXPECT_EQ(Sound.Peak(0, Sound.Frames(), 1), 0);
}

// SDL_AUDIO_CHANNELS in SDL's environment says how many channels the device gets.
TEST_F(Audio, ChannelCountFromTheEnvironment) {
    ::setenv("SDL_AUDIO_CHANNELS", "1", 1);
    int Channels = 0;
    Player.SetAudioHook(true);
    Player.OnAudioHook = [&](TObject*, int64_t, uint8_t*, int, int, int AChannels) { Channels = AChannels; };
    const TSound Sound = PlayToEnd(Fixture("tone.wav"));
    ::unsetenv("SDL_AUDIO_CHANNELS");
    EXPECT_EQ(Channels, 1);
    TSound Mono = Sound;
    Mono.Channels = 1;
    const auto [From, To] = Mono.Audible();
    EXPECT_NEAR((To - From) / 44100.0, 1.0, 0.01);  // one second of one channel
}

// After a seek nothing of the old position is heard.
TEST_F(Audio, SeekFlushesTheOldSound) {
    ASSERT_TRUE(Player.Open(Fixture("tones.wav"))) << Player.LastErrorText();
    ASSERT_TRUE(Events.WaitPosition(500000));
    Player.Seek(0, true, 3000000);
    ASSERT_TRUE(Events.WaitState(psEnd, 10000));
    Player.Stop(true);
    const TSound Sound = ReadSound(Drivers.SoundFile());
    const auto [From, To] = Sound.Audible();
    // 440 Hz until the seek, then 880 Hz to the end: find where the pitch changes.
    const size_t Window = 2205;  // 50 ms
    size_t Change = To;
    for (size_t F = From; F + Window <= To; F += Window)
        if (Sound.Pitch(F, F + Window, 0) > 660) {
            Change = F;
            break;
        }
    ASSERT_LT(Change, To);
    EXPECT_NEAR(Sound.Pitch(From, Change - Window, 0), 440, 5);
    EXPECT_NEAR(Sound.Pitch(Change + Window, To, 0), 880, 5);
    // Half a second or a little more of the start, then the last second: not two seconds of 440 Hz.
    EXPECT_LT((Change - From) / 44100.0, 0.9);
    EXPECT_NEAR((To - Change) / 44100.0, 1.0, 0.06);
}

// Sound whose rate and channel count change halfway plays on: 48 kHz stereo,
// then 32 kHz mono, both given to the device opened for the first.
TEST_F(Audio, FormatChangeMidStreamKeepsPlaying) {
    const TSound Raw = PlayToEnd(Fixture("sizechange.ts"));
    TSound Sound = Raw;
    Sound.Rate = 48000;
    const auto [From, To] = Sound.Audible();
    EXPECT_NEAR((To - From) / 48000.0, 2.28, 0.1);
    // The stereo part has 660 Hz on the right; the mono part plays 440 Hz on both.
    const size_t Second = 48000;
    EXPECT_NEAR(Sound.Pitch(From, From + Second / 2, 1), 660, 8);
    EXPECT_NEAR(Sound.Pitch(To - Second / 2, To, 0), 440, 8);
    EXPECT_NEAR(Sound.Pitch(To - Second / 2, To, 1), 440, 8);
}

namespace {

// The sink's monitor, recorded through the kit's "pulse" input: sound with the
// wall-clock time of its first sample (µs).
struct TRecording {
    std::vector<int16_t> Samples;                   // interleaved stereo 44.1 kHz
    std::vector<std::pair<size_t, int64_t>> Times;  // the first frame of each packet and its time

    // The wall-clock time of a frame, from the packet it came in.
    double TimeOf(size_t Frame) const {
        auto It = std::upper_bound(Times.begin(), Times.end(), Frame,
                                   [](size_t F, const std::pair<size_t, int64_t>& T) { return F < T.first; });
        if (It == Times.begin()) return 0;
        --It;
        return It->second / 1000000.0 + static_cast<double>(Frame - It->first) / 44100;
    }
};

class TRecorder {
  public:
    explicit TRecorder(const std::string& Server) {
        TInputOpenOptions Options;
        Options.FormatName = "pulse";
        Options.FormatOptions = {
            {"server", Server}, {"sample_rate", "44100"}, {"channels", "2"}, {"fragment_size", "1024"}};
        Options.FindStreamInfo = false;
        std::string Error;
        Ok = OpenMediaInput("corvane.monitor", Options, FInput, Error) == 0;
        Message = Error;
        if (Ok) FThread = std::thread([this] { Run(); });
    }
    ~TRecorder() { Stop(); }
    TRecording Stop() {
        FStop = true;
        if (FThread.joinable()) FThread.join();
        FInput.reset();
        return FRecording;
    }
    bool Ok = false;
    std::string Message;

  private:
    void Run() {
        TPacketPtr P(av::av_packet_alloc());
        while (!FStop && av::av_read_frame(FInput.get(), P.get()) >= 0) {
            FRecording.Times.emplace_back(FRecording.Samples.size() / 2, P->pts);
            const auto* S = reinterpret_cast<const int16_t*>(P->data);
            FRecording.Samples.insert(FRecording.Samples.end(), S, S + P->size / 2);
            av::av_packet_unref(P.get());
        }
    }
    TInputFormatPtr FInput;
    std::thread FThread;
    std::atomic<bool> FStop{false};
    TRecording FRecording;
};

// A private sound server that SDL plays to, and a recording of its sink,
// already under way when the player opens.
struct TRecordedSoundServer {
    TPrivateSoundServer Server;
    TRecorder Recorder{std::string("unix:") + Server.Socket()};

    TRecordedSoundServer() {
        ::setenv("SDL_AUDIODRIVER", "pulse", 1);
        // The recording has reached the sink before anything plays.
        if (Recorder.Ok) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
};

}  // namespace

// On a sound server the sound plays in real time, and the audio clock says
// what is heard: the moment the recorded pitch changes (2 s into the file) is
// the moment the clock reads 2 s, within one callback's block.
TEST_F(Audio, ClockFollowsTheSoundOnASoundServer) {
    TRecordedSoundServer Sound;
    ASSERT_TRUE(Sound.Server.Running()) << Sound.Server.Log();
    ASSERT_TRUE(Sound.Recorder.Ok) << Sound.Recorder.Message;

    ASSERT_TRUE(Player.Open(Fixture("tones.wav"))) << Player.LastErrorText();
    TPlaybackState* S = StateOf(Player);
    // The clock around the change: (wall time, clock) pairs.
    std::vector<std::pair<int64_t, double>> Clock;
    while (Player.Playing() && Clock.size() < 10000) {
        const double Now = S->Clock.AudioNow();
        if (Now > 1.5 && Now < 2.5) Clock.emplace_back(av::av_gettime(), Now);
        if (Now >= 2.5) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const int64_t Latency = TPlayerTestAccess::Core(Player).DeviceLatency;
    Player.Stop(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const TRecording Recording = Sound.Recorder.Stop();
    ASSERT_GT(Clock.size(), 50u);
    EXPECT_GT(Latency, 0) << "the server's latency was not known";

    // When the clock read 2 s: a straight line through the pairs.
    double SumT = 0, SumC = 0, SumTC = 0, SumTT = 0;
    const double T0 = Clock.front().first / 1000000.0;
    for (auto [Wall, Value] : Clock) {
        const double T = Wall / 1000000.0 - T0;
        SumT += T, SumC += Value, SumTC += T * Value, SumTT += T * T;
    }
    const double N = static_cast<double>(Clock.size());
    const double Slope = (N * SumTC - SumT * SumC) / (N * SumTT - SumT * SumT);
    const double Intercept = (SumC - Slope * SumT) / N;
    EXPECT_NEAR(Slope, 1.0, 0.03);  // real time
    const double ClockAt2 = T0 + (2.0 - Intercept) / Slope;

    // When the recording's pitch changed.
    TSound Heard;
    Heard.Samples = Recording.Samples;
    const size_t Window = 441;  // 10 ms
    size_t Change = 0;
    for (size_t F = 0; F + 4 * Window <= Heard.Frames(); F += Window / 4)
        if (Heard.Pitch(F, F + 2 * Window, 0) > 700 && Heard.Pitch(F - std::min(F, 4 * Window), F, 0) > 300 &&
            Heard.Pitch(F - std::min(F, 4 * Window), F, 0) < 550) {
            Change = F;
            break;
        }
    ASSERT_GT(Change, 0u) << "no change of pitch recorded";
    const double HeardAt2 = Recording.TimeOf(Change);
    std::printf("heard minus clock: %.1f ms (device latency %.1f ms)\n", (HeardAt2 - ClockAt2) * 1000,
                Latency / 1000.0);
    EXPECT_NEAR(HeardAt2, ClockAt2, 0.0232);
}

// On a sound server the end is told once the last sound has been heard, not
// while the server still holds it, and only once.
TEST_F(Audio, EndToldOnceTheLastSoundIsHeard) {
    TRecordedSoundServer Sound;
    ASSERT_TRUE(Sound.Server.Running()) << Sound.Server.Log();
    ASSERT_TRUE(Sound.Recorder.Ok) << Sound.Recorder.Message;

    std::mutex Lock;
    std::vector<int64_t> EndTimes;
    Player.OnState = [&](TObject*, TPlayState State) {
        if (State != psEnd) return;
        std::lock_guard<std::mutex> Guard(Lock);
        EndTimes.push_back(av::av_gettime());
    };
    ASSERT_TRUE(Player.Open(Fixture("tone.wav"))) << Player.LastErrorText();
    ASSERT_TRUE(WaitUntil(
        [&] {
            std::lock_guard<std::mutex> Guard(Lock);
            return !EndTimes.empty();
        },
        10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const int64_t Latency = TPlayerTestAccess::Core(Player).DeviceLatency;
    Player.Stop(true);
    const TRecording Recording = Sound.Recorder.Stop();
    std::lock_guard<std::mutex> Guard(Lock);
    ASSERT_EQ(EndTimes.size(), 1u);

    TSound Heard;
    Heard.Samples = Recording.Samples;
    const auto [From, To] = Heard.Audible();
    ASSERT_LT(From, To) << "nothing recorded";
    EXPECT_NEAR((To - From) / 44100.0, 1.0, 0.02);
    const double HeardEnd = Recording.TimeOf(To);
    const double EndAt = EndTimes.front() / 1000000.0;
    std::printf("end told minus last sound heard: %.1f ms (device latency %.1f ms)\n",
                (EndAt - HeardEnd) * 1000, Latency / 1000.0);
    // Within the accuracy of the audio clock, and soon after.
    EXPECT_GT(EndAt, HeardEnd - 0.0232);
    EXPECT_LT(EndAt, HeardEnd + 0.15);
}
