// A DVD title as the DVD plug-in describes it: the 3960-byte title record
// that the plug-in fills, with the title's length, picture, sound and
// subtitle streams and chapters. Plain C types: the plug-in and the kit are
// built separately and meet through dlopen.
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

}  // namespace corvane::dvd
