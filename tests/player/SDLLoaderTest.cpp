// The SDL binding: loading, the process-wide list, and the environment the
// player leaves after initialising SDL.
#include <gtest/gtest.h>

#include <cstdlib>

#include "PlayerTestSupport.h"
#include "player/libsdl.h"
#include "support/LogCapture.h"

using namespace corvane;
using namespace corvane::test;

namespace {

const std::string TestLibs = CORVANE_TEST_LIB_DIR;

}  // namespace

TEST(SDLLoader, LibraryLackingOneNameHoldsNothing) {
    TSDLLoader Loader;
    EXPECT_FALSE(Loader.Load(TestLibs, "libfakesdl.so"));
    EXPECT_EQ(
        Loader.LastErrorText().rfind("Load function SDL_PushEvent@" + TestLibs + "/libfakesdl.so error: ", 0),
        0u)
        << Loader.LastErrorText();
    EXPECT_FALSE(Loader.Loaded());
    EXPECT_TRUE(Loader.LoadedPath().empty());
    // The names bound before the missing one are gone again.
    EXPECT_EQ(Loader.Entries().SDL_Init, nullptr);
    EXPECT_EQ(Loader.Entries().SDL_PeepEvents, nullptr);
    // Nothing of it stays on the process's list: the real library loads under that folder's name.
    TSDLLoader Other;
    EXPECT_TRUE(Other.Load(TestLibs, SDLLibraryName)) << Other.LastErrorText();
}

TEST(SDLLoader, MissingLibraryIsNamed) {
    TSDLLoader Loader;
    EXPECT_FALSE(Loader.Load("/nonexistent", "libnosuchsdl.so.0"));
    EXPECT_EQ(Loader.LastErrorText().rfind("Load library /nonexistent/libnosuchsdl.so.0 error: ", 0), 0u)
        << Loader.LastErrorText();
    EXPECT_FALSE(Loader.Loaded());
}

TEST(SDLLoader, RealLibraryOncePerFullName) {
    TSDLLoader First;
    ASSERT_TRUE(First.Load("/nonexistent/LibAV", SDLLibraryName)) << First.LastErrorText();
    EXPECT_EQ(First.LoadedPath(), "/nonexistent/LibAV/libSDL-1.2.so.0");
    EXPECT_EQ(First.Version().major, 1);
    EXPECT_EQ(First.Version().minor, 2);
    EXPECT_NE(First.Entries().SDL_VideoDriverName, nullptr);
    // SDL's environment access is the process's.
    EXPECT_EQ(First.Entries().SDL_getenv, &::getenv);
    // The same name again: nothing to do.
    EXPECT_TRUE(First.Load("/nonexistent/LibAV/", SDLLibraryName));

    TSDLLoader Second;
    EXPECT_FALSE(Second.Load("/nonexistent/libav", SDLLibraryName));
    EXPECT_EQ(Second.LastErrorText(),
              "/nonexistent/libav/libSDL-1.2.so.0 alreay loaded in another instance.");
    EXPECT_FALSE(Second.Loaded());
    First.Unload();
    EXPECT_EQ(First.Version().major, 0);
    EXPECT_TRUE(Second.Load("/nonexistent/libav", SDLLibraryName)) << Second.LastErrorText();
}

// SDL_WINDOWID is gone after the player initialised SDL, whether that worked
// or not; the drivers the player asks for are in the environment SDL read.
TEST(SDLLoader, EnvironmentAfterInitialisation) {
    TSDLDrivers Drivers;
    TRADedizi Player;
    ASSERT_TRUE(LoadPlayerLibraries(Player)) << Player.LastErrorText();
    const std::string Display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";

    struct TCase {
        TAudioDriver Audio;
        TVideoDriver Video;
        const char* AudioVariable;
        const char* YUVVariable;  // "": unset
        bool Opens;
        bool HasSound;
    };
    const TCase Cases[] = {
        {adDefault, vdDefault, "disk", "", true, true},   // the user's choice stays
        {adDefault, vdGDI, "disk", "0", false, false},    // X11 without a display fails
        {adWaveOut, vdDefault, "alsa", "", true, false},  // no sound card here: pictures only
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(static_cast<int>(C.Audio) * 10 + static_cast<int>(C.Video));
        Player.SetAudioDriver(C.Audio);
        Player.SetVideoDriver(C.Video);
        if (!C.Opens) ::unsetenv("DISPLAY");
        EXPECT_EQ(Player.Open(Fixture("clip.mp4"), 0x1234567, false), C.Opens) << Player.LastErrorText();
        if (!Display.empty()) ::setenv("DISPLAY", Display.c_str(), 1);
        EXPECT_EQ(std::getenv("SDL_WINDOWID"), nullptr);
        const char* Audio = std::getenv("SDL_AUDIODRIVER");
        EXPECT_STREQ(Audio ? Audio : "", C.AudioVariable);
        const char* YUV = std::getenv("SDL_VIDEO_YUV_HWACCEL");
        EXPECT_STREQ(YUV ? YUV : "", C.YUVVariable);
        if (C.Opens) {
            EXPECT_EQ(Player.AudioStreamIndex() >= 0, C.HasSound);
            EXPECT_EQ(Player.VideoStreamIndex(), 0);
        } else {
            EXPECT_EQ(
                Player.LastErrorText().rfind("Could not initialize SDL with ScreenHandle(19088743): ", 0), 0u)
                << Player.LastErrorText();
        }
        Player.Stop(true);
        // The video driver is the one the test chose again (the dummy's).
        Player.SetVideoDriver(vdDefault);
    }
}
