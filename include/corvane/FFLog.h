// The logger: every message of the kit and of the media libraries ends here.
//
// A message becomes a record (sender, thread, level, text) that reaches the
// application's OnLog, in the main thread when TriggerEventInMainThread is
// set, and optionally a line of the log file. Library messages arrive through
// a callback that assembles whole lines per thread and suppresses repeats.
// One logger exists per process; FFLogger() creates an internal one when the
// application made none.
#pragma once

#include <corvane/Component.h>
#include <corvane/Export.h>
#include <corvane/Format.h>
#include <corvane/Threads.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace corvane {

/// How serious a record is, from llQuiet (nothing) to llDebug (everything).
enum TLogLevel { llQuiet, llPanic, llFatal, llError, llWarning, llInfo, llVerbose, llDebug };

/// level × 8 − 8
CORVANE_EXPORT int LogLevelToLibrary(TLogLevel Level);
/// (library level / 8, truncated) + 1, limited to llQuiet..llDebug
CORVANE_EXPORT TLogLevel LibraryToLogLevel(int LibraryLevel);
/// "Quiet", "Panic", ... as written in the log file.
CORVANE_EXPORT const char* LogLevelName(TLogLevel Level);

/// A record of the log (OnLog).
using TLogEvent = std::function<void(TObject* Sender, TThreadID AThreadID, TLogLevel ALogLevel,
                                     const std::string& ALogMsg)>;

/// A log record.
struct TLogInfo {
    /// who logged it (the logger itself for the libraries' lines)
    TObject* Sender = nullptr;
    /// the thread that logged it
    TThreadID ThreadID = 0;
    /// its level
    TLogLevel LogLevel = llInfo;
    /// its text
    std::string LogMsg;
};

/// The logger component: one per process (see the file's description).
class CORVANE_EXPORT TFFLogger : public TFFBaseComponent {
  public:
    /// At run time a second logger fails with "Allow creating only one instance of
    /// TFFLogger."; an internal logger is replaced instead.
    explicit TFFLogger(TComponent* AOwner = nullptr);
    /// Stops logging; records still queued are dropped.
    ~TFFLogger() override;

    /// Whether records are delivered at all; true by default.
    bool Active() const { return FActive; }
    /// Sets Active.
    void SetActive(bool Value);
    /// The most detailed level delivered (llInfo by default); the libraries' threshold follows it.
    TLogLevel LogLevel() const { return FLogLevel; }
    /// Sets LogLevel.
    void SetLogLevel(TLogLevel Value);
    /// The log file and whether to write it are process-wide.
    std::string LogFile() const;
    /// Sets LogFile.
    void SetLogFile(const std::string& Value);
    /// Whether records are written to LogFile too.
    bool LogToFile() const;
    /// Sets LogToFile.
    void SetLogToFile(bool Value);
    /// Whether OnLog runs in the main thread (the logging thread waits for it); true by default.
    bool TriggerEventInMainThread() const { return FTriggerEventInMainThread; }
    /// Sets TriggerEventInMainThread.
    void SetTriggerEventInMainThread(bool Value) { FTriggerEventInMainThread = Value; }
    /// The handler of every record.
    TLogEvent OnLog() const;
    /// Sets OnLog.
    void SetOnLog(TLogEvent Value);

    /// Muted: not (Active and (OnLog or (LogToFile and LogFile))).
    bool Muted() const { return FMuted; }
    /// Whether the kit created this logger itself because the host made none.
    bool Internal() const { return FInternal; }

    /// Logs Msg at Level with Sender, when the level is delivered.
    void Log(TObject* Sender, TLogLevel Level, const std::string& Msg);
    template <class... Ts>
    /// Logs Format(Fmt, Args...) at Level with Sender; the text is made only when the level is delivered.
    void LogFmt(TObject* Sender, TLogLevel Level, std::string_view Fmt, const Ts&... Args) {
        if (FMuted || Level > FLogLevel) return;
        Deliver(Sender, CurrentThreadID(), Level, Format(Fmt, Args...));
    }
    /// A whole line of the media libraries, delivered with the logger as sender.
    void LogLibraryLine(TThreadID ThreadID, int LibraryLevel, const std::string& Text);

    /// Installs the library log callback and sets the library's level (the loader
    /// calls it once the utility library is bound).
    static void HookLibraryLog();
    /// Removes the library log callback.
    static void UnhookLibraryLog();
    /// Passes LogLevel to the library as its threshold.
    void SetLibraryLogLevel();

  private:
    friend TFFLogger* FFLogger();
    void RecomputeMuted();
    void Deliver(TObject* Sender, TThreadID ThreadID, TLogLevel Level, const std::string& Msg);

    std::atomic<bool> FActive{true};
    std::atomic<TLogLevel> FLogLevel{llInfo};
    std::atomic<bool> FTriggerEventInMainThread{true};
    TLogEvent FOnLog;
    std::atomic<bool> FMuted{true};
    bool FInternal = false;
    TLogInfo FLogInfo;
};

/// The current logger; creates an internal one when there is none.
CORVANE_EXPORT TFFLogger* FFLogger();

}  // namespace corvane
