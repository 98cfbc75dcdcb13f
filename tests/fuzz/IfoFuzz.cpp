// Fuzz target: damaged information files of a DVD folder through the DVD
// plug-in's reading: the disc is opened, every title described, the cells of
// its chapter ranges taken and, when the folder has video, its title streams
// opened and read.
//
// Input layout: one flags byte (bit 0: each .IFO has a .BUP copy; bit 1: title
// set 1 has a video file; bit 2: title set 2 exists, with title set 1's
// information file), the length of VIDEO_TS.IFO (16 bits, big-endian), its
// bytes, then the bytes of VTS_01_0.IFO.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Disc.h"
#include "TitleStream.h"

using namespace opaldisc;
namespace fs = std::filesystem;

namespace {

constexpr int VideoSectors = 4096;  // the video file's size; only its start holds packs
constexpr int PackSectors = 64;

fs::path GFolder;

// A new file each time: writing over one makes the file system flush it on closing.
void Write(const fs::path& File, const uint8_t* Data, size_t Size) {
    std::error_code Ignored;
    fs::remove(File, Ignored);
    std::ofstream(File, std::ios::binary).write(reinterpret_cast<const char*>(Data), Size);
}

// Program stream packs of every kind the title stream filters: navigation,
// video, AC-3 and MPEG sound, subpictures and padding, with times.
std::vector<uint8_t> Packs() {
    std::vector<uint8_t> All(size_t(PackSectors) * SectorSize);
    for (int S = 0; S < PackSectors; ++S) {
        uint8_t* P = All.data() + size_t(S) * SectorSize;
        const uint8_t Header[14] = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 1, 0x89, 0xC3, 0xF8};
        std::copy(Header, Header + 14, P);
        uint8_t* Packet = P + 14;
        const int Length = SectorSize - 14 - 6;
        const int64_t Pts = 90000 + int64_t(S) * 3600;
        static const uint8_t Ids[] = {0xBF, 0xE0, 0xBD, 0xC1, 0xBD, 0xBE};
        const int Kind = S % 6;
        Packet[0] = 0, Packet[1] = 0, Packet[2] = 1, Packet[3] = Ids[Kind];
        Packet[4] = uint8_t(Length >> 8), Packet[5] = uint8_t(Length);
        if (Kind == 0) {
            // Presentation control data: the unit's start time after 12 bytes.
            Packet[6] = 0;
            for (int B = 0; B < 4; ++B) Packet[7 + 12 + B] = uint8_t(Pts >> (24 - 8 * B));
            continue;
        }
        if (Kind == 5) {
            std::fill(Packet + 6, Packet + 6 + Length, 0xFF);
            continue;
        }
        Packet[6] = 0x81, Packet[7] = 0x80, Packet[8] = 5;
        Packet[9] = uint8_t(0x21 | ((Pts >> 29) & 0x0E));
        Packet[10] = uint8_t(Pts >> 22), Packet[11] = uint8_t(0x01 | ((Pts >> 14) & 0xFE));
        Packet[12] = uint8_t(Pts >> 7), Packet[13] = uint8_t(0x01 | ((Pts << 1) & 0xFE));
        if (Ids[Kind] == 0xBD) Packet[14] = Kind == 2 ? 0x80 : 0x20;
    }
    return All;
}

// Every title, its chapters in ranges, and the streams of a few.
void Exercise(bool Video) {
    std::string Error;
    std::unique_ptr<TDisc> Disc = TDisc::Open(GFolder.string(), Error);
    if (!Disc) return;
    const int Titles = Disc->TitleCount();
    for (int T = 0; T < Titles; ++T) {
        corvane::dvd::TDVDTitleRecord Record{};
        if (!Disc->GetTitle(T, Record, Error)) continue;
        if (Record.AudioCount > corvane::dvd::MaxAudioStreams ||
            Record.SubtitleCount > corvane::dvd::MaxSubtitleStreams || Record.ChapterCount < 1)
            std::abort();
        int TitleSet;
        std::vector<TSectorRange> Cells;
        TSectorRange Following;
        const int Last = Record.ChapterCount;
        for (const auto& [From, To] :
             {std::pair{1, 0}, {1, 1}, {Last, Last}, {2, Last - 1}, {0, 1}, {1, Last + 1}})
            Disc->ChapterCells(T, From, To, TitleSet, Cells, Error, &Following);
        if (!Video || T >= 3) continue;
        corvane::dvd::TDVDAddress Address;
        Address.Source = GFolder.string();
        Address.Title = T + 1;
        Address.FromChapter = Last > 1 ? 2 : 1;
        Address.ToChapter = Last > 2 ? Last - 1 : Last;
        Address.AudioID = Record.AudioCount > 0 ? Record.Audio[0].ID : 0;
        Address.SubtitleID = Record.SubtitleCount > 0 ? Record.Subtitles[0].ID : 0;
        if (auto Stream = TTitleStream::Open(Address, Error)) {
            std::vector<uint8_t> Buffer(48 * 1024);
            Stream->Read(Buffer.data(), static_cast<int>(Buffer.size()));
            Stream->Seek(-4096, SEEK_END);
            Stream->Read(Buffer.data(), static_cast<int>(Buffer.size()));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // In memory where there is a place for it: the disc is written anew for every input.
    std::string Template = fs::is_directory("/dev/shm")
                               ? "/dev/shm/corvane-ifo-fuzz-XXXXXX"
                               : (fs::temp_directory_path() / "corvane-ifo-fuzz-XXXXXX").string();
    if (!::mkdtemp(Template.data())) return 1;
    GFolder = Template;
    fs::create_directory(GFolder / "VIDEO_TS");
    std::atexit([] {
        std::error_code Ignored;
        fs::remove_all(GFolder, Ignored);
    });
    // The video file: packs at its start, the rest a hole.
    const std::vector<uint8_t> Start = Packs();
    Write(GFolder / "VTS_01_1.VOB.keep", Start.data(), Start.size());
    fs::resize_file(GFolder / "VTS_01_1.VOB.keep", uintmax_t(VideoSectors) * SectorSize);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size < 3) return 0;
    const uint8_t Flags = Data[0];
    const size_t ManagerSize = std::min<size_t>(size_t(Data[1]) << 8 | Data[2], Size - 3);
    const uint8_t* Manager = Data + 3;
    const uint8_t* TitleSet = Manager + ManagerSize;
    const size_t TitleSetSize = Size - 3 - ManagerSize;

    const fs::path Dir = GFolder / "VIDEO_TS";
    std::error_code Ignored;
    for (const char* Name : {"VIDEO_TS.BUP", "VTS_01_0.BUP", "VTS_02_0.IFO", "VTS_02_0.BUP", "VTS_01_1.VOB"})
        fs::remove(Dir / Name, Ignored);
    Write(Dir / "VIDEO_TS.IFO", Manager, ManagerSize);
    Write(Dir / "VTS_01_0.IFO", TitleSet, TitleSetSize);
    if (Flags & 1) {
        Write(Dir / "VIDEO_TS.BUP", Manager, ManagerSize);
        Write(Dir / "VTS_01_0.BUP", TitleSet, TitleSetSize);
    }
    if (Flags & 2) fs::create_hard_link(GFolder / "VTS_01_1.VOB.keep", Dir / "VTS_01_1.VOB", Ignored);
    if (Flags & 4) Write(Dir / "VTS_02_0.IFO", TitleSet, TitleSetSize);
    Exercise(Flags & 2);
    return 0;
}
