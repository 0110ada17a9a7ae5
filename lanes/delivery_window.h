// CDeliveryWindow: holds the threads of an ordered pool (COrderedPool, items handed out one by
// one) at most a window of items ahead of the next item to be delivered, for work whose
// results wait in memory until they are delivered: what waits stays a few items large.
//
// Each thread waits on its own event, which only it resets, so no raise is lost to another
// thread's reset; it is raised only once the item that thread waits to begin fits.
#pragma once

#include "runtime/sync.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

namespace Vell {

class CDeliveryWindow {
public:
    // For pool threads numbered 0 to `threads` - 1; item i may begin once every item before
    // i - `window` + 1 is delivered (at least 1).
    CDeliveryWindow(uint32_t threads, uint32_t window);
    CDeliveryWindow(const CDeliveryWindow&) = delete;
    CDeliveryWindow& operator=(const CDeliveryWindow&) = delete;

    // On pool thread `worker`: true once item `index` fits, false once stopped (then it is to
    // be left undone).
    bool WaitForRoom(uint32_t worker, uint32_t index);
    // On the delivering thread: every item up to and including `index` is delivered.
    void Delivered(uint32_t index);
    // From any thread: every wait, now and later, returns false.
    void Stop();
    bool Stopped() const noexcept { return stopped_.load(std::memory_order_acquire); }

private:
    static constexpr uint32_t NONE = UINT32_MAX;
    CMutex lock_;
    std::deque<CEvent> moved_;
    std::vector<uint32_t> waits_for_; // the item each thread waits to begin, or NONE
    const uint32_t window_;
    uint32_t delivered_ = 0; // items delivered
    std::atomic<bool> stopped_{false};
};

} // namespace Vell
