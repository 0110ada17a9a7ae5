// The read-only private mapping behind CFileMap.
#include "fs/file_map.h"

#include <new>
#include <sys/mman.h>
#include <unistd.h>

namespace Vell {

// Maps part of a file and hands it out through View. When mapping or registering fails nothing is
// thrown: base_ is left unset, and View then gives an empty buffer.
CFileMap::CFileMap(int fd, uint64_t offset, uint32_t bytes) noexcept {
    if (bytes == 0)
        return;
    const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
    // mmap needs a page-aligned offset: with 4096-byte pages, offset 5000 maps from 4096 and lead_
    // is 904.
    const uint64_t start = offset & ~(page - 1);
    const size_t length = size_t(offset - start) + bytes;
    void* base = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, off_t(start));
    if (base == MAP_FAILED)
        return;
    range_.reset(new (std::nothrow) CMappedRange(base, length));
    if (!range_ || !range_->Registered()) {
        range_.reset();
        munmap(base, length);
        return;
    }
    // Read once, front to back.
    madvise(base, length, MADV_SEQUENTIAL);
    base_ = base;
    length_ = length;
    lead_ = uint32_t(offset - start);
    bytes_ = bytes;
}

CFileMap::~CFileMap() {
    if (!base_)
        return;
    // The range goes before its addresses are unmapped, as on the constructor's failure path.
    range_.reset();
    munmap(base_, length_);
}

bbuffer CFileMap::View() const {
    if (!base_)
        return bbuffer();
    return wrap(static_cast<const uint8_t*>(base_) + lead_, bytes_);
}

} // namespace Vell
