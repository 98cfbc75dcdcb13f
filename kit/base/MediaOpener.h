// The kit's one opener of inputs and outputs.
//
// Every name the player, the encoder or a program opens passes through here:
// it becomes the text handed to the libraries (FileNameToLibrary), and a text
// that begins with the prefix of a registered address handler is served by a
// byte stream of the kit's own, given to the libraries as a custom AVIOContext
// ("unicode:utf8:" names through the "unicode" protocol; later the DVD
// plug-in's "opendvd:" titles). The libraries' nested opens (the files of an
// image sequence, segments) reach the same handlers through the format
// context's io_open / io_close2 hooks, which the opener installs.
//
// What the opener opened is closed by it: CloseInputContext, FreeOutputContext
// and CloseMediaIO (the holders of LibAVHolders.h call them), so that its own
// streams are freed by their owner and the libraries' by the libraries.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/LibAVHolders.h"

namespace corvane {

// What an address asks of the decoding of the streams it serves (a DVD title
// carries the settings chosen for it); the defaults leave everything as it is.
struct TDecodingHints {
    bool Deinterlace = false;  // pictures are deinterlaced ahead of the filter graphs
    int AudioChannels = 0;     // sound is mixed to this many channels; 0 leaves it
    int SubtitleID = 0;        // stream id of the subtitles chosen to be shown; 0: none chosen
};

// A chapter of what a kit stream serves that its container cannot carry (a
// DVD title's chapters in a program stream).
struct TStreamChapter {
    int64_t Number = 0;  // as the source numbers it; also the chapter's id
    double Length = 0;   // seconds of playing time
    std::string Title;   // the "title" tag
};

// A byte stream served to the libraries. Results follow the libraries' I/O
// callbacks: bytes transferred, AVERROR_EOF at the end, or a negative code.
class TCustomIO {
  public:
    virtual ~TCustomIO() = default;
    virtual int Read(uint8_t* Buffer, int Size) = 0;
    virtual int Write(const uint8_t* Buffer, int Size) { return AVERROR(ENOSYS); }
    // Whence: SEEK_SET, SEEK_CUR, SEEK_END or AVSEEK_SIZE (the size); the new position or a negative code.
    virtual int64_t Seek(int64_t Offset, int Whence) { return AVERROR(ENOSYS); }
    virtual bool Seekable() const { return true; }
    // Short name of the demuxer that reads the stream when the caller forces none; empty: probe.
    virtual std::string InputFormat() const { return {}; }
    // How the streams read from it are to be decoded.
    virtual TDecodingHints DecodingHints() const { return {}; }
    // The chapters of what it serves, in playing order; none by default.
    virtual std::vector<TStreamChapter> Chapters() const { return {}; }
    // Ends the stream; 0 or a negative code.
    virtual int Close() { return 0; }
};

// Serves the library texts that begin with Prefix.
struct TAddressHandler {
    std::string Prefix;  // "unicode:", "opendvd:"
    // Opens the stream for the access in Flags (AVIO_FLAG_READ / AVIO_FLAG_WRITE): 0 with IO set,
    // or a negative library code, with the reason in words when the code alone does not say it.
    std::function<int(const std::string& Url, int Flags, std::unique_ptr<TCustomIO>& IO, std::string& Reason)>
        Open;
};

// Adds a handler; one with the same prefix is replaced.
void RegisterAddressHandler(const TAddressHandler& Handler);
void UnregisterAddressHandler(const std::string& Prefix);
// Whether a handler serves the library text.
bool HasAddressHandler(const std::string& Url);
// What the handler's stream an input is read from asks of its decoding; the
// defaults for an input the libraries read on their own.
TDecodingHints DecodingHintsOf(const AVFormatContext* Input);
// Gives an input whose container has no chapters those of the kit stream it
// is read from, one after the other: the first from the input's start, each
// later one where its pictures begin (the picture stream's start plus the
// lengths before it), the last ending there plus its length. Run once the
// streams were analysed (their start times are known); nothing for an input
// the libraries read on their own. 0 or AVERROR(ENOMEM).
int AddStreamChapters(AVFormatContext* Input);

// The library text of a name; 0, or AVERROR(ENAMETOOLONG) with ErrorText when it does not fit.
int LibraryNameOf(const std::string& FileName, std::string& Url, std::string& ErrorText);

// --- Plain library level: the libraries' own calls with the kit's names and streams.

// avio_open2 for a library text: a handler's stream, or the libraries' own protocols
// (AVERROR(ENAMETOOLONG) for a text beyond the room of converted names).
int OpenMediaIO(AVIOContext** Context, const std::string& Url, int Flags, const AVIOInterruptCB* Interrupt,
                AVDictionary** Options);
// Flushes and closes a stream opened by OpenMediaIO (or by the libraries' io_open); sets it to null.
int CloseMediaIO(AVIOContext** Context);
// Points a format context's nested opens at the kit's handlers.
void InstallIOHooks(AVFormatContext* Context);

// avformat_open_input for a name (UTF-8): *Context may be a context allocated by the caller
// (avformat_alloc_context); on failure it is freed and set to null, as the library does.
// The demuxer a kit stream names applies when Demuxer is null. Returns 0 or the library's code,
// with the reason "name: error text" in ErrorText.
int OpenInputContext(AVFormatContext** Context, const std::string& FileName, const AVInputFormat* Demuxer,
                     AVDictionary** Options, std::string& ErrorText);
// Closes an input opened by OpenInputContext and frees the kit's stream under it.
void CloseInputContext(AVFormatContext** Context);
// Whether a library text names a regular file of the local file system.
bool IsLocalFile(const std::string& Url);
// Closes the stream under an opened input that waits to be read (its demuxer
// and description stay), where it can be opened again as it was: a seekable
// local file or handler's stream. Returns where the stream stood, or -1 when it stays open.
int64_t SuspendInputIO(AVFormatContext* Context);
// Opens the stream of an input that SuspendInputIO closed again, where it
// stood: 0 (also for an input never suspended), or a code with ErrorText.
int ResumeInputIO(AVFormatContext* Context, std::string& ErrorText);
// The size of the stream under an input, also while it is suspended; -1 unknown.
int64_t InputStreamSize(const AVFormatContext* Context);

// avformat_alloc_output_context2 for a name (UTF-8), with the hooks installed.
int AllocOutputContext(AVFormatContext** Context, const AVOutputFormat* Muxer, const std::string& FormatName,
                       const std::string& FileName, std::string& ErrorText);
// Opens the output's stream for its url unless its muxer has no file (AVFMT_NOFILE).
int OpenOutputIO(AVFormatContext* Context, int Flags, const AVIOInterruptCB* Interrupt,
                 AVDictionary** Options, std::string& ErrorText);
// Closes the output's stream (when its muxer has a file) and frees the context.
void FreeOutputContext(AVFormatContext* Context);

// --- Whole inputs, opened the way the encoder opens them.

struct TInputOpenOptions {
    std::string FormatName;                            // forced demuxer; empty: probe (or the handler's)
    std::map<std::string, std::string> FormatOptions;  // handed to the demuxer
    bool FindStreamInfo = true;                        // analyse the streams after opening
    AVIOInterruptCB Interrupt{nullptr, nullptr};       // blocking calls give up when it answers non-zero
    // Runs after the input was opened and before its streams are analysed.
    std::function<void(AVFormatContext* AFormatContext)> BeforeFindStreamInfo;
};

// Opens a name for reading and analyses its streams. On failure returns the
// library's code (-22 for an unknown demuxer) with a one-line reason that names
// the file: "Unknown input format: "%s"", "name: error text",
// "name: could not find codec parameters", "Option %s not found.".
int OpenMediaInput(const std::string& FileName, const TInputOpenOptions& Options, TInputFormatPtr& Input,
                   std::string& ErrorText);

}  // namespace corvane
