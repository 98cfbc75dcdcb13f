// The DVD plug-in's exports.
#include <corvane/DVDAddress.h>
#include <dvdread/version.h>

#include <cstdio>
#include <mutex>

#include "Disc.h"
#include "TitleStream.h"
#include "dvd/DVDPlugInApi.h"

// C linkage keeps the exported names unmangled, so they can be looked up by name.
#define OPALDISC_EXPORT extern "C" __attribute__((visibility("default")))

using corvane::dvd::TDVDStream;
using corvane::dvd::TDVDTitleRecord;

namespace {

// The source listed by the last DVDEnumTitle, read by DVDGetTitle; why it could not be listed.
std::mutex GListingLock;
// Guarded by GListingLock, as is GListingError; streams open a disc of their own and do not use
// it.
std::unique_ptr<opaldisc::TDisc> GListing;
std::string GListingError;

// Cuts the text to fit and always terminates it; a null or empty buffer is skipped.
void CopyError(const std::string& Text, char* Error, int ErrorSize) {
    if (Error && ErrorSize > 0) std::snprintf(Error, ErrorSize, "%s", Text.c_str());
}

}  // namespace

struct corvane::dvd::TDVDStream {
    std::unique_ptr<opaldisc::TTitleStream> Title;
};

OPALDISC_EXPORT int DVDInitialize() {
    return 1;
}

OPALDISC_EXPORT int DVDEnumTitle(const char* Source) {
    std::lock_guard<std::mutex> Guard(GListingLock);
    // The previous disc is released before the new one is opened, and stays released if opening
    // fails.
    GListing.reset();
    GListingError.clear();
    GListing = opaldisc::TDisc::Open(Source ? Source : "", GListingError);
    return GListing ? GListing->TitleCount() : 0;
}

OPALDISC_EXPORT int DVDGetTitle(int Index, TDVDTitleRecord* Record) {
    std::lock_guard<std::mutex> Guard(GListingLock);
    if (!GListing || !Record) return 0;
    std::string Ignored;
    // The reason is dropped here; DVDTitleError produces it again on request.
    return GListing->GetTitle(Index, *Record, Ignored) ? 1 : 0;
}

// Why the last DVDEnumTitle found no titles (Index -1) or why DVDGetTitle
// cannot describe a title of its source; the text's length, 0 when there is
// nothing to tell.
OPALDISC_EXPORT int DVDTitleError(int Index, char* Error, int ErrorSize) {
    std::lock_guard<std::mutex> Guard(GListingLock);
    std::string Reason;
    if (Index < 0) {
        Reason = GListingError;
    } else if (GListing) {
        TDVDTitleRecord Scratch{};
        // Describes the title a second time just for its reason, which stays empty when that
        // succeeds.
        GListing->GetTitle(Index, Scratch, Reason);
    }
    CopyError(Reason, Error, ErrorSize);
    // The full length, even if the copy was cut: with 16 bytes for a reason of 40 characters, 15
    // are copied and 40 is returned.
    return static_cast<int>(Reason.size());
}

// libdvdread's version as major.minor.release.build.
OPALDISC_EXPORT uint32_t DVDGetLibVersion() {
    // One byte per part, with the build left at 0: 6.1.3 gives 0x06010300.
    return (uint32_t(DVDREAD_VERSION_MAJOR) << 24) | (uint32_t(DVDREAD_VERSION_MINOR) << 16) |
           (uint32_t(DVDREAD_VERSION_MICRO) << 8);
}

OPALDISC_EXPORT TDVDStream* DVDStreamOpen(const char* Address, char* Error, int ErrorSize) {
    corvane::dvd::TDVDAddress Parsed;
    std::string Reason;
    // A null address is caught before parsing, so Reason is still empty and a fixed text is used.
    if (!Address || !corvane::dvd::ParseDVDAddress(Address, Parsed, Reason)) {
        CopyError(Address ? Reason : "no address", Error, ErrorSize);
        return nullptr;
    }
    auto Title = opaldisc::TTitleStream::Open(Parsed, Reason);
    if (!Title) {
        CopyError(Reason, Error, ErrorSize);
        return nullptr;
    }
    // The caller owns the handle and gives it back through DVDStreamClose.
    return new TDVDStream{std::move(Title)};
}

OPALDISC_EXPORT int DVDStreamRead(TDVDStream* Stream, uint8_t* Buffer, int Size) {
    // Returns 0 at the end of the stream and -1 for bad arguments or when nothing could be read.
    return Stream && Buffer && Size >= 0 ? Stream->Title->Read(Buffer, Size) : -1;
}

OPALDISC_EXPORT int64_t DVDStreamSeek(TDVDStream* Stream, int64_t Offset, int Whence) {
    if (!Stream) return -1;
    // The size query leaves the read position alone.
    if (Whence == DVDStreamSizeQuery) return Stream->Title->Size();
    return Stream->Title->Seek(Offset, Whence);
}

OPALDISC_EXPORT int DVDStreamChapters(TDVDStream* Stream, int* FirstChapter, double* Lengths,
                                      int MaxLengths) {
    if (!Stream) return -1;
    const std::vector<double>& Chapters = Stream->Title->ChapterLengths();
    if (FirstChapter) *FirstChapter = Stream->Title->FirstChapter();
    // Copies at most MaxLengths values, while the return value is the full count, so a call with
    // null Lengths can be used to size the array.
    for (int I = 0; Lengths && I < MaxLengths && I < static_cast<int>(Chapters.size()); ++I)
        Lengths[I] = Chapters[size_t(I)];
    return static_cast<int>(Chapters.size());
}

OPALDISC_EXPORT void DVDStreamClose(TDVDStream* Stream) {
    // Destroying the title stream closes its video files; a null handle does nothing.
    delete Stream;
}
