// corvane rip on the sample DVD: the chosen titles in one MP4 file with the
// ripper's settings, and the mistakes of --title entries.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "CliRun.h"
#include "TestSupport.h"
#include "support/ToneMeter.h"
#include "transcoder/RunFixture.h"

using namespace corvane;
using corvane::test::Corvane;
using corvane::test::ReadWholeFile;
using corvane::test::TRun;
using corvane::test::TTempDir;
using corvane::test::WriteWholeFile;
using corvane::testing::Probe;
using corvane::testing::ProbeRip;
using corvane::testing::TProbed;

namespace {

// corvane rip of the given titles (--title each) into Output, replacing it.
std::vector<std::string> RipArgs(const std::string& Image, const std::string& Output,
                                 const std::vector<std::string>& Titles) {
    std::vector<std::string> Args{"rip", Image, "-o", Output, "--overwrite"};
    for (const std::string& Title : Titles) Args.insert(Args.end(), {"--title", Title});
    return Args;
}

const std::string Image = std::string(CORVANE_DVD_DIR) + "/dvd.iso";
constexpr double TwoFrames = 0.08;  // at 25 pictures a second

class CliRip : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(FFLoader.LoadLibs(DecoderLibraries)) << FFLoader.LastErrorText();
    }

    static double Tone(const std::string& File) {
        TInputFormatPtr Input;
        std::string Error;
        if (OpenMediaInput(File, {}, Input, Error) < 0) return 0;
        return corvane::testing::ToneOf(Input.get());
    }
};

// Every title, in order, joined: 6 + 6 + 4 seconds.
TEST_F(CliRip, EveryTitleByDefault) {
    TTempDir Dir;
    const std::string Output = Dir / "dvd.mp4";
    const TRun Run = Corvane({"rip", Image, "-o", Output});
    ASSERT_EQ(Run.ExitCode, 0) << Run.Err;
    EXPECT_EQ(Run.Out, "");
    EXPECT_NE(Run.Err.find(Output + ": done\n"), std::string::npos) << Run.Err;
    const TProbed File = ProbeRip(Output);
    EXPECT_NEAR(File.Of(AVMEDIA_TYPE_VIDEO).Duration(), 16.0, TwoFrames);
    EXPECT_NEAR(File.Of(AVMEDIA_TYPE_AUDIO).Duration(), 16.0, TwoFrames);
}

// Chapters 2 and 3 of the first title with its second sound track (MP2, 880 Hz).
TEST_F(CliRip, ChosenChaptersAndAudio) {
    TTempDir Dir;
    const std::string Output = Dir / "chapters.mp4";
    const TRun Run = Corvane({"rip", Image, "-o", Output, "--title", "1:2-3,audio=0xC1"});
    ASSERT_EQ(Run.ExitCode, 0) << Run.Err;
    const TProbed File = ProbeRip(Output);
    EXPECT_NEAR(File.Of(AVMEDIA_TYPE_VIDEO).Duration(), 4.0, TwoFrames);
    EXPECT_NEAR(File.Of(AVMEDIA_TYPE_AUDIO).Duration(), 4.0, TwoFrames);
    EXPECT_NEAR(Tone(Output), 880, 15);
}

// A rip keeps the chapters of its titles as MP4 chapters, in order, named as
// the disc numbers them: joined titles one after the other, a chapter range
// with only its chapters, from 0.
TEST_F(CliRip, RipsKeepTheTitlesChapters) {
    TTempDir Dir;
    const struct {
        std::vector<std::string> Titles;
        std::vector<std::pair<double, std::string>> Chapters;  // start, title
        double End;
    } Cases[] = {
        {{"1"}, {{0, "Chapter 1"}, {2, "Chapter 2"}, {4, "Chapter 3"}}, 6},
        {{"1:2-3"}, {{0, "Chapter 2"}, {2, "Chapter 3"}}, 4},
        {{"3", "1:2-2", "2"},
         {{0, "Chapter 1"}, {2, "Chapter 2"}, {4, "Chapter 2"}, {6, "Chapter 1"}, {10, "Chapter 2"}},
         12},
    };
    for (const auto& C : Cases) {
        const std::vector<std::string> Args = RipArgs(Image, Dir / "chapters.mp4", C.Titles);
        SCOPED_TRACE(::testing::PrintToString(C.Titles));
        const TRun Run = Corvane(Args);
        ASSERT_EQ(Run.ExitCode, 0) << Run.Err;
        const TProbed File = ProbeRip(Dir / "chapters.mp4");
        ASSERT_EQ(File.Chapters.size(), C.Chapters.size());
        for (size_t I = 0; I < C.Chapters.size(); ++I) {
            SCOPED_TRACE(I);
            // Joined titles begin where the one before ended: its sound may end a little after its pictures.
            EXPECT_NEAR(File.Chapters[I].Start, C.Chapters[I].first, TwoFrames);
            EXPECT_EQ(File.Chapters[I].Title, C.Chapters[I].second);
            const double End = I + 1 < C.Chapters.size() ? File.Chapters[I + 1].Start : C.End;
            EXPECT_NEAR(File.Chapters[I].End, End, I + 1 < C.Chapters.size() ? 0.001 : TwoFrames);
        }
    }
}

// The right edge of the box that the sample DVD's pictures show, in a rip's
// 320x240 picture shown at or after Seconds: the last bright pixel of its
// middle row (the bars beneath it darken from left to right); -1 when none.
int BoxEdge(const std::string& File, double Seconds) {
    const std::vector<uint8_t> Row = corvane::testing::RowAt(File, Seconds, 120);
    for (size_t X = Row.size(); X-- > 0;)
        if (Row[X] > 222) return int(X);
    return -1;
}

// Where that edge is Fraction seconds past a whole second: the 96-pixel box
// of the 720-pixel picture crosses it once a second.
double BoxEdgeAt(double Fraction) {
    return (int(Fraction * (720 - 96)) + 96) * 320.0 / 720;
}

// --split-chapters: one file per chapter, named from the output with the
// title's and the chapter's numbers as on the disc, each from 0, cut at the
// pictures: every picture of the title in exactly one file. The sample
// DVD's pictures show a box that crosses the picture once a second, from
// the left at each whole second (where the chapters begin) to the right.
TEST_F(CliRip, SplitChaptersAddUpToTheTitle) {
    TTempDir Dir;
    const TRun Whole = Corvane({"rip", Image, "-o", Dir / "whole.mp4", "--title", "1"});
    ASSERT_EQ(Whole.ExitCode, 0) << Whole.Err;
    const int TitlePictures = Probe(Dir / "whole.mp4").Of(AVMEDIA_TYPE_VIDEO).Packets;
    EXPECT_EQ(TitlePictures, 150);

    const TRun Run = Corvane({"rip", Image, "-o", Dir / "split.mp4", "--split-chapters", "--title", "1",
                              "--title", "2:2-2", "--title", "3"});
    ASSERT_EQ(Run.ExitCode, 0) << Run.Err;
    EXPECT_NE(Run.Err.find(Dir / "split.mp4" + ": 3 title(s), 6 file(s): done\n"), std::string::npos)
        << Run.Err;
    const struct {
        const char* Name;
        int Pictures;
    } Files[] = {{"split-t01-c01.mp4", 50}, {"split-t01-c02.mp4", 50}, {"split-t01-c03.mp4", 50},
                 {"split-t02-c02.mp4", 50}, {"split-t03-c01.mp4", 50}, {"split-t03-c02.mp4", 50}};
    int Sum = 0;
    for (const auto& F : Files) {
        SCOPED_TRACE(F.Name);
        const TProbed File = ProbeRip(Dir / F.Name);
        const corvane::testing::TProbedStream& Video = File.Of(AVMEDIA_TYPE_VIDEO);
        EXPECT_EQ(Video.Packets, F.Pictures);
        if (std::string(F.Name).find("-t01-") != std::string::npos) Sum += Video.Packets;
        EXPECT_NEAR(Video.Start, 0, 0.001);
        // (The sound encoder's first frame primes it and starts before 0.)
        EXPECT_NEAR(File.Of(AVMEDIA_TYPE_AUDIO).Start, 0, TwoFrames);
        EXPECT_NEAR(File.Of(AVMEDIA_TYPE_AUDIO).Duration(), F.Pictures / 25.0, TwoFrames);
        EXPECT_TRUE(File.Chapters.empty());
        // The first picture is the chapter's own, with the box on the left; the
        // last one the chapter's last, with the box almost on the right: none
        // is missing, doubled or taken from the chapter before or after.
        EXPECT_NEAR(BoxEdge(Dir / F.Name, 0), BoxEdgeAt(0), 3);
        EXPECT_NEAR(BoxEdge(Dir / F.Name, (F.Pictures - 1) / 25.0), BoxEdgeAt(0.96), 3);
    }
    EXPECT_EQ(Sum, TitlePictures);
    size_t Made = 0;
    for (const auto& Entry : std::filesystem::directory_iterator(Dir.Path()))
        Made += Entry.path().filename() != "whole.mp4";
    EXPECT_EQ(Made, std::size(Files));
}

// A split rip refuses what it cannot do before it begins; a title whose files
// fail leaves none of them, and the other titles are still ripped.
TEST_F(CliRip, SplitChaptersFailuresLeaveNoHalfMadeFile) {
    TTempDir Dir;
    const std::string Output = Dir / "out.mp4";
    const TRun Twice =
        Corvane({"rip", Image, "-o", Output, "--split-chapters", "--title", "1:2-3", "--title", "1"});
    EXPECT_EQ(Twice.ExitCode, 1);
    EXPECT_EQ(Twice.Err, "--title 1:2-3 and --title 1 both write " + Dir / "out-t01-c02.mp4" +
                             ": a chapter is split into one file once\n");

    WriteWholeFile(Dir / "out-t03-c02.mp4", "mine");
    const TRun There = Corvane({"rip", Image, "-o", Output, "--split-chapters", "--title", "3"});
    EXPECT_EQ(There.ExitCode, 1);
    EXPECT_EQ(There.Err, Dir / "out-t03-c02.mp4" + ": the file is there already (--overwrite replaces it)\n");
    EXPECT_EQ(ReadWholeFile(Dir / "out-t03-c02.mp4"), "mine");
    EXPECT_FALSE(std::filesystem::exists(Dir / "out-t03-c01.mp4"));

    // Files of at most 160 KB: title 2's first chapter (4 s) does not fit, the others (2 s) do.
    const TRun Limited = Corvane({"rip", Image, "-o", Output, "--split-chapters", "--overwrite", "--title",
                                  "1", "--title", "2", "--title", "3"},
                                 {}, {}, [] {
                                     const rlimit Limit{160 * 1024, 160 * 1024};
                                     ::setrlimit(RLIMIT_FSIZE, &Limit);
                                 });
    EXPECT_EQ(Limited.ExitCode, 1);
    EXPECT_NE(Limited.Err.find("7 file(s): 2 of 3 done"), std::string::npos) << Limited.Err;
    std::vector<std::string> Made;
    for (const auto& Entry : std::filesystem::directory_iterator(Dir.Path()))
        Made.push_back(Entry.path().filename().string());
    std::sort(Made.begin(), Made.end());
    EXPECT_EQ(Made, (std::vector<std::string>{"out-t01-c01.mp4", "out-t01-c02.mp4", "out-t01-c03.mp4",
                                              "out-t03-c01.mp4", "out-t03-c02.mp4"}));
}

// A chosen subtitle track is drawn over the pictures at its times (title 1
// shows its subtitle from 0.5 s to 2.5 s); a title without one is left as it
// is, also when it is joined with one that has one; every picture is kept.
TEST_F(CliRip, ChosenSubtitlesAreDrawnOverThePictures) {
    TTempDir Dir;
    const struct {
        std::vector<std::string> Titles;
        int Pictures;
        std::vector<std::pair<double, bool>> Shown;  // (seconds, subtitle shown)
        bool Sound = true;
    } Cases[] = {
        {{"1,subtitle=0x20"}, 150, {{0.4, false}, {0.6, true}, {1.5, true}, {2.4, true}, {2.6, false}}},
        {{"1,subtitle=0"}, 150, {{0.6, false}, {1.5, false}, {2.4, false}}},
        // Without sound only the pictures move the subtitles' time on.
        {{"1,subtitle=0x20,audio=0"}, 150, {{0.4, false}, {1.5, true}, {2.6, false}}, false},
        // The default choice is the title's first subtitle track; title 3 has none.
        {{"3", "1"}, 250, {{1.5, false}, {4.4, false}, {4.6, true}, {6.4, true}, {6.6, false}}},
        {{"1", "3"}, 250, {{1.5, true}, {2.6, false}, {7.5, false}}},
    };
    for (const auto& C : Cases) {
        const std::vector<std::string> Args = RipArgs(Image, Dir / "subtitles.mp4", C.Titles);
        SCOPED_TRACE(::testing::PrintToString(C.Titles));
        const TRun Run = Corvane(Args);
        ASSERT_EQ(Run.ExitCode, 0) << Run.Err;
        const std::string Output = Dir / "subtitles.mp4";
        // The ripper's two streams throughout (the pictures alone without sound).
        const TProbed File = C.Sound ? ProbeRip(Output) : Probe(Output);
        EXPECT_EQ(File.MediaStreams(), C.Sound ? 2u : 1u);
        EXPECT_EQ(File.Of(AVMEDIA_TYPE_VIDEO).Packets, C.Pictures);
        EXPECT_TRUE(File.Of(AVMEDIA_TYPE_VIDEO).Monotonic);
        for (const auto& [Seconds, Shown] : C.Shown)
            EXPECT_EQ(corvane::testing::RipShowsSubtitle(Output, Seconds), Shown) << Seconds << " s";
    }
}

TEST_F(CliRip, MistakesAreNamed) {
    TTempDir Dir;
    const std::string Output = Dir / "out.mp4";
    // A malformed entry is a wrong command line (2), found before the disc is opened;
    // an entry the disc cannot satisfy fails (1).
    const struct {
        std::string Entry;
        int ExitCode;
        std::string Reason;
    } Cases[] = {
        {"4", 1, "the DVD has no title 4 (it has 3)"},
        {"1:2-4", 1, "chapters 2-4 are outside title 1 (chapters 1 to 3)"},
        {"1,audio=0x81", 1, "title 1 has no audio stream 0x81 (it has 0x80, 0xC1)"},
        {"3,subtitle=32", 1, "title 3 has no subtitle stream"},
        {"0", 2, "titles are numbered from 1"},
        {"1:3-2", 2, "chapters 3-2: the range ends before it begins"},
        {"1:5-2", 2, "chapters 5-2: the range ends before it begins"},
        {"1:0-1", 2, "chapters 0-1: chapters are numbered from 1"},
        {"1:2", 2, "\"2\" is not a chapter range FROM-TO"},
        {"1,audio=193x", 2, "\"193x\" is not a stream id"},
        {"1,audio=0x80,audio=0xC1", 2, "audio is given twice"},
        {"1,audio=0,novideo", 2, "novideo with audio=0 leaves nothing to rip"},
        {"1,loud", 2,
         "unknown part \"loud\" (expected N[:FROM-TO][,audio=ID][,subtitle=ID][,deinterlace][,novideo])"},
        {"1,foo", 2,
         "unknown part \"foo\" (expected N[:FROM-TO][,audio=ID][,subtitle=ID][,deinterlace][,novideo])"},
        {"first", 2, "expected N[:FROM-TO][,audio=ID][,subtitle=ID][,deinterlace][,novideo]"},
        {"abc", 2, "expected N[:FROM-TO][,audio=ID][,subtitle=ID][,deinterlace][,novideo]"},
    };
    for (const auto& C : Cases) {
        // A good entry first: a bad one anywhere stops the rip before it begins.
        const TRun Run = Corvane({"rip", Image, "-o", Output, "--title", "3", "--title", C.Entry});
        EXPECT_EQ(Run.ExitCode, C.ExitCode) << C.Entry;
        EXPECT_EQ(Run.Err, "--title " + C.Entry + ": " + C.Reason + "\n");
        // The form of an entry does not depend on the disc.
        if (C.ExitCode == 2) {
            EXPECT_EQ(Corvane({"rip", "/nonexistent", "-o", Output, "--title", C.Entry}).Err, Run.Err);
        }
    }
    const TRun Empty = Corvane({"rip", Image, "-o", Output, "--title", ""});
    EXPECT_EQ(Empty.ExitCode, 2);
    EXPECT_EQ(Empty.Err,
              "--title \"\": expected N[:FROM-TO][,audio=ID][,subtitle=ID][,deinterlace][,novideo]\n");
    EXPECT_FALSE(std::filesystem::exists(Output));

    // Joined titles keep the first one's kinds of streams: the others must have the same.
    const TRun Sound = Corvane({"rip", Image, "-o", Output, "--title", "1", "--title", "3,audio=0"});
    EXPECT_EQ(Sound.ExitCode, 1);
    EXPECT_EQ(Sound.Err,
              "--title 3,audio=0 is without sound and --title 1 is not: the titles joined in one rip "
              "must all have sound or all be without it\n");
    const TRun Pictures = Corvane({"rip", Image, "-o", Output, "--title", "3,novideo", "--title", "2"});
    EXPECT_EQ(Pictures.ExitCode, 1);
    EXPECT_EQ(Pictures.Err,
              "--title 3,novideo is without pictures and --title 2 is not: the titles joined in one "
              "rip must all have pictures or all be without them\n");
    EXPECT_FALSE(std::filesystem::exists(Output));

    // An output that is there already is kept, unless told otherwise.
    WriteWholeFile(Output, "mine");
    const TRun Exists = Corvane({"rip", Image, "-o", Output, "--title", "3"});
    EXPECT_EQ(Exists.ExitCode, 1);
    EXPECT_EQ(Exists.Err, Output + ": the file is there already (--overwrite replaces it)\n");
    EXPECT_EQ(ReadWholeFile(Output), "mine");
    EXPECT_EQ(Corvane({"rip", Image, "-o", Output, "--title", "3", "--overwrite"}).ExitCode, 0);
    EXPECT_NEAR(Probe(Output).Of(AVMEDIA_TYPE_VIDEO).Duration(), 4.0, TwoFrames);
    std::filesystem::remove(Output);

    const TRun NotADVD = Corvane({"rip", Dir.Path(), "-o", Output});
    EXPECT_EQ(NotADVD.ExitCode, 1);
    EXPECT_EQ(NotADVD.Err,
              Dir.Path() + ": no readable DVD-Video structure: VIDEO_TS.IFO and VIDEO_TS.BUP are missing\n");
    EXPECT_FALSE(std::filesystem::exists(Output));
    EXPECT_EQ(Corvane({"rip", Image}).ExitCode, 2);
}

}  // namespace

// The addresses that rip makes open in probe and transcode too: they load the DVD plug-in.
TEST_F(CliRip, DVDAddressesOpenInProbeAndTranscode) {
    const std::string Address = "opendvd:" + Image +
                                "|Title=3,FromChapter=1,ToChapter=1,AudioID=192,SubtitleID=0,AudioChannels=2,"
                                "Deinterlace=0,DisableVideo=0";
    const TRun Described = Corvane({"probe", Address});
    ASSERT_EQ(Described.ExitCode, 0) << Described.Err;
    EXPECT_EQ(Described.Out.rfind("File Name: " + Address + "\nFormat Name: mpeg\n", 0), 0u) << Described.Out;

    TTempDir Dir;
    const std::string Output = Dir / "chapter.mp4";
    const TRun Run = Corvane({"transcode", "-i", Address, "-o", Output, "--oopts", "-c:v mpeg4 -c:a mp2"});
    ASSERT_EQ(Run.ExitCode, 0) << Run.Err;
    EXPECT_NEAR(Probe(Output).Of(AVMEDIA_TYPE_VIDEO).Duration(), 2.0, TwoFrames);

    const TRun Missing = Corvane({"probe", "opendvd:/nonexistent/disc|Title=1"});
    EXPECT_EQ(Missing.ExitCode, 1);
    EXPECT_EQ(Missing.Err,
              "opendvd:/nonexistent/disc|Title=1: /nonexistent/disc: No such file or directory\n");
}
