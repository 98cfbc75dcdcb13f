// Live parameter cells: integers owned by the host that the picture filters
// read on every picture, so that a host can change a filter while it plays.
//
// A cell is registered under a non-zero identifier, which a filter text then
// names ("nativeeq=0:0:1:2" reads brightness from cell 1 and contrast from
// cell 2). A filter looks its cells up when its chain is configured and keeps
// them: a cell must outlive every chain that uses it, so unregister a cell
// only after the chains that name it are gone. Hosts write cells from any
// thread; a picture uses the values read at its start.
#pragma once

#include <corvane/VideoFilters.h>

#include <atomic>
#include <cstdint>

namespace corvane {

// register_live_cell and unregister_live_cell: corvane/VideoFilters.h.
// The cell registered under Identifier, or null.
TLiveCell* FindLiveCell(int32_t Identifier);
// A value that changes when any registered cell changes its value (or cells come or go).
uint64_t LiveCellsSignature();

}  // namespace corvane
