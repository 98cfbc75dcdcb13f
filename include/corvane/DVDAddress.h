// The "opendvd:" address of a DVD title: its source, title, chapter range and
// chosen streams, as the selection dialog writes it and the plug-in serves it.
#pragma once

#include <corvane/Export.h>

#include <string>

namespace corvane::dvd {

/// The scheme of a DVD title's address.
inline constexpr char DVDScheme[] = "opendvd:";

/// A DVD title's address, taken apart.
struct TDVDAddress {
    std::string Source;         ///< a drive's device, a DVD folder or an image file
    int Title = 1;              ///< from 1
    int FromChapter = 1;        ///< from 1, inclusive
    int ToChapter = 0;          ///< inclusive; 0: the title's last chapter
    int AudioID = 0;            ///< stream id as the program stream carries it; 0: no audio
    int SubtitleID = 0;         ///< 0: no subtitles
    int AudioChannels = 2;      ///< the sound is mixed to this many channels
    bool Deinterlace = false;   ///< the pictures are deinterlaced
    bool DisableVideo = false;  ///< the pictures are left out
};

/// True when Name begins with "opendvd:".
CORVANE_EXPORT bool IsDVDAddress(const std::string& Name);

/// "opendvd:%s|Title=%d,FromChapter=%d,ToChapter=%d,AudioID=%d,SubtitleID=%d,AudioChannels=%d,Deinterlace=%d,DisableVideo=%d"
CORVANE_EXPORT std::string DVDAddressText(const TDVDAddress& Address);

/// Parses an address with or without the scheme. Keys may come in any order and
/// be left out (they keep the defaults above); numbers are decimal or "0x"
/// hexadecimal. On a malformed address returns false with the reason in Error.
CORVANE_EXPORT bool ParseDVDAddress(const std::string& Text, TDVDAddress& Address, std::string& Error);

/// The message that refuses Output when it is, through any name or link, the
/// DVD at Source (an image or a device) or a file of its folder or of its
/// VIDEO_TS folder; empty otherwise. A rip must never write over what it reads.
CORVANE_EXPORT std::string OutputOverwritesDVD(const std::string& Source, const std::string& Output);

}  // namespace corvane::dvd
