/*
 * Defines the codec library's binding from the list its header declares.
 */
#include "base/AVCodecStubs.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
CORVANE_DEFINE_BINDING(AVCodec, CORVANE_AVCODEC_ENTRIES)
