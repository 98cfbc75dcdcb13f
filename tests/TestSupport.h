// Small helpers shared by the tests: fixture paths, scratch folders, the locale.
#pragma once

#include <unistd.h>

#include <clocale>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace corvane::test {

// The build must define CORVANE_FIXTURE_DIR as a string literal for each target that includes this
// header.
inline std::string Fixture(const std::string& Name) {
    return std::string(CORVANE_FIXTURE_DIR) + "/" + Name;
}

// A file that cannot be opened gives an empty string, just as an empty file does.
inline std::string ReadWholeFile(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

// The temporary stream closes at the end of the statement, so the content is written out before
// the function returns. A file already there is replaced.
inline void WriteWholeFile(const std::string& Path, const std::string& Content) {
    std::ofstream(Path, std::ios::binary) << Content;
}

// A 16-bit PCM WAV file of Channels channels of silence at 8 kHz.
inline void WriteWav(const std::string& Path, int Channels, int Milliseconds = 1000) {
    const int Rate = 8000, Bytes = 2;
    // Dividing before the channels come in keeps whole sample frames: 1000 ms in stereo is 8000 *
    // 2 * 2 = 32000 bytes.
    const uint32_t DataSize = uint32_t(Rate) * Milliseconds / 1000 * Channels * Bytes;
    // Numbers go out in the machine's own byte order; WAV wants little-endian, so the host must be
    // too.
    auto U32 = [](std::ofstream& Out, uint32_t V) { Out.write(reinterpret_cast<const char*>(&V), 4); };
    auto U16 = [](std::ofstream& Out, uint16_t V) { Out.write(reinterpret_cast<const char*>(&V), 2); };
    std::ofstream Out(Path, std::ios::binary);
    Out.write("RIFF", 4);
    // The RIFF size leaves out its own 8-byte header: 4 for "WAVE", 24 for the format chunk and 8
    // for the data header make 36.
    U32(Out, 36 + DataSize);
    Out.write("WAVEfmt ", 8);
    U32(Out, 16);
    U16(Out, 1);
    U16(Out, uint16_t(Channels));
    U32(Out, Rate);
    U32(Out, uint32_t(Rate) * Channels * Bytes);
    U16(Out, uint16_t(Channels * Bytes));
    U16(Out, 16);
    Out.write("data", 4);
    U32(Out, DataSize);
    const std::string Silence(DataSize, '\0');
    Out.write(Silence.data(), Silence.size());
}

// A scratch folder, removed with everything in it.
class TTempDir {
  public:
    TTempDir() {
        std::string Pattern = (std::filesystem::temp_directory_path() / "corvane-test-XXXXXX").string();
        // mkdtemp fills in the X's in place, so Pattern then holds the real name. On failure FPath
        // stays empty and the destructor removes nothing.
        FPath = ::mkdtemp(Pattern.data()) ? Pattern : std::string();
    }
    ~TTempDir() {
        std::error_code Ignored;
        if (!FPath.empty()) std::filesystem::remove_all(FPath, Ignored);
    }
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;
    const std::string& Path() const { return FPath; }
    std::string operator/(const std::string& Name) const { return FPath + "/" + Name; }

  private:
    std::string FPath;
};

// Switches the process's locale (and so the 8-bit code page of file names) for a scope.
class TLocaleGuard {
  public:
    // With nullptr setlocale only asks. The answer is copied because a later setlocale call may
    // overwrite it.
    explicit TLocaleGuard(const char* Name) : FPrevious(std::setlocale(LC_ALL, nullptr)) {
        FApplied = std::setlocale(LC_ALL, Name) != nullptr;
    }
    ~TLocaleGuard() { std::setlocale(LC_ALL, FPrevious.c_str()); }
    TLocaleGuard(const TLocaleGuard&) = delete;
    TLocaleGuard& operator=(const TLocaleGuard&) = delete;
    // False when the system lacks the locale; the old one then still applies.
    bool Applied() const { return FApplied; }

  private:
    std::string FPrevious;
    bool FApplied = false;
};

}  // namespace corvane::test
