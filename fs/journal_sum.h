// Internal to fs/: the checksum a sealed journal carries over its header and its whole body, so
// that a journal torn or damaged after it was sealed is never applied. It is the 64-bit xxHash
// (seed 0), fed in pieces. Anyone can compute it: it proves a journal whole, not who wrote it
// (that is the journal's owner, links and device, checked before it is applied).
#pragma once

#include <cstddef>
#include <cstdint>

namespace Vell {

class CJournalSum {
public:
    // Adds `n` bytes at `p` after those added before.
    void Add(const void* p, size_t n) noexcept;
    // The checksum of every byte added so far; more may still be added.
    uint64_t Value() const noexcept;

private:
    uint64_t lanes[4] = {0x60EA27EEADC0B5D6ull, 0xC2B2AE3D27D4EB4Full, 0, 0x61C8864E7A143579ull};
    uint64_t total = 0;
    uint8_t held[32] = {};
    size_t used = 0; // bytes of `held` not yet taken by the lanes
};

// The checksum of the `size` bytes at `at` of the file `fd` after those `sum` holds; false when
// the file ends before them or cannot be read.
bool SumFileRange(int fd, uint64_t at, uint64_t size, CJournalSum& sum);

} // namespace Vell
