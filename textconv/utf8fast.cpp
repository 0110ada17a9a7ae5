// UTF-8 <-> UTF-16 for well-formed text: one counting pass sizes the output exactly, one
// validating pass converts; runs of ASCII move 16 at a time, and where the CPU has SSSE3 so do
// blocks of 2-byte characters (decoding) or of any below the surrogates (encoding).
#include "textconv/utf8fast.h"

#include "textconv/ascii_block.h"
#include "textconv/lane_output.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#define VELL_UTF8_SSSE3 1
#endif

namespace Vell::IMPL {

namespace {

// Largest output that a wide (narrow) buffer can hold with its terminator.
constexpr uint64_t WIDE_LIMIT = 0x7FFFFFDDu;
constexpr uint64_t NARROW_LIMIT = 0xFFFFFFDDu;
constexpr uint32_t SLACK = 16;

inline bool is_continuation(uint8_t b) {
    return (b & 0xC0) == 0x80;
}

// UTF-16 units that valid UTF-8 bytes decode to: one per lead byte, two for a 4-byte lead.
uint64_t count_units(const uint8_t* p, size_t n) {
    uint64_t units = 0;
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i continuation = _mm_set1_epi8(int8_t(0x80));
    const __m128i top2 = _mm_set1_epi8(int8_t(0xC0));
    const __m128i top4 = _mm_set1_epi8(int8_t(0xF0));
    while (i + 16 <= n) {
        // Each lane counts 0, 1 or 2; 127 blocks cannot overflow a byte lane.
        __m128i lanes = _mm_setzero_si128();
        for (int k = 0; k < 127 && i + 16 <= n; ++k, i += 16) {
            __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            __m128i is_cont = _mm_cmpeq_epi8(_mm_and_si128(b, top2), continuation);
            __m128i is_four = _mm_cmpeq_epi8(_mm_and_si128(b, top4), top4);
            // 1 - is_cont + is_four, with the masks as -1.
            lanes =
                _mm_add_epi8(lanes, _mm_sub_epi8(_mm_add_epi8(_mm_set1_epi8(1), is_cont), is_four));
        }
        __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
        units += uint64_t(_mm_cvtsi128_si32(sums)) + uint64_t(_mm_extract_epi16(sums, 4));
    }
#endif
    for (; i < n; ++i)
        units += uint32_t(!is_continuation(p[i])) + uint32_t(p[i] >= 0xF0);
    return units;
}

// UTF-8 bytes for UTF-16 units, a surrogate counting 2 (a pair makes 4).
uint64_t count_bytes(const char16_t* p, size_t n) {
    uint64_t bytes = 0;
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i above_7f = _mm_set1_epi16(int16_t(0xFF80));
    const __m128i above_7ff = _mm_set1_epi16(int16_t(0xF800));
    const __m128i surrogate = _mm_set1_epi16(int16_t(0xD800));
    while (i + 8 <= n) {
        // Each lane counts 1 to 3; 8000 blocks cannot overflow a 16-bit lane.
        __m128i lanes = zero;
        for (int k = 0; k < 8000 && i + 8 <= n; ++k, i += 8) {
            __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(u, above_7f), zero);
            __m128i top5 = _mm_and_si128(u, above_7ff);
            __m128i two =
                _mm_or_si128(_mm_cmpeq_epi16(top5, zero), _mm_cmpeq_epi16(top5, surrogate));
            // 3 + ascii + two, with the masks as -1: 1, 2 or 3 bytes (2 for a surrogate).
            lanes =
                _mm_add_epi16(lanes, _mm_add_epi16(_mm_set1_epi16(3), _mm_add_epi16(ascii, two)));
        }
        __m128i pairs = _mm_madd_epi16(lanes, _mm_set1_epi16(1));
        alignas(16) int32_t quad[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(quad), pairs);
        bytes += uint64_t(quad[0]) + uint64_t(quad[1]) + uint64_t(quad[2]) + uint64_t(quad[3]);
    }
#endif
    for (; i < n; ++i) {
        uint32_t u = p[i];
        bytes += 1 + uint32_t(u >= 0x80) + uint32_t(u >= 0x800 && (u & 0xF800) != 0xD800);
    }
    return bytes;
}

#define VELL_INLINE __attribute__((always_inline)) inline

// The one ladder of UTF-8 checks: takes characters from p[i] on, the first of any kind and
// then all others than ASCII, and stops before the next ASCII byte; false on invalid input.
// With `Store` it writes their UTF-16 units at `o` (the decoder), else only checks (the
// validator), so both accept exactly the same input.
template <bool Store>
VELL_INLINE bool utf8_run(const uint8_t* p, size_t n, size_t& i, char16_t*& o) {
    do {
        const uint8_t b = p[i];
        if (b < 0x80) {
            if constexpr (Store)
                *o++ = b;
            ++i;
        } else if (b < 0xC2) {
            return false;
        } else if (b < 0xE0) {
            if (i + 1 >= n || !is_continuation(p[i + 1]))
                return false;
            if constexpr (Store)
                *o++ = char16_t(((b & 0x1F) << 6) | (p[i + 1] & 0x3F));
            i += 2;
        } else if (b < 0xF0) {
            if (i + 2 >= n)
                return false;
            const uint8_t c1 = p[i + 1], c2 = p[i + 2];
            if (!is_continuation(c1) || !is_continuation(c2))
                return false;
            if ((b == 0xE0 && c1 < 0xA0) || (b == 0xED && c1 >= 0xA0))
                return false; // overlong form, or an encoded surrogate
            if constexpr (Store)
                *o++ = char16_t(((b & 0x0F) << 12) | ((c1 & 0x3F) << 6) | (c2 & 0x3F));
            i += 3;
        } else if (b < 0xF5) {
            if (i + 3 >= n)
                return false;
            const uint8_t c1 = p[i + 1], c2 = p[i + 2], c3 = p[i + 3];
            if (!is_continuation(c1) || !is_continuation(c2) || !is_continuation(c3))
                return false;
            if ((b == 0xF0 && c1 < 0x90) || (b == 0xF4 && c1 >= 0x90))
                return false; // overlong form, or beyond U+10FFFF
            if constexpr (Store) {
                const uint32_t cp =
                    ((b & 0x07) << 18) | ((c1 & 0x3F) << 12) | ((c2 & 0x3F) << 6) | (c3 & 0x3F);
                o[0] = char16_t(0xD7C0 + (cp >> 10));
                o[1] = char16_t(0xDC00 | (cp & 0x3FF));
                o += 2;
            }
            i += 4;
        } else {
            return false;
        }
    } while (i < n && p[i] >= 0x80);
    return true;
}

VELL_INLINE bool decode_run(const uint8_t* p, size_t n, size_t& i, char16_t*& o) {
    return utf8_run<true>(p, n, i, o);
}

// Decodes all of p[0, n) to o; the end of the output, or null on invalid input.
char16_t* decode_portable(const uint8_t* p, size_t n, char16_t* o) {
    size_t i = 0;
    while (i < n) {
        if (i + 16 <= n && widen_ascii_block(p, i, o))
            continue;
        if (!decode_run(p, n, i, o))
            return nullptr;
    }
    return o;
}

#if defined(VELL_UTF8_SSSE3)
// For each 8-bit mask, the shuffle that packs the bytes it keeps to the front; and how many.
struct CPackTable {
    uint64_t shuffle[256];
    uint8_t count[256];
    constexpr CPackTable() : shuffle(), count() {
        for (unsigned m = 0; m < 256; ++m) {
            uint64_t s = 0;
            unsigned k = 0;
            for (unsigned b = 0; b < 8; ++b)
                if (m & (1u << b))
                    s |= uint64_t(b) << (8 * k++);
            for (unsigned j = k; j < 8; ++j)
                s |= uint64_t(0x80) << (8 * j);
            shuffle[m] = s;
            count[m] = uint8_t(k);
        }
    }
};
constexpr CPackTable PACK;

// For each of five 3-byte characters at the start of 16 bytes, the shuffles that put its lead
// byte, and its two other bytes, into the 16-bit lane of its unit.
constexpr uint8_t LEAD_OF_THREE[16] = {0,  0x80, 3,    0x80, 6,    0x80, 9,    0x80,
                                       12, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
constexpr uint8_t REST_OF_THREE[16] = {2,  1,  5,    4,    8,    7,    11,   10,
                                       14, 13, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};

// Decodes the 3-byte characters (the CJK scripts) at the start of the 16 bytes at p, up to
// five, into o (eight units written); how many, 0 when the first is not one. A character the
// ladder refuses (an overlong form, a surrogate) and what follows it are left to the ladder.
__attribute__((target("ssse3"))) inline unsigned decode_threes(const uint8_t* p, char16_t* o) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned lead = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(
        _mm_and_si128(bytes, _mm_set1_epi8(char(0xF0))), _mm_set1_epi8(char(0xE0)))));
    const unsigned cont = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(
        _mm_and_si128(bytes, _mm_set1_epi8(char(0xC0))), _mm_set1_epi8(char(0x80)))));
    // Bit 3k: character k is a lead byte and two continuations.
    const unsigned whole = lead & (cont >> 1) & (cont >> 2);
    const unsigned each = (whole & 1) | ((whole >> 2) & 2) | ((whole >> 4) & 4) |
                          ((whole >> 6) & 8) | ((whole >> 8) & 16);
    const unsigned count = unsigned(__builtin_ctz(~each));
    if (count == 0)
        return 0;
    const __m128i leads =
        _mm_shuffle_epi8(bytes, _mm_loadu_si128(reinterpret_cast<const __m128i*>(LEAD_OF_THREE)));
    const __m128i rest =
        _mm_shuffle_epi8(bytes, _mm_loadu_si128(reinterpret_cast<const __m128i*>(REST_OF_THREE)));
    const __m128i units =
        _mm_or_si128(_mm_slli_epi16(_mm_and_si128(leads, _mm_set1_epi16(0x0F)), 12),
                     _mm_or_si128(_mm_srli_epi16(_mm_and_si128(rest, _mm_set1_epi16(0x3F00)), 2),
                                  _mm_and_si128(rest, _mm_set1_epi16(0x3F))));
    // Below U+0800 (unsigned, by the sign flipped) or a surrogate.
    const __m128i flip = _mm_set1_epi16(int16_t(0x8000));
    const __m128i overlong =
        _mm_cmplt_epi16(_mm_xor_si128(units, flip), _mm_set1_epi16(int16_t(0x0800 ^ 0x8000)));
    const __m128i surrogate = _mm_cmpeq_epi16(_mm_and_si128(units, _mm_set1_epi16(int16_t(0xF800))),
                                              _mm_set1_epi16(int16_t(0xD800)));
    const unsigned bad =
        unsigned(_mm_movemask_epi8(_mm_or_si128(overlong, surrogate))) | (1u << (2 * count));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), units);
    return unsigned(__builtin_ctz(bad)) / 2;
}

// The same with the bytes of 16 units of SSSE3 registers: runs of ASCII and 2-byte characters
// (the Latin, Greek and Cyrillic scripts) go 16 bytes a step, with the checks in the block.
__attribute__((target("ssse3"))) char16_t* decode_ssse3(const uint8_t* p, size_t n, char16_t* o) {
    const __m128i zero = _mm_setzero_si128();
    size_t i = 0;
    while (i < n) {
        if (i + 16 <= n) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            const unsigned high = unsigned(_mm_movemask_epi8(bytes));
            if (high == 0) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(bytes, zero));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), _mm_unpackhi_epi8(bytes, zero));
                o += 16;
                i += 16;
                continue;
            }
            // Only ASCII, C2..DF leads and continuations, each continuation right after a
            // lead; a lead in the last byte waits for the next step.
            const unsigned lead = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(
                _mm_and_si128(bytes, _mm_set1_epi8(char(0xE0))), _mm_set1_epi8(char(0xC0)))));
            const unsigned cont = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(
                _mm_and_si128(bytes, _mm_set1_epi8(char(0xC0))), _mm_set1_epi8(char(0x80)))));
            const unsigned big = ~unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(
                                     _mm_subs_epu8(bytes, _mm_set1_epi8(char(0xDF))), zero))) &
                                 0xFFFF;
            const unsigned overlong = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(
                _mm_and_si128(bytes, _mm_set1_epi8(char(0xFE))), _mm_set1_epi8(char(0xC0)))));
            if ((big | overlong) == 0 && cont == ((lead << 1) & 0xFFFF)) {
                const unsigned keep = ~cont & (lead & 0x8000 ? 0x7FFF : 0xFFFF);
                // A lead's unit: its 5 bits and the 6 of the byte after it.
                const __m128i next = _mm_srli_si128(bytes, 1);
                const __m128i lead_low =
                    _mm_or_si128(_mm_and_si128(_mm_slli_epi16(bytes, 6), _mm_set1_epi8(char(0xC0))),
                                 _mm_and_si128(next, _mm_set1_epi8(0x3F)));
                const __m128i lead_mask = _mm_cmpeq_epi8(
                    _mm_and_si128(bytes, _mm_set1_epi8(char(0xE0))), _mm_set1_epi8(char(0xC0)));
                const __m128i low = _mm_or_si128(_mm_and_si128(lead_mask, lead_low),
                                                 _mm_andnot_si128(lead_mask, bytes));
                const __m128i hi = _mm_and_si128(
                    lead_mask, _mm_and_si128(_mm_srli_epi16(bytes, 2), _mm_set1_epi8(0x07)));
                const unsigned k0 = keep & 0xFF, k1 = keep >> 8;
                const __m128i pack = _mm_set_epi64x(int64_t(PACK.shuffle[k1] + 0x0808080808080808u),
                                                    int64_t(PACK.shuffle[k0]));
                const __m128i packed_low = _mm_shuffle_epi8(low, pack);
                const __m128i packed_high = _mm_shuffle_epi8(hi, pack);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o),
                                 _mm_unpacklo_epi8(packed_low, packed_high));
                o += PACK.count[k0];
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o),
                                 _mm_unpackhi_epi8(packed_low, packed_high));
                o += PACK.count[k1];
                i += lead & 0x8000 ? 15 : 16;
                continue;
            }
            // Otherwise the ASCII ones before the first other byte, then 3-byte characters
            // five at a time, else byte by byte.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(bytes, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), _mm_unpackhi_epi8(bytes, zero));
            const int ascii = __builtin_ctz(high);
            o += ascii;
            i += ascii;
            bool threes = false;
            while (i + 16 <= n) {
                const unsigned count = decode_threes(p + i, o);
                // Steps of five go on at fixed strides, not waiting for the count.
                if (count == 5) {
                    o += 5;
                    i += 15;
                    threes = true;
                    continue;
                }
                o += count;
                i += 3 * count;
                threes = threes || count;
                break;
            }
            if (threes)
                continue;
        }
        if (!decode_run(p, n, i, o))
            return nullptr;
    }
    return o;
}

bool has_ssse3() {
    static const bool yes = __builtin_cpu_supports("ssse3");
    return yes;
}
#endif

} // namespace

namespace {

// `reuse`: decodes straight into `out`'s block where it is private and large enough, at the
// price of `out`'s content on failure.
bool decode(wbuffer& out, const nbuffer& in, [[maybe_unused]] bool portable, bool reuse = false) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(in.data());
    const size_t n = in.size();
    // A reused block takes room for a unit a byte, never too little, instead of a count of the
    // units first: its untouched tail costs no memory, and the next piece finds the room there.
    const bool counted = !reuse || n > WIDE_LIMIT;
    const uint64_t units = counted ? count_units(p, n) : n;
    if (units > WIDE_LIMIT)
        return false;
    wbuffer fresh;
    // Vector stores may write up to SLACK units past the last one.
    CLaneOutput<char16_t> result(reuse ? out : fresh, p, n, uint32_t(units) + 1 + SLACK);
    // A valid prefix never decodes to more units than the count of the whole input, so the
    // writes stay inside the block even when the input turns out to be invalid.
    char16_t* end;
#if defined(VELL_UTF8_SSSE3)
    if (!portable && has_ssse3())
        end = decode_ssse3(p, n, result.data());
    else
#endif
        end = decode_portable(p, n, result.data());
    if (!end || (counted && uint64_t(end - result.data()) != units))
        return false;
    result.Keep(uint32_t(end - result.data()));
    if (!reuse)
        out = std::move(fresh);
    return true;
}

} // namespace

bool DecodeUtf8(wbuffer& out, const nbuffer& in) {
    return decode(out, in, false);
}

bool DecodeUtf8Portable(wbuffer& out, const nbuffer& in) {
    return decode(out, in, true);
}

bool DecodeUtf8Reusing(wbuffer& out, const nbuffer& in) {
    return decode(out, in, false, true);
}

namespace {

// The checks of DecodeUtf8, by its own ladder, without the stores.
bool well_formed(const uint8_t* p, size_t n) {
    size_t i = 0;
    while (i < n) {
#if defined(__SSE2__)
        while (i + 32 <= n) {
            __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16));
            if (_mm_movemask_epi8(_mm_or_si128(a, b)) != 0)
                break;
            i += 32;
        }
        if (i + 16 <= n) {
            __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            const int high = _mm_movemask_epi8(bytes);
            if (high == 0) {
                i += 16;
                continue;
            }
            i += __builtin_ctz(unsigned(high));
        }
#endif
        char16_t* none = nullptr;
        if (!utf8_run<false>(p, n, i, none))
            return false;
    }
    return true;
}

#if defined(VELL_UTF8_SSSE3)
#define VELL_SSSE3 __attribute__((target("ssse3"), always_inline)) inline

// The same verdict sixteen bytes at a time, by table lookups on each byte and the one before
// it in the manner of Keiser and Lemire: every fault of a pair of bytes sets one bit in all
// three tables; only a missing or extra continuation of a 3- or 4-byte sequence needs the
// bytes two and three back.
class CUtf8Blocks {
    static constexpr char TOO_SHORT = 1 << 0;       // lead, then no continuation
    static constexpr char TOO_LONG = 1 << 1;        // ASCII, then a continuation
    static constexpr char OVERLONG_3 = 1 << 2;      // E0, then 80..9F
    static constexpr char TOO_LARGE = 1 << 3;       // F4..FF, then 90..BF
    static constexpr char SURROGATE = 1 << 4;       // ED, then A0..BF
    static constexpr char OVERLONG_2 = 1 << 5;      // C0 or C1, then a continuation
    static constexpr char TOO_LARGE_1000 = 1 << 6;  // F5..FF, then 80..8F
    static constexpr char OVERLONG_4 = 1 << 6;      // F0, then 80..8F
    static constexpr char TWO_CONTS = char(1 << 7); // a continuation, then another
    static constexpr char CARRY = TOO_SHORT | TOO_LONG | TWO_CONTS;
    static constexpr char BIG = CARRY | TOO_LARGE | TOO_LARGE_1000;

public:
    VELL_SSSE3 CUtf8Blocks()
        // By the high nibble of the first byte of a pair, its low one, the second's high one.
        : first_high(_mm_setr_epi8(TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG,
                                   TOO_LONG, TOO_LONG, TWO_CONTS, TWO_CONTS, TWO_CONTS, TWO_CONTS,
                                   TOO_SHORT | OVERLONG_2, TOO_SHORT,
                                   TOO_SHORT | OVERLONG_3 | SURROGATE,
                                   TOO_SHORT | TOO_LARGE | TOO_LARGE_1000 | OVERLONG_4)),
          first_low(_mm_setr_epi8(CARRY | OVERLONG_3 | OVERLONG_2 | OVERLONG_4, CARRY | OVERLONG_2,
                                  CARRY, CARRY, CARRY | TOO_LARGE, BIG, BIG, BIG, BIG, BIG, BIG,
                                  BIG, BIG, BIG | SURROGATE, BIG, BIG)),
          second_high(_mm_setr_epi8(TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT,
                                    TOO_SHORT, TOO_SHORT, TOO_SHORT,
                                    TOO_LONG | OVERLONG_2 | TWO_CONTS | OVERLONG_3 |
                                        TOO_LARGE_1000 | OVERLONG_4,
                                    TOO_LONG | OVERLONG_2 | TWO_CONTS | OVERLONG_3 | TOO_LARGE,
                                    TOO_LONG | OVERLONG_2 | TWO_CONTS | SURROGATE | TOO_LARGE,
                                    TOO_LONG | OVERLONG_2 | TWO_CONTS | SURROGATE | TOO_LARGE,
                                    TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT)),
          // Above these, one of the last three bytes opens a sequence that runs past the block.
          open_at_end(_mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                    char(0xF0 - 1), char(0xE0 - 1), char(0xC0 - 1))),
          error(_mm_setzero_si128()), previous(error), open(error) {}

    // The next sixteen bytes.
    VELL_SSSE3 void Add(__m128i input) {
        const __m128i nibble = _mm_set1_epi8(0x0F);
        const __m128i prev1 = _mm_alignr_epi8(input, previous, 15);
        const __m128i pairs = _mm_and_si128(
            _mm_and_si128(
                _mm_shuffle_epi8(first_high, _mm_and_si128(_mm_srli_epi16(prev1, 4), nibble)),
                _mm_shuffle_epi8(first_low, _mm_and_si128(prev1, nibble))),
            _mm_shuffle_epi8(second_high, _mm_and_si128(_mm_srli_epi16(input, 4), nibble)));
        // Bytes two after an E0..FF lead, or three after an F0..FF one, must be continuations.
        const __m128i third =
            _mm_subs_epu8(_mm_alignr_epi8(input, previous, 14), _mm_set1_epi8(char(0xE0 - 0x80)));
        const __m128i fourth =
            _mm_subs_epu8(_mm_alignr_epi8(input, previous, 13), _mm_set1_epi8(char(0xF0 - 0x80)));
        const __m128i wanted =
            _mm_and_si128(_mm_or_si128(third, fourth), _mm_set1_epi8(char(0x80)));
        error = _mm_or_si128(error, _mm_xor_si128(wanted, pairs));
        open = _mm_subs_epu8(input, open_at_end);
        previous = input;
    }
    // The next bytes when all of them are ASCII (`last` holding the last sixteen).
    VELL_SSSE3 void AddAscii(__m128i last) {
        error = _mm_or_si128(error, open);
        open = _mm_setzero_si128();
        previous = last;
    }
    // The verdict once the input ends.
    VELL_SSSE3 bool Valid() const {
        const __m128i all = _mm_or_si128(error, open);
        return _mm_movemask_epi8(_mm_cmpeq_epi8(all, _mm_setzero_si128())) == 0xFFFF;
    }

private:
    const __m128i first_high, first_low, second_high, open_at_end;
    __m128i error, previous, open;
};

__attribute__((target("ssse3"))) bool well_formed_ssse3(const uint8_t* p, size_t n) {
    CUtf8Blocks blocks;
    size_t i = 0;
    // Four blocks at a time, skipped together when all of them are ASCII.
    for (; n - i >= 64; i += 64) {
        const __m128i* q = reinterpret_cast<const __m128i*>(p + i);
        const __m128i a = _mm_loadu_si128(q), b = _mm_loadu_si128(q + 1);
        const __m128i c = _mm_loadu_si128(q + 2), d = _mm_loadu_si128(q + 3);
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) == 0) {
            blocks.AddAscii(d);
            continue;
        }
        blocks.Add(a);
        blocks.Add(b);
        blocks.Add(c);
        blocks.Add(d);
    }
    for (; n - i >= 16; i += 16)
        blocks.Add(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
    if (i < n) {
        // The tail, padded with ASCII zeros: a sequence cut short is an error in it.
        alignas(16) uint8_t tail[16] = {};
        std::memcpy(tail, p + i, n - i);
        blocks.Add(_mm_load_si128(reinterpret_cast<const __m128i*>(tail)));
    }
    return blocks.Valid();
}

#endif

} // namespace

bool IsStrictUtf8(const nbuffer& in) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(in.data());
    const size_t n = in.size();
    // Units never outnumber bytes: only a long input needs the count.
    if (n > WIDE_LIMIT && count_units(p, n) > WIDE_LIMIT)
        return false;
#if defined(VELL_UTF8_SSSE3)
    if (has_ssse3())
        return well_formed_ssse3(p, n);
#endif
    return well_formed(p, n);
}

bool IsStrictUtf8Portable(const nbuffer& in) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(in.data());
    const size_t n = in.size();
    if (n > WIDE_LIMIT && count_units(p, n) > WIDE_LIMIT)
        return false;
    return well_formed(p, n);
}

namespace {

// Encodes units from p[i] on, the first of any kind and then all others than ASCII, and stops
// before the next ASCII unit; false at an unpaired surrogate.
VELL_INLINE bool encode_run(const char16_t* p, size_t n, size_t& i, uint8_t*& o) {
    do {
        const uint32_t u = p[i];
        if (u < 0x80) {
            *o++ = uint8_t(u);
            ++i;
        } else if (u < 0x800) {
            o[0] = uint8_t(0xC0 | (u >> 6));
            o[1] = uint8_t(0x80 | (u & 0x3F));
            o += 2;
            ++i;
        } else if ((u & 0xF800) != 0xD800) {
            o[0] = uint8_t(0xE0 | (u >> 12));
            o[1] = uint8_t(0x80 | ((u >> 6) & 0x3F));
            o[2] = uint8_t(0x80 | (u & 0x3F));
            o += 3;
            ++i;
        } else {
            if (u >= 0xDC00 || i + 1 >= n || (p[i + 1] & 0xFC00) != 0xDC00)
                return false; // unpaired surrogate
            const uint32_t cp = 0x10000 + ((u - 0xD800) << 10) + (p[i + 1] - 0xDC00);
            o[0] = uint8_t(0xF0 | (cp >> 18));
            o[1] = uint8_t(0x80 | ((cp >> 12) & 0x3F));
            o[2] = uint8_t(0x80 | ((cp >> 6) & 0x3F));
            o[3] = uint8_t(0x80 | (cp & 0x3F));
            o += 4;
            i += 2;
        }
    } while (i < n && p[i] >= 0x80);
    return true;
}

// Encodes all of p[0, n) to o; false at an unpaired surrogate.
// Encodes all of p[0, n) to o; the end of the output, or null at an unpaired surrogate.
uint8_t* encode_portable(const char16_t* p, size_t n, uint8_t* o) {
    size_t i = 0;
    while (i < n) {
        if (i + 8 <= n && narrow_ascii_block(p, i, o))
            continue;
        if (!encode_run(p, n, i, o))
            return nullptr;
    }
    return o;
}

#if defined(VELL_UTF8_SSSE3)
// For the byte counts of four units (bit k: unit k takes 2 bytes or more; bit 4 + k: 3), the
// shuffle that packs their bytes, one unit to a 32-bit lane, to the front; and how many.
struct CUnitTable {
    uint8_t shuffle[256][16];
    uint8_t count[256];
    constexpr CUnitTable() : shuffle(), count() {
        for (unsigned m = 0; m < 256; ++m) {
            unsigned k = 0;
            for (unsigned u = 0; u < 4; ++u) {
                const unsigned bytes = 1 + ((m >> u) & 1) + ((m >> (4 + u)) & 1);
                for (unsigned b = 0; b < bytes; ++b)
                    shuffle[m][k++] = uint8_t(4 * u + b);
            }
            for (unsigned j = k; j < 16; ++j)
                shuffle[m][j] = 0x80;
            count[m] = uint8_t(k);
        }
    }
};
constexpr CUnitTable UNITS;

// The same with SSSE3 registers: 16 ASCII units a step, or 8 units below the surrogates of
// any length (the scripts of Europe and East Asia alike) by a table shuffle.
__attribute__((target("ssse3"))) uint8_t* encode_ssse3(const char16_t* p, size_t n, uint8_t* o) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i above_7f = _mm_set1_epi16(int16_t(0xFF80));
    const __m128i above_7ff = _mm_set1_epi16(int16_t(0xF800));
    size_t i = 0;
    while (i < n) {
        if (i + 16 <= n) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 8));
            if (_mm_movemask_epi8(
                    _mm_cmpeq_epi16(_mm_and_si128(_mm_or_si128(a, b), above_7f), zero)) == 0xFFFF) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(a, b));
                o += 16;
                i += 16;
                continue;
            }
        }
        if (i + 8 <= n) {
            const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            const __m128i top5 = _mm_and_si128(u, above_7ff);
            if (_mm_movemask_epi8(_mm_cmpeq_epi16(top5, _mm_set1_epi16(int16_t(0xD800)))) == 0) {
                const __m128i one = _mm_cmpeq_epi16(_mm_and_si128(u, above_7f), zero);
                const __m128i two_or_one = _mm_cmpeq_epi16(top5, zero);
                const __m128i cont = _mm_set1_epi16(0x80);
                const __m128i low6 = _mm_set1_epi16(0x3F);
                const __m128i last = _mm_or_si128(_mm_and_si128(u, low6), cont);
                const __m128i middle =
                    _mm_or_si128(_mm_and_si128(_mm_srli_epi16(u, 6), low6), cont);
                // A unit's first two bytes, low byte first; a 3-byte unit's last in `last`.
                const __m128i first2 =
                    _mm_or_si128(_mm_or_si128(_mm_srli_epi16(u, 6), _mm_set1_epi16(0xC0)),
                                 _mm_slli_epi16(last, 8));
                const __m128i first3 =
                    _mm_or_si128(_mm_or_si128(_mm_srli_epi16(u, 12), _mm_set1_epi16(0xE0)),
                                 _mm_slli_epi16(middle, 8));
                __m128i first = _mm_or_si128(_mm_and_si128(two_or_one, first2),
                                             _mm_andnot_si128(two_or_one, first3));
                first = _mm_or_si128(_mm_and_si128(one, u), _mm_andnot_si128(one, first));
                const unsigned m = unsigned(_mm_movemask_epi8(
                    _mm_packs_epi16(_mm_xor_si128(one, _mm_cmpeq_epi16(zero, zero)),
                                    _mm_xor_si128(two_or_one, _mm_cmpeq_epi16(zero, zero)))));
                const unsigned m0 = (m & 0x0F) | ((m >> 4) & 0xF0);
                const unsigned m1 = ((m >> 4) & 0x0F) | ((m >> 8) & 0xF0);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o),
                                 _mm_shuffle_epi8(_mm_unpacklo_epi16(first, last),
                                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(
                                                      UNITS.shuffle[m0]))));
                o += UNITS.count[m0];
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o),
                                 _mm_shuffle_epi8(_mm_unpackhi_epi16(first, last),
                                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(
                                                      UNITS.shuffle[m1]))));
                o += UNITS.count[m1];
                i += 8;
                continue;
            }
            // A surrogate: the ASCII units before the first other one, then unit by unit.
            _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(u, u));
            const unsigned ascii_mask =
                unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(u, above_7f), zero)));
            const int ascii = __builtin_ctz(~ascii_mask) / 2;
            o += ascii;
            i += ascii;
        }
        if (!encode_run(p, n, i, o))
            return nullptr;
    }
    return o;
}
#endif

// The most units whose room for three bytes each a reused block takes instead of a count of
// the bytes first: a piece's, whose untouched room costs no memory.
constexpr size_t UNCOUNTED_UNITS = 1u << 20;

// `reuse` as for decode.
bool encode(nbuffer& out, const wbuffer& in, [[maybe_unused]] bool portable, bool reuse = false) {
    const char16_t* p = in.data();
    const size_t n = in.size();
    // Never more than three bytes a unit (a surrogate pair makes four of two).
    const bool counted = !reuse || n > UNCOUNTED_UNITS;
    const uint64_t bytes = counted ? count_bytes(p, n) : 3 * uint64_t(n);
    if (bytes > NARROW_LIMIT)
        return false;
    nbuffer fresh;
    // Vector stores may write up to SLACK bytes past the last one.
    CLaneOutput<char> result(reuse ? out : fresh, p, n * 2, uint32_t(bytes) + 1 + SLACK);
    uint8_t* o = reinterpret_cast<uint8_t*>(result.data());
#if defined(VELL_UTF8_SSSE3)
    const uint8_t* end =
        !portable && has_ssse3() ? encode_ssse3(p, n, o) : encode_portable(p, n, o);
#else
    const uint8_t* end = encode_portable(p, n, o);
#endif
    if (!end)
        return false;
    result.Keep(uint32_t(end - o));
    if (!reuse)
        out = std::move(fresh);
    return true;
}

} // namespace

bool EncodeUtf8(nbuffer& out, const wbuffer& in) {
    return encode(out, in, false);
}

bool EncodeUtf8Portable(nbuffer& out, const wbuffer& in) {
    return encode(out, in, true);
}

bool EncodeUtf8Reusing(nbuffer& out, const wbuffer& in) {
    return encode(out, in, false, true);
}

} // namespace Vell::IMPL
