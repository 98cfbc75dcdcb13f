// The byte stream of an "opendvd:" address: the chosen chapters' sectors in
// playing order, read as an MPEG program stream. Packets of streams that were
// not chosen (other audio and subtitle tracks, the navigation packets, the
// video when it is off) become padding of the same size, so every byte keeps
// its place and seeking stays a matter of sector arithmetic.
// Where the stream enters a cell that does not follow the previous one on the
// disc (a chapter range that starts inside a title), the sound and subtitle
// packets timed before the cell's first picture belong to what came before
// and are turned into padding too: kept, they would lead the pictures in.
// Where the range ends before the title does, the first packs of the next
// chapter carry the sound of the range's last pictures: those packs follow
// the range, with everything but that sound turned into padding.
#pragma once

#include <corvane/DVDAddress.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Disc.h"

namespace opaldisc {

constexpr int SectorSize = 2048;

class TTitleStream {
  public:
    static std::unique_ptr<TTitleStream> Open(const corvane::dvd::TDVDAddress& Address, std::string& Error);
    ~TTitleStream();

    int Read(uint8_t* Buffer, int Size);
    // SEEK_SET, SEEK_CUR or SEEK_END; the new position or -1.
    int64_t Seek(int64_t Offset, int Whence);
    int64_t Size() const { return FTotalSectors * SectorSize; }
    // The number (from 1) of the stream's first chapter, and the playing time
    // of each of its chapters in seconds, in order.
    int FirstChapter() const { return FFirstChapter; }
    const std::vector<double>& ChapterLengths() const { return FChapterLengths; }

  private:
    TTitleStream() = default;
    bool Fill(int64_t Sector);
    void AddTail(const TSectorRange& Next, int AudioID);

    std::unique_ptr<TDisc> FDisc;
    dvd_file_t* FFile = nullptr;
    std::vector<TSectorRange> FCells;
    int FFirstChapter = 1;
    std::vector<double> FChapterLengths;
    std::vector<int64_t> FCellStart;  // first stream sector of each cell
    std::vector<int64_t> FCellTrim;   // per cell: sound before this time (90 kHz) is dropped; -1: none
    // The packs after the range that carry its last sound; only sound before
    // FTailEnd (90 kHz) passes there. FTailFirst: its first stream sector, -1: none.
    int64_t FTailFirst = -1;
    int64_t FTailEnd = -1;
    int64_t FTotalSectors = 0;
    int64_t FPosition = 0;
    // Which packets pass.
    bool FVideo = true;
    int FAudioID = 0;
    int FSubtitleID = 0;
    // Sectors read ahead, already filtered.
    std::vector<uint8_t> FBuffer;
    int64_t FBufferFirst = -1;
    int64_t FBufferCount = 0;
};

// Turns the packets of one pack that are not kept into padding; with TrimPts
// >= 0 also the sound and subtitle packets timed before it, and with UntilPts
// >= 0 those not timed before it.
void FilterPack(uint8_t* Pack, bool Video, int AudioID, int SubtitleID, int64_t TrimPts = -1,
                int64_t UntilPts = -1);

// The presentation time (90 kHz) at which the video object unit of a
// navigation pack starts; -1 when Pack is not one.
int64_t NavPackStartPts(const uint8_t* Pack);

}  // namespace opaldisc
