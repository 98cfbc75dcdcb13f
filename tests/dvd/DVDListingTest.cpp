/*
 * Lists the titles of a sample DVD, once as a folder and once as an image, and compares the text
 * lines, table columns and default addresses with what the disc should hold. Further tests give
 * ListDVDSource sources it must refuse and check the plug-in's names for its codes. The plug-in is
 * state shared by the whole process: the fixture loads it before its tests, and the last test
 * unloads it, provokes the errors and loads it again.
 */
#include <corvane/DVDListing.h>
#include <corvane/DVDPlugIn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace corvane;

namespace {

// Both forms hold the same titles, so one set of expected lines serves for the two.
const std::string Folder = std::string(CORVANE_DVD_DIR) + "/dvd";
const std::string Image = std::string(CORVANE_DVD_DIR) + "/dvd.iso";

class DVDListingTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(LoadDVDPlugIn(CORVANE_PLUGIN_DIR)) << DVDPlugInError(); }
};

// Only the first line depends on the source. A title's length is the sum of its chapters: 2 + 2 +
// 2 = 6 for the first, 4 + 2 = 6 for the second, 2 + 2 = 4 for the third.
std::vector<std::string> ExpectedLines(const std::string& Source) {
    return {
        "There are 3 title(s) in " + Source,
        "Title #1 Length: 6.00",
        "  Video Type[MPEG-2], ID[0xE0], Frame Size[720x576], Norm[PAL], Aspect[TV(4:3)]",
        "  AudioCount: 2",
        "    Audio #0 Type[AC3], ID[0x80], SampleRate[48000], Channels[2], Language[en, English]",
        "    Audio #1 Type[MPA], ID[0xC1], SampleRate[48000], Channels[2], Language[de, German]",
        "  SubtitleCount: 1",
        "    Subtitle #0 Type[SUB], ID[0x20], Language[en, English]",
        "  ChapterCount: 3",
        "    Chapter #1 Length: 2.00",
        "    Chapter #2 Length: 2.00",
        "    Chapter #3 Length: 2.00",
        "  IsValid: True",
        "Title #2 Length: 6.00",
        "  Video Type[MPEG-2], ID[0xE0], Frame Size[720x576], Norm[PAL], Aspect[TV(4:3)]",
        "  AudioCount: 2",
        "    Audio #0 Type[AC3], ID[0x80], SampleRate[48000], Channels[2], Language[en, English]",
        "    Audio #1 Type[MPA], ID[0xC1], SampleRate[48000], Channels[2], Language[de, German]",
        "  SubtitleCount: 1",
        "    Subtitle #0 Type[SUB], ID[0x20], Language[en, English]",
        "  ChapterCount: 2",
        "    Chapter #1 Length: 4.00",
        "    Chapter #2 Length: 2.00",
        "  IsValid: True",
        "Title #3 Length: 4.00",
        "  Video Type[MPEG-2], ID[0xE0], Frame Size[720x576], Norm[PAL], Aspect[TV(4:3)]",
        "  AudioCount: 1",
        "    Audio #0 Type[MPA], ID[0xC0], SampleRate[48000], Channels[2], Language[fr, French]",
        "  SubtitleCount: 0",
        "  ChapterCount: 2",
        "    Chapter #1 Length: 2.00",
        "    Chapter #2 Length: 2.00",
        "  IsValid: True",
    };
}

}  // namespace

TEST_F(DVDListingTest, FolderAndImageDescribeTheAuthoredTitles) {
    for (const std::string& Source : {Folder, Image}) {
        TDVDListing L;
        ASSERT_TRUE(ListDVDSource(Source, L)) << Source;
        EXPECT_EQ(L.Lines, ExpectedLines(Source));
        // The items are indexed below, so a wrong count has to end the test here.
        ASSERT_EQ(L.Items.size(), 3u);
        EXPECT_EQ(L.Items[0].Caption, "Title #1 Length: 6.00");
        EXPECT_EQ(L.Items[0].Columns,
                  (std::vector<std::string>{"3", "1", "3", "ID[0x80], en", "ID[0x20], en", "No"}));
        // The third title has no subtitles: the column reads N/A, and its address below carries
        // SubtitleID=0. Its audio id 0xC0 appears there as 192.
        EXPECT_EQ(L.Items[2].Columns, (std::vector<std::string>{"2", "1", "2", "ID[0xC0], fr", "N/A", "No"}));
        // The defaults: every chapter, the first audio and subtitle streams, two channels.
        EXPECT_EQ(
            DVDSelectionAddress(L.Source, L.Items[0].Block->Selection),
            "opendvd:" + Source +
                "|Title=1,FromChapter=1,ToChapter=3,AudioID=128,SubtitleID=32,AudioChannels=2,Deinterlace=0,"
                "DisableVideo=0");
        EXPECT_EQ(
            DVDSelectionAddress(L.Source, L.Items[2].Block->Selection),
            "opendvd:" + Source +
                "|Title=3,FromChapter=1,ToChapter=2,AudioID=192,SubtitleID=0,AudioChannels=2,Deinterlace=0,"
                "DisableVideo=0");
    }
}

// The listing is filled from the good folder first; otherwise an untouched listing could not be
// told from an emptied one.
TEST_F(DVDListingTest, SourcesWithoutTitlesLeaveTheListingAlone) {
    auto Dir = std::filesystem::temp_directory_path() / "corvane-not-a-dvd";
    // An existing folder is accepted, so one left behind by an interrupted run does no harm; the
    // files in it are written anew.
    std::filesystem::create_directories(Dir);
    std::ofstream(Dir / "readme.txt") << "no video here";
    // A damaged image: the sample image cut after its first 64 KiB.
    auto Damaged = Dir / "damaged.iso";
    {
        std::ifstream In(Image, std::ios::binary);
        std::vector<char> Head(65536);
        In.read(Head.data(), Head.size());
        // Writes as many bytes as were really read, which matters if the image is shorter than 64
        // KiB. The temporary stream closes at the end of the statement, so the file is complete
        // before it is listed.
        std::ofstream(Damaged, std::ios::binary).write(Head.data(), In.gcount());
    }
    TDVDListing L;
    ASSERT_TRUE(ListDVDSource(Folder, L));
    for (const std::string& Bad : {Dir.string(), Damaged.string(), (Dir / "readme.txt").string(),
                                   std::string("/nonexistent/dvd"), std::string()}) {
        EXPECT_FALSE(ListDVDSource(Bad, L)) << Bad;
        EXPECT_EQ(L.Source, Folder) << Bad;
        EXPECT_EQ(L.Items.size(), 3u);
    }
    std::filesystem::remove_all(Dir);
}

TEST_F(DVDListingTest, PlugInNamesAndVersion) {
    EXPECT_EQ(DVDPlugInVersion(), "6.1.3.0");
    // Code 0 is in the table to check the fallback name; aspect 2 below does the same for aspects.
    const std::pair<int, const char*> Types[] = {{1, "MPEG-1"}, {2, "MPEG-2"}, {3, "MPA"}, {4, "AC3"},
                                                 {5, "DTS"},    {6, "LPCM"},   {7, "SUB"}, {0, "Unknown"}};
    for (auto [Code, Name] : Types) EXPECT_EQ(DVDStreamTypeName(Code), Name);
    EXPECT_EQ(DVDAspectName(1), "HDTV(16:9)");
    EXPECT_EQ(DVDAspectName(2), "Unknown");
    EXPECT_EQ(DVDNormName(1), "NTSC");
}

// Unloads first, because the tests above leave the plug-in loaded and LoadDVDPlugIn would then
// succeed for any folder.
TEST(DVDPlugInLoading, MissingPlugInIsReportedAndCallsAssert) {
    UnloadDVDPlugIn();
    EXPECT_FALSE(LoadDVDPlugIn("/nonexistent"));
    // rfind with position 0 tests for a prefix; the system's own reason follows it and may differ
    // between machines.
    EXPECT_EQ(DVDPlugInError().rfind("Load library /nonexistent/libopaldisc.so error: ", 0), 0u)
        << DVDPlugInError();
    EXPECT_FALSE(DVDPlugInLoaded());
    try {
        // No drive is needed: the missing plug-in is reported before the device matters.
        EnumDVDTitles("/dev/sr0");
        FAIL() << "no assertion";
    } catch (const std::logic_error& E) {
        EXPECT_STREQ(E.what(), "DVD plug-in library is not loaded. (Demos/DVDPlugIn/DVDPlugIn)");
    }
    // Loading works again after a failed attempt, and tests that run later in this process find
    // the plug-in in place.
    EXPECT_TRUE(LoadDVDPlugIn(CORVANE_PLUGIN_DIR)) << DVDPlugInError();
    EXPECT_TRUE(LoadDVDPlugIn("/nonexistent"));  // already loaded
}
