// The memory kept free behind every large allocation. The regex engine ends the process when one
// of its own small allocations fails, so a large text block, or another pool thread, that would
// take the last of the memory is refused instead, where a limit on the address space or on
// committed memory makes such a refusal possible. Used by the buffers and the thread pool.
#pragma once

#include <cstddef>

namespace Vell {

// The room a pool thread takes beside its work: its stack and the allocator's arena for it.
size_t ThreadRoom() noexcept;

// Whether `bytes` more could be had now with the headroom still free after them. Always true
// for fewer than a large block's bytes.
bool LeavesHeadroom(size_t bytes) noexcept;

} // namespace Vell
