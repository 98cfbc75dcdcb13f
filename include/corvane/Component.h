// The root of the kit's object model: every event sender is a TObject, every
// non-visual component a TComponent with an optional owner and a name, and
// every component of the kit a TFFBaseComponent.
#pragma once

#include <corvane/Export.h>

#include <cstdint>
#include <string>

namespace corvane {

/// The value of a time that is unset or unknown (the media libraries'
/// AV_NOPTS_VALUE). Times are microseconds unless a time base is named.
inline constexpr int64_t NoPTSValue = INT64_MIN;

/// The root of every object that sends events: event handlers receive the
/// sender as a TObject pointer. Objects are neither copied nor assigned.
class CORVANE_EXPORT TObject {
  public:
    TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
    virtual ~TObject();
};

/// A non-visual component: an optional owner and a name the host may use to
/// tell its components apart (the kit never reads either).
class CORVANE_EXPORT TComponent : public TObject {
  public:
    /// AOwner is only recorded: the owner does not free the component.
    explicit TComponent(TComponent* AOwner = nullptr) : FOwner(AOwner) {}

    /// The owner given at construction, or null.
    TComponent* Owner() const { return FOwner; }
    /// The component's name; empty unless the host set one.
    const std::string& Name() const { return FName; }
    /// Names the component.
    void SetName(const std::string& Value) { FName = Value; }

  private:
    TComponent* FOwner;
    std::string FName;
};

/// The base of every component of the kit: the player, the encoder, the
/// probe and the logger.
class CORVANE_EXPORT TFFBaseComponent : public TComponent {
  public:
    /// Sets About, Version and the I/O limits (see ReadTimeout).
    explicit TFFBaseComponent(TComponent* AOwner = nullptr);

    /// A free text the host may use; empty at first.
    const std::string& About() const { return FAbout; }
    /// Sets About.
    void SetAbout(const std::string& Value) { FAbout = Value; }
    /// The components' version, "5.1b".
    const std::string& Version() const { return FVersion; }

    /// The limit of one blocking read of the libraries (opening and reading an
    /// input, a network address say) in milliseconds; 0 or less means none.
    /// 30000 by default, or 0 while a debugger is attached to the process.
    int ReadTimeout() const { return FReadTimeout; }
    /// Sets ReadTimeout; it applies to the inputs opened from then on.
    void SetReadTimeout(int Value) { FReadTimeout = Value; }
    /// The limit of one blocking write in milliseconds, as ReadTimeout.
    int WriteTimeout() const { return FWriteTimeout; }
    /// Sets WriteTimeout; it applies to the outputs opened from then on.
    void SetWriteTimeout(int Value) { FWriteTimeout = Value; }

  private:
    std::string FAbout;
    std::string FVersion;
    int FReadTimeout;
    int FWriteTimeout;
};

/// Whether a debugger was attached when the first component was created
/// (tested once per process).
CORVANE_EXPORT bool DebuggerPresent();

}  // namespace corvane
