// A task whose inputs and outputs are opened from option texts, as the encoder
// component opens them, with the outputs written into a folder of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/LogCapture.h"
#include "transcoder/TaskFixture.h"

namespace corvane::testing {

inline std::string Fixture(const std::string& Name) {
    return std::string(CORVANE_FIXTURE_DIR) + "/" + Name;
}

// TTask: the setup layer alone (TTestTask) or the engine (TCustomFFmpeg).
template <class TTask>
class TSetupOf : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(FFLoader.LoadLibs(EncoderLibraries)) << FFLoader.LastErrorText();
    }
    void SetUp() override {
        const auto* Info = ::testing::UnitTest::GetInstance()->current_test_info();
        Dir = std::filesystem::path(CORVANE_ARTIFACT_DIR) / "setup" /
              (std::string(Info->test_suite_name()) + "." + Info->name());
        std::filesystem::remove_all(Dir);
        std::filesystem::create_directories(Dir);
    }

    // Opens an input; its index or the negative result.
    int In(const std::string& File, const std::string& Options = {}) {
        TFileOptionScope Scope(Task);
        return Task.OpenInputFile(Scope.Context(), Options, File, {});
    }
    // Opens an output in the test's folder; its index or the negative result.
    int Out(const std::string& Name, const std::string& Options = {}, bool Join = false) {
        TFileOptionScope Scope(Task);
        return Task.OpenOutputFile(Scope.Context(), Options, Join, Path(Name), {});
    }
    std::string Path(const std::string& Name) const { return (Dir / Name).string(); }
    // A new task in place of the one the test used so far.
    void NewTask() {
        Task.~TTask();
        new (&Task) TTask();
    }

    // The message of the FFmpegException that Call raises; empty when none.
    template <class F>
    static std::string Raised(F&& Call) {
        try {
            Call();
        } catch (const FFmpegException& E) {
            return E.what();
        }
        return {};
    }

    TOutputStream& OutStream(int Index) { return *Task.OutputStreams[Index]; }
    TInputStream& InStream(int Index) { return *Task.InputStreams[Index]; }
    AVCodecContext* Enc(int Index) { return Task.OutputStreams[Index]->CodecContext.get(); }

    TLogCapture Log{llDebug};
    TTask Task;
    std::filesystem::path Dir;
};

using TSetup = TSetupOf<TTestTask>;

}  // namespace corvane::testing
