/*
 * Converts text between UTF-8 and the character set of the current locale through iconv. Both
 * directions first ask whether the locale is UTF-8 already and then return the text as it is,
 * without checking it. Otherwise they share one conversion loop and differ in the replacement they
 * give it. The locale is asked anew on each call, so a setlocale in between changes the outcome.
 */
#include "CodePage.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <cstring>

namespace corvane {
namespace {

// Ignores case, hyphens and underscores, so "utf-8", "UTF_8" and "utf8" all match.
bool IsUTF8Name(const std::string& Name) {
    std::string Upper;
    for (char C : Name)
        if (C != '-' && C != '_') Upper += static_cast<char>(C >= 'a' && C <= 'z' ? C - 32 : C);
    return Upper == "UTF8";
}

// Converts with iconv; an input sequence that cannot be converted is replaced.
std::string Convert(const std::string& Text, const std::string& From, const std::string& To,
                    const char* Replacement, bool* Lossless) {
    if (Lossless) *Lossless = true;
    iconv_t Cd = iconv_open(To.c_str(), From.c_str());
    // Without a converter for this pair the text comes back unconverted, and Lossless is the only
    // sign of it.
    if (Cd == reinterpret_cast<iconv_t>(-1)) {
        if (Lossless) *Lossless = false;
        return Text;
    }
    std::string Out;
    char* In = const_cast<char*>(Text.data());
    size_t InLeft = Text.size();
    char Buf[1024];
    while (InLeft > 0) {
        char* OutPtr = Buf;
        size_t OutLeft = sizeof Buf;
        size_t R = iconv(Cd, &In, &InLeft, &OutPtr, &OutLeft);
        Out.append(Buf, OutPtr - Buf);
        if (R != static_cast<size_t>(-1)) continue;
        // Buf is merely full: iconv has moved In and InLeft on, so the next round continues from
        // there.
        if (errno == E2BIG) continue;
        // EILSEQ or EINVAL: skip one source character and put the replacement.
        if (Lossless) *Lossless = false;
        size_t Skip = 1;
        if (IsUTF8Name(From)) {
            unsigned char Lead = static_cast<unsigned char>(*In);
            // The lead byte tells the length, so that one character gives one replacement: 0xE2
            // skips 3 bytes.
            Skip = Lead >= 0xF0 ? 4 : Lead >= 0xE0 ? 3 : Lead >= 0xC0 ? 2 : 1;
            // A character cut off at the end has fewer bytes than announced; without this limit
            // InLeft would wrap around.
            if (Skip > InLeft) Skip = InLeft;
        }
        In += Skip;
        InLeft -= Skip;
        Out += Replacement;
    }
    iconv_close(Cd);
    return Out;
}

}  // namespace

std::string SystemCodePage() {
    return nl_langinfo(CODESET);
}

bool SystemCodePageIsUTF8() {
    return IsUTF8Name(SystemCodePage());
}

std::string UTF8ToSystem(const std::string& Text, bool* Lossless) {
    if (SystemCodePageIsUTF8()) {
        if (Lossless) *Lossless = true;
        return Text;
    }
    return Convert(Text, "UTF-8", SystemCodePage(), "?", Lossless);
}

std::string SystemToUTF8(const std::string& Text) {
    if (SystemCodePageIsUTF8()) return Text;
    return Convert(Text, SystemCodePage(), "UTF-8", "\xEF\xBF\xBD", nullptr);
}

}  // namespace corvane
