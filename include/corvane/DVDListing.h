// Listing a DVD source: the titles the plug-in describes, each with the
// default choice of chapters and streams, and the lines that describe them.
// The title selection dialog and the command line show the same listing.
#pragma once

#include <corvane/DVDTitle.h>
#include <corvane/Export.h>

#include <memory>
#include <string>
#include <vector>

namespace corvane {

/// What the user chose for one title.
struct TDVDSelection {
    int32_t TitleIndex = 0;     ///< from 0
    int32_t FromChapter = 1;    ///< the first chapter, from 1
    int32_t ToChapter = 1;      ///< the last chapter, inclusive
    int32_t AudioID = 0;        ///< the sound stream's id; 0: no audio
    int32_t SubtitleID = 0;     ///< the subtitle stream's id; 0: no subtitles
    int32_t AudioChannels = 2;  ///< the sound is mixed to this many channels
    bool Deinterlace = false;   ///< the pictures are deinterlaced
    bool DisableVideo = false;  ///< the pictures are left out
};

/// A described title with its selection.
struct TDVDTitleBlock {
    dvd::TDVDTitleRecord Record;  ///< what the plug-in says of the title
    TDVDSelection Selection;      ///< what was chosen of it
};

/// One line of the title list: caption and the columns Chapters, From, To,
/// Audio, Subtitle, Deinterlace. Block is null for a title the plug-in could not
/// describe, and Reason then says why when the plug-in tells.
struct TDVDListItem {
    std::string Caption;               ///< "Title N"
    std::vector<std::string> Columns;  ///< Chapters, From, To, Audio, Subtitle, Deinterlace
    TDVDTitleBlock* Block = nullptr;   ///< the title's block; null when the title could not be described
    std::string Reason;                ///< why it could not, when the plug-in tells
};

/// A listed DVD source.
struct TDVDListing {
    std::string Source;                                   ///< the drive's device, the DVD folder or the image
    std::vector<std::unique_ptr<TDVDTitleBlock>> Blocks;  ///< the described titles
    std::vector<TDVDListItem> Items;                      ///< one per title, in title order
    std::vector<std::string> Lines;                       ///< the description, line by line
};

inline constexpr char NoDVDTitlesMessage[] = "No DVD title(s) found. Maybe not a valid DVD.";

/// Lists a drive's device, a DVD folder or an image file through the loaded
/// plug-in. False (and Listing untouched) when the source has no title; Reason,
/// when given, then gets why when the plug-in tells (else it is emptied).
CORVANE_EXPORT bool ListDVDSource(const std::string& Source, TDVDListing& Listing,
                                  std::string* Reason = nullptr);

/// "ID[0x%x], %s" of a stream: its id and language code.
CORVANE_EXPORT std::string DVDStreamColumn(int32_t ID, const char* LanguageCode);

/// The "opendvd:" address of a listed title's selection.
CORVANE_EXPORT std::string DVDSelectionAddress(const std::string& Source, const TDVDSelection& Selection);

}  // namespace corvane
