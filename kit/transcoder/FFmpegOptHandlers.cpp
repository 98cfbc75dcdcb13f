// The handlers of the option table: options whose effect is more than storing a value.
#include <strings.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "base/AVFormatStubs.h"
#include "base/AVUtilStubs.h"
#include "transcoder/FFmpegOpt.h"

namespace corvane {
namespace {

// Checks the text of transcoding options and turns it into settings, either on the transcoder
// itself or on the context of one file. Several per-file handlers store nothing themselves: they
// rewrite the option into another one and send it back through ApplyAs, which searches the same
// table. Handlers that refer to input streams read InputFiles, so the inputs must be open before
// those options are applied. Bad input mostly sets ParserErrorText, logs it and returns
// AVERROR(EINVAL), but the map, channel map and target handlers also stop through FatalError, and
// the timestamp handler throws.
bool IsDecimal(const std::string& Text) {
    size_t Start = (!Text.empty() && (Text[0] == '-' || Text[0] == '+')) ? 1 : 0;
    // A sign needs a digit after it: "-" has size 1 and Start 1 and fails, as does empty text,
    // while "+7" passes.
    return Text.size() > Start && Text.find_first_not_of("0123456789", Start) == std::string::npos;
}

// The leading integer of Text as a C literal (decimal, 0x hexadecimal or leading-0
// octal) and where the rest begins.
long LeadingInteger(const char* Text, const char*& Rest) {
    char* End = nullptr;
    // Base 0 selects the C literal rules, so "0x1:v" gives 1 with ":v" left over, and "010" gives
    // 8. Text without a leading number gives 0 and leaves Rest at its start, so a map that omits
    // the index refers to file 0.
    const long Value = std::strtol(Text, &End, 0);
    Rest = End;
    return Value;
}

}  // namespace

// Applies an option under another name through ParseOption with the same context, so an alias gets
// the parsing and storage of its target. FOptionDefs must be built by then. Non-negative results
// become 0; error codes pass unchanged.
int TCustomFFmpegOpt::ApplyAs(TFileOptionContext& Context, const std::string& Name, const std::string& Arg) {
    const int Ret = ParseOption(&Context, Name, Arg, FOptionDefs);
    return Ret < 0 ? Ret : 0;
}

// ---- Global options ----

int TCustomFFmpegOpt::InformationalOption(const std::string& Name) {
    // The option succeeds although ParserErrorText is set, so that text alone does not prove a
    // failure.
    ParserErrorText() = Format("options \"%s\" not supported, ignore", Name);
    FFLogger()->Log(this, llWarning, ParserErrorText());
    return 0;
}

// Level changes only how the message is logged; the option fails with EINVAL even at llWarning.
int TCustomFFmpegOpt::RejectedOption(const std::string& Name, TLogLevel Level, const std::string& Msg) {
    ParserErrorText() = Msg;
    FFLogger()->Log(this, Level, Msg);
    return AVERROR(EINVAL);
}

int TCustomFFmpegOpt::MaxAllocOption(const std::string& Arg) {
    uint64_t Size = 0;
    // The digit test is needed because from_chars would read "64M" as 64 and report success.
    // from_chars in turn catches overflow: 18446744073709551616 is one more than a uint64_t holds
    // and is refused.
    const bool Valid = !Arg.empty() && Arg.find_first_not_of("0123456789") == std::string::npos &&
                       std::from_chars(Arg.data(), Arg.data() + Arg.size(), Size).ec == std::errc();
    if (!Valid) {
        ParserErrorText() = Format("Invalid max_alloc \"%s\".", Arg);
        FFLogger()->Log(this, llFatal, ParserErrorText());
        return AVERROR(EINVAL);
    }
    av::av_max_alloc(static_cast<size_t>(Size));
    return 0;
}

int TCustomFFmpegOpt::CpuFlagsOption(const std::string& Arg) {
    // The parser updates the flags it is given, so it starts from the current ones. They are
    // forced only after the text has parsed.
    unsigned Flags = static_cast<unsigned>(av::av_get_cpu_flags());
    const int Ret = av::av_parse_cpu_caps(&Flags, Arg.c_str());
    if (Ret < 0) {
        ParserErrorText() = Format("Failed to parse cpu flags \"%s\"", Arg) + ": " + ErrorText("", Ret);
        FFLogger()->Log(this, llFatal, ParserErrorText());
        return Ret;
    }
    av::av_force_cpu_flags(static_cast<int>(Flags));
    return 0;
}

int TCustomFFmpegOpt::ProgressOption(const std::string& Arg) {
    // FFmpeg's pipe protocol writes to standard output when no descriptor number follows "pipe:".
    const std::string Url = Arg == "-" ? "pipe:" : Arg;
    AVIOContext* Avio = nullptr;
    int Ret;
    {
        TBlockingCall Call(WriteStartTime);
        Ret = av::avio_open2(&Avio, Url.c_str(), AVIO_FLAG_WRITE, &WriteInterrupt, nullptr);
    }
    if (Ret < 0) {
        ParserErrorText() = Format("Failed to open progress URL \"%s\": %s", Url, ErrorText("", Ret));
        FFLogger()->Log(this, llError, ParserErrorText());
        return Ret;
    }
    // Ownership passes only on success: a failed open leaves an earlier progress target in place,
    // a second successful one replaces it.
    ProgressAvio.reset(Avio);
    return 0;
}

// Takes a method by name, ignoring case, or by number. A name overrides whatever was set before,
// whereas a number counts only while VideoSyncMethod is still -1: "cfr" then "2" leaves 1, but "1"
// then "vfr" gives 2.
int TCustomFFmpegOpt::VsyncOption(const std::string& Arg) {
    static const struct {
        const char* Name;
        int32_t Method;
    } Names[] = {{"cfr", 1}, {"vfr", 2}, {"passthrough", 0}, {"drop", 255}};
    for (const auto& N : Names)
        if (strcasecmp(Arg.c_str(), N.Name) == 0) {
            VideoSyncMethod = N.Method;
            return 0;
        }
    if (VideoSyncMethod != -1) return 0;  // a method was already chosen by name
    int32_t Method;
    // Accepts the four values behind the names and -1, which leaves the choice open for a later
    // number.
    if (!IsDecimal(Arg) || !TextToInt32(Arg, Method) ||
        !(Method == -1 || Method == 0 || Method == 1 || Method == 2 || Method == 255)) {
        ParserErrorText() = Format("The value for \"%s\" was \"%s\" which is invalid", "vsync", Arg);
        FFLogger()->Log(this, llError, ParserErrorText());
        return AVERROR(EINVAL);
    }
    VideoSyncMethod = Method;
    return 0;
}

int TCustomFFmpegOpt::FilterComplexOption(const std::string& Arg) {
    std::unique_ptr<TFilterGraph> Graph(new (std::nothrow) TFilterGraph());
    if (!Graph) return AVERROR(ENOMEM);
    // Read before Append, so Index equals the graph's position in FilterGraphs, starting at 0. The
    // description is only stored here, not parsed.
    Graph->Index = FilterGraphs.Count();
    Graph->GraphDesc = Arg;
    FilterGraphs.Append(std::move(Graph));
    return 0;
}

int TCustomFFmpegOpt::DeinterlaceOption(const std::string& Name) {
    FFLogger()->LogFmt(this, llWarning, "-%s is deprecated, use -filter:v yadif instead", Name);
    DoDeinterlace = 1;
    return 0;
}

int TCustomFFmpegOpt::VstatsOption() {
    const std::time_t Now = std::time(nullptr);
    std::tm Local{};
    localtime_r(&Now, &Local);
    // Built from local time without the date: at 14:05:09 the name is vstats_140509.log. The
    // vstats_file option writes the same field, so the later of the two wins.
    VstatsFileName = Format("vstats_%.2d%.2d%.2d.log", Local.tm_hour, Local.tm_min, Local.tm_sec);
    return 0;
}

// Hands the value to Parser.RouteOption instead of ApplyAs, because the names the table passes in,
// "channel" and "standard", have no entry of their own there.
int TCustomFFmpegOpt::DeprecatedRoute(const char* Option, const std::string& Arg) {
    FFLogger()->LogFmt(this, llWarning, "This option is deprecated, use -%s.", Option);
    return Parser.RouteOption(Option, Arg);
}

// ---- Per-file options ----

int TCustomFFmpegOpt::MapOption(TFileOptionContext& Context, const std::string& Arg) {
    // A plain map appends one entry for each matching stream. A leading minus switches off
    // matching entries that earlier maps added, so the order of the map options matters.
    const bool Negative = !Arg.empty() && Arg[0] == '-';
    const std::string MapText = Negative ? Arg.substr(1) : Arg;
    // MapText stays whole for the error messages while Map loses its sync part: "0:v,1:a" leaves
    // "0:v" in Map and puts "1:a" in Sync.
    std::string Map = MapText;

    int SyncFile = -1, SyncStream = -1;
    if (const size_t Comma = Map.find(','); Comma != std::string::npos) {
        const std::string Sync = Map.substr(Comma + 1);
        Map.erase(Comma);
        const char* Rest;
        const long File = LeadingInteger(Sync.c_str(), Rest);
        if (File < 0 || File >= InputFiles.Count())
            FatalErrorFmt("Invalid sync file index: %d.", static_cast<int>(File));
        // The test keeps Rest from passing the terminating null when only a file index was given.
        if (*Rest) ++Rest;
        AVFormatContext* Ctx = InputFiles[File]->Ctx.get();
        // Stops at the first match: a specifier may fit several streams, but one stream becomes
        // the sync reference.
        for (unsigned I = 0; I < Ctx->nb_streams && SyncStream < 0; ++I)
            if (CheckStreamSpecifier(Ctx, Ctx->streams[I], Rest) == 1) {
                SyncFile = static_cast<int>(File);
                SyncStream = static_cast<int>(I);
            }
        if (SyncStream < 0)
            FatalErrorFmt("Sync stream specification in map %s does not match any streams.", MapText);
    }

    bool Added = false;
    if (!Map.empty() && Map[0] == '[') {
        // The output of a complex filter graph, named by its label.
        const size_t Close = Map.find(']', 1);
        // Refuses a missing bracket and an empty label; in "[]" Close is 1. For "[out]" Close is 4
        // and the label is the 3 characters from position 1.
        if (Close == std::string::npos || Close == 1) FatalErrorFmt("Invalid output link label: %s.", Map);
        Context.StreamMaps.Append().LinkLabel = Map.substr(1, Close - 1);
        Added = true;
    } else {
        const char* Rest;
        const long File = LeadingInteger(Map.c_str(), Rest);
        if (File < 0 || File >= InputFiles.Count())
            FatalErrorFmt("Invalid input file index: %d.", static_cast<int>(File));
        if (*Rest == ':') ++Rest;
        AVFormatContext* Ctx = InputFiles[File]->Ctx.get();
        if (Negative) {
            // Entries are disabled, not removed. Those with a label are passed over before
            // StreamIndex is used, because they were added without a file or stream index.
            for (TStreamMapEntry& M : Context.StreamMaps)
                if (M.LinkLabel.empty() && M.FileIndex == File &&
                    CheckStreamSpecifier(Ctx, Ctx->streams[M.StreamIndex], Rest) == 1)
                    M.Disabled = 1;
            // Success only needs some earlier entry, whether or not one matched. A negative map
            // given first therefore ends in the error below.
            Added = !Context.StreamMaps.Empty();
        } else {
            for (unsigned I = 0; I < Ctx->nb_streams; ++I) {
                if (CheckStreamSpecifier(Ctx, Ctx->streams[I], Rest) != 1) continue;
                TStreamMapEntry& M = Context.StreamMaps.Append();
                M.FileIndex = static_cast<int32_t>(File);
                M.StreamIndex = static_cast<int32_t>(I);
                // Without a sync part each stream is its own reference; with one, all streams of
                // this map share it. "0:v,1:a" makes the first audio stream of file 1 the
                // reference.
                M.SyncFileIndex = SyncStream >= 0 ? SyncFile : M.FileIndex;
                M.SyncStreamIndex = SyncStream >= 0 ? SyncStream : M.StreamIndex;
                Added = true;
            }
        }
    }
    if (!Added) FatalErrorFmt("Stream map \"%s\" matches no streams.", MapText);
    return 0;
}

// Tries two forms in turn: a muted channel, "-1" or "-1:file.stream", and a source channel,
// "file.stream.channel" with an optional ":file.stream". The entry is appended only once the
// checks of its form have passed.
int TCustomFFmpegOpt::MapChannelOption(TFileOptionContext& Context, const std::string& Arg) {
    TChannelMapEntry M;
    int Read =
        std::sscanf(Arg.c_str(), "%d:%d.%d", &M.ChannelIndex, &M.OutputFileIndex, &M.OutputStreamIndex);
    // The count alone cannot tell the forms apart: "0.1.0" also gives Read == 1 here, with
    // ChannelIndex 0, and must go on to the second scan.
    if ((Read == 1 || Read == 3) && M.ChannelIndex == -1) {
        // A muted channel.
        M.FileIndex = M.StreamIndex = -1;
        if (Read == 1) M.OutputFileIndex = M.OutputStreamIndex = -1;
        Context.AudioChannelMaps.Append(M);
        return 0;
    }
    Read = std::sscanf(Arg.c_str(), "%d.%d.%d:%d.%d", &M.FileIndex, &M.StreamIndex, &M.ChannelIndex,
                       &M.OutputFileIndex, &M.OutputStreamIndex);
    // The output part must be whole or absent: "0.1.0:0" fills 4 fields and is refused.
    if (Read != 3 && Read != 5)
        FatalError("Syntax error, mapchan usage: [file.stream.channel|-1][:syncfile:syncstream]");
    if (Read == 3) M.OutputFileIndex = M.OutputStreamIndex = -1;
    // The checks run from file to stream to channel because each one uses the index tested before
    // it. A stereo stream accepts channels 0 and 1.
    if (M.FileIndex < 0 || M.FileIndex >= InputFiles.Count())
        FatalErrorFmt("mapchan: invalid input file index: %d", M.FileIndex);
    AVFormatContext* Ctx = InputFiles[M.FileIndex]->Ctx.get();
    if (M.StreamIndex < 0 || M.StreamIndex >= static_cast<int>(Ctx->nb_streams))
        FatalErrorFmt("mapchan: invalid input file stream index #%d.%d", M.FileIndex, M.StreamIndex);
    const AVCodecParameters* Par = Ctx->streams[M.StreamIndex]->codecpar;
    if (Par->codec_type != AVMEDIA_TYPE_AUDIO)
        FatalErrorFmt("mapchan: stream #%d.%d is not an audio stream.", M.FileIndex, M.StreamIndex);
    if (M.ChannelIndex < 0 || M.ChannelIndex >= Par->ch_layout.nb_channels)
        FatalErrorFmt("mapchan: invalid audio channel #%d.%d.%d", M.FileIndex, M.StreamIndex, M.ChannelIndex);
    Context.AudioChannelMaps.Append(M);
    return 0;
}

int TCustomFFmpegOpt::TimestampOption(TFileOptionContext& Context, const std::string& Name,
                                      const std::string& Arg) {
    int64_t Time;
    // The last argument 0 asks for a date, not a duration, and yields microseconds since the Unix
    // epoch. A date that does not parse throws instead of returning an error code.
    if (av::av_parse_time(&Time, Arg.c_str(), 0) < 0)
        throw EOptionValueError(Format("Invalid %s specification for \"%s\": \"%s\"", "date", Name, Arg));
    const std::time_t Seconds = static_cast<std::time_t>(std::llround(static_cast<double>(Time) / 1000000));
    std::tm Local{};
    localtime_r(&Seconds, &Local);
    char Date[64];
    std::strftime(Date, sizeof Date, "%Y-%m-%d %H:%M:%S", &Local);
    // The zone as the offset of local time from UTC.
    const long Offset = Local.tm_gmtoff / 60;
    const std::string Zone = Offset == 0 ? "UTC"
                                         : Format("UTC%s%.2d:%.2d", Offset < 0 ? "-" : "+",
                                                  std::labs(Offset) / 60, std::labs(Offset) % 60);
    const int Ret = ApplyAs(Context, "metadata", std::string("creation_time=") + Date + " " + Zone);
    FFLogger()->LogFmt(this, llWarning, "%s is deprecated, set the \"creation_time\" metadata tag instead.",
                       Name);
    return Ret;
}

int TCustomFFmpegOpt::TargetOption(TFileOptionContext& Context, const std::string& Arg) {
    // The norm comes from a prefix, which is cut from Type, or else from the frame rates of the
    // inputs. The presets below compare the bare type: "pal-dvd" becomes "dvd" with nmPAL.
    enum TNorm { nmUnknown, nmPAL, nmNTSC, nmFilm } Norm = nmUnknown;
    std::string Type = Arg;
    if (Type.rfind("pal-", 0) == 0) {
        Norm = nmPAL;
        Type.erase(0, 4);
    } else if (Type.rfind("ntsc-", 0) == 0) {
        Norm = nmNTSC;
        Type.erase(0, 5);
    } else if (Type.rfind("film-", 0) == 0) {
        Norm = nmFilm;
        Type.erase(0, 5);
    }
    if (Norm == nmUnknown) {
        // The first video stream of the inputs whose frame rate is one of the norms' decides.
        for (int F = 0; F < InputFiles.Count() && Norm == nmUnknown; ++F) {
            AVFormatContext* Ctx = InputFiles[F]->Ctx.get();
            for (unsigned I = 0; I < Ctx->nb_streams && Norm == nmUnknown; ++I) {
                const AVStream* St = Ctx->streams[I];
                if (St->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
                AVRational Rate = St->avg_frame_rate;
                // Falls back to r_frame_rate when the average is unset. A stream with neither is
                // skipped, which also keeps a zero denominator out of the division below.
                if (Rate.num <= 0 || Rate.den <= 0) Rate = St->r_frame_rate;
                if (Rate.num <= 0 || Rate.den <= 0) continue;
                // Compared as whole thousandths because the rates are not exact decimals:
                // 30000/1001 gives 29970 and 24000/1001 gives 23976. Both count as NTSC here, so
                // nmFilm comes only from the "film-" prefix.
                const long Fps = std::lround(Rate.num * 1000.0 / Rate.den);
                if (Fps == 25000)
                    Norm = nmPAL;
                else if (Fps == 29970 || Fps == 23976)
                    Norm = nmNTSC;
            }
        }
        if (Norm == nmUnknown)
            FatalError(
                "Could not determine norm (PAL/NTSC/NTSC-Film) for target.\r\nPlease prefix target with "
                "\"pal-\", "
                "\"ntsc-\" or \"film-\",\r\nor set a framerate with \"-r xxx\".");
        FFLogger()->LogFmt(this, llInfo, "Assuming %s for target.", Norm == nmPAL ? "PAL" : "NTSC");
    }

    // Film shares the NTSC picture sizes and GOP lengths and differs only in Rate.
    const bool PAL = Norm == nmPAL;
    const char* Rate = PAL ? "25" : Norm == nmNTSC ? "30000/1001" : "24000/1001";
    int Ret = 0;
    // After the first failure the remaining Opt calls do nothing and that error is returned. Codec
    // and Muxer write to the group's dictionaries whatever Ret holds.
    auto Opt = [&](const char* Name, const std::string& Value) {
        if (Ret >= 0) Ret = ApplyAs(Context, Name, Value);
    };
    auto Codec = [&](const char* Key, const char* Value) {
        // Flags 0 replace an existing entry, so a target overrides a value set earlier under the
        // same key.
        av::av_dict_set(Context.Group->CodecOpts.Ref(), Key, Value, 0);
    };
    auto Muxer = [&](const char* Key, const char* Value) {
        av::av_dict_set(Context.Group->FormatOpts.Ref(), Key, Value, 0);
    };

    if (Type == "vcd") {
        Opt("vcodec", "mpeg1video");
        Opt("acodec", "mp2");
        Opt("f", "vcd");
        Opt("s", PAL ? "352x288" : "352x240");
        Opt("r", Rate);
        Codec("g", PAL ? "15" : "18");
        // Equal target, maximum and minimum rates ask for a constant bit rate; svcd and dvd let it
        // vary from 0 up to maxrate.
        Codec("b:v", "1150000");
        Codec("maxrate", "1150000");
        Codec("minrate", "1150000");
        Codec("bufsize", "327680");
        Codec("b:a", "224000");
        Opt("ar", "44100");
        Opt("ac", "2");
        Muxer("packetsize", "2324");
        Muxer("muxrate", "1411200");
        Context.MuxPreload = 0.44f;
    } else if (Type == "svcd") {
        Opt("vcodec", "mpeg2video");
        Opt("acodec", "mp2");
        Opt("f", "svcd");
        Opt("s", PAL ? "480x576" : "480x480");
        Opt("r", Rate);
        Opt("pix_fmt", "yuv420p");
        Codec("g", PAL ? "15" : "18");
        Codec("b:v", "2040000");
        Codec("maxrate", "2516000");
        Codec("minrate", "0");
        Codec("bufsize", "1835008");
        Codec("scan_offset", "1");
        Codec("b:a", "224000");
        Opt("ar", "44100");
        Muxer("packetsize", "2324");
    } else if (Type == "dvd") {
        // This exact test must stay ahead of the "dv" prefix test, which "dvd" would match too.
        Opt("vcodec", "mpeg2video");
        Opt("acodec", "ac3");
        Opt("f", "dvd");
        Opt("s", PAL ? "720x576" : "720x480");
        Opt("r", Rate);
        Opt("pix_fmt", "yuv420p");
        Codec("g", PAL ? "15" : "18");
        Codec("b:v", "6000000");
        Codec("maxrate", "9000000");
        Codec("minrate", "0");
        Codec("bufsize", "1835008");
        Muxer("packetsize", "2048");
        Muxer("muxrate", "10080000");
        Codec("b:a", "448000");
        Opt("ar", "48000");
    } else if (Type.rfind("dv", 0) == 0) {
        Opt("f", "dv");
        Opt("s", PAL ? "720x576" : "720x480");
        Opt("pix_fmt", Type == "dv50" ? "yuv422p" : PAL ? "yuv420p" : "yuv411p");
        Opt("r", Rate);
        Opt("ar", "48000");
        Opt("ac", "2");
    } else {
        ParserErrorText() = Format("Unknown target: %s", Type);
        FFLogger()->Log(this, llError, ParserErrorText());
        return AVERROR(EINVAL);
    }
    return Ret;
}

int TCustomFFmpegOpt::StreamIdOption(TFileOptionContext& Context, const std::string& Name,
                                     const std::string& Arg) {
    // "3:257" gives stream index 3 the value 257. Without a colon ValueText is empty, which
    // IsDecimal refuses, so the syntax message follows.
    const size_t Colon = Arg.find(':');
    const std::string IndexText = Arg.substr(0, Colon);
    const std::string ValueText = Colon == std::string::npos ? std::string() : Arg.substr(Colon + 1);
    int64_t Index, Value;
    std::string Msg;
    // The range tests read Index and Value only after both conversions succeeded. IsDecimal lets a
    // sign through, so "-1:5" gets the range message, not the syntax one.
    if (!IsDecimal(IndexText) || !IsDecimal(ValueText) || !TextToInt64(IndexText, Index) ||
        !TextToInt64(ValueText, Value))
        Msg = Format("Invalid value \"%s\" for option \"%s\", required syntax is \"index:value\"", Arg, Name);
    else if (Index < 0 || Index > 1023)
        Msg = Format("The value for \"%s\" was \"%s\" which is not within %d - %d", "streamid", IndexText, 0,
                     1023);
    else if (Value < 0 || Value > INT32_MAX)
        Msg = Format("The value for \"%s\" was \"%s\" which is not within %d - %d", "streamid", ValueText, 0,
                     INT32_MAX);
    if (!Msg.empty()) {
        ParserErrorText() = Msg;
        FFLogger()->Log(this, llError, Msg);
        return AVERROR(EINVAL);
    }
    // Makes room for the slot before it is written; the limit of 1023 caps the request at 1024
    // entries.
    Context.StreamIdMap.Grow(Index + 1);
    Context.StreamIdMap[static_cast<int32_t>(Index)] = static_cast<int32_t>(Value);
    return 0;
}

int TCustomFFmpegOpt::ChannelLayoutOption(TFileOptionContext& Context, const std::string& Name,
                                          const std::string& Arg) {
    AVChannelLayout Layout{};
    uint64_t Mask = 0;
    // Only a layout in native order carries a plain channel mask. For other orders, and for text
    // that does not parse, Mask stays 0 and the option fails.
    if (av::av_channel_layout_from_string(&Layout, Arg.c_str()) >= 0 &&
        Layout.order == AV_CHANNEL_ORDER_NATIVE)
        Mask = Layout.u.mask;
    // Saved first because uninit resets the layout.
    const int Channels = Layout.nb_channels;
    av::av_channel_layout_uninit(&Layout);
    if (Mask == 0) {
        ParserErrorText() = Format("Unknown channel layout: %s", Arg);
        FFLogger()->Log(this, llError, ParserErrorText());
        return AVERROR(EINVAL);
    }
    // Mask and channel count have to agree, so both are set: "stereo" gives mask 3 and count 2.
    // The specifier is carried over, so "channel_layout:a:1" also sets "ac:a:1".
    int Ret = SetFileAVOption(Context, Name, std::to_string(Mask));
    if (Ret < 0) return Ret;
    const size_t Colon = Name.find(':');
    const std::string Suffix = Colon == std::string::npos ? std::string() : Name.substr(Colon);
    return ApplyAs(Context, "ac" + Suffix, std::to_string(Channels));
}

int TCustomFFmpegOpt::AmbiguousCodecOption(TFileOptionContext& Context, const std::string& Name,
                                           const std::string& Arg, const char* Plain) {
    // A name with a specifier becomes the key unchanged. A bare one is taken to mean video, so "b"
    // is stored as "b:v" after a warning.
    std::string Key = Name;
    if (Name.find(':') == std::string::npos) {
        FFLogger()->LogFmt(this, llWarning, "Please use -%s:a or -%s:v, -%s is ambiguous", Plain, Plain,
                           Plain);
        Key = std::string(Plain) + ":v";
    }
    return av::av_dict_set(Context.Group->CodecOpts.Ref(), Key.c_str(), Arg.c_str(), 0);
}

int TCustomFFmpegOpt::QScaleOption(TFileOptionContext& Context, const std::string& Name,
                                   const std::string& Arg) {
    const size_t Colon = Name.find(':');
    // "qscale:a:0" becomes "q:a:0"; without a specifier the value goes to video.
    if (Colon != std::string::npos) return ApplyAs(Context, "q" + Name.substr(Colon), Arg);
    FFLogger()->Log(this, llWarning, "Please use -q:a or -q:v, -qscale is ambiguous");
    return ApplyAs(Context, "q:v", Arg);
}

int TCustomFFmpegOpt::TimecodeOption(TFileOptionContext& Context, const std::string& Arg) {
    // The timecode is kept twice, as global metadata and as the codec option gop_timecode, the
    // second only if the first succeeded.
    const int Ret = ApplyAs(Context, "metadata:g", "timecode=" + Arg);
    if (Ret >= 0) av::av_dict_set(Context.Group->CodecOpts.Ref(), "gop_timecode", Arg.c_str(), 0);
    return Ret;
}

int TCustomFFmpegOpt::SecondsOption(TFileOptionContext& Context, const std::string& Arg, const char* Target) {
    double Seconds;
    // The bound keeps the conversion in range: 9.2e12 seconds are 9.2e18 microseconds, just below
    // the int64_t maximum of about 9.22e18.
    const bool Valid = TextToDouble(Arg, Seconds) && std::isfinite(Seconds) && std::fabs(Seconds) < 9.2e12;
    if (!Valid) {
        ParserErrorText() = Format("\"%s\" is not a valid floating point value", Arg);
        FFLogger()->Log(this, llError, ParserErrorText());
        return AVERROR(EINVAL);
    }
    // "1.5" is passed on as "1500000", since the targets ss_microsecond and t_microsecond read
    // whole microseconds.
    return ApplyAs(Context, Target, std::to_string(std::llround(Seconds * 1000000)));
}

}  // namespace corvane
