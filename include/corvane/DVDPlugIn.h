// Loading the DVD plug-in and calling its exports.
#pragma once

#include <corvane/DVDTitle.h>
#include <corvane/Export.h>

#include <string>
#include <vector>

namespace corvane {

/// The plug-in's file, looked for in the media libraries' folder.
inline constexpr char DVDPlugInFileName[] = "libopaldisc.so";

/// Loads and initialises the plug-in from Folder; an empty Folder means the
/// folder installed with the kit (KitLibraryFolder), else the system's search.
/// True at once when it already is loaded, else false with DVDPlugInError.
/// From then on the kit's opener serves "opendvd:" names as the titles'
/// program streams, to the player, the encoder and the probe alike.
CORVANE_EXPORT bool LoadDVDPlugIn(const std::string& Folder);
CORVANE_EXPORT void UnloadDVDPlugIn();
CORVANE_EXPORT bool DVDPlugInLoaded();
CORVANE_EXPORT std::string DVDPlugInError();
/// "%d.%d.%d.%d" of the plug-in's version.
CORVANE_EXPORT std::string DVDPlugInVersion();
/// The number of titles of a drive's device, a DVD folder or an image file; 0 or less for none.
CORVANE_EXPORT int EnumDVDTitles(const std::string& Source);
/// Zero-fills the record, then asks the plug-in to fill it; true when it did.
CORVANE_EXPORT bool GetDVDTitle(int Index, dvd::TDVDTitleRecord& Record);
/// Why the last EnumDVDTitles found no titles (Index -1), or why GetDVDTitle
/// cannot describe title Index of that source; empty when the plug-in does not tell.
CORVANE_EXPORT std::string DVDTitleErrorText(int Index);

CORVANE_EXPORT std::string DVDStreamTypeName(int Code);
CORVANE_EXPORT std::string DVDAspectName(int Code);
CORVANE_EXPORT std::string DVDNormName(int Code);

/// The optical drives' devices (/dev/sr0 ...), added to Drives when given; returns their count.
CORVANE_EXPORT int ListCDROMDrives(std::vector<std::string>* Drives);

}  // namespace corvane
