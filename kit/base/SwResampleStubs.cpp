/*
 * Defines the binding from the same entry list its header declares.
 */
#include "base/SwResampleStubs.h"

CORVANE_DEFINE_BINDING(SwResample, CORVANE_SWRESAMPLE_ENTRIES)
