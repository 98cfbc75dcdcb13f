// The information files of a DVD (VIDEO_TS.IFO, VTS_nn_0.IFO and their
// backups) read into plain tables: the disc's title table, and per title set
// its stream attributes, its titles' chapters and its program chains.
//
// The files are read here rather than by libdvdread: every count, offset and
// size is checked against the bytes given before anything is taken from
// them, so a damaged file yields a reason and never a read outside its bytes.
// Damage in one entry (one title of the title table, one title's chapters,
// one program chain) is kept with that entry and leaves the others usable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace opaldisc {

constexpr size_t IfoSectorSize = 2048;

// An entry of the disc's title table.
struct TIfoTitle {
    int Chapters = 0;
    int TitleSet = 0;    // from 1
    int TitleInSet = 0;  // from 1
    std::string Error;   // why the entry cannot be used; empty when it can
};

// VIDEO_TS.IFO.
struct TIfoManager {
    int TitleSets = 0;
    std::vector<TIfoTitle> Titles;
};

struct TIfoAudio {
    int Format = 0;           // 0 AC-3, 2 and 3 MPEG, 4 LPCM, 6 DTS
    int SampleFrequency = 0;  // 0 48 kHz, 1 96 kHz
    int Channels = 0;
    uint16_t Language = 0;  // two ISO 639 letters, high byte first
};

struct TIfoCell {
    int BlockMode = 0;     // 0 not in a block, 1 first, 2 inside, 3 last cell of a block
    int BlockType = 0;     // 1: an angle block
    uint8_t Time[4] = {};  // playing time: BCD hours, minutes, seconds, frames with the rate in the high bits
    uint32_t FirstSector = 0;  // in the title set's VOB sectors, inclusive
    uint32_t LastSector = 0;
};

// A program chain: its programs (each the number of its first cell, from 1,
// in increasing order) and cells, and which streams the chain plays.
struct TIfoChain {
    uint16_t AudioControl[8] = {};
    uint32_t SubpictureControl[32] = {};
    std::vector<int> Programs;
    std::vector<TIfoCell> Cells;
    std::string Error;
};

// A chapter of a title: a program of a chain, both from 1.
struct TIfoPart {
    int Chain = 0;
    int Program = 0;
};

struct TIfoTitleParts {
    std::vector<TIfoPart> Parts;
    std::string Error;
};

// VTS_nn_0.IFO.
struct TIfoTitleSet {
    int MpegVersion = 0;                        // 0 MPEG-1, 1 MPEG-2
    int VideoFormat = 0;                        // 0 NTSC, 1 PAL
    int Aspect = 0;                             // 0 4:3, 3 16:9
    int PictureSize = 0;                        // 0 720, 1 704, 2 352, 3 352 wide and half high
    std::vector<TIfoAudio> Audio;               // at most 8
    std::vector<uint16_t> SubpictureLanguages;  // at most 32
    std::vector<TIfoTitleParts> Titles;
    std::vector<TIfoChain> Chains;

    // Nothing in it is damaged.
    bool Whole() const;
};

// False with the reason when the file cannot be used at all.
bool ReadManagerInfo(const uint8_t* Data, size_t Size, TIfoManager& Manager, std::string& Error);
bool ReadTitleSetInfo(const uint8_t* Data, size_t Size, TIfoTitleSet& TitleSet, std::string& Error);

}  // namespace opaldisc
