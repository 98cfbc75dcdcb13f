// A DVD opened through libdvdread: its titles as title records, and the
// sectors of a title's chapters in playing order.
#pragma once

#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_types.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dvd/DVDPlugInApi.h"

namespace opaldisc {

struct TSectorRange {
    uint32_t First;  // inclusive, in the title set's VOB sectors
    uint32_t Last;   // inclusive
};

class TDisc {
  public:
    // Source: a DVD folder (holding VIDEO_TS or being it), an image file or a drive's device.
    static std::unique_ptr<TDisc> Open(const std::string& Source, std::string& Error);
    ~TDisc();
    TDisc(const TDisc&) = delete;
    TDisc& operator=(const TDisc&) = delete;

    int TitleCount() const;
    // Fills a zeroed record; false when the title cannot be described.
    bool GetTitle(int Index, corvane::dvd::TDVDTitleRecord& Record);
    // The title set and cells of chapters From..To (from 1, inclusive) of a title (from 0).
    // Following, when given, gets the first played cell of the chapter after To
    // ({0, 0} when To is the title's last chapter).
    bool ChapterCells(int Index, int From, int To, int& TitleSet, std::vector<TSectorRange>& Cells,
                      std::string& Error, TSectorRange* Following = nullptr);
    int ChapterCount(int Index);

    dvd_reader_t* Reader() const { return FReader; }

  private:
    TDisc() = default;
    ifo_handle_t* TitleSet(int Number);

    dvd_reader_t* FReader = nullptr;
    ifo_handle_t* FManager = nullptr;
    std::map<int, ifo_handle_t*> FTitleSets;  // null: the title set could not be read
};

// English name of an ISO 639-1 language code ("en" -> "English"); empty when unknown.
const char* LanguageName(const std::string& Code);

}  // namespace opaldisc
