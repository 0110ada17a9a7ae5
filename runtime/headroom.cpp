// The headroom probe: a mapping of the size asked for plus the headroom, made and let go at
// once. It touches no page, so it costs two system calls and no memory.
#include "runtime/headroom.h"

#include <pthread.h>
#include <sys/mman.h>

namespace Vell {

namespace {

constexpr size_t LARGE_BLOCK = size_t(1) << 20;
constexpr size_t HEADROOM = size_t(64) << 20;
// What the allocator reserves for the arena of a thread that allocates.
constexpr size_t ARENA = size_t(64) << 20;

} // namespace

size_t ThreadRoom() noexcept {
    size_t stack = size_t(8) << 20;
    pthread_attr_t attr;
    if (pthread_getattr_default_np(&attr) == 0) {
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
    }
    return stack + ARENA;
}

bool LeavesHeadroom(size_t bytes) noexcept {
    if (bytes < LARGE_BLOCK)
        return true;
    void* p = mmap(nullptr, bytes + HEADROOM, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED)
        return false;
    munmap(p, bytes + HEADROOM);
    return true;
}

} // namespace Vell
