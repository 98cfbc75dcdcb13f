// corvane rip SOURCE -o OUTPUT.mp4 [--title N[:FROM-TO][,audio=ID][,subtitle=ID][,deinterlace][,novideo]]...
// Discfold's job without its window: the chosen titles of a DVD, one after the
// other, in one MP4 file with Discfold's fixed settings. Without --title every
// title the plug-in can describe is ripped, in order; what an entry leaves out
// keeps the selection dialog's default (all chapters, the first audio and
// subtitle stream). Stream ids are those of the title's description (`corvane
// titles`), decimal or hexadecimal with "0x"; 0 turns the stream off. A
// title's subtitles are drawn over its pictures, as Discfold does.
// A malformed entry is a mistake of the command line (exit 2) and is found
// before the disc is opened; an entry the disc cannot satisfy fails (exit 1).
// A title that cannot be read stops a rip of every title unless
// --skip-unreadable is given; the output may not be one of the source's files.

#include <corvane/DVDAddress.h>
#include <corvane/DVDListing.h>
#include <corvane/DVDPlugIn.h>
#include <corvane/FFDecode.h>
#include <corvane/Format.h>
#include <corvane/RipSettings.h>
#include <corvane/Utils.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CliSupport.h"
#include "Commands.h"
#include "EncoderJobs.h"

namespace corvane::cli {
namespace {

struct TRipOptions {
    std::string Source;
    std::string Output;
    std::vector<std::string> Titles;  // the --title entries as given
    bool Overwrite = false;
    bool SkipUnreadable = false;
    bool SplitChapters = false;  // one file per chapter
    double ReadTimeout = DefaultReadTimeout;
};

constexpr char TitleSyntax[] = "N[:FROM-TO][,audio=ID][,subtitle=ID][,deinterlace][,novideo]";

// A --title entry that cannot be used; its text names the entry.
struct TEntryError {
    std::string Text;
};

[[noreturn]] void Reject(const std::string& Entry, const std::string& Reason) {
    // An empty entry shows as "".
    throw TEntryError{"--title " + (Entry.empty() ? std::string("\"\"") : Entry) + ": " + Reason};
}

// A whole decimal number, or hexadecimal after "0x" when Hex is allowed; -1 when Text is none.
// Numbers too large for anything on a DVD are taken as the largest such.
int64_t Number(const std::string& Text, bool Hex) {
    const bool IsHex = Hex && Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X');
    std::string Digits = IsHex ? Text.substr(2) : Text;
    if (Digits.empty()) return -1;
    if (Digits.size() > 12) Digits = IsHex ? "7FFFFFFFFFFF" : "999999999999";
    const char* Allowed = IsHex ? "0123456789abcdefABCDEF" : "0123456789";
    if (Digits.find_first_not_of(Allowed) != std::string::npos) return -1;
    return std::stoll(Digits, nullptr, IsHex ? 16 : 10);
}

// The ids of a title's audio or subtitle entries, as "0x80, 0xC1".
template <class TEntry>
std::string IDList(const TEntry* Entries, int Count) {
    std::string Text;
    for (int I = 0; I < Count; ++I) Text += (I ? ", " : "") + Format("0x%x", Entries[I].ID);
    return Text;
}

// A --title entry as written, checked for its form only.
struct TTitleEntry {
    std::string Text;
    int Title = 0;
    int From = 0, To = 0;  // 0: the title's default range
    bool HasAudio = false, HasSubtitle = false;
    std::string AudioText, SubtitleText;
    int64_t Audio = 0, Subtitle = 0;
    bool Deinterlace = false, NoVideo = false;
};

// Splits and checks one entry: its form, whatever the disc holds.
TTitleEntry ParseEntry(const std::string& Entry) {
    std::vector<std::string> Parts;
    for (size_t Start = 0;;) {
        const size_t Comma = Entry.find(',', Start);
        Parts.push_back(Entry.substr(Start, Comma - Start));
        if (Comma == std::string::npos) break;
        Start = Comma + 1;
    }
    TTitleEntry E;
    E.Text = Entry;
    const size_t Colon = Parts[0].find(':');
    const int64_t TitleNumber = Number(Parts[0].substr(0, Colon), false);
    if (TitleNumber < 0) Reject(Entry, std::string("expected ") + TitleSyntax);
    if (TitleNumber < 1) Reject(Entry, "titles are numbered from 1");
    E.Title = int(std::min<int64_t>(TitleNumber, 999999));

    if (Colon != std::string::npos) {
        const std::string Range = Parts[0].substr(Colon + 1);
        const size_t Dash = Range.find('-');
        const int64_t From = Dash == std::string::npos ? -1 : Number(Range.substr(0, Dash), false);
        const int64_t To = Dash == std::string::npos ? -1 : Number(Range.substr(Dash + 1), false);
        if (From < 0 || To < 0) Reject(Entry, Format("\"%s\" is not a chapter range FROM-TO", Range));
        if (From < 1) Reject(Entry, Format("chapters %s: chapters are numbered from 1", Range));
        if (To < From) Reject(Entry, Format("chapters %s: the range ends before it begins", Range));
        E.From = int(std::min<int64_t>(From, 999999));
        E.To = int(std::min<int64_t>(To, 999999));
    }

    auto Once = [&](bool& Given, const std::string& Name) {
        if (Given) Reject(Entry, Format("%s is given twice", Name));
        Given = true;
    };
    auto StreamID = [&](const std::string& Value) {
        const int64_t ID = Number(Value, true);
        if (ID < 0) Reject(Entry, Format("\"%s\" is not a stream id", Value));
        return ID;
    };
    for (size_t I = 1; I < Parts.size(); ++I) {
        const std::string& Part = Parts[I];
        const size_t Equals = Part.find('=');
        const std::string Key = Part.substr(0, Equals);
        const std::string Value = Equals == std::string::npos ? "" : Part.substr(Equals + 1);
        if (Key == "audio" && Equals != std::string::npos) {
            Once(E.HasAudio, Key);
            E.AudioText = Value;
            E.Audio = StreamID(Value);
        } else if (Key == "subtitle" && Equals != std::string::npos) {
            Once(E.HasSubtitle, Key);
            E.SubtitleText = Value;
            E.Subtitle = StreamID(Value);
        } else if (Part == "deinterlace") {
            Once(E.Deinterlace, Part);
        } else if (Part == "novideo") {
            Once(E.NoVideo, Part);
        } else {
            Reject(Entry, Format("unknown part \"%s\" (expected %s)", Part, TitleSyntax));
        }
    }
    // As in the selection dialog, the video goes only when sound stays.
    if (E.NoVideo && E.HasAudio && E.Audio == 0) Reject(Entry, "novideo with audio=0 leaves nothing to rip");
    return E;
}

// Takes a stream id of the entry; 0 (none) or one of the title's ids.
template <class TEntry>
int32_t StreamID(const std::string& Entry, int64_t ID, const std::string& Value, const char* Kind,
                 const TEntry* Entries, int Count, int TitleNumber) {
    if (ID == 0) return 0;
    for (int I = 0; I < Count; ++I)
        if (Entries[I].ID == ID) return Entries[I].ID;
    if (Count == 0) Reject(Entry, Format("title %d has no %s stream", TitleNumber, Kind));
    Reject(Entry, Format("title %d has no %s stream %s (it has %s)", TitleNumber, Kind, Value,
                         IDList(Entries, Count)));
}

// The selection of one --title entry: the title's default selection with the parts the entry names.
TDVDSelection EntrySelection(const TTitleEntry& E, const TDVDListing& Listing) {
    const std::string& Entry = E.Text;
    const int Count = int(Listing.Items.size());
    if (E.Title > Count) Reject(Entry, Format("the DVD has no title %d (it has %d)", E.Title, Count));
    const TDVDListItem& Item = Listing.Items[E.Title - 1];
    if (!Item.Block)
        Reject(Entry,
               Format("title %d cannot be read", E.Title) + (Item.Reason.empty() ? "" : ": " + Item.Reason));
    const dvd::TDVDTitleRecord& R = Item.Block->Record;
    TDVDSelection S = Item.Block->Selection;
    if (E.From > 0) {
        if (E.To > R.ChapterCount)
            Reject(Entry, R.ChapterCount < 1
                              ? Format("title %d has no chapters", E.Title)
                              : Format("chapters %d-%d are outside title %d (chapters 1 to %d)", E.From, E.To,
                                       E.Title, R.ChapterCount));
        S.FromChapter = E.From;
        S.ToChapter = E.To;
    }
    const int AudioCount = std::clamp<int>(R.AudioCount, 0, dvd::MaxAudioStreams);
    const int SubtitleCount = std::clamp<int>(R.SubtitleCount, 0, dvd::MaxSubtitleStreams);
    if (E.HasAudio) S.AudioID = StreamID(Entry, E.Audio, E.AudioText, "audio", R.Audio, AudioCount, E.Title);
    if (E.HasSubtitle)
        S.SubtitleID =
            StreamID(Entry, E.Subtitle, E.SubtitleText, "subtitle", R.Subtitles, SubtitleCount, E.Title);
    S.Deinterlace = S.Deinterlace || E.Deinterlace;
    S.DisableVideo = S.DisableVideo || E.NoVideo;
    if (S.DisableVideo && S.AudioID == 0)
        Reject(Entry, AudioCount == 0 ? Format("title %d has no sound to keep without its video", E.Title)
                                      : std::string("novideo with audio=0 leaves nothing to rip"));
    return S;
}

// The titles of a rip are joined, and the join takes the streams of the first
// title: a title with sound after one without would lose its sound, one
// without after one with would fail the setup. Names the first title that
// differs from the first one; empty when they agree.
std::string KindsDiffer(const std::vector<TDVDSelection>& Chosen, const std::vector<std::string>& Names) {
    for (size_t I = 1; I < Chosen.size(); ++I) {
        const TDVDSelection &First = Chosen[0], &S = Chosen[I];
        const auto Without = [&](bool FirstLacks, const char* What, const char* Rule) {
            return Format("%s is without %s and %s is not: %s", FirstLacks ? Names[0] : Names[I], What,
                          FirstLacks ? Names[I] : Names[0], Rule);
        };
        if ((First.AudioID == 0) != (S.AudioID == 0))
            return Without(First.AudioID == 0, "sound",
                           "the titles joined in one rip must all have sound or all be without it");
        if (First.DisableVideo != S.DisableVideo)
            return Without(First.DisableVideo, "pictures",
                           "the titles joined in one rip must all have pictures or all be without them");
    }
    return {};
}

// ---- One file per chapter ----

// Seconds as the filters take them.
std::string Seconds(int64_t Microseconds) {
    char Text[32];
    std::snprintf(Text, sizeof Text, "%.6f", double(Microseconds) / 1000000);
    return Text;
}

// NAME-tTT-cCC.EXT of the output name NAME.EXT (".mp4" when it has no extension).
std::string ChapterFileName(const std::string& Output, int Title, int Chapter) {
    const std::filesystem::path Path(Output);
    std::string Extension = Path.extension().string();
    std::string Stem = Output.substr(0, Output.size() - Extension.size());
    if (Extension.empty() || Path.stem().empty()) {
        Stem = Output;
        Extension = ".mp4";
    }
    char Numbers[32];
    std::snprintf(Numbers, sizeof Numbers, "-t%02d-c%02d", Title, Chapter);
    return Stem + Numbers + Extension;
}

// The output options that cut one chapter out of a title that is decoded
// whole: the pictures from the chapter's first one (From, µs on the title's
// timeline, which starts at 0) up to the next chapter's (To; 0: the end),
// the sound from From up to To, both moved to begin at 0. Cutting half a
// picture before each picture time keeps a picture whose time is rounded on
// the right side; every picture and every sample lands in exactly one file.
// The first chapter keeps what comes before its first picture, as a whole
// rip does.
std::string ChapterCut(int64_t From, int64_t To, int64_t HalfPicture, bool Video, bool Audio) {
    std::string Text;
    if (Video) {
        std::string Trim;
        if (From > 0) Trim = "start=" + Seconds(From - HalfPicture);
        if (To > 0) Trim += (Trim.empty() ? "" : ":") + std::string("end=") + Seconds(To - HalfPicture);
        Text += " -vf trim=" + Trim + ",setpts=PTS-" + Seconds(From) + "/TB";
    }
    if (Audio) {
        std::string Trim;
        if (From > 0) Trim = "start=" + Seconds(From);
        if (To > 0) Trim += (Trim.empty() ? "" : ":") + std::string("end=") + Seconds(To);
        Text += " -af atrim=" + Trim + ",asetpts=PTS-" + Seconds(From) + "/TB";
    }
    return Text;
}

// Each chosen title is one task that decodes it once and writes each of its
// chapters into a file of its own, cut at the pictures: an open group of
// pictures at a chapter's start keeps the pictures that need the chapter
// before. The titles run one after the other, with one progress for all.
int RunSplitRip(const TRipOptions& Options, const TDVDListing& Listing,
                const std::vector<TDVDSelection>& Chosen) {
    std::vector<TJob> Jobs;
    std::map<std::string, std::string> Writers;  // output name -> the title entry that writes it
    std::vector<std::string> There;
    int Files = 0;
    TFFDecoder Probe;
    Probe.SetReadTimeout(int(std::llround(Options.ReadTimeout * 1000)));
    for (size_t T = 0; T < Chosen.size(); ++T) {
        const TDVDSelection& S = Chosen[T];
        const int Title = S.TitleIndex + 1;
        const std::string Address = DVDSelectionAddress(Listing.Source, S);
        // The chapters' places on the title's timeline, as the encoder will see them.
        if (Probe.OpenFile(Address) < 0) {
            PrintError(Probe.LastErrorText());
            return ExitFailure;
        }
        const TMediaInfo Info = Probe.MediaInfo();
        Probe.CloseFile();
        const int Count = S.ToChapter - S.FromChapter + 1;
        if (int(Info.Chapters.size()) != Count) {
            PrintError(
                Format("title %d: the DVD plug-in does not tell the title's chapters, which "
                       "--split-chapters needs",
                       Title));
            return ExitFailure;
        }
        const int64_t Start = Info.StartTime == NoPTSValue ? 0 : Info.StartTime;
        double Rate = 0;
        bool Video = false, Audio = false;
        for (const TStreamInfo& St : Info.Streams) {
            Video = Video || St.Kind == skVideo;
            Audio = Audio || St.Kind == skAudio;
            if (St.Kind == skVideo && Rate == 0) Rate = St.FrameRate;
        }
        const int64_t Picture = Rate > 0 ? int64_t(1000000 / Rate) : 40000;
        TJob Job;
        Job.Inputs.push_back({Address, RipInputFileOptions(Address), ""});
        std::vector<std::string> Names;
        for (int C = 0; C < Count; ++C) {
            const int Number = S.FromChapter + C;
            const int64_t From = C == 0 ? 0 : Info.Chapters[size_t(C)].Start - Start;
            const int64_t To = C + 1 < Count ? Info.Chapters[size_t(C) + 1].Start - Start : 0;
            // A chapter without a picture of its own (a marker a few frames apart) gives no file.
            if (To > 0 && To - From < Picture / 2 + 1 && Video) {
                PrintError(Format("title %d, chapter %d: no picture of its own; no file", Title, Number));
                continue;
            }
            const std::string Name = ChapterFileName(Options.Output, Title, Number);
            const std::string Entry =
                Options.Titles.empty() ? Format("title %d", Title) : "--title " + Options.Titles[T];
            if (const auto [Earlier, New] = Writers.emplace(Name, Entry); !New) {
                PrintError(Format("%s and %s both write %s: a chapter is split into one file once",
                                  Earlier->second, Entry, Name));
                return ExitFailure;
            }
            if (const std::string Refused = dvd::OutputOverwritesDVD(Options.Source, Name);
                !Refused.empty()) {
                PrintError(Refused);
                return ExitFailure;
            }
            std::error_code Ignored;
            if (!Options.Overwrite && std::filesystem::exists(Name, Ignored)) There.push_back(Name);
            TJobOutput Output{
                Name,
                RipOutputFileOptions() + " -map_chapters -1" +
                    ChapterCut(From, To, Picture / 2, Video && !S.DisableVideo, Audio && S.AudioID != 0),
                "", false};
            if (Names.empty())
                Job.Output = Output;
            else
                Job.FurtherOutputs.push_back(Output);
            Names.push_back(Name);
        }
        if (Names.empty()) continue;
        Files += int(Names.size());
        Job.Label = Names.size() == 1 ? Names[0] : Names.front() + " ... " + Names.back();
        Job.Length = Info.Duration == NoPTSValue ? 0 : Info.Duration;
        Jobs.push_back(std::move(Job));
    }
    if (!There.empty()) {
        for (const std::string& Name : There)
            PrintError(Name + ": the file is there already (--overwrite replaces it)");
        return ExitFailure;
    }
    if (Jobs.empty()) {
        PrintError("no chapter has pictures of its own: nothing to write");
        return ExitFailure;
    }
    TJobsDisplay Shown;
    Shown.WholeLabel = Format("%s: %d title(s), %d file(s)", Options.Output, int(Jobs.size()), Files);
    // A title's files are opened when its turn comes.
    return RunEncoderJobs(Jobs, 1, true, Options.ReadTimeout, true, Shown);
}

int RunRip(const TRipOptions& Options) {
    std::vector<TTitleEntry> Entries;
    try {
        for (const std::string& Entry : Options.Titles) Entries.push_back(ParseEntry(Entry));
    } catch (const TEntryError& E) {
        PrintError(E.Text);
        return ExitUsage;
    }
    // Nothing is written over what the rip reads.
    if (const std::string Refused = dvd::OutputOverwritesDVD(Options.Source, Options.Output);
        !Refused.empty()) {
        PrintError(Refused);
        return ExitFailure;
    }
    if (!LoadLibraries(EncoderLibraries)) return ExitFailure;
    TDVDListing Listing;
    if (!ListDVDTitles(Options.Source, Listing)) return ExitFailure;

    std::vector<TDVDSelection> Chosen;
    std::vector<std::string> Names;  // how messages name each chosen title
    try {
        for (const TTitleEntry& Entry : Entries) {
            Chosen.push_back(EntrySelection(Entry, Listing));
            Names.push_back("--title " + Entry.Text);
        }
    } catch (const TEntryError& E) {
        PrintError(E.Text);
        return ExitFailure;
    }
    if (Options.Titles.empty()) {
        // Every title: one that cannot be read is not left out unnoticed.
        int Unreadable = 0;
        for (size_t I = 0; I < Listing.Items.size(); ++I) {
            const TDVDListItem& Item = Listing.Items[I];
            if (Item.Block) {
                Chosen.push_back(Item.Block->Selection);
                Names.push_back(Format("title %d", Item.Block->Selection.TitleIndex + 1));
                continue;
            }
            ++Unreadable;
            PrintError(Format(
                "title %d cannot be read%s: %s", int(I) + 1, Options.SkipUnreadable ? ", skipped" : "",
                Item.Reason.empty() ? std::string("the DVD plug-in cannot describe it") : Item.Reason));
        }
        if (Unreadable > 0 && !Options.SkipUnreadable && Unreadable < int(Listing.Items.size())) {
            PrintError("nothing was ripped: --skip-unreadable rips the titles that can be read");
            return ExitFailure;
        }
    }
    if (Chosen.empty()) {
        PrintError(Options.Source + ": none of the DVD's titles can be read");
        return ExitFailure;
    }
    if (const std::string Differ = Options.SplitChapters ? "" : KindsDiffer(Chosen, Names); !Differ.empty()) {
        PrintError(Differ);
        return ExitFailure;
    }

    if (Options.SplitChapters) return RunSplitRip(Options, Listing, Chosen);

    // The encoder writes over what is there; Discfold's save dialog asks first, here it takes --overwrite.
    std::error_code Ignored;
    if (!Options.Overwrite && std::filesystem::exists(Options.Output, Ignored)) {
        PrintError(Options.Output + ": the file is there already (--overwrite replaces it)");
        return ExitFailure;
    }

    // One task as Discfold makes it: the titles are its inputs, joined when there are several.
    TJob Job;
    for (const TDVDSelection& S : Chosen) {
        const std::string Address = DVDSelectionAddress(Listing.Source, S);
        Job.Inputs.push_back({Address, RipInputFileOptions(Address), ""});
    }
    Job.Output.File = Options.Output;
    Job.Output.Options = RipOutputFileOptions();
    Job.Output.Join = Chosen.size() > 1;
    return RunEncoderJobs({Job}, 1, true, Options.ReadTimeout);
}

}  // namespace

TCommand AddRipCommand(CLI::App& Program) {
    auto Options = std::make_shared<TRipOptions>();
    CLI::App* Command =
        Program.add_subcommand("rip", "Rip DVD titles into one MP4 file with Discfold's settings");
    Command
        ->add_option("source", Options->Source,
                     "An optical drive's device (/dev/sr0), a DVD folder or a disc image")
        ->required();
    Command->add_option("-o,--output", Options->Output, "The MP4 file to write")->required();
    Command
        ->add_option("--title", Options->Titles,
                     std::string("A title to rip, in the order given (repeatable; default: every title): ") +
                         TitleSyntax +
                         "; chapters FROM to TO, stream ids as `corvane titles` shows them (0: none; "
                         "the subtitles are drawn over the pictures), "
                         "deinterlaced pictures, sound only")
        ->allow_extra_args(false);
    Command->add_flag("--overwrite", Options->Overwrite, "Replace the output file when it is there already");
    Command->add_flag("--split-chapters", Options->SplitChapters,
                      "One file per chapter of each title, named OUT-tTT-cCC.mp4 from the output name, "
                      "cut at the chapter's first picture");
    AddReadTimeoutOption(*Command, Options->ReadTimeout);
    Command->add_flag("--skip-unreadable", Options->SkipUnreadable,
                      "Without --title: rip the titles that can be read and leave out the others "
                      "(by default a title that cannot be read stops the rip)");
    return {Command, [Options] { return RunRip(*Options); }};
}

}  // namespace corvane::cli
