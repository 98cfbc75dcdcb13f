/*
 * Keeps one process-wide table from identifiers to cell pointers behind a single mutex, which
 * registration, removal, lookup and the signature all take. The host owns the cells; the signature
 * reads through every registered pointer, so a cell must be unregistered before it is destroyed.
 */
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
    // Registering an identifier again replaces its pointer.
    Cells()[Identifier] = &Cell;
    return true;
}

void unregister_live_cell(int32_t Identifier) {
    std::lock_guard Guard(CellLock());
    Cells().erase(Identifier);
}

uint64_t LiveCellsSignature() {
    std::lock_guard Guard(CellLock());
    uint64_t Signature = 1469598103934665603ull;  // FNV-1a over identifiers and values
    auto Mix = [&](uint32_t Value) {
        for (int Byte = 0; Byte < 4; ++Byte) {
            Signature ^= (Value >> (8 * Byte)) & 0xFF;
            Signature *= 1099511628211ull;
        }
    };
    // The map runs in ascending identifier order, so the order of registration does not affect the
    // result.
    for (const auto& [Identifier, Cell] : Cells()) {
        Mix(static_cast<uint32_t>(Identifier));
        Mix(static_cast<uint32_t>(Cell->load(std::memory_order_relaxed)));
    }
    return Signature;
}

TLiveCell* FindLiveCell(int32_t Identifier) {
    std::lock_guard Guard(CellLock());
    auto It = Cells().find(Identifier);
    return It == Cells().end() ? nullptr : It->second;
}

}  // namespace corvane
