/*
 * Lets an output be written under a temporary name and take its final name only at the end.
 * PrepareOutputPlace creates the temporary file beside the target and enters it in a process-wide,
 * locked set. PublishOutput then syncs and renames it, or DiscardOutput deletes it, and each takes
 * it off the set. DiscardAllPendingOutputs deletes whatever the set still holds. A place without a
 * temporary path is written directly, and publishing or discarding it does nothing.
 */
#include "transcoder/OutputTarget.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <system_error>

extern "C" {
#include <libavutil/error.h>
}

namespace corvane {
namespace {

std::string SystemText(int Error) {
    return std::system_category().message(Error);
}

bool SchemeChar(char C) {
    return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '+' ||
           C == '-' || C == '.';
}

// Six characters that make a temporary name unlikely to be taken.
std::string RandomSuffix() {
    static const char Chars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937 Random(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
    // The bounds are inclusive and sizeof counts the closing zero: 62 characters give 63, so the
    // last index is 61.
    std::uniform_int_distribution<int> Pick(0, int(sizeof(Chars)) - 2);
    std::string Suffix;
    for (int I = 0; I < 6; ++I) Suffix += Chars[Pick(Random)];
    return Suffix;
}

// The temporary files made and not yet published or discarded.
struct TPending {
    std::mutex Lock;
    std::set<std::string> Paths;
};

TPending& Pending() {
    static TPending* Instance = new TPending;  // worker threads may outlive statics
    return *Instance;
}

void Forget(const std::string& Path) {
    std::lock_guard<std::mutex> Guard(Pending().Lock);
    Pending().Paths.erase(Path);
}

// At most Max bytes of Text, not cutting a UTF-8 character.
std::string Cut(const std::string& Text, size_t Max) {
    if (Text.size() <= Max) return Text;
    // Text[End] is the first byte left out; while it continues a character, End steps back. With
    // Max 200 and a three-byte character at 199 to 201, End goes from 200 to 199 and the whole
    // character is dropped.
    size_t End = Max;
    while (End > 0 && (static_cast<unsigned char>(Text[End]) & 0xC0) == 0x80) --End;
    return Text.substr(0, End);
}

}  // namespace

bool LocalFilePath(const std::string& Name, std::string& Path) {
    if (Name.rfind("file:", 0) == 0) {
        Path = Name.substr(5);
        return !Path.empty();
    }
    size_t Scheme = 0;
    while (Scheme < Name.size() && SchemeChar(Name[Scheme])) ++Scheme;
    if (Scheme < Name.size() && Name[Scheme] == ':') return false;
    Path = Name;
    return !Path.empty();
}

// Device and inode are compared, not names, so hard links and symbolic links to one file match.
bool SameExistingFile(const std::string& A, const std::string& B) {
    std::string PathA, PathB;
    if (!LocalFilePath(A, PathA) || !LocalFilePath(B, PathB)) return false;
    struct stat InfoA, InfoB;
    if (::stat(PathA.c_str(), &InfoA) != 0 || ::stat(PathB.c_str(), &InfoB) != 0) return false;
    return S_ISREG(InfoA.st_mode) && S_ISREG(InfoB.st_mode) && InfoA.st_dev == InfoB.st_dev &&
           InfoA.st_ino == InfoB.st_ino;
}

// Equal strings mean the same file. The form depends on the moment: a missing file is known by its
// path, and by its inode once it exists, so compare only identities taken in the same state. An
// existing non-regular file gives an empty string.
std::string FileIdentity(const std::string& Name) {
    std::string Path;
    if (!LocalFilePath(Name, Path)) return {};
    struct stat Info;
    if (::stat(Path.c_str(), &Info) == 0)
        return S_ISREG(Info.st_mode)
                   ? "inode " + std::to_string(Info.st_dev) + ":" + std::to_string(Info.st_ino)
                   : std::string();
    std::error_code Error;
    const std::filesystem::path Absolute = std::filesystem::absolute(Path, Error);
    if (Error) return "path " + Path;
    const std::filesystem::path Resolved = std::filesystem::weakly_canonical(Absolute, Error);
    return "path " + (Error ? Absolute.lexically_normal() : Resolved).string();
}

int PrepareOutputPlace(const std::string& Name, TOutputPlace& Place, std::string& Error) {
    Place = TOutputPlace();
    std::string Path;
    if (!LocalFilePath(Name, Path)) return 0;  // another protocol's address
    Place.FinalPath = Path;

    // A symbolic link keeps pointing at the file: the file is what gets replaced.
    struct stat Info;
    bool Exists = ::stat(Path.c_str(), &Info) == 0;
    if (Exists) {
        if (S_ISDIR(Info.st_mode)) {
            Error = Name + ": is a folder, not a file";
            return AVERROR(EISDIR);
        }
        if (!S_ISREG(Info.st_mode)) return 0;  // a device, a pipe, a socket
        // A file that may not be written is not replaced either.
        if (::access(Path.c_str(), W_OK) != 0) {
            // errno is saved first, as building the message may change it.
            const int Code = errno;
            Error = Name + ": " + SystemText(Code);
            return AVERROR(Code);
        }
        struct stat Link;
        if (::lstat(Path.c_str(), &Link) == 0 && S_ISLNK(Link.st_mode)) {
            std::error_code Ignored;
            // rename() replaces a link itself, not the file it names, so the link's target becomes
            // the final path.
            const std::filesystem::path Target = std::filesystem::canonical(Path, Ignored);
            if (!Ignored) Place.FinalPath = Target.string();
        }
    }

    const std::filesystem::path Final(Place.FinalPath);
    std::string Folder = Final.parent_path().string();
    if (Folder.empty()) Folder = ".";
    // The same folder keeps the later rename within one file system. The cut bounds the name at 1
    // + 200 + 1 + 6 + 5 = 213 bytes, under the usual limit of 255.
    const std::string Prefix = Folder + "/." + Cut(Final.filename().string(), 200) + ".";
    for (int Attempt = 0; Attempt < 100; ++Attempt) {
        const std::string Temp = Prefix + RandomSuffix() + ".part";
        // O_EXCL makes the name's check and creation one step, so two runs cannot get the same
        // file; a taken name leads to another attempt.
        const int Handle = ::open(Temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (Handle >= 0) {
            // The rename brings the new file's mode along, so the replaced file's permissions are
            // copied to it here.
            if (Exists) (void)::fchmod(Handle, Info.st_mode & 07777);
            ::close(Handle);
            Place.TempPath = Temp;
            std::lock_guard<std::mutex> Guard(Pending().Lock);
            Pending().Paths.insert(Temp);
            return 0;
        }
        const int Code = errno;
        if (Code == EEXIST) continue;
        // A folder that cannot be written may still hold a file that can; but
        // writing over that file directly would leave it cut by a run that
        // fails or is killed, so the output is refused before anything is written.
        if (Exists && (Code == EACCES || Code == EROFS || Code == EPERM)) {
            Error = Name + ": no temporary file can be made beside it (" + Folder + ": " + SystemText(Code) +
                    "), and writing over it directly could leave it cut";
            return AVERROR(Code);
        }
        Error = Name + ": " + SystemText(Code);
        return AVERROR(Code);
    }
    Error = Name + ": no temporary name could be made beside it";
    return AVERROR(EEXIST);
}

// Call it once the writer has closed the file. On failure the temporary file stays and remains
// pending, for DiscardOutput to remove.
bool PublishOutput(const TOutputPlace& Place, std::string& Error) {
    if (Place.TempPath.empty()) return true;
    const int Handle = ::open(Place.TempPath.c_str(), O_RDONLY | O_CLOEXEC);
    // Syncing before the rename keeps a system crash from leaving the final name on data that
    // never reached the disk.
    if (Handle < 0 || ::fsync(Handle) != 0) {
        Error = Place.FinalPath + ": " + SystemText(errno);
        if (Handle >= 0) ::close(Handle);
        return false;
    }
    ::close(Handle);
    if (::rename(Place.TempPath.c_str(), Place.FinalPath.c_str()) != 0) {
        Error = Place.FinalPath + ": " + SystemText(errno);
        return false;
    }
    Forget(Place.TempPath);
    return true;
}

void DiscardOutput(const TOutputPlace& Place) {
    if (Place.TempPath.empty()) return;
    ::unlink(Place.TempPath.c_str());
    Forget(Place.TempPath);
}

void DiscardAllPendingOutputs() {
    // The set is cleared directly, because Forget would take this same non-recursive lock again.
    std::lock_guard<std::mutex> Guard(Pending().Lock);
    for (const std::string& Path : Pending().Paths) ::unlink(Path.c_str());
    Pending().Paths.clear();
}

}  // namespace corvane
