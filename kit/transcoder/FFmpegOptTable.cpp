// The option vocabulary of transcoding tasks, in the order FindOption searches it.
#include <cstddef>

#include "platform/Assert.h"
#include "transcoder/FFmpegOpt.h"

namespace corvane {
namespace {

// Builds the table that ties an option name to its effect: write a field of the transcoder, write
// a field of the file context, or run a handler. The small maker functions each fill one slot of
// TOptionTarget, and the flags beside an entry must fit that slot and the type of the field.
// BuildOptionTable has to run before options are applied and publishes the table through
// FOptionDefs; ReleaseOptionTable undoes this. Entries hold the transcoder's this pointer and
// addresses of its fields, so the table belongs to that one object and must not outlive it.
TOptionTarget Setting(void* Field) {
    TOptionTarget T;
    // The field's type is lost in the void pointer, so only the entry's flags can say how the
    // value is to be written. The compiler cannot check the pair: an entry with FlagInt, such as
    // "async", must point to an integer field, and one with FlagFloat, such as "adrift_threshold",
    // to a float. When a field changes type, its flag in the table has to change with it.
    T.Setting = Field;
    return T;
}

// Names a field by its distance from the start of a TFileOptionContext, not by address, because
// one table serves the contexts of different files. The entries built this way carry FlagOffset or
// FlagSpec and the Setting entries carry neither, which is how the two kinds of storage can be
// told apart. An offset is no pointer by itself; it becomes one only when added to the address of
// a context.
TOptionTarget Offset(size_t FieldOffset) {
    TOptionTarget T;
    T.Offset = FieldOffset;
    return T;
}

// A handler of a global option (applied without a file context).
TOptionTarget Global(std::function<int(const std::string& Name, const std::string& Arg)> Handler) {
    // Only Handler is filled; Setting and Offset stay as TOptionTarget initializes them.
    TOptionTarget T;
    // Handler is captured by copy because the parameter is gone once Global returns. The context
    // pointer is dropped, so these handlers work with a null context too and reach their state
    // through whatever they captured themselves.
    T.Handler = [Handler](void*, const std::string& Name, const std::string& Arg) {
        return Handler(Name, Arg);
    };
    return T;
}

// A handler of a per-file option (applied with the file's context).
TOptionTarget File(
    std::function<int(TFileOptionContext&, const std::string& Name, const std::string& Arg)> Handler) {
    TOptionTarget T;
    // The context arrives as void* because all handlers share one signature. It must really point
    // to a TFileOptionContext, as it does when ApplyAs passes the address of one. FlagPerFile
    // stands on the entries made with File and on none made with Global, so a new per-file handler
    // needs both the maker and the flag.
    T.Handler = [Handler](void* Context, const std::string& Name, const std::string& Arg) {
        // Checked before the cast pointer is dereferenced, since binding a reference through a
        // null context would be undefined behaviour. The option's name goes into the text so that
        // the failing entry can be found.
        Assert(Context != nullptr, "Option " + Name + " needs a file context", "Src/FFmpegOpt");
        // Name is passed on unshortened. QScaleOption, AmbiguousCodecOption and
        // ChannelLayoutOption look for a stream specifier after a colon in it, so cutting it here
        // would send "qscale:a" to video.
        return Handler(*static_cast<TFileOptionContext*>(Context), Name, Arg);
    };
    return T;
}

// Accepts an option without a trace. InformationalOption also returns 0 but logs a warning and
// sets ParserErrorText; this one does neither. The hook options and "Join" at the end of the table
// use it.
TOptionTarget Ignored() {
    return Global([](const std::string&, const std::string&) { return 0; });
}

// The four message builders share one signature so that any of them can be given to Rejected as a
// plain function pointer. For "report" the text is: options "report" not supported.
std::string NotSupported(const std::string& Name) {
    return Format("options \"%s\" not supported", Name);
}
// Removed options keep their entries so that using one fails with advice on the replacement. They
// also keep FlagHasArg, which marks that a value follows the name, although that value is not
// used.
std::string RemovedCrop(const std::string& Name) {
    return Format("Option \"%s\" has been removed, use the crop filter instead", Name);
}
// Serves "padcolor" as well, whose value is a color and not a size. That makes no difference,
// because the handlers made by Rejected ignore the value.
std::string RemovedPad(const std::string& Name) {
    return Format("Option \"%s\" has been removed, use the pad filter instead", Name);
}
std::string RemovedSameQuant(const std::string& Name) {
    // Name is passed twice because the text has two placeholders, one in quotes and one after the
    // dash; placeholders and arguments must stay in step. Both "sameq" and "same_quant" end here.
    // They are logged at llWarning, yet RejectedOption still returns an error for them.
    return Format(
        "Option \"%s\" was removed. If you are looking for an option to preserve the quality "
        "(which is not what -%s was for), use -qscale 0 or an equivalent quality factor option.",
        Name, Name);
}

}  // namespace

// Field must be a member of TFileOptionContext, so a misspelt name does not compile, but a flag
// that does not fit the field's type does. Two entries may share a field and read their text
// differently: "t" takes a time and "t_microsecond" a whole number, both stored in RecordingTime,
// so the one applied last wins. StartTime and InputTsOffset have such pairs too, and a change to
// one of these fields must suit both entries.
#define CORVANE_OFFSET(Field) Offset(offsetof(TFileOptionContext, Field))

// After this call ApplyAs has no table to search, so neither aliases nor the other handlers that
// rewrite options may run until BuildOptionTable has been called again.
void TCustomFFmpegOpt::ReleaseOptionTable() {
    // Cleared first because it points into the storage of OptionTable, which the next line frees.
    // It is also the mark by which BuildOptionTable knows that a table exists; left set, it would
    // dangle and prevent a rebuild.
    FOptionDefs = nullptr;
    // Swapping with an empty temporary destroys the entries with their captured handlers and also
    // gives the memory back. clear() would destroy the entries but may keep the capacity.
    std::vector<TOptionDef>().swap(OptionTable);
}

// A new entry needs matching parts: Setting for a field of the transcoder, CORVANE_OFFSET with
// FlagOffset for a single value per file, CORVANE_OFFSET with FlagSpec for a field that takes
// stream specifiers, Global for a handler without a file, File with FlagPerFile for one with a
// file. A stored field also needs one type flag, such as FlagInt64 for "frames" or FlagString for
// "filter". The entry with the empty name must stay last: FOptionDefs is a bare pointer without a
// count, so that entry marks the end.
void TCustomFFmpegOpt::BuildOptionTable() {
    // Repeated calls do nothing, which keeps pointers into the existing table valid; filling it
    // again would replace the entries under them. FOptionDefs is set after the whole table is in
    // place, so if building throws, it stays null and the next call starts afresh. For the same
    // reason OptionTable must not grow afterwards: a reallocation would leave FOptionDefs pointing
    // at freed memory.
    if (FOptionDefs) return;
    // The three local helpers last only as long as the build, but the handlers they return live as
    // long as the table. The inner lambdas therefore capture this and the helper's arguments by
    // value; a reference to a local would dangle by the time an option is applied.
    auto Informational = [this] {
        // For requests such as "formats" or "version", which print something in a command-line
        // tool. Only the name is used; the option logs a warning and counts as applied, in
        // contrast to Rejected, whose options fail.
        return Global(
            [this](const std::string& Name, const std::string&) { return InformationalOption(Name); });
    };
    // Level is llError for all entries but "sameq" and "same_quant". Message is a plain function
    // pointer, so a builder that needs captured state would not fit here.
    auto Rejected = [this](TLogLevel Level, std::string (*Message)(const std::string&)) {
        return Global([this, Level, Message](const std::string& Name, const std::string&) {
            // The text is built when the option is applied, not while the table is built, because
            // it contains the name that was used. One builder can thus serve several entries:
            // "padtop" and "padleft" share RemovedPad and still each get their own name in the
            // message.
            return RejectedOption(Name, Level, Message(Name));
        });
    };
    // "-vcodec x" means "-codec:v x".
    auto As = [this](std::string Target) {
        // The target is looked up by name each time the alias is applied, so it may stand before
        // or after the alias: "dframes" precedes "frames" and works the same as "vframes", which
        // follows it. "-vframes 100" becomes "frames:v" with "100" and is stored through the
        // MaxFrames entry. A target must have its own entry and must not lead back to the alias,
        // which would recurse without end.
        return File([this, Target](TFileOptionContext& C, const std::string&, const std::string& A) {
            // The alias's own name is dropped, so the stream type comes from the target text
            // alone: "acodec" and "vcodec" both end in CodecNames, told apart by "codec:a" and
            // "codec:v". An error from the target entry is returned as the error of the alias.
            return ApplyAs(C, Target, A);
        });
    };

    // clang-format off
    OptionTable = {
        {"L", FlagTakesNext, Informational(), "show license", ""},
        {"h", FlagTakesNext, Informational(), "show help", "topic"},
        {"?", FlagTakesNext, Informational(), "show help", "topic"},
        {"help", FlagTakesNext, Informational(), "show help", "topic"},
        {"-help", FlagTakesNext, Informational(), "show help", "topic"},
        {"version", FlagTakesNext, Informational(), "show version", ""},
        {"formats", FlagTakesNext, Informational(), "show available formats", ""},
        {"codecs", FlagTakesNext, Informational(), "show available codecs", ""},
        {"decoders", FlagTakesNext, Informational(), "show available decoders", ""},
        {"encoders", FlagTakesNext, Informational(), "show available encoders", ""},
        {"bsfs", FlagTakesNext, Informational(), "show available bit stream filters", ""},
        {"protocols", FlagTakesNext, Informational(), "show available protocols", ""},
        {"filters", FlagTakesNext, Informational(), "show available filters", ""},
        {"pix_fmts", FlagTakesNext, Informational(), "show available pixel formats", ""},
        {"layouts", FlagTakesNext, Informational(), "show standard channel layouts", ""},
        {"sample_fmts", FlagTakesNext, Informational(), "show available audio sample formats", ""},
        {"loglevel", FlagHasArg, Global([](const std::string&, const std::string& A) { return SetLogLevelOption(A); }), "set libav* logging level", "loglevel"},
        {"v", FlagHasArg, Global([](const std::string&, const std::string& A) { return SetLogLevelOption(A); }), "set libav* logging level", "loglevel"},
        {"report", 0, Rejected(llError, NotSupported), "generate a report", ""},
        {"max_alloc", FlagHasArg, Global([this](const std::string&, const std::string& A) { return MaxAllocOption(A); }), "set maximum size of a single allocated block", "bytes"},
        {"cpuflags", FlagHasArg, Global([this](const std::string&, const std::string& A) { return CpuFlagsOption(A); }), "force specific cpu flags", "flags"},
        {"f", FlagHasArg | FlagString | FlagOffset, CORVANE_OFFSET(Format), "force format", "fmt"},
        {"y", FlagBool, Setting(&FileOverwrite), "overwrite output files", ""},
        {"n", FlagBool, Setting(&NoFileOverwrite), "do not overwrite output files", ""},
        {"c", FlagHasArg | FlagString | FlagSpec, CORVANE_OFFSET(CodecNames), "codec name", "codec"},
        {"codec", FlagHasArg | FlagString | FlagSpec, CORVANE_OFFSET(CodecNames), "codec name", "codec"},
        {"pre", FlagTakesNext, Rejected(llError, NotSupported), "preset name", "preset"},
        {"map", FlagHasArg | FlagExpert | FlagPerFile, File([this](TFileOptionContext& C, const std::string&, const std::string& A) { return MapOption(C, A); }), "set input stream mapping", "[-]input_file_id[:stream_specifier][,sync_file_id[:stream_specifier]]"},
        {"map_channel", FlagHasArg | FlagExpert | FlagPerFile, File([this](TFileOptionContext& C, const std::string&, const std::string& A) { return MapChannelOption(C, A); }), "map an audio channel from one stream to another", "file.stream.channel[:syncfile.syncstream]"},
        {"map_metadata", FlagHasArg | FlagString | FlagSpec, CORVANE_OFFSET(MetadataMap), "set metadata information of outfile from infile", "outfile[,metadata]:infile[,metadata]"},
        {"map_chapters", FlagHasArg | FlagExpert | FlagInt | FlagOffset, CORVANE_OFFSET(ChaptersInputFile), "set chapters mapping", "input_file_index"},
        {"t", FlagHasArg | FlagOffset | FlagTime, CORVANE_OFFSET(RecordingTime), "record or transcode \"duration\" seconds of audio/video", "duration"},
        {"t_microsecond", FlagHasArg | FlagInt64 | FlagOffset, CORVANE_OFFSET(RecordingTime), "record or transcode \"duration\" seconds of audio/video", "duration"},
        {"fs", FlagHasArg | FlagInt64 | FlagOffset, CORVANE_OFFSET(LimitFileSize), "set the limit file size in bytes", "limit_size"},
        {"ss", FlagHasArg | FlagOffset | FlagTime, CORVANE_OFFSET(StartTime), "set the start time offset", "time_off"},
        {"ss_microsecond", FlagHasArg | FlagInt64 | FlagOffset, CORVANE_OFFSET(StartTime), "set the start time offset", "time_off"},
        {"itsoffset", FlagHasArg | FlagExpert | FlagOffset | FlagTime, CORVANE_OFFSET(InputTsOffset), "set the input ts offset", "time_off"},
        {"itsoffset_microsecond", FlagHasArg | FlagExpert | FlagInt64 | FlagOffset, CORVANE_OFFSET(InputTsOffset), "set the input ts offset", "time_off"},
        {"itsscale", FlagHasArg | FlagExpert | FlagSpec | FlagDouble, CORVANE_OFFSET(TsScale), "set the input ts scale", "scale"},
        {"timestamp", FlagHasArg | FlagPerFile, File([this](TFileOptionContext& C, const std::string& N, const std::string& A) { return TimestampOption(C, N, A); }), "set the recording timestamp (\"now\" to set the current time)", "time"},
        {"metadata", FlagHasArg | FlagString | FlagSpec, CORVANE_OFFSET(Metadata), "add metadata", "string=string"},
        {"dframes", FlagHasArg | FlagExpert | FlagPerFile, As("frames:d"), "set the number of data frames to record", "number"},
        {"benchmark", FlagTakesNext, Rejected(llError, NotSupported), "add timings for benchmarking", ""},
        {"benchmark_all", FlagTakesNext, Rejected(llError, NotSupported), "add timings for each task", ""},
        {"progress", FlagHasArg | FlagExpert, Global([this](const std::string&, const std::string& A) { return ProgressOption(A); }), "write program-readable progress information", "url"},
        {"stdin", FlagTakesNext, Rejected(llError, NotSupported), "enable or disable interaction on standard input", ""},
        {"timelimit", FlagTakesNext, Rejected(llError, NotSupported), "set max runtime in seconds", "limit"},
        {"dump", FlagBool | FlagExpert, Setting(&DoPktDump), "dump each input packet", ""},
        {"hex", FlagBool | FlagExpert, Setting(&DoHexDump), "when dumping packets, also dump the payload", ""},
        {"re", FlagBool | FlagExpert | FlagOffset, CORVANE_OFFSET(RateEmu), "read input at native frame rate", ""},
        {"target", FlagHasArg | FlagPerFile, File([this](TFileOptionContext& C, const std::string&, const std::string& A) { return TargetOption(C, A); }), "specify target file type (\"vcd\", \"svcd\", \"dvd\", \"dv\", \"dv50\", \"pal-vcd\", \"ntsc-svcd\", ...)", "type"},
        {"vsync", FlagHasArg | FlagExpert, Global([this](const std::string&, const std::string& A) { return VsyncOption(A); }), "video sync method", ""},
        {"async", FlagHasArg | FlagExpert | FlagInt, Setting(&AudioSyncMethod), "audio sync method", ""},
        {"adrift_threshold", FlagHasArg | FlagExpert | FlagFloat, Setting(&AudioDriftThreshold), "audio drift threshold", "threshold"},
        {"copyts", FlagBool | FlagExpert, Setting(&CopyTs), "copy timestamps", ""},
        {"copytb", FlagHasArg | FlagExpert | FlagInt, Setting(&CopyTb), "copy input stream time base when stream copying", "mode"},
        {"shortest", FlagBool | FlagExpert | FlagOffset, CORVANE_OFFSET(Shortest), "finish encoding within shortest input", ""},
        {"dts_delta_threshold", FlagHasArg | FlagExpert | FlagFloat, Setting(&DtsDeltaThreshold), "timestamp discontinuity delta threshold", "threshold"},
        {"dts_error_threshold", FlagHasArg | FlagExpert | FlagFloat, Setting(&DtsErrorThreshold), "timestamp error delta threshold", "threshold"},
        {"xerror", FlagBool | FlagExpert, Setting(&ExitOnError), "exit on error", "error"},
        {"copyinkf", FlagBool | FlagExpert | FlagSpec, CORVANE_OFFSET(CopyInitialNonKeyframes), "copy initial non-keyframes", ""},
        {"copypriorss", FlagHasArg | FlagExpert | FlagInt | FlagSpec, CORVANE_OFFSET(CopyPriorStart), "copy or discard frames before start time", ""},
        {"frames", FlagHasArg | FlagInt64 | FlagSpec, CORVANE_OFFSET(MaxFrames), "set the number of frames to record", "number"},
        {"tag", FlagHasArg | FlagExpert | FlagString | FlagSpec, CORVANE_OFFSET(CodecTags), "force codec tag/fourcc", "fourcc/tag"},
        {"q", FlagHasArg | FlagExpert | FlagSpec | FlagDouble, CORVANE_OFFSET(QScale), "use fixed quality scale (VBR)", "q"},
        {"qscale", FlagHasArg | FlagExpert | FlagPerFile, File([this](TFileOptionContext& C, const std::string& N, const std::string& A) { return QScaleOption(C, N, A); }), "use fixed quality scale (VBR)", "q"},
        {"profile", FlagHasArg | FlagExpert | FlagPerFile, File([this](TFileOptionContext& C, const std::string& N, const std::string& A) { return AmbiguousCodecOption(C, N, A, "profile"); }), "set profile", "profile"},
        {"filter", FlagHasArg | FlagString | FlagSpec, CORVANE_OFFSET(Filters), "set stream filterchain", "filter_list"},
        {"reinit_filter", FlagHasArg | FlagInt | FlagSpec, CORVANE_OFFSET(ReinitFilters), "reinit filtergraph on input parameter changes", ""},
        {"filter_complex", FlagHasArg | FlagExpert, Global([this](const std::string&, const std::string& A) { return FilterComplexOption(A); }), "create a complex filtergraph", "graph_description"},
        {"stats", FlagBool, Setting(&PrintStats), "print progress report during encoding", ""},
        {"attach", FlagHasArg | FlagExpert | FlagPerFile, File([](TFileOptionContext& C, const std::string&, const std::string& A) { C.Attachments.Append(A); return 0; }), "add an attachment to the output file", "filename"},
        {"dump_attachment", FlagHasArg | FlagExpert | FlagString | FlagSpec, CORVANE_OFFSET(DumpAttachment), "extract an attachment into a file", "filename"},
        {"vframes", FlagHasArg | FlagVideo | FlagPerFile, As("frames:v"), "set the number of video frames to record", "number"},
        {"r", FlagHasArg | FlagString | FlagVideo | FlagSpec, CORVANE_OFFSET(FrameRates), "set frame rate (Hz value, fraction or abbreviation)", "rate"},
        {"s", FlagHasArg | FlagString | FlagVideo | FlagSubtitle | FlagSpec, CORVANE_OFFSET(FrameSizes), "set frame size (WxH or abbreviation)", "size"},
        {"aspect", FlagHasArg | FlagString | FlagVideo | FlagSpec, CORVANE_OFFSET(FrameAspectRatios), "set aspect ratio (4:3, 16:9 or 1.3333, 1.7777)", "aspect"},
        {"pix_fmt", FlagHasArg | FlagExpert | FlagString | FlagVideo | FlagSpec, CORVANE_OFFSET(FramePixFmts), "set pixel format", "format"},
        {"bits_per_raw_sample", FlagHasArg | FlagVideo | FlagInt, Setting(&FrameBitsPerRawSample), "set the number of bits per raw sample", "number"},
        {"croptop", FlagHasArg | FlagVideo, Rejected(llError, RemovedCrop), "Removed, use the crop filter instead", "size"},
        {"cropbottom", FlagHasArg | FlagVideo, Rejected(llError, RemovedCrop), "Removed, use the crop filter instead", "size"},
        {"cropleft", FlagHasArg | FlagVideo, Rejected(llError, RemovedCrop), "Removed, use the crop filter instead", "size"},
        {"cropright", FlagHasArg | FlagVideo, Rejected(llError, RemovedCrop), "Removed, use the crop filter instead", "size"},
        {"padtop", FlagHasArg | FlagVideo, Rejected(llError, RemovedPad), "Removed, use the pad filter instead", "size"},
        {"padbottom", FlagHasArg | FlagVideo, Rejected(llError, RemovedPad), "Removed, use the pad filter instead", "size"},
        {"padleft", FlagHasArg | FlagVideo, Rejected(llError, RemovedPad), "Removed, use the pad filter instead", "size"},
        {"padright", FlagHasArg | FlagVideo, Rejected(llError, RemovedPad), "Removed, use the pad filter instead", "size"},
        {"padcolor", FlagHasArg | FlagVideo, Rejected(llError, RemovedPad), "Removed, use the pad filter instead", "color"},
        {"intra", FlagBool | FlagExpert | FlagVideo, Setting(&IntraOnly), "deprecated use -g 1", ""},
        {"vn", FlagBool | FlagVideo | FlagOffset, CORVANE_OFFSET(VideoDisable), "disable video", ""},
        {"vdt", FlagHasArg | FlagExpert | FlagVideo | FlagInt, Setting(&VideoDiscard), "discard threshold", "n"},
        {"rc_override", FlagHasArg | FlagExpert | FlagString | FlagVideo | FlagSpec, CORVANE_OFFSET(RcOverrides), "rate control override for specific intervals", "override"},
        {"vcodec", FlagHasArg | FlagVideo | FlagPerFile, As("codec:v"), "force video codec (\"copy\" to copy stream)", "codec"},
        {"sameq", FlagExpert | FlagVideo, Rejected(llWarning, RemovedSameQuant), "Removed", ""},
        {"same_quant", FlagExpert | FlagVideo, Rejected(llWarning, RemovedSameQuant), "Removed", ""},
        {"timecode", FlagHasArg | FlagVideo | FlagPerFile, File([this](TFileOptionContext& C, const std::string&, const std::string& A) { return TimecodeOption(C, A); }), "set initial TimeCode value.", "hh:mm:ss[:;.]ff"},
        {"pass", FlagHasArg | FlagVideo | FlagInt | FlagSpec, CORVANE_OFFSET(Pass), "select the pass number (1 to 3)", "n"},
        {"passlogfile", FlagHasArg | FlagExpert | FlagString | FlagVideo | FlagSpec, CORVANE_OFFSET(PassLogFiles), "select two pass log file name prefix", "prefix"},
        {"deinterlace", FlagExpert | FlagVideo, Global([this](const std::string& N, const std::string&) { return DeinterlaceOption(N); }), "this option is deprecated, use the yadif filter instead", ""},
        {"psnr", FlagBool | FlagExpert | FlagVideo, Setting(&DoPsnr), "calculate PSNR of compressed frames", ""},
        {"vstats", FlagExpert | FlagVideo, Global([this](const std::string&, const std::string&) { return VstatsOption(); }), "dump video coding statistics to file", ""},
        {"vstats_file", FlagHasArg | FlagExpert | FlagVideo, Global([this](const std::string&, const std::string& A) { VstatsFileName = A; return 0; }), "dump video coding statistics to file", "file"},
        {"vf", FlagHasArg | FlagVideo | FlagPerFile, As("filter:v"), "video filters", "filter list"},
        {"intra_matrix", FlagHasArg | FlagExpert | FlagString | FlagVideo | FlagSpec, CORVANE_OFFSET(IntraMatrices), "specify intra matrix coeffs", "matrix"},
        {"inter_matrix", FlagHasArg | FlagExpert | FlagString | FlagVideo | FlagSpec, CORVANE_OFFSET(InterMatrices), "specify inter matrix coeffs", "matrix"},
        {"top", FlagHasArg | FlagExpert | FlagVideo | FlagInt | FlagSpec, CORVANE_OFFSET(TopFieldFirst), "top=1/bottom=0/auto=-1 field first", ""},
        {"dc", FlagHasArg | FlagExpert | FlagVideo | FlagInt, Setting(&IntraDcPrecision), "intra_dc_precision", "precision"},
        {"vtag", FlagHasArg | FlagExpert | FlagVideo | FlagPerFile, As("tag:v"), "force video tag/fourcc", "fourcc/tag"},
        {"qphist", FlagBool | FlagExpert | FlagVideo, Setting(&QpHist), "show QP histogram", ""},
        {"force_fps", FlagBool | FlagExpert | FlagVideo | FlagSpec, CORVANE_OFFSET(ForceFps), "force the selected framerate, disable the best supported framerate selection", ""},
        {"streamid", FlagHasArg | FlagExpert | FlagVideo | FlagPerFile, File([this](TFileOptionContext& C, const std::string& N, const std::string& A) { return StreamIdOption(C, N, A); }), "set the value of an outfile streamid", "streamIndex:value"},
        {"force_key_frames", FlagHasArg | FlagExpert | FlagString | FlagVideo | FlagSpec, CORVANE_OFFSET(ForcedKeyFrames), "force key frames at specified timestamps", "timestamps"},
        {"b", FlagHasArg | FlagVideo | FlagPerFile, File([this](TFileOptionContext& C, const std::string& N, const std::string& A) { return AmbiguousCodecOption(C, N, A, "b"); }), "video bitrate (please use -b:v)", "bitrate"},
        {"aframes", FlagHasArg | FlagAudio | FlagPerFile, As("frames:a"), "set the number of audio frames to record", "number"},
        {"aq", FlagHasArg | FlagAudio | FlagPerFile, As("q:a"), "set audio quality (codec-specific)", "quality"},
        {"ar", FlagHasArg | FlagAudio | FlagInt | FlagSpec, CORVANE_OFFSET(AudioSampleRates), "set audio sampling rate (in Hz)", "rate"},
        {"ac", FlagHasArg | FlagAudio | FlagInt | FlagSpec, CORVANE_OFFSET(AudioChannelCounts), "set number of audio channels", "channels"},
        {"an", FlagBool | FlagAudio | FlagOffset, CORVANE_OFFSET(AudioDisable), "disable audio", ""},
        {"acodec", FlagHasArg | FlagAudio | FlagPerFile, As("codec:a"), "force audio codec (\"copy\" to copy stream)", "codec"},
        {"atag", FlagHasArg | FlagExpert | FlagAudio | FlagPerFile, As("tag:a"), "force audio tag/fourcc", "fourcc/tag"},
        {"vol", FlagHasArg | FlagAudio | FlagInt, Setting(&AudioVolume), "change audio volume (256=normal)", "volume"},
        {"sample_fmt", FlagHasArg | FlagExpert | FlagString | FlagAudio | FlagSpec, CORVANE_OFFSET(SampleFmts), "set sample format", "format"},
        {"channel_layout", FlagHasArg | FlagExpert | FlagAudio | FlagPerFile, File([this](TFileOptionContext& C, const std::string& N, const std::string& A) { return ChannelLayoutOption(C, N, A); }), "set channel layout", "layout"},
        {"af", FlagHasArg | FlagAudio | FlagPerFile, As("filter:a"), "audio filters", "filter list"},
        {"sn", FlagBool | FlagSubtitle | FlagOffset, CORVANE_OFFSET(SubtitleDisable), "disable subtitle", ""},
        {"scodec", FlagHasArg | FlagSubtitle | FlagPerFile, As("codec:s"), "force subtitle codec (\"copy\" to copy stream)", "codec"},
        {"stag", FlagHasArg | FlagExpert | FlagSubtitle | FlagPerFile, As("tag:s"), "force subtitle tag/fourcc", "fourcc/tag"},
        {"fix_sub_duration", FlagBool | FlagExpert | FlagSubtitle | FlagSpec, CORVANE_OFFSET(FixSubDuration), "fix subtitles duration", ""},
        {"burn_subtitles", FlagBool | FlagExpert | FlagSubtitle | FlagOffset, CORVANE_OFFSET(BurnSubtitles), "draw the input's subtitles over its pictures", ""},
        {"vc", FlagHasArg | FlagExpert | FlagVideo, Global([this](const std::string&, const std::string& A) { return DeprecatedRoute("channel", A); }), "deprecated, use -channel", "channel"},
        {"tvstd", FlagHasArg | FlagExpert | FlagVideo, Global([this](const std::string&, const std::string& A) { return DeprecatedRoute("standard", A); }), "deprecated, use -standard", "standard"},
        {"isync", FlagBool | FlagExpert, Setting(&InputSync), "this option is deprecated and does nothing", ""},
        {"muxdelay", FlagHasArg | FlagExpert | FlagFloat | FlagOffset, CORVANE_OFFSET(MuxMaxDelay), "set the maximum demux-decode delay", "seconds"},
        {"muxpreload", FlagHasArg | FlagExpert | FlagFloat | FlagOffset, CORVANE_OFFSET(MuxPreload), "set the initial demux-decode delay", "seconds"},
        {"bsf", FlagHasArg | FlagExpert | FlagString | FlagSpec, CORVANE_OFFSET(BitstreamFilters), "A comma-separated list of bitstream filters", "bitstream_filters"},
        {"absf", FlagHasArg | FlagExpert | FlagAudio | FlagPerFile, As("bsf:a"), "deprecated", "audio bitstream_filters"},
        {"vbsf", FlagHasArg | FlagExpert | FlagVideo | FlagPerFile, As("bsf:v"), "deprecated", "video bitstream_filters"},
        {"apre", FlagHasArg | FlagExpert | FlagAudio | FlagPerFile, File([this](TFileOptionContext& C, const std::string& N, const std::string& A) { return PresetFileOption(C, N, A); }), "set the audio options to the indicated preset", "preset"},
        {"vpre", FlagHasArg | FlagExpert | FlagVideo | FlagPerFile, File([this](TFileOptionContext& C, const std::string& N, const std::string& A) { return PresetFileOption(C, N, A); }), "set the video options to the indicated preset", "preset"},
        {"spre", FlagHasArg | FlagExpert | FlagSubtitle | FlagPerFile, File([this](TFileOptionContext& C, const std::string& N, const std::string& A) { return PresetFileOption(C, N, A); }), "set the subtitle options to the indicated preset", "preset"},
        {"fpre", FlagHasArg | FlagExpert | FlagPerFile, File([this](TFileOptionContext& C, const std::string& N, const std::string& A) { return PresetFileOption(C, N, A); }), "set options from indicated preset file", "filename"},
        {"dcodec", FlagHasArg | FlagExpert | FlagData | FlagPerFile, As("codec:d"), "force data codec (\"copy\" to copy stream)", "codec"},
        {"dn", FlagBool | FlagVideo | FlagOffset, CORVANE_OFFSET(DataDisable), "disable data", ""},
        {"vhook", FlagHasArg | FlagExpert | FlagVideo, Global([this](const std::string&, const std::string& A) { return VideoHookOption(A); }), "insert video processing module", "module"},
        {"VideoHookBitsPixel", FlagHasArg | FlagExpert | FlagVideo, Global([this](const std::string&, const std::string& A) { return VideoHookBitsPixelOption(A); }), "VideoHookBitsPixel", "bpp"},
        {"TimeStart", FlagHasArg | FlagExpert | FlagPerFile, File([this](TFileOptionContext& C, const std::string&, const std::string& A) { return SecondsOption(C, A, "ss_microsecond"); }), "TimeStart", ""},
        {"timestart", FlagHasArg | FlagExpert | FlagPerFile, File([this](TFileOptionContext& C, const std::string&, const std::string& A) { return SecondsOption(C, A, "ss_microsecond"); }), "timestart", ""},
        {"TimeLength", FlagHasArg | FlagExpert | FlagPerFile, File([this](TFileOptionContext& C, const std::string&, const std::string& A) { return SecondsOption(C, A, "t_microsecond"); }), "TimeLength", ""},
        {"timelength", FlagHasArg | FlagExpert | FlagPerFile, File([this](TFileOptionContext& C, const std::string&, const std::string& A) { return SecondsOption(C, A, "t_microsecond"); }), "timelength", ""},
        {"AudioHook", FlagTakesNext, Ignored(), "AudioHook", ""},
        {"VideoInputHook", FlagTakesNext, Ignored(), "VideoInputHook", ""},
        {"VideoOutputHook", FlagTakesNext, Ignored(), "VideoOutputHook", ""},
        {"FrameInputHook", FlagTakesNext, Ignored(), "FrameInputHook", ""},
        {"FrameOutputHook", FlagTakesNext, Ignored(), "FrameOutputHook", ""},
        {"Join", FlagTakesNext, Ignored(), "Join", ""},
        {"", 0, {}, "", ""},
    };
    // clang-format on
    FOptionDefs = OptionTable.data();
}

}  // namespace corvane
