// The cleanups a thread of the runtime's thread class runs as it ends.
//
// Per-thread caches live in upper layers (the regex search, the converters); each registers
// its cleanup here when it first creates a cache, so the runtime never depends on them.
// ThreadExitHook runs the registered cleanups in slot order and swallows their failures.
#pragma once

#include <cstdint>

namespace Vell {

// Fixed places, run in this order.
enum ThreadExitSlot : uint32_t {
    THREAD_EXIT_NARROW_REGEX = 0,
    THREAD_EXIT_WIDE_REGEX = 1,
    THREAD_EXIT_CONVERTER = 2,
    THREAD_EXIT_SLOTS = 3
};

using ThreadExitCleanup = void (*)();

// Puts `cleanup` into `slot`, replacing what was there (null empties it). Safe from any thread
// and during static initialisation.
void SetThreadExitCleanup(ThreadExitSlot slot, ThreadExitCleanup cleanup) noexcept;

// Frees the calling thread's per-thread caches: runs every registered cleanup in slot order,
// each inside a catch-all. Called by a runtime thread as it ends; the main thread never calls it.
void ThreadExitHook() noexcept;

} // namespace Vell
