#include <corvane/FFLoad.h>
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "base/MediaOpener.h"
#include "base/UnicodeProtocol.h"

using namespace corvane;
using namespace corvane::test;

namespace {

// The libraries are loaded (so the protocol is registered) and the code page is
// plain ASCII ("C" locale): every non-ASCII name is out of its reach.
class UnicodeProtocol : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(FFLoader.LoadLibs(DecoderLibraries)) << FFLoader.LastErrorText();
        ASSERT_TRUE(Locale.Applied());
    }
    void TearDown() override { RegisterUnicodeProtocol(); }
    TLocaleGuard Locale{"C"};
};

}  // namespace

TEST_F(UnicodeProtocol, ImageNamesFollowTheExtensionTable) {
    const struct {
        const char* Name;
        bool Image;
    } Cases[] = {
        {"/a/b.png", true},       {"/a/b.JPG", true},        {"/a/b.Jpeg", true},    {"/a/b.mpg1-img", true},
        {"/a/b.y", true},         {"/a/b.xwd", true},        {"/a/b.avi", false},    {"/a/b.mp4", false},
        {"/a/b", false},          {"/a.png/b", false},       {"/a/b.png.gz", false}, {"/a/b.pngx", false},
        {"http://h/x.jpg", true}, {"/a/img-%03d.tif", true},
    };
    for (const auto& C : Cases) EXPECT_EQ(IsImageFileName(C.Name), C.Image) << C.Name;
}

TEST_F(UnicodeProtocol, NamesForTheLibraries) {
    ASSERT_TRUE(UnicodeProtocolAvailable());
    const struct {
        const char* Name;
        const char* Library;
    } Cases[] = {
        // Not an image: UTF-8 whatever it holds.
        {"/v/cl\xC3\xA9.avi", "/v/cl\xC3\xA9.avi"},
        // An image the code page can hold goes in the code page.
        {"/p/img-%03d.png", "/p/img-%03d.png"},
        // One it cannot hold is wrapped.
        {"/p/im\xC3\xA9-%03d.png", "unicode:utf8:/p/im\xC3\xA9-%03d.png"},
        // A URL of a known protocol is never wrapped, only converted.
        {"http://h/\xC3\xA9.jpg", "http://h/?.jpg"},
        {"udp://h/\xC3\xA9.jpg", "udp://h/?.jpg"},
        // The scheme must match exactly, in case too.
        {"HTTP://h/\xC3\xA9.jpg", "unicode:utf8:HTTP://h/\xC3\xA9.jpg"},
        {"file:/p/\xC3\xA9.png", "unicode:utf8:file:/p/\xC3\xA9.png"},
    };
    for (const auto& C : Cases) EXPECT_EQ(FileNameToLibrary(C.Name), C.Library) << C.Name;

    EXPECT_TRUE(NeedsUnicodeProtocol("/p/\xC3\xA9.avi"));
    EXPECT_FALSE(NeedsUnicodeProtocol("/p/e.avi"));
    EXPECT_FALSE(NeedsUnicodeProtocol("tcp://h/\xC3\xA9"));
}

TEST_F(UnicodeProtocol, WithoutTheProtocolImageNamesLoseWhatTheCodePageCannotHold) {
    UnregisterUnicodeProtocol();
    EXPECT_FALSE(UnicodeProtocolAvailable());
    EXPECT_FALSE(HasAddressHandler("unicode:utf8:/p/x.png"));
    EXPECT_EQ(FileNameToLibrary("/p/im\xC3\xA9-%03d.png"), "/p/im?-%03d.png");
    // Wrapped texts are then no longer unwrapped either.
    EXPECT_EQ(FileNameFromLibrary("unicode:utf8:/p/a.png"), "unicode:utf8:/p/a.png");
}

TEST_F(UnicodeProtocol, InAUTF8LocaleNothingIsWrapped) {
    TLocaleGuard UTF8("C.UTF-8");
    ASSERT_TRUE(UTF8.Applied());
    EXPECT_EQ(FileNameToLibrary("/p/im\xC3\xA9-%03d.png"), "/p/im\xC3\xA9-%03d.png");
}

TEST_F(UnicodeProtocol, NamesFromTheLibraries) {
    EXPECT_EQ(FileNameFromLibrary("unicode:utf8:/p/im\xC3\xA9-%03d.png"), "/p/im\xC3\xA9-%03d.png");
    // Without an image extension the prefix stays.
    EXPECT_EQ(FileNameFromLibrary("unicode:utf8:/p/\xC3\xA9.avi"), "unicode:utf8:/p/\xC3\xA9.avi");
    EXPECT_EQ(FileNameFromLibrary("/p/\xC3\xA9.avi"), "/p/\xC3\xA9.avi");
    EXPECT_EQ(FileNameFromLibrary("/p/img.png"), "/p/img.png");
    // The prefix alone is no wrapped name.
    EXPECT_EQ(FileNameFromLibrary("unicode:utf8:"), "unicode:utf8:");
}

TEST_F(UnicodeProtocol, NamesThatDoNotFitTheRoomAreRefused) {
    const std::string Fits = "/" + std::string(MaxLibraryNameLength - 5, 'a') + ".avi";
    ASSERT_EQ(Fits.size(), MaxLibraryNameLength);
    EXPECT_EQ(FileNameToLibrary(Fits), Fits);
    EXPECT_THROW(FileNameToLibrary(Fits + "x"), EFileNameTooLong);
    // The wrapping itself can push a name over.
    const std::string Image = "/" + std::string(MaxLibraryNameLength - 10, 'a') + "\xC3\xA9.png";
    ASSERT_LE(Image.size(), MaxLibraryNameLength);
    try {
        FileNameToLibrary(Image);
        FAIL() << "a wrapped name beyond the room was accepted";
    } catch (const EFileNameTooLong& E) {
        EXPECT_NE(std::string(E.what()).find("too long"), std::string::npos) << E.what();
    }
}

TEST_F(UnicodeProtocol, RegisteringAgainKeepsOneProtocol) {
    EXPECT_TRUE(RegisterUnicodeProtocol());
    EXPECT_TRUE(RegisterUnicodeProtocol());
    UnregisterUnicodeProtocol();
    EXPECT_FALSE(HasAddressHandler("unicode:utf8:/p/x.png"));
}

TEST_F(UnicodeProtocol, TheLoaderRegistersItWithTheFormatLibrary) {
    FFLoader.Unload(libAVFormat);
    EXPECT_FALSE(UnicodeProtocolAvailable());
    ASSERT_TRUE(FFLoader.Load(libAVFormat));
    EXPECT_TRUE(UnicodeProtocolAvailable());
    EXPECT_TRUE(HasAddressHandler("unicode:utf8:/p/x.png"));
}

TEST_F(UnicodeProtocol, FileOperations) {
    TTempDir Dir;
    const std::string Name = Dir / "d\xC3\xA9j\xC3\xA0.bin";
    const std::string Url = std::string(UnicodeProtocolPrefix) + Name;

    TUnicodeFile File;
    EXPECT_EQ(File.Open(Url, AVIO_FLAG_READ), -2);                                             // missing
    EXPECT_LT(File.Open(std::string(UnicodeProtocolPrefix) + Dir.Path(), AVIO_FLAG_READ), 0);  // a folder

    ASSERT_EQ(File.Open(Url, AVIO_FLAG_WRITE), 0);
    const uint8_t Data[] = "0123456789";
    EXPECT_EQ(File.Write(Data, 10), 10);
    EXPECT_EQ(File.Read(const_cast<uint8_t*>(Data), 1), -1);  // write-only
    EXPECT_EQ(File.Close(), 0);
    EXPECT_EQ(ReadWholeFile(Name), "0123456789");

    // Reading never empties the file.
    ASSERT_EQ(File.Open(Url, AVIO_FLAG_READ), 0);
    EXPECT_EQ(File.Seek(0, AVSEEK_SIZE), 10);
    uint8_t Buf[16] = {0};
    EXPECT_EQ(File.Read(Buf, 4), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(Buf), 4), "0123");
    EXPECT_EQ(File.Seek(2, 1), 6);   // from the current position
    EXPECT_EQ(File.Seek(-3, 2), 7);  // from the end
    EXPECT_EQ(File.Read(Buf, 16), 3);
    EXPECT_EQ(File.Read(Buf, 16), 0);    // the end
    EXPECT_EQ(File.Seek(1, 0), 1);       // from the start
    EXPECT_EQ(File.Seek(0, 7), -1);      // no such origin
    EXPECT_EQ(File.Write(Data, 1), -1);  // read-only
    EXPECT_EQ(File.Close(), 0);
    EXPECT_EQ(ReadWholeFile(Name), "0123456789");

    // Read and write: the file is emptied first.
    ASSERT_EQ(File.Open(Url, AVIO_FLAG_READ_WRITE), 0);
    EXPECT_EQ(File.Seek(0, AVSEEK_SIZE), 0);
    EXPECT_EQ(File.Write(Data, 3), 3);
    EXPECT_EQ(File.Seek(0, 0), 0);
    EXPECT_EQ(File.Read(Buf, 16), 3);
    EXPECT_EQ(File.Close(), 0);
    EXPECT_EQ(ReadWholeFile(Name), "012");
}
