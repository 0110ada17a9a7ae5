// Building the double-byte tables from iconv (every byte, byte pair and BMP unit converted on
// its own, from the initial state, as a converter's pass does), and the lanes that use them.
#include "textconv/dbcs_table.h"

#include "textconv/table_lane.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <memory>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Vell::IMPL {

namespace {

const char WIDE_NAME[] = "UTF-16LE";

// Bytes or units of input seen by one name before its table is built: building costs about as
// much as iconv takes for a megabyte.
constexpr uint64_t BUILD_THRESHOLD = 1u << 20;

std::atomic<bool> lanes_enabled{true};

struct Probe {
    size_t consumed = 0;
    size_t produced = 0;
    bool ok = false; // converted and flushed without an error
    int error = 0;   // the errno of a stop
};

// One conversion from the initial state, flushed when it succeeds; the descriptor is back in
// the initial state afterwards.
Probe probe(iconv_t descriptor, const void* in, size_t n, void* out, size_t room) {
    Probe result;
    char* source = static_cast<char*>(const_cast<void*>(in));
    char* target = static_cast<char*>(out);
    size_t left = n;
    size_t room_left = room;
    result.ok = iconv(descriptor, &source, &left, &target, &room_left) != size_t(-1);
    result.error = result.ok ? 0 : errno;
    if (result.ok)
        result.ok = iconv(descriptor, nullptr, nullptr, &target, &room_left) != size_t(-1);
    if (!result.ok)
        iconv(descriptor, nullptr, nullptr, nullptr, nullptr);
    result.consumed = n - left;
    result.produced = room - room_left;
    return result;
}

bool is_surrogate(char16_t u) {
    return (u & 0xF800) == 0xD800;
}

// A byte stands alone when it decodes to one unit by itself and, followed by any byte, iconv
// still takes just that byte first (it converts one unit into room for one).
char16_t standalone_unit(iconv_t decoder, uint8_t b) {
    char16_t unit[4];
    Probe alone = probe(decoder, &b, 1, unit, sizeof unit);
    if (!alone.ok || alone.consumed != 1 || alone.produced != 2 || is_surrogate(unit[0]) ||
        unit[0] == DBCS_NONE)
        return DBCS_NONE;
    for (int x = 0; x < 256; ++x) {
        const uint8_t two[2] = {b, uint8_t(x)};
        char16_t first = 0;
        Probe limited = probe(decoder, two, 2, &first, sizeof first);
        if (limited.consumed != 1 || limited.produced != 2 || first != unit[0])
            return DBCS_NONE;
    }
    return unit[0];
}

// A lead byte is one that iconv cannot decode alone: it waits for more input.
bool is_lead(iconv_t decoder, uint8_t b) {
    char16_t unit[4];
    Probe alone = probe(decoder, &b, 1, unit, sizeof unit);
    return !alone.ok && alone.error == EINVAL && alone.consumed == 0 && alone.produced == 0;
}

// The ranges of the bytes in `set`; false when four do not hold them.
bool to_ranges(const bool (&set)[256], DbcsByteRanges& ranges) {
    ranges = DbcsByteRanges();
    for (int b = 0; b < 256;) {
        if (!set[b]) {
            ++b;
            continue;
        }
        int last = b;
        while (last < 255 && set[last + 1])
            ++last;
        if (ranges.count == 4)
            return false;
        ranges.first[ranges.count] = uint8_t(b);
        ranges.span[ranges.count] = uint8_t(last - b);
        ++ranges.count;
        b = last + 1;
    }
    return true;
}

// The pair bits and the byte sets of the block scan, from `single` and `pair`.
void derive_block_tables(DbcsDecodeTable& table) {
    bool lead[256] = {}, refused[256] = {};
    bool low_lead = false;
    for (int b = 0; b < 256; ++b) {
        for (int x = 0; x < 256; ++x)
            lead[b] = lead[b] || table.pair[(b << 8) | x] != DBCS_NONE;
        refused[b] = !lead[b] && table.single[b] == DBCS_NONE;
        low_lead = low_lead || (lead[b] && b < 0x80);
    }
    std::fill(std::begin(table.pair_bits), std::end(table.pair_bits), 0);
    for (int b = 0; b < 256; ++b)
        for (int x = 0; x < 256; ++x)
            if (table.pair[(b << 8) | x] != DBCS_NONE) {
                const uint32_t at = uint32_t(b | (x << 8));
                table.pair_bits[at >> 6] |= uint64_t(1) << (at & 63);
            }
    table.blocks = table.ascii && !low_lead && to_ranges(lead, table.leads) &&
                   to_ranges(refused, table.refused);
    bool trail[256] = {}, full[256] = {};
    for (int b = 0; b < 256; ++b)
        for (int x = 0; x < 256; ++x)
            trail[x] = trail[x] || table.pair[(b << 8) | x] != DBCS_NONE;
    for (int b = 0; b < 256; ++b) {
        full[b] = lead[b];
        for (int x = 0; x < 256 && full[b]; ++x)
            full[b] = !trail[x] || table.pair[(b << 8) | x] != DBCS_NONE;
    }
    if (!to_ranges(trail, table.trails) || !to_ranges(full, table.full_leads))
        table.trails = table.full_leads = DbcsByteRanges();
}

std::unique_ptr<DbcsDecodeTable> build_decoding(const char* name) {
    auto table = std::make_unique<DbcsDecodeTable>();
    iconv_t decoder = iconv_open(WIDE_NAME, name);
    if (decoder == iconv_t(-1))
        return nullptr;
    std::fill(std::begin(table->single), std::end(table->single), DBCS_NONE);
    std::fill(std::begin(table->pair), std::end(table->pair), DBCS_NONE);
    iconv(decoder, nullptr, nullptr, nullptr, nullptr);
    for (int b = 0; b < 256; ++b)
        table->single[b] = standalone_unit(decoder, uint8_t(b));
    for (int b = 0; b < 256; ++b) {
        if (table->single[b] != DBCS_NONE || !is_lead(decoder, uint8_t(b)))
            continue;
        for (int x = 0; x < 256; ++x) {
            const uint8_t two[2] = {uint8_t(b), uint8_t(x)};
            char16_t unit[4];
            Probe pair = probe(decoder, two, 2, unit, sizeof unit);
            if (pair.ok && pair.consumed == 2 && pair.produced == 2 && !is_surrogate(unit[0]))
                table->pair[(b << 8) | x] = unit[0];
        }
    }
    iconv_close(decoder);
    table->ascii = true;
    for (int b = 0; b < 0x80; ++b)
        table->ascii = table->ascii && table->single[b] == char16_t(b);
    derive_block_tables(*table);
    return table;
}

std::unique_ptr<DbcsEncodeTable> build_encoding(const char* name) {
    auto table = std::make_unique<DbcsEncodeTable>();
    iconv_t encoder = iconv_open(name, WIDE_NAME);
    if (encoder == iconv_t(-1))
        return nullptr;
    iconv(encoder, nullptr, nullptr, nullptr, nullptr);
    for (uint32_t u = 0; u < 65536; ++u) {
        table->code[u] = DBCS_NONE;
        const char16_t unit = char16_t(u);
        if (is_surrogate(unit))
            continue;
        uint8_t bytes[8];
        Probe one = probe(encoder, &unit, 2, bytes, sizeof bytes);
        if (!one.ok || one.consumed != 2)
            continue;
        if (one.produced == 1)
            table->code[u] = bytes[0];
        else if (one.produced == 2 && bytes[0] >= 0x80 && (bytes[0] & bytes[1]) != 0xFF)
            table->code[u] = uint16_t((bytes[0] << 8) | bytes[1]);
    }
    iconv_close(encoder);
    table->ascii = true;
    for (uint32_t u = 0; u < 0x80; ++u)
        table->ascii = table->ascii && table->code[u] == u;
    return table;
}

#if defined(__SSE2__)
// A byte set of ranges in registers, made once for all the blocks of a text.
struct CRangeTest {
    explicit CRangeTest(const DbcsByteRanges& ranges) : count(ranges.count) {
        for (int r = 0; r < count; ++r) {
            first[r] = _mm_set1_epi8(char(ranges.first[r]));
            span[r] = _mm_set1_epi8(char(ranges.span[r]));
        }
    }
    // The bytes of v in the set, as a byte mask.
    __m128i In(__m128i v) const {
        __m128i any = _mm_setzero_si128();
        for (int r = 0; r < count; ++r) {
            const __m128i d = _mm_sub_epi8(v, first[r]);
            any = _mm_or_si128(any, _mm_cmpeq_epi8(_mm_min_epu8(d, span[r]), d));
        }
        return any;
    }
    int count;
    __m128i first[4], span[4];
};

// The 64 bytes at p in four registers.
struct CBlock {
    explicit CBlock(const uint8_t* p) {
        for (int k = 0; k < 4; ++k)
            v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    }
    // The bytes at or above 0x80, a bit each.
    uint64_t High() const {
        uint64_t bits = 0;
        for (int k = 0; k < 4; ++k)
            bits |= uint64_t(unsigned(_mm_movemask_epi8(v[k]))) << (16 * k);
        return bits;
    }
    // The bytes in the set, a bit each.
    uint64_t In(const CRangeTest& set) const {
        uint64_t bits = 0;
        for (int k = 0; k < 4; ++k)
            bits |= uint64_t(unsigned(_mm_movemask_epi8(set.In(v[k])))) << (16 * k);
        return bits;
    }
    __m128i v[4];
};

// Which of 64 bytes begin a pair, of a block that no pair enters from before, given which are
// lead bytes: a lead byte begins one unless it is the second byte of one, so in a run of lead
// bytes every other one does, from the first.
inline uint64_t pair_starts(uint64_t lead) {
    constexpr uint64_t EVEN = 0x5555555555555555u;
    const uint64_t starts = lead & ~(lead << 1);
    // The runs that start at an even byte: adding their first bit clears them.
    const uint64_t even_runs = lead & ~(lead + (starts & EVEN));
    return (even_runs & EVEN) | (lead & ~even_runs & ~EVEN);
}

inline uint16_t word_at(const uint8_t* p) {
    uint16_t w;
    std::memcpy(&w, p, 2);
    return w;
}
#endif

// The block steps of CoversDbcs: 64 bytes at a time while one more byte follows them (a pair
// may end there), a block of ASCII at once, otherwise the pairs found from where the lead
// bytes lie; pairs that the byte sets cannot vouch for are looked up. False where a character
// does not decode.
bool cover_blocks(const DbcsDecodeTable& table, const uint8_t* p, size_t n, size_t& at) {
#if defined(__SSE2__)
    if (!table.blocks)
        return true;
    size_t i = at;
    const CRangeTest leads(table.leads), refused(table.refused), full(table.full_leads),
        trails(table.trails);
    while (i + 64 < n) {
        const CBlock block(p + i);
        if (block.High() == 0) {
            i += 64;
            continue;
        }
        const uint64_t pairs = pair_starts(block.In(leads));
        if (~(pairs << 1) & block.In(refused))
            return false;
        // A pair of a full lead byte and a trail byte is sure; the others are looked up (a
        // pair that ends past the block among them).
        const uint64_t sure = block.In(full) & (block.In(trails) >> 1);
        for (uint64_t m = pairs & ~sure; m; m &= m - 1) {
            const uint16_t w = word_at(p + i + __builtin_ctzll(m));
            if (!((table.pair_bits[w >> 6] >> (w & 63)) & 1))
                return false;
        }
        i += 64 + (pairs >> 63);
    }
    at = i;
#else
    (void)table, (void)p, (void)n, (void)at;
#endif
    return true;
}

} // namespace

CDbcsCodec* CDbcsCodec::Find(const nbuffer& iconv_name) {
    // The served names: glibc's stateless encodings of one or two bytes a character, whose
    // decoders read no byte beyond a character and whose encoders look at one unit at a time.
    static CDbcsCodec codecs[] = {
        CDbcsCodec("GBK"),    CDbcsCodec("CP936"), CDbcsCodec("GB2312"), CDbcsCodec("EUC-CN"),
        CDbcsCodec("BIG5"),   CDbcsCodec("CP950"), CDbcsCodec("CP932"),  CDbcsCodec("SHIFT_JIS"),
        CDbcsCodec("EUC-KR"), CDbcsCodec("UHC"),   CDbcsCodec("CP949"),
    };
    for (CDbcsCodec& codec : codecs)
        if (equals_nocase(iconv_name, nbuffer(codec.name)))
            return &codec;
    return nullptr;
}

void CDbcsCodec::SetEnabled(bool enabled) {
    lanes_enabled.store(enabled);
}

const DbcsDecodeTable* CDbcsCodec::DecoderFor(uint32_t size) {
    if (!lanes_enabled.load(std::memory_order_relaxed))
        return nullptr;
    return decoding.GetFor(size, BUILD_THRESHOLD, lock, [this] { return build_decoding(name); });
}

const DbcsEncodeTable* CDbcsCodec::EncoderFor(uint32_t size) {
    if (!lanes_enabled.load(std::memory_order_relaxed))
        return nullptr;
    return encoding.GetFor(size, BUILD_THRESHOLD, lock, [this] { return build_encoding(name); });
}

const DbcsDecodeTable* CDbcsCodec::DecodeTable() {
    return decoding.Get(lock, [this] { return build_decoding(name); });
}

const DbcsEncodeTable* CDbcsCodec::EncodeTable() {
    return encoding.Get(lock, [this] { return build_encoding(name); });
}

bool DecodeDbcs(wbuffer& out, const nbuffer& in, const DbcsDecodeTable& table) {
    // Never more units than bytes.
    return RunTableLane(out, in, in.size(), table.ascii,
                        [&table](const uint8_t* p, size_t n, size_t& i, char16_t*& o) {
                            const uint8_t b = p[i];
                            const char16_t alone = table.single[b];
                            if (alone != DBCS_NONE) {
                                *o++ = alone;
                                ++i;
                                return true;
                            }
                            if (i + 1 == n)
                                return false;
                            const char16_t unit = table.pair[(b << 8) | p[i + 1]];
                            if (unit == DBCS_NONE)
                                return false;
                            *o++ = unit;
                            i += 2;
                            return true;
                        });
}

bool CoversDbcs(const nbuffer& in, const DbcsDecodeTable& table) {
    auto blocks = [&table](const uint8_t* p, size_t n, size_t& i) {
        return cover_blocks(table, p, n, i);
    };
    return ScanTableLane(in, table.ascii, blocks, [&table](const uint8_t* p, size_t n, size_t& i) {
        const uint8_t b = p[i];
        if (table.single[b] != DBCS_NONE) {
            ++i;
            return true;
        }
        if (i + 1 == n || table.pair[(b << 8) | p[i + 1]] == DBCS_NONE)
            return false;
        i += 2;
        return true;
    });
}

bool EncodeDbcs(nbuffer& out, const wbuffer& in, const DbcsEncodeTable& table) {
    // Never more than two bytes a unit.
    return RunTableLane(out, in, uint64_t(in.size()) * 2, table.ascii,
                        [&table](const char16_t* p, size_t, size_t& i, uint8_t*& o) {
                            const uint16_t code = table.code[p[i]];
                            if (code == DBCS_NONE)
                                return false;
                            if (code < 0x100) {
                                *o++ = uint8_t(code);
                            } else {
                                o[0] = uint8_t(code >> 8);
                                o[1] = uint8_t(code);
                                o += 2;
                            }
                            ++i;
                            return true;
                        });
}

} // namespace Vell::IMPL
