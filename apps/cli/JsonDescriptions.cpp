/*
 * Turns the probe results and DVD listings of the library into JSON documents. MediaJson and
 * TitlesJson each walk one structure and build nested objects through the small helpers above
 * them, which settle how an unknown time, count, text or ratio becomes null. The JSON type keeps
 * insertion order, so the order of the assignments is the order of the keys in the output.
 * Functions share no state beyond a constant table, and JsonText is the last step, turning a
 * finished document into printable text.
 */
#include "JsonDescriptions.h"

#include <corvane/DVDPlugIn.h>
#include <corvane/Format.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <numeric>

namespace corvane::cli {
namespace {

using Json = nlohmann::ordered_json;

Json Seconds(int64_t Microseconds) {
    // The division is done in double, so fractions survive: 1500000 becomes 1.5. Only the
    // NoPTSValue marker gives null; a time of 0 stays 0.0.
    return Microseconds == NoPTSValue ? Json(nullptr) : Json(double(Microseconds) / 1000000);
}

// A count or rate that is 0 when the medium does not tell it.
template <class T>
Json Known(T Value) {
    // Negative values become null as well as 0, so this suits only fields where 0 cannot be a real
    // answer.
    return Value > 0 ? Json(Value) : Json(nullptr);
}

Json TextOrNull(const std::string& Text) {
    return Text.empty() ? Json(nullptr) : Json(Text);
}

// "num/den" (time bases) or "num:den" (shapes), reduced; null when unknown.
Json Ratio(int Num, int Den, char Separator) {
    // Testing both numbers first also keeps the divisor below at 1 or more. A ratio such as 0:1
    // gives null, not "0:1".
    if (Num <= 0 || Den <= 0) return nullptr;
    // For 1920 and 1080 the divisor is 120, which gives "16:9".
    const int Divisor = std::gcd(Num, Den);
    return std::to_string(Num / Divisor) + Separator + std::to_string(Den / Divisor);
}

Json Metadata(const TMetadata& Entries) {
    // Starting from an explicit object makes empty metadata print as {} and not as null.
    Json Object = Json::object();
    // A key given twice keeps its first value, as the libraries' lookups do.
    for (const auto& [Key, Value] : Entries)
        if (!Object.contains(Key)) Object[Key] = Value;
    return Object;
}

const char* KindName(TStreamKind Kind) {
    switch (Kind) {
        case skVideo:
            return "video";
        case skAudio:
            return "audio";
        case skData:
            return "data";
        case skSubtitle:
            return "subtitle";
        case skAttachment:
            return "attachment";
        default:
            return "unknown";
    }
}

// The dispositions the information text names, in its order.
const struct {
    int Flag;
    const char* Name;
} DispositionNames[] = {
    {0x1, "default"},           {0x2, "dub"},
    {0x4, "original"},          {0x8, "comment"},
    {0x10, "lyrics"},           {0x20, "karaoke"},
    {0x40, "forced"},           {0x80, "hearing_impaired"},
    {0x100, "visual_impaired"}, {0x200, "clean_effects"},
};

// The common keys are written for every kind of stream, with null where a value is unknown, so a
// reader can count on them. The keys for pictures or sound follow only for video or audio; any
// other kind ends after the metadata.
Json StreamJson(const TStreamInfo& S, bool ShowIDs) {
    Json J;
    J["index"] = S.Index;
    if (ShowIDs) {
        char Id[32];
        std::snprintf(Id, sizeof Id, "0x%x", S.ID);  // as the information text writes it
        J["id"] = Id;
    } else {
        J["id"] = nullptr;
    }
    J["type"] = KindName(S.Kind);
    J["codec_name"] = TextOrNull(S.CodecName);
    J["codec_long_name"] = TextOrNull(S.CodecLongName);
    J["profile"] = TextOrNull(S.Profile);
    // Passed on as it is: an empty description stays an empty string here, unlike the texts around
    // it.
    J["description"] = S.Description;
    J["time_base"] = Ratio(S.TimeBaseNum, S.TimeBaseDen, '/');
    J["start_time"] = Seconds(S.StartTime);
    J["duration"] = Seconds(S.Duration);
    J["bit_rate"] = Known(S.BitRate);
    J["frames"] = Known(S.FrameCount);
    J["language"] = TextOrNull(S.Language);
    Json Disposition = Json::object();
    // Each name in the table gets a key, true or false, and bits outside the table are dropped.
    // With 0x41, "default" (0x1) and "forced" (0x40) are true and the rest false.
    for (const auto& D : DispositionNames) Disposition[D.Name] = (S.Disposition & D.Flag) != 0;
    J["disposition"] = Disposition;
    J["metadata"] = Metadata(S.Metadata);
    if (S.Kind == skVideo) {
        J["width"] = Known(S.Width);
        J["height"] = Known(S.Height);
        J["sample_aspect_ratio"] = Ratio(S.SampleAspectNum, S.SampleAspectDen, ':');
        J["display_aspect_ratio"] = Ratio(S.DisplayAspectNum, S.DisplayAspectDen, ':');
        J["frame_rate"] = Known(S.FrameRate);
        J["real_frame_rate"] = Known(S.RealFrameRate);
        J["codec_time_base"] = Ratio(S.CodecTimeBaseNum, S.CodecTimeBaseDen, '/');
        J["pixel_format"] = TextOrNull(S.PixelFormat);
        J["color_space"] = TextOrNull(S.ColorSpace);
        J["color_range"] = TextOrNull(S.ColorRange);
    } else if (S.Kind == skAudio) {
        J["sample_rate"] = Known(S.SampleRate);
        J["channels"] = Known(S.Channels);
        J["channel_layout"] = TextOrNull(S.ChannelLayout);
        J["sample_format"] = TextOrNull(S.SampleFormat);
    }
    return J;
}

// Reads a fixed-size character array that may be filled to its last byte without a terminating
// zero: strnlen stops at Size, where a plain string constructor would read on.
std::string Field(const char* Text, size_t Size) {
    return std::string(Text, strnlen(Text, Size));
}

// An id of a title record as the title listing writes it ("0xE0").
std::string RecordID(int32_t ID) {
    return Format("0x%x", ID);
}

// Serves audio and subtitle entries alike. Both members must be real arrays, since sizeof gives
// Field its limit; with pointers it would give the pointer's size.
template <class TEntry>
void Language(Json& J, const TEntry& E) {
    J["language"] = TextOrNull(Field(E.LanguageCode, sizeof E.LanguageCode));
    J["language_name"] = TextOrNull(Field(E.LanguageName, sizeof E.LanguageName));
}

// Describes a title whose record could be read, so "reason" is null; TitlesJson writes the reason
// for the others. Number is the 1-based title number.
Json TitleJson(int Number, const dvd::TDVDTitleRecord& R) {
    Json J;
    J["number"] = Number;
    J["valid"] = R.Valid != 0;
    J["reason"] = nullptr;
    J["length"] = R.Length;
    J["video"] = {{"type", DVDStreamTypeName(R.VideoTypeCode)},
                  {"id", RecordID(R.VideoID)},
                  {"width", R.Width},
                  {"height", R.Height},
                  {"norm", DVDNormName(R.Norm)},
                  {"aspect", DVDAspectName(R.Aspect)}};
    Json Audio = Json::array();
    // The clamp keeps the index within the stream limit whatever count the record carries; a
    // negative count gives an empty array.
    for (int A = 0; A < std::clamp<int>(R.AudioCount, 0, dvd::MaxAudioStreams); ++A) {
        const auto& E = R.Audio[A];
        Json Entry = {{"index", A},
                      {"type", DVDStreamTypeName(E.TypeCode)},
                      {"id", RecordID(E.ID)},
                      {"sample_rate", E.SampleRate},
                      {"channels", E.Channels}};
        Language(Entry, E);
        Audio.push_back(Entry);
    }
    J["audio"] = Audio;
    Json Subtitles = Json::array();
    for (int S = 0; S < std::clamp<int>(R.SubtitleCount, 0, dvd::MaxSubtitleStreams); ++S) {
        const auto& E = R.Subtitles[S];
        Json Entry = {{"index", S}, {"type", DVDStreamTypeName(E.TypeCode)}, {"id", RecordID(E.ID)}};
        Language(Entry, E);
        Subtitles.push_back(Entry);
    }
    J["subtitles"] = Subtitles;
    J["chapter_count"] = R.ChapterCount;
    // The record holds the lengths of the first 99 chapters.
    Json Chapters = Json::array();
    // "chapter_count" above is the record's own count, so it can be larger than this array: 120
    // chapters give a count of 120 but 99 entries. Numbers start at 1, the array index at 0.
    for (int C = 0; C < std::clamp<int>(R.ChapterCount, 0, dvd::MaxChapterLengths); ++C)
        Chapters.push_back({{"number", C + 1}, {"length", R.ChapterLengths[C]}});
    J["chapters"] = Chapters;
    return J;
}

}  // namespace

Json MediaJson(const TMediaInfo& Info) {
    Json J;
    J["file_name"] = Info.FileName;
    J["format_name"] = TextOrNull(Info.FormatName);
    J["format_long_name"] = TextOrNull(Info.FormatLongName);
    // An empty file has a real size of 0, so only a negative size is null; Known would turn the 0
    // into null too.
    J["size"] = Info.FileSize >= 0 ? Json(Info.FileSize) : Json(nullptr);
    J["start_time"] = Seconds(Info.StartTime);
    J["duration"] = Seconds(Info.Duration);
    J["bit_rate"] = Known(Info.BitRate);
    J["metadata"] = Metadata(Info.Metadata);
    Json Chapters = Json::array();
    for (const TChapterInfo& C : Info.Chapters)
        Chapters.push_back({{"id", C.ID},
                            {"start", Seconds(C.Start)},
                            {"end", Seconds(C.End)},
                            {"title", TextOrNull(C.Title)},
                            {"metadata", Metadata(C.Metadata)}});
    J["chapters"] = Chapters;
    Json Programs = Json::array();
    for (const TProgramInfo& P : Info.Programs)
        Programs.push_back({{"id", P.ID},
                            {"name", TextOrNull(P.Name)},
                            {"stream_indexes", P.StreamIndexes},
                            {"metadata", Metadata(P.Metadata)}});
    J["programs"] = Programs;
    Json Streams = Json::array();
    // One setting of the medium decides for all its streams whether ids are written or null.
    for (const TStreamInfo& S : Info.Streams) Streams.push_back(StreamJson(S, Info.StreamIDs));
    J["streams"] = Streams;
    return J;
}

// RunProbe puts these objects in the same array as those of MediaJson; the "error" key, which
// MediaJson never writes, tells them apart.
Json MediaErrorJson(const std::string& FileName, const std::string& Error) {
    return {{"file_name", FileName}, {"error", Error}};
}

Json TitlesJson(const TDVDListing& Listing) {
    Json Titles = Json::array();
    for (size_t I = 0; I < Listing.Items.size(); ++I) {
        const TDVDListItem& Item = Listing.Items[I];
        // An item without a block still gets an entry, so the numbers keep matching the positions
        // in the listing and "title_count" equals the length of "titles".
        if (Item.Block) {
            Titles.push_back(TitleJson(int(I) + 1, Item.Block->Record));
        } else {
            Titles.push_back({{"number", int(I) + 1}, {"valid", false}, {"reason", TextOrNull(Item.Reason)}});
        }
    }
    return {{"source", Listing.Source}, {"title_count", Listing.Items.size()}, {"titles", Titles}};
}

std::string JsonText(const Json& Document) {
    // With the default error handler dump throws on invalid UTF-8, and one bad tag would cost the
    // whole document. The false leaves non-ASCII characters unescaped.
    return Document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace corvane::cli
