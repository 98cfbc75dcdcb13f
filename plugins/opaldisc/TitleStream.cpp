#include "TitleStream.h"

#include <dvdread/dvd_reader.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace opaldisc {
namespace {

constexpr int ReadAheadSectors = 64;

bool StartCode(const uint8_t* P) { return P[0] == 0 && P[1] == 0 && P[2] == 1; }

bool Keep(const uint8_t* Packet, int Length, bool Video, int AudioID, int SubtitleID) {
    const uint8_t Id = Packet[3];
    if (Id == 0xBB || Id == 0xBE) return true;               // system header, padding
    if (Id >= 0xE0 && Id <= 0xEF) return Video;              // video
    if (Id >= 0xC0 && Id <= 0xDF) return Id == AudioID;      // MPEG audio
    if (Id == 0xBD && Length >= 9 && (Packet[6] & 0xC0) == 0x80) {
        // Private stream 1: the sub-stream id follows the PES header.
        const int Sub = 9 + Packet[8];
        if (Sub >= 6 + Length) return false;
        const uint8_t SubId = Packet[Sub];
        return (AudioID != 0 && SubId == AudioID) || (SubtitleID != 0 && SubId == SubtitleID);
    }
    return false;  // navigation packets and anything unknown
}

}  // namespace

void FilterPack(uint8_t* Pack, bool Video, int AudioID, int SubtitleID) {
    if (!StartCode(Pack) || Pack[3] != 0xBA) return;
    int Pos;
    if ((Pack[4] & 0xC0) == 0x40) Pos = 14 + (Pack[13] & 0x07);  // MPEG-2 pack header and its stuffing
    else if ((Pack[4] & 0xF0) == 0x20) Pos = 12;                  // MPEG-1
    else return;
    while (Pos + 6 <= SectorSize && StartCode(Pack + Pos)) {
        uint8_t* Packet = Pack + Pos;
        const int Length = (Packet[4] << 8) | Packet[5];
        if (Pos + 6 + Length > SectorSize) return;  // damaged: leave the rest as it is
        if (!Keep(Packet, Length, Video, AudioID, SubtitleID)) {
            Packet[3] = 0xBE;
            std::memset(Packet + 6, 0xFF, Length);
        }
        Pos += 6 + Length;
    }
}

std::unique_ptr<TTitleStream> TTitleStream::Open(const corvane::dvd::TDVDAddress& Address, std::string& Error) {
    std::unique_ptr<TTitleStream> S(new TTitleStream);
    S->FDisc = TDisc::Open(Address.Source, Error);
    if (!S->FDisc) return nullptr;
    int TitleSet = 0;
    if (!S->FDisc->ChapterCells(Address.Title - 1, Address.FromChapter, Address.ToChapter, TitleSet, S->FCells, Error))
        return nullptr;
    S->FFile = DVDOpenFile(S->FDisc->Reader(), TitleSet, DVD_READ_TITLE_VOBS);
    if (!S->FFile) {
        Error = "cannot open the video files of title set " + std::to_string(TitleSet) + " in " + Address.Source;
        return nullptr;
    }
    for (const TSectorRange& Cell : S->FCells) {
        S->FCellStart.push_back(S->FTotalSectors);
        S->FTotalSectors += int64_t(Cell.Last) - Cell.First + 1;
    }
    S->FVideo = !Address.DisableVideo;
    S->FAudioID = Address.AudioID;
    S->FSubtitleID = Address.SubtitleID;
    S->FBuffer.resize(size_t(ReadAheadSectors) * SectorSize);
    return S;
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
    const ssize_t Got = DVDReadBlocks(FFile, static_cast<int>(FCells[Cell].First + InCell), Count, FBuffer.data());
    if (Got <= 0) return false;
    for (ssize_t I = 0; I < Got; ++I) FilterPack(FBuffer.data() + I * SectorSize, FVideo, FAudioID, FSubtitleID);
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
        case SEEK_SET: Target = Offset; break;
        case SEEK_CUR: Target = FPosition + Offset; break;
        case SEEK_END: Target = Size() + Offset; break;
        default: return -1;
    }
    if (Target < 0) return -1;
    FPosition = std::min(Target, Size());
    return FPosition;
}

}  // namespace opaldisc
