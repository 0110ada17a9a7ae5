// The UTF-8 check of an input or of one part of it, in steps that stay in cache.
#include "textconv/utf8_check.h"

#include "textconv/textconv.h"
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Vell {

namespace {

// Parts are checked in steps of this size, the four-byte scan following each step while its
// bytes are still in cache.
constexpr uint32_t STEP = 64u << 10;
// Inputs from this size on may hold more characters than a wide text: the whole check counts
// them.
constexpr uint32_t WHOLE_FROM = 1u << 30;

} // namespace

Utf8Check CheckUtf8Part(const uint8_t* p, uint32_t n, bool want_four_byte) {
    Utf8Check c;
    for (uint32_t at = 0; at < n;) {
        uint32_t step = n - at < STEP ? n - at : STEP;
        // A step ends before a byte that begins a character, as a part does.
        while (at + step < n && step < STEP + 3 && (p[at + step] & 0xC0) == 0x80)
            ++step;
        if (!TTextConv::IsValidUtf8(wrap(reinterpret_cast<const char*>(p) + at, step)))
            return Utf8Check{};
        if (want_four_byte && !c.four_byte)
            c.four_byte = HasFourByteUtf8(p + at, step);
        at += step;
    }
    c.valid = true;
    return c;
}

bool HasFourByteUtf8(const uint8_t* p, uint32_t n) {
    uint32_t i = 0;
#if defined(__SSE2__)
    // A byte from 0xF0 on is the one that a saturating add of 0x0F takes to 0xFF.
    const __m128i add = _mm_set1_epi8(0x0F), all = _mm_set1_epi8(-1);
    for (; i + 64 <= n; i += 64) {
        const auto* q = reinterpret_cast<const __m128i*>(p + i);
        const __m128i top =
            _mm_max_epu8(_mm_max_epu8(_mm_loadu_si128(q), _mm_loadu_si128(q + 1)),
                         _mm_max_epu8(_mm_loadu_si128(q + 2), _mm_loadu_si128(q + 3)));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_adds_epu8(top, add), all)))
            return true;
    }
#endif
    for (; i < n; ++i)
        if (p[i] >= 0xF0)
            return true;
    return false;
}

bool Utf8ChecksInParts(uint32_t size) {
    return size < WHOLE_FROM;
}

Utf8Check CheckUtf8Whole(const bbuffer& bytes, bool want_four_byte) {
    if (Utf8ChecksInParts(bytes.size()))
        return CheckUtf8Part(bytes.data(), bytes.size(), want_four_byte);
    Utf8Check c;
    c.valid = TTextConv::IsValidUtf8(as_text(bytes));
    c.four_byte = c.valid && want_four_byte && HasFourByteUtf8(bytes.data(), bytes.size());
    return c;
}

} // namespace Vell
