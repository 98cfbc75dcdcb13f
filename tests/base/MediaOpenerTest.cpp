/*
 * Checks opening, reading and writing media whose names the current code page cannot hold, and how
 * OpenMediaInput treats options, bad input and registered address handlers. Each test starts with
 * the libraries loaded and the "C" locale in force, then looks at the resulting context, its
 * packets or the error text. Fixtures are copied into a temporary folder where the name itself
 * matters. OpenMediaInput answers with 0 and a filled Input, or with a negative code and a text in
 * Error.
 */
#include <corvane/FFLoad.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "TestClip.h"
#include "TestSupport.h"
#include "base/MediaOpener.h"
#include "base/UnicodeProtocol.h"

using namespace corvane;
using namespace corvane::test;

namespace {

// Libraries loaded, code page ASCII: names with "é" in them need the wrapping.
class MediaOpener : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(FFLoader.LoadLibs(EncoderLibraries)) << FFLoader.LastErrorText();
        ASSERT_TRUE(Locale.Applied());
    }
    TLocaleGuard Locale{"C"};
    TTempDir Dir;
};

// Reads every packet; the number read.
int CountPackets(AVFormatContext* Input) {
    TPacketPtr Packet(av::av_packet_alloc());
    int Count = 0;
    // Any negative result ends the loop, so a read error looks like the end of the input and shows
    // up as a count that is too small.
    while (av::av_read_frame(Input, Packet.get()) >= 0) {
        ++Count;
        av::av_packet_unref(Packet.get());
    }
    return Count;
}

TInputOpenOptions Forced(const std::string& Demuxer) {
    TInputOpenOptions Options;
    Options.FormatName = Demuxer;
    return Options;
}

TInputOpenOptions WithOption(const std::string& Key, const std::string& Value) {
    TInputOpenOptions Options;
    Options.FormatOptions[Key] = Value;
    return Options;
}

}  // namespace

TEST_F(MediaOpener, AnImageNamedOutsideTheCodePageOpensThroughTheWrapping) {
    // \xC3\xA9 is "é" in UTF-8. A hex escape swallows every hex digit after it, so the next
    // character must not be one; here it is a dot.
    const std::string Name = Dir / "pictur\xC3\xA9.png";
    std::filesystem::copy_file(Fixture("odd.png"), Name);

    TInputFormatPtr Input;
    std::string Error;
    ASSERT_EQ(OpenMediaInput(Name, {}, Input, Error), 0) << Error;
    EXPECT_EQ(std::string(Input->url), "unicode:utf8:" + Name);
    EXPECT_TRUE(Input->flags & AVFMT_FLAG_CUSTOM_IO);  // the kit's stream, not the library's file
    ASSERT_EQ(Input->nb_streams, 1u);
    EXPECT_EQ(Input->streams[0]->codecpar->width, 161);
    EXPECT_EQ(Input->streams[0]->codecpar->height, 91);
    EXPECT_EQ(CountPackets(Input.get()), 1);
    // Closes the input first; the equal size then shows that reading did not empty the file.
    Input.reset();
    EXPECT_EQ(std::filesystem::file_size(Name), std::filesystem::file_size(Fixture("odd.png")));
}

TEST_F(MediaOpener, AnImageSequenceIsReadThroughTheWrapping) {
    for (int I = 1; I <= 5; ++I) {
        char Number[8];
        std::snprintf(Number, sizeof Number, "%03d", I);
        std::filesystem::copy_file(Fixture(std::string("sequence-") + Number + ".png"),
                                   Dir / (std::string("s\xC3\xA9q-") + Number + ".png"));
    }
    TInputFormatPtr Input;
    std::string Error;
    // The pattern goes in as it stands; the demuxer fills in the numbers and opens each picture by
    // its own name, so five files give five packets.
    ASSERT_EQ(OpenMediaInput(Dir / "s\xC3\xA9q-%03d.png", {}, Input, Error), 0) << Error;
    ASSERT_EQ(Input->nb_streams, 1u);
    EXPECT_EQ(Input->streams[0]->codecpar->width, 64);
    EXPECT_EQ(CountPackets(Input.get()), 5);
}

TEST_F(MediaOpener, OutputsAreWrittenThroughTheWrapping) {
    // An image sequence: the muxer opens each picture through the hooks.
    fixtures::TClipRecipe Recipe;
    Recipe.FileName = Dir / "out\xC3\xA9-%02d.png";
    Recipe.VideoCodec = "png";
    Recipe.Width = 32;
    Recipe.Height = 24;
    Recipe.Seconds = 0.12;
    std::string Error;
    ASSERT_TRUE(fixtures::WriteTestClip(Recipe, Error)) << Error;
    for (const char* Number : {"01", "02", "03"})
        EXPECT_TRUE(std::filesystem::exists(Dir / (std::string("out\xC3\xA9-") + Number + ".png"))) << Number;

    // A seeking muxer on an explicitly wrapped name writes through the kit's stream too.
    fixtures::TClipRecipe Movie;
    Movie.FileName = "unicode:utf8:" + (Dir / "m\xC3\xA9.mkv");
    Movie.VideoCodec = "mpeg4";
    Movie.AudioCodec = "mp2";
    Movie.Seconds = 1.0;
    ASSERT_TRUE(fixtures::WriteTestClip(Movie, Error)) << Error;
    TInputFormatPtr Input;
    ASSERT_EQ(OpenMediaInput(Dir / "m\xC3\xA9.mkv", {}, Input, Error), 0) << Error;
    EXPECT_EQ(Input->nb_streams, 2u);
    // The duration counts microseconds, so 1e6 turns it into seconds; 0.9 to 1.1 passes.
    EXPECT_NEAR(Input->duration / 1e6, 1.0, 0.1);  // the muxer went back to write the duration
}

TEST_F(MediaOpener, FailuresNameTheFileAndTheReason) {
    // 4096 bytes of one value give the demuxers nothing to recognise; the size is checked again at
    // the end.
    WriteWholeFile(Dir / "garbage.avi", std::string(4096, '\x5A'));
    const struct {
        std::string Name;
        TInputOpenOptions Options;
        std::string Error;
    } Cases[] = {
        {Dir / "missing.mp4", {}, Dir / "missing.mp4: No such file or directory"},
        {Dir / "missing\xC3\xA9.png", {}, Dir / "missing\xC3\xA9.png: No such file or directory"},
        {Dir.Path(), {}, Dir.Path() + ": Is a directory"},
        {Dir / "garbage.avi", {}, Dir / "garbage.avi: Invalid data found when processing input"},
        // Garbage behind the wrapping fails in the library with the kit's stream under it.
        {"unicode:utf8:" + (Dir / "garbage.avi"),
         {},
         "unicode:utf8:" + (Dir / "garbage.avi") + ": Invalid data found when processing input"},
        {Fixture("audio.wav"), Forced("nosuch"), "Unknown input format: \"nosuch\""},
        {Fixture("audio.wav"), WithOption("nosuch_option", "1"), "Option nosuch_option not found."},
    };
    // Input and Error are new for each case, so nothing carries over. A failure has to give a
    // negative code, the exact text and an empty holder.
    for (const auto& C : Cases) {
        TInputFormatPtr Input;
        std::string Error;
        EXPECT_LT(OpenMediaInput(C.Name, C.Options, Input, Error), 0) << C.Name;
        EXPECT_EQ(Error, C.Error);
        EXPECT_EQ(Input, nullptr);
    }
    // Nothing was emptied on the way.
    EXPECT_EQ(std::filesystem::file_size(Dir / "garbage.avi"), 4096u);
}

TEST_F(MediaOpener, NamesBeyondTheRoomAreRefusedBeforeTheLibrarySeesThem) {
    const std::string Long = Dir / (std::string(3000, 'a') + ".mp4");
    TInputFormatPtr Input;
    std::string Error;
    EXPECT_EQ(OpenMediaInput(Long, {}, Input, Error), AVERROR(ENAMETOOLONG));
    // With position 0, rfind matches at the start alone, so this is a prefix test; what follows
    // the phrase is left open.
    EXPECT_EQ(Error.rfind("File name too long", 0), 0u) << Error;

    AVFormatContext* Output = nullptr;
    EXPECT_EQ(AllocOutputContext(&Output, nullptr, "", Long, Error), AVERROR(ENAMETOOLONG));
    EXPECT_EQ(Output, nullptr);
}

TEST_F(MediaOpener, FormatOptionsReachTheDemuxerAndTheHookRunsBeforeAnalysis) {
    TInputOpenOptions Options;
    Options.FormatName = "image2";
    // Starting at 2, the demuxer skips picture 001 and reads 002 to 005, which makes the four
    // packets counted below.
    Options.FormatOptions = {{"framerate", "10"}, {"start_number", "2"}};
    // -1 tells a hook that never ran from one that ran and saw no streams.
    int Streams = -1;
    Options.BeforeFindStreamInfo = [&](AVFormatContext* Context) {
        Streams = static_cast<int>(Context->nb_streams);
    };
    TInputFormatPtr Input;
    std::string Error;
    ASSERT_EQ(OpenMediaInput(Fixture("sequence-%03d.png"), Options, Input, Error), 0) << Error;
    EXPECT_EQ(Streams, 1);
    EXPECT_EQ(av_q2d(Input->streams[0]->r_frame_rate), 10.0);
    EXPECT_EQ(CountPackets(Input.get()), 4);  // from number 2 on
}

TEST_F(MediaOpener, HandlersServeTheirPrefix) {
    // A stand-in for a plug-in's byte stream: an MPEG program stream served from memory.
    struct TMemoryIO : TCustomIO {
        std::string Data;
        size_t Pos = 0;
        int Read(uint8_t* Buffer, int Size) override {
            // The end is reported as AVERROR_EOF, not as 0 bytes. Before it a read may be short:
            // with 100 bytes left and Size 4096, N is 100.
            if (Pos >= Data.size()) return AVERROR_EOF;
            const int N = static_cast<int>(std::min<size_t>(Size, Data.size() - Pos));
            std::memcpy(Buffer, Data.data() + Pos, N);
            Pos += N;
            return N;
        }
        bool Seekable() const override { return false; }
        std::string InputFormat() const override { return "mpeg"; }
        // In order: deinterlacing, audio channels, subtitle ID. The values differ from the plain
        // file's false, 0 and 0, so the checks below can tell passed-on hints from defaults.
        TDecodingHints DecodingHints() const override { return {true, 1, 0x21}; }
    };
    std::string Requested;
    TAddressHandler Handler;
    Handler.Prefix = "memory:";
    // Gets the whole address, with the prefix and the part after "|". It passes ownership of the
    // stream out through IO and returns 0 for success.
    Handler.Open = [&](const std::string& Url, int Flags, std::unique_ptr<TCustomIO>& IO, std::string&) {
        Requested = Url;
        auto Memory = std::make_unique<TMemoryIO>();
        Memory->Data = ReadWholeFile(Fixture("clip.mpg"));
        IO = std::move(Memory);
        return 0;
    };
    RegisterAddressHandler(Handler);
    TInputFormatPtr Input;
    std::string Error;
    // EXPECT rather than ASSERT: returning here would skip the unregistering below and leave a
    // handler that refers to locals already gone.
    EXPECT_EQ(OpenMediaInput("memory:clip|Title=1", {}, Input, Error), 0) << Error;
    // The handler goes before the packets are read, so an opened input must keep working without
    // it.
    UnregisterAddressHandler("memory:");
    EXPECT_EQ(Requested, "memory:clip|Title=1");
    ASSERT_NE(Input, nullptr);
    EXPECT_STREQ(Input->iformat->name, "mpeg");
    EXPECT_EQ(Input->nb_streams, 2u);
    EXPECT_GT(CountPackets(Input.get()), 10);

    // What the stream asks of the decoding reaches whoever reads the input;
    // a file the libraries read on their own asks for nothing.
    const TDecodingHints Hints = DecodingHintsOf(Input.get());
    EXPECT_TRUE(Hints.Deinterlace);
    EXPECT_EQ(Hints.AudioChannels, 1);
    EXPECT_EQ(Hints.SubtitleID, 0x21);
    TInputFormatPtr Plain;
    ASSERT_EQ(OpenMediaInput(Fixture("clip.mpg"), {}, Plain, Error), 0) << Error;
    const TDecodingHints None = DecodingHintsOf(Plain.get());
    EXPECT_FALSE(None.Deinterlace);
    EXPECT_EQ(None.AudioChannels, 0);
    EXPECT_EQ(None.SubtitleID, 0);
}
