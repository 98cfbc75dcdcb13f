/*
 * Reads the structure of a DVD-Video disc through libdvdread and answers questions about its
 * titles. Open reads the manager file, whose title table leads to a title set; TitleSet reads such
 * a set when first asked and keeps the result. GetTitle and ChapterCells both begin with Locate,
 * which goes from a title's index to its parts, and then use ChapterChain to turn a chapter into a
 * range of cells. Indexes of titles count from 0 in the code and from 1 in the messages, while
 * chains, programs and cells count from 1 as on the disc.
 */
#include "Disc.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace opaldisc {

using corvane::dvd::TDVDTitleRecord;

namespace {

// Information files are a few hundred kilobytes at most.
constexpr int64_t MaxInfoFileSize = 16 << 20;

// Declared apart from the definition to carry the attribute, with which the compiler checks the
// arguments against the format.
std::string Text(const char* Fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Text(const char* Fmt, ...) {
    // Longer texts are cut to 511 characters. Reasons of unknown length are therefore often
    // appended with + instead of being passed through here.
    char Buf[512];
    va_list Args;
    va_start(Args, Fmt);
    std::vsnprintf(Buf, sizeof Buf, Fmt, Args);
    va_end(Args);
    return Buf;
}

// libdvdread's messages: the last error is kept for the caller, nothing goes to the terminal.
void KeepLastError(void* Opaque, dvd_logger_level_t Level, const char* Fmt, va_list Args) {
    // Each error overwrites the one before, so the string holds the latest. Opaque is the string
    // whose address Open gave to the library.
    if (Level != DVD_LOGGER_LEVEL_ERROR || !Opaque) return;
    char Buf[512];
    std::vsnprintf(Buf, sizeof Buf, Fmt, Args);
    *static_cast<std::string*>(Opaque) = Buf;
}

// Number 0 is the manager, others are title sets: 0 gives VIDEO_TS.IFO, 3 gives VTS_03_0.IFO, or
// VTS_03_0.BUP for the backup.
std::string InfoFileName(int Number, bool Backup) {
    const char* Extension = Backup ? "BUP" : "IFO";
    return Number == 0 ? Text("VIDEO_TS.%s", Extension) : Text("VTS_%02d_0.%s", Number, Extension);
}

// The bytes of an information file. libdvdread reads such files in whole
// sectors, and so are they written: anything else is a damaged file.
bool ReadInfoFile(dvd_reader_t* Reader, int Number, bool Backup, std::vector<uint8_t>& Data,
                  std::string& Error) {
    const dvd_read_domain_t Domain = Backup ? DVD_READ_INFO_BACKUP_FILE : DVD_READ_INFO_FILE;
    dvd_stat_t Stat;
    if (DVDFileStat(Reader, Number, Domain, &Stat) != 0) {
        Error = "missing";
        return false;
    }
    // Checked before the buffer is sized from it, so a false size on a damaged disc cannot ask for
    // more than 16 MiB.
    if (Stat.size <= 0 || Stat.size > MaxInfoFileSize || Stat.size % IfoSectorSize != 0) {
        Error = Text("it holds %lld bytes, not whole sectors of an information file",
                     static_cast<long long>(Stat.size));
        return false;
    }
    dvd_file_t* File = DVDOpenFile(Reader, Number, Domain);
    if (!File) {
        Error = "it cannot be opened";
        return false;
    }
    Data.resize(size_t(Stat.size));
    DVDFileSeek(File, 0);
    const ssize_t Got = DVDReadBytes(File, Data.data(), Data.size());
    DVDCloseFile(File);
    // A short read is a failure as well as a negative result: the parser must not see the zeros
    // that resize left in the unread part.
    if (Got != static_cast<ssize_t>(Data.size())) {
        Error = "it cannot be read";
        return false;
    }
    return true;
}

// A manager can be parsed and still hold titles with errors of their own; ReadInfo then prefers a
// backup without them. The overloads let the template ask this of either type.
bool Whole(const TIfoManager& M) {
    for (const TIfoTitle& T : M.Titles)
        if (!T.Error.empty()) return false;
    return true;
}

bool Whole(const TIfoTitleSet& S) {
    return S.Whole();
}

// Reads an information file, or its backup when the file is missing or
// damaged: the first that is whole, else the first that can be read at all.
// FileName gets the name of the one taken.
template <class TInfo>
bool ReadInfo(dvd_reader_t* Reader, int Number, bool (*Parse)(const uint8_t*, size_t, TInfo&, std::string&),
              TInfo& Info, std::string& FileName, std::string& Error) {
    // Both results are kept apart until the choice is made, since a readable but damaged first
    // file may still be needed after the backup was tried.
    TInfo Read[2];
    bool Readable[2] = {false, false};
    std::string Reasons[2];
    for (int Backup = 0; Backup < 2; ++Backup) {
        std::vector<uint8_t> Data;
        Readable[Backup] = ReadInfoFile(Reader, Number, Backup, Data, Reasons[Backup]) &&
                           Parse(Data.data(), Data.size(), Read[Backup], Reasons[Backup]);
        if (Readable[Backup] && Whole(Read[Backup])) {
            Info = std::move(Read[Backup]);
            FileName = InfoFileName(Number, Backup);
            return true;
        }
    }
    // Neither file was whole. With titles damaged in both, the main file wins; with the main file
    // unreadable and the backup partly damaged, the backup is taken and its damaged entries keep
    // their errors.
    for (int Backup = 0; Backup < 2; ++Backup)
        if (Readable[Backup]) {
            Info = std::move(Read[Backup]);
            FileName = InfoFileName(Number, Backup);
            return true;
        }
    // Equal reasons are told once for both files; different ones are listed, as in "VTS_02_0.IFO:
    // missing; VTS_02_0.BUP: it cannot be read".
    const std::string Both = InfoFileName(Number, false) + " and " + InfoFileName(Number, true);
    if (Reasons[0] == "missing" && Reasons[1] == "missing")
        Error = Both + " are missing";
    else if (Reasons[0] == Reasons[1])
        Error = Both + ": " + Reasons[0];
    else
        Error = InfoFileName(Number, false) + ": " + Reasons[0] + "; " + InfoFileName(Number, true) + ": " +
                Reasons[1];
    return false;
}

// Each half of the byte is a decimal digit: 0x59 gives 5 * 10 + 9 = 59.
int FromBCD(uint8_t V) {
    return (V >> 4) * 10 + (V & 0x0F);
}

// A playing time of the disc in seconds: BCD fields, the frame rate in the two high bits of the frames.
double Seconds(const uint8_t (&T)[4]) {
    // The bytes 01 02 03 52 (hex) give 1 h, 2 min, 3 s and 12 frames: the high bits of 0x52 are
    // 01, so 25 frames a second, and the low six are BCD 12. That is 3723 + 0.48 seconds. With
    // other rate bits than 01 and 11 the frames are left out.
    double Rate = (T[3] >> 6) == 1 ? 25.0 : (T[3] >> 6) == 3 ? 30000.0 / 1001.0 : 0.0;
    double Frames = Rate > 0 ? FromBCD(T[3] & 0x3F) / Rate : 0.0;
    return FromBCD(T[0]) * 3600.0 + FromBCD(T[1]) * 60.0 + FromBCD(T[2]) + Frames;
}

void CopyLanguage(uint16_t Code, char (&CodeOut)[4], char (&NameOut)[64]) {
    // The code holds two letters, the first in the high byte: 0x656E is "en". Anything but two
    // small letters leaves both outputs as the caller had them.
    char Text[3] = {static_cast<char>(Code >> 8), static_cast<char>(Code & 0xFF), 0};
    if (Text[0] < 'a' || Text[0] > 'z' || Text[1] < 'a' || Text[1] > 'z') return;  // not specified
    std::memcpy(CodeOut, Text, 3);
    std::snprintf(NameOut, sizeof NameOut, "%s", LanguageName(Text));
}

// Angle blocks hold one cell per angle: only the first angle is played.
bool PlaysCell(const TIfoCell& Cell) {
    // A cell outside an angle block is played; within one (type 1) only the cell of mode 1, its
    // first. A block with modes 1, 2, 3 thus plays one cell, and its time is counted once.
    return !(Cell.BlockType == 1 && Cell.BlockMode != 1);
}

// The playing time of cells FirstCell..LastCell (from 1, inclusive) of a chain, in seconds.
double CellsSeconds(const TIfoChain& Chain, int FirstCell, int LastCell) {
    // The range must lie within the chain's cells, as nothing is checked here; callers take it
    // from ChapterChain. An empty range gives 0.
    double Length = 0;
    for (int Cell = FirstCell; Cell <= LastCell; ++Cell)
        if (PlaysCell(Chain.Cells[Cell - 1])) Length += Seconds(Chain.Cells[Cell - 1].Time);
    return Length;
}

// The program chain and cell range (from 1, inclusive) of one chapter (from 0).
bool ChapterChain(const TIfoTitleSet& Set, const TIfoTitleParts& Title, int Chapter, const TIfoChain*& Chain,
                  int& FirstCell, int& LastCell, std::string& Error) {
    // Chapter must be a valid index of Title.Parts. The numbers read from the disc are checked
    // before they are used as indexes, first the chain, then the program in it. On false the
    // outputs may be partly set and must not be used.
    const TIfoPart& Part = Title.Parts[Chapter];
    if (Part.Chain < 1 || Part.Chain > static_cast<int>(Set.Chains.size())) {
        Error = Text("chapter %d is in program chain %d of %zu", Chapter + 1, Part.Chain, Set.Chains.size());
        return false;
    }
    Chain = &Set.Chains[Part.Chain - 1];
    if (!Chain->Error.empty()) {
        Error = Text("program chain %d of chapter %d: ", Part.Chain, Chapter + 1) + Chain->Error;
        return false;
    }
    const int Programs = static_cast<int>(Chain->Programs.size());
    if (Part.Program < 1 || Part.Program > Programs) {
        Error = Text("chapter %d is program %d of program chain %d, which has %d", Chapter + 1, Part.Program,
                     Part.Chain, Programs);
        return false;
    }
    // The programs start at increasing cells within the chain.
    FirstCell = Chain->Programs[Part.Program - 1];
    // A program ends just before the next one starts, and the last one ends with the chain. With
    // programs starting at cells 1, 4 and 9 in a chain of 12 cells, program 2 is cells 4 to 8 and
    // program 3 is cells 9 to 12.
    LastCell =
        Part.Program < Programs ? Chain->Programs[Part.Program] - 1 : static_cast<int>(Chain->Cells.size());
    return true;
}

}  // namespace

std::unique_ptr<TDisc> TDisc::Open(const std::string& Source, std::string& Error) {
    // libdvdread tells a missing source on the terminal only.
    struct stat Info;
    if (Source.empty()) {
        Error = "no DVD source given";
        return nullptr;
    }
    if (::stat(Source.c_str(), &Info) != 0) {
        Error = Source + ": " + std::strerror(errno);
        return nullptr;
    }
    // Owned from here on, so that a failed return below also closes the reader through the
    // destructor.
    std::unique_ptr<TDisc> Disc(new TDisc);
    static const dvd_logger_cb Logger = {KeepLastError};
    // The library gets the address of the disc's own string for its messages, so the string has to
    // live as long as the reader.
    Disc->FReader = DVDOpen2(&Disc->FLibraryMessage, &Logger, Source.c_str());
    if (!Disc->FReader) {
        Error = Source + ": cannot be opened as a DVD" +
                (Disc->FLibraryMessage.empty() ? "" : " (" + Disc->FLibraryMessage + ")");
        return nullptr;
    }
    std::string FileName, Reason;
    // Only the manager must be readable here. A damaged title set shows later, when one of its
    // titles is asked for, and leaves the other sets usable.
    if (!ReadInfo(Disc->FReader, 0, ReadManagerInfo, Disc->FManager, FileName, Reason)) {
        Error = Source + ": no readable DVD-Video structure: " + Reason;
        return nullptr;
    }
    return Disc;
}

TDisc::~TDisc() {
    if (FReader) DVDClose(FReader);
}

const TDisc::TTitleSetInfo& TDisc::TitleSet(int Number) {
    auto Found = FTitleSets.find(Number);
    if (Found != FTitleSets.end()) return Found->second;
    // The entry is made before the reading and stays when that fails, with Info null and the
    // reason in Error. Later calls then give the same answer without going to the disc again.
    TTitleSetInfo& Set = FTitleSets[Number];
    auto Info = std::make_unique<TIfoTitleSet>();
    if (ReadInfo(FReader, Number, ReadTitleSetInfo, *Info, Set.FileName, Set.Error))
        Set.Info = std::move(Info);
    return Set;
}

// Follows the title table to the set and the title's parts, stopping at the first level that has
// an error. Set and Parts point into data the disc holds and are both valid only when this returns
// true.
bool TDisc::Locate(int Index, const TTitleSetInfo*& Set, const TIfoTitleParts*& Parts, std::string& Error) {
    if (Index < 0 || Index >= TitleCount()) {
        Error = Text("the DVD has no title %d (it has %d)", Index + 1, TitleCount());
        return false;
    }
    const TIfoTitle& Entry = FManager.Titles[Index];
    if (!Entry.Error.empty()) {
        Error = Entry.Error;
        return false;
    }
    Set = &TitleSet(Entry.TitleSet);
    if (!Set->Info) {
        Error = Set->Error;
        return false;
    }
    const int Titles = static_cast<int>(Set->Info->Titles.size());
    // The manager and the title set are separate files and may disagree, so the number from one is
    // checked against the list of the other.
    if (Entry.TitleInSet > Titles) {
        Error = Text("the title table makes it title %d of title set %d, which has %d", Entry.TitleInSet,
                     Entry.TitleSet, Titles);
        return false;
    }
    Parts = &Set->Info->Titles[Entry.TitleInSet - 1];
    if (!Parts->Error.empty()) {
        Error = Set->FileName + ": " + Parts->Error;
        return false;
    }
    return true;
}

// The streams are added behind the counts already in R, so the caller hands over a cleared record.
// On failure R may be partly filled; Valid is set only at the very end.
bool TDisc::GetTitle(int Index, TDVDTitleRecord& R, std::string& Error) {
    const TTitleSetInfo* Set = nullptr;
    const TIfoTitleParts* Title = nullptr;
    if (!Locate(Index, Set, Title, Error)) return false;
    const TIfoTitleSet& S = *Set->Info;
    const TIfoChain* Chain = nullptr;
    int FirstCell, LastCell;
    // The chain of the first chapter decides for the whole title which sound and subtitle streams
    // are present.
    if (!ChapterChain(S, *Title, 0, Chain, FirstCell, LastCell, Error)) {
        Error = Set->FileName + ": " + Error;
        return false;
    }

    R.VideoTypeCode = S.MpegVersion == 0 ? corvane::dvd::dstMPEG1Video : corvane::dvd::dstMPEG2Video;
    R.VideoID = 0xE0;
    R.Norm = S.VideoFormat == 1 ? 0 : 1;
    R.Height = S.VideoFormat == 1 ? 576 : 480;
    // The mask keeps the index within the table. Size 3 also halves the height: 352x288 with video
    // format 1, else 352x240.
    static const int Widths[4] = {720, 704, 352, 352};
    R.Width = Widths[S.PictureSize & 3];
    if (S.PictureSize == 3) R.Height /= 2;
    R.Aspect = S.Aspect == 3 ? 1 : 0;

    // The attribute lists hold at most 8 and 32 entries, as the record does.
    for (size_t I = 0; I < S.Audio.size() && R.AudioCount < corvane::dvd::MaxAudioStreams; ++I) {
        if (!(Chain->AudioControl[I] & 0x8000)) continue;  // not present in this title
        const TIfoAudio& Attr = S.Audio[I];
        // The stream's number on the disc is in bits 8 to 10 and is added to the first ID of its
        // format: control 0x8100 with format 0 gives 0x81.
        const int Physical = (Chain->AudioControl[I] >> 8) & 7;
        auto& Entry = R.Audio[R.AudioCount++];
        switch (Attr.Format) {
            case 0:
                Entry.TypeCode = corvane::dvd::dstAC3;
                Entry.ID = 0x80 + Physical;
                break;
            case 2:
            case 3:
                Entry.TypeCode = corvane::dvd::dstMPEGAudio;
                Entry.ID = 0xC0 + Physical;
                break;
            case 4:
                Entry.TypeCode = corvane::dvd::dstLPCM;
                Entry.ID = 0xA0 + Physical;
                break;
            case 6:
                Entry.TypeCode = corvane::dvd::dstDTS;
                Entry.ID = 0x88 + Physical;
                break;
            default:
                // A format not known here is still listed, with type 0, so that the count and the
                // languages stay complete.
                Entry.TypeCode = 0;
                Entry.ID = 0x80 + Physical;
                break;
        }
        Entry.SampleRate = Attr.SampleFrequency == 1 ? 96000 : 48000;
        Entry.Channels = Attr.Channels;
        CopyLanguage(Attr.Language, Entry.LanguageCode, Entry.LanguageName);
    }
    for (size_t I = 0; I < S.SubpictureLanguages.size() && R.SubtitleCount < corvane::dvd::MaxSubtitleStreams;
         ++I) {
        const uint32_t Control = Chain->SubpictureControl[I];
        if (!(Control & 0x80000000u)) continue;
        // The stream number for the title's display shape: 4:3, or wide for 16:9.
        const int Physical = (R.Aspect == 1 ? Control >> 16 : Control >> 24) & 0x1F;
        // The control word 0x80010000 gives number 1 for a wide title (bits 16 to 20), so ID 0x21,
        // but number 0 for a 4:3 one (bits 24 to 28), so ID 0x20.
        auto& Entry = R.Subtitles[R.SubtitleCount++];
        Entry.TypeCode = corvane::dvd::dstSubpicture;
        Entry.ID = 0x20 + Physical;
        CopyLanguage(S.SubpictureLanguages[I], Entry.LanguageCode, Entry.LanguageName);
    }

    const int Chapters = static_cast<int>(Title->Parts.size());
    R.ChapterCount = Chapters;
    R.Length = 0;
    // Chapters may lie in different chains, so Chain is looked up anew and no longer means the
    // first chapter's from here on.
    for (int C = 0; C < Chapters; ++C) {
        if (!ChapterChain(S, *Title, C, Chain, FirstCell, LastCell, Error)) {
            Error = Set->FileName + ": " + Error;
            return false;
        }
        const double Length = CellsSeconds(*Chain, FirstCell, LastCell);
        // Chapters beyond the record's table have no length of their own there but still count in
        // the title's length.
        if (C < corvane::dvd::MaxChapterLengths) R.ChapterLengths[C] = Length;
        R.Length += Length;
    }
    R.Valid = 1;
    return true;
}

bool TDisc::ChapterCells(int Index, int From, int To, int& TitleSetNumber, std::vector<TSectorRange>& Cells,
                         std::string& Error, TSectorRange* Following, std::vector<double>* Lengths) {
    const TTitleSetInfo* Set = nullptr;
    const TIfoTitleParts* Title = nullptr;
    if (!Locate(Index, Set, Title, Error)) {
        if (Index >= 0 && Index < TitleCount())
            Error = Text("title %d of the DVD cannot be read: ", Index + 1) + Error;
        return false;
    }
    const TIfoTitleSet& S = *Set->Info;
    const int Chapters = static_cast<int>(Title->Parts.size());
    // Chapters count from 1 here and 0 means up to the last, so From 1 with To 0 is the whole
    // title. This comes before the range check, which would refuse the 0.
    if (To == 0) To = Chapters;
    if (From < 1 || To > Chapters || From > To) {
        Error =
            Text("chapters %d to %d are outside title %d (chapters 1 to %d)", From, To, Index + 1, Chapters);
        return false;
    }
    // Emptied after the checks above: a refused request leaves the caller's lists alone, while a
    // chapter that fails below leaves them partly filled.
    Cells.clear();
    if (Lengths) Lengths->clear();
    for (int C = From - 1; C < To; ++C) {
        const TIfoChain* Chain;
        int FirstCell, LastCell;
        if (!ChapterChain(S, *Title, C, Chain, FirstCell, LastCell, Error)) {
            Error = Text("title %d of the DVD cannot be read: ", Index + 1) + Set->FileName + ": " + Error;
            return false;
        }
        // One length is added per chapter, even when none of its cells is played, so that
        // Lengths[0] belongs to chapter From and the places stay in step.
        if (Lengths) Lengths->push_back(CellsSeconds(*Chain, FirstCell, LastCell));
        for (int Cell = FirstCell; Cell <= LastCell; ++Cell) {
            const TIfoCell& P = Chain->Cells[Cell - 1];
            if (PlaysCell(P)) Cells.push_back({P.FirstSector, P.LastSector});
        }
    }
    if (Cells.empty()) {
        Error = Text("chapters %d to %d of title %d have no cells to play", From, To, Index + 1);
        return false;
    }
    // Following is the first played cell after the requested ones. It stays 0, 0 when To is the
    // last chapter, or when the next one cannot be read or plays nothing: the request itself
    // succeeded, so that error is dropped.
    if (Following) {
        *Following = {0, 0};
        const TIfoChain* Chain;
        int FirstCell, LastCell;
        std::string Ignored;
        // To counts from 1 and ChapterChain from 0, so To itself is the index of the next chapter:
        // with To 3, index 3 is chapter 4.
        if (To < Chapters && ChapterChain(S, *Title, To, Chain, FirstCell, LastCell, Ignored))
            for (int Cell = FirstCell; Cell <= LastCell; ++Cell) {
                const TIfoCell& P = Chain->Cells[Cell - 1];
                if (PlaysCell(P)) {
                    *Following = {P.FirstSector, P.LastSector};
                    break;
                }
            }
    }
    TitleSetNumber = FManager.Titles[Index].TitleSet;
    return true;
}

}  // namespace opaldisc
