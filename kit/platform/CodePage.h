// The system's 8-bit code page: the character set of the current locale.
// The kit keeps text in UTF-8; texts for files in the code page are converted here.
#pragma once

#include <string>

namespace corvane {

// Name of the locale's character set ("UTF-8", "ISO-8859-1", "ANSI_X3.4-1968", ...).
std::string SystemCodePage();
bool SystemCodePageIsUTF8();
// UTF-8 to the code page; a character the code page cannot hold becomes '?'.
// Lossless reports whether every character was kept.
std::string UTF8ToSystem(const std::string& Text, bool* Lossless = nullptr);
// The code page to UTF-8; undecodable bytes become U+FFFD.
std::string SystemToUTF8(const std::string& Text);

}  // namespace corvane
