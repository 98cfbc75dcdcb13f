// The option layer of a transcoding task: the option table, parsing of one
// file's option and preset texts, strictness, the handlers and the task's
// records, checks and defaults.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "support/LogCapture.h"
#include "transcoder/FFmpegOpt.h"
#include "transcoder/TaskFixture.h"

using namespace corvane;
using namespace corvane::testing;

namespace {

// Fixture of the option tests. It holds no task: a test makes a TTestTask, or a TParsed that
// parses a text on construction and keeps the return code in Result, the task in Task and the
// file's options in Ctx. The fixture adds the loaded libraries and the captured log.
class Task : public ::testing::Test {
  protected:
    // Runs once for the whole suite, since the libraries stay loaded for the process.
    static void SetUpTestSuite() {
        ASSERT_TRUE(FFLoader.LoadLibs(EncoderLibraries)) << FFLoader.LastErrorText();
    }
    // New for each test, as gtest makes a new fixture object every time. Within one test the
    // records of all its cases gather here, and several tests check them after their loop.
    TLogCapture Log;
};

// The message of the exception that parsing Text raises; empty when none.
std::string Raised(const std::string& Text, bool Strict = true,
                   const std::function<void(TTestTask&)>& Setup = {}) {
    try {
        // The result is not looked at: a parse that returns an error code without raising gives
        // the empty text too.
        TParsed P(Text, Strict, {}, Setup);
    } catch (const std::exception& E) {
        return E.what();
    }
    return {};
}

// An input with a 25 fps video stream and a stereo audio stream, and one with
// a video stream and a six-channel audio stream.
void TwoInputs(TTestTask& T) {
    // The map tests rely on this order: in both files stream 0 is the video and stream 1 the
    // audio. The six channels of the second file make 1.1.5 a valid channel.
    AddInput(T, {{AVMEDIA_TYPE_VIDEO, 0, {25, 1}}, {AVMEDIA_TYPE_AUDIO, 2}});
    AddInput(T, {{AVMEDIA_TYPE_VIDEO, 0, {50, 1}}, {AVMEDIA_TYPE_AUDIO, 6}});
}

// The library's text for AVERROR(EINVAL), which ends the messages of failed parses.
const std::string InvalidArgument = "Invalid argument / Invalid data found when processing input";

}  // namespace

TEST_F(Task, DefaultsOfTheTaskAndOfAFileContext) {
    TTestTask T;
    EXPECT_FLOAT_EQ(T.AudioDriftThreshold, 0.1f);
    EXPECT_FLOAT_EQ(T.DtsDeltaThreshold, 10);
    EXPECT_FLOAT_EQ(T.DtsErrorThreshold, 108000);
    EXPECT_EQ(T.AudioVolume, 256);
    // -1 stands for "not chosen", as zero is a valid choice for -vsync and -copytb.
    EXPECT_EQ(T.VideoSyncMethod, -1);
    EXPECT_EQ(T.CopyTb, -1);
    EXPECT_EQ(T.PrintStats, 1);
    EXPECT_EQ(T.IntraDcPrecision, 8);
    EXPECT_TRUE(T.StrictOptions);
    EXPECT_EQ(T.ReadTimeout, 30000);
    EXPECT_EQ(T.WriteTimeout, 30000);
    // INT64_MAX means that no read is under way, so a new task cannot time out.
    EXPECT_EQ(T.ReadStartTime.load(), INT64_MAX);
    // The constructor does not build the option table; the pointer is null until BuildOptionTable
    // has run.
    EXPECT_EQ(T.OptionDefs(), nullptr);

    TFileOptionContext C;
    // The context is made dirty on purpose, so that the checks prove a reset and not just the
    // initial values.
    C.StartTime = 5;
    C.CodecNames.Append();
    T.InitFileOptionContext(C);
    EXPECT_EQ(C.StartTime, 0);
    EXPECT_EQ(C.CodecNames.Count(), 0);
    // The largest value serves as "no limit" for duration and file size.
    EXPECT_EQ(C.RecordingTime, INT64_MAX);
    EXPECT_EQ(C.LimitFileSize, INT64_MAX);
    EXPECT_FLOAT_EQ(C.MuxMaxDelay, 0.7f);
    EXPECT_EQ(C.ChaptersInputFile, INT32_MAX);
    EXPECT_EQ(C.Group, &T.Parser.FileGroup);
    // InitFileOptionContext creates the scaler options in the parser and UninitFileOptionContext
    // releases them, so the two calls belong together.
    EXPECT_NE(T.Parser.WorkSwsOpts, nullptr);
    T.UninitFileOptionContext(C);
    EXPECT_EQ(T.Parser.WorkSwsOpts, nullptr);
}

TEST_F(Task, OptionTableIsBuiltOnceInItsOrder) {
    TTestTask T;
    T.BuildOptionTable();
    const TOptionDef* First = T.OptionDefs();
    T.BuildOptionTable();
    // The second call must leave the table where it is, or definitions found earlier would point
    // into freed memory.
    EXPECT_EQ(T.OptionDefs(), First);
    // 155 options, at 0 to 154, and the closing entry with an empty name that ends a search.
    ASSERT_EQ(T.OptionTable.size(), 156u);
    EXPECT_EQ(T.OptionTable.front().Name, "L");
    EXPECT_EQ(T.OptionTable[154].Name, "Join");
    EXPECT_EQ(T.OptionTable.back().Name, "");
    // The lookup stops at the colon, so an option is found with its stream specifier attached.
    const TOptionDef* T1 = FindOption(First, "t:v");
    EXPECT_EQ(T1->Name, "t");
    // FlagOffset stores the value in the file's context, and FlagTime has it read as a duration.
    EXPECT_EQ(T1->Flags, FlagHasArg | FlagOffset | FlagTime);
    EXPECT_EQ(T1->Help, "record or transcode \"duration\" seconds of audio/video");
    // A name that is not found gives the closing entry, not null. The "no" form is no entry of its
    // own; the parser takes the prefix off when it reads a text.
    EXPECT_EQ(FindOption(First, "nostats")->Name, "");
    EXPECT_EQ(FindOption(First, "VideoHookBitsPixel")->ArgName, "bpp");
    EXPECT_EQ(FindOption(First, "async")->ArgName, "");
}

// One row per group of options, parsed into a task of its own and checked by a lambda. For -vsync
// the case of a name does not matter, and a number after an earlier choice changes nothing: "cfr"
// and then 2 stays at 1, and 0 and then 2 stays at 0.
TEST_F(Task, ValuesAreStoredWhereTheTableSays) {
    const struct {
        const char* Text;
        std::function<void(TParsed&)> Check;
    } Cases[] = {
        {"-y -n -nostats -copyts -hex -dump -xerror -qphist -psnr -intra -isync",
         [](TParsed& P) {
             TTestTask& T = P.Task;
             // The third value is the one that -nostats turns from its default 1 to 0; the other
             // switches go from 0 to 1.
             EXPECT_EQ(
                 std::vector({T.FileOverwrite, T.NoFileOverwrite, T.PrintStats, T.CopyTs, T.DoHexDump,
                              T.DoPktDump, T.ExitOnError, T.QpHist, T.DoPsnr, T.IntraOnly, T.InputSync}),
                 std::vector({1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1}));
         }},
        {"-async 1 -adrift_threshold 0.5 -vol 512 -copytb 0 -dts_delta_threshold 5 -dts_error_threshold 100 "
         "-bits_per_raw_sample 10 -vdt 3 -dc 10",
         [](TParsed& P) {
             TTestTask& T = P.Task;
             // Integers and floats are compared apart because a vector deduces a single element
             // type.
             EXPECT_EQ(std::vector({T.AudioSyncMethod, T.AudioVolume, T.CopyTb, T.FrameBitsPerRawSample,
                                    T.VideoDiscard, T.IntraDcPrecision}),
                       std::vector({1, 512, 0, 10, 3, 10}));
             EXPECT_EQ(std::vector({T.AudioDriftThreshold, T.DtsDeltaThreshold, T.DtsErrorThreshold}),
                       std::vector({0.5f, 5.0f, 100.0f}));
         }},
        {"-ss 10 -t 1:30 -fs 1000 -itsoffset -0.5 -re -shortest -muxdelay 0.5 -muxpreload 0.25 "
         "-map_chapters 1 -f mp4 -vn -an -sn -dn",
         [](TParsed& P) {
             TFileOptionContext& C = P.Ctx;
             // Times are kept in microseconds: 10 s is 10000000, and 1:30 is 90 s, thus 90000000.
             // The size limit is stored as given.
             EXPECT_EQ(std::vector({C.StartTime, C.RecordingTime, C.LimitFileSize, C.InputTsOffset}),
                       std::vector<int64_t>({10000000, 90000000, 1000, -500000}));
             EXPECT_EQ(std::vector({C.RateEmu, C.Shortest, C.ChaptersInputFile, C.VideoDisable,
                                    C.AudioDisable, C.SubtitleDisable, C.DataDisable}),
                       std::vector({1, 1, 1, 1, 1, 1, 1}));
             EXPECT_EQ(std::vector({C.MuxMaxDelay, C.MuxPreload}), std::vector({0.5f, 0.25f}));
             EXPECT_EQ(C.Format, "mp4");
         }},
        {"-ss_microsecond 1500 -t_microsecond 2500 -itsoffset_microsecond -7",
         [](TParsed& P) {
             // These forms take microseconds as they are, without any conversion.
             EXPECT_EQ(std::vector({P.Ctx.StartTime, P.Ctx.RecordingTime, P.Ctx.InputTsOffset}),
                       std::vector<int64_t>({1500, 2500, -7}));
         }},
        {"-TimeStart 1.5 -timelength 0.0000015",  // seconds, rounded to microseconds
         [](TParsed& P) {
             EXPECT_EQ(P.Ctx.StartTime, 1500000);
             // 0.0000015 s is 1.5 microseconds, which rounds up to 2; cutting it off would give 1.
             EXPECT_EQ(P.Ctx.RecordingTime, 2);
         }},
        {"-c:v mpeg4 -c:v libx264 -acodec mp2 -scodec copy -dcodec copy -vcodec h264 -codec:a:1 aac",
         [](TParsed& P) {
             // Every value is kept in the order given, repeated ones too, because the choice is
             // made later for a given stream. The short forms only supply the specifier: -acodec
             // files its value under "a".
             EXPECT_EQ(Values<std::string>(P.Ctx.CodecNames), (TTexts{{"v", "mpeg4"},
                                                                      {"v", "libx264"},
                                                                      {"a", "mp2"},
                                                                      {"s", "copy"},
                                                                      {"d", "copy"},
                                                                      {"v", "h264"},
                                                                      {"a:1", "aac"}}));
         }},
        {"-qscale 3 -qscale:a 4 -aq 5 -q:v:0 2",
         [](TParsed& P) {
             // A bare -qscale is filed under "v" and warned about, and -aq is the same as
             // -qscale:a.
             EXPECT_EQ(Values<double>(P.Ctx.QScale), (std::vector<std::pair<std::string, double>>{
                                                         {"v", 3}, {"a", 4}, {"a", 5}, {"v:0", 2}}));
         }},
        {"-b 800k -b:a 128k -profile high -profile:a aac_low -g 12 -flags +global_header -flags +bitexact",
         [](TParsed& P) {
             // Repeated -flags are joined into one entry instead of replacing each other. A bare
             // -b or -profile becomes the video one, b:v or profile:v.
             EXPECT_EQ(
                 P.CodecOpts(),
                 // library options are routed while the text is read, table options applied after
                 "g=12;flags=+global_header+bitexact;b:v=800k;b:a=128k;profile:v=high;profile:a=aac_low");
         }},
        {"-probesize 5000000 -fflags +genpts",
         [](TParsed& P) { EXPECT_EQ(P.FormatOpts(), "probesize=5000000;fflags=+genpts"); }},
        {"-vframes 10 -aframes 20 -dframes 30 -frames:v:1 5",
         [](TParsed& P) {
             // -vframes, -aframes and -dframes are -frames with a fixed specifier.
             EXPECT_EQ(Values<int64_t>(P.Ctx.MaxFrames), (std::vector<std::pair<std::string, int64_t>>{
                                                             {"v", 10}, {"a", 20}, {"d", 30}, {"v:1", 5}}));
         }},
        {"-vf scale=1:2 -af anull -filter:v:1 null -vtag xvid -atag 0x55 -stag x -absf aac_adtstoasc "
         "-vbsf h264_mp4toannexb -bsf:v dump_extra",
         [](TParsed& P) {
             EXPECT_EQ(Values<std::string>(P.Ctx.Filters),
                       (TTexts{{"v", "scale=1:2"}, {"a", "anull"}, {"v:1", "null"}}));
             // Tags stay text here, numbers included; 0x55 is turned into a number later, when a
             // stream is known.
             EXPECT_EQ(Values<std::string>(P.Ctx.CodecTags),
                       (TTexts{{"v", "xvid"}, {"a", "0x55"}, {"s", "x"}}));
             EXPECT_EQ(Values<std::string>(P.Ctx.BitstreamFilters),
                       (TTexts{{"a", "aac_adtstoasc"}, {"v", "h264_mp4toannexb"}, {"v", "dump_extra"}}));
         }},
        {"-r 25 -s 640x480 -aspect 16:9 -pix_fmt +yuv420p -ar 44100 -ac:a 2 -sample_fmt s16 -top 1 "
         "-force_fps "
         "-copyinkf -nocopyinkf:s -copypriorss 1 -reinit_filter 0 -fix_sub_duration -pass 3 -passlogfile lg "
         "-intra_matrix 1,2 -inter_matrix 3 -rc_override 0,10,2 -force_key_frames 1,2 -itsscale 2.5 "
         "-dump_attachment:t out.bin -metadata title=x -metadata:s:a:0 language= -map_metadata:s:0 0:s:1",
         [](TParsed& P) {
             // An empty specifier fits every stream and is what an option without a colon gets.
             TFileOptionContext& C = P.Ctx;
             EXPECT_EQ(Values<std::string>(C.FrameRates), (TTexts{{"", "25"}}));
             EXPECT_EQ(Values<std::string>(C.FrameSizes), (TTexts{{"", "640x480"}}));
             EXPECT_EQ(Values<std::string>(C.FrameAspectRatios), (TTexts{{"", "16:9"}}));
             EXPECT_EQ(Values<std::string>(C.FramePixFmts), (TTexts{{"", "+yuv420p"}}));
             EXPECT_EQ(Values<int32_t>(C.AudioSampleRates), (TInts{{"", 44100}}));
             EXPECT_EQ(Values<int32_t>(C.AudioChannelCounts), (TInts{{"a", 2}}));
             EXPECT_EQ(Values<std::string>(C.SampleFmts), (TTexts{{"", "s16"}}));
             EXPECT_EQ(Values<int32_t>(C.TopFieldFirst), (TInts{{"", 1}}));
             EXPECT_EQ(Values<int32_t>(C.ForceFps), (TInts{{"", 1}}));
             // The "no" prefix works with a specifier as well: it stores a 0 for "s" after the 1
             // for every stream.
             EXPECT_EQ(Values<int32_t>(C.CopyInitialNonKeyframes), (TInts{{"", 1}, {"s", 0}}));
             EXPECT_EQ(Values<int32_t>(C.CopyPriorStart), (TInts{{"", 1}}));
             EXPECT_EQ(Values<int32_t>(C.ReinitFilters), (TInts{{"", 0}}));
             EXPECT_EQ(Values<int32_t>(C.FixSubDuration), (TInts{{"", 1}}));
             EXPECT_EQ(Values<int32_t>(C.Pass), (TInts{{"", 3}}));
             EXPECT_EQ(Values<std::string>(C.PassLogFiles), (TTexts{{"", "lg"}}));
             EXPECT_EQ(Values<std::string>(C.IntraMatrices), (TTexts{{"", "1,2"}}));
             EXPECT_EQ(Values<std::string>(C.InterMatrices), (TTexts{{"", "3"}}));
             EXPECT_EQ(Values<std::string>(C.RcOverrides), (TTexts{{"", "0,10,2"}}));
             EXPECT_EQ(Values<std::string>(C.ForcedKeyFrames), (TTexts{{"", "1,2"}}));
             EXPECT_EQ(Values<double>(C.TsScale), (std::vector<std::pair<std::string, double>>{{"", 2.5}}));
             EXPECT_EQ(Values<std::string>(C.DumpAttachment), (TTexts{{"t", "out.bin"}}));
             // A tag with an empty value is stored like any other, the equals sign included.
             EXPECT_EQ(Values<std::string>(C.Metadata), (TTexts{{"", "title=x"}, {"s:a:0", "language="}}));
             // The specifier says where the metadata goes, the value where it comes from.
             EXPECT_EQ(Values<std::string>(C.MetadataMap), (TTexts{{"s:0", "0:s:1"}}));
         }},
        {"-streamid 3:7 -streamid 1:2",
         [](TParsed& P) {
             // The list grows up to the highest index used and fills the gaps with 0: 3:7 makes
             // four entries, then 1:2 sets the second.
             EXPECT_EQ(std::vector<int32_t>(P.Ctx.StreamIdMap.begin(), P.Ctx.StreamIdMap.end()),
                       std::vector<int32_t>({0, 2, 0, 7}));
         }},
        {"-vsync drop", [](TParsed& P) { EXPECT_EQ(P.Task.VideoSyncMethod, 255); }},
        {"-vsync cfr -vsync 2", [](TParsed& P) { EXPECT_EQ(P.Task.VideoSyncMethod, 1); }},
        {"-vsync VFR", [](TParsed& P) { EXPECT_EQ(P.Task.VideoSyncMethod, 2); }},
        {"-vsync 0 -vsync 2", [](TParsed& P) { EXPECT_EQ(P.Task.VideoSyncMethod, 0); }},
        {"-vsync passthrough", [](TParsed& P) { EXPECT_EQ(P.Task.VideoSyncMethod, 0); }},
        {"-filter_complex [0:v]scale=320:240[out] -filter_complex anullsrc",
         [](TParsed& P) {
             ASSERT_EQ(P.Task.FilterGraphs.Count(), 2);
             // A graph's index is its place in the list, and it becomes part of its filters'
             // names.
             EXPECT_EQ(P.Task.FilterGraphs[1]->Index, 1);
             EXPECT_EQ(P.Task.FilterGraphs[0]->GraphDesc, "[0:v]scale=320:240[out]");
         }},
        {"-vhook mod.so -VideoHookBitsPixel 24",
         [](TParsed& P) {
             // The test task writes down its hook calls as text, so the order of the calls is
             // checked too.
             EXPECT_EQ(P.Task.Hooks, (std::vector<std::string>{"vhook mod.so", "bpp 24"}));
         }},
        {"-channel_layout:a stereo -channel_layout mono",
         [](TParsed& P) {
             // One option feeds two places. The encoder gets the channel mask, front left 1 plus
             // front right 2 = 3 for stereo and front centre 4 for mono, and the channel counts
             // get 2 and 1.
             EXPECT_EQ(P.CodecOpts(), "channel_layout:a=3;channel_layout=4");
             EXPECT_EQ(Values<int32_t>(P.Ctx.AudioChannelCounts), (TInts{{"a", 2}, {"", 1}}));
         }},
        {"-timecode 01:00:00:00",
         [](TParsed& P) {
             // Goes into the global metadata of the file and, as gop_timecode, to the encoder.
             EXPECT_EQ(Values<std::string>(P.Ctx.Metadata), (TTexts{{"g", "timecode=01:00:00:00"}}));
             EXPECT_EQ(P.CodecOpts(), "gop_timecode=01:00:00:00");
         }},
        {"-attach a.ttf -attach \"b c.ttf\"",
         [](TParsed& P) {
             // Quotes keep a name with a space in one piece.
             EXPECT_EQ(std::vector<std::string>(P.Ctx.Attachments.begin(), P.Ctx.Attachments.end()),
                       std::vector<std::string>({"a.ttf", "b c.ttf"}));
         }},
        {"-vstats",
         [](TParsed& P) {
             // The option gives no name, so the six digits in it are unknown to the test and the
             // name is checked by pattern.
             EXPECT_TRUE(std::regex_match(P.Task.VstatsFileName, std::regex("vstats_\\d{6}\\.log")));
         }},
        {"-vstats -vstats_file st.log", [](TParsed& P) { EXPECT_EQ(P.Task.VstatsFileName, "st.log"); }},
        {"-deinterlace", [](TParsed& P) { EXPECT_EQ(P.Task.DoDeinterlace, 1); }},
        // Informational and hook options take the next token and change nothing.
        {"-h foo -version -L -AudioHook 1 -VideoInputHook 1 -Join 1 -FrameOutputHook x -y",
         [](TParsed& P) { EXPECT_EQ(P.Task.FileOverwrite, 1); }},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Text);
        // A new task per row, so no setting of one row shows up in the next.
        TParsed P(C.Text);
        EXPECT_EQ(P.Result, 0) << P.Task.LastErrorText;
        C.Check(P);
    }
    // These come from different rows above and are looked up once in the common log.
    EXPECT_TRUE(Log.Has(llWarning, "Please use -q:a or -q:v, -qscale is ambiguous"));
    EXPECT_TRUE(Log.Has(llWarning, "Please use -b:a or -b:v, -b is ambiguous"));
    EXPECT_TRUE(Log.Has(llWarning, "Please use -profile:a or -profile:v, -profile is ambiguous"));
    EXPECT_TRUE(Log.Has(llWarning, "-deinterlace is deprecated, use -filter:v yadif instead"));
    EXPECT_TRUE(Log.Has(llWarning, "options \"h\" not supported, ignore"));
}

TEST_F(Task, TheLastMatchingPerStreamValueWins) {
    // "-c copy" has an empty specifier, fits every stream and comes last, so it beats the earlier
    // entries for "v".
    TParsed P("-c:v mpeg4 -c:v libx264 -c:a:1 aac -c copy");
    // Matching a specifier by type needs no open file, just streams with a codec type, so an empty
    // context is enough.
    AVFormatContext* Ctx = av::avformat_alloc_context();
    AVStream* Video = av::avformat_new_stream(Ctx, nullptr);
    Video->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    AVStream* Audio = av::avformat_new_stream(Ctx, nullptr);
    Audio->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    int Error;
    EXPECT_EQ(std::get<std::string>(MatchPerStream(P.Ctx.CodecNames, Ctx, Video, Error)->Value), "copy");
    TSpecifierArray Two;
    Two.Append({"v", std::string("mpeg4")});
    Two.Append({"v", std::string("libx264")});
    Two.Append({"a", std::string("mp2")});
    // Both "v" entries fit the video and the later one wins; the "a" entry after them does not fit
    // and is passed over.
    EXPECT_EQ(std::get<std::string>(MatchPerStream(Two, Ctx, Video, Error)->Value), "libx264");
    EXPECT_EQ(std::get<std::string>(MatchPerStream(Two, Ctx, Audio, Error)->Value), "mp2");
    Two.Append({"zz", std::string("x")});
    // One malformed specifier fails the whole search, although "v" would match. Null alone could
    // also mean that nothing matched, so the negative Error tells the two apart.
    EXPECT_EQ(MatchPerStream(Two, Ctx, Video, Error), nullptr);
    EXPECT_LT(Error, 0);
    // Frees the streams along with the context.
    av::avformat_free_context(Ctx);
}

// A strict failure builds its text from the inside out: the handler's own message, then the option
// with its value, then the text of the error code. A switch without an argument shows the value
// "1". Each text is parsed twice, strictly and loosely.
TEST_F(Task, OptionErrorsFailStrictlyOrAreIgnored) {
    const struct {
        const char* Text;
        int Code;
        std::string Message;  // LastErrorText up to the error code's own text
    } Cases[] = {
        {"abc", AVERROR(EINVAL), "Failed to parse options on abc"},
        {"\"\"", AVERROR(EINVAL), "Failed to parse options"},
        {"-nofoo", OptionNotFoundError, "Unrecognized option \"nofoo\""},
        {"-report", AVERROR(EINVAL),
         "options \"report\" not supported\nFailed to set value \"1\" for option \"report\""},
        {"-timelimit 5", AVERROR(EINVAL),
         "options \"timelimit\" not supported\nFailed to set value \"5\" for option \"timelimit\""},
        {"-croptop 10", AVERROR(EINVAL),
         "Option \"croptop\" has been removed, use the crop filter instead\n"
         "Failed to set value \"10\" for option \"croptop\""},
        {"-padcolor red", AVERROR(EINVAL),
         "Option \"padcolor\" has been removed, use the pad filter instead\n"
         "Failed to set value \"red\" for option \"padcolor\""},
        {"-same_quant", AVERROR(EINVAL),
         "Option \"same_quant\" was removed. If you are looking for an option to preserve the quality (which "
         "is "
         "not what -same_quant was for), use -qscale 0 or an equivalent quality factor option.\n"
         "Failed to set value \"1\" for option \"same_quant\""},
        {"-vsync 5", AVERROR(EINVAL),
         "The value for \"vsync\" was \"5\" which is invalid\nFailed to set value \"5\" for option "
         "\"vsync\""},
        {"-streamid 1024:5", AVERROR(EINVAL),
         "The value for \"streamid\" was \"1024\" which is not within 0 - 1023\n"
         "Failed to set value \"1024:5\" for option \"streamid\""},
        {"-streamid 0:-1", AVERROR(EINVAL),
         "The value for \"streamid\" was \"-1\" which is not within 0 - 2147483647\n"
         "Failed to set value \"0:-1\" for option \"streamid\""},
        {"-streamid 3", AVERROR(EINVAL),
         "Invalid value \"3\" for option \"streamid\", required syntax is \"index:value\"\n"
         "Failed to set value \"3\" for option \"streamid\""},
        {"-target pal-xyz", AVERROR(EINVAL),
         "Unknown target: xyz\nFailed to set value \"pal-xyz\" for option \"target\""},
        {"-channel_layout nosuch", AVERROR(EINVAL),
         "Unknown channel layout: nosuch\nFailed to set value \"nosuch\" for option \"channel_layout\""},
        {"-TimeStart 1,5", AVERROR(EINVAL),
         "\"1,5\" is not a valid floating point value\nFailed to set value \"1,5\" for option \"TimeStart\""},
        {"-fpre /nonexistent.ffpreset", AVERROR(EINVAL),
         "Preset file \"/nonexistent.ffpreset\" not found\n"
         "Failed to set value \"/nonexistent.ffpreset\" for option \"fpre\""},
        {"-max_alloc 1k", AVERROR(EINVAL),
         "Invalid max_alloc \"1k\".\nFailed to set value \"1k\" for option \"max_alloc\""},
        {"-VideoHookBitsPixel bad", AVERROR(EINVAL),
         "Failed to set value \"bad\" for option \"VideoHookBitsPixel\""},
        {"-sws_flags nosuchflag", AVERROR(EINVAL), "Error setting option \"sws_flags\""},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Text);
        {
            TParsed P(C.Text);
            EXPECT_EQ(P.Result, C.Code);
            // The code's own text is asked from ErrorText, so the table need not repeat the
            // library's wording.
            EXPECT_EQ(P.Task.LastErrorText, C.Message + "\n" + ErrorText("", C.Code));
        }
        {
            // Without strictness the error is logged and the options after it still apply.
            TParsed P(std::string(C.Text) + " -y -c:v mpeg4", false);
            EXPECT_EQ(P.Result, 0);
            // A loose parse reports in the log alone, so an empty text here does not mean that
            // nothing went wrong.
            EXPECT_EQ(P.Task.LastErrorText, "");
            // Shows that the faulty option took no more than its own tokens: "abc" must not
            // swallow the -y behind it.
            EXPECT_EQ(P.Task.FileOverwrite, 1);
            EXPECT_EQ(Values<std::string>(P.Ctx.CodecNames), (TTexts{{"v", "mpeg4"}}));
        }
    }
    // Logged at different levels: the option's own message as an error, the text of the code as
    // fatal.
    EXPECT_TRUE(Log.Has(llError, "Unrecognized option \"nofoo\"."));
    EXPECT_TRUE(Log.Has(llError, "Invalid option abc found while parsing options, ignore"));
    EXPECT_TRUE(Log.Has(llFatal, InvalidArgument));
}

// Values of the plain typed options are converted by code that raises instead of returning a code,
// and strictness governs returned codes alone. Suffixes are not accepted for integers: 44.1k fails
// as a whole rather than being read as 44.
TEST_F(Task, UnconvertibleValuesRaiseWhateverTheStrictness) {
    const struct {
        const char* Text;
        const char* Message;
    } Cases[] = {
        {"-t", "Invalid duration specification for \"t\": \"\""},  // the closing empty token
        {"-ss 1:2:3:4", "Invalid duration specification for \"ss\": \"1:2:3:4\""},
        {"-ar:a 44.1k", "Expected integer for \"ar:a\" but found \"44.1k\""},
        {"-fs 1.5", "Expected int64 for \"fs\" but found \"1.5\""},
        {"-muxdelay x", "Expected float for \"muxdelay\" but found \"x\""},
        {"-itsscale x", "Expected double for \"itsscale\" but found \"x\""},
        {"-timestamp garbage", "Invalid date specification for \"timestamp\": \"garbage\""},
    };
    for (const auto& C : Cases) {
        EXPECT_EQ(Raised(C.Text, true), C.Message);
        EXPECT_EQ(Raised(C.Text, false), C.Message);
    }
}

TEST_F(Task, PresetTexts) {
    {
        // The marker <CRLF> written out in a preset counts as a line break, so this is two
        // settings.
        TParsed P("-c:a mp2", true, "vcodec=mpeg4<CRLF>b=800k");
        EXPECT_EQ(P.Result, 0);
        // The preset is read first, so its entry stands before that of the file's own options.
        EXPECT_EQ(Values<std::string>(P.Ctx.CodecNames), (TTexts{{"v", "mpeg4"}, {"a", "mp2"}}));
        EXPECT_EQ(P.CodecOpts(), "b=800k");
    }
    {
        // Lines of any break style, comments, blank lines, keys of any case; the
        // file's own options come after the preset and win.
        TParsed P("-b:v 1M", true, "\r\n  # comment\r\nACodec=mp2\r\n\n  g=12  \rb:v=500k\n");
        EXPECT_EQ(P.Result, 0);
        // "ACodec" is found as acodec and files its value under "a".
        EXPECT_EQ(Values<std::string>(P.Ctx.CodecNames), (TTexts{{"a", "mp2"}}));
        // The preset's b:v=500k is replaced by the 1M of the file's options, as both use the same
        // key and the later one stays.
        EXPECT_EQ(P.CodecOpts(), "g=12;b:v=1M");
    }
    {
        // Only a preset.
        TParsed P("", true, "g=5");
        // An empty option text is fine as long as a preset comes with it.
        EXPECT_EQ(P.Result, 0);
        EXPECT_EQ(P.CodecOpts(), "g=5");
    }
    const struct {
        const char* Preset;
        int Code;
        std::string Message;
    } Errors[] = {
        {"g=1\nnovalue\ng=2", AVERROR(EINVAL), "Invalid syntax: \"novalue\""},
        {"=3", AVERROR(EINVAL), "Invalid syntax: \"=3\""},
        {"nosuch=1", OptionNotFoundError,
         "Invalid option or argument: \"nosuch=1\", parsed as \"nosuch\" = \"1\""},
        {"sws_flags=bad", AVERROR(EINVAL),
         "Error setting option \"sws_flags\"\n"
         "Invalid option or argument: \"sws_flags=bad\", parsed as \"sws_flags\" = \"bad\""},
    };
    for (const auto& E : Errors) {
        SCOPED_TRACE(E.Preset);
        // The extra line g=9 follows the faulty one and shows whether reading went on.
        TParsed Strict("-y", true, std::string(E.Preset) + "\ng=9");
        EXPECT_EQ(Strict.Result, E.Code);
        // A strict parse stops at the first bad line, so the text holds that line's error and no
        // later one.
        EXPECT_EQ(Strict.Task.LastErrorText, E.Message + "\n" + ErrorText("", E.Code));
        TParsed Loose("-y", false, std::string(E.Preset) + "\ng=9");
        EXPECT_EQ(Loose.Result, 0);
        // The settings before g=9 differ from row to row, so just the end is compared. The line
        // g=9 always leaves at least these three characters.
        EXPECT_EQ(Loose.CodecOpts().substr(Loose.CodecOpts().size() - 3), "g=9");
    }
    EXPECT_TRUE(Log.Has(llError, "Invalid syntax: \"novalue\""));
    // The preset is logged with its text, under the kind of file it belongs to.
    EXPECT_TRUE(Log.Has(llInfo, "ParsePresets for output file:\ng=5"));
}

TEST_F(Task, PresetFiles) {
    const auto Folder = std::filesystem::temp_directory_path() / "corvane-presets";
    std::filesystem::create_directories(Folder);
    const std::string Good = (Folder / "good.ffpreset").string();
    const std::string Bad = (Folder / "bad.ffpreset").string();
    // Binary mode, so that the line breaks reach the disk exactly as written here.
    std::ofstream(Good, std::ios::binary) << "# a preset\r\nvcodec=mpeg4\r\n\r\ng=25\r\n";
    std::ofstream(Bad, std::ios::binary) << "g=25\nbroken\nnosuch=2\n";
    {
        TParsed P("-vpre " + Good + " -apre " + Good);
        EXPECT_EQ(P.Result, 0) << P.Task.LastErrorText;
        // The same file is read twice and gives two video entries: -apre does not turn vcodec into
        // an audio setting. The encoder option g appears once, since a dictionary holds one value
        // for the key.
        EXPECT_EQ(Values<std::string>(P.Ctx.CodecNames), (TTexts{{"v", "mpeg4"}, {"v", "mpeg4"}}));
        EXPECT_EQ(P.CodecOpts(), "g=25");
    }
    {
        TParsed P("-fpre " + Bad);
        EXPECT_EQ(P.Result, AVERROR(EINVAL));
        // The bad line comes with the path of its file, and around it the usual message about the
        // option that named the file.
        EXPECT_EQ(P.Task.LastErrorText, Bad + ": Invalid syntax: \"broken\"\nFailed to set value \"" + Bad +
                                            "\" for option \"fpre\"\n" + InvalidArgument);
    }
    {
        // Loosely, reading goes on after "broken", so the next bad line is reported as well.
        TParsed P("-spre " + Bad, false);
        EXPECT_EQ(P.Result, 0);
        EXPECT_TRUE(Log.Has(llError,
                            "bad.ffpreset: Invalid option or argument: \"nosuch=2\", parsed as "
                            "\"nosuch\" = \"2\""));
    }
    EXPECT_TRUE(Log.Has(llInfo, "Parse preset file: " + Good));
    // The folder is left until here because the parses above read from it.
    std::filesystem::remove_all(Folder);
}

TEST_F(Task, LogLevelForms) {
    {
        // Applied before anything else, so the unknown option's error is not logged.
        TParsed P("-nosuch -loglevel quiet", false);
        // The level is taken from the whole text first, although it stands behind the unknown
        // option.
        EXPECT_EQ(Log.Logger()->LogLevel(), llQuiet);
        EXPECT_FALSE(Log.HasText("Unrecognized option \"nosuch\"."));
    }
    {
        TParsed P("-loglevel 40");
        EXPECT_EQ(P.Result, 0);
        // A plain number is accepted besides the names; 40 is the library's verbose level.
        EXPECT_EQ(Log.Logger()->LogLevel(), llVerbose);
    }
    {
        TParsed P("-v error");
        EXPECT_EQ(Log.Logger()->LogLevel(), llError);
    }
    // The block above left the level at error. The next one checks that a bad level changes
    // nothing, for which it needs a known start.
    Log.Logger()->SetLogLevel(llInfo);
    {
        TParsed P("-loglevel loud");
        EXPECT_EQ(P.Result, AVERROR(EINVAL));
        // Compares the beginning alone; the rest is the list of level names.
        EXPECT_EQ(P.Task.LastErrorText.rfind(
                      "Invalid loglevel \"loud\". Possible levels are numbers or:\n\"quiet\"", 0),
                  0u);
        EXPECT_EQ(Log.Logger()->LogLevel(), llInfo);
    }
    {
        // "-v" is found as an option, not inside "-vcodec v".
        TParsed P("-vcodec v -f v");
        EXPECT_EQ(P.Result, 0);
        EXPECT_EQ(Log.Logger()->LogLevel(), llInfo);
    }
    {
        TParsed P("-debug 1 -y");
        // -debug is not a level option by name, yet it moves the log level too.
        EXPECT_EQ(Log.Logger()->LogLevel(), llDebug);
    }
}

// "-map 0" becomes one entry per stream of the file. A negative map removes nothing but marks the
// fitting entries as disabled, so they still count. The part after the comma names the stream to
// sync with, and without it a stream syncs with itself. File numbers may be hexadecimal: 0x1 is
// file 1.
TEST_F(Task, StreamMaps) {
    const struct {
        const char* Text;
        // Fields in order: disabled, file, stream, sync file, sync stream, link label.
        std::vector<TStreamMapEntry> Maps;
    } Cases[] = {
        {"-map 0", {{0, 0, 0, 0, 0, ""}, {0, 0, 1, 0, 1, ""}}},
        {"-map 0:1 -map -0:1", {{1, 0, 1, 0, 1, ""}}},
        {"-map 1:a,0:v", {{0, 1, 1, 0, 0, ""}}},
        {"-map 0x1:v", {{0, 1, 0, 1, 0, ""}}},
        {"-map [out] -map 0:a", {{0, 0, 0, 0, 0, "out"}, {0, 0, 1, 0, 1, ""}}},
        {"-map 0 -map -0:v -map 1:a", {{1, 0, 0, 0, 0, ""}, {0, 0, 1, 0, 1, ""}, {0, 1, 1, 1, 1, ""}}},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Text);
        TParsed P(C.Text, true, {}, TwoInputs);
        ASSERT_EQ(P.Result, 0);
        // Fatal, since the loop below indexes by the expected count.
        ASSERT_EQ(P.Ctx.StreamMaps.Count(), static_cast<int>(C.Maps.size()));
        for (size_t I = 0; I < C.Maps.size(); ++I) {
            const TStreamMapEntry& Got = P.Ctx.StreamMaps[static_cast<int>(I)];
            const TStreamMapEntry& Want = C.Maps[I];
            EXPECT_EQ(std::vector({Got.Disabled, Got.FileIndex, Got.StreamIndex, Got.SyncFileIndex,
                                   Got.SyncStreamIndex}),
                      std::vector({Want.Disabled, Want.FileIndex, Want.StreamIndex, Want.SyncFileIndex,
                                   Want.SyncStreamIndex}))
                << I;
            EXPECT_EQ(Got.LinkLabel, Want.LinkLabel);
        }
    }
    const struct {
        const char* Text;
        // For "-map -1" the minus makes the map negative and the 1 is the file, so the message
        // shows "1". There is no earlier entry to disable, hence no match.
        const char* Message;
    } Fatal[] = {
        {"-map -0:1", "Stream map \"0:1\" matches no streams."},
        {"-map 5", "Invalid input file index: 5."},
        {"-map -1", "Stream map \"1\" matches no streams."},  // a negative map with no maps yet
        {"-map 0:s", "Stream map \"0:s\" matches no streams."},
        {"-map 0:v,7", "Invalid sync file index: 7."},
        {"-map 0:v,1:s", "Sync stream specification in map 0:v,1:s does not match any streams."},
        {"-map [out", "Invalid output link label: [out."},
    };
    for (const auto& F : Fatal) {
        SCOPED_TRACE(F.Text);
        // Parsed loosely, and still every one of them raises: a bad map is fatal whatever the
        // strictness.
        EXPECT_EQ(Raised(F.Text, false, TwoInputs), F.Message);
    }
    EXPECT_TRUE(Log.Has(llFatal, "Invalid input file index: 5."));
}

TEST_F(Task, ChannelMaps) {
    const struct {
        const char* Text;
        // File, stream and channel of the source, then file and stream of the output; -1 stands
        // for a part that was not given. A source of -1 names no channel at all, with or without
        // an output part.
        TChannelMapEntry Map;
    } Cases[] = {
        {"-map_channel -1", {-1, -1, -1, -1, -1}},
        {"-map_channel -1:0.1", {-1, -1, -1, 0, 1}},
        {"-map_channel 0.1.1", {0, 1, 1, -1, -1}},
        {"-map_channel 1.1.5:0.0", {1, 1, 5, 0, 0}},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Text);
        TParsed P(C.Text, true, {}, TwoInputs);
        // Fatal, because the next line reads the first entry.
        ASSERT_EQ(P.Ctx.AudioChannelMaps.Count(), 1);
        const TChannelMapEntry& M = P.Ctx.AudioChannelMaps[0];
        EXPECT_EQ(
            std::vector({M.FileIndex, M.StreamIndex, M.ChannelIndex, M.OutputFileIndex, M.OutputStreamIndex}),
            std::vector({C.Map.FileIndex, C.Map.StreamIndex, C.Map.ChannelIndex, C.Map.OutputFileIndex,
                         C.Map.OutputStreamIndex}));
    }
    const struct {
        const char* Text;
        // The checks go from the outside in: syntax, file, stream, kind of stream, channel. 0.1.2
        // fails at the last step, as a stereo stream has the channels 0 and 1.
        const char* Message;
    } Fatal[] = {
        {"-map_channel x", "Syntax error, mapchan usage: [file.stream.channel|-1][:syncfile:syncstream]"},
        {"-map_channel 0.1", "Syntax error, mapchan usage: [file.stream.channel|-1][:syncfile:syncstream]"},
        {"-map_channel 2.0.0", "mapchan: invalid input file index: 2"},
        {"-map_channel 0.7.0", "mapchan: invalid input file stream index #0.7"},
        {"-map_channel 0.0.1", "mapchan: stream #0.0 is not an audio stream."},
        {"-map_channel 0.1.2", "mapchan: invalid audio channel #0.1.2"},
    };
    for (const auto& F : Fatal) EXPECT_EQ(Raised(F.Text, true, TwoInputs), F.Message) << F.Text;
}

TEST_F(Task, Targets) {
    // The 50 fps video of the first input fits no norm, so the search has to go on to the 25 fps
    // of the second, which means PAL.
    auto PalInput = [](TTestTask& T) {
        AddInput(T, {{AVMEDIA_TYPE_AUDIO, 2}, {AVMEDIA_TYPE_VIDEO, 0, {50, 1}}});  // no decision
        AddInput(T, {{AVMEDIA_TYPE_VIDEO, 0, {25, 1}}});
    };
    {
        TParsed P("-target vcd", true, {}, PalInput);
        ASSERT_EQ(P.Result, 0) << P.Task.LastErrorText;
        EXPECT_TRUE(Log.Has(llInfo, "Assuming PAL for target."));
        // A target acts as if its options had been typed, so the results are found in the same
        // lists as those of single options.
        EXPECT_EQ(Values<std::string>(P.Ctx.CodecNames), (TTexts{{"v", "mpeg1video"}, {"a", "mp2"}}));
        EXPECT_EQ(P.Ctx.Format, "vcd");
        EXPECT_EQ(Values<std::string>(P.Ctx.FrameSizes), (TTexts{{"", "352x288"}}));
        EXPECT_EQ(Values<std::string>(P.Ctx.FrameRates), (TTexts{{"", "25"}}));
        EXPECT_EQ(Values<int32_t>(P.Ctx.AudioSampleRates), (TInts{{"", 44100}}));
        EXPECT_EQ(Values<int32_t>(P.Ctx.AudioChannelCounts), (TInts{{"", 2}}));
        // Equal maximum and minimum rates hold the video at a constant 1150000, unlike the DVD and
        // SVCD targets below, whose minimum is 0.
        EXPECT_EQ(P.CodecOpts(),
                  "g=15;b:v=1150000;maxrate=1150000;minrate=1150000;bufsize=327680;b:a=224000");
        EXPECT_EQ(P.FormatOpts(), "packetsize=2324;muxrate=1411200");
        EXPECT_FLOAT_EQ(P.Ctx.MuxPreload, 0.44f);
    }
    {
        // The prefix settles the norm, so no input is looked at.
        TParsed P("-target ntsc-dvd");  // no input needed
        ASSERT_EQ(P.Result, 0);
        EXPECT_EQ(Values<std::string>(P.Ctx.CodecNames), (TTexts{{"v", "mpeg2video"}, {"a", "ac3"}}));
        EXPECT_EQ(Values<std::string>(P.Ctx.FrameSizes), (TTexts{{"", "720x480"}}));
        EXPECT_EQ(Values<std::string>(P.Ctx.FrameRates), (TTexts{{"", "30000/1001"}}));
        EXPECT_EQ(Values<std::string>(P.Ctx.FramePixFmts), (TTexts{{"", "yuv420p"}}));
        EXPECT_EQ(P.CodecOpts(), "g=18;b:v=6000000;maxrate=9000000;minrate=0;bufsize=1835008;b:a=448000");
        EXPECT_EQ(P.FormatOpts(), "packetsize=2048;muxrate=10080000");
    }
    {
        // 30000/1001 is about 29.97 frames per second, which decides for NTSC.
        TParsed P("-target svcd", true, {}, [](TTestTask& T) {
            AddInput(T, {{AVMEDIA_TYPE_VIDEO, 0, {30000, 1001}}});
        });
        ASSERT_EQ(P.Result, 0);
        EXPECT_TRUE(Log.Has(llInfo, "Assuming NTSC for target."));
        EXPECT_EQ(Values<std::string>(P.Ctx.FrameSizes), (TTexts{{"", "480x480"}}));
        EXPECT_EQ(P.CodecOpts(),
                  "g=18;b:v=2040000;maxrate=2516000;minrate=0;bufsize=1835008;scan_offset=1;b:a=224000");
    }
    const struct {
        const char* Text;
        // dv50 gives yuv422p in either norm. For the others the format follows the norm: yuv420p
        // for PAL, yuv411p for the film row.
        const char* PixFmt;
        const char* Rate;
        const char* Size;
    } DV[] = {
        {"-target dv50", "yuv422p", "25", "720x576"},
        {"-target dv", "yuv420p", "25", "720x576"},
        {"-target dvx", "yuv420p", "25", "720x576"},  // any type beginning with "dv"
        {"-target film-dv", "yuv411p", "24000/1001", "720x480"},
        {"-target ntsc-dv50", "yuv422p", "30000/1001", "720x480"},
    };
    for (const auto& D : DV) {
        SCOPED_TRACE(D.Text);
        // Targets without a prefix take PAL from the input, while "film-" and "ntsc-" override it.
        TParsed P(D.Text, true, {}, PalInput);
        ASSERT_EQ(P.Result, 0);
        EXPECT_EQ(P.Ctx.Format, "dv");
        EXPECT_EQ(Values<std::string>(P.Ctx.FramePixFmts), (TTexts{{"", D.PixFmt}}));
        EXPECT_EQ(Values<std::string>(P.Ctx.FrameRates), (TTexts{{"", D.Rate}}));
        EXPECT_EQ(Values<std::string>(P.Ctx.FrameSizes), (TTexts{{"", D.Size}}));
        EXPECT_EQ(Values<int32_t>(P.Ctx.AudioSampleRates), (TInts{{"", 48000}}));
    }
    // Neither a prefix nor an input to take the rate from, so the target cannot be resolved and
    // raises.
    EXPECT_EQ(
        Raised("-target vcd"),
        "Could not determine norm (PAL/NTSC/NTSC-Film) for target.\r\nPlease prefix target with \"pal-\", "
        "\"ntsc-\" or \"film-\",\r\nor set a framerate with \"-r xxx\".");
}

TEST_F(Task, TimestampBecomesCreationTimeInLocalTime) {
    const char* Saved = std::getenv("TZ");
    // Copied because the text that getenv returned may change with the setenv calls below. Saved
    // then serves just to tell whether the variable was set.
    const std::string Old = Saved ? Saved : "";
    // In a TZ value the sign is the reverse of the usual one: CET-1 lies an hour east of UTC, so
    // 12:00 becomes 13:00, and EST5 lies five hours west, which gives 07:00.
    const struct {
        const char* Zone;
        const char* Text;
    } Cases[] = {{"UTC0", "creation_time=2000-01-01 12:00:00 UTC"},
                 {"CET-1", "creation_time=2000-01-01 13:00:00 UTC+01:00"},
                 {"EST5", "creation_time=2000-01-01 07:00:00 UTC-05:00"}};
    for (const auto& C : Cases) {
        setenv("TZ", C.Zone, 1);
        // Makes the C library take up the new zone before the text is parsed.
        tzset();
        // The fraction .4 is dropped; the tag holds whole seconds.
        TParsed P("-timestamp 2000-01-01T12:00:00.4Z");
        EXPECT_EQ(P.Result, 0);
        EXPECT_EQ(Values<std::string>(P.Ctx.Metadata), (TTexts{{"", C.Text}})) << C.Zone;
    }
    // The zone belongs to the whole process, so later tests need the old state back, including the
    // case that there was none.
    if (Saved)
        setenv("TZ", Old.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    EXPECT_TRUE(
        Log.Has(llWarning, "timestamp is deprecated, set the \"creation_time\" metadata tag instead."));
}

TEST_F(Task, ProgressMaxAllocAndCpuFlags) {
    const std::string File = (std::filesystem::temp_directory_path() / "corvane-progress.txt").string();
    {
        TParsed P("-progress " + File);
        ASSERT_EQ(P.Result, 0) << P.Task.LastErrorText;
        ASSERT_NE(P.Task.ProgressAvio, nullptr);
        // Written through the library's buffer, so the 8 bytes need not be on disk yet.
        av::avio_write(P.Task.ProgressAvio.get(), reinterpret_cast<const unsigned char*>("frame=1\n"), 8);
    }
    // Checked after the block, because the end of P closes the progress output and so flushes its
    // buffer.
    EXPECT_EQ(std::filesystem::file_size(File), 8u);
    std::filesystem::remove(File);
    {
        TParsed P("-progress /nonexistent/folder/p.txt");
        EXPECT_EQ(P.Result, AVERROR(ENOENT));
        EXPECT_EQ(
            P.Task.LastErrorText.rfind(
                "Failed to open progress URL \"/nonexistent/folder/p.txt\": No such file or directory\n", 0),
            0u);
    }
    {
        TParsed P("-max_alloc 1000000");
        EXPECT_EQ(P.Result, 0);
        // Above the limit of 1000000, so the allocation must fail. Freeing the null pointer
        // afterwards is allowed.
        void* Big = av::av_malloc(2000000);
        EXPECT_EQ(Big, nullptr);
        av::av_free(Big);
        // The limit holds for the whole process. INT_MAX puts back the library's default, without
        // which later tests could not allocate large blocks.
        av::av_max_alloc(INT_MAX);
    }
    {
        TParsed P("-cpuflags nosuchflag");
        // The code comes from the library's parser, so just its sign and the start of the message
        // are checked.
        EXPECT_LT(P.Result, 0);
        EXPECT_EQ(P.Task.LastErrorText.rfind("Failed to parse cpu flags \"nosuchflag\": ", 0), 0u);
    }
}

TEST_F(Task, DeprecatedDeviceOptionsOnlyWarnAndRoute) {
    // Parsed loosely, so the result does not depend on whether the library knows the options these
    // are passed on as.
    TParsed P("-vc 1 -tvstd pal", false);
    EXPECT_EQ(P.Result, 0);
    EXPECT_TRUE(Log.Has(llWarning, "This option is deprecated, use -channel."));
    EXPECT_TRUE(Log.Has(llWarning, "This option is deprecated, use -standard."));
}

TEST_F(Task, InterruptChecks) {
    TTestTask T;
    // Calls the check the way the library does, through the stored function and its opaque
    // pointer. A result of 1 cuts the operation.
    auto Read = [&] { return T.ReadInterrupt.callback(T.ReadInterrupt.opaque); };
    auto Write = [&] { return T.WriteInterrupt.callback(T.WriteInterrupt.opaque); };
    EXPECT_EQ(Read(), 0);  // no operation under way
    // Start times are in microseconds and timeouts in milliseconds. The LL keeps the product,
    // 3600000000, from overflowing an int.
    T.ReadStartTime = av::av_gettime() - 3600LL * 1000000;
    // Zero switches the timeout off, so even a read begun an hour ago goes on.
    T.ReadTimeout = 0;  // no timeout
    EXPECT_EQ(Read(), 0);
    T.ReadTimeout = 1000;
    EXPECT_EQ(Read(), 1);
    EXPECT_TRUE(Log.Has(llInfo, "connecting/reading timeout"));
    T.ReadStartTime = av::av_gettime();
    EXPECT_EQ(Read(), 0);
    // A start time of 0 is the mark for a cancelled operation, and it has its own message, apart
    // from the timeout.
    T.ReadStartTime = 0;
    EXPECT_EQ(Read(), 1);
    EXPECT_TRUE(Log.Has(llInfo, "connecting/reading canceled"));

    T.WriteStartTime = INT64_MAX;
    EXPECT_EQ(Write(), 0);
    // Two seconds ago against a timeout of 1000 ms.
    T.WriteStartTime = av::av_gettime() - 2000000;
    T.WriteTimeout = 1000;
    EXPECT_EQ(Write(), 1);
    EXPECT_TRUE(Log.Has(llInfo, "connecting/writing timeout"));
    T.WriteStartTime = 0;
    EXPECT_EQ(Write(), 1);
    EXPECT_TRUE(Log.Has(llInfo, "connecting/writing canceled"));

    // A stop request aborts at once, timeout or not.
    T.WriteStartTime = INT64_MAX;
    // Timeout off and no operation under way, so the cut can come from Aborted alone.
    T.WriteTimeout = 0;
    T.Aborted = true;
    EXPECT_EQ(Write(), 1);
    EXPECT_EQ(Read(), 1);
    EXPECT_TRUE(Log.Has(llInfo, "reading/writing broken"));
    EXPECT_EQ(Log.Records.back().Sender, &T);

    // While a run writes its files, a stop request breaks only a write that is stuck.
    T.RunWriting = true;
    // The write has just begun, so it may finish in spite of the stop, while a read is still cut
    // at once.
    T.WriteStartTime = av::av_gettime();
    EXPECT_EQ(Write(), 0);
    EXPECT_EQ(Read(), 1);
    // Twice the grace period, in microseconds. WriteTimeout is still 0, so it is the grace that
    // ends this write, not the timeout.
    T.WriteStartTime = av::av_gettime() - 2 * TCustomFFmpegOpt::StopWriteGrace;
    EXPECT_EQ(Write(), 1);
}

// Each input's callback looks at the input's own marker: one input's read
// that has waited too long is cut while another input's fresh read goes on,
// and a fresh read of the task elsewhere does not hide the old one. A stop
// and the end of the run's readers cut every input's read.
TEST_F(Task, InputInterruptChecksHoldPerInput) {
    TTestTask T;
    T.ReadTimeout = 1000;
    // The callbacks see every later change of StartTime, so they refer to these two objects, which
    // must live as long as the callbacks are in use.
    TInputInterrupt Stalled, Fresh;
    const AVIOInterruptCB StalledCheck = T.InputReadInterrupt(Stalled);
    const AVIOInterruptCB FreshCheck = T.InputReadInterrupt(Fresh);
    auto Cut = [](const AVIOInterruptCB& Check) { return Check.callback(Check.opaque); };
    EXPECT_EQ(Cut(StalledCheck), 0);  // no read under way
    Stalled.StartTime = av::av_gettime() - 2000000;
    Fresh.StartTime = av::av_gettime();
    // The task's own marker is fresh here, and still the stalled input is cut in the next line.
    T.ReadStartTime = av::av_gettime();
    EXPECT_EQ(Cut(StalledCheck), 1);
    EXPECT_TRUE(Log.Has(llInfo, "connecting/reading timeout"));
    EXPECT_EQ(Cut(FreshCheck), 0);
    // The other input's read is over, which must not count as progress for the stalled one.
    Fresh.StartTime = INT64_MAX;
    EXPECT_EQ(Cut(StalledCheck), 1);

    // Both reads are made fresh, so that no timeout can explain the cuts that follow.
    Stalled.StartTime = av::av_gettime();
    Fresh.StartTime = av::av_gettime();
    T.ReadsCut = true;
    EXPECT_EQ(Cut(StalledCheck), 1);
    EXPECT_EQ(Cut(FreshCheck), 1);
    // The cut lasts as long as the flag: once it is lowered, a fresh read goes on.
    T.ReadsCut = false;
    EXPECT_EQ(Cut(FreshCheck), 0);
    T.Aborted = true;
    EXPECT_EQ(Cut(StalledCheck), 1);
    EXPECT_EQ(Cut(FreshCheck), 1);
}

TEST_F(Task, FatalErrorsAndLeftoverOptions) {
    TTestTask T;
    try {
        T.FatalErrorFmt("Invalid %s type \"%s\"", "decoder", "mpeg4");
        // Reached if nothing was raised; a fatal error must not return to its caller.
        FAIL();
    } catch (const FFmpegException& E) {
        EXPECT_STREQ(E.what(), "Invalid decoder type \"mpeg4\"");
    }
    // The same text arrives in three places: the exception, the task and the log.
    EXPECT_EQ(T.LastErrorText, "Invalid decoder type \"mpeg4\"");
    EXPECT_TRUE(Log.Has(llFatal, "Invalid decoder type \"mpeg4\""));
    EXPECT_THROW(T.AbortCodecExperimental(), FFmpegException);
    EXPECT_EQ(T.LastErrorText, "abort codec experimental");

    TDictionary Left;
    T.CheckLeftoverOptions(Left.Get());  // nothing left: nothing happens
    av::av_dict_set(Left.Ref(), "nosuch", "1", 0);
    // Emptied so that the next check cannot pass on the text of an earlier error.
    T.LastErrorText.clear();
    T.StrictOptions = false;
    // Loosely, a leftover option is noted in the text; with strictness the same dictionary raises.
    EXPECT_NO_THROW(T.CheckLeftoverOptions(Left.Get()));
    EXPECT_EQ(T.LastErrorText, "Option nosuch not found.");
    T.StrictOptions = true;
    EXPECT_THROW(T.CheckLeftoverOptions(Left.Get()), FFmpegException);
}

TEST_F(Task, TasksSetUpInTwoThreadsKeepTheirOwnMessages) {
    // Parses the same faulty text up to 50 times and stops at the first foreign message. If tasks
    // shared their error state, the text of the other thread would turn up here sooner or later.
    auto Run = [](const char* Text, std::string& Failure) {
        for (int I = 0; I < 50 && Failure.empty(); ++I) {
            TParsed P(Text);
            const std::string Want = std::string(Text) == "-vsync 9" ? "The value for \"vsync\" was \"9\""
                                                                     : "Unknown target: nosuch";
            // Compares the start of the text, as the option and the code's text follow it.
            if (P.Task.LastErrorText.rfind(Want, 0) != 0) Failure = P.Task.LastErrorText;
        }
    };
    // Keeps the failures of both threads, up to a hundred, out of the log; the test reads the
    // messages from the tasks.
    Log.Logger()->SetLogLevel(llQuiet);
    std::string FailureA, FailureB;
    // A thread copies its arguments, so the string goes in by std::ref. Each thread writes to its
    // own string.
    std::thread A(Run, "-vsync 9", std::ref(FailureA));
    std::thread B(Run, "-target pal-nosuch", std::ref(FailureB));
    // Both threads must have ended before their strings are read.
    A.join();
    B.join();
    EXPECT_EQ(FailureA, "");
    EXPECT_EQ(FailureB, "");
}
