// The journal checksum: 64-bit xxHash over 32-byte stripes, and a range of a file read into it.
#include "fs/journal_sum.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace Vell {

namespace {

constexpr uint64_t P1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t P2 = 0xC2B2AE3D27D4EB4Full;
constexpr uint64_t P3 = 0x165667B19E3779F9ull;
constexpr uint64_t P4 = 0x85EBCA77C2B2AE63ull;
constexpr uint64_t P5 = 0x27D4EB2F165667C5ull;
constexpr size_t READ_CHUNK = 1u << 17;

uint64_t rotl(uint64_t x, int r) {
    return (x << r) | (x >> (64 - r));
}

uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v); // little-endian on every supported host
    return v;
}

uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

uint64_t mix(uint64_t acc, uint64_t input) {
    return rotl(acc + input * P2, 31) * P1;
}

uint64_t merge(uint64_t h, uint64_t lane) {
    return (h ^ mix(0, lane)) * P1 + P4;
}

void stripe(uint64_t* lanes, const uint8_t* p) {
    for (int i = 0; i < 4; ++i)
        lanes[i] = mix(lanes[i], load64(p + 8 * i));
}

} // namespace

void CJournalSum::Add(const void* data, size_t n) noexcept {
    const auto* p = static_cast<const uint8_t*>(data);
    total += n;
    if (used + n < sizeof held) {
        std::memcpy(held + used, p, n);
        used += n;
        return;
    }
    if (used) {
        const size_t fill = sizeof held - used;
        std::memcpy(held + used, p, fill);
        stripe(lanes, held);
        p += fill;
        n -= fill;
        used = 0;
    }
    for (; n >= 32; p += 32, n -= 32)
        stripe(lanes, p);
    std::memcpy(held, p, n);
    used = n;
}

uint64_t CJournalSum::Value() const noexcept {
    uint64_t h;
    if (total >= 32) {
        h = rotl(lanes[0], 1) + rotl(lanes[1], 7) + rotl(lanes[2], 12) + rotl(lanes[3], 18);
        for (uint64_t lane : lanes)
            h = merge(h, lane);
    } else {
        h = P5; // the lanes were never used
    }
    h += total;
    const uint8_t* p = held;
    size_t n = used;
    for (; n >= 8; p += 8, n -= 8)
        h = rotl(h ^ mix(0, load64(p)), 27) * P1 + P4;
    if (n >= 4) {
        h = rotl(h ^ (uint64_t(load32(p)) * P1), 23) * P2 + P3;
        p += 4;
        n -= 4;
    }
    for (; n > 0; ++p, --n)
        h = rotl(h ^ (*p * P5), 11) * P1;
    h ^= h >> 33;
    h *= P2;
    h ^= h >> 29;
    h *= P3;
    h ^= h >> 32;
    return h;
}

bool SumFileRange(int fd, uint64_t at, uint64_t size, CJournalSum& sum) {
    std::unique_ptr<uint8_t[]> buf(new uint8_t[READ_CHUNK]);
    while (size > 0) {
        const size_t want = size_t(size < READ_CHUNK ? size : READ_CHUNK);
        const ssize_t got = pread(fd, buf.get(), want, off_t(at));
        if (got <= 0) {
            if (got == 0)
                errno = EIO;
            return false;
        }
        sum.Add(buf.get(), size_t(got));
        at += uint64_t(got);
        size -= uint64_t(got);
    }
    return true;
}

} // namespace Vell
