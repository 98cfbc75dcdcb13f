// Loading the DVD plug-in and calling its exports.
#pragma once

#include <string>
#include <vector>

#include "dvd/DVDPlugInApi.h"

namespace corvane {

// The plug-in's file, looked for in the media libraries' folder.
inline constexpr char DVDPlugInFileName[] = "libopaldisc.so";

// Loads and initialises the plug-in from Folder (may be empty: the system's
// search); true at once when it already is loaded. From then on the kit's
// opener serves "opendvd:" names as the titles' program streams.
bool LoadDVDPlugIn(const std::string& Folder);
void UnloadDVDPlugIn();
bool DVDPlugInLoaded();
std::string DVDPlugInError();
// "%d.%d.%d.%d" of the plug-in's version.
std::string DVDPlugInVersion();
// The number of titles of a drive's device, a DVD folder or an image file; 0 or less for none.
int EnumDVDTitles(const std::string& Source);
// Zero-fills the record, then asks the plug-in to fill it; true when it did.
bool GetDVDTitle(int Index, dvd::TDVDTitleRecord& Record);
// Why the last EnumDVDTitles found no titles (Index -1), or why GetDVDTitle
// cannot describe title Index of that source; empty when the plug-in does not tell.
std::string DVDTitleErrorText(int Index);

std::string DVDStreamTypeName(int Code);
std::string DVDAspectName(int Code);
std::string DVDNormName(int Code);

// The optical drives' devices (/dev/sr0 ...), added to Drives when given; returns their count.
int ListCDROMDrives(std::vector<std::string>* Drives);

// The exports that serve "opendvd:" addresses; null when the plug-in lacks them.
struct TDVDStreamExports {
    TDVDStreamOpen Open = nullptr;
    TDVDStreamRead Read = nullptr;
    TDVDStreamSeek Seek = nullptr;
    TDVDStreamClose Close = nullptr;
};
TDVDStreamExports DVDStreamExports();

}  // namespace corvane
