/*
 * Passes log records from the libraries and from direct calls of Log to one process-wide logger,
 * which hands them to an event handler, a file or both. LibraryLogCallback filters by level,
 * formats the text, drops repeats and cuts the rest into lines. Both paths meet in Deliver, which
 * works under the logger lock. FFLogger creates an internal logger on demand, and one constructed
 * elsewhere replaces it. The level set in the logger reaches the libraries only while
 * av_log_set_level is bound, so HookLibraryLog applies it again after loading.
 */
#include <corvane/FFLog.h>
#include <sys/time.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <exception>
#include <unordered_map>
#include <vector>

#include "base/AVUtilStubs.h"
#include "platform/Assert.h"
#include "platform/CodePage.h"
#include "platform/Sync.h"

namespace corvane {
namespace {

// Process-wide state of the logging unit. The lock order is always the
// callback lock, then the logger lock. Both locks are main-thread aware: a
// main thread waiting for them serves the hand-offs of the worker that holds
// them, so a worker delivering in the main thread under the locks cannot
// deadlock with a main thread that logs at the same moment.
struct TLogUnit {
    TCriticalSection LoggerLock;
    TCriticalSection CallbackLock;
    std::atomic<TFFLogger*> Current{nullptr};
    std::string LogFile;
    bool LogToFile = false;
    std::FILE* File = nullptr;
    std::atomic<int> Threshold{AV_LOG_INFO};
    // The library callback's state, under the callback lock.
    std::string PreviousMessage;
    int RepeatCount = 0;
    std::unordered_map<TThreadID, std::string> Pending;  // text after each thread's last line feed

    ~TLogUnit() {
        // The body runs before the members are destroyed, so the logger's destructor can still
        // take both locks and reset Current.
        TFFLogger* Logger = Current.load();
        if (Logger && Logger->Internal()) delete Logger;
        CloseFile();
    }
    void CloseFile() {
        if (File) std::fclose(File);
        File = nullptr;
    }
};

TLogUnit& Unit() {
    static TLogUnit Instance;
    return Instance;
}

const char* const LevelNames[] = {"Quiet", "Panic", "Fatal", "Error", "Warning", "Info", "Verbose", "Debug"};

void WriteToFile(TLogUnit& U, const TLogInfo& Info) {
    // Opened on the first record after a change of name or switch; a failed open leaves File null,
    // so the next record tries again.
    if (!U.File) {
        U.File = std::fopen(U.LogFile.c_str(), "ab");  // appends to an existing file, creates a missing one
        if (!U.File) return;                           // the record has still reached OnLog
    }
    timeval Now;
    gettimeofday(&Now, nullptr);
    std::tm Local;
    localtime_r(&Now.tv_sec, &Local);
    char Time[32];
    std::snprintf(Time, sizeof Time, "%02d:%02d:%02d %03d", Local.tm_hour, Local.tm_min, Local.tm_sec,
                  static_cast<int>(Now.tv_usec / 1000));
    std::string Line = UTF8ToSystem(
        Format("%s [%.8x] %s: %s\r\n", Time, Info.ThreadID, LogLevelName(Info.LogLevel), Info.LogMsg));
    std::fwrite(Line.data(), 1, Line.size(), U.File);
    std::fflush(U.File);
}

// "[%s @ %p] " of the parent context and "[%s @ %p]" of the context itself.
std::string ClassPrefix(void* Context) {
    // A context passed to av_log starts with a pointer to its AVClass, so the first field is read
    // as such.
    AVClass* Class = *static_cast<AVClass**>(Context);
    if (!Class) return {};
    char Buf[512];
    std::string Prefix;
    if (Class->parent_log_context_offset) {
        AVClass** Parent =
            *reinterpret_cast<AVClass***>(static_cast<uint8_t*>(Context) + Class->parent_log_context_offset);
        if (Parent && *Parent && (*Parent)->item_name) {
            std::snprintf(Buf, sizeof Buf, "[%s @ %p] ", (*Parent)->item_name(Parent),
                          static_cast<void*>(Parent));
            Prefix = Buf;
        }
    }
    if (Class->item_name) {
        std::snprintf(Buf, sizeof Buf, "[%s @ %p]", Class->item_name(Context), Context);
        Prefix += Buf;
    }
    return Prefix;
}

void LibraryLogCallback(void* Context, int Level, const char* Fmt, va_list Args) noexcept {
    TLogUnit& U = Unit();
    // The level is tested before the lock, so discarded messages do not make library threads wait.
    if (Level > U.Threshold.load()) return;
    try {
        TLock Guard(U.CallbackLock);
        TFFLogger* Logger = FFLogger();
        if (Logger->Muted()) return;
        const TThreadID Thread = CurrentThreadID();
        std::string& Pending = U.Pending[Thread];

        // Libraries may build a line from several calls; only the call that starts a line gets the
        // prefix.
        std::string Text = (Context && Pending.empty()) ? ClassPrefix(Context) : std::string();
        char Buf[2048];
        va_list Copy;
        // vsnprintf uses up the list it is given, and a long message needs a second pass, so Args
        // itself stays untouched.
        va_copy(Copy, Args);
        int Length = std::vsnprintf(Buf, sizeof Buf, Fmt, Copy);
        va_end(Copy);
        if (Length < 0) return;
        // Length excludes the closing zero: 2047 characters still fit into Buf, 2048 go to a heap
        // buffer of 2049 bytes.
        if (static_cast<size_t>(Length) < sizeof Buf) {
            Text.append(Buf, Length);
        } else {  // a long message is delivered whole
            std::vector<char> Heap(static_cast<size_t>(Length) + 1);
            va_copy(Copy, Args);
            std::vsnprintf(Heap.data(), Heap.size(), Fmt, Copy);
            va_end(Copy);
            Text.append(Heap.data(), Length);
        }

        if (!Text.empty() && Text.back() == '\n' && Text == U.PreviousMessage) {
            ++U.RepeatCount;
            return;
        }
        // Three equal messages in a row deliver the first and count two; the next different text
        // brings out the line with 2.
        if (U.RepeatCount > 1)
            Logger->LogLibraryLine(Thread, Level,
                                   Format("    Last message repeated %d times", U.RepeatCount));
        U.RepeatCount = 0;
        U.PreviousMessage = Text;

        Pending += Text;
        // If Pending holds abc, a line feed and de, abc is delivered and de waits for this
        // thread's next call.
        for (size_t Feed; (Feed = Pending.find('\n')) != std::string::npos;) {
            std::string Line = Pending.substr(0, Feed);
            Pending.erase(0, Feed + 1);
            Logger->LogLibraryLine(Thread, Level, Line);
        }
    } catch (...) {
        // Nothing may leave the callback into the library's C code.
    }
}

}  // namespace

int LogLevelToLibrary(TLogLevel Level) {
    // llInfo is 5 and gives 32, AV_LOG_INFO; llQuiet is 0 and gives -8, AV_LOG_QUIET.
    return static_cast<int>(Level) * 8 - 8;
}

TLogLevel LibraryToLogLevel(int LibraryLevel) {
    // 32 / 8 + 1 is 5, llInfo; values between two steps fall to the more severe level, as 39 also
    // gives 5. AV_LOG_TRACE, 56, gives 8 and is clamped to llDebug.
    int Level = LibraryLevel / 8 + 1;
    if (Level < llQuiet) Level = llQuiet;
    if (Level > llDebug) Level = llDebug;
    return static_cast<TLogLevel>(Level);
}

const char* LogLevelName(TLogLevel Level) {
    return LevelNames[Level];
}

void InitLogUnit() {
    Unit();
}

TFFLogger* FFLogger() {
    TLogUnit& U = Unit();
    if (TFFLogger* Logger = U.Current.load()) return Logger;
    TLock CallbackGuard(U.CallbackLock);
    TLock LoggerGuard(U.LoggerLock);
    // Tested again under the locks, as another thread may have created a logger since the first
    // test.
    if (!U.Current.load()) {
        // The constructor takes both locks again in this thread and stores itself in Current, so
        // the locks have to be reentrant.
        TFFLogger* Logger = new TFFLogger();
        Logger->FInternal = true;
    }
    return U.Current.load();
}

TFFLogger::TFFLogger(TComponent* AOwner) : TFFBaseComponent(AOwner) {
    TLogUnit& U = Unit();
    TLock CallbackGuard(U.CallbackLock);
    TLock LoggerGuard(U.LoggerLock);
    TFFLogger* Previous = U.Current.load();
    // Deleting the internal logger sets Current to null, so the assertion fails only if a logger
    // created by other code still exists.
    if (Previous && Previous->Internal()) delete Previous;
    Assert(U.Current.load() == nullptr, "Allow creating only one instance of TFFLogger.", "Src/FFLog");
    FLogLevel = LibraryToLogLevel(U.Threshold.load());
    U.Current = this;
}

TFFLogger::~TFFLogger() {
    TLogUnit& U = Unit();
    TLock CallbackGuard(U.CallbackLock);
    TLock LoggerGuard(U.LoggerLock);
    if (U.Current.load() == this) U.Current = nullptr;
    U.CloseFile();
}

void TFFLogger::RecomputeMuted() {
    TLogUnit& U = Unit();
    // A logger is muted if it is inactive or has neither a handler nor an enabled file with a
    // name; callers hold the logger lock.
    FMuted = !(FActive && (FOnLog || (U.LogToFile && !U.LogFile.empty())));
}

void TFFLogger::SetActive(bool Value) {
    TLock Guard(Unit().LoggerLock);
    FActive = Value;
    RecomputeMuted();
}

void TFFLogger::SetLogLevel(TLogLevel Value) {
    if (Value == FLogLevel) return;
    FLogLevel = Value;
    SetLibraryLogLevel();
}

std::string TFFLogger::LogFile() const {
    TLock Guard(Unit().LoggerLock);
    return Unit().LogFile;
}

void TFFLogger::SetLogFile(const std::string& Value) {
    TLogUnit& U = Unit();
    TLock Guard(U.LoggerLock);
    if (Value == U.LogFile) return;
    U.LogFile = Value;
    U.CloseFile();
    RecomputeMuted();
}

bool TFFLogger::LogToFile() const {
    TLock Guard(Unit().LoggerLock);
    return Unit().LogToFile;
}

void TFFLogger::SetLogToFile(bool Value) {
    TLogUnit& U = Unit();
    TLock Guard(U.LoggerLock);
    if (Value == U.LogToFile) return;
    U.LogToFile = Value;
    U.CloseFile();
    RecomputeMuted();
}

TLogEvent TFFLogger::OnLog() const {
    TLock Guard(Unit().LoggerLock);
    return FOnLog;
}

void TFFLogger::SetOnLog(TLogEvent Value) {
    TLock Guard(Unit().LoggerLock);
    FOnLog = std::move(Value);
    RecomputeMuted();
}

void TFFLogger::Log(TObject* Sender, TLogLevel Level, const std::string& Msg) {
    if (FMuted || Level > FLogLevel) return;
    Deliver(Sender, CurrentThreadID(), Level, Msg);
}

void TFFLogger::LogLibraryLine(TThreadID ThreadID, int LibraryLevel, const std::string& Text) {
    if (FMuted) return;
    // The callback has already tested the level against Threshold, so it is not tested again here.
    Deliver(this, ThreadID, LibraryToLogLevel(LibraryLevel), Text);
}

void TFFLogger::Deliver(TObject* Sender, TThreadID ThreadID, TLogLevel Level, const std::string& Msg) {
    TLogUnit& U = Unit();
    TLock Guard(U.LoggerLock);
    FLogInfo = TLogInfo{Sender, ThreadID, Level, Msg};
    // An exception of the handler is held back until the record has been written to the file, then
    // passed on.
    std::exception_ptr HandlerError;
    if (FOnLog) {
        auto Call = [this] {
            FOnLog(FLogInfo.Sender, FLogInfo.ThreadID, FLogInfo.LogLevel, FLogInfo.LogMsg);
        };
        try {
            if (FTriggerEventInMainThread)
                CallInMainThread(Call);
            else
                Call();
        } catch (...) {
            HandlerError = std::current_exception();
        }
    }
    if (U.LogToFile && !U.LogFile.empty()) WriteToFile(U, FLogInfo);
    if (HandlerError) std::rethrow_exception(HandlerError);
}

void TFFLogger::HookLibraryLog() {
    Assert(av::av_log_set_callback != nullptr && av::av_log_set_level != nullptr,
           "av_log_set_callback and av_log_set_level must be bound", "Src/FFLog");
    av::av_log_set_callback(LibraryLogCallback);
    // FFLogger creates the internal logger if there is none yet, so the library gets a level even
    // when the program made no logger.
    FFLogger()->SetLibraryLogLevel();
}

void TFFLogger::UnhookLibraryLog() {
    if (av::av_log_set_callback && av::av_log_default_callback)
        av::av_log_set_callback(av::av_log_default_callback);
}

void TFFLogger::SetLibraryLogLevel() {
    if (!av::av_log_set_level) return;
    Unit().Threshold = LogLevelToLibrary(FLogLevel);
    av::av_log_set_level(Unit().Threshold.load());
}

}  // namespace corvane
