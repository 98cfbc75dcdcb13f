// A DVD opened through libdvdread: its titles as title records, and the
// sectors of a title's chapters in playing order. libdvdread gives access to
// the disc's files; their information files are read by IfoReader, and every
// title that cannot be used says why.
#pragma once

#include <dvdread/dvd_reader.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "IfoReader.h"
#include "dvd/DVDPlugInApi.h"

namespace opaldisc {

struct TSectorRange {
    uint32_t First;  // inclusive, in the title set's VOB sectors
    uint32_t Last;   // inclusive
};

class TDisc {
  public:
    // Source: a DVD folder (holding VIDEO_TS or being it), an image file or a drive's device.
    // On failure the reason names the source.
    static std::unique_ptr<TDisc> Open(const std::string& Source, std::string& Error);
    ~TDisc();
    TDisc(const TDisc&) = delete;
    TDisc& operator=(const TDisc&) = delete;

    int TitleCount() const { return static_cast<int>(FManager.Titles.size()); }
    // Fills a zeroed record; false with the reason when the title cannot be described.
    bool GetTitle(int Index, corvane::dvd::TDVDTitleRecord& Record, std::string& Error);
    // The title set and cells of chapters From..To (from 1, inclusive; To 0: the last) of a
    // title (from 0). Following, when given, gets the first played cell of the chapter after
    // To ({0, 0} when To is the title's last chapter or that cell cannot be read).
    // Lengths, when given, gets the playing time of each chapter From..To in seconds.
    bool ChapterCells(int Index, int From, int To, int& TitleSet, std::vector<TSectorRange>& Cells,
                      std::string& Error, TSectorRange* Following = nullptr,
                      std::vector<double>* Lengths = nullptr);

    dvd_reader_t* Reader() const { return FReader; }

  private:
    struct TTitleSetInfo {
        std::unique_ptr<TIfoTitleSet> Info;  // null: it cannot be read
        std::string FileName;                // the file it was read from
        std::string Error;
    };

    TDisc() = default;
    const TTitleSetInfo& TitleSet(int Number);
    // The title set and chapter list of a title; false with the reason.
    bool Locate(int Index, const TTitleSetInfo*& Set, const TIfoTitleParts*& Parts, std::string& Error);

    // libdvdread's last error message: its logger writes here for as long as the reader lives.
    std::string FLibraryMessage;
    dvd_reader_t* FReader = nullptr;
    TIfoManager FManager;
    std::map<int, TTitleSetInfo> FTitleSets;
};

// English name of an ISO 639-1 language code ("en" -> "English"); empty when unknown.
const char* LanguageName(const std::string& Code);

}  // namespace opaldisc
