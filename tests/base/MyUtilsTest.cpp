/*
 * Tests the small helpers for sizes, files, text and library loading, and the timeouts a
 * TFFBaseComponent starts with. The loading tests first get a module handle from
 * LoadLibraryFromFolder; where they need a function, BindEntryPoint then fills a pointer from that
 * handle. The timeouts depend on whether a debugger traces the process, so one test forks a child
 * and has it traced.
 */
#include <corvane/Component.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "base/MyUtils.h"

using namespace corvane;

// A unit is left when its limit is passed, not when it is reached: 1024 stays "1024 Byte", while
// 1025 / 1024 is just over 1 and prints as "1.00 KB".
TEST(MyUtils, SizeToTextAtItsBoundaries) {
    EXPECT_EQ(SizeToText(0), "0 Byte");
    EXPECT_EQ(SizeToText(1024), "1024 Byte");
    EXPECT_EQ(SizeToText(1025), "1.00 KB");
    EXPECT_EQ(SizeToText(1048576), "1024.00 KB");
    EXPECT_EQ(SizeToText(1048577), "1.00 MB");
    EXPECT_EQ(SizeToText(1073741824), "1024.00 MB");
    EXPECT_EQ(SizeToText(1073741825), "1.00 GB");
    EXPECT_EQ(SizeToText(5368709120), "5.00 GB");
}

TEST(MyUtils, GetFileSize64) {
    auto Dir = std::filesystem::temp_directory_path() / "corvane-size";
    std::filesystem::create_directories(Dir);
    std::ofstream(Dir / "empty").close();
    // The temporary stream closes at the end of the statement, so the five bytes are written out
    // before the size is asked.
    std::ofstream(Dir / "five") << "12345";
    EXPECT_EQ(GetFileSize64((Dir / "empty").string()), 0);
    EXPECT_EQ(GetFileSize64((Dir / "five").string()), 5);
    EXPECT_EQ(GetFileSize64((Dir / "missing").string()), -1);
    EXPECT_GE(GetFileSize64(Dir.string()), 0);  // a directory entry counts
    std::filesystem::remove_all(Dir);
}

// The last argument says whether the piece and its delimiter are cut from the text. Without a
// delimiter the whole text is the piece, so cutting leaves nothing.
TEST(MyUtils, SplitAt) {
    std::string Text = "one\ntwo\nthree";
    EXPECT_EQ(SplitAt(Text, "\n", true), "one");
    EXPECT_EQ(Text, "two\nthree");

    std::string Kept = "key=value";
    EXPECT_EQ(SplitAt(Kept, "=", false), "key");
    EXPECT_EQ(Kept, "key=value");

    std::string NoDelimiter = "whole";
    EXPECT_EQ(SplitAt(NoDelimiter, ",", true), "whole");
    EXPECT_EQ(NoDelimiter, "");
}

TEST(MyUtils, ExeFolderHoldsTheProgram) {
    std::string Folder = ExeFolder();
    ASSERT_FALSE(Folder.empty());
    EXPECT_EQ(Folder.back(), '/');
    EXPECT_EQ(ExeFileName().rfind(Folder, 0), 0u);
    EXPECT_TRUE(std::filesystem::exists(ExeFileName()));
}

TEST(LoadLibraryFromFolder, FolderWithoutTheFileFallsBackToTheDefaultSearch) {
    std::string Error;
    const TModule H = LoadLibraryFromFolder("/nonexistent-folder", "libavutil.so.57", Error);
    ASSERT_NE(H, nullptr) << Error;
}

TEST(LoadLibraryFromFolder, LibraryAndItsDependencyComeFromTheFolder) {
    std::string Error;
    // Neither library is on the default search path, and the first one carries no run path.
    EXPECT_EQ(LoadLibraryFromFolder("", "libcorvaneneedsdep.so", Error), nullptr);
    EXPECT_NE(Error, "");
    const TModule H = LoadLibraryFromFolder(CORVANE_TEST_LIB_DIR, "libcorvaneneedsdep.so", Error);
    ASSERT_NE(H, nullptr) << Error;
    int (*Value)() = nullptr;
    BindEntryPoint("libcorvaneneedsdep.so", H.get(), "corvane_value_through_dependency", false, Value);
    EXPECT_EQ(Value(), 43);
}

TEST(BindEntryPoint, MissingRequiredExportRaisesOptionalStaysEmpty) {
    std::string Error;
    const TModule H = LoadLibraryFromFolder(CORVANE_TEST_LIB_DIR, "libcorvanedep.so", Error);
    ASSERT_NE(H, nullptr) << Error;
    // Starts non-null and is never called, so the null check below proves that BindEntryPoint
    // wrote to it.
    void (*Missing)() = reinterpret_cast<void (*)()>(1);
    BindEntryPoint("libcorvanedep.so", H.get(), "no_such_export", true, Missing);
    EXPECT_EQ(Missing, nullptr);
    try {
        // With false the export is required, and the call has to throw before FAIL is reached.
        BindEntryPoint("libcorvanedep.so", H.get(), "no_such_export", false, Missing);
        FAIL() << "no error raised";
    } catch (const ELoadFunctionError& E) {
        EXPECT_EQ(std::string(E.what()).rfind("Load function no_such_export@libcorvanedep.so error: ", 0), 0u)
            << E.what();
        EXPECT_NE(std::string(E.what()).find("undefined symbol"), std::string::npos) << E.what();
    }
}

TEST(FFBaseComponent, DefaultsWithoutADebugger) {
    TFFBaseComponent Component;
    EXPECT_EQ(Component.Version(), "5.1b");
    EXPECT_EQ(Component.About(), "");
    // The tests do not run under a tracer unless someone debugs them.
    const int Expected = DebuggerPresent() ? 0 : 30000;
    EXPECT_EQ(Component.ReadTimeout(), Expected);
    EXPECT_EQ(Component.WriteTimeout(), Expected);
    TFFBaseComponent Second;
    EXPECT_EQ(Second.ReadTimeout(), Expected);
}

#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

TEST(FFBaseComponent, NoTimeoutsUnderADebugger) {
    pid_t Child = fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
        // The parent becomes this process's tracer, as a debugger would.
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(3);
        TFFBaseComponent First, Second;
        // Assertions in the child would not reach the parent's results, so the outcome travels as
        // the exit code: 0 for right, 1 for a wrong timeout, 3 for tracing refused. _exit skips
        // the exit handlers and buffered output copied from the parent.
        _exit(First.ReadTimeout() == 0 && First.WriteTimeout() == 0 && Second.ReadTimeout() == 0 ? 0 : 1);
    }
    int Status = 0;
    ASSERT_EQ(waitpid(Child, &Status, 0), Child);
    // A child killed by a signal has no exit code to read.
    ASSERT_TRUE(WIFEXITED(Status));
    EXPECT_EQ(WEXITSTATUS(Status), 0);
}
