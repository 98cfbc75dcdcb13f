/*
 * Checks the text form of a DVD address in both directions: DVDAddressText writes a TDVDAddress as
 * text, and ParseDVDAddress reads it back or refuses it with a reason. Short forms show which
 * settings may be left out, and a table of malformed texts shows what is refused.
 */
#include <corvane/DVDAddress.h>
#include <gtest/gtest.h>

using namespace corvane::dvd;

// AudioChannels is not set here, so the 2 in the text is the default. Stream ids are written in
// decimal: 0x80 as 128 and 0x21 as 33.
TEST(DVDAddress, TextAndParseAgree) {
    TDVDAddress A;
    A.Source = "/media/disc|odd";  // a "|" in the source stays in the source
    A.Title = 2;
    A.FromChapter = 2;
    A.ToChapter = 3;
    A.AudioID = 0x80;
    A.SubtitleID = 0x21;
    A.Deinterlace = true;
    const std::string Text = DVDAddressText(A);
    EXPECT_EQ(
        Text,
        "opendvd:/media/disc|odd|Title=2,FromChapter=2,ToChapter=3,AudioID=128,SubtitleID=33,AudioChannels=2,"
        "Deinterlace=1,DisableVideo=0");
    TDVDAddress B;
    std::string Error;
    // The source has a bar of its own, so the parser cannot simply split at the first one.
    ASSERT_TRUE(ParseDVDAddress(Text, B, Error)) << Error;
    EXPECT_EQ(B.Source, A.Source);
    EXPECT_EQ(B.Title, 2);
    EXPECT_EQ(B.FromChapter, 2);
    EXPECT_EQ(B.ToChapter, 3);
    EXPECT_EQ(B.AudioID, 0x80);
    EXPECT_EQ(B.SubtitleID, 0x21);
    EXPECT_TRUE(B.Deinterlace);
    EXPECT_FALSE(B.DisableVideo);
}

TEST(DVDAddress, ShortFormsTakeDefaults) {
    TDVDAddress A;
    std::string Error;
    // Ids are also read in hexadecimal, though DVDAddressText writes decimal.
    ASSERT_TRUE(ParseDVDAddress("opendvd:/dev/sr0|Title=3,AudioID=0xC1", A, Error)) << Error;
    EXPECT_EQ(A.Source, "/dev/sr0");
    EXPECT_EQ(A.Title, 3);
    EXPECT_EQ(A.FromChapter, 1);
    EXPECT_EQ(A.ToChapter, 0);  // to the last chapter
    EXPECT_EQ(A.AudioID, 0xC1);
    EXPECT_EQ(A.AudioChannels, 2);
}

TEST(DVDAddress, MalformedAddressesAreRefusedWithAReason) {
    const char* Bad[] = {
        "opendvd:/dev/sr0",                              // no settings
        "opendvd:|Title=1",                              // no source
        "opendvd:/d|FromChapter=1",                      // no title
        "opendvd:/d|Title=0",                            // titles count from 1
        "opendvd:/d|Title=x",                            // not a number
        "opendvd:/d|Title=1,Angle=2",                    // unknown key
        "opendvd:/d|Title=1,FromChapter=3,ToChapter=2",  // empty range
        "opendvd:/d|Title=1,AudioID=300",                // not a stream id
        "opendvd:/d|Title=1,Deinterlace=2",              // a flag is 0 or 1
    };
    for (const char* Text : Bad) {
        TDVDAddress A;
        // Declared inside the loop, so a reason left by one text cannot pass for the next one's.
        std::string Error;
        EXPECT_FALSE(ParseDVDAddress(Text, A, Error)) << Text;
        EXPECT_FALSE(Error.empty()) << Text;
    }
}
