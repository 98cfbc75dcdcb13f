/*
 * Checks TFFLogger from the messages that go in to the records and file lines that come out.
 * Messages enter through Log and LogFmt or through the library's av_log, whose pieces are first
 * joined into lines; they leave through the OnLog handler, which the fixture stores in Records.
 * Only one placed logger may exist at a time, so the fixture makes one per test and destroys it
 * afterwards. libAVUtil has to be loaded before av_log is called. The last test replaces the
 * handler to check delivery from several threads.
 */
#include <corvane/FFLoad.h>
#include <corvane/FFLog.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <vector>

#include "base/AVUtilStubs.h"
#include "platform/Thread.h"

using namespace corvane;

namespace {

struct TRecord {
    TObject* Sender;
    TThreadID Thread;
    TLogLevel Level;
    std::string Text;
};

// A logger placed by the "application", collecting its records.
class Logger : public ::testing::Test {
  protected:
    // av::av_log is a pointer that the loader binds, so the library is loaded once before the
    // first test of the suite.
    static void SetUpTestSuite() { ASSERT_TRUE(FFLoader.Load(libAVUtil)) << FFLoader.LastErrorText(); }

    void SetUp() override {
        FLogger = std::make_unique<TFFLogger>();
        // Records then arrive in the thread that logs, before the call returns, so the tests can
        // look at Records at once and need no lock.
        FLogger->SetTriggerEventInMainThread(false);
        FLogger->SetOnLog(
            [this](TObject* Sender, TThreadID Thread, TLogLevel Level, const std::string& Text) {
                Records.push_back({Sender, Thread, Level, Text});
            });
    }
    // FLogger is declared before Records and would outlive it. Destroying it here keeps its
    // handler from reaching a vector that is gone.
    void TearDown() override { FLogger.reset(); }

    std::vector<std::string> Texts() const {
        std::vector<std::string> Result;
        for (const TRecord& R : Records) Result.push_back(R.Text);
        return Result;
    }

    std::unique_ptr<TFFLogger> FLogger;
    std::vector<TRecord> Records;
};

// The lambda runs once to fill the named fields and leaves the others zero. The inner one captures
// nothing, so it converts to the plain function pointer that AVClass wants.
const AVClass TesterClass = [] {
    AVClass C{};
    C.class_name = "tester";
    C.item_name = [](void*) -> const char* { return "tester"; };
    C.version = LIBAVUTIL_VERSION_INT;
    return C;
}();

struct TTesterContext {
    // av_log takes the first field of a context to be its AVClass pointer, so this must stay
    // first.
    const AVClass* Class = &TesterClass;
};

std::string Slurp(const std::filesystem::path& File) {
    std::ifstream In(File, std::ios::binary);
    std::stringstream S;
    S << In.rdbuf();
    return S.str();
}

}  // namespace

TEST(LogLevel, ConversionsBothWays) {
    // A value between two levels belongs to the one whose number it has already reached: 47 is
    // still verbose because debug starts at 48, and 7 is still panic because fatal starts at 8.
    // Values beyond either end go to the outermost level.
    const std::pair<int, TLogLevel> FromLibrary[] = {
        {-100, llQuiet}, {-8, llQuiet}, {-7, llPanic}, {-1, llPanic},   {0, llPanic},
        {7, llPanic},    {8, llFatal},  {16, llError}, {24, llWarning}, {32, llInfo},
        {47, llVerbose}, {48, llDebug}, {100, llDebug}};
    for (auto [Library, Level] : FromLibrary) EXPECT_EQ(LibraryToLogLevel(Library), Level) << Library;
    EXPECT_EQ(LogLevelToLibrary(llQuiet), -8);
    EXPECT_EQ(LogLevelToLibrary(llInfo), 32);
    EXPECT_EQ(LogLevelToLibrary(llDebug), 48);
    EXPECT_STREQ(LogLevelName(llWarning), "Warning");
}

TEST(LoggerInstance, OnlyOnePlacedLoggerInternalOneIsReplaced) {
    TFFLogger* Internal = FFLogger();
    EXPECT_TRUE(Internal->Internal());
    EXPECT_TRUE(Internal->Muted());  // nobody listens yet
    {
        TFFLogger Placed;
        // From here FFLogger() answers with Placed, and the Internal pointer is not used again.
        EXPECT_EQ(FFLogger(), &Placed);
        EXPECT_FALSE(Placed.Internal());
        EXPECT_EQ(Placed.LogLevel(), llInfo);
        try {
            TFFLogger Second;
            FAIL() << "a second logger was created";
        } catch (const std::logic_error& E) {
            EXPECT_STREQ(E.what(), "Allow creating only one instance of TFFLogger. (Src/FFLog)");
        }
        // The refused second logger must not have unseated the first one.
        EXPECT_EQ(FFLogger(), &Placed);
    }
    EXPECT_TRUE(FFLogger()->Internal());  // a new internal one once the placed logger is gone
}

// A logger is muted when it is inactive, or when it has neither a handler nor file logging
// switched on. The steps take these away and give them back one at a time.
TEST_F(Logger, MutedRule) {
    TFFLogger* L = FLogger.get();
    EXPECT_FALSE(L->Muted());
    L->SetActive(false);
    EXPECT_TRUE(L->Muted());
    L->Log(nullptr, llError, "dropped while inactive");
    L->SetActive(true);
    L->SetOnLog(nullptr);
    EXPECT_TRUE(L->Muted());
    L->SetLogFile("/tmp/corvane-muted.log");
    EXPECT_TRUE(L->Muted());  // a file name alone does not write
    L->SetLogToFile(true);
    EXPECT_FALSE(L->Muted());
    L->SetLogToFile(false);
    L->SetLogFile("");
    // The handler was still set when the message was logged, so only the inactive state can have
    // dropped it.
    EXPECT_TRUE(Records.empty());
}

TEST_F(Logger, ComponentMessagesAboveTheLevelAreDropped) {
    TObject Sender;
    FLogger->Log(&Sender, llInfo, "kept");
    // The logger starts at llInfo, and verbose lies beyond it; the error in the next line lies
    // well within.
    FLogger->Log(&Sender, llVerbose, "dropped");
    FLogger->LogFmt(&Sender, llError, "%s #%d", "formatted", 3);
    ASSERT_EQ(Texts(), (std::vector<std::string>{"kept", "formatted #3"}));
    EXPECT_EQ(Records[0].Sender, &Sender);
    EXPECT_EQ(Records[0].Thread, CurrentThreadID());
    EXPECT_EQ(Records[1].Level, llError);
}

TEST_F(Logger, LibraryLinesAreAssembledPerThreadWithThePrefixOnce) {
    TTesterContext Context;
    av::av_log(&Context, AV_LOG_INFO, "abc");
    // Without a line end the text is held back; the next piece completes it.
    EXPECT_TRUE(Records.empty());
    av::av_log(&Context, AV_LOG_INFO, "def\n");
    ASSERT_EQ(Records.size(), 1u);
    char Expected[128];
    // The prefix belongs to the start of a line, so "def" adds none, and no space follows the
    // bracket.
    std::snprintf(Expected, sizeof Expected, "[tester @ %p]abcdef", static_cast<void*>(&Context));
    EXPECT_EQ(Records[0].Text, Expected);
    // Lines from the library carry the logger itself as sender, not the library's context.
    EXPECT_EQ(Records[0].Sender, FLogger.get());
    EXPECT_EQ(Records[0].Level, llInfo);

    // One call with two line ends gives two records, both with the level of the call.
    av::av_log(nullptr, AV_LOG_WARNING, "two\nlines\n");
    EXPECT_EQ(Texts(), (std::vector<std::string>{Expected, "two", "lines"}));
    EXPECT_EQ(Records[2].Level, llWarning);
}

TEST_F(Logger, RepeatedLibraryLinesAreCounted) {
    for (int I = 0; I < 3; ++I) av::av_log(nullptr, AV_LOG_INFO, "thrice\n");
    av::av_log(nullptr, AV_LOG_INFO, "twice\n");
    av::av_log(nullptr, AV_LOG_INFO, "twice\n");
    av::av_log(nullptr, AV_LOG_INFO, "once\n");
    // The first "thrice" is delivered and its two repeats are counted; the note comes out when a
    // different line arrives. The single repeat of "twice" is dropped without a note.
    EXPECT_EQ(Texts(),
              (std::vector<std::string>{"thrice", "    Last message repeated 2 times", "twice", "once"}));
}

TEST_F(Logger, LongLibraryMessageIsDeliveredWhole) {
    std::string Long(5000, 'x');
    av::av_log(nullptr, AV_LOG_ERROR, "%s|%d\n", Long.c_str(), 7);
    ASSERT_EQ(Records.size(), 1u);
    // The "|7" at the end shows that neither the long text nor the argument after it was cut.
    EXPECT_EQ(Records[0].Text, Long + "|7");
}

TEST_F(Logger, LibraryThresholdFollowsLogLevel) {
    av::av_log(nullptr, AV_LOG_VERBOSE, "verbose hidden\n");
    FLogger->SetLogLevel(llDebug);
    // SetLogLevel also sets the library's own threshold, which holds for the whole process; it
    // goes back to info below.
    EXPECT_EQ(av::av_log_get_level(), AV_LOG_DEBUG);
    av::av_log(nullptr, AV_LOG_VERBOSE, "verbose shown\n");
    FLogger->SetLogLevel(llInfo);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"verbose shown"}));
    EXPECT_EQ(Records[0].Level, llVerbose);
}

TEST_F(Logger, LogFileLinesAppendAndFollowTheFileName) {
    auto Dir = std::filesystem::temp_directory_path() / "corvane-logfile";
    // Files left by a run that broke off would be appended to and spoil the match of the whole
    // content.
    std::filesystem::remove_all(Dir);
    std::filesystem::create_directories(Dir);
    auto First = Dir / "first.log", Second = Dir / "second.log";
    // This line has to survive, as the logger appends to a file that already exists.
    std::ofstream(First, std::ios::binary) << "earlier\r\n";

    FLogger->SetLogFile(First.string());
    FLogger->SetLogToFile(true);
    FLogger->Log(nullptr, llInfo, "to the first");
    FLogger->SetLogFile(Second.string());  // closes the first file at once
    FLogger->Log(nullptr, llWarning, "to the second");
    FLogger->SetLogToFile(false);

    std::string A = Slurp(First), B = Slurp(Second);
    std::smatch M;
    // The pattern spans the whole file, so an extra or missing line fails too. Groups 1 to 4 are
    // the time down to milliseconds, group 5 the thread ID as eight hex digits.
    const std::regex Line(
        R"(^earlier\r\n(\d\d):(\d\d):(\d\d) (\d{3}) \[([0-9A-F]{8})\] Info: to the first\r\n$)");
    ASSERT_TRUE(std::regex_match(A, M, Line)) << A;
    EXPECT_EQ(std::stoul(M[5].str(), nullptr, 16), CurrentThreadID());
    EXPECT_TRUE(std::regex_match(
        B, std::regex(R"(^\d\d:\d\d:\d\d \d{3} \[[0-9A-F]{8}\] Warning: to the second\r\n$)")))
        << B;
    EXPECT_EQ(Records.size(), 2u);  // the records reached OnLog too
    std::filesystem::remove_all(Dir);
}

TEST_F(Logger, UnwritableLogFileStillDeliversToOnLog) {
    FLogger->SetLogFile("/nonexistent-dir/corvane.log");
    FLogger->SetLogToFile(true);
    // A log file that cannot be opened must neither throw out of Log nor keep the record from the
    // handler.
    FLogger->Log(nullptr, llInfo, "still delivered");
    FLogger->SetLogToFile(false);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"still delivered"}));
}

// Workers log in the main thread (their own messages and the libraries')
// while the main thread logs too: every record arrives, one at a time, in the
// main thread, each thread's records in their order.
TEST_F(Logger, MainThreadDeliveryWithLoggingWorkersDoesNotDeadlock) {
    // PerWorker and MainMessages must be equal: the check at the end expects the same count from
    // every thread, the main one included.
    constexpr int Workers = 4, PerWorker = 150, MainMessages = 150;
    std::atomic<int> InHandler{0};
    std::atomic<bool> Overlap{false}, OffMain{false};
    std::map<TThreadID, std::vector<std::string>> ByThread;
    FLogger->SetTriggerEventInMainThread(true);
    FLogger->SetOnLog([&](TObject*, TThreadID Thread, TLogLevel, const std::string& Text) {
        // A second entry before the first has left, from another thread or by recursion, would
        // raise the counter to 2.
        if (++InHandler != 1) Overlap = true;
        if (!IsMainThread()) OffMain = true;
        // The map has no lock; it relies on the very rule under test, that the handler runs in the
        // main thread, one call at a time.
        ByThread[Thread].push_back(Text);
        --InHandler;
    });

    std::vector<std::unique_ptr<TThread>> Threads;
    for (int W = 0; W < Workers; ++W)
        Threads.push_back(std::make_unique<TThread>([this, W](TThread&) {
            for (int I = 0; I < PerWorker; ++I) {
                // Every third message goes through the library. The number in the text makes each
                // line differ from the one before, so the counting of repeats cannot swallow any.
                if (I % 3 == 0)
                    av::av_log(nullptr, AV_LOG_INFO, "lib %d %d\n", W, I);
                else
                    FLogger->LogFmt(nullptr, llInfo, "own %d %d", W, I);
            }
        }));
    for (int I = 0; I < MainMessages; ++I) {
        if (I % 3 == 0)
            av::av_log(nullptr, AV_LOG_INFO, "lib main %d\n", I);
        else
            FLogger->LogFmt(nullptr, llInfo, "own main %d", I);
    }
    // Workers may be waiting for the main thread to run the handler while it waits here for them,
    // so WaitFor has to let deliveries through. The time limit turns a deadlock into a failed
    // test.
    for (auto& T : Threads) ASSERT_TRUE(T->WaitFor(60000));

    EXPECT_FALSE(Overlap);
    EXPECT_FALSE(OffMain);
    ASSERT_EQ(ByThread.size(), static_cast<size_t>(Workers + 1));
    for (auto& [Thread, Texts] : ByThread) {
        ASSERT_EQ(Texts.size(), static_cast<size_t>(PerWorker)) << Thread;
        // Each thread's records keep their order: the counter in the text rises.
        int Previous = -1;
        for (const std::string& Text : Texts) {
            // The counter follows the last space: "own 2 147" gives 147. Starting from -1 lets 0
            // pass, and a record delivered twice fails because the counter must strictly rise.
            int Counter = std::stoi(Text.substr(Text.rfind(' ') + 1));
            EXPECT_GT(Counter, Previous) << Text;
            Previous = Counter;
        }
    }
}
