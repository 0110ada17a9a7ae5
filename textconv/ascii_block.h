// Internal to textconv/: the ASCII steps shared by the UTF-8 and double-byte converters.
#pragma once

#include <cstddef>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Vell::IMPL {

// Widens the 16 bytes at p + i (the caller checks that they exist) into o, then moves i and o
// past the leading ASCII bytes. True when all 16 were ASCII, so the caller can take the next
// block at once; otherwise the units written after the first other byte are scratch.
inline bool widen_ascii_block(const uint8_t* p, size_t& i, char16_t*& o) {
#if defined(__SSE2__)
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i zero = _mm_setzero_si128();
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(bytes, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), _mm_unpackhi_epi8(bytes, zero));
    const int high = _mm_movemask_epi8(bytes);
    if (high == 0) {
        o += 16;
        i += 16;
        return true;
    }
    const int ascii = __builtin_ctz(unsigned(high));
    o += ascii;
    i += size_t(ascii);
#else
    (void)p;
    (void)i;
    (void)o;
#endif
    return false;
}

// Narrows the 8 units at p + i (the caller checks that they exist) into o, then moves i and o
// past the leading ASCII units. True when all 8 were ASCII; otherwise the bytes written after
// the first other unit are scratch.
inline bool narrow_ascii_block(const char16_t* p, size_t& i, uint8_t*& o) {
#if defined(__SSE2__)
    __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(units, units));
    const __m128i high = _mm_and_si128(units, _mm_set1_epi16(int16_t(0xFF80)));
    const unsigned ascii_mask =
        unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())));
    if (ascii_mask == 0xFFFF) {
        o += 8;
        i += 8;
        return true;
    }
    const int ascii = __builtin_ctz(~ascii_mask) / 2;
    o += ascii;
    i += size_t(ascii);
#else
    (void)p;
    (void)i;
    (void)o;
#endif
    return false;
}

} // namespace Vell::IMPL
