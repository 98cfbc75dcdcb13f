/*
 * Checks the text and figures a decoder derives from a media context: times, rates, tags, streams,
 * programs, file size and the errors for bad calls. The time and rate helpers are checked
 * directly; the other tests run on a fixture that loads the libraries, opens an input, hands its
 * context to a decoder and compares the whole description or single values. The decoder only
 * borrows that context, so the test's own pointer must keep it alive while the decoder is queried.
 * Log messages from the fixture's decoder are collected on the side, so tests can count them after
 * a call.
 */
#include <corvane/FFDecode.h>
#include <corvane/FFLoad.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "TestSupport.h"
#include "base/MediaOpener.h"
#include "probe/FFUtils.h"

using namespace corvane;
using namespace corvane::test;

namespace {

class Probe : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure here makes GoogleTest skip the test body, so no test goes on to call
        // libraries that did not load.
        ASSERT_TRUE(FFLoader.LoadLibs(DecoderLibraries)) << FFLoader.LastErrorText();
        // The tests read Reports right after a call and pump no events, so messages must have
        // arrived by the time the call returns.
        FFLogger()->SetTriggerEventInMainThread(false);
        FFLogger()->SetOnLog([this](TObject* Sender, TThreadID, TLogLevel Level, const std::string& Msg) {
            // Messages from other senders are dropped; otherwise the exact report counts checked
            // below would depend on what else logs.
            if (Sender == &Decoder) Reports.push_back({Level, Msg});
        });
    }
    void TearDown() override {
        Decoder.SetFormatContext(nullptr);
        // The handler captures this fixture object, which is destroyed after each test, while the
        // logger lives on. Left in place, it would write to a Reports that no longer exists.
        FFLogger()->SetOnLog(nullptr);
    }

    // Opens a fixture as the encoder does.
    TInputFormatPtr Open(const std::string& Name, TInputOpenOptions Options = {}) {
        TInputFormatPtr Input;
        std::string Error;
        // EXPECT rather than ASSERT, because the fatal macros only work in functions returning
        // void. After a failure the test continues with whatever Input holds.
        EXPECT_EQ(OpenMediaInput(Fixture(Name), Options, Input, Error), 0) << Error;
        return Input;
    }
    // Leaves the context set, so a test can go on to ask Decoder for counts and sizes of the same
    // input.
    std::string Describe(AVFormatContext* Context) {
        Decoder.SetFormatContext(Context);
        return Decoder.FileStreamInfo();
    }

    struct TReport {
        TLogLevel Level;
        std::string Text;
    };
    std::vector<TReport> Reports;
    TFFDecoder Decoder;
};

// Counts the refreshes, to see when the probe recomputes.
class TCountingDecoder : public TFFDecoder {
  public:
    // Counts first, then runs the inherited refresh, so the values derived from the context stay
    // correct while the calls are counted.
    void RefreshInfo() override {
        ++Refreshes;
        TFFDecoder::RefreshInfo();
    }
    int Refreshes = 0;
};

// Frees a context that was allocated by hand, together with the streams, programs and tags
// attached to it. It closes no input, so it suits only contexts that never opened one.
struct TContextFree {
    void operator()(AVFormatContext* P) const { av::avformat_free_context(P); }
};

// Takes the address of the dictionary pointer because the first entry allocates the dictionary.
// With flags 0 the key and value are copied, so a temporary string may be passed, and an existing
// entry of the same key is replaced.
void SetTag(AVDictionary** Dict, const char* Key, const char* Value) {
    av::av_dict_set(Dict, Key, Value, 0);
}

}  // namespace

TEST(ProbeTexts, TimesAndRates) {
    // This test does not use the fixture, so it loads the libraries itself and can run alone or in
    // any order.
    ASSERT_TRUE(FFLoader.LoadLibs(DecoderLibraries));
    const AVRational Micro{1, 1000000}, Ts{1, 90000};
    EXPECT_EQ(DurationText(3723456789), "01:02:03.461");  // 5000 µs added, then cut to milliseconds
    EXPECT_EQ(DurationText(AV_NOPTS_VALUE), "N/A");
    EXPECT_EQ(DurationText(0), "00:00:00.005");
    // The two sides of a carry: 994999 + 5000 = 999999 µs is cut to .999, while 995000 + 5000 =
    // 1000000 µs gives a full second.
    EXPECT_EQ(DurationText(994999), "00:00:00.999");
    EXPECT_EQ(DurationText(995000), "00:00:01.000");
    // 8,100,000,000 ticks at 90 kHz are 90000 s, or 25 hours: the hours do not wrap at 24. The
    // count exceeds 32 bits, hence the int64_t.
    EXPECT_EQ(DurationText(int64_t{90000} * 3600 * 25, Ts), "25:00:00.005");
    EXPECT_EQ(StartText(1500000, Micro), "1.500000");
    // Start times keep six decimals and get no 5000 µs added: 135000 / 90000 is exactly 1.5.
    EXPECT_EQ(StartText(135000, Ts), "1.500000");
    EXPECT_EQ(StartText(-1500000, Micro), "-1.500000");
    // The whole seconds are 0 here and carry no sign of their own, so the minus must not get lost.
    EXPECT_EQ(StartText(-500000, Micro), "-0.500000");
    // An unknown start gives an empty text, unlike an unknown duration, which gives "N/A".
    EXPECT_EQ(StartText(AV_NOPTS_VALUE, Ts), "");
    // The marker for an unknown time is an ordinary integer value, so it has to pass through
    // unscaled to be recognised afterwards.
    EXPECT_EQ(TimeToMicroseconds(AV_NOPTS_VALUE, Ts), AV_NOPTS_VALUE);
    EXPECT_EQ(TimeToMicroseconds(90000, Ts), 1000000);

    // The text brings its own leading comma, ready to be appended to a stream line. Whole numbers
    // get no decimals, others two (30000 / 1001 gives 29.97), and whole thousands are shortened
    // with "k"; 44100 is not one, so it is written out.
    EXPECT_EQ(RateText(25, "fps"), ", 25 fps");
    EXPECT_EQ(RateText(30000.0 / 1001, "fps"), ", 29.97 fps");
    EXPECT_EQ(RateText(90000, "tbn"), ", 90k tbn");
    EXPECT_EQ(RateText(1000, "tbn"), ", 1k tbn");
    EXPECT_EQ(RateText(44100, "tbn"), ", 44100 tbn");
    EXPECT_EQ(RateText(0.5, "tbr"), ", 0.50 tbr");
    EXPECT_EQ(RateText(120, "tbr"), ", 120 tbr");
}

TEST_F(Probe, AudioOnlyFile) {
    TInputFormatPtr Input = Open("audio.wav");
    // The comparison covers the entire text, including line ends and order. The bit rate follows
    // from the format: 44100 Hz × 2 channels × 16 bits = 1411200 b/s, cut to 1411 kb/s.
    const std::string Expected = "File Name: " + Fixture("audio.wav") +
                                 "\r\n"
                                 "Format Name: wav\r\n"
                                 "Format Long Name: WAV / WAVE (Waveform Audio)\r\n"
                                 "File Size: 172.31 KB\r\n"
                                 "Duration: 00:00:01.005, bitrate: 1411 kb/s\r\n"
                                 "  Stream #0, 1/44100: Audio: pcm_s16le ([1][0][0][0] / 0x0001), 44100 Hz, "
                                 "2 channels, s16, 1411 kb/s, "
                                 "duration: 00:00:01.005\r\n";
    EXPECT_EQ(Describe(Input.get()), Expected);
}

TEST_F(Probe, ChaptersTagsAndAspectRatio) {
    TInputFormatPtr Input = Open("chapters.mkv");
    // The longest stream lasts 2.011 s, as its tag says, and the file's duration shows 2.016
    // because of the added 5 ms. The wide display ratio comes from the sample ratio: 320 × 4 to
    // 240 × 3 is 1280:720, or 16:9.
    const std::string Expected =
        "File Name: " + Fixture("chapters.mkv") +
        "\r\n"
        "Format Name: matroska,webm\r\n"
        "Format Long Name: Matroska / WebM\r\n"
        "File Size: 74.23 KB\r\n"
        "Metadata:\r\n"
        "  title           : Chapters and notes\r\n"
        "  encoder         : Lavf\r\n"
        // A line feed continues the value under an empty key; a carriage return becomes a space.
        "  COMMENT         : First line\r\n"
        "                  : Second line \r\n"
        "                  : Third line\r\n"
        "Duration: 00:00:02.016, start: 0.000000, bitrate: 302 kb/s\r\n"
        "Chapter #0: start 0.000000, end 1.000000\r\n"
        "  Metadata:\r\n"
        "    title           : Opening\r\n"
        "Chapter #1: start 1.000000, end 2.000000\r\n"
        "  Metadata:\r\n"
        "    title           : Closing\r\n"
        // The container's ratio differs from the bitstream's: both are shown.
        "  Stream #0, 1/1000: Video: mpeg4 (Simple Profile), yuv420p, 320x240 [SAR 1:1 DAR 4:3], SAR 4:3 DAR "
        "16:9, "
        "29.97 fps, 29.97 tbr, 1k tbn, 30k tbc (default), start: 0.011000\r\n"
        "  Metadata:\r\n"
        "    DURATION        : 00:00:01.980000000\r\n"
        "  Stream #1(fre), 1/1000: Audio: mp2, 44100 Hz, stereo, s16p, 128 kb/s (comment), start: "
        "0.000000\r\n"
        "  Metadata:\r\n"
        "    title           : Commentary\r\n"
        "    DURATION        : 00:00:02.011000000\r\n";
    EXPECT_EQ(Describe(Input.get()), Expected);
}

TEST_F(Probe, ProgramsAndAStreamOutsideThem) {
    TInputFormatPtr Input = Open("programs.ts");
    const std::string Video =
        "Video: mpeg2video (Main) ([2][0][0][0] / 0x0002), yuv420p(tv, progressive), 352x288 [SAR 1:1 DAR "
        "11:9]";
    // Shared by the audio streams of both programs. The stream outside them prints no codec tag,
    // so its line is written out in full below.
    const std::string Audio = "Audio: mp2 ([3][0][0][0] / 0x0003), 44100 Hz, stereo, fltp, 128 kb/s";
    const std::string Expected =
        "File Name: " + Fixture("programs.ts") +
        "\r\n"
        "Format Name: mpegts\r\n"
        "Format Long Name: MPEG-TS (MPEG-2 Transport Stream)\r\n"
        "File Size: 108.32 KB\r\n"
        "Duration: 00:00:01.023, start: 0.029089, bitrate: 871 kb/s\r\n"
        // No "name" tag: the program line ends with the separating space.
        "Program 1 \r\n"
        "  Metadata:\r\n"
        "    service_name    : First\r\n"
        "    service_provider: Corvane\r\n"
        "  Stream #0[0x100], 1/90000: " +
        Video +
        ", 25 fps, 25 tbr, 90k tbn, 50 tbc, start: 0.040000, "
        "duration: 00:00:01.005\r\n"
        // Only a language: shown on the stream line, no metadata block.
        "  Stream #1[0x101](eng), 1/90000: " +
        Audio +
        " (visual impaired), start: 0.029089, duration: 00:00:01.023\r\n"
        "Program 2 \r\n"
        "  Metadata:\r\n"
        "    service_name    : Second\r\n"
        "    service_provider: Corvane\r\n"
        "  Stream #2[0x102], 1/90000: " +
        Audio +
        ", start: 0.029089, duration: 00:00:01.023\r\n"
        "No Program\r\n"
        "  Stream #3[0x103], 1/90000: Audio: mp2, 44100 Hz, stereo, fltp, 128 kb/s, start: 0.029089, "
        "duration: 00:00:01.023\r\n";
    EXPECT_EQ(Describe(Input.get()), Expected);
    // The "No Program" group is only a heading in the text and does not count as a program.
    EXPECT_EQ(Decoder.ProgramCount(), 2);
}

// A context put together by hand, for the cases no muxer writes.
TEST_F(Probe, EdgeCasesOfTheText) {
    std::unique_ptr<AVFormatContext, TContextFree> C(av::avformat_alloc_context());
    // The context frees its url with the library's own allocator, so the string must come from
    // av_strdup and not be a literal.
    C->url = av::av_strdup("/nonexistent/hand-made.bin");
    C->duration = 3723456789;
    C->start_time = 1500000;
    // A bit rate of 0 counts as unknown and is printed as "N/A".
    C->bit_rate = 0;
    // Line feeds split the value, and the last one leaves an empty continuation line. Backspace,
    // vertical tab and form feed vanish, which joins the second part to "bcde".
    SetTag(&C->metadata, "notes", "a\nb\bc\vd\fe\n");
    // Longer than the text shows: the value is cut to 255 characters.
    SetTag(&C->metadata, "long", std::string(300, 'x').c_str());
    SetTag(&C->metadata, "language", "ger");  // never listed among the tags

    AVStream* V = av::avformat_new_stream(C.get(), nullptr);
    V->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    V->codecpar->codec_id = AV_CODEC_ID_RAWVIDEO;
    V->codecpar->format = AV_PIX_FMT_YUV420P;
    V->codecpar->width = 320;
    V->codecpar->height = 240;
    V->time_base = AVRational{2, 50};  // printed reduced
    V->avg_frame_rate = AVRational{30000, 1001};
    V->r_frame_rate = AVRational{0, 1};  // unknown: no "tbr"
    V->sample_aspect_ratio = AVRational{4, 3};
    V->disposition = AV_DISPOSITION_DEFAULT | AV_DISPOSITION_FORCED | AV_DISPOSITION_CLEAN_EFFECTS;
    // In the unreduced time base, -25 × 2/50 s is -1 s, so a negative start must survive the
    // conversion.
    V->start_time = -25;
    SetTag(&V->metadata, "language", "eng");
    SetTag(&V->metadata, "title", "Picture");

    AVStream* A = av::avformat_new_stream(C.get(), nullptr);
    A->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    A->codecpar->codec_id = AV_CODEC_ID_PCM_S16LE;
    A->codecpar->sample_rate = 48000;
    A->time_base = AVRational{0, 0};  // a divisor of 0 counts as 1
    A->disposition = AV_DISPOSITION_DUB | AV_DISPOSITION_HEARING_IMPAIRED;
    A->duration = 48000;  // not convertible in that time base
    // A language alone appears in brackets on the stream line and opens no metadata block; the
    // video stream's title does open one.
    SetTag(&A->metadata, "language", "eng");

    AVStream* S = av::avformat_new_stream(C.get(), nullptr);
    S->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
    S->codecpar->codec_id = AV_CODEC_ID_SUBRIP;
    S->time_base = AVRational{1, 1000};

    AVProgram* P = av::av_new_program(C.get(), 7);
    SetTag(&P->metadata, "name", "Main");
    // Audio is added before video on purpose, so that the program's order differs from the order
    // of the stream indexes.
    av::av_program_add_stream_index(C.get(), 7, 1);
    av::av_program_add_stream_index(C.get(), 7, 0);

    const std::string Expected =
        "File Name: /nonexistent/hand-made.bin\r\n"
        "File Size: 0 Byte\r\n"
        "Metadata:\r\n"
        "  notes           : a\r\n"
        "                  : bcde\r\n"
        "                  : \r\n"
        "  long            : " +
        std::string(255, 'x') +
        "\r\n"
        "Duration: 01:02:03.461, start: 1.500000, bitrate: N/A\r\n"
        "Program 7 Main\r\n"
        "  Metadata:\r\n"
        "    name            : Main\r\n"
        // The program's own order.
        "  Stream #1(eng), 0/0: Audio: pcm_s16le, 48000 Hz, 0 channels (dub) (hearing impaired), "
        "duration: N/A\r\n"
        "  Stream #0(eng), 1/25: Video: rawvideo, yuv420p, 320x240, SAR 4:3 DAR 16:9, 29.97 fps, 25 tbn "
        "(default) (forced) (clean effects), start: -1.000000\r\n"
        "  Metadata:\r\n"
        "    title           : Picture\r\n"
        "No Program\r\n"
        "  Stream #2, 1/1000: Subtitle: subrip\r\n";
    EXPECT_EQ(Describe(C.get()), Expected);
    // A context whose file cannot be found has size 0; -1 is kept for a decoder without a context.
    EXPECT_EQ(Decoder.FileSize(), 0);
    EXPECT_EQ(Decoder.SubtitleStreamCount(), 1);
    EXPECT_EQ(Decoder.FirstSubtitleStreamIndex(), 2);
}

TEST_F(Probe, SummaryValues) {
    TCountingDecoder Counting;
    // Before a context is set the values are -1, which tells "nothing loaded" apart from a real
    // count of 0.
    EXPECT_EQ(Counting.StreamCount(), -1);
    EXPECT_EQ(Counting.FileSize(), -1);
    TInputFormatPtr Input = Open("clip.mp4");
    Counting.SetFormatContext(Input.get());
    EXPECT_EQ(Counting.FormatContext(), Input.get());
    EXPECT_EQ(Counting.FileSize(), static_cast<int64_t>(std::filesystem::file_size(Fixture("clip.mp4"))));
    EXPECT_EQ(Counting.StreamCount(), 2);
    EXPECT_EQ(Counting.ProgramCount(), 0);
    EXPECT_EQ(Counting.VideoStreamCount(), 1);
    EXPECT_EQ(Counting.AudioStreamCount(), 1);
    EXPECT_EQ(Counting.SubtitleStreamCount(), 0);
    EXPECT_EQ(Counting.FirstVideoStreamIndex(), 0);
    EXPECT_EQ(Counting.FirstAudioStreamIndex(), 1);
    // For a kind the file lacks, the count is 0 but the first index is -1, since 0 would name a
    // real stream.
    EXPECT_EQ(Counting.FirstSubtitleStreamIndex(), -1);
    EXPECT_TRUE(Counting.IsVideoStream(0));
    EXPECT_FALSE(Counting.IsAudioStream(0));
    EXPECT_TRUE(Counting.IsAudioStream(1));
    EXPECT_FALSE(Counting.IsSubtitleStream(1));

    // The same context again changes nothing; none clears everything and closes nothing.
    const int Refreshes = Counting.Refreshes;
    // Compared with the count taken just before, so the test does not depend on how many refreshes
    // the first assignment needs.
    Counting.SetFormatContext(Input.get());
    EXPECT_EQ(Counting.Refreshes, Refreshes);
    Counting.SetFormatContext(nullptr);
    EXPECT_EQ(Counting.StreamCount(), -1);
    EXPECT_EQ(Counting.FileSize(), -1);
    EXPECT_EQ(Counting.VideoStreamCount(), -1);
    EXPECT_EQ(Counting.FirstAudioStreamIndex(), -1);
    EXPECT_EQ(Input->nb_streams, 2u);  // still open
}

TEST_F(Probe, FilesTheLibrariesReadWithoutAStream) {
    // An image sequence: no stream to measure and no file of that name.
    TInputFormatPtr Sequence = Open("sequence-%03d.png");
    Decoder.SetFormatContext(Sequence.get());
    // Guards the premise: with this flag the demuxer opens the files itself, so the context has no
    // stream whose size could be asked.
    ASSERT_TRUE(Sequence->iformat->flags & AVFMT_NOFILE);
    EXPECT_EQ(Decoder.FileSize(), 0);
    EXPECT_NE(Decoder.FileStreamInfo().find("File Size: 0 Byte\r\n"), std::string::npos);
    // One picture read the same way: the file system knows its size.
    TInputOpenOptions Image2;
    // Names the demuxer outright, because probing a single PNG could pick one that reads through a
    // stream and would miss the case.
    Image2.FormatName = "image2";
    TInputFormatPtr Single = Open("odd.png", Image2);
    Decoder.SetFormatContext(Single.get());
    ASSERT_TRUE(Single->iformat->flags & AVFMT_NOFILE);
    const auto Size = static_cast<int64_t>(std::filesystem::file_size(Fixture("odd.png")));
    EXPECT_EQ(Decoder.FileSize(), Size);
    // Expects the size in plain bytes, so this picture must stay small; the larger fixtures above
    // are given in KB.
    EXPECT_NE(Decoder.FileStreamInfo().find("File Size: " + std::to_string(Size) + " Byte\r\n"),
              std::string::npos);
    EXPECT_NE(Decoder.FileStreamInfo().find(", 161x91"), std::string::npos);
}

TEST_F(Probe, ReportsWithoutAContextOrWithABadIndex) {
    EXPECT_EQ(Decoder.FileStreamInfo(), "");
    EXPECT_FALSE(Decoder.IsVideoStream(0));
    // Both calls above reported, one message each, though neither throws: they return an empty
    // text and false.
    ASSERT_EQ(Reports.size(), 2u);
    EXPECT_EQ(Reports[0].Level, llWarning);
    EXPECT_EQ(Reports[0].Text, "file not loaded.");
    EXPECT_EQ(Decoder.LastErrorText(), "file not loaded.");

    TInputFormatPtr Input = Open("audio.wav");
    Decoder.SetFormatContext(Input.get());
    Reports.clear();
    // The file has one stream, so -1 and 1 are the nearest indexes on either side of the valid 0.
    const struct {
        int Index;
        const char* Text;
    } Cases[] = {{-1, "stream index #-1 is invalid."}, {1, "stream index #1 is invalid."}};
    for (const auto& C : Cases) {
        EXPECT_FALSE(Decoder.IsAudioStream(C.Index));
        EXPECT_FALSE(Decoder.IsSubtitleStream(C.Index));
        EXPECT_EQ(Decoder.LastErrorText(), C.Text);
    }
    // Two bad indexes with two queries each make four reports. A bad index is logged as an error,
    // a missing context only as a warning.
    ASSERT_EQ(Reports.size(), 4u);
    EXPECT_EQ(Reports[3].Level, llError);
    EXPECT_TRUE(Decoder.IsAudioStream(0));
}

TEST_F(Probe, RefusesContextsWhileTheLibrariesAreNotLoaded) {
    TInputFormatPtr Input = Open("audio.wav");
    // Unloaded only after the input is open, since opening needs the libraries too.
    FFLoader.Unload(libAVCodec);
    try {
        Decoder.SetFormatContext(Input.get());
        ADD_FAILURE() << "no error";
    } catch (const ELibraryNotLoaded& E) {
        EXPECT_STREQ(E.what(), "Library avcodec not loaded.");
    }
    // The refused context was not kept: the decoder stands as if none had been set.
    EXPECT_EQ(Decoder.FormatContext(), nullptr);
    EXPECT_EQ(Decoder.StreamCount(), -1);
    // With the library back, the same decoder accepts the same context, so the refusal left
    // nothing behind that blocks a retry.
    ASSERT_TRUE(FFLoader.Load(libAVCodec));
    Decoder.SetFormatContext(Input.get());
    EXPECT_EQ(Decoder.StreamCount(), 1);
}
