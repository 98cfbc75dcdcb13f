// The option parser shared by the transcoder and the player.
//
// An option text in the command-line style (-ss 10 -c:v mpeg4 -b:v 1500k) is
// split into tokens, each option is looked up in a table of TOptionDef and
// collected into a global or a per-file group; names the table does not know
// are routed to the libraries' own options (codec, (de)muxer, scaler,
// resampler). Applying a group writes the values into a per-file option
// context, into task-wide settings, or calls a handler.
//
// Also here: error texts of library and system codes, per-stream filtering of
// codec options, whole-file reading and small helpers of the same kind.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "base/LibAVHolders.h"
#include "options/GrowArray.h"

namespace corvane {

// Flag bits of TOptionDef::Flags.
constexpr uint32_t FlagHasArg = 0x1;       // consumes the next token as its argument
constexpr uint32_t FlagBool = 0x2;         // int32 value; may be negated with a "no" prefix
constexpr uint32_t FlagExpert = 0x4;       // classification only
constexpr uint32_t FlagString = 0x8;       // a copied text
constexpr uint32_t FlagVideo = 0x10;       // classification only
constexpr uint32_t FlagAudio = 0x20;       // classification only
constexpr uint32_t FlagInt = 0x80;         // int32 value
constexpr uint32_t FlagFloat = 0x100;      // 32-bit float value
constexpr uint32_t FlagSubtitle = 0x200;   // classification only
constexpr uint32_t FlagInt64 = 0x400;      // int64 value
constexpr uint32_t FlagTakesNext = 0x800;  // the next token is the argument, unconditionally
constexpr uint32_t FlagData = 0x1000;      // classification only
constexpr uint32_t FlagPerFile = 0x2000;   // belongs to the file group
constexpr uint32_t FlagOffset = 0x4000;    // Target is an offset into the file's option context
constexpr uint32_t FlagSpec = 0x8000;      // per-stream array of TSpecifierValue at the offset
constexpr uint32_t FlagTime = 0x10000;     // int64 duration in microseconds
constexpr uint32_t FlagDouble = 0x20000;   // double value

// The libraries' "option not found" code (0xABAFB008).
constexpr int OptionNotFoundError = AVERROR_OPTION_NOT_FOUND;

// A handler: (the file's option context or null, the option name as typed, the argument)
// → 0 or a negative error code, with ParserErrorText set on failure.
using TOptionHandler = std::function<int(void* Context, const std::string& Name, const std::string& Arg)>;

// Where an option's value goes: an offset into the file's option context
// (FlagOffset, FlagSpec), a task-wide setting, or a handler.
struct TOptionTarget {
    size_t Offset = 0;
    void* Setting = nullptr;
    TOptionHandler Handler;
};

struct TOptionDef {
    std::string Name;  // without the leading "-"; empty in the entry that ends a table
    uint32_t Flags = 0;
    TOptionTarget Target;
    std::string Help;
    std::string ArgName;
};

// One value of a per-stream option: by the option's kind a text, an int32, an
// int64, a 32-bit float or a double.
using TOptionValue = std::variant<std::monostate, std::string, int32_t, int64_t, float, double>;

// A per-stream option value with the stream specifier typed after the first
// ":" of the option name (empty when there was none).
struct TSpecifierValue {
    std::string Specifier;
    TOptionValue Value;
};

// The values of one per-stream option in the order typed; lookups keep the last match.
using TSpecifierArray = TGrowArray<TSpecifierValue>;

// One parsed option: its definition, the name as typed and the argument.
struct TParsedOption {
    const TOptionDef* Def = nullptr;
    std::string Key;
    std::string Val;
};

// The options collected for one file or for the global options, and the file's
// four library option sets once parsing ended.
struct TOptionGroup {
    std::vector<TParsedOption> Opts;
    TDictionary CodecOpts;
    TDictionary FormatOpts;
    TSwsPtr SwsOpts;
    TSwrPtr SwrOpts;

    void Clear();
};

// Raised for values that cannot be converted (numbers, durations, dates):
// these end the opening of a file whatever the strictness.
class EOptionValueError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The message of the last parser or handler error of the calling thread. Each
// thread has its own, so tasks set up from different threads never see each
// other's message.
std::string& ParserErrorText();

// Whole-text numbers: an optional sign and decimal digits (or "0x" and hex
// digits for the integers); reals in the C syntax whatever the locale.
bool TextToInt32(const std::string& Text, int32_t& Value);
bool TextToInt64(const std::string& Text, int64_t& Value);
bool TextToDouble(const std::string& Text, double& Value);

// Splits an option text into tokens: blanks separate tokens outside double
// quotes; a backslash run before a double quote is halved and an odd run
// leaves a literal quote; two quotes inside a quoted part give one quote. The
// result ends with one more, empty token (the closing token), so an option
// whose argument ends the text receives an empty argument. OpenQuote (when
// given) is set to the offset of a quote that the text leaves open with
// something after it, else npos: such a text swallows everything after the
// quote into one token.
std::vector<std::string> TokenizeOptionText(const std::string& Text, size_t* OpenQuote = nullptr);

// The parser of one task: working option sets that library-level options are
// routed into while a text is parsed, and the global and per-file groups.
class TFFOptions {
  public:
    TFFOptions();
    ~TFFOptions();
    TFFOptions(const TFFOptions&) = delete;
    TFFOptions& operator=(const TFFOptions&) = delete;

    void InitWorkingSets();
    void FreeWorkingSets();
    // Routes one library-level option: 0 when a library took the name,
    // OptionNotFoundError when none did, or the error of a failed set.
    int RouteOption(const std::string& Name, const std::string& Arg);
    // Moves the working sets into FileGroup and starts new ones.
    void FinishFileGroup();
    void ResetGroups();
    void FreeGroups();
    // The main loop over Count tokens (Tokens holds one more, the closing empty token).
    int ParseOptions(void* Context, int Count, bool Strict, const std::string& FileKind,
                     const TOptionDef* Table, const std::vector<std::string>& Tokens);

    int SwsFlags;  // bicubic; flags of the working scaler holder
    TSwsPtr WorkSwsOpts;
    TSwrPtr WorkSwrOpts;
    TDictionary WorkFormatOpts;
    TDictionary WorkCodecOpts;
    TOptionGroup GlobalGroup;
    TOptionGroup FileGroup;
};

// The first entry whose Name equals the part of Name before its first ":", or
// the table's closing entry (empty name).
const TOptionDef* FindOption(const TOptionDef* Table, const std::string& Name);
// The index of the token that names option Name (also as "no" + name), -1 when absent.
int LocateOption(int Count, const std::vector<std::string>& Tokens, const TOptionDef* Table,
                 const std::string& Name);
// Stores one value as the definition says (may raise EOptionValueError).
int WriteOption(void* Context, const TOptionDef* Def, const std::string& Name, const std::string& Arg);
// Applies one option by name, the way shortcut options do (-vcodec x means -codec:v x);
// returns a negative error or the option's FlagHasArg bit.
int ParseOption(void* Context, const std::string& Name, const std::string& Arg, const TOptionDef* Table);
// Applies a group's options in order. Strict: the first error ends the group and
// is returned; otherwise failing options are skipped and the first error returned
// once all others were applied.
int ParseOptionGroup(void* Context, TOptionGroup& Group, const std::string& GroupName, bool Strict);
// Applies "-loglevel" (or else "-v") before anything else is parsed.
void ApplyEarlyLogLevel(int Count, const std::vector<std::string>& Tokens, const TOptionDef* Table);
// "quiet" .. "debug" or a library level number; sets the logger's level.
int SetLogLevelOption(const std::string& Arg);

// The message of a library or system error code, after Context and ": " when
// Context is not empty; "Error number %d occurred" when the code is unknown.
std::string ErrorText(const std::string& Context, int Code);
// 1 when the stream matches the specifier, 0 when not, a negative error.
int CheckStreamSpecifier(AVFormatContext* Ctx, AVStream* Stream, const std::string& Specifier);
// The subset of Opts that applies to one stream's encoder (output context) or
// decoder (input context); Codec null: the one found for CodecId.
TDictionary FilterCodecOptions(AVDictionary* Opts, AVCodecID CodecId, AVFormatContext* Ctx, AVStream* Stream,
                               const AVCodec* Codec);

// One filtered codec option set per stream, as avformat_find_stream_info takes them.
class TStreamInfoOptions {
  public:
    TStreamInfoOptions() = default;
    TStreamInfoOptions(AVDictionary** Sets, unsigned Count) : FSets(Sets), FCount(Count) {}
    ~TStreamInfoOptions();
    TStreamInfoOptions(TStreamInfoOptions&& Other) noexcept;
    TStreamInfoOptions& operator=(TStreamInfoOptions&& Other) noexcept;
    AVDictionary** Sets() const { return FSets; }
    unsigned Count() const { return FCount; }

  private:
    AVDictionary** FSets = nullptr;
    unsigned FCount = 0;
};
// Empty when the file has no streams or the array cannot be allocated.
TStreamInfoOptions StreamInfoOptions(AVFormatContext* Ctx, AVDictionary* CodecOpts);

// Reads a whole file into a zero-terminated buffer of the libraries'
// allocator; Size includes the terminating zero. 0 or a negative code.
int ReadFileToBuffer(const std::string& FileName, TAVMemPtr<uint8_t>& Buffer, int64_t& Size);
// "Video", "Audio", "Data", "Subtitle", "Attachment" or "Unknown".
std::string MediaTypeName(int Type);
constexpr uint32_t FourCC(uint8_t A, uint8_t B, uint8_t C, uint8_t D) {
    return A | (uint32_t(B) << 8) | (uint32_t(C) << 16) | (uint32_t(D) << 24);
}

}  // namespace corvane
