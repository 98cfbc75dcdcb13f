// Stands in for the format library with one export missing.
#include "base/EntryLists.h"

#define av_read_frame corvane_fake_not_exported
#define CORVANE_FAKE_EXPORT(Name) \
    extern "C" __attribute__((visibility("default"))) void Name() {}

CORVANE_AVFORMAT_ENTRIES(CORVANE_FAKE_EXPORT, CORVANE_FAKE_EXPORT)
