// The plug-in's byte streams of "opendvd:" addresses, read through its exports.
#include <corvane/DVDPlugIn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <vector>

#include "dvd/DVDStreamExports.h"

using namespace corvane;

namespace {

const std::string Image = std::string(CORVANE_DVD_DIR) + "/dvd.iso";

class DVDStreamTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(LoadDVDPlugIn(CORVANE_PLUGIN_DIR)) << DVDPlugInError(); }

    // The whole stream of an address (without the scheme).
    std::vector<uint8_t> ReadAll(const std::string& Address) {
        // The exports come as a table of functions, and the stream handle passes through Open,
        // Seek, Read and Close of that same table.
        TDVDStreamExports E = DVDStreamExports();
        char Error[256] = "";
        dvd::TDVDStream* S = E.Open(Address.c_str(), Error, sizeof Error);
        EXPECT_NE(S, nullptr) << Error;
        if (!S) return {};
        // The size query has to leave the read position at the start, because the loop below
        // expects to fill the whole buffer from byte 0.
        std::vector<uint8_t> All(static_cast<size_t>(E.Seek(S, 0, DVDStreamSizeQuery)));
        size_t Done = 0;
        while (Done < All.size()) {
            // 5000 is two sectors and 904 bytes, so the second read starts inside the third sector
            // and the stream has to carry a partly used sector from call to call.
            int Got = E.Read(S, All.data() + Done, 5000);  // not a multiple of the sector size
            if (Got <= 0) break;
            Done += Got;
        }
        EXPECT_EQ(Done, All.size());
        EXPECT_EQ(E.Read(S, All.data(), 1), 0);  // the end
        E.Close(S);
        return All;
    }

    // How many packets of each stream ("E0", "C1", "BD-80", "BE" ...) the packs carry.
    static std::map<std::string, int> Census(const std::vector<uint8_t>& Data) {
        std::map<std::string, int> Count;
        for (size_t Pack = 0; Pack + 2048 <= Data.size(); Pack += 2048) {
            const uint8_t* P = Data.data() + Pack;
            EXPECT_EQ(P[3], 0xBA);
            // An MPEG-2 pack header has 14 fixed bytes, and the low three bits of the last one
            // count the stuffing bytes after it. With no stuffing the first packet starts at 14,
            // with 3 at 17.
            size_t Pos = 14 + (P[13] & 7);
            while (Pos + 6 <= 2048 && !P[Pos] && !P[Pos + 1] && P[Pos + 2] == 1) {
                const uint8_t* Packet = P + Pos;
                char Name[8];
                // 0xBD is private stream 1, shared by AC-3 sound and subtitles. The first payload
                // byte tells them apart; it follows 9 header bytes and the optional ones counted
                // in byte 8, so a count of 5 puts it at byte 14.
                if (Packet[3] == 0xBD)
                    std::snprintf(Name, sizeof Name, "BD-%02X", Packet[9 + Packet[8]]);
                else
                    std::snprintf(Name, sizeof Name, "%02X", Packet[3]);
                ++Count[Name];
                // The big-endian length leaves out the 6 bytes before its end. A packet at 14 with
                // 0x07EC (2028) steps to 14 + 6 + 2028 = 2048, the end of the pack.
                Pos += 6 + ((Packet[4] << 8) | Packet[5]);
            }
        }
        return Count;
    }
};

}  // namespace

TEST_F(DVDStreamTest, OnlyTheChosenStreamsPass) {
    auto Both = Census(ReadAll(Image + "|Title=1,AudioID=0x80,SubtitleID=0x20"));
    EXPECT_GT(Both["E0"], 0);
    EXPECT_GT(Both["BD-80"], 0);
    EXPECT_GT(Both["BD-20"], 0);
    // Absent streams are tested with count(), since [] would add the name with a zero.
    EXPECT_EQ(Both.count("C1"), 0u);
    EXPECT_EQ(Both.count("BF"), 0u);  // navigation packets become padding

    auto Second = Census(ReadAll(Image + "|Title=1,AudioID=0xC1"));
    EXPECT_GT(Second["C1"], 0);
    EXPECT_EQ(Second.count("BD-80") + Second.count("BD-20"), 0u);

    auto NoVideo = Census(ReadAll(Image + "|Title=1,AudioID=0xC1,DisableVideo=1"));
    EXPECT_EQ(NoVideo.count("E0"), 0u);
    EXPECT_EQ(NoVideo["C1"], Second["C1"]);
}

TEST_F(DVDStreamTest, ChapterRangeCoversItsShareOfTheTitle) {
    const size_t Whole = ReadAll(Image + "|Title=1").size();
    // Both ends of a range are included, so 1 to 1 and 2 to 3 split the three chapters with no gap
    // or overlap.
    const size_t First = ReadAll(Image + "|Title=1,FromChapter=1,ToChapter=1").size();
    const size_t Rest = ReadAll(Image + "|Title=1,FromChapter=2,ToChapter=3").size();
    EXPECT_EQ(First + Rest, Whole);
    EXPECT_GT(First, 0u);
    EXPECT_GT(Rest, First);
}

TEST_F(DVDStreamTest, SeekingReadsTheSameBytes) {
    TDVDStreamExports E = DVDStreamExports();
    const std::vector<uint8_t> All = ReadAll(Image + "|Title=3,AudioID=0xC0");
    char Error[256];
    dvd::TDVDStream* S = E.Open((Image + "|Title=3,AudioID=0xC0").c_str(), Error, sizeof Error);
    ASSERT_NE(S, nullptr) << Error;
    // The offsets go forward into the middle of a sector (100000 is 48 sectors and 1696 bytes),
    // back into the first sector, and to the last ten bytes.
    for (int64_t At : {int64_t(100000), int64_t(3), int64_t(All.size() - 10)}) {
        EXPECT_EQ(E.Seek(S, At, SEEK_SET), At);
        uint8_t Buf[10];
        ASSERT_EQ(E.Read(S, Buf, 10), 10);
        EXPECT_EQ(std::vector<uint8_t>(Buf, Buf + 10),
                  std::vector<uint8_t>(All.begin() + At, All.begin() + At + 10));
    }
    EXPECT_EQ(E.Seek(S, -5, SEEK_END), static_cast<int64_t>(All.size()) - 5);
    // A target before the start is refused with -1.
    EXPECT_EQ(E.Seek(S, -1, SEEK_SET), -1);
    E.Close(S);
}

TEST_F(DVDStreamTest, BadAddressesFailWithAReason) {
    TDVDStreamExports E = DVDStreamExports();
    // Each address is paired with a part of the message it must give. A misspelt key is an error
    // and is not skipped.
    const std::pair<std::string, std::string> Cases[] = {
        {Image + "|Title=4", "no title 4"},
        {Image + "|Title=1,FromChapter=2,ToChapter=5", "outside title 1"},
        {"/nonexistent.iso|Title=1", "/nonexistent.iso: No such file or directory"},
        {Image + "|Titel=1", "unknown DVD address setting"},
        {Image, "no title settings"},
    };
    for (const auto& [Address, Reason] : Cases) {
        char Error[256] = "";
        EXPECT_EQ(E.Open(Address.c_str(), Error, sizeof Error), nullptr) << Address;
        EXPECT_NE(std::string(Error).find(Reason), std::string::npos) << Address << ": " << Error;
    }
}
