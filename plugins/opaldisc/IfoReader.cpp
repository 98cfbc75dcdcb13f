/*
 * Decodes a DVD's information files, already loaded into memory, into the structs of IfoReader.h.
 * ReadManagerInfo and ReadTitleSetInfo check the header first, locate their tables through
 * OpenTable and then walk the entries; ReadTitleSetInfo hands each program chain to ReadChain. The
 * U8, U16 and U32 reads of TBytes check nothing, so a bounds test has to come before the reads it
 * covers. Both readers build their result in a local struct and move it out at the end, so the
 * caller's struct stays unchanged when they return false.
 */
#include "IfoReader.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace opaldisc {
namespace {

constexpr int MaxTitles = 99;     // of a disc, and of a title set
constexpr int MaxTitleSets = 99;  // of a disc
constexpr int MaxAudio = 8;
constexpr int MaxSubpictures = 32;
constexpr size_t MaxChapters = 999;  // of a title
constexpr size_t ChainSize = 236;    // the fixed part of a program chain
constexpr size_t CellSize = 24;

// Declared apart from its definition to carry the format attribute, which lets the compiler check
// the arguments against Fmt. Results longer than 255 characters are cut.
std::string Text(const char* Fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Text(const char* Fmt, ...) {
    char Buf[256];
    va_list Args;
    va_start(Args, Fmt);
    std::vsnprintf(Buf, sizeof Buf, Fmt, Args);
    va_end(Args);
    return Buf;
}

// Big-endian fields of the file; callers check the bounds first.
class TBytes {
  public:
    TBytes(const uint8_t* Data, size_t Size) : FData(Data), FSize(Size) {}
    size_t Size() const { return FSize; }
    // Subtracts instead of adding Offset and Length, so huge values from a damaged file cannot
    // wrap around and pass. With 4096 bytes, offset 4090 and length 8 fail because only 6 bytes
    // are left.
    bool Has(uint64_t Offset, uint64_t Length) const { return Offset <= FSize && Length <= FSize - Offset; }
    uint8_t U8(size_t Offset) const { return FData[Offset]; }
    uint16_t U16(size_t Offset) const { return uint16_t(FData[Offset] << 8 | FData[Offset + 1]); }
    uint32_t U32(size_t Offset) const {
        // The casts come before the shifts because a byte promotes to a signed int, where a high
        // byte shifted by 24 could overflow.
        return uint32_t(FData[Offset]) << 24 | uint32_t(FData[Offset + 1]) << 16 |
               uint32_t(FData[Offset + 2]) << 8 | FData[Offset + 3];
    }
    bool Begins(const char* Identifier) const {
        return FSize >= std::strlen(Identifier) &&
               std::memcmp(FData, Identifier, std::strlen(Identifier)) == 0;
    }

  private:
    const uint8_t* FData;
    size_t FSize;
};

// A table that starts at a sector of the file with a count (16 bits), two
// spare bytes and the offset of its last byte (32 bits): where it lies and
// how long it is, both inside the file.
struct TTable {
    size_t Start = 0;
    size_t Size = 0;
};

// Follows the sector pointer at PointerOffset, which must lie in the header that CheckHeader has
// covered. A pointer to sector 1 whose table gives 31 as its last byte yields Start 2048 and Size
// 32. Table is set only on success, and its Size is then at least 8, so the count can be read
// without another check.
bool OpenTable(const TBytes& File, size_t PointerOffset, const char* Name, TTable& Table,
               std::string& Error) {
    const uint32_t Sector = File.U32(PointerOffset);
    if (Sector == 0) {
        Error = Text("it has no %s", Name);
        return false;
    }
    const uint64_t Start = uint64_t(Sector) * IfoSectorSize;
    if (!File.Has(Start, 8)) {
        Error =
            Text("its %s (sector %u) lies beyond the end of the file (%zu bytes)", Name, Sector, File.Size());
        return false;
    }
    // The file stores the offset of the last byte, hence the + 1. It is done in 64 bits, since
    // 0xFFFFFFFF would wrap to 0 in 32.
    const uint64_t Size = uint64_t(File.U32(Start + 4)) + 1;
    if (Size < 8 || !File.Has(Start, Size)) {
        Error = Text("its %s (sector %u, %llu bytes) runs past the end of the file (%zu bytes)", Name, Sector,
                     static_cast<unsigned long long>(Size), File.Size());
        return false;
    }
    Table.Start = size_t(Start);
    Table.Size = size_t(Size);
    return true;
}

bool Fail(std::string& Error, const std::string& Reason) {
    Error = Reason;
    return false;
}

// Checks the size and identifier that every information file begins with.
bool CheckHeader(const TBytes& File, const char* Identifier, std::string& Error) {
    // A full first sector is what makes the later reads at fixed header offsets, such as 0xC4 or
    // 0x200, stay inside the file.
    if (File.Size() < IfoSectorSize)
        return Fail(Error, Text("it holds %zu bytes, less than its first sector", File.Size()));
    if (!File.Begins(Identifier)) return Fail(Error, Text("it does not begin with %s", Identifier));
    return true;
}

// One program chain of the title set's chain table; damage is kept in its Error.
// First: where the chains may begin, after the table's list of them.
void ReadChain(const TBytes& File, const TTable& Table, size_t First, size_t Offset, TIfoChain& Chain) {
    // An offset below First would point into the list of chains itself. The size is compared by
    // subtraction after Offset is known not to exceed Table.Size, so it cannot underflow. Passing
    // this test covers the fixed-offset reads below, up to the cell table offset at 0xE8.
    if (Offset < First || Offset > Table.Size || Table.Size - Offset < ChainSize) {
        Chain.Error =
            Text("it lies outside the program chain table (at byte %zu of %zu)", Offset, Table.Size);
        return;
    }
    const size_t At = Table.Start + Offset;
    const int Programs = File.U8(At + 2);
    const int Cells = File.U8(At + 3);
    for (int I = 0; I < 8; ++I) Chain.AudioControl[I] = File.U16(At + 0x0C + 2 * I);
    for (int I = 0; I < 32; ++I) Chain.SubpictureControl[I] = File.U32(At + 0x1C + 4 * I);
    // A chain with neither programs nor cells passes without an error and stays empty; only
    // programs that have no cell to start at count as damage.
    if (Programs > 0 && Cells == 0) {
        Chain.Error = Text("its %d programs have no cells", Programs);
        return;
    }
    // Both lists lie inside the chain table, after the chain's fixed part.
    auto Inside = [&](size_t ListOffset, size_t Length) {
        // ListOffset counts from the chain's start, not the table's. In a table of 1000 bytes with
        // the chain at 100, 900 bytes remain: a cell table at 300 may hold 25 cells (600 bytes),
        // but not 26.
        return ListOffset >= ChainSize && ListOffset <= Table.Size - Offset &&
               Length <= Table.Size - Offset - ListOffset;
    };
    const size_t MapOffset = File.U16(At + 0xE6);
    if (Programs > 0 && !Inside(MapOffset, size_t(Programs))) {
        Chain.Error = Text("its program map (%d programs at byte %zu) lies outside the chain table", Programs,
                           MapOffset);
        return;
    }
    const size_t CellOffset = File.U16(At + 0xE8);
    if (Cells > 0 && !Inside(CellOffset, size_t(Cells) * CellSize)) {
        Chain.Error =
            Text("its cell table (%d cells at byte %zu) lies outside the chain table", Cells, CellOffset);
        return;
    }
    for (int P = 0; P < Programs; ++P) {
        const int Entry = File.U8(At + MapOffset + P);
        if (Entry < 1 || Entry > Cells) {
            Chain.Error = Text("program %d starts at cell %d of %d", P + 1, Entry, Cells);
            return;
        }
        // The map must rise strictly, so no two programs share a first cell: a map of 1, 4, 4
        // stops at program 3. back() is valid here because each earlier pass has pushed its entry.
        if (P > 0 && Entry <= Chain.Programs.back()) {
            Chain.Error = Text("program %d starts at cell %d, not after program %d (cell %d)", P + 1, Entry,
                               P, Chain.Programs.back());
            return;
        }
        Chain.Programs.push_back(Entry);
    }
    for (int C = 0; C < Cells; ++C) {
        const size_t Cell = At + CellOffset + size_t(C) * CellSize;
        TIfoCell Info;
        // The top two bits give the mode and the next two the type: 0x50 gives 1 and 1, the first
        // cell of an angle block.
        Info.BlockMode = File.U8(Cell) >> 6;
        Info.BlockType = (File.U8(Cell) >> 4) & 3;
        for (int I = 0; I < 4; ++I) Info.Time[I] = File.U8(Cell + 4 + I);
        Info.FirstSector = File.U32(Cell + 8);
        Info.LastSector = File.U32(Cell + 20);
        // Both ends are inclusive, so equal sectors are valid and mean a cell of one sector. On an
        // error the cells before this one stay in the chain, so Error has to be looked at before
        // Cells is used.
        if (Info.LastSector < Info.FirstSector) {
            Chain.Error = Text("cell %d ends (sector %u) before it begins (sector %u)", C + 1,
                               Info.LastSector, Info.FirstSector);
            return;
        }
        Chain.Cells.push_back(Info);
    }
}

}  // namespace

// Looks only at the errors kept with titles and chains; a set with neither counts as whole.
bool TIfoTitleSet::Whole() const {
    for (const TIfoTitleParts& T : Titles)
        if (!T.Error.empty()) return false;
    for (const TIfoChain& C : Chains)
        if (!C.Error.empty()) return false;
    return true;
}

bool ReadManagerInfo(const uint8_t* Data, size_t Size, TIfoManager& Manager, std::string& Error) {
    const TBytes File(Data, Size);
    if (!CheckHeader(File, "DVDVIDEO-VMG", Error)) return false;
    TIfoManager M;
    M.TitleSets = File.U16(0x3E);
    if (M.TitleSets < 1 || M.TitleSets > MaxTitleSets)
        return Fail(Error, Text("it counts %d title sets (1 to %d are possible)", M.TitleSets, MaxTitleSets));
    TTable Table;
    if (!OpenTable(File, 0xC4, "title table", Table, Error)) return false;
    const int Count = File.U16(Table.Start);
    if (Count < 1 || Count > MaxTitles)
        return Fail(Error, Text("its title table counts %d titles (1 to %d are possible)", Count, MaxTitles));
    constexpr size_t EntrySize = 12;
    // 8 bytes of table header precede the entries, so two titles need 32 bytes.
    if (Table.Size < 8 + Count * EntrySize)
        return Fail(Error,
                    Text("its title table (%zu bytes) is too short for its %d titles", Table.Size, Count));
    for (int T = 0; T < Count; ++T) {
        const size_t At = Table.Start + 8 + T * EntrySize;
        TIfoTitle Title;
        Title.Chapters = File.U16(At + 2);
        Title.TitleSet = File.U8(At + 6);
        Title.TitleInSet = File.U8(At + 7);
        if (Title.TitleSet < 1 || Title.TitleSet > M.TitleSets)
            Title.Error = Text("the title table puts it in title set %d of %d", Title.TitleSet, M.TitleSets);
        else if (Title.TitleInSet < 1)
            Title.Error = "the title table gives it no place in its title set";
        // A damaged entry is added too, so that a title's position in the list still matches its
        // number on the disc.
        M.Titles.push_back(std::move(Title));
    }
    Manager = std::move(M);
    return true;
}

bool ReadTitleSetInfo(const uint8_t* Data, size_t Size, TIfoTitleSet& TitleSet, std::string& Error) {
    const TBytes File(Data, Size);
    if (!CheckHeader(File, "DVDVIDEO-VTS", Error)) return false;
    TIfoTitleSet S;
    // One byte packs three fields from the top down: 0x4C gives version 1, format 0 and aspect 3,
    // which is MPEG-2, NTSC, 16:9.
    S.MpegVersion = File.U8(0x200) >> 6;
    S.VideoFormat = (File.U8(0x200) >> 4) & 3;
    S.Aspect = (File.U8(0x200) >> 2) & 3;
    S.PictureSize = (File.U8(0x201) >> 2) & 3;

    const int AudioCount = File.U16(0x202);
    if (AudioCount > MaxAudio)
        return Fail(Error,
                    Text("it counts %d audio streams (at most %d are possible)", AudioCount, MaxAudio));
    for (int A = 0; A < AudioCount; ++A) {
        const size_t At = 0x204 + 8 * A;
        TIfoAudio Audio;
        Audio.Format = File.U8(At) >> 5;
        Audio.SampleFrequency = (File.U8(At + 1) >> 4) & 3;
        // The file stores the channel count less one, so 1 means stereo.
        Audio.Channels = (File.U8(At + 1) & 7) + 1;
        Audio.Language = File.U16(At + 2);
        S.Audio.push_back(Audio);
    }
    const int SubpictureCount = File.U16(0x254);
    if (SubpictureCount > MaxSubpictures)
        return Fail(Error, Text("it counts %d subpicture streams (at most %d are possible)", SubpictureCount,
                                MaxSubpictures));
    // Entries are 6 bytes apart, with the language in bytes 2 and 3 of each.
    for (int P = 0; P < SubpictureCount; ++P) S.SubpictureLanguages.push_back(File.U16(0x256 + 6 * P + 2));

    // The chapters of each title: an offset per title into the table, the
    // title's entries running to the next title's offset or the table's end.
    TTable Parts;
    if (!OpenTable(File, 0xC8, "chapter table", Parts, Error)) return false;
    const int Titles = File.U16(Parts.Start);
    if (Titles < 1 || Titles > MaxTitles)
        return Fail(Error,
                    Text("its chapter table counts %d titles (1 to %d are possible)", Titles, MaxTitles));
    const size_t Offsets = 8 + 4 * size_t(Titles);
    if (Parts.Size < Offsets)
        return Fail(Error,
                    Text("its chapter table (%zu bytes) is too short for its %d titles", Parts.Size, Titles));
    for (int T = 0; T < Titles; ++T) {
        TIfoTitleParts Title;
        // Offsets count from the table's start. With two titles, Offsets is 16; if they begin at
        // 16 and 28 in a table of 36 bytes, the first has 3 chapters and the second 2. A wrong
        // offset can also spoil the title before it, whose end it marks.
        const size_t Begin = File.U32(Parts.Start + 8 + 4 * T);
        const size_t End = T + 1 < Titles ? File.U32(Parts.Start + 8 + 4 * (T + 1)) : Parts.Size;
        if (Begin < Offsets || End > Parts.Size || End < Begin + 4) {
            Title.Error = Text("its chapters lie outside the chapter table (bytes %zu to %zu of %zu)", Begin,
                               End, Parts.Size);
        } else if ((End - Begin) / 4 > MaxChapters) {
            Title.Error =
                Text("it counts %zu chapters (at most %zu are possible)", (End - Begin) / 4, MaxChapters);
        } else {
            // Each entry is a 16-bit chain number and a 16-bit program number, stored as read
            // because the chains are not decoded yet. One to three bytes left over at the end are
            // ignored.
            for (size_t At = Begin; At + 4 <= End; At += 4)
                Title.Parts.push_back({File.U16(Parts.Start + At), File.U16(Parts.Start + At + 2)});
        }
        S.Titles.push_back(std::move(Title));
    }

    TTable Chains;
    if (!OpenTable(File, 0xCC, "program chain table", Chains, Error)) return false;
    const int ChainCount = File.U16(Chains.Start);
    if (ChainCount < 1) return Fail(Error, "its program chain table is empty");
    if (Chains.Size < 8 + 8 * size_t(ChainCount))
        return Fail(Error, Text("its program chain table (%zu bytes) is too short for its %d chains",
                                Chains.Size, ChainCount));
    // Sized up front so that chain number N sits at index N - 1 even when some chains are damaged.
    S.Chains.resize(ChainCount);
    // Each list entry is 8 bytes, with the chain's offset in its last four. Chains may begin only
    // after the whole list: with 3 chains, from byte 32.
    for (int C = 0; C < ChainCount; ++C)
        ReadChain(File, Chains, 8 + 8 * size_t(ChainCount), File.U32(Chains.Start + 8 + 8 * C + 4),
                  S.Chains[C]);

    TitleSet = std::move(S);
    return true;
}

}  // namespace opaldisc
