// The window of items a pool's threads may run ahead of delivery.
#include "lanes/delivery_window.h"

namespace Vell {

// A worker whose item lies too far ahead records it under the lock and sleeps on its own event;
// each delivery then raises just the workers whose recorded item now fits.
CDeliveryWindow::CDeliveryWindow(uint32_t threads, uint32_t window)
    : waits_for_(threads, NONE), window_(window ? window : 1) {
    for (uint32_t w = 0; w < threads; ++w)
        moved_.emplace_back(false);
}

bool CDeliveryWindow::WaitForRoom(uint32_t worker, uint32_t index) {
    for (;;) {
        {
            CMutexLock guard(lock_);
            if (Stopped())
                return false;
            // With a window of 2 and 3 items delivered, items up to index 4 pass.
            if (index < delivered_ + window_)
                return true;
            waits_for_[worker] = index;
            // Reset under the lock that raisers also take, so a delivery or stop coming after the
            // checks above still ends the wait below.
            moved_[worker].Reset();
        }
        moved_[worker].Wait();
    }
}

void CDeliveryWindow::Delivered(uint32_t index) {
    CMutexLock guard(lock_);
    delivered_ = index + 1;
    for (uint32_t w = 0; w < waits_for_.size(); ++w)
        if (waits_for_[w] < delivered_ + window_) {
            waits_for_[w] = NONE;
            moved_[w].Raise();
        }
}

void CDeliveryWindow::Stop() {
    CMutexLock guard(lock_);
    stopped_.store(true, std::memory_order_release);
    for (CEvent& e : moved_)
        e.Raise();
}

} // namespace Vell
