/*
 * Takes the process-wide FFLoader through loading, failing and unloading, and checks its answers,
 * its error texts and the av:: function pointers it binds. Failures come from a fake format
 * library without av_read_frame, put in place by a file name override or by a folder on the
 * library path. As the cases share one loader, the fixture clears its state after each of them.
 * The successful loads need the real libraries installed on the system.
 */
#include <corvane/FFLoad.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "base/AVCodecStubs.h"
#include "base/AVFormatStubs.h"
#include "base/LibAVHolders.h"

using namespace corvane;

namespace {

// Built from the same entry list as the real binding, but with av_read_frame renamed, so just that
// lookup fails.
const std::string FakeFormat = std::string(CORVANE_TEST_LIB_DIR) + "/libfakeavformat.so";

// Every test starts and ends with nothing loaded and no overrides.
class Loader : public ::testing::Test {
  protected:
    // Runs after a failed ASSERT too, so a test that stops halfway does not leave its libraries or
    // overrides to the next one.
    void TearDown() override {
        FFLoader.UnloadLibs(AllLibraries);
        for (int L = 0; L < FFLibraryCount; ++L) FFLoader.SetFileNameOverride(TFFLibrary(L), "");
        FFLoader.SetLibraryPath("");
    }
};

}  // namespace

TEST_F(Loader, FileNamesCarryTheMajorVersionOfTheHeaders) {
    // These numbers are written out on purpose of the check: building against headers with other
    // major versions means changing them here.
    EXPECT_EQ(FFLoader.LibraryFileName(libAVCodec), "libavcodec.so.59");
    EXPECT_EQ(FFLoader.LibraryFileName(libAVUtil), "libavutil.so.57");
    EXPECT_EQ(FFLoader.LibraryFileName(libAVFilter), "libavfilter.so.8");
    EXPECT_EQ(FFLoader.LibraryFileName(libSwResample), "libswresample.so.4");
    EXPECT_EQ(FFLoader.LibraryFileName(libSwScale), "libswscale.so.6");
    FFLoader.SetFileNameOverride(libAVFormat, "/opt/x/libmyformat.so");
    // An override is returned as it stands, folder included.
    EXPECT_EQ(FFLoader.LibraryFileName(libAVFormat), "/opt/x/libmyformat.so");
}

TEST_F(Loader, LoadsTheSystemLibrariesAndOpensAFixture) {
    FFLoader.SetLibraryPath("/nonexistent/LibAV");  // holds no copy: the default search finds them
    ASSERT_TRUE(FFLoader.LoadLibs(AllLibraries)) << FFLoader.LastErrorText();
    EXPECT_TRUE(FFLoader.LibsLoaded(AllLibraries));
    EXPECT_NO_THROW(FFLoader.CheckLibs(DecoderLibraries));
    ASSERT_NE(av::avformat_open_input, nullptr);

    // Must be null, so that avformat_open_input allocates the context itself.
    AVFormatContext* Raw = nullptr;
    const std::string File = std::string(CORVANE_FIXTURE_DIR) + "/clip.mp4";
    ASSERT_EQ(av::avformat_open_input(&Raw, File.c_str(), nullptr, nullptr), 0);
    // The holder takes over after the open has succeeded; from here a failing ASSERT still closes
    // the input.
    TInputFormatPtr Input(Raw);
    ASSERT_GE(av::avformat_find_stream_info(Input.get(), nullptr), 0);
    ASSERT_EQ(Input->nb_streams, 2u);
    EXPECT_EQ(Input->streams[0]->codecpar->codec_id, AV_CODEC_ID_H264);
    EXPECT_EQ(Input->streams[0]->codecpar->width, 320);
    EXPECT_EQ(Input->streams[1]->codecpar->codec_id, AV_CODEC_ID_AAC);
    // The duration counts in units of AV_TIME_BASE, a millionth of a second, so about 2000000 is
    // expected.
    EXPECT_NEAR(Input->duration / double(AV_TIME_BASE), 2.0, 0.1);
    EXPECT_STREQ(av::avcodec_get_name(AV_CODEC_ID_H264), "h264");
    // Loading again changes nothing and succeeds.
    EXPECT_TRUE(FFLoader.Load(libAVCodec));
}

TEST_F(Loader, MissingExportNamesTheFunctionAndLeavesNothingLoaded) {
    FFLoader.SetFileNameOverride(libAVFormat, FakeFormat);
    EXPECT_FALSE(FFLoader.Load(libAVFormat));
    // rfind with position 0 matches only at the start, so this is a prefix test. What follows the
    // prefix is left open.
    EXPECT_EQ(FFLoader.LastErrorText().rfind("Load function av_read_frame@" + FakeFormat + " error: ", 0), 0u)
        << FFLoader.LastErrorText();
    EXPECT_FALSE(FFLoader.Loaded(libAVFormat));
    // The names bound before the missing one were cleared again.
    EXPECT_EQ(av::av_codec_get_id, nullptr);
    EXPECT_EQ(av::avformat_open_input, nullptr);
}

TEST_F(Loader, LoadLibsRollsBackMembersLoadedEarlier) {
    // Loaded by a call of its own, before the set is asked for. The failing LoadLibs below unloads
    // it all the same, so a caller cannot count on earlier loads surviving.
    ASSERT_TRUE(FFLoader.Load(libAVCodec));
    FFLoader.SetFileNameOverride(libAVFormat, FakeFormat);
    EXPECT_FALSE(FFLoader.LoadLibs({libAVCodec, libAVFormat}));
    EXPECT_FALSE(FFLoader.Loaded(libAVCodec));
    EXPECT_EQ(av::avcodec_open2, nullptr);
    EXPECT_NE(FFLoader.LastErrorText().find("av_read_frame"), std::string::npos);
}

TEST_F(Loader, MissingFileIsReportedWithTheFolderTried) {
    FFLoader.SetFileNameOverride(libSwScale, "libcorvane-does-not-exist.so.1");
    FFLoader.SetLibraryPath("/opt/nowhere");
    EXPECT_FALSE(FFLoader.Load(libSwScale));
    // The reported path is the library path joined with the overriding file name.
    EXPECT_EQ(
        FFLoader.LastErrorText().rfind("Load library /opt/nowhere/libcorvane-does-not-exist.so.1 error: ", 0),
        0u)
        << FFLoader.LastErrorText();
    EXPECT_FALSE(FFLoader.Loaded(libSwScale));
}

TEST_F(Loader, LibraryPathIsTriedBeforeTheDefaultSearch) {
    // A folder holding a (broken) copy of the format library under its real name.
    auto Folder = std::filesystem::temp_directory_path() / "corvane-libav";
    std::filesystem::create_directories(Folder);
    // The copy needs the exact name the loader looks for, major version included, or the folder
    // would be passed over.
    std::filesystem::copy_file(FakeFormat, Folder / "libavformat.so.59",
                               std::filesystem::copy_options::overwrite_existing);
    FFLoader.SetLibraryPath(Folder.string());
    // A copy that is found but lacks a function ends the load: the loader does not go on to the
    // system's good copy. The function name in the error shows that the folder's file was opened.
    EXPECT_FALSE(FFLoader.Load(libAVFormat));
    EXPECT_NE(FFLoader.LastErrorText().find("av_read_frame@libavformat.so.59"), std::string::npos)
        << FFLoader.LastErrorText();
    // Without the folder the system's copy binds.
    FFLoader.SetLibraryPath("");
    EXPECT_TRUE(FFLoader.Load(libAVFormat)) << FFLoader.LastErrorText();
    std::filesystem::remove_all(Folder);
}

TEST_F(Loader, CheckLibsNamesTheFirstMissingLibrary) {
    ASSERT_TRUE(FFLoader.Load(libAVCodec));
    try {
        FFLoader.CheckLibs(DecoderLibraries);
        // FAIL returns from the test, so a missing exception cannot slip through to the checks
        // below.
        FAIL() << "no error raised";
    } catch (const ELibraryNotLoaded& E) {
        EXPECT_STREQ(E.what(), "Library avformat not loaded.");
    }
    EXPECT_FALSE(FFLoader.LibsLoaded(DecoderLibraries));
}

TEST_F(Loader, EmptySetIsAProgrammingError) {
    // An empty set is refused with an exception instead of counting as trivially loaded.
    EXPECT_THROW(FFLoader.LoadLibs({}), std::logic_error);
    EXPECT_THROW(FFLoader.LibsLoaded({}), std::logic_error);
    EXPECT_THROW(FFLoader.UnloadLibs({}), std::logic_error);
}

TEST_F(Loader, HelpersOfTheBindingUnits) {
    ASSERT_TRUE(FFLoader.LoadLibs(DecoderLibraries));
    EXPECT_EQ(TimestampText(AV_NOPTS_VALUE), "NOPTS");
    EXPECT_EQ(TimestampText(-1234), "-1234");
    EXPECT_EQ(TimestampTimeText(AV_NOPTS_VALUE, {1, 90000}), "NOPTS");
    // 135000 ticks of 1/90000 second are 1.5 seconds; the next line shows that a third is cut to
    // six digits.
    EXPECT_EQ(TimestampTimeText(135000, {1, 90000}), "1.5");
    EXPECT_EQ(TimestampTimeText(1, {1, 3}), "0.333333");
    EXPECT_EQ(LibraryErrorText(AVERROR(ENOENT)), "No such file or directory");
    EXPECT_EQ(LibraryErrorText(AVERROR_EOF), "End of file");

    AVStream Stream{};
    AVCodecParameters Parameters{};
    Stream.codecpar = &Parameters;
    Parameters.sample_aspect_ratio = {4, 3};
    // 0/1 means the stream has no ratio, so the 4:3 of the codec parameters is the answer.
    Stream.sample_aspect_ratio = {0, 1};
    EXPECT_EQ(av_cmp_q(GuessSampleAspectRatio(nullptr, &Stream, nullptr), AVRational{4, 3}), 0);
    Stream.sample_aspect_ratio = {32, 24};  // reduced
    AVRational R = GuessSampleAspectRatio(nullptr, &Stream, nullptr);
    // 32/24 divided by 8 is 4/3. The parts are compared one by one because av_cmp_q would also
    // accept the unreduced ratio.
    EXPECT_EQ(R.num, 4);
    EXPECT_EQ(R.den, 3);
    Stream.sample_aspect_ratio = {-1, 3};  // not positive: falls back to the frame
    AVFrame Frame{};
    Frame.sample_aspect_ratio = {16, 15};
    // The codec parameters still say 4:3, so this also shows that the frame's ratio goes before
    // theirs.
    EXPECT_EQ(av_cmp_q(GuessSampleAspectRatio(nullptr, &Stream, &Frame), AVRational{16, 15}), 0);
    EXPECT_EQ(GuessSampleAspectRatio(nullptr, nullptr, nullptr).num, 0);
}
