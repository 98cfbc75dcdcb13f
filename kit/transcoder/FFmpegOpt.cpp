/*
 * Turns the option text and presets of one input or output into settings, checks the resulting
 * values, and answers the libraries when they ask whether a blocking call should be broken off. A
 * file's context is initialised first, then filled by ParseFileOptions, and released afterwards;
 * the parser's groups behind it belong to the task, so one context is in use at a time. Preset
 * lines, whether from text or a file, pass through ApplyPresetLine, which routes them like
 * ordinary options. StrictOptions decides whether an option error stops this work or is just
 * logged. The interrupt checks read atomic start marks, so other threads can stop or cancel a call
 * under way.
 */
#include "transcoder/FFmpegOpt.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/AVFormatStubs.h"
#include "base/AVUtilStubs.h"

namespace corvane {
namespace {

// Task must be the very TCustomFFmpegOpt pointer that the constructor stored, since the cast back
// from void* checks nothing. A result of 1 makes the library give up the blocking call.
int ReadCallback(void* Task) noexcept {
    try {
        return static_cast<TCustomFFmpegOpt*>(Task)->ReadInterruptCheck();
    } catch (...) {
        return 1;  // nothing may leave into the libraries' C code
    }
}

// Gets the input's own record instead of the task, so that each input is timed by its own start
// mark.
int InputReadCallback(void* Input) noexcept {
    try {
        auto* Record = static_cast<TInputInterrupt*>(Input);
        return Record->Task->ReadInterruptCheck(Record->StartTime);
    } catch (...) {
        return 1;
    }
}

int WriteCallback(void* Task) noexcept {
    try {
        return static_cast<TCustomFFmpegOpt*>(Task)->WriteInterruptCheck();
    } catch (...) {
        return 1;
    }
}

// Without the characters up to and including blanks and control characters at both ends.
std::string Trim(const std::string& Text) {
    // The casts below matter for UTF-8: where char is signed, bytes from 0x80 up would be negative
    // and be cut off as blanks. For text that is all blanks First meets Last and the result is
    // empty.
    size_t First = 0, Last = Text.size();
    while (First < Last && static_cast<unsigned char>(Text[First]) <= ' ') ++First;
    while (Last > First && static_cast<unsigned char>(Text[Last - 1]) <= ' ') --Last;
    return Text.substr(First, Last - First);
}

// From must not be empty, or the search would match forever. Stepping over To keeps inserted text
// from being searched again: turning "\n" into "\r\n" would otherwise find its own line feed
// without end.
void ReplaceAll(std::string& Text, const std::string& From, const std::string& To) {
    for (size_t Pos = 0; (Pos = Text.find(From, Pos)) != std::string::npos; Pos += To.size())
        Text.replace(Pos, From.size(), To);
}

// CR LF, CR and LF all become LF.
std::string UnixLineBreaks(std::string Text) {
    // The pair has to go first: with the single CR replaced before it, "a\r\nb" would become
    // "a\n\nb" and gain an empty line.
    ReplaceAll(Text, "\r\n", "\n");
    ReplaceAll(Text, "\r", "\n");
    return Text;
}

std::vector<std::string> SplitLines(const std::string& Text) {
    std::vector<std::string> Lines;
    std::istringstream In(Text);
    // A line break at the very end adds no empty line: "a\n\nb\n" gives "a", "" and "b", and empty
    // text gives no lines.
    for (std::string Line; std::getline(In, Line);) Lines.push_back(Line);
    return Lines;
}

// Changes A to Z only, so the result depends on no locale and UTF-8 bytes stay as they are.
std::string LowerCase(std::string Text) {
    for (char& C : Text)
        if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
    return Text;
}

}  // namespace

TCustomFFmpegOpt::TCustomFFmpegOpt() {
    // Both callbacks keep this pointer, so the task must stay at its address for as long as a
    // library context holds a copy of them.
    ReadInterrupt = {&ReadCallback, this};
    WriteInterrupt = {&WriteCallback, this};
}

TCustomFFmpegOpt::~TCustomFFmpegOpt() = default;

// ---- File option context ----

void TCustomFFmpegOpt::InitFileOptionContext(TFileOptionContext& Context) {
    // The reset comes before Group is set, as it would wipe the pointer again. Group points into
    // the task's parser, not into memory the context owns.
    Context = TFileOptionContext();
    Parser.ResetGroups();
    Context.Group = &Parser.FileGroup;
}

void TCustomFFmpegOpt::UninitFileOptionContext(TFileOptionContext& Context) {
    // Clears the context, and with it the pointer to the file group, before the groups themselves
    // are freed.
    Context = TFileOptionContext();
    Parser.FreeGroups();
}

// ---- Parsing one file's options ----

int TCustomFFmpegOpt::ParseFileOptions(TFileOptionContext& Context, const std::string& OptionText,
                                       const std::string& FileKind, const std::string& PresetText) {
    // The table may have been released since the last file; FOptionDefs is used below and has to
    // be set by then.
    BuildOptionTable();
    int Failure = 0;  // the first error; without StrictOptions the remaining steps still run
    auto Step = [&](int Ret) {
        if (Ret < 0 && Failure == 0) Failure = Ret;
    };
    auto GoOn = [&] { return Failure == 0 || !StrictOptions; };

    if (OptionText.empty()) {
        ParserErrorText().clear();
        Step(ApplyPresetText(Context, PresetText, FileKind));
    } else {
        FFLogger()->LogFmt(this, llInfo, "ParseOptions for %s: %s", FileKind, OptionText);
        // Stays npos when no quote is left open. The message counts from 1, so an open quote at
        // index 0 is reported as position 1.
        size_t OpenQuote = std::string::npos;
        const std::vector<std::string> Tokens = TokenizeOptionText(OptionText, &OpenQuote);
        if (OpenQuote != std::string::npos) {
            // Everything after the quote would be one argument: the options there would be lost.
            // Not an option error that a lenient parse may skip: the text itself cannot be read.
            LastErrorText =
                Format("The %s option text cannot be split: the quote at position %d is never closed%s: %s",
                       FileKind, int64_t(OpenQuote) + 1,
                       OptionText.find("\\\"", OpenQuote + 1) != std::string::npos
                           ? " (a quote after a backslash is taken as a character)"
                           : "",
                       OptionText);
            FFLogger()->Log(this, llFatal, LastErrorText);
            return AVERROR(EINVAL);
        }
        const int Count = static_cast<int>(Tokens.size()) - 1;
        ApplyEarlyLogLevel(Count, Tokens, FOptionDefs);
        // Emptied so that whatever is in it at the end comes from this parse and not from an
        // earlier file.
        ParserErrorText().clear();
        Step(Parser.ParseOptions(&Context, Count, StrictOptions, FileKind, FOptionDefs, Tokens));
        // Global options change the task itself and so get no file context; they are applied
        // before the presets, and the file group comes last.
        if (GoOn() && !Parser.GlobalGroup.Opts.empty())
            Step(ParseOptionGroup(nullptr, Parser.GlobalGroup, "global", StrictOptions));
        if (GoOn()) Step(ApplyPresetText(Context, PresetText, FileKind));
        if (GoOn() && !Parser.FileGroup.Opts.empty())
            Step(ParseOptionGroup(&Context, Parser.FileGroup, FileKind, StrictOptions));
    }
    // A lenient parse logs the first error but returns 0 and leaves LastErrorText alone. A strict
    // one puts the parser's detail, if there is one, on a line before the general text of the
    // code.
    if (Failure < 0) {
        const std::string Text = ErrorText("", Failure);
        FFLogger()->Log(this, llFatal, Text);
        if (StrictOptions) LastErrorText = ParserErrorText().empty() ? Text : ParserErrorText() + "\n" + Text;
    }
    return StrictOptions ? Failure : 0;
}

int TCustomFFmpegOpt::SetFileAVOption(TFileOptionContext& Context, const std::string& Name,
                                      const std::string& Arg) {
    // RouteOption leaves its result in the parser's work sets. Their present contents are set
    // aside so that just this option reaches the file's group, and put back afterwards, also when
    // Ret is negative. Context.Group must be set, so InitFileOptionContext has to come first.
    TDictionary SavedCodecOpts = std::move(Parser.WorkCodecOpts);
    TDictionary SavedFormatOpts = std::move(Parser.WorkFormatOpts);
    const int Ret = Parser.RouteOption(Name, Arg);
    // With flags 0 a key already in the group takes the new value.
    av::av_dict_copy(Context.Group->CodecOpts.Ref(), Parser.WorkCodecOpts.Get(), 0);
    av::av_dict_copy(Context.Group->FormatOpts.Ref(), Parser.WorkFormatOpts.Get(), 0);
    Parser.WorkCodecOpts = std::move(SavedCodecOpts);
    Parser.WorkFormatOpts = std::move(SavedFormatOpts);
    return Ret;
}

// ---- Values that cannot give a valid file ----

namespace {

// An option's name as a message shows it, with the stream specifier it was given.
std::string OptionName(const char* Name, const std::string& Specifier) {
    return Specifier.empty() ? std::string("-") + Name : std::string("-") + Name + ":" + Specifier;
}

// Default stream formatting keeps six significant digits and drops trailing zeros: 1.5 gives "1.5"
// and 2000 gives "2000".
std::string SecondsText(double Seconds) {
    std::ostringstream Text;
    Text << Seconds;
    return Text.str();
}

}  // namespace

std::string TCustomFFmpegOpt::OptionValueProblem(const TFileOptionContext& Context) const {
    // INT64_MAX stands for no limit and passes. A RecordingTime of -1500000 is reported as "-t
    // -1.5", as the value is in microseconds.
    if (Context.RecordingTime != INT64_MAX && Context.RecordingTime <= 0)
        return "-t " + SecondsText(double(Context.RecordingTime) / AV_TIME_BASE) +
               ": the duration must be more than 0";
    if (Context.LimitFileSize != INT64_MAX && Context.LimitFileSize <= 0)
        return Format("-fs %d: the size limit must be more than 0 bytes", Context.LimitFileSize);
    // The largest delays the muxers take (microseconds in an int).
    constexpr float MaxDelay = 2000;
    // Written as a negated range so that NaN, for which every comparison is false, is refused too.
    if (!(Context.MuxMaxDelay >= 0 && Context.MuxMaxDelay <= MaxDelay))
        return "-muxdelay " + SecondsText(Context.MuxMaxDelay) + ": the delay must be 0 to 2000 seconds";
    if (!(Context.MuxPreload >= 0 && Context.MuxPreload <= MaxDelay))
        return "-muxpreload " + SecondsText(Context.MuxPreload) + ": the delay must be 0 to 2000 seconds";
    for (const TSpecifierValue& V : Context.MaxFrames)
        if (std::get<int64_t>(V.Value) < 1)
            return Format("%s %d: the number of frames must be at least 1", OptionName("frames", V.Specifier),
                          std::get<int64_t>(V.Value));
    for (const TSpecifierValue& V : Context.AudioChannelCounts)
        if (const int32_t Channels = std::get<int32_t>(V.Value); Channels < 1 || Channels > MaxAudioChannels)
            return Format("%s %d: the number of audio channels must be 1 to %d",
                          OptionName("ac", V.Specifier), Channels, MaxAudioChannels);
    for (const TSpecifierValue& V : Context.AudioSampleRates)
        if (const int32_t Rate = std::get<int32_t>(V.Value); Rate < 1)
            return Format("%s %d: the sample rate must be more than 0", OptionName("ar", V.Specifier), Rate);
    // The negation catches NaN, and isfinite catches infinity, which is above 0 and would pass
    // otherwise.
    for (const TSpecifierValue& V : Context.TsScale)
        if (const double Scale = std::get<double>(V.Value); !(Scale > 0 && std::isfinite(Scale)))
            return OptionName("itsscale", V.Specifier) + " " + SecondsText(Scale) +
                   ": the scale must be more than 0";
    return {};
}

// ---- Presets ----

int TCustomFFmpegOpt::ApplyPresetLine(TFileOptionContext& Context, const std::string& Line,
                                      const std::string& SyntaxPrefix, const std::string& OptionPrefix) {
    // Only the first equals sign divides the line: "flags=a=b" gives the key "flags" and the value
    // "a=b". Without one the whole line becomes the key and the value is empty, which counts as a
    // syntax error.
    const size_t Equal = Line.find('=');
    const std::string Key = Line.substr(0, Equal);
    const std::string Value = Equal == std::string::npos ? std::string() : Line.substr(Equal + 1);
    if (Key.empty() || Value.empty()) {
        const std::string Msg = SyntaxPrefix + Format("Invalid syntax: \"%s\"", Line);
        FFLogger()->Log(this, llError, Msg);
        if (StrictOptions) {
            ParserErrorText() = Msg;
            return AVERROR(EINVAL);
        }
    }
    av::av_log(nullptr, AV_LOG_DEBUG, "Applying preset %s with argument %s.\n", Key.c_str(), Value.c_str());
    ParserErrorText().clear();
    int Ret;
    const std::string Lower = LowerCase(Key);
    // These four names are accepted in any case and become a codec option with a stream type:
    // "VCodec" gives "codec:v". Other keys keep the case they were written in.
    if (Lower == "acodec" || Lower == "vcodec" || Lower == "scodec" || Lower == "dcodec")
        Ret = ApplyAs(Context, std::string("codec:") + Lower[0], Value);
    else
        Ret = SetFileAVOption(Context, Key, Value);
    if (Ret < 0) {
        const std::string Msg =
            OptionPrefix +
            Format("Invalid option or argument: \"%s\", parsed as \"%s\" = \"%s\"", Line, Key, Value);
        FFLogger()->Log(this, llError, Msg);
        // The parser's own reason stays first and the preset line follows it; a lenient run has
        // logged the error and goes on to the next line.
        if (StrictOptions) {
            std::string& Text = ParserErrorText();
            Text = Text.empty() ? Msg : Text + "\n" + Msg;
            return Ret;
        }
    }
    return 0;
}

int TCustomFFmpegOpt::ApplyPresetText(TFileOptionContext& Context, const std::string& PresetText,
                                      const std::string& FileKind) {
    if (PresetText.empty()) return 0;
    // This copy is for the log alone. Breaks are made uniform first, so that an existing CR LF
    // does not end up with two CRs.
    std::string Shown = UnixLineBreaks(PresetText);
    ReplaceAll(Shown, "\n", "\r\n");
    FFLogger()->LogFmt(this, llInfo, "ParsePresets for %s:%s%s", FileKind, "\n", Shown);

    std::string Text = UnixLineBreaks(Trim(PresetText));
    // Replaced before the split, so "#note<CRLF>b=1" skips the note and still applies b=1.
    ReplaceAll(Text, "<CRLF>", "\n");
    for (const std::string& Raw : SplitLines(Text)) {
        const std::string Line = Trim(Raw);
        if (Line.empty() || Line[0] == '#') continue;
        if (const int Ret = ApplyPresetLine(Context, Line, "", ""); Ret < 0) return Ret;
    }
    return 0;
}

int TCustomFFmpegOpt::PresetFileOption(TFileOptionContext& Context, const std::string& Name,
                                       const std::string& FileName) {
    std::error_code Error;
    const std::filesystem::path Path(FileName);
    std::ifstream In;
    // The error_code overload reports a failure as false instead of throwing, and the test keeps
    // folders out. Binary mode leaves the line breaks to UnixLineBreaks.
    if (std::filesystem::is_regular_file(Path, Error)) In.open(Path, std::ios::binary);
    if (!In.is_open()) {
        ParserErrorText() = Format("Preset file \"%s\" not found", FileName);
        FFLogger()->Log(this, llError, ParserErrorText());
        // A missing file is an error with or without StrictOptions, unlike a bad line inside it.
        return AVERROR(EINVAL);
    }
    std::ostringstream Content;
    Content << In.rdbuf();
    FFLogger()->LogFmt(this, llInfo, "Parse preset file: %s", FileName);
    const std::string BaseName = Path.filename().string();
    for (const std::string& Raw : SplitLines(UnixLineBreaks(Content.str()))) {
        const std::string Line = Trim(Raw);
        if (Line.empty() || Line[0] == '#') continue;
        // Syntax errors are prefixed with the name as given, option errors with the file name
        // without its folder.
        if (const int Ret = ApplyPresetLine(Context, Line, FileName + ": ", BaseName + ": "); Ret < 0)
            return Ret;
    }
    return 0;
}

// ---- Errors ----

void TCustomFFmpegOpt::FatalError(const std::string& Msg) {
    // Stored before the throw, so whoever catches the exception finds the same text in the task.
    LastErrorText = Msg;
    FFLogger()->Log(this, llFatal, Msg);
    throw FFmpegException(Msg);
}

void TCustomFFmpegOpt::CheckLeftoverOptions(AVDictionary* Dict) {
    // An empty key with AV_DICT_IGNORE_SUFFIX matches any entry, so this yields the first one
    // left; an empty or null dictionary yields null.
    const AVDictionaryEntry* Entry = av::av_dict_get(Dict, "", nullptr, AV_DICT_IGNORE_SUFFIX);
    if (!Entry) return;
    const std::string Msg = Format("Option %s not found.", Entry->key);
    if (StrictOptions) FatalError(Msg);
    LastErrorText = Msg;
}

void TCustomFFmpegOpt::AbortCodecExperimental() {
    FatalError("abort codec experimental");
}

// ---- Interrupt checks ----

int TCustomFFmpegOpt::InterruptCheck(int64_t Start, int32_t Timeout, const char* TimeoutText,
                                     const char* CanceledText, bool StopBreaks) {
    // Tested before the start mark, so a stop request also counts when no call is marked as under
    // way.
    if (StopBreaks && Aborted.load()) {
        FFLogger()->Log(this, llInfo, "reading/writing broken");
        return 1;
    }
    // A timeout of 0 or less also switches off cancelling by a start of 0, because both rest on
    // the comparison below.
    if (Start == INT64_MAX || Timeout <= 0) return 0;
    // The clock is in microseconds and Timeout in milliseconds: 30000 allows 30000000 µs. The cast
    // comes before the product, which could overflow 32 bits. A start of 0 makes the elapsed time
    // the whole clock value, beyond any Timeout, and so cancels at once.
    if (av::av_gettime() - Start > static_cast<int64_t>(Timeout) * 1000) {
        FFLogger()->Log(this, llInfo, Start == 0 ? CanceledText : TimeoutText);
        return 1;
    }
    return 0;
}

int TCustomFFmpegOpt::ReadInterruptCheck() {
    return ReadInterruptCheck(ReadStartTime);
}

AVIOInterruptCB TCustomFFmpegOpt::InputReadInterrupt(TInputInterrupt& Input) {
    // The callback holds the address of Input, so the record must outlive each library context
    // that uses it and must not move.
    Input.Task = this;
    return AVIOInterruptCB{&InputReadCallback, &Input};
}

int TCustomFFmpegOpt::ReadInterruptCheck(std::atomic<int64_t>& StartTime) {
    // Cuts the read whatever its start mark or timeout says.
    if (ReadsCut.load()) return 1;
    return InterruptCheck(StartTime.load(), ReadTimeout, "connecting/reading timeout",
                          "connecting/reading canceled", true);
}

int TCustomFFmpegOpt::WriteInterruptCheck() {
    // The oldest write under way, the run's own or a stage's.
    const int64_t Start = std::min(WriteStartTime.load(), StageWrites.Oldest());
    // With a stop requested, a write begun 0.4 s ago goes on and one begun 1.2 s ago is broken.
    if (Aborted.load() && RunWriting.load()) {
        if (Start != INT64_MAX && av::av_gettime() - Start > StopWriteGrace) {
            FFLogger()->Log(this, llInfo, "reading/writing broken");
            return 1;
        }
    }
    // Stop requests are passed on only outside a writing run; during one, the check above has
    // already dealt with them and just the timeout and cancelling remain.
    return InterruptCheck(Start, WriteTimeout, "connecting/writing timeout", "connecting/writing canceled",
                          !RunWriting.load());
}

}  // namespace corvane
