/*
 * Loads the DVD plug-in library, wraps its entry points in plain functions and lets the kit's
 * opener read a DVD title as an MPEG program stream. LoadDVDPlugIn must succeed before the
 * version, title and reason functions are called, because these assert it. One shared TPlugIn
 * keeps the library handle and the bound pointers. When the streaming entry points are present,
 * loading also registers an address handler, whose Open creates a TDVDTitleIO for each title. The
 * functions that name codes and the drive list work without the plug-in.
 */
#include <corvane/DVDAddress.h>
#include <corvane/DVDPlugIn.h>
#include <corvane/FFLoad.h>
#include <corvane/Format.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "base/MediaOpener.h"
#include "base/MyUtils.h"
#include "dvd/DVDStreamExports.h"
#include "platform/Assert.h"
#include "platform/CodePage.h"

namespace corvane {
namespace {

// The pointers are valid only as long as Handle holds the library. DVDTitleError and the members
// of Stream can be null even then, so they are tested before use.
struct TPlugIn {
    std::mutex Lock;
    TModule Handle;
    bool Initialised = false;
    std::string Error;
    TDVDInitialize DVDInitialize = nullptr;
    TDVDEnumTitle DVDEnumTitle = nullptr;
    TDVDGetTitle DVDGetTitle = nullptr;
    TDVDGetLibVersion DVDGetLibVersion = nullptr;
    TDVDTitleError DVDTitleError = nullptr;
    TDVDStreamExports Stream;

    // Call with Lock held. The pointers go before the library they lead into, and Error is kept so
    // that the reason for a failed load can still be read.
    void Clear() {
        DVDInitialize = nullptr;
        DVDEnumTitle = nullptr;
        DVDGetTitle = nullptr;
        DVDGetLibVersion = nullptr;
        DVDTitleError = nullptr;
        Stream = {};
        Handle.reset();
        Initialised = false;
    }
};

TPlugIn& PlugIn() {
    static TPlugIn Instance;
    return Instance;
}

// A title's byte stream, served by the plug-in and read as an MPEG program stream.
class TDVDTitleIO : public TCustomIO {
  public:
    // Takes over Stream, which Close gives back to the plug-in. The copied exports point into the
    // library, so it has to stay loaded for as long as this object is used.
    TDVDTitleIO(const TDVDStreamExports& Exports, dvd::TDVDStream* Stream, const TDecodingHints& Hints)
        : FExports(Exports), FStream(Stream), FHints(Hints) {}
    ~TDVDTitleIO() override { Close(); }
    int Read(uint8_t* Buffer, int Size) override {
        int Got = FExports.Read(FStream, Buffer, Size);
        // The plug-in's 0 means the end and a negative count an error; the library expects its own
        // codes for both.
        return Got > 0 ? Got : Got == 0 ? AVERROR_EOF : AVERROR(EIO);
    }
    int64_t Seek(int64_t Offset, int Whence) override {
        // AVSEEK_SIZE asks for the stream's length without moving, and the plug-in has its own
        // code for that question.
        int64_t Position =
            FExports.Seek(FStream, Offset, Whence == AVSEEK_SIZE ? DVDStreamSizeQuery : Whence);
        return Position >= 0 ? Position : AVERROR(EINVAL);
    }
    std::string InputFormat() const override { return "mpeg"; }
    // The settings chosen for the title travel in its address.
    TDecodingHints DecodingHints() const override { return FHints; }
    // A program stream carries no chapters: the plug-in tells those of the
    // title's chosen range, named as the disc numbers them.
    std::vector<TStreamChapter> Chapters() const override {
        std::vector<TStreamChapter> Result;
        if (!FStream || !FExports.Chapters) return Result;
        int First = 1;
        // The first call, without a buffer, yields the count and the number of the first chapter;
        // the second fills in the lengths. If the counts differ, no chapters are reported at all.
        // A range of two starting at 3 gives "Chapter 3" and "Chapter 4".
        const int Count = FExports.Chapters(FStream, &First, nullptr, 0);
        if (Count <= 0) return Result;
        std::vector<double> Lengths(size_t(Count), 0.0);
        if (FExports.Chapters(FStream, &First, Lengths.data(), Count) != Count) return Result;
        for (int I = 0; I < Count; ++I)
            Result.push_back({First + I, Lengths[size_t(I)], Format("Chapter %d", First + I)});
        return Result;
    }
    int Close() override {
        if (FStream) FExports.Close(FStream);
        // Cleared so that the destructor does not close the stream a second time after an explicit
        // Close.
        FStream = nullptr;
        return 0;
    }

  private:
    TDVDStreamExports FExports;
    dvd::TDVDStream* FStream;
    TDecodingHints FHints;
};

// Serves "opendvd:" names through the kit's opener while the plug-in is loaded.
void RegisterDVDAddresses(const TDVDStreamExports& Exports) {
    TAddressHandler Handler;
    Handler.Prefix = dvd::DVDScheme;
    // The exports are captured by value, so opening a title needs neither the shared TPlugIn nor
    // its lock.
    Handler.Open = [Exports](const std::string& Url, int Flags, std::unique_ptr<TCustomIO>& IO,
                             std::string& Reason) {
        if (Flags & AVIO_FLAG_WRITE) {
            Reason = "a DVD title cannot be written";
            return AVERROR(EACCES);
        }
        // Starts empty, so that the general message is used when the plug-in gives no reason.
        char Error[512] = "";
        dvd::TDVDStream* Stream =
            Exports.Open(Url.substr(sizeof dvd::DVDScheme - 1).c_str(), Error, sizeof Error);
        if (!Stream) {
            Reason = Error[0] ? Error : "the DVD plug-in cannot open the title";
            return AVERROR(ENOENT);
        }
        TDecodingHints Hints;
        dvd::TDVDAddress Address;
        std::string Malformed;
        // The plug-in has already accepted the address at this point. If the parser refuses it,
        // the title still opens, with default hints.
        if (dvd::ParseDVDAddress(Url, Address, Malformed)) {
            Hints.Deinterlace = Address.Deinterlace;
            Hints.AudioChannels = Address.AudioChannels;
            Hints.SubtitleID = Address.SubtitleID;
        }
        IO = std::make_unique<TDVDTitleIO>(Exports, Stream, Hints);
        return 0;
    };
    RegisterAddressHandler(Handler);
}

// Takes and releases the plug-in's lock through DVDPlugInLoaded. The mutex is not recursive, so
// this must not be called with the lock held.
void AssertLoaded() {
    Assert(DVDPlugInLoaded(), "DVD plug-in library is not loaded.", "Demos/DVDPlugIn/DVDPlugIn");
}

}  // namespace

// Does nothing when the plug-in is already loaded, whatever the folder. On failure the reason is
// left for DVDPlugInError and nothing stays bound.
bool LoadDVDPlugIn(const std::string& Folder) {
    TPlugIn& P = PlugIn();
    std::lock_guard<std::mutex> Guard(P.Lock);
    if (P.Handle && P.Initialised) return true;
    // No folder: the one installed with the kit, else the system's search.
    const std::string From = Folder.empty() ? KitLibraryFolder() : Folder;
    // The slash is added only to a name that needs it. An empty folder must stay empty, or the
    // search would turn to the root directory.
    std::string Dir = From.empty() || From.back() == '/' ? From : From + "/";
    std::string Error;
    P.Handle = LoadLibraryFromFolder(Dir, DVDPlugInFileName, Error);
    if (!P.Handle) {
        P.Error = Format("Load library %s error: %s", Dir + DVDPlugInFileName, Error);
        return false;
    }
    try {
        BindEntryPoint(DVDPlugInFileName, P.Handle.get(), "DVDInitialize", false, P.DVDInitialize);
        // Initialisation runs before the other entry points are bound, and a result of 0 is a
        // failure that releases the library again.
        if (P.DVDInitialize() == 0) {
            P.Error = Format("The DVD plug-in %s could not be initialised.", Dir + DVDPlugInFileName);
            P.Clear();
            return false;
        }
        // With false the entry point is required, and a missing one ends in the catch below.
        BindEntryPoint(DVDPlugInFileName, P.Handle.get(), "DVDEnumTitle", false, P.DVDEnumTitle);
        BindEntryPoint(DVDPlugInFileName, P.Handle.get(), "DVDGetTitle", false, P.DVDGetTitle);
        BindEntryPoint(DVDPlugInFileName, P.Handle.get(), "DVDGetLibVersion", false, P.DVDGetLibVersion);
        // Reasons and serving "opendvd:" addresses are optional: listing works without them.
        BindEntryPoint(DVDPlugInFileName, P.Handle.get(), "DVDTitleError", true, P.DVDTitleError);
        BindEntryPoint(DVDPlugInFileName, P.Handle.get(), "DVDStreamOpen", true, P.Stream.Open);
        BindEntryPoint(DVDPlugInFileName, P.Handle.get(), "DVDStreamRead", true, P.Stream.Read);
        BindEntryPoint(DVDPlugInFileName, P.Handle.get(), "DVDStreamSeek", true, P.Stream.Seek);
        BindEntryPoint(DVDPlugInFileName, P.Handle.get(), "DVDStreamClose", true, P.Stream.Close);
        BindEntryPoint(DVDPlugInFileName, P.Handle.get(), "DVDStreamChapters", true, P.Stream.Chapters);
        // Streaming needs all four functions, so one missing drops the whole set and no handler is
        // registered. Chapters alone may be absent, which the title's reader checks for.
        if (!P.Stream.Open || !P.Stream.Read || !P.Stream.Seek || !P.Stream.Close) P.Stream = {};
    } catch (const ELoadFunctionError& E) {
        P.Error = E.what();
        P.Clear();
        return false;
    }
    P.Initialised = true;
    if (P.Stream.Open) RegisterDVDAddresses(P.Stream);
    return true;
}

void UnloadDVDPlugIn() {
    TPlugIn& P = PlugIn();
    std::lock_guard<std::mutex> Guard(P.Lock);
    // The handler goes first, so that no address opened afterwards can reach functions of a
    // library that is gone.
    UnregisterAddressHandler(dvd::DVDScheme);
    P.Clear();
}

bool DVDPlugInLoaded() {
    TPlugIn& P = PlugIn();
    std::lock_guard<std::mutex> Guard(P.Lock);
    return P.Handle && P.Initialised;
}

// Meaningful after LoadDVDPlugIn has returned false; a later successful load does not empty the
// text.
std::string DVDPlugInError() {
    TPlugIn& P = PlugIn();
    std::lock_guard<std::mutex> Guard(P.Lock);
    return P.Error;
}

std::string DVDPlugInVersion() {
    AssertLoaded();
    uint32_t V = PlugIn().DVDGetLibVersion();
    return Format("%d.%d.%d.%d", V >> 24, (V >> 16) & 0xFF, (V >> 8) & 0xFF, V & 0xFF);
}

int EnumDVDTitles(const std::string& Source) {
    AssertLoaded();
    return PlugIn().DVDEnumTitle(UTF8ToSystem(Source).c_str());
}

bool GetDVDTitle(int Index, dvd::TDVDTitleRecord& Record) {
    AssertLoaded();
    // Cleared first, so a failed or partial read shows nothing of the title fetched before.
    Record = dvd::TDVDTitleRecord{};
    return PlugIn().DVDGetTitle(Index, &Record) != 0;
}

std::string DVDTitleErrorText(int Index) {
    AssertLoaded();
    TDVDTitleError Reason = PlugIn().DVDTitleError;
    if (!Reason) return {};
    char Text[1024] = "";
    Reason(Index, Text, sizeof Text);
    // Ends the text even if the plug-in filled the buffer to its last byte.
    Text[sizeof Text - 1] = 0;
    return Text;
}

std::string DVDStreamTypeName(int Code) {
    static const char* const Names[] = {"MPEG-1", "MPEG-2", "MPA", "AC3", "DTS", "LPCM", "SUB"};
    // Codes start at 1, so 4 picks Names[3], "AC3".
    return Code >= 1 && Code <= 7 ? Names[Code - 1] : "Unknown";
}

std::string DVDAspectName(int Code) {
    return Code == 0 ? "TV(4:3)" : Code == 1 ? "HDTV(16:9)" : "Unknown";
}

std::string DVDNormName(int Code) {
    return Code == 0 ? "PAL" : Code == 1 ? "NTSC" : "Unknown";
}

// Adds to Drives without clearing it; with null it merely counts. A name needs "sr" and at least
// one digit, so "sr0" is taken and "sr" is not.
int ListCDROMDrives(std::vector<std::string>* Drives) {
    std::vector<std::string> Found;
    std::error_code Error;
    for (const auto& Entry : std::filesystem::directory_iterator("/dev", Error)) {
        const std::string Name = Entry.path().filename().string();
        if (Name.size() > 2 && Name.rfind("sr", 0) == 0 &&
            std::all_of(Name.begin() + 2, Name.end(), [](char C) { return C >= '0' && C <= '9'; }))
            Found.push_back(Entry.path().string());
    }
    std::sort(Found.begin(), Found.end(), [](const std::string& A, const std::string& B) {
        // Shorter names come first, which puts sr2 before sr10; plain text order would reverse
        // them.
        return A.size() != B.size() ? A.size() < B.size() : A < B;
    });
    if (Drives) Drives->insert(Drives->end(), Found.begin(), Found.end());
    return static_cast<int>(Found.size());
}

// Returns a copy taken under the lock. Its pointers are null when the plug-in is not loaded or
// cannot stream, and a copy must not be used after unloading.
TDVDStreamExports DVDStreamExports() {
    TPlugIn& P = PlugIn();
    std::lock_guard<std::mutex> Guard(P.Lock);
    return P.Stream;
}

}  // namespace corvane
