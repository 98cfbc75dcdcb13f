#include "player/LiveCells.h"

#include <map>
#include <mutex>

namespace corvane {
namespace {

std::mutex& CellLock() {
    static std::mutex Lock;
    return Lock;
}

std::map<int32_t, TLiveCell*>& Cells() {
    static std::map<int32_t, TLiveCell*> Table;
    return Table;
}

}  // namespace

bool register_live_cell(int32_t Identifier, TLiveCell& Cell) {
    if (Identifier == 0) return false;
    std::lock_guard Guard(CellLock());
    Cells()[Identifier] = &Cell;
    return true;
}

void unregister_live_cell(int32_t Identifier) {
    std::lock_guard Guard(CellLock());
    Cells().erase(Identifier);
}

TLiveCell* FindLiveCell(int32_t Identifier) {
    std::lock_guard Guard(CellLock());
    auto It = Cells().find(Identifier);
    return It == Cells().end() ? nullptr : It->second;
}

}  // namespace corvane
