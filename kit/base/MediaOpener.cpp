/*
 * Opens and closes inputs and outputs for the media libraries, serving some addresses from byte
 * streams of the kit. A name becomes a library text; if a handler's prefix matches, OpenHandlerIO
 * wraps the handler's stream in an AVIOContext and records its owner in a process-wide table.
 * Closing looks the context up there: a kit stream is taken out and freed here, while others go
 * back to the library. Hooks on the format context route nested opens and closes the same way. A
 * waiting input may give up its stream through SuspendInputIO and must get it back through
 * ResumeInputIO before it is read again.
 */
#include "base/MediaOpener.h"

#include <corvane/Format.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/UnicodeProtocol.h"

namespace corvane {
namespace {

constexpr int IOBufferSize = 32768;

using TIOOpen = decltype(AVFormatContext::io_open);
using TIOClose2 = decltype(AVFormatContext::io_close2);

// The handlers, and the streams the kit gave to the libraries with their owners.
struct TOpenerState {
    // Guards the two maps and the handler list. It is not recursive, and several functions here
    // take it in turn, so it has to be released before calling FindHandler, TakeStream, KitStream
    // or anything that opens or closes a stream.
    std::mutex Lock;
    std::vector<TAddressHandler> Handlers;
    // The key is the context the library holds and the value owns the stream behind it; presence
    // in this map is what makes a context the kit's.
    std::map<AVIOContext*, std::unique_ptr<TCustomIO>> Streams;
    // The inputs whose stream was closed while they wait: where it stood and its size.
    std::map<const AVFormatContext*, std::pair<int64_t, int64_t>> Suspended;
    // The libraries' own io_open / io_close2, to which the hooks pass what is not the kit's.
    std::atomic<TIOOpen> DefaultOpen{nullptr};
    std::atomic<TIOClose2> DefaultClose{nullptr};
};

// Never destroyed: the loader unregisters handlers while the process's statics are finalised.
TOpenerState& State() {
    static TOpenerState* Instance = new TOpenerState;
    return *Instance;
}

// A text shorter than the prefix simply compares unequal, since compare clamps the length. The
// match is case-sensitive, and an empty prefix would match every text.
bool StartsWith(const std::string& Text, const std::string& Prefix) {
    return Text.compare(0, Prefix.size(), Prefix) == 0;
}

// A copy of the handler that serves the text, if any.
bool FindHandler(const std::string& Url, TAddressHandler& Handler) {
    TOpenerState& S = State();
    std::lock_guard<std::mutex> Guard(S.Lock);
    for (const TAddressHandler& H : S.Handlers)
        if (StartsWith(Url, H.Prefix)) {
            // The caller gets a copy so that it can run Open after the lock is released, even if
            // the handler is replaced or unregistered meanwhile. When prefixes overlap, the one
            // registered first wins.
            Handler = H;
            return true;
        }
    return false;
}

// Opaque is the raw TCustomIO pointer that OpenHandlerIO gave to avio_alloc_context. It stays
// valid because moving the unique_ptr into the table does not move the stream itself, which lives
// until CloseMediaIO takes it out.
int ReadPacket(void* Opaque, uint8_t* Buffer, int Size) {
    return static_cast<TCustomIO*>(Opaque)->Read(Buffer, Size);
}

int WritePacket(void* Opaque, uint8_t* Buffer, int Size) {
    return static_cast<TCustomIO*>(Opaque)->Write(Buffer, Size);
}

int64_t SeekStream(void* Opaque, int64_t Offset, int Whence) {
    // The library may add AVSEEK_FORCE to Whence as a hint; it is masked off so that streams see
    // just the values TCustomIO::Seek documents.
    return static_cast<TCustomIO*>(Opaque)->Seek(Offset, Whence & ~AVSEEK_FORCE);
}

// Opens the handler's stream as an I/O context that the kit owns.
int OpenHandlerIO(const TAddressHandler& Handler, const std::string& Url, int Flags, AVIOContext** Context,
                  std::string* Reason = nullptr) {
    *Context = nullptr;
    std::unique_ptr<TCustomIO> IO;
    std::string Why;
    int R = Handler.Open(Url, Flags, IO, Why);
    if (Reason) *Reason = Why;
    if (R < 0) return R;
    if (!IO) return AVERROR(EINVAL);
    if (!av::av_malloc) return AVERROR(ENOSYS);  // the utility library is not loaded
    auto* Buffer = static_cast<unsigned char*>(av::av_malloc(IOBufferSize));
    const bool Writing = (Flags & AVIO_FLAG_WRITE) != 0;
    // A callback is passed only for what the stream can do. A null seek callback makes the library
    // mark the context as not seekable, which in turn makes SuspendInputIO leave such a stream
    // open.
    AVIOContext* C = Buffer ? av::avio_alloc_context(Buffer, IOBufferSize, Writing ? 1 : 0, IO.get(),
                                                     (Flags & AVIO_FLAG_READ) ? ReadPacket : nullptr,
                                                     Writing ? WritePacket : nullptr,
                                                     IO->Seekable() ? SeekStream : nullptr)
                            : nullptr;
    // Nothing has entered the table yet, so the buffer and the stream are released here; av_free
    // accepts the null buffer of a failed allocation.
    if (!C) {
        av::av_free(Buffer);
        IO->Close();
        return AVERROR(ENOMEM);
    }
    {
        TOpenerState& S = State();
        std::lock_guard<std::mutex> Guard(S.Lock);
        S.Streams[C] = std::move(IO);
    }
    *Context = C;
    return 0;
}

// Takes the kit's stream out of the table; null when the context is not the kit's.
std::unique_ptr<TCustomIO> TakeStream(AVIOContext* Context) {
    TOpenerState& S = State();
    std::lock_guard<std::mutex> Guard(S.Lock);
    auto It = S.Streams.find(Context);
    if (It == S.Streams.end()) return nullptr;
    // Ownership leaves the table under the lock, but the stream is closed by the caller after the
    // lock is gone, so a slow Close does not hold up other threads.
    std::unique_ptr<TCustomIO> IO = std::move(It->second);
    S.Streams.erase(It);
    return IO;
}

// The kit's stream under a context, or null.
TCustomIO* KitStream(AVIOContext* Context) {
    TOpenerState& S = State();
    std::lock_guard<std::mutex> Guard(S.Lock);
    auto It = S.Streams.find(Context);
    // The pointer is borrowed: it is valid only until the context is closed, so the caller must
    // not let another thread close that context while using it.
    return It == S.Streams.end() ? nullptr : It->second.get();
}

bool IsKitStream(AVIOContext* Context) {
    return KitStream(Context) != nullptr;
}

int HookOpen(AVFormatContext* Owner, AVIOContext** Context, const char* Url, int Flags,
             AVDictionary** Options) {
    TAddressHandler Handler;
    if (Url && FindHandler(Url, Handler)) return OpenHandlerIO(Handler, Url, Flags, Context);
    TIOOpen Default = State().DefaultOpen.load();
    return Default ? Default(Owner, Context, Url, Flags, Options) : AVERROR(ENOSYS);
}

int HookClose(AVFormatContext* Owner, AVIOContext* Context) {
    // CloseMediaIO clears only this function's own copy of the pointer; the caller's variable is
    // left as it was.
    if (IsKitStream(Context)) return CloseMediaIO(&Context);
    TIOClose2 Default = State().DefaultClose.load();
    return Default ? Default(Owner, Context) : CloseMediaIO(&Context);
}

std::string NameError(const std::string& FileName, int Code) {
    return FileName + ": " + LibraryErrorText(Code);
}

// How long one wait of a FIFO or a device lasts before the input's interrupt
// callback is asked again.
constexpr int WaitSliceMs = 100;

// A local FIFO, socket or character device, read without ever blocking in
// the system: the libraries' own file reading waits in open() for a writer
// and in read() for data, where neither a stop nor a time-out reaches it.
// Here both waits are polls in short slices between which the interrupt
// callback of the input being opened is asked.
class TWaitingFileIO : public TCustomIO {
  public:
    TWaitingFileIO(int Handle, const AVFormatContext* Owner) : FHandle(Handle), FOwner(Owner) {}
    ~TWaitingFileIO() override { TWaitingFileIO::Close(); }

    int Read(uint8_t* Buffer, int Size) override {
        for (;;) {
            if (Interrupted()) return AVERROR_EXIT;
            // The poll has to come before the read. A FIFO opened without blocking reads 0 bytes
            // while it has no writer, which would look like the end of the stream; reading only
            // after poll reports something lets the input wait for its first writer.
            pollfd Wait{FHandle, POLLIN, 0};
            const int Ready = ::poll(&Wait, 1, WaitSliceMs);
            if (Ready < 0 && errno != EINTR) return AVERROR(errno);
            // A slice that passed without data, or a signal, leads back to the interrupt check, so
            // a stop is noticed after about 100 ms at the latest while waiting.
            if (Ready <= 0) continue;
            const ssize_t Got = ::read(FHandle, Buffer, size_t(Size));
            if (Got > 0) return int(Got);
            if (Got == 0) return AVERROR_EOF;  // the writer went away
            if (errno != EAGAIN && errno != EINTR) return AVERROR(errno);
        }
    }
    bool Seekable() const override { return false; }
    int Close() override {
        if (FHandle >= 0) ::close(FHandle);
        // Marks the handle as closed, because Close runs twice: once from CloseMediaIO and again
        // from the destructor. It must not use FOwner, since the library may already have freed
        // that context when the stream is closed.
        FHandle = -1;
        return 0;
    }

  private:
    bool Interrupted() const {
        const AVIOInterruptCB& Callback = FOwner->interrupt_callback;
        return Callback.callback && Callback.callback(Callback.opaque);
    }

    int FHandle;
    const AVFormatContext* FOwner;  // its callback may be replaced while it reads
};

// Opens Url as a TWaitingFileIO when it names a local FIFO, socket or
// character device: 1 with Context set, 0 when it names something else, or a
// negative code.
int OpenWaitingFile(const std::string& Url, const AVFormatContext* Owner, AVIOContext** Context) {
    std::string Path = Url;
    if (Path.rfind("file:", 0) == 0) {
        Path.erase(0, 5);
    } else {
        size_t Scheme = 0;
        while (Scheme < Path.size() && (std::isalnum(static_cast<unsigned char>(Path[Scheme])) ||
                                        Path[Scheme] == '+' || Path[Scheme] == '-' || Path[Scheme] == '.'))
            ++Scheme;
        if (Scheme > 0 && Scheme < Path.size() && Path[Scheme] == ':') return 0;  // a protocol's address
    }
    struct stat Info {};
    if (Path.empty() || ::stat(Path.c_str(), &Info) != 0) return 0;
    if (!S_ISFIFO(Info.st_mode) && !S_ISCHR(Info.st_mode) && !S_ISSOCK(Info.st_mode)) return 0;
    // O_NONBLOCK lets the open of a FIFO return at once when nobody writes to it yet; the waiting
    // is then done in TWaitingFileIO::Read, where it can be interrupted.
    const int Handle = ::open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (Handle < 0) return AVERROR(errno);
    // An unregistered, temporary handler is enough to reuse OpenHandlerIO. Its stream takes over
    // the handle as soon as it is made, so a later failure there closes the handle through the
    // stream's destructor.
    TAddressHandler Handler;
    Handler.Open = [Handle, Owner](const std::string&, int, std::unique_ptr<TCustomIO>& IO, std::string&) {
        IO = std::make_unique<TWaitingFileIO>(Handle, Owner);
        return 0;
    };
    const int R = OpenHandlerIO(Handler, Url, AVIO_FLAG_READ, Context);
    return R < 0 ? R : 1;
}

}  // namespace

bool IsLocalFile(const std::string& Url) {
    std::string Path = Url;
    if (Path.rfind("file:", 0) == 0) Path.erase(0, 5);
    // The library is asked about the whole text, so a path without a scheme counts as "file" too,
    // while stat needs the path without its "file:" prefix.
    const char* Protocol = av::avio_find_protocol_name(Url.c_str());
    if (!Protocol || std::strcmp(Protocol, "file") != 0) return false;
    struct stat Info {};
    return !Path.empty() && ::stat(Path.c_str(), &Info) == 0 && S_ISREG(Info.st_mode);
}

TDecodingHints DecodingHintsOf(const AVFormatContext* Input) {
    TCustomIO* IO = Input && Input->pb ? KitStream(Input->pb) : nullptr;
    return IO ? IO->DecodingHints() : TDecodingHints{};
}

int AddStreamChapters(AVFormatContext* Input) {
    TCustomIO* IO = Input && Input->pb && Input->nb_chapters == 0 ? KitStream(Input->pb) : nullptr;
    const std::vector<TStreamChapter> Chapters = IO ? IO->Chapters() : std::vector<TStreamChapter>{};
    if (Chapters.empty()) return 0;
    // Chapters begin with their first picture; the first one takes in what comes before it.
    constexpr AVRational TimeBase{1, 90000};
    const int64_t Start = Input->start_time != AV_NOPTS_VALUE ? Input->start_time : 0;
    // Falls back to the input's own start when no video stream has a known start time. Attached
    // pictures are passed over in the loop, as cover art is a video stream without a timeline.
    // Both values are in microseconds (AV_TIME_BASE).
    int64_t Pictures = Start;
    for (unsigned I = 0; I < Input->nb_streams; ++I) {
        const AVStream* St = Input->streams[I];
        if (St->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && St->start_time != AV_NOPTS_VALUE &&
            !(St->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            Pictures = av::av_rescale_q(St->start_time, St->time_base, AV_TIME_BASE_Q);
            break;
        }
    }
    auto* Grown =
        static_cast<AVChapter**>(av::av_realloc_array(Input->chapters, Chapters.size(), sizeof(AVChapter*)));
    if (!Grown) return AVERROR(ENOMEM);
    // Stored at once, because the reallocation may have moved the array and left the old pointer
    // invalid.
    Input->chapters = Grown;
    const int64_t Base = av::av_rescale_q(Pictures, AV_TIME_BASE_Q, TimeBase);
    double Elapsed = 0;
    // With an input start of 0.5 s, pictures from 1 s and lengths of 10 s and 20 s, Base is 90000.
    // The first chapter runs from 45000 to 990000 and the second from 990000 to 2790000. Each
    // boundary is rounded from the running total, so rounding errors do not add up and one
    // chapter's end equals the next one's start. A negative length counts as 0.
    for (size_t I = 0; I < Chapters.size(); ++I) {
        auto* Chapter = static_cast<AVChapter*>(av::av_mallocz(sizeof(AVChapter)));
        if (!Chapter) return AVERROR(ENOMEM);
        Chapter->id = Chapters[I].Number;
        Chapter->time_base = TimeBase;
        Chapter->start = I == 0 ? std::min(Base, av::av_rescale_q(Start, AV_TIME_BASE_Q, TimeBase))
                                : Base + int64_t(std::llround(Elapsed * TimeBase.den));
        Elapsed += std::max(Chapters[I].Length, 0.0);
        Chapter->end = std::max<int64_t>(Chapter->start, Base + std::llround(Elapsed * TimeBase.den));
        if (!Chapters[I].Title.empty())
            av::av_dict_set(&Chapter->metadata, "title", Chapters[I].Title.c_str(), 0);
        // The count grows with each finished chapter, so if a later allocation fails, the chapters
        // already added belong to the context and are freed with it.
        Input->chapters[Input->nb_chapters++] = Chapter;
    }
    return 0;
}

void RegisterAddressHandler(const TAddressHandler& Handler) {
    TOpenerState& S = State();
    std::lock_guard<std::mutex> Guard(S.Lock);
    for (TAddressHandler& H : S.Handlers)
        if (H.Prefix == Handler.Prefix) {
            H = Handler;
            return;
        }
    S.Handlers.push_back(Handler);
}

void UnregisterAddressHandler(const std::string& Prefix) {
    TOpenerState& S = State();
    std::lock_guard<std::mutex> Guard(S.Lock);
    std::erase_if(S.Handlers, [&](const TAddressHandler& H) { return H.Prefix == Prefix; });
}

bool HasAddressHandler(const std::string& Url) {
    TAddressHandler Ignored;
    return FindHandler(Url, Ignored);
}

int LibraryNameOf(const std::string& FileName, std::string& Url, std::string& ErrorText) {
    try {
        Url = FileNameToLibrary(FileName);
        return 0;
    } catch (const EFileNameTooLong& E) {
        // The exception ends here and becomes a library code, so callers have one way of handling
        // errors; Url is not assigned in that case.
        ErrorText = E.what();
        return AVERROR(ENAMETOOLONG);
    }
}

int OpenMediaIO(AVIOContext** Context, const std::string& Url, int Flags, const AVIOInterruptCB* Interrupt,
                AVDictionary** Options) {
    *Context = nullptr;
    if (Url.size() > MaxLibraryNameLength) return AVERROR(ENAMETOOLONG);
    TAddressHandler Handler;
    if (FindHandler(Url, Handler)) return OpenHandlerIO(Handler, Url, Flags, Context);
    return av::avio_open2(Context, Url.c_str(), Flags, Interrupt, Options);
}

int CloseMediaIO(AVIOContext** Context) {
    if (!Context || !*Context) return 0;
    AVIOContext* C = *Context;
    *Context = nullptr;
    // A context missing from the table belongs to the library and goes to avio_close. That call
    // cannot serve a kit stream, whose opaque pointer is a TCustomIO and not the library's own
    // protocol object.
    std::unique_ptr<TCustomIO> IO = TakeStream(C);
    if (!IO) return av::avio_close(C);
    // Flushing comes before Close because it still calls the stream's Write. The error is read
    // afterwards so that a failure of this last write is reported, and it takes precedence over
    // Close's own code.
    if (C->write_flag) av::avio_flush(C);
    int R = C->error < 0 && C->write_flag ? C->error : 0;
    int Closed = IO->Close();
    // The buffer is freed through the context, since the library may have replaced the one
    // allocated in OpenHandlerIO, and avio_context_free does not free it.
    av::av_freep(&C->buffer);
    av::avio_context_free(&C);
    return R < 0 ? R : Closed;
}

int64_t SuspendInputIO(AVFormatContext* Context) {
    AVIOContext* IO = Context ? Context->pb : nullptr;
    if (!IO || IO->write_flag || !(IO->seekable & AVIO_SEEKABLE_NORMAL) || !Context->url) return -1;
    // Checked before anything is closed: a kit stream needs its handler still registered, and any
    // other stream must be a regular local file, or it could not be opened again.
    if (IsKitStream(IO) ? !HasAddressHandler(Context->url) : !IsLocalFile(Context->url)) return -1;
    const int64_t Position = av::avio_seek(IO, 0, SEEK_CUR);
    if (Position < 0) return -1;
    const int64_t Size = av::avio_size(IO);
    // Closed before the lock is taken, because CloseMediaIO locks the same mutex. It also leaves
    // pb null, which makes InputStreamSize use the recorded size.
    CloseMediaIO(&Context->pb);
    TOpenerState& S = State();
    std::lock_guard<std::mutex> Guard(S.Lock);
    S.Suspended[Context] = {Position, Size};
    return Position;
}

int ResumeInputIO(AVFormatContext* Context, std::string& ErrorText) {
    TOpenerState& S = State();
    std::pair<int64_t, int64_t> Where;
    {
        // The lock covers only the lookup and is released before OpenMediaIO, which takes it again
        // to find the handler.
        std::lock_guard<std::mutex> Guard(S.Lock);
        const auto It = S.Suspended.find(Context);
        if (It == S.Suspended.end()) return 0;
        Where = It->second;
        S.Suspended.erase(It);
    }
    AVIOContext* IO = nullptr;
    int R = OpenMediaIO(&IO, Context->url, AVIO_FLAG_READ, &Context->interrupt_callback, nullptr);
    if (R >= 0) {
        const int64_t At = av::avio_seek(IO, Where.first, SEEK_SET);
        // Landing anywhere but the saved position counts as a failure (EIO when the seek itself
        // gave no code), since the demuxer's state matches only that exact byte.
        R = At == Where.first ? 0 : At < 0 ? static_cast<int>(At) : AVERROR(EIO);
    }
    if (R < 0) {
        CloseMediaIO(&IO);
        ErrorText = NameError(FileNameFromLibrary(Context->url), R);
        return R;
    }
    Context->pb = IO;
    return 0;
}

void ForgetSuspendedInput(const AVFormatContext* Context) {
    TOpenerState& S = State();
    std::lock_guard<std::mutex> Guard(S.Lock);
    S.Suspended.erase(Context);
}

int64_t InputStreamSize(const AVFormatContext* Context) {
    if (!Context) return -1;
    if (Context->pb) return av::avio_size(Context->pb);
    TOpenerState& S = State();
    std::lock_guard<std::mutex> Guard(S.Lock);
    const auto It = S.Suspended.find(Context);
    return It == S.Suspended.end() ? -1 : It->second.second;
}

void InstallIOHooks(AVFormatContext* Context) {
    TOpenerState& S = State();
    // The test keeps a second call on the same context from saving HookOpen as its own default,
    // which would make the hook call itself without end.
    if (Context->io_open != HookOpen) {
        S.DefaultOpen = Context->io_open;
        Context->io_open = HookOpen;
    }
    if (Context->io_close2 != HookClose) {
        S.DefaultClose = Context->io_close2;
        Context->io_close2 = HookClose;
    }
}

int OpenInputContext(AVFormatContext** Context, const std::string& FileName, const AVInputFormat* Demuxer,
                     AVDictionary** Options, std::string& ErrorText) {
    std::string Url;
    int R = LibraryNameOf(FileName, Url, ErrorText);
    if (R < 0) {
        av::avformat_free_context(*Context);
        *Context = nullptr;
        return R;
    }
    if (!*Context && !(*Context = av::avformat_alloc_context())) {
        ErrorText = "avformat_alloc_context() failed";
        return AVERROR(ENOMEM);
    }
    AVFormatContext* C = *Context;
    InstallIOHooks(C);
    TAddressHandler Handler;
    if (!C->pb && FindHandler(Url, Handler)) {
        // The stream is opened here, so that the library marks the context as having custom I/O;
        // when the handler cannot open it, the library's own attempt through the hooks reports why.
        AVIOContext* IO = nullptr;
        std::string Reason;
        R = OpenHandlerIO(Handler, Url, AVIO_FLAG_READ, &IO, &Reason);
        if (R == 0) {
            C->pb = IO;
            const std::string Name = KitStream(IO)->InputFormat();
            if (!Demuxer && !Name.empty()) Demuxer = av::av_find_input_format(Name.c_str());
        } else if (!Reason.empty()) {
            av::avformat_free_context(*Context);
            *Context = nullptr;
            ErrorText = FileName + ": " + Reason;
            return R;
        }
    }
    if (!C->pb) {
        AVIOContext* IO = nullptr;
        R = OpenWaitingFile(Url, C, &IO);
        if (R < 0) {
            av::avformat_free_context(*Context);
            *Context = nullptr;
            ErrorText = NameError(FileName, R);
            return R;
        }
        C->pb = IO;
    }
    // Remembered now because a failed avformat_open_input frees the context and nulls the caller's
    // pointer, after which the stream could no longer be reached through it.
    AVIOContext* Own = IsKitStream(C->pb) ? C->pb : nullptr;
    R = av::avformat_open_input(Context, Url.c_str(), Demuxer, Options);
    if (R < 0) {
        // The library frees the context but leaves custom I/O to its owner.
        CloseMediaIO(&Own);
        ErrorText = NameError(FileName, R);
        return R;
    }
    // A stream the hooks opened for the input itself stays the kit's to close.
    if (IsKitStream((*Context)->pb)) (*Context)->flags |= AVFMT_FLAG_CUSTOM_IO;
    return 0;
}

void CloseInputContext(AVFormatContext** Context) {
    if (!Context || !*Context) return;
    // Suspended positions are keyed by address, so an entry left behind could be mistaken for that
    // of a later context allocated at the same place.
    ForgetSuspendedInput(*Context);
    AVIOContext* IO = IsKitStream((*Context)->pb) ? (*Context)->pb : nullptr;
    // With pb cleared the library cannot close the kit's stream; it is closed below, once the
    // demuxer is gone.
    if (IO) (*Context)->pb = nullptr;
    av::avformat_close_input(Context);
    CloseMediaIO(&IO);
}

int AllocOutputContext(AVFormatContext** Context, const AVOutputFormat* Muxer, const std::string& FormatName,
                       const std::string& FileName, std::string& ErrorText) {
    *Context = nullptr;
    std::string Url;
    int R = LibraryNameOf(FileName, Url, ErrorText);
    if (R < 0) return R;
    R = av::avformat_alloc_output_context2(Context, Muxer, FormatName.empty() ? nullptr : FormatName.c_str(),
                                           Url.c_str());
    if (R < 0 || !*Context) {
        ErrorText = NameError(FileName, R < 0 ? R : AVERROR(ENOMEM));
        return R < 0 ? R : AVERROR(ENOMEM);
    }
    InstallIOHooks(*Context);
    return 0;
}

int OpenOutputIO(AVFormatContext* Context, int Flags, const AVIOInterruptCB* Interrupt,
                 AVDictionary** Options, std::string& ErrorText) {
    if (Context->oformat->flags & AVFMT_NOFILE) return 0;
    const std::string Url = Context->url ? Context->url : "";
    int R = OpenMediaIO(&Context->pb, Url, Flags, Interrupt, Options);
    if (R < 0) ErrorText = NameError(FileNameFromLibrary(Url), R);
    return R;
}

void FreeOutputContext(AVFormatContext* Context) {
    if (!Context) return;
    // Mirrors the test in OpenOutputIO, so a muxer without a file keeps its pb untouched. An
    // output that was never opened has a null pb, which CloseMediaIO accepts.
    if (Context->oformat && !(Context->oformat->flags & AVFMT_NOFILE)) CloseMediaIO(&Context->pb);
    av::avformat_free_context(Context);
}

int OpenMediaInput(const std::string& FileName, const TInputOpenOptions& Options, TInputFormatPtr& Input,
                   std::string& ErrorText) {
    Input.reset();
    const AVInputFormat* Demuxer = nullptr;
    if (!Options.FormatName.empty()) {
        Demuxer = av::av_find_input_format(Options.FormatName.c_str());
        if (!Demuxer) {
            ErrorText = Format("Unknown input format: \"%s\"", Options.FormatName);
            return AVERROR(EINVAL);
        }
    }
    AVFormatContext* Context = av::avformat_alloc_context();
    if (!Context) {
        ErrorText = "avformat_alloc_context() failed";
        return AVERROR(ENOMEM);
    }
    Context->flags |= AVFMT_FLAG_NONBLOCK;
    Context->interrupt_callback = Options.Interrupt;
    TDictionary FormatOptions;
    for (const auto& [Key, Value] : Options.FormatOptions)
        av::av_dict_set(FormatOptions.Ref(), Key.c_str(), Value.c_str(), 0);
    int R = OpenInputContext(&Context, FileName, Demuxer, FormatOptions.Ref(), ErrorText);
    // Nothing to free here: OpenInputContext has already released the context on failure. The
    // holder takes ownership only after success.
    if (R < 0) return R;
    Input.reset(Context);
    // avformat_open_input removes the options it recognised, so anything left is unknown: a
    // leftover "foo" gives "Option foo not found." and the opened input is closed again. The empty
    // key with AV_DICT_IGNORE_SUFFIX matches the first entry, whatever its name.
    if (const AVDictionaryEntry* Left =
            av::av_dict_get(FormatOptions.Get(), "", nullptr, AV_DICT_IGNORE_SUFFIX)) {
        ErrorText = Format("Option %s not found.", Left->key);
        Input.reset();
        return AVERROR_OPTION_NOT_FOUND;
    }
    if (Options.BeforeFindStreamInfo) Options.BeforeFindStreamInfo(Context);
    if (Options.FindStreamInfo) {
        R = av::avformat_find_stream_info(Context, nullptr);
        if (R < 0) {
            ErrorText = Format("%s: could not find codec parameters", FileName);
            Input.reset();
            return R;
        }
        if ((R = AddStreamChapters(Context)) < 0) {
            ErrorText = NameError(FileName, R);
            Input.reset();
            return R;
        }
    }
    return 0;
}

}  // namespace corvane
