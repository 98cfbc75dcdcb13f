// The DVD plug-in's binary interface: the exports the kit binds by name and
// the 3960-byte title record they fill. Plain C types only: the plug-in and
// the kit are built separately and meet through dlopen.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvane::dvd {

// Stream type codes of the title record.
enum : int32_t {
    dstMPEG1Video = 1,
    dstMPEG2Video = 2,
    dstMPEGAudio = 3,
    dstAC3 = 4,
    dstDTS = 5,
    dstLPCM = 6,
    dstSubpicture = 7,
};

constexpr int MaxAudioStreams = 8;
constexpr int MaxSubtitleStreams = 32;
constexpr int MaxChapterLengths = 99;

#pragma pack(push, 4)
struct TDVDAudioEntry {
    int32_t TypeCode;
    int32_t ID;
    int32_t SampleRate;
    int32_t Channels;
    char LanguageCode[4];
    char LanguageName[64];
};

struct TDVDSubtitleEntry {
    int32_t TypeCode;
    int32_t ID;
    char LanguageCode[4];
    char LanguageName[64];
};
#pragma pack(pop)

// Little-endian, zero-terminated texts; the caller zero-fills it before DVDGetTitle.
struct TDVDTitleRecord {
    double Length;  // seconds
    int32_t VideoTypeCode;
    int32_t VideoID;
    int32_t Width;
    int32_t Height;
    int32_t Norm;    // 0 PAL, 1 NTSC
    int32_t Aspect;  // 0 4:3, 1 16:9
    int32_t AudioCount;
    TDVDAudioEntry Audio[MaxAudioStreams];
    int32_t SubtitleCount;
    TDVDSubtitleEntry Subtitles[MaxSubtitleStreams];
    int32_t ChapterCount;
    double ChapterLengths[MaxChapterLengths];  // seconds
    uint8_t Reserved1[8];
    int32_t Valid;
    uint8_t Reserved2[4];
};

static_assert(sizeof(TDVDAudioEntry) == 84 && sizeof(TDVDSubtitleEntry) == 76);
static_assert(offsetof(TDVDTitleRecord, VideoTypeCode) == 8 && offsetof(TDVDTitleRecord, Norm) == 24 &&
              offsetof(TDVDTitleRecord, AudioCount) == 32 && offsetof(TDVDTitleRecord, Audio) == 36 &&
              offsetof(TDVDTitleRecord, SubtitleCount) == 708 &&
              offsetof(TDVDTitleRecord, Subtitles) == 712 &&
              offsetof(TDVDTitleRecord, ChapterCount) == 3144 &&
              offsetof(TDVDTitleRecord, ChapterLengths) == 3152 && offsetof(TDVDTitleRecord, Valid) == 3952 &&
              sizeof(TDVDTitleRecord) == 3960);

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
}
