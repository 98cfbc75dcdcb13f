// Runs the built corvane program and compares what it prints.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "CliRun.h"
#include "TestSupport.h"

using namespace corvane::test;

// Checks the probe and titles commands from outside: a test builds an argument list, has Corvane
// run the program to its end, and compares the exit code, standard output and standard error it
// brings back. The expectations share one scheme: exit 0 for success with the description on
// standard output, 1 for a file or disc that cannot be read, 2 for a mistake on the command line.
// Tests that need damaged, missing or specially named files make them in a temporary folder first.
// No state passes from one test to the next.
TEST(CliProbe, PrintsTheDescriptionOfEachFile) {
    const TRun Run = Corvane({"probe", Fixture("audio.wav"), Fixture("audio.wav")});
    // The numbers hang together: 44,100 samples × 2 channels × 16 bits is 1,411,200 bits, or
    // 176,400 bytes, per second. The size, 172.31 × 1024, is about 176,445 bytes: one second of
    // samples and a small header.
    const std::string Text = "File Name: " + Fixture("audio.wav") +
                             "\n"
                             "Format Name: wav\n"
                             "Format Long Name: WAV / WAVE (Waveform Audio)\n"
                             "File Size: 172.31 KB\n"
                             "Duration: 00:00:01.005, bitrate: 1411 kb/s\n"
                             "  Stream #0, 1/44100: Audio: pcm_s16le ([1][0][0][0] / 0x0001), 44100 Hz, 2 "
                             "channels, s16, 1411 kb/s, "
                             "duration: 00:00:01.005\n";
    EXPECT_EQ(Run.ExitCode, 0);
    EXPECT_EQ(Run.Out, Text + "\n" + Text);  // an empty line between two files
    EXPECT_EQ(Run.Err, "");
}

// A file that cannot be opened costs exit code 1 and one line on standard error, the name as given
// and then the reason.
TEST(CliProbe, BadInputGivesOneLineNamingTheFile) {
    TTempDir Dir;
    WriteWholeFile(Dir / "garbage.mp4", std::string(3000, '\x7F'));
    WriteWholeFile(Dir / "empty.avi", "");
    const std::string Clip = ReadWholeFile(Fixture("clip.mp4"));
    // Keeps the first third of a good clip, so the start looks like a real file but the rest is
    // gone.
    WriteWholeFile(Dir / "truncated.mp4", Clip.substr(0, Clip.size() / 3));
    // Reason is only what follows the name and the colon; the loop puts the whole line together.
    const struct {
        std::string File, Reason;
    } Cases[] = {
        {Dir / "missing.mkv", "No such file or directory"},
        {Dir.Path(), "Is a directory"},
        {Dir / "garbage.mp4", "Invalid data found when processing input"},
        {Dir / "empty.avi", "Invalid data found when processing input"},
        {Dir / "truncated.mp4", "Invalid data found when processing input"},
    };
    for (const auto& C : Cases) {
        const TRun Run = Corvane({"probe", C.File});
        EXPECT_EQ(Run.ExitCode, 1) << C.File;
        // Compared whole, so an extra log line on standard error would fail the test too.
        EXPECT_EQ(Run.Err, C.File + ": " + C.Reason + "\n");
        EXPECT_EQ(Run.Out, "");
    }
    // The good files of a list are still described.
    const TRun Mixed = Corvane({"probe", Dir / "missing.mkv", Fixture("programs.ts")});
    // One bad file decides the exit code for the whole list, even though the other file is
    // described.
    EXPECT_EQ(Mixed.ExitCode, 1);
    // The slash binds the whole literal to the folder, so the message text is simply joined on
    // after the file name.
    EXPECT_EQ(Mixed.Err, Dir / "missing.mkv: No such file or directory\n");
    // rfind with position 0 can only match at the very start, so this is a "starts with" check
    // that looks no further into the text.
    EXPECT_EQ(Mixed.Out.rfind("File Name: " + Fixture("programs.ts") + "\n", 0), 0u) << Mixed.Out;
    EXPECT_NE(Mixed.Out.find("\nNo Program\n"), std::string::npos);
}

// Mistakes in the command line itself give exit code 2, which keeps them apart from files that
// fail (1). The empty list runs the program with no arguments.
TEST(CliProbe, UsageErrors) {
    const std::vector<std::vector<std::string>> Cases = {
        {},
        {"probe"},
        {"nosuchcommand"},
        {"probe", "--nosuchflag", Fixture("audio.wav")},
        {"probe", "--option", "novalue", Fixture("audio.wav")},
        {"--log-level", "loud", "probe", Fixture("audio.wav")},
    };
    for (const auto& Arguments : Cases) {
        const TRun Run = Corvane(Arguments);
        EXPECT_EQ(Run.ExitCode, 2) << ::testing::PrintToString(Arguments);
        // Complaints belong on standard error, so a script reading standard output gets nothing.
        EXPECT_EQ(Run.Out, "");
        EXPECT_NE(Run.Err, "");
    }
    // Asking for help is no mistake: it exits with 0, and the help text goes to standard output.
    EXPECT_EQ(Corvane({"--help"}).ExitCode, 0);
    EXPECT_NE(Corvane({"probe", "--help"}).Out.find("probe"), std::string::npos);
}

TEST(CliProbe, DemuxerAndItsOptions) {
    // The pattern stands for sequence-001.png and so on. The rate of 5 can be seen in the
    // description, which shows that the option reached the demuxer.
    const TRun Run =
        Corvane({"probe", "--format", "image2", "--option", "framerate=5", Fixture("sequence-%03d.png")});
    EXPECT_EQ(Run.ExitCode, 0) << Run.Err;
    EXPECT_NE(Run.Out.find("Format Name: image2\n"), std::string::npos) << Run.Out;
    EXPECT_NE(Run.Out.find("Video: png, rgb24(pc), 64x48, 5 fps, 5 tbr, 5 tbn"), std::string::npos)
        << Run.Out;
    // 5 pictures / 5 per second = 1 s; the expected text shows it with 5 ms on top.
    EXPECT_NE(Run.Out.find("duration: 00:00:01.005"), std::string::npos)
        << Run.Out;  // five pictures at 5 per second

    // An unknown demuxer name counts as a usage error (2), not as a file that failed (1), although
    // the file itself is good.
    const TRun Unknown = Corvane({"probe", "--format", "nosuch", Fixture("audio.wav")});
    EXPECT_EQ(Unknown.ExitCode, 2);
    EXPECT_EQ(Unknown.Err, "Unknown input format: \"nosuch\"\n");
}

// In a locale whose character set cannot hold "é", image names go through the
// "unicode:utf8:" wrapping; the description names the file as the user wrote it.
TEST(CliProbe, NamesOutsideTheCodePageOpenEndToEnd) {
    TTempDir Dir;
    // The bytes C3 A9 are "é" in UTF-8, written as escapes so that the test does not depend on the
    // encoding of the source.
    const std::string Folder = Dir / "r\xC3\xA9pertoire";
    std::filesystem::create_directory(Folder);
    std::filesystem::copy_file(Fixture("odd.png"), Folder + "/\xC3\xA9t\xC3\xA9.png");
    for (const char* Number : {"001", "002", "003"})
        std::filesystem::copy_file(Fixture(std::string("sequence-") + Number + ".png"),
                                   Folder + "/s\xC3\xA9q-" + Number + ".png");
    // LC_ALL overrides LANG and the other LC_ variables, so the inherited locale does not matter.
    // It is set in the child only.
    const std::map<std::string, std::string> Ascii = {{"LC_ALL", "C"}};

    const TRun Single = Corvane({"probe", Folder + "/\xC3\xA9t\xC3\xA9.png"}, Ascii);
    EXPECT_EQ(Single.ExitCode, 0) << Single.Err;
    EXPECT_EQ(Single.Out,
              "File Name: " + Folder +
                  "/\xC3\xA9t\xC3\xA9.png\n"
                  "Format Name: png_pipe\n"
                  "Format Long Name: piped png sequence\n"
                  "File Size: 411 Byte\n"
                  "Duration: N/A, bitrate: N/A\n"
                  "  Stream #0, 1/25: Video: png, rgb24(pc), 161x91, 25 fps, 25 tbr, 25 tbn, 25 tbc\n");

    // The number pattern must still be expanded when the name around it holds "é".
    const TRun Sequence = Corvane({"probe", Folder + "/s\xC3\xA9q-%03d.png"}, Ascii);
    EXPECT_EQ(Sequence.ExitCode, 0) << Sequence.Err;
    EXPECT_EQ(Sequence.Out.rfind("File Name: " + Folder + "/s\xC3\xA9q-%03d.png\n", 0), 0u) << Sequence.Out;
    EXPECT_NE(Sequence.Out.find("rgb24(pc), 64x48"), std::string::npos) << Sequence.Out;

    // The literal is split because a hex escape takes in every hex digit after it: written in one
    // piece, the "a" of "ant" would become part of \xA9.
    const TRun Missing = Corvane({"probe", Folder + "/n\xC3\xA9"
                                                    "ant.png"},
                                 Ascii);
    EXPECT_EQ(Missing.ExitCode, 1);
    EXPECT_EQ(Missing.Err, Folder +
                               "/n\xC3\xA9"
                               "ant.png: No such file or directory\n");
}

TEST(CliTitles, ListsTheTitlesOfADisc) {
    const std::string Image = std::string(CORVANE_FIXTURE_DIR) + "/dvd/dvd.iso";
    const TRun Run = Corvane({"titles", Image});
    EXPECT_EQ(Run.ExitCode, 0) << Run.Err;
    EXPECT_EQ(Run.Err, "");
    // The dialog's description, line for line (the whole listing is checked with the dialog).
    EXPECT_EQ(Run.Out.rfind("There are 3 title(s) in " + Image + "\nTitle #1 Length: 6.00\n", 0), 0u)
        << Run.Out;
    EXPECT_NE(Run.Out.find(
                  "\nTitle #3 Length: 4.00\n  Video Type[MPEG-2], ID[0xE0], Frame Size[720x576], Norm[PAL], "
                  "Aspect[TV(4:3)]\n  AudioCount: 1\n"),
              std::string::npos);
    // The expected ending is 16 characters long with its two leading spaces and the newline;
    // change both together.
    EXPECT_EQ(Run.Out.substr(Run.Out.size() - 16), "  IsValid: True\n");
}

// A folder that exists but holds no disc and a path that does not exist both give exit code 1,
// each with its own reason; leaving out the path gives 2.
TEST(CliTitles, NoTitlesAndUsageErrors) {
    TTempDir Dir;
    const TRun Empty = Corvane({"titles", Dir.Path()});
    EXPECT_EQ(Empty.ExitCode, 1);
    EXPECT_EQ(Empty.Out, "");
    EXPECT_EQ(Empty.Err,
              Dir.Path() + ": no readable DVD-Video structure: VIDEO_TS.IFO and VIDEO_TS.BUP are missing\n");
    const TRun Missing = Corvane({"titles", Dir / "no-such-disc"});
    EXPECT_EQ(Missing.ExitCode, 1);
    EXPECT_EQ(Missing.Err, Dir / "no-such-disc: No such file or directory\n");
    EXPECT_EQ(Corvane({"titles"}).ExitCode, 2);
}
