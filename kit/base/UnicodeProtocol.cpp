#include "base/UnicodeProtocol.h"

#include <corvane/Format.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "base/AVFormatStubs.h"
#include "base/MediaOpener.h"
#include "platform/CodePage.h"

namespace corvane {
namespace {

std::atomic<bool> ProtocolAvailable{false};

// URLs whose scheme is one of these are never wrapped.
const char KnownProtocols[] = ":unicode:stream:gopher:http:pipe:rtp:tcp:udp:";

// The still-image extensions, each standing for an image codec of the libraries.
const char* const ImageExtensions[] = {
    "jpeg", "jpg",    "jps", "ljpg", "jls",      "png",      "pns",      "mng",      "ppm", "pnm",
    "pgm",  "pgmyuv", "pbm", "pam",  "mpg1-img", "mpg2-img", "mpg4-img", "ffv1-img", "y",   "raw",
    "bmp",  "gif",    "tga", "tiff", "tif",      "sgi",      "ptx",      "pcx",      "pix", "sun",
    "ras",  "rs",     "im1", "im8",  "im24",     "im32",     "sunras",   "j2c",      "j2k", "jp2",
    "jpc",  "dpx",    "exr", "pic",  "yuv10",    "xbm",      "xface",    "xwd"};
static_assert(std::size(ImageExtensions) == 48);

// Case-insensitive in ASCII only, whatever the locale (as the libraries compare).
bool SameTextASCII(const char* A, const char* B) {
    for (;; ++A, ++B) {
        char X = (*A >= 'A' && *A <= 'Z') ? static_cast<char>(*A + 32) : *A;
        char Y = (*B >= 'A' && *B <= 'Z') ? static_cast<char>(*B + 32) : *B;
        if (X != Y) return false;
        if (!X) return true;
    }
}

// Drops everything up to and including the first ':', twice ("unicode:utf8:name" -> "name").
std::string StripProtocol(std::string Text) {
    for (int I = 0; I < 2; ++I) {
        size_t Colon = Text.find(':');
        Text = Colon == std::string::npos ? std::string() : Text.substr(Colon + 1);
    }
    return Text;
}

int LastError() {
    return errno ? -errno : -1;
}

// The demuxer of piped pictures of the name's kind ("png_pipe"); the generic one
// takes the whole stream for one picture when the name holds a pattern.
std::string PipeDemuxer(const std::string& Name) {
    static const std::pair<const char*, const char*> Aliases[] = {
        {"jpg", "jpeg"},    {"jps", "jpeg"},    {"tif", "tiff"},     {"pnm", "ppm"},
        {"ras", "sunrast"}, {"sun", "sunrast"}, {"rs", "sunrast"},   {"sunras", "sunrast"},
        {"im1", "sunrast"}, {"im8", "sunrast"}, {"im24", "sunrast"}, {"im32", "sunrast"},
        {"j2c", "j2k"},     {"jp2", "j2k"},     {"jpc", "j2k"},      {"jls", "jpegls"},
        {"ljpg", "jpegls"}};
    std::string Kind = Name.substr(Name.rfind('.') + 1);
    for (char& C : Kind) C = (C >= 'A' && C <= 'Z') ? static_cast<char>(C + 32) : C;
    for (const auto& [Extension, Demuxer] : Aliases)
        if (Kind == Extension) Kind = Demuxer;
    const std::string Pipe = Kind + "_pipe";
    return av::av_find_input_format(Pipe.c_str()) ? Pipe : "image2pipe";
}

// The protocol's operations in the form of the libraries' I/O callbacks.
//
// A name with a frame number pattern ("img-%03d.png") that names no file is an
// image sequence: the libraries' sequence reader looks its files up through
// their own protocols only, so the kit serves the numbered files one after the
// other as one stream instead, which the libraries read as piped images.
class TUnicodeIO : public TCustomIO {
  public:
    int Open(const std::string& Url, int Flags) {
        int R = FFile.Open(Url, Flags);
        if (R == -2 && !(Flags & AVIO_FLAG_WRITE)) R = OpenSequence(Url);
        return R;
    }
    int Read(uint8_t* Buffer, int Size) override {
        if (FEnded) return AVERROR_EOF;
        int R = FFile.Read(Buffer, Size);
        // The end of one picture of a sequence goes on with the next.
        while (R == 0 && FSequence) {
            if (FFile.Open(FrameName(FIndex + 1), AVIO_FLAG_READ) != 0) break;
            ++FIndex;
            R = FFile.Read(Buffer, Size);
        }
        if (R == 0) FEnded = FSequence;
        return R == 0 ? AVERROR_EOF : R < 0 ? AVERROR(EIO) : R;
    }
    int Write(const uint8_t* Buffer, int Size) override {
        int R = FFile.Write(Buffer, Size);
        return R < 0 ? AVERROR(EIO) : R;
    }
    int64_t Seek(int64_t Offset, int Whence) override {
        if (FSequence) return AVERROR(ENOSYS);
        int64_t R = FFile.Seek(Offset, Whence);
        return R < 0 ? AVERROR(EINVAL) : R;
    }
    bool Seekable() const override { return !FSequence; }
    std::string InputFormat() const override { return FSequence ? PipeDemuxer(FPattern) : ""; }
    int Close() override { return FFile.Close() == 0 ? 0 : AVERROR(EIO); }

  private:
    // The sequence starts with the first of the numbers 0 to 4 that names a file, as the libraries' does.
    int OpenSequence(const std::string& Url) {
        if (!IsImageFileName(Url) || !av::av_filename_number_test ||
            av::av_filename_number_test(Url.c_str()) <= 0)
            return -2;
        FPattern = Url;
        for (int Index = 0; Index < 5; ++Index) {
            const std::string Name = FrameName(Index);
            if (!Name.empty() && FFile.Open(Name, AVIO_FLAG_READ) == 0) {
                FSequence = true;
                FIndex = Index;
                return 0;
            }
        }
        return -2;
    }
    std::string FrameName(int Index) const {
        char Name[MaxLibraryNameLength + 1];
        if (av::av_get_frame_filename2(Name, sizeof Name, FPattern.c_str(), Index, 0) < 0) return {};
        return Name;
    }

    TUnicodeFile FFile;
    bool FSequence = false;
    bool FEnded = false;  // the sequence has no further picture
    std::string FPattern;
    int FIndex = 0;
};

}  // namespace

bool UnicodeProtocolAvailable() {
    return ProtocolAvailable.load();
}

bool RegisterUnicodeProtocol() {
    // The libraries no longer take protocols from outside; the kit's opener serves
    // the names instead, through custom I/O contexts.
    if (!av::avio_alloc_context || !av::avio_context_free) return false;
    TAddressHandler Handler;
    Handler.Prefix = "unicode:";
    Handler.Open = [](const std::string& Url, int Flags, std::unique_ptr<TCustomIO>& IO, std::string&) {
        auto File = std::make_unique<TUnicodeIO>();
        int R = File->Open(Url, Flags);
        if (R < 0) return R;
        IO = std::move(File);
        return 0;
    };
    RegisterAddressHandler(Handler);
    ProtocolAvailable = true;
    return true;
}

void UnregisterUnicodeProtocol() {
    ProtocolAvailable = false;
    UnregisterAddressHandler("unicode:");
}

bool IsImageFileName(const std::string& Name) {
    const char* Dot = std::strrchr(Name.c_str(), '.');
    if (!Dot) return false;
    for (const char* Extension : ImageExtensions)
        if (SameTextASCII(Dot + 1, Extension)) return true;
    return false;
}

bool NeedsUnicodeProtocol(const std::string& Name) {
    size_t Colon = Name.find(':');
    if (Colon != std::string::npos) {
        std::string Scheme = ":" + Name.substr(0, Colon) + ":";
        if (std::strstr(KnownProtocols, Scheme.c_str())) return false;
    }
    bool Lossless = false;
    std::string System = UTF8ToSystem(Name, &Lossless);
    return !Lossless || SystemToUTF8(System) != Name;
}

std::string FileNameToLibrary(const std::string& Name) {
    std::string Result = Name;
    if (IsImageFileName(Name)) {
        if (UnicodeProtocolAvailable() && NeedsUnicodeProtocol(Name))
            Result = UnicodeProtocolPrefix + Name;
        else
            Result = UTF8ToSystem(Name);
    }
    if (Result.size() > MaxLibraryNameLength)
        throw EFileNameTooLong(Format("File name too long for the media libraries (%d bytes, at most %d): %s",
                                      Result.size(), MaxLibraryNameLength, Name));
    return Result;
}

std::string FileNameFromLibrary(const std::string& Text) {
    if (IsImageFileName(Text)) {
        const size_t PrefixLength = std::strlen(UnicodeProtocolPrefix);
        if (UnicodeProtocolAvailable() && Text.size() > PrefixLength &&
            Text.compare(0, PrefixLength, UnicodeProtocolPrefix) == 0)
            return StripProtocol(Text);
        return SystemToUTF8(Text);
    }
    return Text;
}

TUnicodeFile::~TUnicodeFile() {
    Close();
}

int TUnicodeFile::Open(const std::string& Url, int Flags) {
    Close();
    const std::string Name = StripProtocol(Url);
    int Mode;
    if ((Flags & AVIO_FLAG_READ_WRITE) == AVIO_FLAG_READ_WRITE)
        Mode = O_RDWR | O_CREAT | O_TRUNC;
    else if (Flags & AVIO_FLAG_WRITE)
        Mode = O_WRONLY | O_CREAT | O_TRUNC;
    else
        Mode = O_RDONLY;  // an existing file, left as it is
    int Handle = ::open(Name.c_str(), Mode | O_CLOEXEC, 0666);
    if (Handle < 0) return errno == ENOENT || errno == 0 ? -2 : -errno;
    struct stat Info;
    if (::fstat(Handle, &Info) == 0 && S_ISDIR(Info.st_mode)) {
        ::close(Handle);
        return -EISDIR;
    }
    FHandle = Handle;
    return 0;
}

int TUnicodeFile::Read(uint8_t* Buffer, int Size) {
    if (FHandle < 0 || Size < 0) return -1;
    ssize_t R;
    do R = ::read(FHandle, Buffer, static_cast<size_t>(Size));
    while (R < 0 && errno == EINTR);
    return R < 0 ? -1 : static_cast<int>(R);
}

int TUnicodeFile::Write(const uint8_t* Buffer, int Size) {
    if (FHandle < 0 || Size < 0) return -1;
    int Done = 0;
    while (Done < Size) {
        ssize_t R = ::write(FHandle, Buffer + Done, static_cast<size_t>(Size - Done));
        if (R < 0 && errno == EINTR) continue;
        if (R <= 0) return -1;
        Done += static_cast<int>(R);
    }
    return Done;
}

int64_t TUnicodeFile::Seek(int64_t Position, int Whence) {
    if (FHandle < 0) return -1;
    if (Whence & AVSEEK_SIZE) {
        struct stat Info;
        return ::fstat(FHandle, &Info) == 0 ? static_cast<int64_t>(Info.st_size) : -1;
    }
    int Origin;
    switch (Whence & ~AVSEEK_FORCE) {
        case 0:
            Origin = SEEK_SET;
            break;
        case 1:
            Origin = SEEK_CUR;
            break;
        case 2:
            Origin = SEEK_END;
            break;
        default:
            return -1;
    }
    off_t R = ::lseek(FHandle, static_cast<off_t>(Position), Origin);
    return R < 0 ? -1 : static_cast<int64_t>(R);
}

int TUnicodeFile::Close() {
    if (FHandle < 0) return 0;
    int R = ::close(FHandle);
    FHandle = -1;
    return R == 0 ? 0 : LastError();
}

}  // namespace corvane
