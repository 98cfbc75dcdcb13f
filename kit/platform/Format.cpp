/*
 * Builds text from a format string and an array of typed arguments, checking each argument's kind
 * against the type letter that uses it. FormatArgs scans the string once, and one shared index
 * hands out the arguments in order. Each specification is parsed, its value turned into a field by
 * the helpers, and the field padded to the width last. A malformed specification, a wrong kind or
 * too few arguments throws EConvertError; surplus arguments are ignored.
 */
#include <corvane/Format.h>

#include <cmath>
#include <cstdio>

namespace corvane {
namespace {

[[noreturn]] void Invalid(std::string_view Fmt) {
    throw EConvertError("Format '" + std::string(Fmt) + "' invalid or incompatible with argument");
}

// Fills Buf from its end, lowest digit first. The test comes after the first digit, so zero gives
// "0". The longest result, a 64-bit value in base 10, has 20 digits.
std::string Digits(uint64_t Value, unsigned Base) {
    static const char Hex[] = "0123456789ABCDEF";
    char Buf[32];
    int Pos = sizeof Buf;
    do {
        Buf[--Pos] = Hex[Value % Base];
        Value /= Base;
    } while (Value != 0);
    return std::string(Buf + Pos, sizeof Buf - Pos);
}

// Precision is a minimum number of digits: "42" with 5 gives "00042". Pass the digits without a
// sign, or the zeros would land before it.
std::string ZeroPad(std::string Text, int Precision) {
    if (Precision > 0 && static_cast<int>(Text.size()) < Precision)
        Text.insert(0, Precision - Text.size(), '0');
    return Text;
}

// snprintf cuts the text at 511 characters. The largest double has 309 digits before the point, so
// even with a sign that takes a precision above 200.
std::string Fixed(double Value, int Precision) {
    char Buf[512];
    std::snprintf(Buf, sizeof Buf, "%.*f", Precision, Value);
    return Buf;
}

std::string Grouped(double Value, int Precision) {
    std::string Text = Fixed(Value, Precision);
    size_t Start = (Text[0] == '-') ? 1 : 0;
    size_t End = Text.find('.');
    if (End == std::string::npos) End = Text.size();
    // Goes from right to left so that the positions still to come stay valid: "-1234567.50" has
    // End 8 and gets commas at 5 and then 2, giving "-1,234,567.50". The three letters of "inf"
    // and "nan" are too short to get one.
    for (size_t i = End; i > Start + 3; i -= 3) Text.insert(i - 3, 1, ',');
    return Text;
}

}  // namespace

std::string FormatArgs(std::string_view Fmt, const TFormatArg* Args, size_t Count) {
    std::string Out;
    size_t Next = 0;
    auto Take = [&]() -> const TFormatArg& {
        if (Next >= Count) Invalid(Fmt);
        return Args[Next++];
    };
    // Reads the value of a '*'; an argument that is not an integer is refused.
    auto TakeInt = [&]() -> int {
        const TFormatArg& A = Take();
        if (A.kind() == TFormatArg::Kind::Signed) return static_cast<int>(A.AsSigned());
        if (A.kind() == TFormatArg::Kind::Unsigned) return static_cast<int>(A.AsUnsigned());
        Invalid(Fmt);
    };

    for (size_t i = 0; i < Fmt.size(); ++i) {
        char C = Fmt[i];
        if (C != '%') {
            Out += C;
            continue;
        }
        if (++i >= Fmt.size()) Invalid(Fmt);
        if (Fmt[i] == '%') {
            Out += '%';
            continue;
        }
        // "%" ["-"] [width | "*"] ["." (precision | "*")] type
        bool LeftAlign = false;
        // -1 stands for not given. A negative number taken through '*' has the same effect.
        int Width = -1, Precision = -1;
        if (Fmt[i] == '-') {
            LeftAlign = true;
            ++i;
        }
        // Leaves Target alone when neither '*' nor a digit follows, so a missing width stays -1
        // and a bare "." keeps the precision 0 set before the call.
        auto Number = [&](int& Target) {
            if (i < Fmt.size() && Fmt[i] == '*') {
                Target = TakeInt();
                ++i;
                return;
            }
            if (i < Fmt.size() && Fmt[i] >= '0' && Fmt[i] <= '9') {
                Target = 0;
                while (i < Fmt.size() && Fmt[i] >= '0' && Fmt[i] <= '9')
                    Target = Target * 10 + (Fmt[i++] - '0');
            }
        };
        Number(Width);
        if (i < Fmt.size() && Fmt[i] == '.') {
            ++i;
            Precision = 0;
            Number(Precision);
        }
        if (i >= Fmt.size()) Invalid(Fmt);

        std::string Field;
        char Type = static_cast<char>(Fmt[i] | 0x20);  // the letters are case-insensitive
        // Taken after the '*' arguments: "%*.*f" uses up width, precision and value in that order.
        const TFormatArg& A = Take();
        using K = TFormatArg::Kind;
        switch (Type) {
            case 'd':
            case 'u':
                if (A.kind() == K::Signed && Type == 'd') {
                    int64_t V = A.AsSigned();
                    // Negated as unsigned because the magnitude of the lowest int64_t,
                    // 9223372036854775808, does not fit the signed type.
                    uint64_t Magnitude = V < 0 ? 0 - static_cast<uint64_t>(V) : static_cast<uint64_t>(V);
                    Field = (V < 0 ? "-" : "") + ZeroPad(Digits(Magnitude, 10), Precision);
                } else if (A.kind() == K::Signed || A.kind() == K::Unsigned) {
                    uint64_t V = A.AsUnsigned();
                    // Keeps the bits of the argument's own type, so a 32-bit -1 prints as
                    // 4294967295. At 64 bits the shift would be undefined, and there is nothing to
                    // mask.
                    if (A.kind() == K::Signed && A.Bits() < 64) V &= (uint64_t{1} << A.Bits()) - 1;
                    Field = ZeroPad(Digits(V, 10), Precision);
                } else {
                    Invalid(Fmt);
                }
                break;
            case 'x':
                if (A.kind() == K::Signed || A.kind() == K::Unsigned) {
                    uint64_t V = A.AsUnsigned();
                    // A negative value prints in the width of its own type.
                    if (A.kind() == K::Signed && A.Bits() < 64) V &= (uint64_t{1} << A.Bits()) - 1;
                    Field = ZeroPad(Digits(V, 16), Precision);
                } else {
                    Invalid(Fmt);
                }
                break;
            case 'f':
            case 'e':
            case 'g':
            case 'n': {
                double V;
                // Integers are not converted: "%f" with an integer argument throws.
                if (A.kind() == K::Float)
                    V = A.AsFloat();
                else
                    Invalid(Fmt);
                if (Type == 'f') {
                    Field = Fixed(V, Precision < 0 ? 2 : Precision);
                } else if (Type == 'n') {
                    Field = Grouped(V, Precision < 0 ? 2 : Precision);
                } else {
                    char Buf[512];
                    // The precision counts digits after the point for 'e' but significant digits
                    // for 'g'. The exponent letter is a capital whatever the case of the type
                    // letter.
                    std::snprintf(Buf, sizeof Buf, Type == 'e' ? "%.*E" : "%.*G",
                                  Precision < 0 ? 15 : Precision, V);
                    Field = Buf;
                }
                break;
            }
            case 's':
                if (A.kind() != K::Text) Invalid(Fmt);
                Field = A.AsText();
                // For text the precision is a maximum, counted in bytes: "%.3s" of "abcdef" gives
                // "abc".
                if (Precision >= 0 && Field.size() > static_cast<size_t>(Precision)) Field.resize(Precision);
                break;
            case 'p':
                if (A.kind() != K::Pointer) Invalid(Fmt);
                Field = ZeroPad(Digits(reinterpret_cast<uintptr_t>(A.AsPointer()), 16), sizeof(void*) * 2);
                break;
            default:
                Invalid(Fmt);
        }
        // The width is a minimum and never cuts: "%5d" of 42 puts three spaces before it, "%-5d"
        // after it.
        if (Width > 0 && static_cast<int>(Field.size()) < Width) {
            if (LeftAlign)
                Field.append(Width - Field.size(), ' ');
            else
                Field.insert(0, Width - Field.size(), ' ');
        }
        Out += Field;
    }
    return Out;
}

}  // namespace corvane
