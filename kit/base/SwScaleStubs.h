// Entry points of the scaling library.
#pragma once

#include "base/EntryLists.h"
#include "base/EntryPoints.h"
#include "base/LibAV.h"

CORVANE_DECLARE_BINDING(SwScale, CORVANE_SWSCALE_ENTRIES)
