// Entry points of the codec library.
#pragma once

#include "base/EntryLists.h"
#include "base/EntryPoints.h"
#include "base/LibAV.h"

CORVANE_DECLARE_BINDING(AVCodec, CORVANE_AVCODEC_ENTRIES)
