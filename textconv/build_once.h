// Internal to textconv/: a lane table built at most once per process, on first need, under the
// lock its codec holds, and read without a lock afterwards. Building waits until enough data
// has asked for it, since below that iconv alone is quicker than building.
#pragma once

#include "runtime/sync.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace Vell::IMPL {

template <class Table> class CBuildOnce {
public:
    // The table, built now by `build()` (a unique_ptr, null when the table cannot be had) if
    // not yet; null when building gave none. `build` runs at most once however many threads ask.
    template <class Build> const Table* Get(CMutex& lock, Build&& build) {
        if (!built.load(std::memory_order_acquire)) {
            CMutexLock guard(lock);
            if (!built.load(std::memory_order_relaxed)) {
                table = build();
                built.store(true, std::memory_order_release);
            }
        }
        return table.get();
    }

    // The table when worth using for `size` more items: once built always; before that, only
    // when the items asked about so far (this call's included) reach `threshold`.
    template <class Build>
    const Table* GetFor(uint32_t size, uint64_t threshold, CMutex& lock, Build&& build) {
        if (!built.load(std::memory_order_acquire) &&
            seen.fetch_add(size, std::memory_order_relaxed) + size < threshold)
            return nullptr;
        return Get(lock, build);
    }

private:
    std::atomic<bool> built{false};
    std::atomic<uint64_t> seen{0};
    std::unique_ptr<Table> table;
};

} // namespace Vell::IMPL
