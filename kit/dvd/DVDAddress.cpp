/*
 * Turns the choice of a DVD title into a line of text and back, and finds out whether an output
 * path is one of the source's own files. DVDAddressText writes the form that ParseDVDAddress
 * reads. The parser fills a local address and assigns the caller's only after every check has
 * passed, so a failure leaves it as it was and sets Error. OutputOverwritesDVD compares device and
 * inode numbers instead of names, so links and other spellings of a path are recognised.
 */
#include <corvane/DVDAddress.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace corvane::dvd {
namespace {

// Base 0 accepts C notation: "0x80" is 128 and "010" is 8. Empty text, trailing characters and
// values outside Low..High fail and leave Value alone.
bool ParseNumber(const std::string& Text, long Low, long High, int& Value) {
    if (Text.empty()) return false;
    // strtol sets errno on overflow but does not clear it, so an older error would otherwise look
    // like a bad number.
    errno = 0;
    char* End = nullptr;
    long N = std::strtol(Text.c_str(), &End, 0);
    if (errno != 0 || *End != '\0' || N < Low || N > High) return false;
    Value = static_cast<int>(N);
    return true;
}

}  // namespace

bool IsDVDAddress(const std::string& Name) {
    return Name.rfind(DVDScheme, 0) == 0;
}

std::string DVDAddressText(const TDVDAddress& A) {
    // The labels take 94 characters and six ints at most 11 each, so the tail fits. The source has
    // no length limit and is therefore joined on outside the buffer.
    char Tail[256];
    std::snprintf(
        Tail, sizeof Tail,
        "|Title=%d,FromChapter=%d,ToChapter=%d,AudioID=%d,SubtitleID=%d,AudioChannels=%d,Deinterlace=%d,"
        "DisableVideo=%d",
        A.Title, A.FromChapter, A.ToChapter, A.AudioID, A.SubtitleID, A.AudioChannels, A.Deinterlace ? 1 : 0,
        A.DisableVideo ? 1 : 0);
    return DVDScheme + A.Source + Tail;
}

bool ParseDVDAddress(const std::string& Text, TDVDAddress& Address, std::string& Error) {
    // sizeof counts the terminating zero, hence the minus one. Text without the scheme is parsed
    // just the same.
    std::string Rest = IsDVDAddress(Text) ? Text.substr(sizeof DVDScheme - 1) : Text;
    // The source may itself hold a "|": the settings follow the last one.
    size_t Bar = Rest.rfind('|');
    if (Bar == std::string::npos) {
        Error = "the DVD address has no title settings (expected SOURCE|Title=N,...)";
        return false;
    }
    TDVDAddress A;
    A.Source = Rest.substr(0, Bar);
    if (A.Source.empty()) {
        Error = "the DVD address names no source";
        return false;
    }
    std::string Settings = Rest.substr(Bar + 1);
    bool HasTitle = false;
    size_t Start = 0;
    // After the last setting Start becomes size + 1, which ends the loop. "Title=2,,AudioID=0x80"
    // gives three pieces, of which the empty one is skipped.
    while (Start <= Settings.size()) {
        size_t Comma = Settings.find(',', Start);
        std::string Pair =
            Settings.substr(Start, Comma == std::string::npos ? std::string::npos : Comma - Start);
        Start = Comma == std::string::npos ? Settings.size() + 1 : Comma + 1;
        if (Pair.empty()) continue;
        size_t Equals = Pair.find('=');
        // Without an equals sign the whole piece is the key and the value stays empty, which
        // ParseNumber then refuses.
        std::string Key = Pair.substr(0, Equals);
        std::string Value = Equals == std::string::npos ? std::string() : Pair.substr(Equals + 1);
        struct TField {
            const char* Name;
            int* Target;
            long Low, High;
        };
        // The table needs int targets, so the two flags go through ints. They are loaded from A on
        // each round, or the write-back below would undo a flag set by an earlier pair.
        int Deinterlace = A.Deinterlace, DisableVideo = A.DisableVideo;
        const TField Fields[] = {
            {"Title", &A.Title, 1, 99},
            {"FromChapter", &A.FromChapter, 1, 999},
            {"ToChapter", &A.ToChapter, 0, 999},
            {"AudioID", &A.AudioID, 0, 0xFF},
            {"SubtitleID", &A.SubtitleID, 0, 0xFF},
            {"AudioChannels", &A.AudioChannels, 0, 8},
            {"Deinterlace", &Deinterlace, 0, 1},
            {"DisableVideo", &DisableVideo, 0, 1},
        };
        const TField* Field = nullptr;
        for (const TField& F : Fields)
            if (Key == F.Name) Field = &F;
        if (!Field) {
            Error = "unknown DVD address setting \"" + Key + "\"";
            return false;
        }
        // A setting given twice keeps its last value.
        if (!ParseNumber(Value, Field->Low, Field->High, *Field->Target)) {
            Error = "invalid value \"" + Value + "\" for " + Key + " in the DVD address";
            return false;
        }
        A.Deinterlace = Deinterlace != 0;
        A.DisableVideo = DisableVideo != 0;
        if (Key == "Title") HasTitle = true;
    }
    if (!HasTitle) {
        Error = "the DVD address names no title";
        return false;
    }
    // FromChapter=5 with ToChapter=3 is refused, but a ToChapter of 0 passes with whatever start.
    if (A.ToChapter != 0 && A.ToChapter < A.FromChapter) {
        Error = "the DVD address's chapter range ends before it begins";
        return false;
    }
    Address = A;
    return true;
}

namespace {

// The file of the source that Output is, or empty.
std::string DVDSourceFileOf(const std::string& Source, const std::string& Output) {
    struct stat Out, In;
    // An output that does not exist yet cannot be one of the source's files.
    if (::stat(Output.c_str(), &Out) != 0 || ::stat(Source.c_str(), &In) != 0) return {};
    const auto Same = [&Out](const struct stat& S) {
        return S.st_dev == Out.st_dev && S.st_ino == Out.st_ino;
    };
    if (!S_ISDIR(In.st_mode)) return Same(In) ? Source : std::string();
    namespace fs = std::filesystem;
    std::vector<fs::path> Folders{Source};
    std::error_code Error;
    // With the error code, a folder that cannot be opened yields no entries instead of an
    // exception.
    for (const auto& Entry : fs::directory_iterator(Source, Error)) {
        std::string Name = Entry.path().filename().string();
        std::transform(Name.begin(), Name.end(), Name.begin(),
                       [](unsigned char C) { return std::toupper(C); });
        // The name is compared in upper case, so "video_ts" is found as well. Only the source
        // folder and this one are searched, nothing deeper.
        if (Name == "VIDEO_TS" && Entry.is_directory(Error)) Folders.push_back(Entry.path());
    }
    for (const fs::path& Folder : Folders)
        for (const auto& Entry : fs::directory_iterator(Folder, Error)) {
            struct stat File;
            if (::stat(Entry.path().c_str(), &File) == 0 && S_ISREG(File.st_mode) && Same(File))
                return Entry.path().string();
        }
    return {};
}

}  // namespace

// Empty means that no match was found. Own equals Source when the source is itself a file or
// device, which selects the shorter wording.
std::string OutputOverwritesDVD(const std::string& Source, const std::string& Output) {
    const std::string Own = DVDSourceFileOf(Source, Output);
    if (Own.empty()) return {};
    return Output + ": the output would overwrite " +
           (Own == Source ? "the DVD being ripped" : Own + ", a file of the DVD being ripped");
}

}  // namespace corvane::dvd
