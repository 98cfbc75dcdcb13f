// A DVD title as the DVD plug-in describes it: the 3960-byte title record
// that the plug-in fills, with the title's length, picture, sound and
// subtitle streams and chapters. Plain C types: the plug-in and the kit are
// built separately and meet through dlopen.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvane::dvd {

/// Stream type codes of the title record.
enum : int32_t {
    dstMPEG1Video = 1,  ///< MPEG-1 pictures
    dstMPEG2Video = 2,  ///< MPEG-2 pictures
    dstMPEGAudio = 3,   ///< MPEG audio
    dstAC3 = 4,         ///< AC-3 sound
    dstDTS = 5,         ///< DTS sound
    dstLPCM = 6,        ///< linear PCM sound
    dstSubpicture = 7,  ///< DVD subtitles (sub-pictures)
};

constexpr int MaxAudioStreams = 8;      ///< sound streams a title record holds
constexpr int MaxSubtitleStreams = 32;  ///< subtitle streams a title record holds
constexpr int MaxChapterLengths = 99;   ///< chapters a title record holds

#pragma pack(push, 4)
/// A sound stream of a title.
struct TDVDAudioEntry {
    int32_t TypeCode;       ///< dstMPEGAudio, dstAC3, dstDTS or dstLPCM
    int32_t ID;             ///< the stream's id in the title's program stream (0x80 ...)
    int32_t SampleRate;     ///< samples per second
    int32_t Channels;       ///< channel count
    char LanguageCode[4];   ///< "en", zero-terminated
    char LanguageName[64];  ///< "English", zero-terminated
};

/// A subtitle stream of a title.
struct TDVDSubtitleEntry {
    int32_t TypeCode;       ///< dstSubpicture
    int32_t ID;             ///< the stream's id in the title's program stream (0x20 ...)
    char LanguageCode[4];   ///< "en", zero-terminated
    char LanguageName[64];  ///< "English", zero-terminated
};
#pragma pack(pop)

/// A title as the DVD plug-in describes it (3960 bytes). Little-endian,
/// zero-terminated texts; the caller zero-fills it before DVDGetTitle.
struct TDVDTitleRecord {
    double Length;                                    ///< seconds
    int32_t VideoTypeCode;                            ///< dstMPEG1Video or dstMPEG2Video
    int32_t VideoID;                                  ///< the picture stream's id (0xe0)
    int32_t Width;                                    ///< picture width in pixels
    int32_t Height;                                   ///< picture height in pixels
    int32_t Norm;                                     ///< 0 PAL, 1 NTSC
    int32_t Aspect;                                   ///< 0 4:3, 1 16:9
    int32_t AudioCount;                               ///< sound streams in Audio
    TDVDAudioEntry Audio[MaxAudioStreams];            ///< the sound streams
    int32_t SubtitleCount;                            ///< subtitle streams in Subtitles
    TDVDSubtitleEntry Subtitles[MaxSubtitleStreams];  ///< the subtitle streams
    int32_t ChapterCount;                             ///< chapters in ChapterLengths
    double ChapterLengths[MaxChapterLengths];         ///< seconds
    uint8_t Reserved1[8];                             ///< zero
    int32_t Valid;                                    ///< non-zero when the title can be read
    uint8_t Reserved2[4];                             ///< zero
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
