// The DVD plug-in's binary interface: the exports the kit binds by name; the
// 3960-byte title record they fill is in corvane/DVDTitle.h. Plain C types only: the plug-in and
// the kit are built separately and meet through dlopen.
#pragma once

#include <corvane/DVDTitle.h>

#include <cstddef>
#include <cstdint>

namespace corvane::dvd {

// A title's byte stream for an "opendvd:" address, opened by the plug-in.
struct TDVDStream;

}  // namespace corvane::dvd

extern "C" {
// The enumeration interface.
typedef int (*TDVDInitialize)();
// A drive's device, a DVD folder or an image file: the number of titles, 0 or less for none.
typedef int (*TDVDEnumTitle)(const char* Source);
typedef int (*TDVDGetTitle)(int Index, corvane::dvd::TDVDTitleRecord* Record);
typedef uint32_t (*TDVDGetLibVersion)();
// Optional: why the last DVDEnumTitle found no titles (Index -1), or why
// DVDGetTitle cannot describe title Index of the listed source. Writes the
// reason, zero-terminated and cut to ErrorSize, and returns its full length
// (0: nothing to tell).
typedef int (*TDVDTitleError)(int Index, char* Error, int ErrorSize);

// Serving "opendvd:" addresses. DVDStreamOpen takes the address without the
// scheme ("SOURCE|Title=1,FromChapter=..."); on failure it returns null and
// writes the reason into Error. Read returns the byte count, 0 at the end, -1
// on a read error. Seek takes SEEK_SET, SEEK_CUR or SEEK_END and returns the
// new position, or -1; whence DVDStreamSizeQuery returns the size.
constexpr int DVDStreamSizeQuery = 0x10000;
typedef corvane::dvd::TDVDStream* (*TDVDStreamOpen)(const char* Address, char* Error, int ErrorSize);
typedef int (*TDVDStreamRead)(corvane::dvd::TDVDStream* Stream, uint8_t* Buffer, int Size);
typedef int64_t (*TDVDStreamSeek)(corvane::dvd::TDVDStream* Stream, int64_t Offset, int Whence);
typedef void (*TDVDStreamClose)(corvane::dvd::TDVDStream* Stream);
// Optional: the chapters a stream plays. Returns their count (-1 for no
// stream), sets FirstChapter to the number of the first (from 1, as the title
// numbers them) and fills up to MaxLengths of their playing times in seconds,
// from the title's information (cell playing times), in order.
typedef int (*TDVDStreamChapters)(corvane::dvd::TDVDStream* Stream, int* FirstChapter, double* Lengths,
                                  int MaxLengths);
}
