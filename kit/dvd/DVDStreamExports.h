// The DVD plug-in's exports that serve "opendvd:" addresses.
#pragma once

#include <corvane/DVDPlugIn.h>

#include "dvd/DVDPlugInApi.h"

namespace corvane {

// The exports that serve "opendvd:" addresses; null when the plug-in lacks them.
struct TDVDStreamExports {
    TDVDStreamOpen Open = nullptr;
    TDVDStreamRead Read = nullptr;
    TDVDStreamSeek Seek = nullptr;
    TDVDStreamClose Close = nullptr;
    TDVDStreamChapters Chapters = nullptr;  // optional: the streams then have no chapters
};
TDVDStreamExports DVDStreamExports();

}  // namespace corvane
