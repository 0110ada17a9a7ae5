// CMappedRange: a mapping of a file that may shrink while it is read. A mapped page past the
// file's new end raises SIGBUS; while the range is registered, the fault handlers mend such a
// fault instead of ending the process: the rest of the range becomes zero pages and the range
// is marked cut, so the reader goes on and learns from Cut() that what it read is not the file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Vell {

class CMappedRange {
public:
    // Registers [begin, begin + bytes); a few ranges at most are registered at once.
    CMappedRange(const void* begin, size_t bytes) noexcept;
    ~CMappedRange();
    CMappedRange(const CMappedRange&) = delete;
    CMappedRange& operator=(const CMappedRange&) = delete;

    // False when every place was taken: the range must then not be read.
    bool Registered() const noexcept { return slot_ >= 0; }
    // A read found the file shorter than the range.
    bool Cut() const noexcept;

private:
    int slot_ = -1;
};

namespace IMPL {

// For the fault handlers: mends a SIGBUS at `address` inside a registered range; false for any
// other address or when the zero pages cannot be mapped.
bool MendMappedFault(uintptr_t address) noexcept;

} // namespace IMPL

} // namespace Vell
