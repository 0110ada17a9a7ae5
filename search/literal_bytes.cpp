// Byte literals: one left-to-right pass that filters 32 candidate starts at a time on the
// needle's first, second and last byte (SSE2 where it is there), checks the bytes between and
// hands each occurrence to the rebuilding form without leaving the pass.
#include "search/literal_bytes.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Vell {

namespace {

// Most bytes a rebuilt text may have: the byte buffer's own limit.
constexpr uint32_t max_bytes = bbuffer::borrowed_capacity;

inline uint8_t fold(uint8_t b) {
    return (b >= 'A' && b <= 'Z') ? uint8_t(b + ('a' - 'A')) : b;
}

#if defined(__SSE2__)
inline __m128i load16(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
#endif

// Calls visit(p) for every occurrence p >= pos that the finder accepts, leftmost first and
// never overlapping the one before, until visit returns false. The finder answers for the
// first and second byte and the last one (`first`, `second`, `last`, sixteen lanes at a time,
// or `head` for all three at once) and for the bytes between (`middle`). Before it returns,
// visit may overwrite bytes before the end of its occurrence, never those after it.
template <class Finder, class Visit>
void for_each(const uint8_t* t, uint32_t size, uint32_t pos, const Finder& f, Visit&& visit) {
    const uint32_t nsize = f.size();
    if (pos >= size || nsize > size - pos)
        return;
    const uint8_t* s = t + pos;
    const uint8_t* const last = t + (size - nsize);
    const uint32_t off = nsize - 1;
    // Candidates before `open` overlap the occurrence just visited.
    const uint8_t* open = s;
#if defined(__SSE2__)
    // Every load stays inside the text: the furthest ends at s + 31 + off <= t + size - 1,
    // and a second byte exists (off >= 1) whenever it is loaded.
    while (last - s >= 31) {
        __m128i a = _mm_and_si128(f.first(load16(s)), f.last(load16(s + off)));
        __m128i b = _mm_and_si128(f.first(load16(s + 16)), f.last(load16(s + off + 16)));
        if (off >= 1) {
            a = _mm_and_si128(a, f.second(load16(s + 1)));
            b = _mm_and_si128(b, f.second(load16(s + 17)));
        }
        uint32_t m = uint32_t(_mm_movemask_epi8(a)) | (uint32_t(_mm_movemask_epi8(b)) << 16);
        while (m) {
            const uint8_t* c = s + __builtin_ctz(m);
            m &= m - 1;
            if (c < open || !f.middle(c))
                continue;
            if (!visit(uint32_t(c - t)))
                return;
            open = c + nsize;
        }
        s += 32;
    }
    s = std::max(s, open);
#endif
    while (s <= last) {
        if (f.head(s) && f.middle(s)) {
            if (!visit(uint32_t(s - t)))
                return;
            s += nsize;
        } else {
            ++s;
        }
    }
}

// First occurrence at or after pos, or npos.
template <class Finder>
uint32_t first_from(const uint8_t* t, uint32_t size, uint32_t pos, const Finder& f) {
    uint32_t found = npos;
    for_each(t, size, pos, f, [&](uint32_t p) {
        found = p;
        return false;
    });
    return found;
}

// The comparison of one needle, byte-exact or through the ASCII fold. A letter's two cases
// differ in bit 0x20 alone, so a lane sets that bit before comparing with the folded letter;
// other bytes compare as they are.
template <bool Nocase> class Finder {
public:
    explicit Finder(const bbuffer& needle)
        : n_(needle.begin(), needle.end()), size_(needle.size()) {
        if (Nocase)
            for (uint8_t& b : n_)
                b = fold(b);
        first_ = n_[0];
        second_ = size_ > 1 ? n_[1] : n_[0];
        last_ = n_[size_ - 1];
#if defined(__SSE2__)
        set_lane(first_lane_, first_);
        set_lane(second_lane_, second_);
        set_lane(last_lane_, last_);
#endif
    }
    uint32_t size() const {
        return size_;
    }

#if defined(__SSE2__)
    __m128i first(__m128i v) const {
        return compare(v, first_lane_);
    }
    __m128i second(__m128i v) const {
        return compare(v, second_lane_);
    }
    __m128i last(__m128i v) const {
        return compare(v, last_lane_);
    }
#endif
    bool head(const uint8_t* s) const {
        return same(s[0], first_) && same(s[size_ > 1 ? 1 : 0], second_) &&
               same(s[size_ - 1], last_);
    }
    // The bytes after the second and before the last.
    bool middle(const uint8_t* s) const {
        if (size_ <= 3)
            return true;
        if (!Nocase)
            return std::memcmp(s + 2, n_.data() + 2, size_ - 3) == 0;
        for (uint32_t i = 2; i + 1 < size_; ++i)
            if (fold(s[i]) != n_[i])
                return false;
        return true;
    }

private:
    static bool same(uint8_t text, uint8_t needle) {
        return (Nocase ? fold(text) : text) == needle;
    }

#if defined(__SSE2__)
    struct Lane {
        __m128i bit, value;
    };
    static void set_lane(Lane& lane, uint8_t b) {
        const bool letter = Nocase && b >= 'a' && b <= 'z';
        lane.bit = _mm_set1_epi8(char(letter ? 0x20 : 0));
        lane.value = _mm_set1_epi8(char(b));
    }
    static __m128i compare(__m128i v, const Lane& lane) {
        if (!Nocase)
            return _mm_cmpeq_epi8(v, lane.value);
        return _mm_cmpeq_epi8(_mm_or_si128(v, lane.bit), lane.value);
    }
    Lane first_lane_, second_lane_, last_lane_;
#endif
    std::vector<uint8_t> n_;
    uint32_t size_;
    uint8_t first_, second_, last_;
};

// memcpy for the few bytes of a replacement, without a library call for the short ones.
inline void put(uint8_t* dst, const uint8_t* src, uint32_t n) {
    if (n > 16) {
        std::memcpy(dst, src, n);
        return;
    }
    for (uint32_t i = 0; i < n; ++i)
        dst[i] = src[i];
}

// A private copy: the needle and the replacement must survive any rewrite of the text.
bbuffer own_copy(const bbuffer& b) {
    return b.empty() ? bbuffer() : bbuffer(b.data(), b.size());
}

// Occurrences in the whole text.
template <class F> uint32_t count_all(const uint8_t* t, uint32_t size, const F& find) {
    uint32_t count = 0;
    for_each(t, size, 0, find, [&](uint32_t) {
        ++count;
        return true;
    });
    return count;
}

// Size of the rebuilt text, or npos when it exceeds `limit` or what a byte buffer holds.
uint32_t rebuilt_size(uint32_t size, uint32_t count, uint32_t nsize, uint32_t rsize,
                      uint32_t limit) {
    const uint64_t n = uint64_t(size) - uint64_t(count) * nsize + uint64_t(count) * rsize;
    return n > std::min(limit, max_bytes) ? npos : uint32_t(n);
}

// The rebuilt text in a new block `out`, for a text whose own block cannot be changed.
template <class F>
uint32_t rebuild_into(const bbuffer& text, bbuffer& out, const bbuffer& needle,
                      const bbuffer& replacement, uint32_t max_size) {
    const bbuffer n = own_copy(needle), r = own_copy(replacement);
    out.clear();
    if (text.empty() || n.empty())
        return 0;
    const F find(n);
    const uint8_t* src = text.data();
    const uint32_t size = text.size(), nsize = n.size(), rsize = r.size();
    uint32_t room = size;
    if (rsize > nsize || size > max_size) {
        room = rebuilt_size(size, count_all(src, size, find), nsize, rsize, max_size);
        if (room == npos)
            return npos;
    }
    out.reserve_fresh(room);
    uint8_t* dst = out.data();
    uint32_t count = 0, done = 0, w = 0;
    for_each(src, size, 0, find, [&](uint32_t m) {
        std::memcpy(dst + w, src + done, m - done);
        w += m - done;
        put(dst + w, r.data(), rsize);
        w += rsize;
        done = m + nsize;
        ++count;
        return true;
    });
    std::memcpy(dst + w, src + done, size - done);
    out.set_size(w + (size - done));
    return count;
}

// The in-place rebuild. The writer never passes the end of the occurrence being replaced, so
// every search reads bytes of the original text and finds what a search of an untouched copy
// would find.
template <class F>
uint32_t rebuild_in_place(bbuffer& text, const bbuffer& needle, const bbuffer& replacement,
                          uint32_t max_size) {
    if (text.empty() || needle.empty())
        return 0;
    if (text.is_shared() || text.is_borrowing()) {
        // A private block is needed anyway: build it directly.
        bbuffer out;
        const uint32_t count = rebuild_into<F>(text, out, needle, replacement, max_size);
        if (count != 0 && count != npos)
            text = std::move(out);
        return count;
    }
    const bbuffer n = own_copy(needle), r = own_copy(replacement);
    const F find(n);
    const uint32_t size = text.size(), nsize = n.size(), rsize = r.size();
    uint32_t count = npos, new_size = size;
    if (rsize > nsize || size > max_size) {
        count = count_all(text.data(), size, find);
        if (count == 0)
            return 0;
        new_size = rebuilt_size(size, count, nsize, rsize, max_size);
        if (new_size == npos)
            return npos;
    }

    uint8_t* p = text.data();
    if (rsize == nsize) {
        // Nothing moves: each occurrence is overwritten where it stands.
        count = 0;
        for_each(p, size, 0, find, [&](uint32_t m) {
            put(p + m, r.data(), rsize);
            ++count;
            return true;
        });
        return count;
    }

    if (rsize < nsize) {
        // The text shrinks: the writer stays behind the reader.
        uint32_t w = 0, rd = 0;
        count = 0;
        for_each(p, size, 0, find, [&](uint32_t m) {
            if (w != rd)
                std::memmove(p + w, p + rd, m - rd);
            w += m - rd;
            put(p + w, r.data(), rsize);
            w += rsize;
            rd = m + nsize;
            ++count;
            return true;
        });
        if (count == 0)
            return 0;
        std::memmove(p + w, p + rd, size - rd);
        text.set_size(w + (size - rd));
        return count;
    }

    // The text grows: grow the block once to the final size, move the text to its end and
    // rebuild from the front; the writer stays behind the reader.
    const uint32_t grown = new_size - size;
    text.reserve(new_size);
    p = text.data();
    const uint8_t* src = p + grown; // byte x of the original text
    std::memmove(p + grown, p, size);
    uint32_t w = 0, rd = 0;
    for_each(src, size, 0, find, [&](uint32_t m) {
        std::memmove(p + w, src + rd, m - rd);
        w += m - rd;
        put(p + w, r.data(), rsize);
        w += rsize;
        rd = m + nsize;
        return true;
    });
    // The writer has caught up with the reader: the rest is already in place.
    text.set_size(new_size);
    return count;
}

} // namespace

uint32_t find_bytes(const bbuffer& text, const bbuffer& needle, uint32_t pos) {
    if (pos >= text.size())
        return npos;
    if (needle.empty())
        return pos;
    return first_from(text.data(), text.size(), pos, Finder<false>(needle));
}

uint32_t find_bytes_nocase(const bbuffer& text, const bbuffer& needle, uint32_t pos) {
    if (pos >= text.size())
        return npos;
    if (needle.empty())
        return pos;
    return first_from(text.data(), text.size(), pos, Finder<true>(needle));
}

namespace {

template <class F>
uint32_t find_all(const bbuffer& text, const bbuffer& needle, uint32_t pos,
                  std::vector<uint32_t>& starts) {
    if (needle.empty())
        return 0;
    const size_t before = starts.size();
    for_each(text.data(), text.size(), pos, F(needle), [&](uint32_t p) {
        starts.push_back(p);
        return true;
    });
    return uint32_t(starts.size() - before);
}

} // namespace

uint32_t find_all_bytes(const bbuffer& text, const bbuffer& needle, uint32_t pos,
                        std::vector<uint32_t>& starts) {
    return find_all<Finder<false>>(text, needle, pos, starts);
}

uint32_t find_all_bytes_nocase(const bbuffer& text, const bbuffer& needle, uint32_t pos,
                               std::vector<uint32_t>& starts) {
    return find_all<Finder<true>>(text, needle, pos, starts);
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
        const uint32_t found = count_all(src, size, find);
        if (found != 0 && rebuilt_size(size, found, nsize, rsize, max_size) == npos)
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
    for_each(src, size, 0, find, [&](uint32_t m) {
        copy(src + done, m - done);
        if (held + rsize > capacity)
            flush();
        put(block.get() + held, replacement.data(), rsize);
        held += rsize;
        done = m + nsize;
        ++count;
        return true;
    });
    copy(src + done, size - done);
    flush();
    return count;
}

} // namespace

uint32_t stream_all_bytes(const bbuffer& text, const bbuffer& needle, const bbuffer& replacement,
                          uint32_t max_size, bool nocase, const ByteEmitter& emit) {
    const bbuffer n = own_copy(needle), r = own_copy(replacement);
    return nocase ? stream_all<Finder<true>>(text, n, r, max_size, emit)
                  : stream_all<Finder<false>>(text, n, r, max_size, emit);
}

uint32_t replace_all_bytes(bbuffer& text, const bbuffer& needle, const bbuffer& replacement,
                           uint32_t max_size) {
    return rebuild_in_place<Finder<false>>(text, needle, replacement, max_size);
}

uint32_t replace_all_bytes_nocase(bbuffer& text, const bbuffer& needle, const bbuffer& replacement,
                                  uint32_t max_size) {
    return rebuild_in_place<Finder<true>>(text, needle, replacement, max_size);
}

} // namespace Vell
