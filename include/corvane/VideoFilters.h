// The kit's own picture filters and their live parameter cells.
//
// "nativeeq" (brightness and contrast of the luma plane) and "nativehue" (hue
// and saturation of the chroma planes) can be named in the player's
// VideoFilters text like any filter of the libraries: "nativeeq=B:C:ID1:ID2"
// and "nativehue=H:S:ID1:ID2", each value from -100 to 100. ID1 and ID2, when
// not 0, name live parameter cells that the filter reads on every picture, so
// that a host changes the picture while it plays without rebuilding the chain.
//
// A cell is an integer owned by the host and registered under a non-zero
// identifier. A filter looks its cells up when its chain is configured and
// keeps them: a cell must outlive every chain that uses it, so unregister a
// cell only after the chains that name it are gone (the player stopped or its
// filters changed). Hosts write cells from any thread.
#pragma once

#include <corvane/Export.h>

#include <atomic>
#include <cstdint>

namespace corvane {

/// A live parameter cell.
using TLiveCell = std::atomic<int32_t>;

/// Registers Cell under Identifier (a cell registered under the same
/// identifier before is replaced). False, and nothing registered, for identifier 0.
CORVANE_EXPORT bool register_live_cell(int32_t Identifier, TLiveCell& Cell);
/// Forgets the cell of Identifier; nothing happens when none is registered.
CORVANE_EXPORT void unregister_live_cell(int32_t Identifier);

/// Makes "nativeeq" available to filter texts: true (the kit runs it as a
/// stage of its own beside the libraries' filters; Silent changes nothing).
CORVANE_EXPORT bool register_eq_filter(bool Silent);
/// The equalizer's luma transform of a Width x Height plane, from Source into
/// Target (they may be the same), for brightness and contrast in -100..100:
/// what "nativeeq" does to every picture, for hosts that brighten a part of one.
CORVANE_EXPORT void EqLumaTransform(const uint8_t* Source, int SourceStride, uint8_t* Target,
                                    int TargetStride, int Width, int Height, int Brightness, int Contrast);
/// Makes "nativehue" available to filter texts: true, as register_eq_filter.
CORVANE_EXPORT bool register_hue_filter(bool Silent);

}  // namespace corvane
