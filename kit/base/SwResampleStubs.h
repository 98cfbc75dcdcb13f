// Entry points of the resampling library.
#pragma once

#include "base/EntryLists.h"
#include "base/EntryPoints.h"
#include "base/LibAV.h"

CORVANE_DECLARE_BINDING(SwResample, CORVANE_SWRESAMPLE_ENTRIES)
