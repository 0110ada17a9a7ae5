// CFileMap: bytes of an open regular file read through a private, read-only mapping of its
// cached pages rather than copied into fresh memory. A file cut short while it is mapped reads
// as zero bytes from its new end on, and Cut() then tells that the bytes are not the file.
#pragma once

#include "runtime/buffer.h"
#include "runtime/mapped_range.h"

#include <cstdint>
#include <memory>

namespace Vell {

class CFileMap {
public:
    // Maps `bytes` bytes of descriptor `fd` from `offset`. Mapped() is false when the system
    // refuses: the caller then reads the file.
    CFileMap(int fd, uint64_t offset, uint32_t bytes) noexcept;
    ~CFileMap();
    CFileMap(const CFileMap&) = delete;
    CFileMap& operator=(const CFileMap&) = delete;

    bool Mapped() const noexcept { return base_ != nullptr; }
    // The mapped bytes, borrowed: the buffer and its copies must not outlive the map.
    bbuffer View() const;
    bool Cut() const noexcept { return range_ && range_->Cut(); }
    // `p` points into the mapping.
    bool Holds(const void* p) const noexcept {
        const char* at = static_cast<const char*>(p);
        const char* base = static_cast<const char*>(base_);
        return base_ && at >= base && at < base + length_;
    }

private:
    void* base_ = nullptr;
    size_t length_ = 0;
    uint32_t lead_ = 0; // from the page boundary to `offset`
    uint32_t bytes_ = 0;
    std::unique_ptr<CMappedRange> range_;
};

} // namespace Vell
