// Small helpers shared by the tests: fixture paths, scratch folders, the locale.
#pragma once

#include <unistd.h>

#include <clocale>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace corvane::test {

inline std::string Fixture(const std::string& Name) {
    return std::string(CORVANE_FIXTURE_DIR) + "/" + Name;
}

inline std::string ReadWholeFile(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

inline void WriteWholeFile(const std::string& Path, const std::string& Content) {
    std::ofstream(Path, std::ios::binary) << Content;
}

// A scratch folder, removed with everything in it.
class TTempDir {
  public:
    TTempDir() {
        std::string Pattern = (std::filesystem::temp_directory_path() / "corvane-test-XXXXXX").string();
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
    explicit TLocaleGuard(const char* Name) : FPrevious(std::setlocale(LC_ALL, nullptr)) {
        FApplied = std::setlocale(LC_ALL, Name) != nullptr;
    }
    ~TLocaleGuard() { std::setlocale(LC_ALL, FPrevious.c_str()); }
    TLocaleGuard(const TLocaleGuard&) = delete;
    TLocaleGuard& operator=(const TLocaleGuard&) = delete;
    bool Applied() const { return FApplied; }

  private:
    std::string FPrevious;
    bool FApplied = false;
};

}  // namespace corvane::test
