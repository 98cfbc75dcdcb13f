/*
 * Turns a command text into groups of options and applies them to typed settings.
 * TokenizeOptionText splits the text, ParseOptions matches the tokens against an option table or
 * the libraries' own option classes, and ParseOptionGroup later writes the collected entries
 * through WriteOption. Library options gather in working sets that move into the file group when a
 * parse succeeds, so InitWorkingSets has to run, directly or through ResetGroups, before parsing.
 * Failure details go to a per-thread text, while unreadable numbers and durations raise
 * EOptionValueError. Further routines pick codec options for a stream and load files.
 */
#include "options/OptionParser.h"

#include <corvane/FFLog.h>
#include <corvane/Format.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <limits>

#include "platform/Assert.h"

namespace corvane {
namespace {

const std::string Npos;

bool StartsWith(const std::string& Text, const char* Prefix) {
    return Text.rfind(Prefix, 0) == 0;
}

// Whole-text integer: an optional sign, then decimal digits or "0x" and hex digits.
template <class T>
bool TextToInteger(const std::string& Text, T& Value) {
    // The digits are read as an unsigned magnitude and the sign is applied afterwards, so the
    // lowest value of T can be read too. "-0x10" gives -16, "010" gives 10 because there is no
    // octal form, and "0x" alone fails because the prefix counts only when something follows it.
    const char* P = Text.data();
    const char* End = P + Text.size();
    bool Negative = false;
    if (P < End && (*P == '-' || *P == '+')) Negative = *P++ == '-';
    int Base = 10;
    if (End - P > 2 && P[0] == '0' && (P[1] == 'x' || P[1] == 'X')) {
        Base = 16;
        P += 2;
    }
    if (P == End || *P == '-' || *P == '+') return false;
    unsigned long long Magnitude = 0;
    auto [Stop, Error] = std::from_chars(P, End, Magnitude, Base);
    if (Error != std::errc() || Stop != End) return false;
    using Limits = std::numeric_limits<T>;
    if (Negative && Magnitude == 0) {
        Value = 0;
    } else if (Negative) {
        if (Magnitude > static_cast<unsigned long long>(Limits::max()) + 1) return false;
        // For "-2147483648" as int32_t the magnitude is 2147483648, one above the positive limit.
        // Taking 1 off first gives -2147483647 - 1, so no step overflows; the same holds for the
        // lowest int64_t.
        Value = static_cast<T>(-static_cast<long long>(Magnitude - 1) - 1);
    } else {
        if (Magnitude > static_cast<unsigned long long>(Limits::max())) return false;
        Value = static_cast<T>(Magnitude);
    }
    return true;
}

// Whole-text real number in the C syntax ("." as decimal separator, whatever the locale).
template <class T>
bool TextToReal(const std::string& Text, T& Value) {
    const char* P = Text.data();
    const char* End = P + Text.size();
    if (P < End && *P == '+') ++P;
    if (P == End || *P == '+') return false;
    auto [Stop, Error] = std::from_chars(P, End, Value);
    return Error == std::errc() && Stop == End;
}

}  // namespace

bool TextToInt32(const std::string& Text, int32_t& Value) {
    return TextToInteger(Text, Value);
}
bool TextToInt64(const std::string& Text, int64_t& Value) {
    return TextToInteger(Text, Value);
}
bool TextToDouble(const std::string& Text, double& Value) {
    return TextToReal(Text, Value);
}

std::string& ParserErrorText() {
    // One text per thread, so parsers on different threads don't overwrite each other's messages.
    // It stays until the next message or clear, so read it soon after a negative result.
    thread_local std::string Text;
    return Text;
}

void TOptionGroup::Clear() {
    Opts.clear();
    CodecOpts.Reset();
    FormatOpts.Reset();
    SwsOpts.reset();
    SwrOpts.reset();
}

// ---- Tokenizer ----

std::vector<std::string> TokenizeOptionText(const std::string& Text, size_t* OpenQuote) {
    // Blanks separate tokens outside quotes, and backslashes are special only before a quote.
    // OpenQuote, when given, ends as the index of a quote left unclosed: for -i "abc it is 3, and
    // for balanced text it is npos.
    std::vector<std::string> Tokens;
    if (OpenQuote) *OpenQuote = std::string::npos;
    const size_t N = Text.size();
    const bool MultiByte = MB_CUR_MAX > 1;
    size_t I = 0;
    for (;;) {
        while (I < N && (Text[I] == ' ' || Text[I] == '\t')) ++I;
        if (I >= N) break;
        std::string Token;
        bool InQuotes = false;
        while (I < N) {
            if (!InQuotes && (Text[I] == ' ' || Text[I] == '\t')) break;
            // Backslashes are counted first because their meaning depends on what follows. Before
            // a quote, each pair yields one backslash, and an odd one left over makes the quote
            // literal: three and a quote give one backslash and a quote character, two and a quote
            // give one backslash and a working quote.
            size_t Backslashes = 0;
            while (I < N && Text[I] == '\\') {
                ++Backslashes;
                ++I;
            }
            if (I < N && Text[I] == '"') {
                bool CopyQuote = true;
                if (Backslashes % 2 == 0) {
                    if (InQuotes && I + 1 < N && Text[I + 1] == '"')
                        ++I;  // "" inside quotes: the second quote is copied
                    else
                        CopyQuote = false;
                    // A doubled quote also ends the quoted part, so "a"" b" yields the two tokens
                    // a" and b.
                    InQuotes = !InQuotes;
                    // A quote that ends the text opens nothing ("a""b" is a"b).
                    if (InQuotes && OpenQuote) *OpenQuote = I + 1 < N ? I : std::string::npos;
                }
                Token.append(Backslashes / 2, '\\');
                if (CopyQuote) Token += '"';
                ++I;
                continue;
            }
            // No quote follows, so the backslashes are ordinary characters, as in C:\dir. The loop
            // then looks at the next character afresh, since a blank there may end the token.
            Token.append(Backslashes, '\\');
            if (Backslashes > 0 || I >= N) continue;
            // A character of several bytes is copied whole, so none of its bytes is
            // taken for a quote, a backslash or a blank.
            size_t Length = 1;
            if (MultiByte && static_cast<unsigned char>(Text[I]) >= 0x80) {
                std::mbstate_t State{};
                size_t L = std::mbrlen(Text.data() + I, N - I, &State);
                if (L != static_cast<size_t>(-1) && L != static_cast<size_t>(-2) && L > 1) Length = L;
            }
            Token.append(Text, I, Length);
            I += Length;
        }
        Tokens.push_back(std::move(Token));
        if (!InQuotes && OpenQuote) *OpenQuote = std::string::npos;
    }
    Tokens.emplace_back();  // the closing empty token
    return Tokens;
}

// ---- Table lookups ----

const TOptionDef* FindOption(const TOptionDef* Table, const std::string& Name) {
    // The part from the first colon on is a stream specifier and takes no part in the match: "c:v"
    // finds "c". Without a match the result is the table's closing entry, whose empty Name the
    // callers test. So the result is not null, and a table lacking that entry would be read past
    // its end.
    const std::string Base = Name.substr(0, Name.find(':'));
    const TOptionDef* Def = Table;
    while (!Def->Name.empty() && Def->Name != Base) ++Def;
    return Def;
}

int LocateOption(int Count, const std::vector<std::string>& Tokens, const TOptionDef* Table,
                 const std::string& Name) {
    for (int I = 0; I < Count; ++I) {
        const std::string& Token = Tokens[I];
        if (Token.empty() || Token[0] != '-') continue;
        const std::string Option = Token.substr(1);
        const TOptionDef* Def = FindOption(Table, Option);
        if (Def->Name.empty() && StartsWith(Option, "no")) Def = FindOption(Table, Option.substr(2));
        if ((Def->Name.empty() && Option == Name) || (!Def->Name.empty() && Def->Name == Name)) return I;
        // Steps over the argument, so that a value that looks like "-v" isn't taken for an option.
        if (Def->Flags & FlagHasArg) ++I;
    }
    return -1;
}

// ---- Writing values ----

int WriteOption(void* Context, const TOptionDef* Def, const std::string& Name, const std::string& Arg) {
    const uint32_t Flags = Def->Flags;
    void* Destination;
    // Offset and specifier options hold an offset into the caller's structure, the others a direct
    // address, so one table can serve several file contexts.
    if (Flags & (FlagOffset | FlagSpec)) {
        Assert(Context != nullptr, "Option " + Def->Name + " needs a file context", "Src/FFUtils");
        Destination = static_cast<char*>(Context) + Def->Target.Offset;
    } else {
        Destination = Def->Target.Setting;
    }

    // The text is converted completely before anything is stored, so a bad value throws and leaves
    // the setting and the specifier list as they were.
    TOptionValue Value;
    if (Flags & FlagString) {
        Value = Arg;
    } else if (Flags & (FlagBool | FlagInt)) {
        int32_t V;
        if (!TextToInt32(Arg, V))
            throw EOptionValueError(Format("Expected integer for \"%s\" but found \"%s\"", Name, Arg));
        Value = V;
    } else if (Flags & FlagInt64) {
        int64_t V;
        if (!TextToInt64(Arg, V))
            throw EOptionValueError(Format("Expected int64 for \"%s\" but found \"%s\"", Name, Arg));
        Value = V;
    } else if (Flags & FlagTime) {
        int64_t V;
        // The last argument asks for a duration and not a date; the result is in microseconds, so
        // "1.5" gives 1500000.
        if (av::av_parse_time(&V, Arg.c_str(), 1) < 0)
            throw EOptionValueError(
                Format("Invalid %s specification for \"%s\": \"%s\"", "duration", Name, Arg));
        Value = V;
    } else if (Flags & FlagFloat) {
        float V;
        if (!TextToReal(Arg, V))
            throw EOptionValueError(Format("Expected float for \"%s\" but found \"%s\"", Name, Arg));
        Value = V;
    } else if (Flags & FlagDouble) {
        double V;
        if (!TextToReal(Arg, V))
            throw EOptionValueError(Format("Expected double for \"%s\" but found \"%s\"", Name, Arg));
        Value = V;
    } else {
        Assert(static_cast<bool>(Def->Target.Handler), "Option " + Def->Name + " has no target",
               "Src/FFUtils");
        // Clearing first keeps an older message out of this result. A handler may leave its own
        // text, and the general line then goes below it.
        ParserErrorText().clear();
        const int Ret = Def->Target.Handler(Context, Name, Arg);
        if (Ret < 0) {
            std::string& Text = ParserErrorText();
            const std::string Failed = Format("Failed to set value \"%s\" for option \"%s\"", Arg, Name);
            Text = Text.empty() ? Failed : Text + "\n" + Failed;
            av::av_log(nullptr, AV_LOG_ERROR, "Failed to set value \"%s\" for option \"%s\"\n", Arg.c_str(),
                       Name.c_str());
        }
        return Ret;
    }

    if (Flags & FlagSpec) {
        TSpecifierValue& Entry = static_cast<TSpecifierArray*>(Destination)->Append();
        // The specifier is the text after the first colon: "c:v:0" stores "v:0", and "c" stores an
        // empty one. Each use appends an entry, so earlier ones stay in the list, in command
        // order.
        const size_t Colon = Name.find(':');
        Entry.Specifier = Colon == std::string::npos ? std::string() : Name.substr(Colon + 1);
        Entry.Value = std::move(Value);
        return 0;
    }
    Assert(Destination != nullptr, "Option " + Def->Name + " has no target", "Src/FFUtils");
    std::visit(
        [Destination](auto& V) {
            using T = std::decay_t<decltype(V)>;
            // The write uses the type held by the variant, so the variable behind an entry must
            // have exactly that type: int32_t for the bool and int flags, int64_t for the int64
            // and time flags. Another type there would corrupt memory.
            if constexpr (!std::is_same_v<T, std::monostate>) *static_cast<T*>(Destination) = std::move(V);
        },
        Value);
    return 0;
}

// Applies a single option at once, without a group. The result is 1 if the option takes an
// argument, so the caller can step over it, 0 if not, or a negative error. A bool option ignores
// Arg: "foo" writes "1" and "nofoo" writes "0". A name found neither way goes to the table's
// "default" entry, if there is one.
int ParseOption(void* Context, const std::string& Name, const std::string& Arg, const TOptionDef* Table) {
    std::string Value = Arg;
    const TOptionDef* Def = FindOption(Table, Name);
    if (Def->Name.empty() && StartsWith(Name, "no")) {
        Def = FindOption(Table, Name.substr(2));
        if (!Def->Name.empty() && (Def->Flags & FlagBool)) Value = "0";
    } else if (Def->Flags & FlagBool) {
        Value = "1";
    }
    if (Def->Name.empty()) Def = FindOption(Table, "default");
    if (Def->Name.empty()) {
        ParserErrorText() = Format("Unrecognized option \"%s\"", Name);
        av::av_log(nullptr, AV_LOG_ERROR, "Unrecognized option \"%s\"\n", Name.c_str());
        return AVERROR(EINVAL);
    }
    const int Ret = WriteOption(Context, Def, Name, Value);
    if (Ret < 0) return Ret;
    return (Def->Flags & FlagHasArg) ? 1 : 0;
}

int ParseOptionGroup(void* Context, TOptionGroup& Group, const std::string& GroupName, bool Strict) {
    av::av_log(nullptr, AV_LOG_DEBUG, "Parsing a group of options: %s.\n", GroupName.c_str());
    int Failure = 0;
    // Entries run in command order, so the last value stays when a plain setting is given twice. A
    // value that can't be read throws from WriteOption and leaves the loop whether or not Strict
    // is set.
    for (const TParsedOption& O : Group.Opts) {
        av::av_log(nullptr, AV_LOG_DEBUG, "Applying option %s (%s) with argument %s.\n", O.Key.c_str(),
                   O.Def->Help.c_str(), O.Val.c_str());
        const int Ret = WriteOption(Context, O.Def, O.Key, O.Val);
        if (Ret < 0) {
            // Strict: the first error ends the group. Otherwise it was logged and the others still apply.
            if (Strict) return Ret;
            if (Failure == 0) Failure = Ret;
        }
    }
    if (Failure == 0) av::av_log(nullptr, AV_LOG_DEBUG, "Successfully parsed a group of options.\n");
    return Failure;
}

// ---- Log level ----

int SetLogLevelOption(const std::string& Arg) {
    static const struct {
        const char* Name;
        int Level;
    } Levels[] = {{"quiet", AV_LOG_QUIET},     {"panic", AV_LOG_PANIC},     {"fatal", AV_LOG_FATAL},
                  {"error", AV_LOG_ERROR},     {"warning", AV_LOG_WARNING}, {"info", AV_LOG_INFO},
                  {"verbose", AV_LOG_VERBOSE}, {"debug", AV_LOG_DEBUG}};
    int Level = 0;
    bool Known = false;
    for (const auto& L : Levels)
        if (Arg == L.Name) {
            Level = L.Level;
            Known = true;
        }
    if (!Known) {
        int32_t Number;
        // TextToInt32 would also take "0x10"; this test admits only decimal digits and signs.
        const bool Decimal = !Arg.empty() && Arg.find_first_not_of("+-0123456789") == std::string::npos;
        if (!Decimal || !TextToInt32(Arg, Number)) {
            std::string Text = Format("Invalid loglevel \"%s\". Possible levels are numbers or:", Arg);
            for (const auto& L : Levels) Text += Format("\n\"%s\"", L.Name);
            ParserErrorText() = Text;
            av::av_log(nullptr, AV_LOG_ERROR, "%s\n", Text.c_str());
            return AVERROR(EINVAL);
        }
        Level = Number;
    }
    FFLogger()->SetLogLevel(LibraryToLogLevel(Level));
    return 0;
}

void ApplyEarlyLogLevel(int Count, const std::vector<std::string>& Tokens, const TOptionDef* Table) {
    // "loglevel" wins over "v" wherever the two stand. The value has to lie within the first Count
    // tokens, otherwise the level stays unchanged.
    int Index = LocateOption(Count, Tokens, Table, "loglevel");
    if (Index < 0) Index = LocateOption(Count, Tokens, Table, "v");
    if (Index >= 0 && Index + 1 < Count) SetLogLevelOption(Tokens[Index + 1]);
}

// ---- TFFOptions ----

TFFOptions::TFFOptions() : SwsFlags(SWS_BICUBIC) {}

TFFOptions::~TFFOptions() {
    FreeWorkingSets();
}

void TFFOptions::FreeWorkingSets() {
    WorkSwsOpts.reset();
    WorkSwrOpts.reset();
    WorkFormatOpts.Reset();
    WorkCodecOpts.Reset();
}

void TFFOptions::InitWorkingSets() {
    FreeWorkingSets();
    // Scaler and resampler options need a context to be set on, unlike codec and format options,
    // which are collected in dictionaries. If a context can't be created, the error shows only
    // when RouteOption meets an option for it.
    WorkSwsOpts.reset(av::sws_getContext(16, 16, AVPixelFormat(0), 16, 16, AVPixelFormat(0), SwsFlags,
                                         nullptr, nullptr, nullptr));
    WorkSwrOpts.reset(av::swr_alloc());
}

void TFFOptions::FinishFileGroup() {
    FileGroup.CodecOpts = std::move(WorkCodecOpts);
    FileGroup.FormatOpts = std::move(WorkFormatOpts);
    FileGroup.SwsOpts = std::move(WorkSwsOpts);
    FileGroup.SwrOpts = std::move(WorkSwrOpts);
    InitWorkingSets();
}

void TFFOptions::FreeGroups() {
    GlobalGroup.Clear();
    FileGroup.Clear();
    FreeWorkingSets();
}

void TFFOptions::ResetGroups() {
    // Also drops what a parse that returned early left in the groups and working sets.
    FreeGroups();
    InitWorkingSets();
}

int TFFOptions::RouteOption(const std::string& Name, const std::string& Arg) {
    if (Name == "debug" || Name == "fdebug") FFLogger()->SetLogLevel(llDebug);
    // The codec lookup leaves the specifier out, so "b:v" searches for "b", while the dictionary
    // keeps the whole name for FilterCodecOptions to resolve.
    const std::string Plain = Name.substr(0, std::min<size_t>(Name.find(':'), 127));
    const AVClass* CodecClass = av::avcodec_get_class();
    const AVClass* FormatClass = av::avformat_get_class();
    const AVClass* ScalerClass = av::sws_get_class();
    const AVClass* ResamplerClass = av::swr_get_class();
    // AV_OPT_SEARCH_FAKE_OBJ lets the address of a class pointer pass for an object, so options
    // can be looked up without creating a codec or format context.
    constexpr int Search = AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ;
    // Flag options given twice are joined, "+a" and then "+b" becoming "+a+b"; for other types the
    // later value replaces the earlier.
    auto DictFlags = [](const AVOption* O) { return O->type == AV_OPT_TYPE_FLAGS ? AV_DICT_APPEND : 0; };

    bool Consumed = false;
    const AVOption* O = av::av_opt_find(&CodecClass, Plain.c_str(), nullptr, 0, Search);
    // A media prefix is accepted too: "ab" is found as the codec option "b".
    if (!O && !Name.empty() && (Name[0] == 'a' || Name[0] == 's' || Name[0] == 'v'))
        O = av::av_opt_find(&CodecClass, Name.c_str() + 1, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ);
    if (O) {
        const int Ret = av::av_dict_set(WorkCodecOpts.Ref(), Name.c_str(), Arg.c_str(), DictFlags(O));
        if (Ret < 0) return Ret;
        Consumed = true;
    }
    // A name known to both the codec and the format classes is stored in both dictionaries; the
    // scaler and resampler are asked only when neither took it.
    if ((O = av::av_opt_find(&FormatClass, Name.c_str(), nullptr, 0, Search))) {
        const int Ret = av::av_dict_set(WorkFormatOpts.Ref(), Name.c_str(), Arg.c_str(), DictFlags(O));
        if (Ret < 0) return Ret;
        if (Consumed)
            av::av_log(nullptr, AV_LOG_VERBOSE, "Routing %s to codec and muxer layer\n", Name.c_str());
        Consumed = true;
    }
    auto SetOn = [&](void* Holder) {
        // An empty holder means that its context could not be created or that InitWorkingSets has
        // not run; it is reported as out of memory.
        const int Ret = Holder ? av::av_opt_set(Holder, Name.c_str(), Arg.c_str(), 0) : AVERROR(ENOMEM);
        if (Ret < 0) {
            ParserErrorText() = Format("Error setting option \"%s\"", Name);
            av::av_log(nullptr, AV_LOG_ERROR, "Error setting option \"%s\"\n", Name.c_str());
        }
        return Ret;
    };
    if (!Consumed && av::av_opt_find(&ScalerClass, Name.c_str(), nullptr, 0, Search)) {
        if (const int Ret = SetOn(WorkSwsOpts.get()); Ret < 0) return Ret;
        Consumed = true;
    }
    if (!Consumed && av::av_opt_find(&ResamplerClass, Name.c_str(), nullptr, 0, Search)) {
        if (const int Ret = SetOn(WorkSwrOpts.get()); Ret < 0) return Ret;
        Consumed = true;
    }
    return Consumed ? 0 : OptionNotFoundError;
}

int TFFOptions::ParseOptions(void* Context, int Count, bool Strict, const std::string& FileKind,
                             const TOptionDef* Table, const std::vector<std::string>& Tokens) {
    av::av_log(nullptr, AV_LOG_DEBUG, "Parsing the options.\n");
    // Count limits where options may start, and the number of tokens limits where arguments may
    // lie, so the last option can take an argument at or after Count.
    const int Available = static_cast<int>(Tokens.size());
    int Index = 0;
    while (Index < Count) {
        const std::string& Token = Tokens[Index++];
        av::av_log(nullptr, AV_LOG_DEBUG, "Reading option \"%s\" ... ", Token.c_str());

        if (Token.size() < 2 || Token[0] != '-') {
            if (Strict) {
                ParserErrorText() =
                    Token.empty() ? "Failed to parse options" : "Failed to parse options on " + Token;
                if (Token.empty())
                    av::av_log(nullptr, AV_LOG_ERROR, "Failed to parse options\n");
                else
                    av::av_log(nullptr, AV_LOG_ERROR, "Failed to parse options on %s\n", Token.c_str());
                return AVERROR(EINVAL);
            }
            if (Token.empty())
                av::av_log(nullptr, AV_LOG_ERROR, "Invalid option found while parsing options, ignore\n");
            else
                av::av_log(nullptr, AV_LOG_ERROR, "Invalid option %s found while parsing options, ignore\n",
                           Token.c_str());
            continue;
        }

        const std::string Name = Token.substr(1);
        const TOptionDef* Def = FindOption(Table, Name);
        if (!Def->Name.empty()) {
            std::string Arg = "1";
            // With FlagTakesNext the argument is empty when no token is left; with FlagHasArg that
            // is an error, even when Strict is off.
            if (Def->Flags & FlagTakesNext) {
                Arg = Index < Available ? Tokens[Index] : std::string();
                ++Index;
            } else if (Def->Flags & FlagHasArg) {
                if (Index >= Available) {
                    ParserErrorText() = Format("Missing argument for option \"%s\"", Name);
                    av::av_log(nullptr, AV_LOG_ERROR, "Missing argument for option \"%s\".\n", Name.c_str());
                    return AVERROR(EINVAL);
                }
                Arg = Tokens[Index++];
            }
            TOptionGroup& Group =
                (Def->Flags & (FlagPerFile | FlagOffset | FlagSpec)) ? FileGroup : GlobalGroup;
            Group.Opts.push_back({Def, Name, Arg});
            av::av_log(nullptr, AV_LOG_DEBUG, "matched as option \"%s\" (%s) with argument \"%s\".\n",
                       Def->Name.c_str(), Def->Help.c_str(), Arg.c_str());
            continue;
        }

        // Not in the table: perhaps one of the libraries' own options.
        const std::string& Following = Index < Available ? Tokens[Index] : Npos;
        // Library options are taken to have a value, so the following token is offered here and
        // skipped on success. They are tried before the negated forms, so a library name that
        // begins with "no" isn't read as a negation.
        const int Ret = RouteOption(Name, Following);
        if (Ret >= 0) {
            av::av_log(nullptr, AV_LOG_DEBUG, "matched as AVOption \"%s\" with argument \"%s\".\n",
                       Name.c_str(), Following.c_str());
            ++Index;
            continue;
        }
        if (Ret != OptionNotFoundError) {
            av::av_log(nullptr, AV_LOG_ERROR, "Error parsing option \"%s\" with argument \"%s\".\n",
                       Name.c_str(), Following.c_str());
            if (Strict) return Ret;
            ++Index;  // logged and ignored, with its argument
            continue;
        }
        if (StartsWith(Name, "no")) {
            Def = FindOption(Table, Name.substr(2));
            if (!Def->Name.empty() && (Def->Flags & FlagBool)) {
                TOptionGroup& Group =
                    (Def->Flags & (FlagPerFile | FlagOffset | FlagSpec)) ? FileGroup : GlobalGroup;
                Group.Opts.push_back({Def, Name, "0"});
                av::av_log(nullptr, AV_LOG_DEBUG, "matched as option \"%s\" (%s) with argument 0.\n",
                           Def->Name.c_str(), Def->Help.c_str());
                continue;
            }
        }
        av::av_log(nullptr, AV_LOG_ERROR, "Unrecognized option \"%s\".\n", Name.c_str());
        if (Strict) {
            ParserErrorText() = Format("Unrecognized option \"%s\"", Name);
            return OptionNotFoundError;
        }
    }
    // Reached only when the whole list was read. The early returns leave the options collected so
    // far in the working sets, so a reset is needed before the next parse.
    FinishFileGroup();
    av::av_log(nullptr, AV_LOG_DEBUG, "Finished parsing the options.\n");
    return 0;
}

// ---- Shared routines ----

int CheckStreamSpecifier(AVFormatContext* Ctx, AVStream* Stream, const std::string& Specifier) {
    return av::avformat_match_stream_specifier(Ctx, Stream, Specifier.c_str());
}

TDictionary FilterCodecOptions(AVDictionary* Opts, AVCodecID CodecId, AVFormatContext* Ctx, AVStream* Stream,
                               const AVCodec* Codec) {
    TDictionary Result;
    // An output format marks the context as a muxer, so the encoder and encoding options are
    // looked up; otherwise the decoding side is. A codec that can't be found gives an empty
    // result.
    const bool Encoding = Ctx->oformat != nullptr;
    int Flags = Encoding ? AV_OPT_FLAG_ENCODING_PARAM : AV_OPT_FLAG_DECODING_PARAM;
    if (!Codec) Codec = Encoding ? av::avcodec_find_encoder(CodecId) : av::avcodec_find_decoder(CodecId);
    if (!Codec) return Result;

    char Prefix = 0;
    switch (Codec->type) {
        case AVMEDIA_TYPE_VIDEO:
            Prefix = 'v';
            Flags |= AV_OPT_FLAG_VIDEO_PARAM;
            break;
        case AVMEDIA_TYPE_AUDIO:
            Prefix = 'a';
            Flags |= AV_OPT_FLAG_AUDIO_PARAM;
            break;
        case AVMEDIA_TYPE_SUBTITLE:
            Prefix = 's';
            Flags |= AV_OPT_FLAG_SUBTITLE_PARAM;
            break;
        default:
            break;
    }
    const AVClass* CodecClass = av::avcodec_get_class();
    const AVClass* PrivateClass = Codec->priv_class;
    const AVDictionaryEntry* Entry = nullptr;
    // An empty key with AV_DICT_IGNORE_SUFFIX matches each entry in turn, which makes this a walk
    // through the dictionary. For a video stream "b:v" becomes "b" through its specifier and "vb"
    // becomes "b" through its prefix; both write the same key, so the one met last wins.
    while ((Entry = av::av_dict_get(Opts, "", Entry, AV_DICT_IGNORE_SUFFIX))) {
        std::string Key = Entry->key;
        const size_t Colon = Key.find(':');
        if (Colon != std::string::npos) {
            const int Match = CheckStreamSpecifier(Ctx, Stream, Key.substr(Colon + 1));
            // An invalid specifier discards what was gathered, so the caller gets an empty set and
            // not a partial one.
            if (Match < 0) return TDictionary();
            if (Match == 0) continue;
            Key.erase(Colon);
        }
        if (av::av_opt_find(&CodecClass, Key.c_str(), nullptr, Flags, AV_OPT_SEARCH_FAKE_OBJ) ||
            (PrivateClass &&
             av::av_opt_find(&PrivateClass, Key.c_str(), nullptr, Flags, AV_OPT_SEARCH_FAKE_OBJ)))
            av::av_dict_set(Result.Ref(), Key.c_str(), Entry->value, 0);
        else if (Prefix && Key.size() > 1 && Key[0] == Prefix &&
                 av::av_opt_find(&CodecClass, Key.c_str() + 1, nullptr, Flags, AV_OPT_SEARCH_FAKE_OBJ))
            av::av_dict_set(Result.Ref(), Key.c_str() + 1, Entry->value, 0);
    }
    return Result;
}

TStreamInfoOptions::~TStreamInfoOptions() {
    for (unsigned I = 0; I < FCount; ++I) av::av_dict_free(&FSets[I]);
    if (FSets) av::av_freep(&FSets);
}

TStreamInfoOptions::TStreamInfoOptions(TStreamInfoOptions&& Other) noexcept
    : FSets(std::exchange(Other.FSets, nullptr)), FCount(std::exchange(Other.FCount, 0u)) {}

TStreamInfoOptions& TStreamInfoOptions::operator=(TStreamInfoOptions&& Other) noexcept {
    if (this != &Other) {
        this->~TStreamInfoOptions();
        FSets = std::exchange(Other.FSets, nullptr);
        FCount = std::exchange(Other.FCount, 0u);
    }
    return *this;
}

TStreamInfoOptions StreamInfoOptions(AVFormatContext* Ctx, AVDictionary* CodecOpts) {
    if (Ctx->nb_streams == 0) return {};
    auto Sets = static_cast<AVDictionary**>(av::av_calloc(Ctx->nb_streams, sizeof(AVDictionary*)));
    if (!Sets) {
        av::av_log(nullptr, AV_LOG_ERROR, "Could not alloc memory for stream options.\n");
        return {};
    }
    // Result owns the zero-filled array before the loop fills it, so sets already made are freed
    // if a later step throws. Release hands each dictionary over; without it the temporary would
    // still own it.
    TStreamInfoOptions Result(Sets, Ctx->nb_streams);
    for (unsigned I = 0; I < Ctx->nb_streams; ++I) {
        AVStream* Stream = Ctx->streams[I];
        Sets[I] = FilterCodecOptions(CodecOpts, Stream->codecpar->codec_id, Ctx, Stream, nullptr).Release();
    }
    return Result;
}

int ReadFileToBuffer(const std::string& FileName, TAVMemPtr<uint8_t>& Buffer, int64_t& Size) {
    std::FILE* File = std::fopen(FileName.c_str(), "rb");
    if (!File) {
        av::av_log(nullptr, AV_LOG_ERROR, "Cannot read file \"%s\"\n", FileName.c_str());
        return -1;
    }
    struct TCloser {
        std::FILE* F;
        ~TCloser() { std::fclose(F); }
    } Closer{File};

    int64_t Length = -1;
    if (fseeko(File, 0, SEEK_END) == 0) Length = ftello(File);
    if (Length < 0 || fseeko(File, 0, SEEK_SET) != 0) {
        av::av_log(nullptr, AV_LOG_ERROR, "IO error\n");
        return AVERROR(EIO);
    }
    // The extra byte holds a closing zero, so text content can be read as a C string, and Size
    // counts it: a 10-byte file gives 11, an empty file 1. Buffer and Size change only after a
    // full read.
    TAVMemPtr<uint8_t> Data(static_cast<uint8_t*>(av::av_malloc(static_cast<size_t>(Length) + 1)));
    if (!Data) {
        av::av_log(nullptr, AV_LOG_ERROR, "Could not allocate file buffer\n");
        return AVERROR(ENOMEM);
    }
    if (std::fread(Data.get(), 1, static_cast<size_t>(Length), File) != static_cast<size_t>(Length)) {
        if (std::ferror(File)) {
            av::av_log(nullptr, AV_LOG_ERROR, "Error while reading file \"%s\"\n", FileName.c_str());
            return AVERROR(EIO);
        }
        return AVERROR_EOF;
    }
    Data.get()[Length] = 0;
    Buffer = std::move(Data);
    Size = Length + 1;
    return 0;
}

std::string MediaTypeName(int Type) {
    // The order follows the library's AVMEDIA_TYPE numbers 0 to 4; its unknown type, -1, and other
    // values give "Unknown".
    static const char* const Names[] = {"Video", "Audio", "Data", "Subtitle", "Attachment"};
    return Type >= 0 && Type <= 4 ? Names[Type] : "Unknown";
}

}  // namespace corvane
