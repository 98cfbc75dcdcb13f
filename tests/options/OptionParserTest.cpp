// The shared option parser: tokenizer, library option routing, per-stream
// codec option filtering, error texts, arrays and small helpers.
#include <corvane/FFLoad.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "options/OptionParser.h"
#include "support/LogCapture.h"

using namespace corvane;
using corvane::testing::TLogCapture;

namespace {

// Tests that call into the codec libraries use this fixture. The tokenizer tests do without it, as
// they work on text alone.
class Libraries : public ::testing::Test {
  protected:
    // The libraries are loaded once for the whole suite, not before each test.
    static void SetUpTestSuite() {
        ASSERT_TRUE(FFLoader.LoadLibs(EncoderLibraries)) << FFLoader.LastErrorText();
    }
};

// Writes the entries in the dictionary's own order as "key=value" joined by semicolons, such as
// "g=12;b:v=800k", so comparisons also fix the order of the entries. The library allocates the
// text, which is copied before av_free releases it.
std::string DictText(AVDictionary* Dict) {
    char* Text = nullptr;
    av::av_dict_get_string(Dict, &Text, '=', ';');
    std::string Result = Text ? Text : "";
    av::av_free(Text);
    return Result;
}

// An output context with one video and one audio stream.
struct TOutputFixture {
    // The format is chosen by name and no file is opened. The codec types are set by hand because
    // stream specifiers such as ":v" and ":a" are matched against them.
    TOutputFixture() {
        av::avformat_alloc_output_context2(&Ctx, nullptr, "matroska", nullptr);
        Video = av::avformat_new_stream(Ctx, nullptr);
        Video->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        Audio = av::avformat_new_stream(Ctx, nullptr);
        Audio->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    }
    ~TOutputFixture() { av::avformat_free_context(Ctx); }
    AVFormatContext* Ctx = nullptr;
    // Both streams belong to Ctx and go with it in the destructor; they must not be freed
    // separately or used afterwards.
    AVStream* Video;
    AVStream* Audio;
};

}  // namespace

TEST(Tokenizer, QuotesBackslashesAndTheClosingToken) {
    using V = std::vector<std::string>;
    const struct {
        const char* Text;
        V Tokens;  // without the closing empty token
    } Cases[] = {
        {"-ss 10 -c:v mpeg4", {"-ss", "10", "-c:v", "mpeg4"}},
        {" \t-y\t ", {"-y"}},
        {"", {}},
        {"-metadata \"title=a b\"", {"-metadata", "title=a b"}},
        {R"(a\"b)", {R"(a"b)"}},    // an odd backslash run leaves a literal quote
        {R"("a""b")", {R"(a"b)"}},  // two quotes inside quotes: one quote, quoted part ends
        {R"("a"" b")", {R"(a")", "b"}},
        {R"(\\\\"ab")", {R"(\\ab)"}},          // four backslashes before quotes: two backslashes
        {R"(\\\"x)", {R"(\"x)"}},              // three: one backslash and a literal quote
        {R"(a\\b c\)", {R"(a\\b)", R"(c\)"}},  // backslashes elsewhere stay as they are
        {R"(""  x)", {"", "x"}},               // an empty quoted token
        {"-t", {"-t"}},
    };
    for (const auto& C : Cases) {
        V Want = C.Tokens;
        // The tokenizer ends its result with an empty token, even for an empty text. So "-t" must
        // give {"-t", ""}, and an empty quoted token can be told from the closing one only by its
        // place.
        Want.emplace_back();
        // Starts at 0 so that finding npos afterwards proves the function wrote it.
        size_t OpenQuote = 0;
        EXPECT_EQ(TokenizeOptionText(C.Text, &OpenQuote), Want) << C.Text;
        EXPECT_EQ(OpenQuote, std::string::npos) << C.Text;
    }
}

// A quote left open swallows the rest of the text into one token: where it is, is told.
TEST(Tokenizer, QuoteLeftOpen) {
    // Positions count from 0: "-metadata" fills 0 to 8 and the space is 9, so the quote stands at
    // 10. With several quotes the one left open is reported, not the first: in the third text the
    // pair at 2 and 4 is complete and the quote at 6 stays open.
    const struct {
        const char* Text;
        size_t OpenQuote;
    } Cases[] = {
        {"-metadata \"title=abc -c:v mpeg4", 10},
        {R"(-metadata "title=abc\" -c:v mpeg4)", 10},  // the closing quote is escaped
        {R"(a "b" "c d)", 6},
        {R"(-i "x" "-c:v mpeg4)", 7},
    };
    for (const auto& C : Cases) {
        size_t OpenQuote = 0;
        TokenizeOptionText(C.Text, &OpenQuote);
        EXPECT_EQ(OpenQuote, C.OpenQuote) << C.Text;
    }
}

// Goes from ordinary growth to the two ways of failing: a count refused outright, and a count that
// is tried but cannot be allocated.
TEST(GrowArray, GrowsExactlyZeroFilledAndBounded) {
    ASSERT_TRUE(FFLoader.Load(libAVUtil));
    TGrowArray<int32_t> Ids;
    Ids.Grow(4);
    Ids[3] = 7;
    Ids.Grow(2);  // not above the count: unchanged
    ASSERT_EQ(Ids.Count(), 4);
    EXPECT_EQ((std::vector<int32_t>(Ids.begin(), Ids.end())), (std::vector<int32_t>{0, 0, 0, 7}));

    TGrowArray<std::string> Texts;
    Texts.Append("a");
    Texts.Append("b");
    // A new element of a class type is a properly made empty string, not just zeroed memory.
    Texts.Grow(3);
    EXPECT_EQ((std::vector<std::string>(Texts.begin(), Texts.end())),
              (std::vector<std::string>{"a", "b", ""}));

    // Elements of 16 bytes make the limit easy to work out: INT_MAX / 16, rounded down, is
    // 134217727. That is the count refused below.
    struct T16 {
        int64_t A, B;
    };
    static_assert(sizeof(T16) == 16);
    TGrowArray<T16> Big;
    // FAIL() leaves the test at once, which does no harm here as nothing has to be put back yet.
    try {
        Big.Grow(134217727);
        FAIL();
    } catch (const EArrayError& E) {
        EXPECT_STREQ(E.what(), "Array too big.");
    }
    // One less is attempted; with the libraries' allocation limit lowered it cannot be had.
    av::av_max_alloc(1 << 20);
    // 134217726 elements need 2147483616 bytes, which passes the count check but lies far above
    // the lowered limit of 1 MiB. The allocation thus fails without really asking the system for 2
    // GB.
    try {
        Big.Grow(134217726);
        // Unlike FAIL(), this goes on, so the allocation limit below is restored even when the
        // check fails. Otherwise later tests would run with 1 MiB.
        ADD_FAILURE();
    } catch (const EArrayError& E) {
        EXPECT_STREQ(E.what(), "Could not alloc buffer.");
    }
    av::av_max_alloc(INT_MAX);
    // Neither failed attempt may change the count.
    EXPECT_EQ(Big.Count(), 0);
}

TEST_F(Libraries, ErrorTextFromTheTable) {
    // Small negative codes are system error numbers and the ones around -10000 are Windows socket
    // errors. A code without a text gives its number with its sign, and a context that is not
    // empty is put in front with a colon.
    const struct {
        int Code;
        const char* Context;
        std::string Text;
    } Cases[] = {
        {AVERROR_OPTION_NOT_FOUND, "", "Option not found"},
        {AVERROR_EOF, "", "End of file"},
        {AVERROR_EXPERIMENTAL, "",
         "Requested feature is flagged experimental. Set strict_std_compliance if you "
         "really want to use it."},
        {-2, "clip.avi", "clip.avi: No such file or directory"},
        {-12, "", "Not enough space / Out of memory"},
        {-22, "", "Invalid argument / Invalid data found when processing input"},
        {-131, "", "State not recoverable"},
        {-10035, "", "WSAEWOULDBLOCK"},
        {-10060, "", "Connection timed out"},
        {-41, "", "Error number -41 occurred"},
        {12345, "x", "x: Error number 12345 occurred"},
    };
    for (const auto& C : Cases) EXPECT_EQ(ErrorText(C.Context, C.Code), C.Text) << C.Code;
}

TEST_F(Libraries, RouteOptionSendsNamesToTheLibraryThatKnowsThem) {
    TFFOptions Parser;
    // The working sets have to be there before the first option is routed, since RouteOption
    // stores into them.
    Parser.InitWorkingSets();
    EXPECT_EQ(Parser.RouteOption("g", "12"), 0);
    EXPECT_EQ(Parser.RouteOption("b:v", "800k"), 0);              // with a stream specifier
    EXPECT_EQ(Parser.RouteOption("ab", "64k"), 0);                // "b" after the media letter
    EXPECT_EQ(Parser.RouteOption("flags", "+global_header"), 0);  // flags are appended
    EXPECT_EQ(Parser.RouteOption("flags", "+bitexact"), 0);
    EXPECT_EQ(Parser.RouteOption("probesize", "5000000"), 0);         // a (de)muxer option
    EXPECT_EQ(Parser.RouteOption("sws_flags", "lanczos"), 0);         // the scaler
    EXPECT_EQ(Parser.RouteOption("dither_method", "triangular"), 0);  // the resampler
    // An unknown name is reported and stored nowhere, which the exact dictionary texts below
    // confirm.
    EXPECT_EQ(Parser.RouteOption("nosuchoption", "1"), OptionNotFoundError);

    // Names stay as they were given, with specifier or media letter; FilterCodecOptions resolves
    // those later for a particular stream. The second "flags" was added to the first value instead
    // of replacing it.
    EXPECT_EQ(DictText(Parser.WorkCodecOpts.Get()), "g=12;b:v=800k;ab=64k;flags=+global_header+bitexact");
    EXPECT_EQ(DictText(Parser.WorkFormatOpts.Get()), "probesize=5000000");
    int64_t Value = 0;
    // Scaler and resampler options are not kept as text but set on a context at once. So the
    // parsed number is read back here, and a bad value is refused as soon as it is routed.
    ASSERT_GE(av::av_opt_get_int(Parser.WorkSwsOpts.get(), "sws_flags", 0, &Value), 0);
    EXPECT_EQ(Value, SWS_LANCZOS);
    ASSERT_GE(av::av_opt_get_int(Parser.WorkSwrOpts.get(), "dither_method", 0, &Value), 0);
    EXPECT_EQ(Value, SWR_DITHER_TRIANGULAR);

    // A value the scaler refuses.
    EXPECT_LT(Parser.RouteOption("sws_flags", "nosuchflag"), 0);
    EXPECT_EQ(ParserErrorText(), "Error setting option \"sws_flags\"");

    // Moving the working sets into the file group leaves new, empty ones.
    Parser.FinishFileGroup();
    EXPECT_EQ(DictText(Parser.FileGroup.CodecOpts.Get()),
              "g=12;b:v=800k;ab=64k;flags=+global_header+bitexact");
    // An empty dictionary is a null pointer, whereas the scaler options need a context to be set
    // on, so a new one must stand ready for the next file.
    EXPECT_EQ(Parser.WorkCodecOpts.Get(), nullptr);
    EXPECT_NE(Parser.WorkSwsOpts, nullptr);
    EXPECT_NE(Parser.FileGroup.SwsOpts, nullptr);
}

TEST_F(Libraries, FilterCodecOptionsKeepsWhatAppliesToTheStream) {
    TOutputFixture Out;
    TDictionary Opts;
    // A mix of options with a specifier, with a media letter, with neither, and ones that the
    // chosen encoders do not have.
    for (auto [Key, Value] : {std::pair{"b:v", "1000k"},
                              {"b:a", "128k"},
                              {"g", "12"},
                              {"aar", "44100"},
                              {"qscale:v", "3"},
                              {"nosuch", "1"},
                              {"preset", "fast"}})
        av::av_dict_set(Opts.Ref(), Key, Value, 0);

    const AVCodec* Mpeg4 = av::avcodec_find_encoder_by_name("mpeg4");
    const AVCodec* Mp2 = av::avcodec_find_encoder_by_name("mp2");
    ASSERT_TRUE(Mpeg4 && Mp2);
    TDictionary Video = FilterCodecOptions(Opts.Get(), Mpeg4->id, Out.Ctx, Out.Video, Mpeg4);
    // "b:v" loses its specifier and "g" applies as it is. "b:a" and "aar" are meant for audio;
    // "qscale:v", "nosuch" and "preset" are not options of this encoder and are dropped without an
    // error.
    EXPECT_EQ(DictText(Video.Get()), "b=1000k;g=12");
    // With no encoder passed, it is found from the codec id. "g" is missing from the result
    // because it is an option for video.
    TDictionary Audio = FilterCodecOptions(Opts.Get(), Mp2->id, Out.Ctx, Out.Audio, nullptr);
    EXPECT_EQ(DictText(Audio.Get()), "b=128k;ar=44100");  // "aar": "ar" after the media letter

    // A specifier the libraries cannot read empties the whole result.
    av::av_dict_set(Opts.Ref(), "g:zz", "1", 0);
    // The result is null although "b:v" and "g" would still apply, so a caller cannot take it for
    // a partly filtered set.
    EXPECT_EQ(FilterCodecOptions(Opts.Get(), Mpeg4->id, Out.Ctx, Out.Video, Mpeg4).Get(), nullptr);
    // No encoder for the id: nothing.
    EXPECT_EQ(FilterCodecOptions(Opts.Get(), AV_CODEC_ID_NONE, Out.Ctx, Out.Video, nullptr).Get(), nullptr);
}

TEST_F(Libraries, StreamInfoOptionsOneSetPerStream) {
    AVFormatContext* Ctx = av::avformat_alloc_context();
    // The order gives the indexes used below: the video stream is 0, the audio stream is 1.
    for (AVCodecID Id : {AV_CODEC_ID_MPEG4, AV_CODEC_ID_MP2}) {
        AVStream* St = av::avformat_new_stream(Ctx, nullptr);
        St->codecpar->codec_type = Id == AV_CODEC_ID_MPEG4 ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
        St->codecpar->codec_id = Id;
    }
    TDictionary Opts;
    av::av_dict_set(Opts.Ref(), "threads:v", "2", 0);
    {
        // Lives in an inner block, so the sets are released before the context whose streams they
        // were made for.
        TStreamInfoOptions Sets = StreamInfoOptions(Ctx, Opts.Get());
        ASSERT_EQ(Sets.Count(), 2u);
        EXPECT_EQ(DictText(Sets.Sets()[0]), "threads=2");
        // A stream to which no option applies has a null entry instead of being left out, so the
        // index still matches the stream.
        EXPECT_EQ(Sets.Sets()[1], nullptr);
    }
    av::avformat_free_context(Ctx);
    AVFormatContext* Empty = av::avformat_alloc_context();
    // Without streams there is no array at all.
    EXPECT_EQ(StreamInfoOptions(Empty, Opts.Get()).Sets(), nullptr);
    av::avformat_free_context(Empty);
}

TEST_F(Libraries, SetLogLevelOptionNamesNumbersAndErrors) {
    TLogCapture Log;
    // Named levels lie 8 apart, and a number between two of them counts as the lower one: 47 lies
    // between verbose (40) and debug (48) and gives verbose, 7 gives panic. Numbers beyond either
    // end give quiet or debug. "info" has to stay last, because the next loop expects that level
    // to be left in place.
    const struct {
        const char* Arg;
        TLogLevel Level;
    } Cases[] = {{"quiet", llQuiet}, {"panic", llPanic}, {"error", llError}, {"verbose", llVerbose},
                 {"debug", llDebug}, {"40", llVerbose},  {"-8", llQuiet},    {"-100", llQuiet},
                 {"7", llPanic},     {"47", llVerbose},  {"100", llDebug},   {"info", llInfo}};
    for (const auto& C : Cases) {
        EXPECT_EQ(SetLogLevelOption(C.Arg), 0) << C.Arg;
        EXPECT_EQ(Log.Logger()->LogLevel(), C.Level) << C.Arg;
    }
    // Names are matched with their case, and a number has to be plain decimal without anything in
    // between. Each refusal leaves the level as it was.
    for (const char* Bad : {"loud", "Info", "", "0x10", "4 0"}) {
        EXPECT_EQ(SetLogLevelOption(Bad), AVERROR(EINVAL)) << Bad;
        EXPECT_EQ(Log.Logger()->LogLevel(), llInfo);
    }
    // The text of the last failed call is kept, here the one for "4 0". Whoever adds a value
    // behind it in the loop has to change this text too.
    EXPECT_EQ(ParserErrorText(),
              "Invalid loglevel \"4 0\". Possible levels are numbers or:\n\"quiet\"\n\"panic\"\n\"fatal\"\n"
              "\"error\"\n\"warning\"\n\"info\"\n\"verbose\"\n\"debug\"");
    // The log, unlike the error text, still has the message of the first bad value.
    EXPECT_TRUE(Log.Has(llError, "Invalid loglevel \"loud\". Possible levels are numbers or:"));
    EXPECT_TRUE(Log.Has(llError, "\"debug\""));
}

TEST(ParserErrorText, OneTextPerThread) {
    ParserErrorText() = "main";
    std::string Seen;
    // The new thread must find an empty text, not "main", and what it writes must not show up in
    // the main thread.
    std::thread Other([&] {
        Seen = ParserErrorText();
        ParserErrorText() = "other";
    });
    // Seen is written by the other thread, so it may be read only after the join.
    Other.join();
    EXPECT_EQ(Seen, "");
    EXPECT_EQ(ParserErrorText(), "main");
}

TEST_F(Libraries, ReadFileToBufferAddsAZeroByte) {
    TLogCapture Log;
    const std::string Name = (std::filesystem::temp_directory_path() / "corvane-readfile.txt").string();
    // The unnamed stream is closed at the end of this statement, so the three bytes are in the
    // file before it is read.
    std::ofstream(Name, std::ios::binary) << "abc";
    TAVMemPtr<uint8_t> Buffer;
    int64_t Size = 0;
    ASSERT_EQ(ReadFileToBuffer(Name, Buffer, Size), 0);
    // The size counts the added zero byte: 3 bytes from the file and 1 more.
    EXPECT_EQ(Size, 4);
    // Both strings are built with a length of 4, as they would otherwise end at the zero byte and
    // the check would miss it.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(Buffer.get()), 4), std::string("abc\0", 4));
    std::filesystem::remove(Name);

    // The file has just been removed, so opening it fails.
    EXPECT_EQ(ReadFileToBuffer(Name, Buffer, Size), -1);
    EXPECT_TRUE(Log.Has(llError, "Cannot read file \"" + Name + "\""));
    // A folder opens but cannot be read.
    EXPECT_LT(ReadFileToBuffer(std::filesystem::temp_directory_path().string(), Buffer, Size), 0);
}

TEST(SmallHelpers, MediaTypeNamesAndFourCC) {
    const char* Names[] = {"Unknown", "Video", "Audio", "Data", "Subtitle", "Attachment", "Unknown"};
    // Runs one step past both ends of the known types: -1 is Names[0] and 5 is Names[6], both
    // "Unknown".
    for (int Type = -1; Type <= 5; ++Type) EXPECT_EQ(MediaTypeName(Type), Names[Type + 1]);
    // The first letter goes into the lowest byte: 'A' is 0x41 at the right end, 'C' is 0x43 at the
    // left.
    EXPECT_EQ(FourCC('A', 'P', 'I', 'C'), 0x43495041u);
    // The whole text has to be a number, so a leading space or an exponent is refused, while a
    // sign and hexadecimal are accepted. The range ends are exact: -2147483648 still fits in 32
    // bits, 2147483648 is one too many.
    const struct {
        const char* Text;
        bool Ok;
        int64_t Value;
    } Numbers[] = {{"42", true, 42},         {"-7", true, -7},
                   {"+3", true, 3},          {"0x1F", true, 31},
                   {"-0", true, 0},          {"", false, 0},
                   {"1e3", false, 0},        {" 1", false, 0},
                   {"2147483648", false, 0}, {"-2147483648", true, INT32_MIN},
                   {"--1", false, 0}};
    for (const auto& N : Numbers) {
        int32_t V = 0;
        EXPECT_EQ(TextToInt32(N.Text, V), N.Ok) << N.Text;
        // After a refusal the variable is not looked at, so callers should go by the returned flag
        // and not by the value.
        if (N.Ok) {
            EXPECT_EQ(V, N.Value) << N.Text;
        }
    }
    double D;
    EXPECT_TRUE(TextToDouble("0.44", D));
    EXPECT_DOUBLE_EQ(D, 0.44);
    // A decimal comma is refused as a whole rather than read as 0 up to the comma.
    EXPECT_FALSE(TextToDouble("0,44", D));
}
