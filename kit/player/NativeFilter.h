// The kit's own picture filters, "nativeeq" (brightness and contrast of the
// luma plane) and "nativehue" (hue and saturation of the chroma planes).
//
// The filter library cannot take filters from outside, so these run as a stage
// of the kit's own between library graphs (PictureFilters.h). A filter is
// written in a filter text like a library filter, "nativeeq=P1:P2:ID1:ID2":
// each field is optional; P1 and P2 are the starting values of the two
// parameters, ID1 and ID2 identifiers of live cells (LiveCells.h) that then
// hold them (0 or absent: the filter's own cell). Parameters range from -100
// to 100; a value outside is clamped, written back into its cell and logged.
#pragma once

#include <corvane/Component.h>

#include <cstdint>
#include <memory>
#include <string>

#include "base/LibAV.h"
#include "player/LiveCells.h"

namespace corvane {

class TNativeFilter : public TObject {
  public:
    // The pixel formats the filters take, in this order, ended by AV_PIX_FMT_NONE.
    static const AVPixelFormat AcceptedFormats[];
    static bool Accepts(AVPixelFormat Format);

    // Whether a filter name (with or without an "@instance" suffix) is one of the kit's own.
    static bool IsNativeFilterName(const std::string& Name);
    // A new filter for the name, or null when it is not one of the kit's own.
    static std::unique_ptr<TNativeFilter> Create(const std::string& Name);

    const char* FilterName() const { return FFilterName; }
    const char* Description() const { return FDescription; }

    // Reads the argument text (unescaped). 0, or AVERROR(EINVAL) with the reason in ErrorText.
    int Init(const std::string& Args, std::string& ErrorText);
    // Filters a picture in one of AcceptedFormats in place; a picture whose
    // buffers are shared is copied first. 0 or a library error code.
    int FilterFrame(AVFrame* Frame);

    // The current values of both parameters (after clamping).
    int Parameter1() const { return FCell1->load(std::memory_order_relaxed); }
    int Parameter2() const { return FCell2->load(std::memory_order_relaxed); }

  protected:
    TNativeFilter(const char* FilterName, const char* Description, const char* Name1, const char* Name2);
    // Whether the pixel function runs for these starting values and cells.
    virtual bool Installs(int Value1, int Value2, bool LiveCells) const = 0;
    // Changes the writable picture for parameter values that are not both 0.
    virtual void Process(AVFrame* Frame, int Value1, int Value2, int HShift, int VShift) = 0;

  private:
    int Clamped(TLiveCell& Cell, const char* Name);
    void LogValues(int Value1, int Value2) const;

    const char* FFilterName;
    const char* FDescription;
    const char* FName1;
    const char* FName2;
    TLiveCell FOwn1{0}, FOwn2{0};
    TLiveCell* FCell1 = &FOwn1;
    TLiveCell* FCell2 = &FOwn2;
    int FLogged1 = 0, FLogged2 = 0;
    bool FInstalled = false;
};

}  // namespace corvane
