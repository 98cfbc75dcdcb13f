#include "Disc.h"

#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>
#include <dvdread/ifo_types.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace opaldisc {

using corvane::dvd::TDVDTitleRecord;

namespace {

// libdvdread's messages: the last error is kept for the caller, nothing goes to the terminal.
void KeepLastError(void* Opaque, dvd_logger_level_t Level, const char* Fmt, va_list Args) {
    if (Level != DVD_LOGGER_LEVEL_ERROR || !Opaque) return;
    char Buf[512];
    std::vsnprintf(Buf, sizeof Buf, Fmt, Args);
    *static_cast<std::string*>(Opaque) = Buf;
}

int FromBCD(uint8_t V) {
    return (V >> 4) * 10 + (V & 0x0F);
}

// A playing time of the disc in seconds: BCD fields, the frame rate in the two high bits of the frames.
double Seconds(const dvd_time_t& T) {
    double Rate = (T.frame_u >> 6) == 1 ? 25.0 : (T.frame_u >> 6) == 3 ? 30000.0 / 1001.0 : 0.0;
    double Frames = Rate > 0 ? FromBCD(T.frame_u & 0x3F) / Rate : 0.0;
    return FromBCD(T.hour) * 3600.0 + FromBCD(T.minute) * 60.0 + FromBCD(T.second) + Frames;
}

void CopyLanguage(uint16_t Code, char (&CodeOut)[4], char (&NameOut)[64]) {
    char Text[3] = {static_cast<char>(Code >> 8), static_cast<char>(Code & 0xFF), 0};
    if (Text[0] < 'a' || Text[0] > 'z' || Text[1] < 'a' || Text[1] > 'z') return;  // not specified
    std::memcpy(CodeOut, Text, 3);
    std::snprintf(NameOut, sizeof NameOut, "%s", LanguageName(Text));
}

// Angle blocks hold one cell per angle: only the first angle is played.
bool PlaysCell(const cell_playback_t& Cell) {
    return !(Cell.block_type == BLOCK_TYPE_ANGLE_BLOCK && Cell.block_mode != BLOCK_MODE_FIRST_CELL);
}

// The program chain and cell range (from 1, inclusive) of one chapter, checked against the tables.
bool ChapterChain(ifo_handle_t* Vts, const ttu_t& Title, int Chapter, pgc_t*& Chain, int& FirstCell,
                  int& LastCell) {
    if (Chapter < 0 || Chapter >= Title.nr_of_ptts || !Vts->vts_pgcit) return false;
    const ptt_info_t& Part = Title.ptt[Chapter];
    if (Part.pgcn < 1 || Part.pgcn > Vts->vts_pgcit->nr_of_pgci_srp) return false;
    Chain = Vts->vts_pgcit->pgci_srp[Part.pgcn - 1].pgc;
    if (!Chain || !Chain->program_map || !Chain->cell_playback || Part.pgn < 1 ||
        Part.pgn > Chain->nr_of_programs)
        return false;
    FirstCell = Chain->program_map[Part.pgn - 1];
    LastCell = Part.pgn < Chain->nr_of_programs ? Chain->program_map[Part.pgn] - 1 : Chain->nr_of_cells;
    return FirstCell >= 1 && FirstCell <= LastCell && LastCell <= Chain->nr_of_cells;
}

}  // namespace

std::unique_ptr<TDisc> TDisc::Open(const std::string& Source, std::string& Error) {
    std::unique_ptr<TDisc> Disc(new TDisc);
    static const dvd_logger_cb Logger = {KeepLastError};
    std::string LibraryError;
    Disc->FReader = DVDOpen2(&LibraryError, &Logger, Source.c_str());
    if (!Disc->FReader) {
        Error = "cannot open the DVD " + Source + (LibraryError.empty() ? "" : ": " + LibraryError);
        return nullptr;
    }
    Disc->FManager = ifoOpen(Disc->FReader, 0);
    if (!Disc->FManager || !Disc->FManager->tt_srpt) {
        Error = "no DVD-Video structure in " + Source;
        return nullptr;
    }
    return Disc;
}

TDisc::~TDisc() {
    for (auto& [Number, Ifo] : FTitleSets)
        if (Ifo) ifoClose(Ifo);
    if (FManager) ifoClose(FManager);
    if (FReader) DVDClose(FReader);
}

int TDisc::TitleCount() const {
    return FManager->tt_srpt->nr_of_srpts;
}

ifo_handle_t* TDisc::TitleSet(int Number) {
    auto Found = FTitleSets.find(Number);
    if (Found != FTitleSets.end()) return Found->second;
    ifo_handle_t* Ifo = ifoOpen(FReader, Number);
    if (Ifo && (!Ifo->vtsi_mat || !Ifo->vts_ptt_srpt || !Ifo->vts_pgcit)) {
        ifoClose(Ifo);
        Ifo = nullptr;
    }
    FTitleSets[Number] = Ifo;
    return Ifo;
}

int TDisc::ChapterCount(int Index) {
    if (Index < 0 || Index >= TitleCount()) return 0;
    return FManager->tt_srpt->title[Index].nr_of_ptts;
}

bool TDisc::GetTitle(int Index, TDVDTitleRecord& R) {
    if (Index < 0 || Index >= TitleCount()) return false;
    const title_info_t& Info = FManager->tt_srpt->title[Index];
    ifo_handle_t* Vts = TitleSet(Info.title_set_nr);
    if (!Vts || Info.vts_ttn < 1 || Info.vts_ttn > Vts->vts_ptt_srpt->nr_of_srpts) return false;
    const ttu_t& Title = Vts->vts_ptt_srpt->title[Info.vts_ttn - 1];
    pgc_t* Chain = nullptr;
    int FirstCell, LastCell;
    if (!ChapterChain(Vts, Title, 0, Chain, FirstCell, LastCell)) return false;

    const vtsi_mat_t& Mat = *Vts->vtsi_mat;
    const video_attr_t& Video = Mat.vts_video_attr;
    R.VideoTypeCode = Video.mpeg_version == 0 ? corvane::dvd::dstMPEG1Video : corvane::dvd::dstMPEG2Video;
    R.VideoID = 0xE0;
    R.Norm = Video.video_format == 1 ? 0 : 1;
    R.Height = Video.video_format == 1 ? 576 : 480;
    static const int Widths[4] = {720, 704, 352, 352};
    R.Width = Widths[Video.picture_size & 3];
    if (Video.picture_size == 3) R.Height /= 2;
    R.Aspect = Video.display_aspect_ratio == 3 ? 1 : 0;

    for (int I = 0; I < 8 && I < Mat.nr_of_vts_audio_streams; ++I) {
        if (!(Chain->audio_control[I] & 0x8000)) continue;  // not present in this title
        const audio_attr_t& Attr = Mat.vts_audio_attr[I];
        const int Physical = (Chain->audio_control[I] >> 8) & 7;
        auto& Entry = R.Audio[R.AudioCount++];
        switch (Attr.audio_format) {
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
                Entry.TypeCode = 0;
                Entry.ID = 0x80 + Physical;
                break;
        }
        Entry.SampleRate = Attr.sample_frequency == 1 ? 96000 : 48000;
        Entry.Channels = Attr.channels + 1;
        CopyLanguage(Attr.lang_code, Entry.LanguageCode, Entry.LanguageName);
    }
    for (int I = 0; I < 32 && I < Mat.nr_of_vts_subp_streams; ++I) {
        const uint32_t Control = Chain->subp_control[I];
        if (!(Control & 0x80000000u)) continue;
        // The stream number for the title's display shape: 4:3, or wide for 16:9.
        const int Physical = (R.Aspect == 1 ? Control >> 16 : Control >> 24) & 0x1F;
        auto& Entry = R.Subtitles[R.SubtitleCount++];
        Entry.TypeCode = corvane::dvd::dstSubpicture;
        Entry.ID = 0x20 + Physical;
        CopyLanguage(Mat.vts_subp_attr[I].lang_code, Entry.LanguageCode, Entry.LanguageName);
    }

    R.ChapterCount = Title.nr_of_ptts;
    for (int C = 0; C < Title.nr_of_ptts; ++C) {
        if (!ChapterChain(Vts, Title, C, Chain, FirstCell, LastCell)) return false;
        double Length = 0;
        for (int Cell = FirstCell; Cell <= LastCell; ++Cell)
            if (PlaysCell(Chain->cell_playback[Cell - 1]))
                Length += Seconds(Chain->cell_playback[Cell - 1].playback_time);
        if (C < corvane::dvd::MaxChapterLengths) R.ChapterLengths[C] = Length;
        R.Length += Length;
    }
    R.Valid = 1;
    return true;
}

bool TDisc::ChapterCells(int Index, int From, int To, int& TitleSetNumber, std::vector<TSectorRange>& Cells,
                         std::string& Error, TSectorRange* Following) {
    if (Index < 0 || Index >= TitleCount()) {
        Error = "the DVD has no title " + std::to_string(Index + 1) + " (it has " +
                std::to_string(TitleCount()) + ")";
        return false;
    }
    const title_info_t& Info = FManager->tt_srpt->title[Index];
    ifo_handle_t* Vts = TitleSet(Info.title_set_nr);
    if (!Vts || Info.vts_ttn < 1 || Info.vts_ttn > Vts->vts_ptt_srpt->nr_of_srpts) {
        Error = "title " + std::to_string(Index + 1) + " of the DVD cannot be read";
        return false;
    }
    const ttu_t& Title = Vts->vts_ptt_srpt->title[Info.vts_ttn - 1];
    if (To == 0) To = Title.nr_of_ptts;
    if (From < 1 || To > Title.nr_of_ptts || From > To) {
        Error = "chapters " + std::to_string(From) + " to " + std::to_string(To) + " are outside title " +
                std::to_string(Index + 1) + " (chapters 1 to " + std::to_string(Title.nr_of_ptts) + ")";
        return false;
    }
    Cells.clear();
    for (int C = From - 1; C < To; ++C) {
        pgc_t* Chain;
        int FirstCell, LastCell;
        if (!ChapterChain(Vts, Title, C, Chain, FirstCell, LastCell)) {
            Error = "chapter " + std::to_string(C + 1) + " of title " + std::to_string(Index + 1) +
                    " cannot be read";
            return false;
        }
        for (int Cell = FirstCell; Cell <= LastCell; ++Cell) {
            const cell_playback_t& P = Chain->cell_playback[Cell - 1];
            if (PlaysCell(P) && P.last_sector >= P.first_sector)
                Cells.push_back({P.first_sector, P.last_sector});
        }
    }
    if (Following) {
        *Following = {0, 0};
        pgc_t* Chain;
        int FirstCell, LastCell;
        if (To < Title.nr_of_ptts && ChapterChain(Vts, Title, To, Chain, FirstCell, LastCell))
            for (int Cell = FirstCell; Cell <= LastCell; ++Cell) {
                const cell_playback_t& P = Chain->cell_playback[Cell - 1];
                if (PlaysCell(P) && P.last_sector >= P.first_sector) {
                    *Following = {P.first_sector, P.last_sector};
                    break;
                }
            }
    }
    TitleSetNumber = Info.title_set_nr;
    return true;
}

}  // namespace opaldisc
