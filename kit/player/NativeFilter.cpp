/*
 * Holds what the kit's picture filters share: finding one by name, reading its arguments, and
 * limiting its two parameters before a subclass changes the pixels in Process. Init comes first:
 * it points FCell1 and FCell2 at the filter's own cells or at registered live ones, and fixes
 * FInstalled. FilterFrame then reads both cells anew for each picture, so a host's write shows
 * from the next picture on.
 */
#include "player/NativeFilter.h"

#include <corvane/FFLog.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/AVUtilStubs.h"
#include "base/MyUtils.h"
#include "player/vf_eq.h"
#include "player/vf_hue.h"

namespace corvane {
namespace {

std::string Trimmed(const std::string& Text) {
    const size_t First = Text.find_first_not_of(" \t\r\n");
    if (First == std::string::npos) return {};
    return Text.substr(First, Text.find_last_not_of(" \t\r\n") - First + 1);
}

// A decimal 32-bit integer with an optional sign; false when the text is not one.
bool ToInteger(const std::string& Text, int32_t& Value) {
    if (Text.empty()) return false;
    size_t I = (Text[0] == '-' || Text[0] == '+') ? 1 : 0;
    if (I == Text.size()) return false;
    for (size_t J = I; J < Text.size(); ++J)
        if (!std::isdigit(static_cast<unsigned char>(Text[J]))) return false;
    // strtoll reports overflow through errno and leaves it alone on success, so an old ERANGE
    // would reject a good number. A text such as 2147483648 fits long long and is refused by the
    // range check instead.
    errno = 0;
    const long long V = std::strtoll(Text.c_str(), nullptr, 10);
    if (errno == ERANGE || V < INT32_MIN || V > INT32_MAX) return false;
    Value = static_cast<int32_t>(V);
    return true;
}

std::string BaseName(const std::string& Name) {
    return Name.substr(0, Name.find('@'));
}

}  // namespace

// The terminator must stay last: Accepts stops at it, and the graph builder finds the end of the
// list by it.
const AVPixelFormat TNativeFilter::AcceptedFormats[] = {
    AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV420P,  AV_PIX_FMT_YUV411P,
    AV_PIX_FMT_YUV410P, AV_PIX_FMT_YUV440P, AV_PIX_FMT_YUVA420P, AV_PIX_FMT_NONE};

bool TNativeFilter::Accepts(AVPixelFormat Format) {
    for (const AVPixelFormat* F = AcceptedFormats; *F != AV_PIX_FMT_NONE; ++F)
        if (*F == Format) return true;
    return false;
}

bool TNativeFilter::IsNativeFilterName(const std::string& Name) {
    const std::string Base = BaseName(Name);
    return Base == "nativeeq" || Base == "nativehue";
}

// Must know the same names as IsNativeFilterName, because the chain setup calls Init on the result
// straight away.
std::unique_ptr<TNativeFilter> TNativeFilter::Create(const std::string& Name) {
    const std::string Base = BaseName(Name);
    if (Base == "nativeeq") return std::make_unique<TNativeEq>();
    if (Base == "nativehue") return std::make_unique<TNativeHue>();
    return nullptr;
}

TNativeFilter::TNativeFilter(const char* FilterName, const char* Description, const char* Name1,
                             const char* Name2)
    : FFilterName(FilterName), FDescription(Description), FName1(Name1), FName2(Name2) {}

int TNativeFilter::Init(const std::string& Args, std::string& ErrorText) {
    FCell1 = &FOwn1;
    FCell2 = &FOwn2;
    FOwn1 = 0;
    FOwn2 = 0;
    bool LiveCells = false;
    if (!Args.empty()) {
        // p1:p2:id1:id2; the last field is the rest of the text.
        std::string Rest = Args;
        std::string Fields[4];
        for (int I = 0; I < 3; ++I) Fields[I] = Trimmed(SplitAt(Rest, ":", true));
        // With a fifth field, as in "1:2:3:4:5", this one holds "4:5" and is refused as a number.
        Fields[3] = Trimmed(Rest);
        int32_t Values[4] = {0, 0, 0, 0};
        for (int I = 0; I < 4; ++I) {
            // An empty field is valid and leaves its value at 0.
            if (Fields[I].empty() || ToInteger(Fields[I], Values[I])) continue;
            const std::string Reason = Format("'%s' is not a valid integer value", Fields[I]);
            FFLogger()->LogFmt(this, llError, "failed to parsing parameters: %s", Reason);
            ErrorText = Format("%s: failed to parsing parameters: %s", FFilterName, Reason);
            return AVERROR(EINVAL);
        }
        // Starting values go into the filter's own cells only. Where a live cell is named as well,
        // the pointer moves to that cell below and its present value counts instead.
        if (!Fields[0].empty()) FOwn1 = Values[0];
        if (!Fields[1].empty()) FOwn2 = Values[1];
        TLiveCell** Targets[2] = {&FCell1, &FCell2};
        for (int I = 0; I < 2; ++I) {
            const int32_t Id = Values[2 + I];
            if (Id == 0) continue;
            TLiveCell* Cell = FindLiveCell(Id);
            if (!Cell) {
                ErrorText =
                    Format("%s: no live parameter cell is registered with identifier %d", FFilterName, Id);
                FFLogger()->Log(this, llError, ErrorText);
                return AVERROR(EINVAL);
            }
            *Targets[I] = Cell;
            LiveCells = true;
        }
    }
    const int Value1 = Clamped(*FCell1, FName1);
    const int Value2 = Clamped(*FCell2, FName2);
    FLogged1 = Value1;
    FLogged2 = Value2;
    LogValues(Value1, Value2);
    // Decided once, from the starting values and whether a live cell is in use. When false,
    // FilterFrame passes pictures unchanged until Init runs again, whatever the cells hold later.
    FInstalled = Installs(Value1, Value2, LiveCells);
    return 0;
}

int TNativeFilter::Clamped(TLiveCell& Cell, const char* Name) {
    int32_t Value = Cell.load(std::memory_order_relaxed);
    if (Value >= -100 && Value <= 100) return Value;
    const int32_t Limit = Value < -100 ? -100 : 100;
    // A host that wrote a new value meanwhile keeps it; this picture uses the limit.
    int32_t Expected = Value;
    // Writing the limit back also keeps the log short: a cell set to 150 becomes 100, so the next
    // picture reads a value in range and logs no error.
    Cell.compare_exchange_strong(Expected, Limit, std::memory_order_relaxed);
    FFLogger()->LogFmt(this, llError, "Invalid %s value %d, force to %d", Name, Value, Limit);
    return Limit;
}

void TNativeFilter::LogValues(int Value1, int Value2) const {
    FFLogger()->LogFmt(const_cast<TNativeFilter*>(this), llDebug, "%s:%d, %s:%d", FName1, Value1, FName2,
                       Value2);
}

int TNativeFilter::FilterFrame(AVFrame* Frame) {
    const int Value1 = Clamped(*FCell1, FName1);
    const int Value2 = Clamped(*FCell2, FName2);
    // Values are logged when they change, not for every picture.
    if (Value1 != FLogged1 || Value2 != FLogged2) {
        LogValues(Value1, Value2);
        FLogged1 = Value1;
        FLogged2 = Value2;
    }
    // Tested before the format and the copy, so a picture that needs no change costs no copy and
    // passes even in a format outside the accepted list.
    if (!FInstalled || (Value1 == 0 && Value2 == 0)) return 0;  // the picture passes unchanged
    const auto PixFmt = static_cast<AVPixelFormat>(Frame->format);
    if (!Accepts(PixFmt)) return AVERROR(EINVAL);
    // The decoder may still hold the picture as a reference: change a copy then.
    if (const int Ret = av::av_frame_make_writable(Frame); Ret < 0) return Ret;
    int HShift = 0, VShift = 0;
    // The shifts are powers of two by which the chroma planes are smaller: 4:2:0 gives 1 and 1,
    // 4:2:2 gives 1 and 0.
    av::av_pix_fmt_get_chroma_sub_sample(PixFmt, &HShift, &VShift);
    Process(Frame, Value1, Value2, HShift, VShift);
    return 0;
}

}  // namespace corvane
