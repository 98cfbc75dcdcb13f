/*
 * Exercises video plug-ins loaded from shared libraries, from a bare plug-in chain up to the hooks
 * of a transcoding task. The first tests build a chain directly with AddPlugin, run a picture
 * through it and release it; the later ones reach the same plug-ins through the vhook option of
 * TCustomFFmpeg. Results are read from return codes, captured log records, luma values and the
 * test library's own exported functions. That library keeps its state across tests in one process,
 * so a plug-in must have been added before its state is queried, and its release counter is
 * meaningful only as a difference.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EngineFixture.h"
#include "convert/FramePicture.h"
#include "support/LogCapture.h"
#include "transcoder/FFmpeg.h"
#include "transcoder/FrameHook.h"

using namespace corvane;
using namespace corvane::testing;

namespace {

std::string Lib(const std::string& Name) {
    return std::string(CORVANE_TEST_LIB_DIR) + "/lib" + Name + ".so";
}

// What the test plug-in tells about itself (its library is loaded once, so this is the plug-ins' own state).
template <class T>
T Ask(const std::string& Library, const char* Name) {
    // RTLD_NOLOAD yields a handle only if the library is already in the process, so the query
    // cannot load a fresh copy with blank state. The handle adds a reference that dlclose drops
    // again; the returned function pointer stays valid because something else still holds the
    // library.
    void* Module = dlopen(Library.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(Module, nullptr) << Library << " is not loaded";
    T Fn = reinterpret_cast<T>(dlsym(Module, Name));
    dlclose(Module);
    return Fn;
}
// The plug-in's text is copied into a string at once, so a later Configure call cannot change a
// result already taken.
std::string LastArgs() {
    return Ask<const char* (*)()>(Lib("testvhook"), "TestHookLastArgs")();
}
int Releases() {
    return Ask<int (*)()>(Lib("testvhook"), "TestHookReleases")();
}

class FrameHook : public EngineTest {};

TEST_F(FrameHook, AddPluginResults) {
    std::vector<std::string> TooMany{Lib("testvhook")};
    // The path stays first and is followed by FRAMEHOOK_MAX_ARGS + 1 copies of "1".
    TooMany.resize(FRAMEHOOK_MAX_ARGS + 2, "1");
    const struct {
        std::vector<std::string> Argv;
        int Result;
        std::string Logged;  // start of the library's message
    } Cases[] = {
        {{}, -2, ""},
        {{"/nonexistent/libfx.so"}, -1, "/nonexistent/libfx.so: cannot open shared object file"},
        {{Lib("testvhook_noprocess")},
         -2,
         "Failed to find Process entrypoint in " + Lib("testvhook_noprocess")},
        {{Lib("testvhook_noconfigure"), "a"},
         -2,
         "Failed to find Configure entrypoint in " + Lib("testvhook_noconfigure")},
        {{Lib("testvhook"), "fail"}, AVERROR(EINVAL), "Failed to Configure " + Lib("testvhook")},
        {TooMany, AVERROR(E2BIG), "Too many arguments for " + Lib("testvhook") + " (at most 63)"},
        {{Lib("testvhook_noconfigure")}, 0, ""},
        {{Lib("testvhook"), "0", "0", "8", "8"}, 0, ""},
    };
    // Each case gets a new chain and log capture, so a rejected plug-in must leave its chain
    // empty. The library without Configure appears twice: it is refused with an argument and
    // accepted without one.
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Argv.empty() ? "no arguments" : C.Argv[0] + " +" + std::to_string(C.Argv.size() - 1));
        TLogCapture Log;
        TFrameHookChain Chain;
        EXPECT_EQ(AddPlugin(Chain, C.Argv), C.Result);
        EXPECT_EQ(Chain.Count(), C.Result == 0 ? 1u : 0u);
        // An empty expected text counts as found from the start, so those cases do not check that
        // the log stayed silent.
        bool Found = C.Logged.empty();
        // rfind with position 0 matches only at the start of the text, which leaves the rest of
        // the message free to vary.
        for (const TLogRecord& R : Log.Records) Found |= R.Level == llError && R.Text.rfind(C.Logged, 0) == 0;
        EXPECT_TRUE(Found) << "expected a message starting with: " << C.Logged;
    }
}

// Pictures pass through every plug-in of the chain in order; releasing frees each context once.
TEST_F(FrameHook, ChainProcessesPicturesAndReleases) {
    TFrameHookChain Chain;
    ASSERT_EQ(AddPlugin(Chain, {Lib("testvhook"), "0", "0", "8", "8"}), 0);
    // The arguments are x, y, width and height, so this region covers columns 4 to 11 and overlaps
    // the first one in columns 4 to 7.
    ASSERT_EQ(AddPlugin(Chain, {Lib("testvhook"), "4", "0", "8", "8"}), 0);
    ASSERT_EQ(AddPlugin(Chain, {Lib("testvhook_noconfigure")}), 0);  // the whole picture, no context
    TFramePtr F = NewPicture(AV_PIX_FMT_YUV420P, 32, 16, 100);
    // Inverting turns luma v into 255 - v: 100 becomes 155, and a second pass restores 100. An odd
    // number of passes therefore reads 155 and an even number 100.
    ProcessPlugins(Chain, PictureOfFrame(F.get()), AV_PIX_FMT_YUV420P, 32, 16, 0);
    // x 0-3: inverted twice; 4-7: three times; 8-11: twice; beyond: once.
    EXPECT_EQ(LumaAt(F->data, F->linesize, 1, 1), 100);
    EXPECT_EQ(LumaAt(F->data, F->linesize, 5, 1), 155);
    // Row 7 is the last row inside the 8-row regions, which pins their lower edge together with
    // the check of row 8.
    EXPECT_EQ(LumaAt(F->data, F->linesize, 10, 7), 100);
    EXPECT_EQ(LumaAt(F->data, F->linesize, 20, 12), 155);
    EXPECT_EQ(LumaAt(F->data, F->linesize, 5, 8), 155);  // below both regions

    // Earlier tests may already have raised the counter, so only the increase is compared.
    const int Before = Releases();
    ReleasePlugins(Chain);
    EXPECT_TRUE(Chain.Empty());
    EXPECT_EQ(Releases(), Before + 2);  // the library without Configure counts its own
}

// "vhook" splits its value at "|" when it has one, else at blanks.
TEST_F(FrameHook, VhookOptionSplitsTheValue) {
    const std::string Path = Lib("testvhook");
    const struct {
        std::string Value;
        std::string Args;
    } Cases[] = {
        {Path + "|a b", "2|63|" + Path + "|a b"},
        {Path + " a  b", "3|63|" + Path + "|a|b"},
        {Path + "||x|", "2|63|" + Path + "|x"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Value);
        TCustomFFmpeg Task;
        EXPECT_EQ(Task.VideoHookOption(C.Value), 0);
        EXPECT_EQ(LastArgs(), C.Args);
        EXPECT_TRUE(Task.PluginsPresent);
        EXPECT_EQ(Task.Plugins.Count(), 1u);
    }
}

TEST_F(FrameHook, VhookFailureIsFatal) {
    TLogCapture Log;
    TCustomFFmpeg Task;
    Task.BuildOptionTable();
    TFileOptionScope Scope(Task);
    try {
        // The inner quotes keep the path and its argument together as one option value; the error
        // text shows that value without them.
        Task.ParseFileOptions(Scope.Context(), "-vhook \"/nonexistent/libfx.so a\"", "output file", "");
        FAIL() << "no exception";
    } catch (const FFmpegException& E) {
        EXPECT_STREQ(E.what(), "Failed to add video hook function: /nonexistent/libfx.so a");
    }
    EXPECT_EQ(Task.LastErrorText, "Failed to add video hook function: /nonexistent/libfx.so a");
    EXPECT_FALSE(Task.PluginsPresent);
}

// A decoded picture meets the frame input hook first, then the video input
// hook or, without one, the plug-ins.
TEST_F(FrameHook, InputHooksRunInOrder) {
    for (bool WithVideoHook : {false, true}) {
        SCOPED_TRACE(WithVideoHook ? "with a video input hook" : "plug-ins");
        TCustomFFmpeg Task;
        Task.BuildOptionTable();
        TFileOptionScope Scope(Task);
        // The plug-in is set up in both rounds, so an untouched picture in the video hook round
        // proves that the plug-ins were skipped.
        ASSERT_EQ(Task.ParseFileOptions(Scope.Context(), "-vhook \"" + Lib("testvhook") + " 0 0 4 4\"",
                                        "output file", ""),
                  0);
        std::vector<std::string> Calls;
        Task.OnFrameInputHook = [&](TObject* Sender, TAVPicture* P, int PixFmt, int Number, int W, int H,
                                    int64_t Pts) {
            EXPECT_EQ(Sender, &Task);
            // Luma is recorded at call time: 30 shows that the plug-ins have not inverted the
            // picture yet.
            Calls.push_back("frame " + std::to_string(P->data[0][0]) + " " + std::to_string(Number) + " " +
                            std::to_string(W) + "x" + std::to_string(H) + " " + std::to_string(Pts) + " " +
                            av::av_get_pix_fmt_name(AVPixelFormat(PixFmt)));
            P->data[0] = nullptr;  // only the pixels are the handler's
        };
        if (WithVideoHook)
            Task.OnVideoInputHook = [&](TObject*, TBitmap* B, int Number, int64_t, bool& WriteBack, bool&) {
                Calls.push_back("video " + std::to_string(B->Width()) + " " + std::to_string(Number));
                WriteBack = false;
            };
        EXPECT_TRUE(Task.HasInputHooks());
        TFramePtr F = NewPicture(AV_PIX_FMT_YUV420P, 16, 16, 30);
        TCodecContextPtr Dec = PictureContext(AV_PIX_FMT_YUV420P, 16, 16);
        Task.RunInputHooks(PictureOfFrame(F.get()), TPictureLayout::Of(Dec.get()), 7, 280000);
        std::vector<std::string> Expected{"frame 30 7 16x16 280000 yuv420p"};
        if (WithVideoHook) Expected.push_back("video 16 7");
        EXPECT_EQ(Calls, Expected);
        // Pixel (0, 0) lies in the plug-in's 4x4 region, so it becomes 255 - 30 = 225 without a
        // video hook. With one, WriteBack is false and 30 remains.
        EXPECT_EQ(LumaAt(F->data, F->linesize, 0, 0), WithVideoHook ? 30 : 225);
    }
}

}  // namespace
