// corvane rip SOURCE -o OUTPUT.mp4 [--title N[:FROM-TO][,audio=ID][,subtitle=ID][,deinterlace][,novideo]]...
// Discfold's job without its window: the chosen titles of a DVD, one after the
// other, in one MP4 file with Discfold's fixed settings. Without --title every
// title the plug-in can describe is ripped, in order; what an entry leaves out
// keeps the selection dialog's default (all chapters, the first audio and
// subtitle stream). Stream ids are those of the title's description (`corvane
// titles`), decimal or hexadecimal with "0x"; 0 turns the stream off.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CliSupport.h"
#include "Commands.h"
#include "EncoderJobs.h"
#include "RipSettings.h"
#include "base/MyUtils.h"
#include "dvd/DVDListing.h"
#include "dvd/DVDPlugIn.h"
#include "platform/Format.h"

namespace corvane::cli {
namespace {

struct TRipOptions {
    std::string Source;
    std::string Output;
    std::vector<std::string> Titles;  // the --title entries as given
    bool Overwrite = false;
};

constexpr char TitleSyntax[] = "N[:FROM-TO][,audio=ID][,subtitle=ID][,deinterlace][,novideo]";

// A --title entry that cannot be used; its text names the entry.
struct TEntryError {
    std::string Text;
};

[[noreturn]] void Reject(const std::string& Entry, const std::string& Reason) {
    throw TEntryError{"--title " + Entry + ": " + Reason};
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

// Takes a stream id of the entry; 0 (none) or one of the title's ids.
template <class TEntry>
int32_t StreamID(const std::string& Entry, const std::string& Value, const char* Kind, const TEntry* Entries,
                 int Count, int TitleNumber) {
    const int64_t ID = Number(Value, true);
    if (ID < 0) Reject(Entry, Format("\"%s\" is not a stream id", Value));
    if (ID == 0) return 0;
    for (int I = 0; I < Count; ++I)
        if (Entries[I].ID == ID) return Entries[I].ID;
    if (Count == 0) Reject(Entry, Format("title %d has no %s stream", TitleNumber, Kind));
    Reject(Entry, Format("title %d has no %s stream %s (it has %s)", TitleNumber, Kind, Value,
                         IDList(Entries, Count)));
}

// The selection of one --title entry: the title's default selection with the parts the entry names.
TDVDSelection EntrySelection(const std::string& Entry, const TDVDListing& Listing) {
    std::vector<std::string> Parts;
    for (size_t Start = 0;;) {
        const size_t Comma = Entry.find(',', Start);
        Parts.push_back(Entry.substr(Start, Comma - Start));
        if (Comma == std::string::npos) break;
        Start = Comma + 1;
    }
    const size_t Colon = Parts[0].find(':');
    const std::string TitleText = Parts[0].substr(0, Colon);
    const int64_t TitleNumber = Number(TitleText, false);
    if (TitleNumber < 0) Reject(Entry, std::string("expected ") + TitleSyntax);
    const int Count = int(Listing.Items.size());
    if (TitleNumber < 1 || TitleNumber > Count)
        Reject(Entry, Format("the DVD has no title %s (it has %d)", TitleText, Count));
    const int Title = int(TitleNumber);
    const TDVDTitleBlock* Block = Listing.Items[Title - 1].Block;
    if (!Block) Reject(Entry, Format("title %d cannot be read", Title));
    const dvd::TDVDTitleRecord& R = Block->Record;
    TDVDSelection S = Block->Selection;

    if (Colon != std::string::npos) {
        const std::string Range = Parts[0].substr(Colon + 1);
        const size_t Dash = Range.find('-');
        const int64_t From = Dash == std::string::npos ? -1 : Number(Range.substr(0, Dash), false);
        const int64_t To = Dash == std::string::npos ? -1 : Number(Range.substr(Dash + 1), false);
        if (From < 0 || To < 0) Reject(Entry, Format("\"%s\" is not a chapter range FROM-TO", Range));
        if (From < 1 || To < From || To > R.ChapterCount)
            Reject(Entry, R.ChapterCount < 1 ? Format("title %d has no chapters", Title)
                                             : Format("chapters %s are outside title %d (chapters 1 to %d)",
                                                      Range, Title, R.ChapterCount));
        S.FromChapter = int32_t(From);
        S.ToChapter = int32_t(To);
    }

    const int AudioCount = std::clamp<int>(R.AudioCount, 0, dvd::MaxAudioStreams);
    const int SubtitleCount = std::clamp<int>(R.SubtitleCount, 0, dvd::MaxSubtitleStreams);
    bool AudioGiven = false, SubtitleGiven = false, DeinterlaceGiven = false, NoVideoGiven = false;
    auto Once = [&](bool& Given, const std::string& Name) {
        if (Given) Reject(Entry, Format("%s is given twice", Name));
        Given = true;
    };
    for (size_t I = 1; I < Parts.size(); ++I) {
        const std::string& Part = Parts[I];
        const size_t Equals = Part.find('=');
        const std::string Key = Part.substr(0, Equals);
        const std::string Value = Equals == std::string::npos ? "" : Part.substr(Equals + 1);
        if (Key == "audio" && Equals != std::string::npos) {
            Once(AudioGiven, Key);
            S.AudioID = StreamID(Entry, Value, "audio", R.Audio, AudioCount, Title);
        } else if (Key == "subtitle" && Equals != std::string::npos) {
            Once(SubtitleGiven, Key);
            S.SubtitleID = StreamID(Entry, Value, "subtitle", R.Subtitles, SubtitleCount, Title);
        } else if (Part == "deinterlace") {
            Once(DeinterlaceGiven, Part);
            S.Deinterlace = true;
        } else if (Part == "novideo") {
            Once(NoVideoGiven, Part);
            S.DisableVideo = true;
        } else {
            Reject(Entry, Format("unknown part \"%s\" (expected %s)", Part, TitleSyntax));
        }
    }
    // As in the selection dialog, the video goes only when sound stays.
    if (S.DisableVideo && S.AudioID == 0)
        Reject(Entry, AudioCount == 0 ? Format("title %d has no sound to keep without its video", Title)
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

int RunRip(const TRipOptions& Options) {
    if (!LoadLibraries(EncoderLibraries)) return ExitFailure;
    TDVDListing Listing;
    if (!ListDVDTitles(Options.Source, Listing)) return ExitFailure;

    std::vector<TDVDSelection> Chosen;
    std::vector<std::string> Names;  // how messages name each chosen title
    try {
        for (const std::string& Entry : Options.Titles) {
            Chosen.push_back(EntrySelection(Entry, Listing));
            Names.push_back("--title " + Entry);
        }
    } catch (const TEntryError& E) {
        PrintError(E.Text);
        return ExitFailure;
    }
    if (Options.Titles.empty())
        for (const TDVDListItem& Item : Listing.Items)
            if (Item.Block) {
                Chosen.push_back(Item.Block->Selection);
                Names.push_back(Format("title %d", Item.Block->Selection.TitleIndex + 1));
            }
    if (Chosen.empty()) {
        PrintError(Options.Source + ": none of the DVD's titles can be read");
        return ExitFailure;
    }
    if (const std::string Differ = KindsDiffer(Chosen, Names); !Differ.empty()) {
        PrintError(Differ);
        return ExitFailure;
    }

    // The encoder writes over what is there; Discfold's save dialog asks first, here it takes --overwrite.
    std::error_code Ignored;
    if (!Options.Overwrite && std::filesystem::exists(Options.Output, Ignored)) {
        PrintError(Options.Output + ": the file is there already (--overwrite replaces it)");
        return ExitFailure;
    }

    // One task as Discfold makes it: the titles are its inputs, joined when there are several.
    TJob Job;
    for (const TDVDSelection& S : Chosen)
        Job.Inputs.push_back({DVDSelectionAddress(Listing.Source, S), "", ""});
    Job.Output.File = Options.Output;
    Job.Output.Options = RipOutputFileOptions();
    Job.Output.Join = Chosen.size() > 1;
    return RunEncoderJobs({Job}, 1, true);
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
                         "; chapters FROM to TO, stream ids as `corvane titles` shows them (0: none), "
                         "deinterlaced pictures, sound only")
        ->allow_extra_args(false);
    Command->add_flag("--overwrite", Options->Overwrite, "Replace the output file when it is there already");
    return {Command, [Options] { return RunRip(*Options); }};
}

}  // namespace corvane::cli
