// Entry points of the device library.
#pragma once

#include "base/EntryLists.h"
#include "base/EntryPoints.h"
#include "base/LibAV.h"

CORVANE_DECLARE_BINDING(AVDevice, CORVANE_AVDEVICE_ENTRIES)
