// Damaged copies of the sample DVD folder: its information files copied into a
// scratch folder and damaged there, its video files linked (or cut short), so
// that a damaged disc costs a few kilobytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "TestSupport.h"

namespace corvane::test {

inline const std::string SampleDVDFolder = std::string(CORVANE_DVD_DIR) + "/dvd";

// Where the tables of the sample's information files lie (sectors of 2048 bytes).
namespace sample {
constexpr size_t Sector = 2048;
constexpr size_t TitleTable = 1 * Sector;    // VIDEO_TS.IFO
constexpr size_t ChapterTable = 1 * Sector;  // VTS_01_0.IFO
constexpr size_t ChainTable = 2 * Sector;    // VTS_01_0.IFO
constexpr size_t FirstChain = ChainTable + 0x18;
}  // namespace sample

class TDamagedDisc {
  public:
    TDamagedDisc() {
        namespace fs = std::filesystem;
        fs::create_directory(Dir / "VIDEO_TS");
        for (const auto& Entry : fs::directory_iterator(SampleDVDFolder + "/VIDEO_TS")) {
            const fs::path Target = File(Entry.path().filename().string());
            if (Entry.path().extension() == ".VOB")
                fs::create_symlink(Entry.path(), Target);
            else
                fs::copy_file(Entry.path(), Target);
        }
    }
    const std::string& Path() const { return Dir.Path(); }
    std::string File(const std::string& Name) const { return Dir / ("VIDEO_TS/" + Name); }

    // Each of these applies to the file and to its backup (NAME.IFO and NAME.BUP)
    // unless a full file name is given.
    void Remove(const std::string& Name) {
        for (const std::string& F : Files(Name)) std::filesystem::remove(File(F));
    }
    void Cut(const std::string& Name, size_t Size) {
        for (const std::string& F : Files(Name)) {
            const std::string Content = ReadWholeFile(File(F)).substr(0, Size);
            std::filesystem::remove(File(F));  // a link to the sample's file is replaced, not written through
            WriteWholeFile(File(F), Content);
        }
    }
    void Put(const std::string& Name, size_t Offset, const std::string& Bytes) {
        for (const std::string& F : Files(Name)) {
            std::string Content = ReadWholeFile(File(F));
            Content.replace(Offset, Bytes.size(), Bytes);
            WriteWholeFile(File(F), Content);
        }
    }
    void Put16(const std::string& Name, size_t Offset, uint16_t Value) {
        Put(Name, Offset, {char(Value >> 8), char(Value)});
    }
    void Put32(const std::string& Name, size_t Offset, uint32_t Value) {
        Put(Name, Offset, {char(Value >> 24), char(Value >> 16), char(Value >> 8), char(Value)});
    }
    // Every byte of a range inverted.
    void Flip(const std::string& Name, size_t Offset, size_t Length) {
        for (const std::string& F : Files(Name)) {
            std::string Content = ReadWholeFile(File(F));
            for (size_t I = Offset; I < Offset + Length && I < Content.size(); ++I)
                Content[I] = char(~Content[I]);
            WriteWholeFile(File(F), Content);
        }
    }

  private:
    static std::vector<std::string> Files(const std::string& Name) {
        if (Name.find('.') != std::string::npos) return {Name};
        return {Name + ".IFO", Name + ".BUP"};
    }
    TTempDir Dir;
};

}  // namespace corvane::test
