// The media libraries, loaded at run time and bound by export name.
//
// Each library is found as lib<base>.so.<major> (the major versions the kit
// was built for), first in LibraryPath, then through the system's default
// search. Binding a library fills the kit's entry points of that library; a
// program that lacks a library starts all the same and learns why from
// LastErrorText. Hosts usually load through a component (LoadLibraries of the
// player or the encoder); FFLoader is the process's one loader behind them.
#pragma once

#include <corvane/Export.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>

namespace corvane {

/// The bound libraries; the order is the load order.
enum TFFLibrary : uint8_t {
    libAVCodec,     ///< libavcodec: decoders and encoders
    libAVDevice,    ///< libavdevice: capture and playback devices ("x11grab", "pulse")
    libAVFilter,    ///< libavfilter: filter graphs
    libAVFormat,    ///< libavformat: demuxers, muxers and protocols
    libAVUtil,      ///< libavutil: the utilities the others use
    libSwResample,  ///< libswresample: sound resampling and mixing
    libSwScale      ///< libswscale: picture scaling and conversion
};
/// The number of libraries.
constexpr int FFLibraryCount = 7;

/// A set of libraries.
class CORVANE_EXPORT TFFLibraries {
  public:
    /// The empty set.
    constexpr TFFLibraries() = default;
    /// The set of Members.
    constexpr TFFLibraries(std::initializer_list<TFFLibrary> Members) {
        for (TFFLibrary L : Members) FBits |= Bit(L);
    }
    /// Whether L is a member.
    constexpr bool Contains(TFFLibrary L) const { return (FBits & Bit(L)) != 0; }
    /// Whether the set has no member.
    constexpr bool Empty() const { return FBits == 0; }
    /// Sets compare by their members.
    constexpr bool operator==(const TFFLibraries&) const = default;

  private:
    static constexpr uint8_t Bit(TFFLibrary L) { return static_cast<uint8_t>(1u << L); }
    uint8_t FBits = 0;
};

/// Every library.
inline constexpr TFFLibraries AllLibraries{libAVCodec, libAVDevice,   libAVFilter, libAVFormat,
                                           libAVUtil,  libSwResample, libSwScale};
/// The player's libraries.
inline constexpr TFFLibraries PlayerLibraries = AllLibraries;
/// The encoder's libraries.
inline constexpr TFFLibraries EncoderLibraries = AllLibraries;
/// The probe's libraries.
inline constexpr TFFLibraries DecoderLibraries{libAVCodec, libAVFormat, libAVUtil, libSwResample, libSwScale};

/// Raised by CheckLibs: "Library %s not loaded."
class CORVANE_EXPORT ELibraryNotLoaded : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;  ///< With the message.
};

/// Loads the media libraries and binds the kit's entry points; FFLoader is the one instance.
class CORVANE_EXPORT TFFLoader {
  public:
    /// A loader with nothing loaded.
    TFFLoader();
    /// Unloads every library.
    ~TFFLoader();
    TFFLoader(const TFFLoader&) = delete;
    TFFLoader& operator=(const TFFLoader&) = delete;

    /// The folder looked in first; empty: only the system's search.
    const std::string& LibraryPath() const { return FLibraryPath; }
    /// Sets LibraryPath.
    void SetLibraryPath(const std::string& Folder) { FLibraryPath = Folder; }
    /// Why the last load failed, with the system's message.
    const std::string& LastErrorText() const { return FLastErrorText; }

    /// The override when set, else "lib<base>.so.<major>".
    std::string LibraryFileName(TFFLibrary Library) const;
    /// A file name (with or without a folder) used instead of the computed one; empty restores it.
    void SetFileNameOverride(TFFLibrary Library, const std::string& FileName);

    /// Loads and binds one library; true at once when it is loaded. False with LastErrorText.
    bool Load(TFFLibrary Library);
    /// Whether the library is loaded and bound.
    bool Loaded(TFFLibrary Library) const;
    /// Loads the members in order; on the first failure unloads every member and returns false.
    bool LoadLibs(TFFLibraries Libraries);
    /// Whether every member is loaded.
    bool LibsLoaded(TFFLibraries Libraries) const;
    /// Raises ELibraryNotLoaded for the first member that is not loaded.
    void CheckLibs(TFFLibraries Libraries) const;
    /// Unbinds and unloads one library.
    void Unload(TFFLibrary Library);
    /// Unbinds and unloads every member.
    void UnloadLibs(TFFLibraries Libraries);

  private:
    struct TLibraryStatus;
    std::unique_ptr<TLibraryStatus[]> FStatus;
    std::string FLibraryPath;
    std::string FLastErrorText;
};

/// The process's one loader.
extern CORVANE_EXPORT TFFLoader FFLoader;

/// The folder that was installed with the kit for the libraries it loads at
/// run time (the DVD plug-in): "corvane/LibAV/" beside the kit's own shared
/// library, with a trailing "/", when that folder exists; else empty. A host
/// passes it where a folder of libraries is asked for, so that it needs no
/// path of its own; the kit's loaders also try it when given no folder.
CORVANE_EXPORT std::string KitLibraryFolder();

}  // namespace corvane
