// Formatting of the kit's own messages.
//
// The message formats follow the component library conventions rather than C
// printf: "%x" prints upper-case digits, "%f" without a precision prints two
// decimals, a precision on "%d", "%u" or "%x" pads with zeros, "%-16s"
// left-aligns, "%n" groups thousands, "%p" prints the address in upper-case
// hexadecimal. Arguments are type-checked: a mismatch throws EConvertError.
// Texts handed to the media libraries use C printf instead.
#pragma once

#include <corvane/Export.h>

#include <concepts>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace corvane {

/// A format and its arguments do not match ("Format '%d' invalid or incompatible with argument").
class CORVANE_EXPORT EConvertError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;  ///< With the message.
};

/// @cond internal
// One argument of Format, with its type.
class CORVANE_EXPORT TFormatArg {
  public:
    enum class Kind { Signed, Unsigned, Float, Text, Pointer };

    template <std::signed_integral T>
    TFormatArg(T v) : FKind(Kind::Signed), FInt(v), FBits(sizeof(T) * 8) {}
    template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>) TFormatArg(T v)
        : FKind(Kind::Unsigned), FUInt(v), FBits(sizeof(T) * 8) {}
    TFormatArg(bool v) : FKind(Kind::Signed), FInt(v ? 1 : 0), FBits(32) {}
    template <std::floating_point T>
    TFormatArg(T v) : FKind(Kind::Float), FFloat(static_cast<double>(v)) {}
    TFormatArg(const char* v) : FKind(Kind::Text), FText(v ? v : "") {}
    TFormatArg(const std::string& v) : FKind(Kind::Text), FText(v) {}
    TFormatArg(std::string_view v) : FKind(Kind::Text), FText(v) {}
    TFormatArg(const void* v) : FKind(Kind::Pointer), FPointer(v) {}
    TFormatArg(std::nullptr_t) : FKind(Kind::Pointer), FPointer(nullptr) {}

    Kind kind() const { return FKind; }
    int64_t AsSigned() const { return FInt; }
    uint64_t AsUnsigned() const { return FUInt; }
    int Bits() const { return FBits; }
    double AsFloat() const { return FFloat; }
    std::string_view AsText() const { return FText; }
    const void* AsPointer() const { return FPointer; }

  private:
    Kind FKind;
    union {
        int64_t FInt;
        uint64_t FUInt;
        double FFloat;
        const void* FPointer;
    };
    std::string_view FText;
    int FBits = 64;
};

CORVANE_EXPORT std::string FormatArgs(std::string_view Fmt, const TFormatArg* Args, size_t Count);
/// @endcond

/// The kit's message text of Fmt with Args (see the file's description for the format's rules);
/// raises EConvertError when an argument does not suit its format.
template <class... Ts>
std::string Format(std::string_view Fmt, const Ts&... Args) {
    if constexpr (sizeof...(Ts) == 0) {
        return FormatArgs(Fmt, nullptr, 0);
    } else {
        const TFormatArg List[] = {TFormatArg(Args)...};
        return FormatArgs(Fmt, List, sizeof...(Ts));
    }
}

}  // namespace corvane
