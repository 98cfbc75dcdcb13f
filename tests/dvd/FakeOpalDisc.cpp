// A plug-in that lists two titles of its own: the first cannot be described,
// the second has 120 chapters of one second and no streams but video.
#include <cstring>

#include "dvd/DVDPlugInApi.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

FAKE_EXPORT int DVDInitialize() {
    return 1;
}
FAKE_EXPORT int DVDEnumTitle(const char* Source) {
    return Source && std::strcmp(Source, "fake") == 0 ? 2 : 0;
}
FAKE_EXPORT uint32_t DVDGetLibVersion() {
    return 0x01020304;
}
FAKE_EXPORT int DVDGetTitle(int Index, corvane::dvd::TDVDTitleRecord* R) {
    if (Index != 1) return 0;
    R->Length = 120;
    R->VideoTypeCode = 2;
    R->VideoID = 0xE0;
    R->Width = 720;
    R->Height = 480;
    R->Norm = 1;
    R->Aspect = 1;
    R->ChapterCount = 120;
    for (double& L : R->ChapterLengths) L = 1;
    R->Valid = 1;
    return 1;
}
