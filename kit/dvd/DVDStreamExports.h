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
};
TDVDStreamExports DVDStreamExports();

}  // namespace corvane
