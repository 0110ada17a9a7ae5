// The registered thread-exit cleanups.
#include "runtime/thread_exit.h"

#include <atomic>

namespace Vell {

namespace {

// Constant-initialised, so registering works before any other static object exists.
std::atomic<ThreadExitCleanup> cleanups[THREAD_EXIT_SLOTS];

} // namespace

void SetThreadExitCleanup(ThreadExitSlot slot, ThreadExitCleanup cleanup) noexcept {
    if (slot < THREAD_EXIT_SLOTS)
        cleanups[slot].store(cleanup, std::memory_order_release);
}

void ThreadExitHook() noexcept {
    for (auto& slot : cleanups) {
        ThreadExitCleanup cleanup = slot.load(std::memory_order_acquire);
        if (!cleanup)
            continue;
        try {
            cleanup();
        } catch (...) {
        }
    }
}

} // namespace Vell
