// The registered mapped ranges, in a fixed table the signal handlers can read without locks.
#include "runtime/mapped_range.h"

#include <atomic>
#include <sys/mman.h>
#include <unistd.h>

namespace Vell {

namespace {

struct Slot {
    std::atomic<uintptr_t> begin{0}; // 0: free, CLAIMED: being filled in
    std::atomic<uintptr_t> end{0};
    std::atomic<bool> cut{false};
};

constexpr int SLOTS = 4;
constexpr uintptr_t CLAIMED = 1;
// Read once a range is registered, so that the handlers ask the system nothing more.
std::atomic<uintptr_t> page_size{0};
Slot slots[SLOTS];

} // namespace

CMappedRange::CMappedRange(const void* begin, size_t bytes) noexcept {
    const uintptr_t at = reinterpret_cast<uintptr_t>(begin);
    if (at == 0 || bytes == 0)
        return;
    if (page_size.load() == 0)
        page_size.store(uintptr_t(sysconf(_SC_PAGESIZE)));
    for (int i = 0; i < SLOTS; ++i) {
        uintptr_t expected = 0;
        if (!slots[i].begin.compare_exchange_strong(expected, CLAIMED))
            continue;
        // The begin goes in last: a handler that sees it sees the whole range.
        slots[i].cut.store(false);
        slots[i].end.store(at + bytes);
        slots[i].begin.store(at);
        slot_ = i;
        return;
    }
}

CMappedRange::~CMappedRange() {
    if (slot_ >= 0)
        slots[slot_].begin.store(0);
}

bool CMappedRange::Cut() const noexcept {
    return slot_ >= 0 && slots[slot_].cut.load();
}

namespace IMPL {

bool MendMappedFault(uintptr_t address) noexcept {
    const uintptr_t page = page_size.load();
    for (Slot& slot : slots) {
        const uintptr_t begin = slot.begin.load();
        const uintptr_t end = slot.end.load();
        if (begin <= CLAIMED || address < begin || address >= end)
            continue;
        const uintptr_t from = address & ~(page - 1);
        if (mmap(reinterpret_cast<void*>(from), end - from, PROT_READ,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED)
            return false;
        slot.cut.store(true);
        return true;
    }
    return false;
}

} // namespace IMPL

} // namespace Vell
