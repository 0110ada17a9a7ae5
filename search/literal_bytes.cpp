// Byte literals: the ASCII fold and the streaming form over the scan and rebuilding forms of
// literal_scan.h.
#include "search/literal_bytes.h"

#include "search/literal.h"
#include "search/literal_scan.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Vell {

namespace {

// Only 'A'-'Z' fold, onto 'a'-'z'. A letter's two cases differ in bit 0x20 alone, so a lane
// sets that bit before comparing with the folded letter; other bytes compare as they are.
struct CAsciiFold {
    static constexpr bool folds = true;
    uint8_t operator()(uint8_t b) const {
        return (b >= 'A' && b <= 'Z') ? uint8_t(b + ('a' - 'A')) : b;
    }
#if defined(__SSE2__)
    struct Lane {
        __m128i bit, value;
    };
    bool SetLane(Lane& lane, uint8_t folded) const {
        lane.bit = _mm_set1_epi8(char(folded >= 'a' && folded <= 'z' ? 0x20 : 0));
        lane.value = _mm_set1_epi8(char(folded));
        return true;
    }
    __m128i Match(__m128i v, const Lane& lane) const {
        return _mm_cmpeq_epi8(_mm_or_si128(v, lane.bit), lane.value);
    }
#endif
};

using CExactBytes = IMPL::CFinder<uint8_t, IMPL::CExactFold<uint8_t>>;
using CFoldBytes = IMPL::CFinder<uint8_t, CAsciiFold>;

template <class F>
uint32_t replace_in_place(bbuffer& text, const bbuffer& needle, const bbuffer& replacement,
                          uint32_t max_size) {
    if (text.empty() || needle.empty())
        return 0;
    return IMPL::RebuildInPlace(
        text, F(needle), replacement, 0, max_size,
        estimate_expanded_size(text.size(), needle.size(), replacement.size()));
}

template <class F>
uint32_t find_all(const bbuffer& text, const bbuffer& needle, uint32_t pos,
                  std::vector<uint32_t>& starts) {
    if (needle.empty())
        return 0;
    const size_t before = starts.size();
    const uint32_t nsize = needle.size();
    IMPL::ForEach(text.data(), text.size(), pos, F(needle), [&](uint32_t p) {
        starts.push_back(p);
        return p + nsize;
    });
    return uint32_t(starts.size() - before);
}

} // namespace

uint32_t find_bytes(const bbuffer& text, const bbuffer& needle, uint32_t pos) {
    if (pos >= text.size())
        return npos;
    if (needle.empty())
        return pos;
    return IMPL::FirstFrom(text.data(), text.size(), pos, CExactBytes(needle));
}

uint32_t find_bytes_nocase(const bbuffer& text, const bbuffer& needle, uint32_t pos) {
    if (pos >= text.size())
        return npos;
    if (needle.empty())
        return pos;
    return IMPL::FirstFrom(text.data(), text.size(), pos, CFoldBytes(needle));
}

uint32_t find_all_bytes(const bbuffer& text, const bbuffer& needle, uint32_t pos,
                        std::vector<uint32_t>& starts) {
    return find_all<CExactBytes>(text, needle, pos, starts);
}

uint32_t find_all_bytes_nocase(const bbuffer& text, const bbuffer& needle, uint32_t pos,
                               std::vector<uint32_t>& starts) {
    return find_all<CFoldBytes>(text, needle, pos, starts);
}

namespace {

// Output blocks of about this size; a stretch of the text at least this long goes out straight.
constexpr uint32_t EMIT_BLOCK = 1u << 18;

template <class F>
uint32_t stream_all(const bbuffer& text, const bbuffer& needle, const bbuffer& replacement,
                    uint32_t max_size, const ByteEmitter& emit) {
    const uint8_t* src = text.data();
    const uint32_t size = text.size(), nsize = needle.size(), rsize = replacement.size();
    if (size == 0)
        return 0;
    if (nsize == 0) {
        emit(src, size);
        return 0;
    }
    const F find(needle);
    if (rsize > nsize || size > max_size) {
        uint32_t found = 0;
        IMPL::ForEach(src, size, 0, find, [&](uint32_t m) {
            ++found;
            return m + nsize;
        });
        if (found != 0 &&
            IMPL::RebuiltSize(size, found, nsize, rsize,
                              std::min(max_size, IMPL::max_rebuilt<uint8_t>())) == npos)
            return npos;
    }
    // No larger than the text, and left unfilled: a small input touches a page or two of it.
    const uint32_t room = std::min(EMIT_BLOCK, size);
    const uint32_t capacity = room + rsize;
    const std::unique_ptr<uint8_t[]> block = std::make_unique_for_overwrite<uint8_t[]>(capacity);
    uint32_t held = 0, done = 0, count = 0;
    const auto flush = [&] {
        if (held)
            emit(block.get(), held);
        held = 0;
    };
    const auto copy = [&](const uint8_t* p, uint32_t n) {
        if (n >= room) {
            flush();
            emit(p, n);
            return;
        }
        if (held + n > room)
            flush();
        std::memcpy(block.get() + held, p, n);
        held += n;
    };
    IMPL::ForEach(src, size, 0, find, [&](uint32_t m) {
        copy(src + done, m - done);
        if (held + rsize > capacity)
            flush();
        IMPL::PutUnits(block.get() + held, replacement.data(), rsize);
        held += rsize;
        done = m + nsize;
        ++count;
        return done;
    });
    copy(src + done, size - done);
    flush();
    return count;
}

} // namespace

uint32_t stream_all_bytes(const bbuffer& text, const bbuffer& needle, const bbuffer& replacement,
                          uint32_t max_size, bool nocase, const ByteEmitter& emit) {
    // A private replacement: the emitter may rewrite what it borrows.
    const bbuffer r =
        replacement.empty() ? bbuffer() : bbuffer(replacement.data(), replacement.size());
    return nocase ? stream_all<CFoldBytes>(text, needle, r, max_size, emit)
                  : stream_all<CExactBytes>(text, needle, r, max_size, emit);
}

uint32_t replace_all_bytes(bbuffer& text, const bbuffer& needle, const bbuffer& replacement,
                           uint32_t max_size) {
    return replace_in_place<CExactBytes>(text, needle, replacement, max_size);
}

uint32_t replace_all_bytes_nocase(bbuffer& text, const bbuffer& needle, const bbuffer& replacement,
                                  uint32_t max_size) {
    return replace_in_place<CFoldBytes>(text, needle, replacement, max_size);
}

} // namespace Vell
