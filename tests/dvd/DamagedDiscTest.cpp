// Damaged discs through the DVD plug-in's exports, `corvane titles` and
// `corvane rip`: each damage gives a reason that names what is wrong, the
// titles that can still be read are read, and nothing crashes.
#include <corvane/DVDListing.h>
#include <corvane/DVDPlugIn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cli/CliRun.h"
#include "dvd/DVDStreamExports.h"
#include "dvd/DamagedDisc.h"

using namespace corvane;
using namespace corvane::test;
namespace fs = std::filesystem;

namespace {

const std::string Image = std::string(CORVANE_DVD_DIR) + "/dvd.iso";
constexpr size_t Sector = sample::Sector;

// One kind of damage and what must follow from it in the plug-in's exports, in the listing and in
// a rip.
struct TCase {
    // Also becomes the test's name, with an underscore for each character that is not a letter or
    // digit; names must still differ after that.
    const char* Name;
    // The second argument is a scratch folder for sources that are not the damaged copy, such as a
    // changed image. Offsets in the cases follow the tables: title 3's entry starts at TitleTable
    // + 8 + 2 * 12, and its bytes 6 and 7 hold the title set and the title's number within it.
    std::function<std::string(TDamagedDisc&, TTempDir&)> Make;  // damages the copy; returns the source
    int Titles;                    // what the listing counts; 0: the source has none
    // A title left out of this list must fail, and fail with Reason.
    std::vector<int> Readable;     // the titles (from 1) that can be described
    // Numbers in the reasons follow from the damage. Flipping the title count 3 (0x0003) gives
    // 0xFFFC, 65532. In the chapter table of title set 1, title 2's entries start at byte 28 and
    // take 4 bytes each, so a table that claims to end at byte 8191 gives (8192 - 28) / 4 = 2041
    // chapters.
    std::string Reason;            // in the source's reason, or in each unreadable title's
    // A title may carry a chapter range: "2:1-2" asks for chapters 1 to 2 of title 2.
    std::vector<std::string> Rip;  // arguments after SOURCE -o OUT
    // The output file must exist exactly when this is 0.
    int RipExit;
    std::string RipError;  // in what rip prints on standard error
};

// GoogleTest finds this by its name and the argument's type, and prints the case's name in place
// of the bytes of the struct.
void PrintTo(const TCase& C, std::ostream* Out) {
    *Out << C.Name;
}

// Damages the sample's copy; the source is the copy.
std::function<std::string(TDamagedDisc&, TTempDir&)> Damage(std::function<void(TDamagedDisc&)> Do) {
    // Do is captured by value, since the returned function is kept in the table and runs long
    // after this call has ended.
    return [Do](TDamagedDisc& Disc, TTempDir&) {
        Do(Disc);
        return Disc.Path();
    };
}

// The sample image with every title set's identifier spoilt, in IFO and BUP alike.
std::string SpoiltImage(TDamagedDisc&, TTempDir& Dir) {
    std::string Content = ReadWholeFile(Image);
    // Offset 9 of "DVDVIDEO-VTS" is the V of VTS, so each match becomes "DVDVIDEO-XTS". One
    // character replaces another, so nothing in the image moves, and the search goes on from the
    // changed character.
    for (size_t At = 0; (At = Content.find("DVDVIDEO-VTS", At)) != std::string::npos;) Content[At += 9] = 'X';
    WriteWholeFile(Dir / "spoilt.iso", Content);
    return Dir / "spoilt.iso";
}

// clang-format off
const TCase Cases[] = {
    {"title set without its information files", Damage([](TDamagedDisc& D) { D.Remove("VTS_01_0"); }),
     3, {3}, "VTS_01_0.IFO and VTS_01_0.BUP are missing",
     {}, 1, "title 1 cannot be read: VTS_01_0.IFO and VTS_01_0.BUP are missing\n"
            "title 2 cannot be read: VTS_01_0.IFO and VTS_01_0.BUP are missing\n"
            "nothing was ripped: --skip-unreadable rips the titles that can be read\n"},
    {"disc information cut to one sector", Damage([](TDamagedDisc& D) { D.Cut("VIDEO_TS", Sector); }),
     0, {}, "no readable DVD-Video structure: VIDEO_TS.IFO and VIDEO_TS.BUP: its title table (sector 1) lies "
            "beyond the end of the file (2048 bytes)",
     {}, 1, "no readable DVD-Video structure"},
    {"disc information cut inside a sector", Damage([](TDamagedDisc& D) { D.Cut("VIDEO_TS", 3000); }),
     0, {}, "VIDEO_TS.IFO and VIDEO_TS.BUP: it holds 3000 bytes, not whole sectors of an information file",
     {}, 1, "3000 bytes"},
    {"flipped bytes in the title table", Damage([](TDamagedDisc& D) { D.Flip("VIDEO_TS", sample::TitleTable, 2); }),
     0, {}, "its title table counts 65532 titles (1 to 99 are possible)",
     {}, 1, "its title table counts"},
    {"title in a title set the disc lacks",
     Damage([](TDamagedDisc& D) { D.Put("VIDEO_TS", sample::TitleTable + 8 + 2 * 12 + 6, "\x07"); }),
     3, {1, 2}, "the title table puts it in title set 7 of 2",
     {"--title", "3"}, 1, "--title 3: title 3 cannot be read: the title table puts it in title set 7 of 2\n"},
    {"title beyond its title set's titles",
     Damage([](TDamagedDisc& D) { D.Put("VIDEO_TS", sample::TitleTable + 8 + 2 * 12 + 7, "\x05"); }),
     3, {1, 2}, "the title table makes it title 5 of title set 2, which has 1",
     {}, 1, "title 3 cannot be read"},
    {"flipped bytes in a chapter table",
     Damage([](TDamagedDisc& D) { D.Flip("VTS_01_0", sample::ChapterTable, Sector); }),
     3, {3}, "VTS_01_0.IFO and VTS_01_0.BUP: its chapter table",
     {"--title", "1"}, 1, "--title 1: title 1 cannot be read: VTS_01_0.IFO and VTS_01_0.BUP: its chapter table"},
    {"huge audio count", Damage([](TDamagedDisc& D) { D.Put16("VTS_01_0", 0x202, 0xFFFF); }),
     3, {3}, "VTS_01_0.IFO and VTS_01_0.BUP: it counts 65535 audio streams (at most 8 are possible)",
     {}, 1, "65535 audio streams"},
    {"huge subpicture count", Damage([](TDamagedDisc& D) { D.Put16("VTS_01_0", 0x254, 0x0100); }),
     3, {3}, "VTS_01_0.IFO and VTS_01_0.BUP: it counts 256 subpicture streams (at most 32 are possible)",
     {}, 1, "256 subpicture streams"},
    // The chapter table claims most of the file: title 2 gets some 2000 chapters, or 500 of zeros.
    {"huge chapter count",
     Damage([](TDamagedDisc& D) { D.Put32("VTS_01_0", sample::ChapterTable + 4, 4 * Sector - 1); }),
     3, {1, 3}, "VTS_01_0.IFO: it counts 2041 chapters (at most 999 are possible)",
     {"--title", "2:1-2"}, 1,
     "--title 2:1-2: title 2 cannot be read: VTS_01_0.IFO: it counts 2041 chapters (at most 999 are possible)\n"},
    {"chapters of zeros",
     Damage([](TDamagedDisc& D) { D.Put32("VTS_01_0", sample::ChapterTable + 4, 2000 + 0x1C - 1); }),
     3, {1, 3}, "VTS_01_0.IFO: chapter 3 is in program chain 0 of 2",
     {}, 1, "title 2 cannot be read: VTS_01_0.IFO: chapter 3 is in program chain 0 of 2\n"},
    {"chapter in a program chain that is not there",
     Damage([](TDamagedDisc& D) { D.Put16("VTS_01_0", sample::ChapterTable + 0x10, 99); }),
     3, {2, 3}, "VTS_01_0.IFO: chapter 1 is in program chain 99 of 2",
     {}, 1, "chapter 1 is in program chain 99 of 2"},
    {"program map past the chain's cells",
     Damage([](TDamagedDisc& D) { D.Put("VTS_01_0", sample::FirstChain + 0xFC + 1, "\xC8"); }),
     3, {2, 3}, "VTS_01_0.IFO: program chain 1 of chapter 1: program 2 starts at cell 200 of 3",
     {}, 1, "cell 200 of 3"},
    {"chapter past the chain's programs",
     Damage([](TDamagedDisc& D) { D.Put16("VTS_01_0", sample::ChapterTable + 0x22, 9); }),
     3, {1, 3}, "VTS_01_0.IFO: chapter 2 is program 9 of program chain 2, which has 2",
     {}, 1, "program 9"},
    {"cell that ends before it begins",
     Damage([](TDamagedDisc& D) { D.Put32("VTS_01_0", sample::FirstChain + 0x100 + 8, 0xFFFFFF00); }),
     3, {2, 3}, "cell 1 ends (sector ",
     {}, 1, "before it begins (sector 4294967040)"},
    {"chain table past the end of the file", Damage([](TDamagedDisc& D) { D.Put32("VTS_01_0", 0xCC, 999); }),
     3, {3}, "its program chain table (sector 999) lies beyond the end of the file (12288 bytes)",
     {}, 1, "program chain table"},
    {"damaged information file with a whole backup",
     Damage([](TDamagedDisc& D) { D.Flip("VTS_02_0.IFO", 0, 4 * Sector); }),
     3, {1, 2, 3}, "",
     {"--title", "3"}, 0, ""},
    {"video files cut short",
     Damage([](TDamagedDisc& D) { D.Cut("VTS_01_1.VOB", 16 * Sector); D.Cut("VTS_02_1.VOB", 16 * Sector); }),
     3, {1, 2, 3}, "",
     {}, 1, "past the end of the video files of title set 1 (16 sectors): they are cut short"},
    {"image with damaged title sets", SpoiltImage,
     3, {}, "it does not begin with DVDVIDEO-VTS",
     {}, 1, "none of the DVD's titles can be read"},
    {"folder without a disc", [](TDamagedDisc&, TTempDir& Dir) { return Dir.Path(); },
     0, {}, "no readable DVD-Video structure: VIDEO_TS.IFO and VIDEO_TS.BUP are missing",
     {}, 1, "VIDEO_TS.IFO and VIDEO_TS.BUP are missing"},
    {"missing path", [](TDamagedDisc&, TTempDir&) { return std::string("/nonexistent/dvd"); },
     0, {}, "/nonexistent/dvd: No such file or directory",
     {}, 1, "/nonexistent/dvd: No such file or directory\n"},
};
// clang-format on

class DamagedDisc : public ::testing::TestWithParam<TCase> {
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(LoadDVDPlugIn(CORVANE_PLUGIN_DIR)) << DVDPlugInError(); }
};

// A readable title's stream opens and reads to its end, or refuses with a reason.
void ReadTitle(const std::string& Source, int Title, const dvd::TDVDTitleRecord& Record) {
    TDVDSelection S;
    // Titles count from 1 in these tests and from 0 in a selection.
    S.TitleIndex = Title - 1;
    // Reads up to the last chapter; the start of the range keeps its default.
    S.ToChapter = Record.ChapterCount;
    // Takes the first audio stream, or 0 when the title has none.
    S.AudioID = Record.AudioCount > 0 ? Record.Audio[0].ID : 0;
    const std::string Address = DVDSelectionAddress(Source, S);
    const TDVDStreamExports E = DVDStreamExports();
    char Error[512] = "";
    // Open wants the address without its scheme, and "opendvd:" is 8 characters long.
    dvd::TDVDStream* Stream = E.Open(Address.substr(8).c_str(), Error, sizeof Error);
    // A title whose record can be read may still have a stream that does not open. That is
    // accepted as long as a message comes with it.
    if (!Stream) {
        EXPECT_NE(Error[0], 0) << Address;
        return;
    }
    std::vector<uint8_t> Buffer(1 << 16);
    int64_t Total = 0;
    // Ends at 0 as well as at a negative result, so a read error shows up below as a total short
    // of the announced size.
    for (int Got; (Got = E.Read(Stream, Buffer.data(), int(Buffer.size()))) > 0;) Total += Got;
    EXPECT_EQ(Total, E.Seek(Stream, 0, DVDStreamSizeQuery)) << Address;
    E.Close(Stream);
}

}  // namespace

// Puts one damaged source through the plug-in, `corvane titles` and `corvane rip`. The reasons
// collected from the plug-in are then looked for in the output of `titles`, so the two have to
// agree word for word.
TEST_P(DamagedDisc, GivesReasonsAndReadsWhatItCan) {
    const TCase& C = GetParam();
    // Source may lie in either folder, so both have to last until the final check.
    TDamagedDisc Disc;
    TTempDir Scratch;
    const std::string Source = C.Make(Disc, Scratch);
    std::vector<std::string> Lines;  // what the listing says of each unreadable title

    // The plug-in's exports, as Discfold's dialog calls them.
    const int Count = EnumDVDTitles(Source);
    if (C.Titles == 0) {
        // Zero and negative counts both mean that the source has no titles.
        EXPECT_LE(Count, 0);
        // Index -1 asks for the reason of the source as a whole; indexes from 0 ask for a title's.
        EXPECT_NE(DVDTitleErrorText(-1).find(C.Reason), std::string::npos) << DVDTitleErrorText(-1);
    } else {
        // Stops the test on a wrong count, as the loop below runs up to it.
        ASSERT_EQ(Count, C.Titles);
        for (int T = 1; T <= Count; ++T) {
            dvd::TDVDTitleRecord Record;
            const bool Readable = std::count(C.Readable.begin(), C.Readable.end(), T) > 0;
            // Checked in both directions: an unreadable title that is described fails the test
            // just like a readable one that is not.
            EXPECT_EQ(GetDVDTitle(T - 1, Record), Readable) << "title " << T;
            if (Readable) {
                // A readable title must not show the reason of an unreadable one asked about
                // before it.
                EXPECT_EQ(DVDTitleErrorText(T - 1), "");
                ReadTitle(Source, T, Record);
            } else {
                const std::string Reason = DVDTitleErrorText(T - 1);
                EXPECT_NE(Reason.find(C.Reason), std::string::npos) << "title " << T << ": " << Reason;
                // Builds the listing's own wording, which counts from 0: title 1 appears as #0.
                Lines.push_back("Calling DVDGetTitle(#" + std::to_string(T - 1) +
                                ") failed.\n  Reason: " + Reason + "\n");
            }
        }
    }

    // corvane titles: the listing with a reason under each unreadable title, or the source's reason.
    const TRun Titles = Corvane({"titles", Source});
    if (C.Titles == 0) {
        EXPECT_EQ(Titles.ExitCode, 1);
        EXPECT_EQ(Titles.Out, "");
        EXPECT_NE(Titles.Err.find(C.Reason), std::string::npos) << Titles.Err;
        // The first newline has to be the last character, so the error is exactly one line.
        EXPECT_EQ(Titles.Err.find('\n'), Titles.Err.size() - 1) << Titles.Err;
    } else {
        // Unreadable titles do not make the listing fail, not even when none of them can be read,
        // as with the spoilt image.
        EXPECT_EQ(Titles.ExitCode, 0) << Titles.Err;
        for (const std::string& Line : Lines)
            EXPECT_NE(Titles.Out.find(Line), std::string::npos) << Titles.Out;
    }

    // corvane rip: nothing written unless it succeeds.
    const std::string Output = Scratch / "rip.mp4";
    std::vector<std::string> Arguments{"rip", Source, "-o", Output};
    // The case's own arguments go last, for example "--title", "3" after the output.
    Arguments.insert(Arguments.end(), C.Rip.begin(), C.Rip.end());
    const TRun Rip = Corvane(Arguments);
    EXPECT_EQ(Rip.ExitCode, C.RipExit) << Rip.Err;
    EXPECT_NE(Rip.Err.find(C.RipError), std::string::npos) << Rip.Err;
    // A failed rip must not leave a partial file behind.
    EXPECT_EQ(fs::exists(Output), C.RipExit == 0);
}

// GoogleTest accepts only letters, digits and underscores in a parameter's name, so "program map
// past the chain's cells" becomes program_map_past_the_chain_s_cells.
INSTANTIATE_TEST_SUITE_P(Cases, DamagedDisc, ::testing::ValuesIn(Cases), [](const auto& Info) {
    std::string Name = Info.param.Name;
    // The cast keeps isalnum defined, as it does not accept the negative values a plain char can
    // have.
    for (char& Ch : Name) Ch = std::isalnum(static_cast<unsigned char>(Ch)) ? Ch : '_';
    return Name;
});

// Without --title a rip stops at a title it cannot read; --skip-unreadable rips the others.
TEST(DamagedDiscRip, SkipUnreadableRipsTheOtherTitles) {
    TDamagedDisc Disc;
    // Takes away the IFO and the BUP of title set 1, and with them titles 1 and 2; title 3 is in
    // set 2.
    Disc.Remove("VTS_01_0");
    TTempDir Scratch;
    const TRun Run = Corvane({"rip", Disc.Path(), "-o", Scratch / "rest.mp4", "--skip-unreadable"});
    EXPECT_EQ(Run.ExitCode, 0) << Run.Err;
    // rfind with position 0 matches just at the start, so these two messages have to come first,
    // in title order; more output may follow.
    EXPECT_EQ(Run.Err.rfind("title 1 cannot be read, skipped: VTS_01_0.IFO and VTS_01_0.BUP are missing\n"
                            "title 2 cannot be read, skipped: VTS_01_0.IFO and VTS_01_0.BUP are missing\n",
                            0),
              0u)
        << Run.Err;
    EXPECT_NE(Run.Err.find("rest.mp4: done\n"), std::string::npos) << Run.Err;
    // Title 3 lasts 4 seconds, so this length shows that nothing of titles 1 and 2 got in. The
    // fraction is left open.
    const TRun Probe = Corvane({"probe", Scratch / "rest.mp4"});
    EXPECT_NE(Probe.Out.find("Duration: 00:00:04."), std::string::npos) << Probe.Out;  // title 3 alone

    // A disc none of whose titles can be read fails even so.
    Disc.Remove("VTS_02_0");
    const TRun None = Corvane({"rip", Disc.Path(), "-o", Scratch / "none.mp4", "--skip-unreadable"});
    EXPECT_EQ(None.ExitCode, 1);
    EXPECT_NE(None.Err.find(Disc.Path() + ": none of the DVD's titles can be read\n"), std::string::npos)
        << None.Err;
    EXPECT_FALSE(fs::exists(Scratch / "none.mp4"));
}

// The output may not be one of the files the rip reads, under any name.
TEST(DamagedDiscRip, OutputIntoTheSourceIsRefused) {
    TDamagedDisc Disc;  // its VOB files are links to the sample's
    TTempDir Scratch;
    // A symbolic link has a path of its own but leads to the image that is being ripped.
    fs::create_symlink(Image, Scratch / "link.iso");
    // A hard link is the same file under a second name with no path leading back to the disc, so
    // comparing resolved paths is not enough to recognise it.
    fs::create_hard_link(Disc.File("VTS_01_0.BUP"), Scratch / "hard.bup");
    const std::string Vob = SampleDVDFolder + "/VIDEO_TS/VTS_01_1.VOB";
    // Taken before the runs, so that a rip that did write through a link would show as a changed
    // size.
    const auto VobSize = fs::file_size(Vob);
    const struct {
        std::string Source, Output, Error;
    } Cases[] = {
        {Disc.Path(), Disc.File("VTS_01_1.VOB"),
         Disc.File("VTS_01_1.VOB") + ": the output would overwrite " + Disc.File("VTS_01_1.VOB") +
             ", a file of the DVD being ripped\n"},
        {Disc.Path() + "/VIDEO_TS", Vob, Vob + ": the output would overwrite "},
        {Disc.Path(), Scratch / "hard.bup", "a file of the DVD being ripped\n"},
        {Disc.Path(), Disc.Path() + "/VIDEO_TS/../VIDEO_TS/VIDEO_TS.IFO", "a file of the DVD being ripped\n"},
        {Image, Scratch / "link.iso",
         Scratch / "link.iso: the output would overwrite the DVD being ripped\n"},
    };
    const std::string Bup = ReadWholeFile(Disc.File("VTS_01_0.BUP"));
    for (const auto& C : Cases) {
        // These outputs exist already. With --overwrite that alone is no reason to refuse, so the
        // refusal has to come from the check against the source.
        const TRun Run = Corvane({"rip", C.Source, "-o", C.Output, "--overwrite"});
        EXPECT_EQ(Run.ExitCode, 1) << C.Output;
        // Error need only be a part of the message, so some cases give just its beginning or its
        // end.
        EXPECT_NE(Run.Err.find(C.Error), std::string::npos) << Run.Err;
    }
    // The sample's own video file can be reached through the links in the copy, and other tests
    // read it, so it has to come through unchanged.
    EXPECT_EQ(fs::file_size(Vob), VobSize);
    EXPECT_EQ(ReadWholeFile(Disc.File("VTS_01_0.BUP")), Bup);
    EXPECT_EQ(fs::file_size(Image), fs::file_size(Scratch / "link.iso"));
}
