#include "TitleStream.h"

#include <dvdread/dvd_reader.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace opaldisc {
namespace {

constexpr int ReadAheadSectors = 64;

bool StartCode(const uint8_t* P) {
    return P[0] == 0 && P[1] == 0 && P[2] == 1;
}

bool Keep(const uint8_t* Packet, int Length, bool Video, int AudioID, int SubtitleID) {
    const uint8_t Id = Packet[3];
    if (Id == 0xBB || Id == 0xBE) return true;           // system header, padding
    if (Id >= 0xE0 && Id <= 0xEF) return Video;          // video
    if (Id >= 0xC0 && Id <= 0xDF) return Id == AudioID;  // MPEG audio
    if (Id == 0xBD && Length >= 9 && (Packet[6] & 0xC0) == 0x80) {
        // Private stream 1: the sub-stream id follows the PES header.
        const int Sub = 9 + Packet[8];
        if (Sub >= 6 + Length) return false;
        const uint8_t SubId = Packet[Sub];
        return (AudioID != 0 && SubId == AudioID) || (SubtitleID != 0 && SubId == SubtitleID);
    }
    return false;  // navigation packets and anything unknown
}

// The presentation time of an MPEG-2 PES packet, or -1 when it carries none.
int64_t PacketPts(const uint8_t* Packet, int Length) {
    if (Length < 8 || (Packet[6] & 0xC0) != 0x80 || !(Packet[7] & 0x80) || Packet[8] < 5) return -1;
    const uint8_t* T = Packet + 9;
    return (int64_t(T[0] & 0x0E) << 29) | (int64_t(T[1]) << 22) | (int64_t(T[2] & 0xFE) << 14) |
           (int64_t(T[3]) << 7) | (T[4] >> 1);
}

// Where the first packet of an MPEG-2 or MPEG-1 pack starts; -1 when it is no pack.
int FirstPacket(const uint8_t* Pack) {
    if (!StartCode(Pack) || Pack[3] != 0xBA) return -1;
    if ((Pack[4] & 0xC0) == 0x40) return 14 + (Pack[13] & 0x07);  // MPEG-2 pack header and its stuffing
    if ((Pack[4] & 0xF0) == 0x20) return 12;                      // MPEG-1
    return -1;
}

// Whether a pack holds any packet other than padding and the system header.
bool CarriesPackets(const uint8_t* Pack) {
    int Pos = FirstPacket(Pack);
    if (Pos < 0) return false;
    while (Pos + 6 <= SectorSize && StartCode(Pack + Pos)) {
        const uint8_t* Packet = Pack + Pos;
        if (Packet[3] != 0xBB && Packet[3] != 0xBE) return true;
        Pos += 6 + ((Packet[4] << 8) | Packet[5]);
    }
    return false;
}

}  // namespace

int64_t NavPackStartPts(const uint8_t* Pack) {
    int Pos = FirstPacket(Pack);
    if (Pos < 0) return -1;
    while (Pos + 6 <= SectorSize && StartCode(Pack + Pos)) {
        const uint8_t* Packet = Pack + Pos;
        const int Length = (Packet[4] << 8) | Packet[5];
        if (Pos + 6 + Length > SectorSize) return -1;
        // Private stream 2, sub-stream 0: the presentation control data, whose
        // general part holds the unit's start time after 12 bytes.
        if (Packet[3] == 0xBF && Length >= 17 && Packet[6] == 0x00) {
            const uint8_t* T = Packet + 7 + 12;
            return (int64_t(T[0]) << 24) | (int64_t(T[1]) << 16) | (int64_t(T[2]) << 8) | T[3];
        }
        Pos += 6 + Length;
    }
    return -1;
}

void FilterPack(uint8_t* Pack, bool Video, int AudioID, int SubtitleID, int64_t TrimPts, int64_t UntilPts) {
    int Pos = FirstPacket(Pack);
    if (Pos < 0) return;
    while (Pos + 6 <= SectorSize && StartCode(Pack + Pos)) {
        uint8_t* Packet = Pack + Pos;
        const int Length = (Packet[4] << 8) | Packet[5];
        if (Pos + 6 + Length > SectorSize) return;  // damaged: leave the rest as it is
        bool Pass = Keep(Packet, Length, Video, AudioID, SubtitleID);
        if (Pass && (TrimPts >= 0 || UntilPts >= 0) && Packet[3] != 0xBB && Packet[3] != 0xBE &&
            (Packet[3] & 0xF0) != 0xE0) {
            const int64_t Pts = PacketPts(Packet, Length);
            if (TrimPts >= 0) Pass = Pts < 0 || Pts >= TrimPts;
            if (UntilPts >= 0) Pass = Pass && Pts >= 0 && Pts < UntilPts;
        }
        if (!Pass) {
            Packet[3] = 0xBE;
            std::memset(Packet + 6, 0xFF, Length);
        }
        Pos += 6 + Length;
    }
}

std::unique_ptr<TTitleStream> TTitleStream::Open(const corvane::dvd::TDVDAddress& Address,
                                                 std::string& Error) {
    std::unique_ptr<TTitleStream> S(new TTitleStream);
    S->FDisc = TDisc::Open(Address.Source, Error);
    if (!S->FDisc) return nullptr;
    int TitleSet = 0;
    TSectorRange Following{0, 0};
    if (!S->FDisc->ChapterCells(Address.Title - 1, Address.FromChapter, Address.ToChapter, TitleSet,
                                S->FCells, Error, &Following, &S->FChapterLengths))
        return nullptr;
    S->FFirstChapter = Address.FromChapter;
    S->FFile = DVDOpenFile(S->FDisc->Reader(), TitleSet, DVD_READ_TITLE_VOBS);
    if (!S->FFile) {
        Error =
            "cannot open the video files of title set " + std::to_string(TitleSet) + " in " + Address.Source;
        return nullptr;
    }
    // Every sector of the chosen cells lies in the title set's video files.
    const ssize_t FileSectors = DVDFileSize(S->FFile);
    for (const TSectorRange& Cell : S->FCells)
        if (FileSectors < 0 || Cell.Last >= static_cast<size_t>(FileSectors)) {
            Error = "title " + std::to_string(Address.Title) + " of " + Address.Source + " reaches sector " +
                    std::to_string(Cell.Last) + ", past the end of the video files of title set " +
                    std::to_string(TitleSet) + " (" + std::to_string(std::max<ssize_t>(FileSectors, 0)) +
                    " sectors): they are cut short";
            return nullptr;
        }
    std::vector<uint8_t> Nav(SectorSize);
    for (size_t I = 0; I < S->FCells.size(); ++I) {
        const TSectorRange& Cell = S->FCells[I];
        S->FCellStart.push_back(S->FTotalSectors);
        S->FTotalSectors += int64_t(Cell.Last) - Cell.First + 1;
        // A cell that the stream enters from elsewhere starts with its own pictures.
        const bool Jump = I == 0 || Cell.First != S->FCells[I - 1].Last + 1;
        S->FCellTrim.push_back(Jump && DVDReadBlocks(S->FFile, static_cast<int>(Cell.First), 1, Nav.data()) ==
                                           1
                                   ? NavPackStartPts(Nav.data())
                                   : -1);
    }
    if (Address.AudioID != 0 && !S->FCells.empty() && Following.Last >= Following.First &&
        Following.First == S->FCells.back().Last + 1 && Following.Last < static_cast<size_t>(FileSectors))
        S->AddTail(Following, Address.AudioID);
    S->FVideo = !Address.DisableVideo;
    S->FAudioID = Address.AudioID;
    S->FSubtitleID = Address.SubtitleID;
    return S;
}

// The next chapter's packs from its start up to the last one that carries
// sound of the chosen stream timed before the chapter's first picture.
void TTitleStream::AddTail(const TSectorRange& Next, int AudioID) {
    constexpr int MaxTailSectors = 1024;  // 2 MiB: far more than the lead of a multiplex's sound
    std::vector<uint8_t> Packs(size_t(ReadAheadSectors) * SectorSize);
    int64_t End = -1, Count = 0;
    const int64_t Available = std::min<int64_t>(MaxTailSectors, int64_t(Next.Last) - Next.First + 1);
    for (int64_t Done = 0; Done < Available;) {
        const int Want = static_cast<int>(std::min<int64_t>(ReadAheadSectors, Available - Done));
        const ssize_t Got = DVDReadBlocks(FFile, static_cast<int>(Next.First + Done), Want, Packs.data());
        if (Got <= 0) break;
        for (ssize_t I = 0; I < Got; ++I) {
            uint8_t* Pack = Packs.data() + I * SectorSize;
            if (End < 0) {
                End = NavPackStartPts(Pack);
                if (End < 0) return;  // no start time: nothing can be told apart
                continue;
            }
            // What of the pack would pass: anything left but padding is sound before End.
            FilterPack(Pack, false, AudioID, 0, -1, End);
            if (CarriesPackets(Pack)) Count = Done + I + 1;
        }
        Done += Got;
    }
    if (Count == 0) return;
    FTailFirst = FTotalSectors;
    FTailEnd = End;
    FCells.push_back({Next.First, static_cast<uint32_t>(Next.First + Count - 1)});
    FCellStart.push_back(FTotalSectors);
    FCellTrim.push_back(-1);
    FTotalSectors += Count;
}

TTitleStream::~TTitleStream() {
    if (FFile) DVDCloseFile(FFile);
}

// Reads the run of sectors from Sector on (at most to the end of its cell) into the buffer.
bool TTitleStream::Fill(int64_t Sector) {
    size_t Cell = std::upper_bound(FCellStart.begin(), FCellStart.end(), Sector) - FCellStart.begin() - 1;
    const int64_t InCell = Sector - FCellStart[Cell];
    const int64_t CellSectors = int64_t(FCells[Cell].Last) - FCells[Cell].First + 1;
    const int Count = static_cast<int>(std::min<int64_t>(ReadAheadSectors, CellSectors - InCell));
    FBufferCount = 0;
    FBuffer.resize(size_t(ReadAheadSectors) * SectorSize);
    const ssize_t Got =
        DVDReadBlocks(FFile, static_cast<int>(FCells[Cell].First + InCell), Count, FBuffer.data());
    if (Got <= 0) return false;
    const bool Tail = FTailFirst >= 0 && Sector >= FTailFirst;
    for (ssize_t I = 0; I < Got; ++I) {
        uint8_t* Pack = FBuffer.data() + I * SectorSize;
        if (Tail)
            FilterPack(Pack, false, FAudioID, 0, -1, FTailEnd);
        else
            FilterPack(Pack, FVideo, FAudioID, FSubtitleID, FCellTrim[Cell]);
    }
    FBufferFirst = Sector;
    FBufferCount = Got;
    return true;
}

int TTitleStream::Read(uint8_t* Buffer, int Size) {
    int Done = 0;
    while (Done < Size && FPosition < this->Size()) {
        const int64_t Sector = FPosition / SectorSize;
        if (Sector < FBufferFirst || Sector >= FBufferFirst + FBufferCount) {
            if (!Fill(Sector)) return Done > 0 ? Done : -1;
        }
        const int64_t Offset = FPosition - FBufferFirst * SectorSize;
        const int64_t Available = FBufferCount * SectorSize - Offset;
        const int Take = static_cast<int>(std::min<int64_t>(Available, Size - Done));
        std::memcpy(Buffer + Done, FBuffer.data() + Offset, Take);
        Done += Take;
        FPosition += Take;
    }
    return Done;
}

int64_t TTitleStream::Seek(int64_t Offset, int Whence) {
    int64_t Target;
    switch (Whence) {
        case SEEK_SET:
            Target = Offset;
            break;
        case SEEK_CUR:
            Target = FPosition + Offset;
            break;
        case SEEK_END:
            Target = Size() + Offset;
            break;
        default:
            return -1;
    }
    if (Target < 0) return -1;
    Target = std::min(Target, Size());
    if (Target != FPosition) {
        // The read-ahead goes with a move: the next read fills it afresh, and
        // a stream set back to wait for its turn (a title of a long rip) holds none.
        std::vector<uint8_t>().swap(FBuffer);
        FBufferFirst = -1;
        FBufferCount = 0;
    }
    FPosition = Target;
    return FPosition;
}

}  // namespace opaldisc
