// corvane rip on the sample DVD: the chosen titles in one MP4 file with the
// ripper's settings, and the mistakes of --title entries.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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

TEST_F(CliRip, MistakesAreNamed) {
    TTempDir Dir;
    const std::string Output = Dir / "out.mp4";
    const struct {
        std::string Entry, Reason;
    } Cases[] = {
        {"4", "the DVD has no title 4 (it has 3)"},
        {"0", "the DVD has no title 0 (it has 3)"},
        {"1:2-4", "chapters 2-4 are outside title 1 (chapters 1 to 3)"},
        {"1:3-2", "chapters 3-2 are outside title 1 (chapters 1 to 3)"},
        {"1:0-1", "chapters 0-1 are outside title 1 (chapters 1 to 3)"},
        {"1:2", "\"2\" is not a chapter range FROM-TO"},
        {"1,audio=0x81", "title 1 has no audio stream 0x81 (it has 0x80, 0xC1)"},
        {"1,audio=193x", "\"193x\" is not a stream id"},
        {"3,subtitle=32", "title 3 has no subtitle stream"},
        {"1,audio=0x80,audio=0xC1", "audio is given twice"},
        {"1,audio=0,novideo", "novideo with audio=0 leaves nothing to rip"},
        {"1,loud",
         "unknown part \"loud\" (expected N[:FROM-TO][,audio=ID][,subtitle=ID][,deinterlace][,novideo])"},
        {"first", "expected N[:FROM-TO][,audio=ID][,subtitle=ID][,deinterlace][,novideo]"},
        {"", "expected N[:FROM-TO][,audio=ID][,subtitle=ID][,deinterlace][,novideo]"},
    };
    for (const auto& C : Cases) {
        // A good entry first: a bad one anywhere stops the rip before it begins.
        const TRun Run = Corvane({"rip", Image, "-o", Output, "--title", "3", "--title", C.Entry});
        EXPECT_EQ(Run.ExitCode, 1) << C.Entry;
        EXPECT_EQ(Run.Err, "--title " + C.Entry + ": " + C.Reason + "\n");
    }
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
    EXPECT_EQ(NotADVD.Err, "No DVD title(s) found. Maybe not a valid DVD.\n");
    EXPECT_FALSE(std::filesystem::exists(Output));
    EXPECT_EQ(Corvane({"rip", Image}).ExitCode, 2);
}

}  // namespace
