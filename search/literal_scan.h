// The literal scan and its rebuilding forms, written once over the unit type: wide text
// (char16_t) for literal.h and raw bytes (uint8_t) for literal_bytes.h. What differs between
// them is small and lives in traits: how many units a vector compare covers and which units
// filter a candidate (UnitLanes), how units fold (a Fold), and whether the rebuilt text keeps a
// terminator (the buffer's own traits).
//
// A scan filters candidate starts on the needle's first and last unit (and on bytes its second),
// a vector of them at a time where SSE2 is there, checks the units between and hands each
// occurrence to a visitor without leaving the pass. Occurrences never overlap: the scan goes on
// where the visitor says, at the earliest after the occurrence.
// Internal to search/: other folders search through literal.h and literal_bytes.h.
#pragma once

#include "runtime/buffer.h"
#include "runtime/text_edits.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Vell::IMPL {

// --- vector compares per unit type ---

template <class Unit> struct UnitLanes;

#if defined(__SSE2__)
template <> struct UnitLanes<char16_t> {
    // Eight units a vector; two vectors give one bit a candidate start.
    static constexpr uint32_t lanes = 8;
    // Wide needles filter on their first and last unit only: a third compare costs more
    // than the candidates it drops.
    static constexpr bool filter_second = false;
    static __m128i splat(char16_t u) { return _mm_set1_epi16(short(u)); }
    static __m128i equal(__m128i a, __m128i b) { return _mm_cmpeq_epi16(a, b); }
    static uint32_t mask(__m128i a, __m128i b) {
        return uint32_t(_mm_movemask_epi8(_mm_packs_epi16(a, b)));
    }
};

template <> struct UnitLanes<uint8_t> {
    static constexpr uint32_t lanes = 16;
    // One byte value is common in any text; the second byte thins the candidates out.
    static constexpr bool filter_second = true;
    static __m128i splat(uint8_t b) { return _mm_set1_epi8(char(b)); }
    static __m128i equal(__m128i a, __m128i b) { return _mm_cmpeq_epi8(a, b); }
    static uint32_t mask(__m128i a, __m128i b) {
        return uint32_t(_mm_movemask_epi8(a)) | (uint32_t(_mm_movemask_epi8(b)) << 16);
    }
};

template <class Unit> inline __m128i LoadUnits(const Unit* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
#else
template <> struct UnitLanes<char16_t> { static constexpr bool filter_second = false; };
template <> struct UnitLanes<uint8_t> { static constexpr bool filter_second = true; };
#endif

// --- folds ---

// A fold says whether any unit folds (`folds`), folds one unit (operator()) and, with SSE2,
// keeps a Lane for a folded needle unit: SetLane fills it (false when a vector compare cannot
// hold it, and the scan then goes unit by unit) and Match marks the units that fold to it.

// Unit-exact comparison: every unit is its own fold.
template <class Unit> struct CExactFold {
    static constexpr bool folds = false;
    Unit operator()(Unit u) const { return u; }
#if defined(__SSE2__)
    struct Lane {
        __m128i value;
    };
    bool SetLane(Lane& lane, Unit folded) const {
        lane.value = UnitLanes<Unit>::splat(folded);
        return true;
    }
    __m128i Match(__m128i v, const Lane& lane) const {
        return UnitLanes<Unit>::equal(v, lane.value);
    }
#endif
};

// --- the finder ---

// One needle under a fold: the filter units, the check of the units between, and the rule
// that may still refuse a checked occurrence (none here; see Refused).
template <class Unit, class Fold> class CFinder {
    using Lanes = UnitLanes<Unit>;

public:
    // `needle` must not be empty; it is copied, folded, so the finder outlives any rewrite.
    CFinder(const basic_buffer<Unit>& needle, const Fold& fold = Fold())
        : fold_(fold), n_(needle.begin(), needle.end()), size_(needle.size()) {
        for (Unit& u : n_)
            u = fold_(u);
        first_ = n_[0];
        second_ = size_ > 1 ? n_[1] : n_[0];
        last_ = n_[size_ - 1];
#if defined(__SSE2__)
        vector_ = fold_.SetLane(first_lane_, first_) && fold_.SetLane(last_lane_, last_) &&
                  (!Lanes::filter_second || fold_.SetLane(second_lane_, second_));
#endif
    }
    uint32_t size() const {
        return size_;
    }
    bool vector() const {
        return vector_;
    }

#if defined(__SSE2__)
    __m128i First(__m128i v) const {
        return fold_.Match(v, first_lane_);
    }
    __m128i Second(__m128i v) const {
        return fold_.Match(v, second_lane_);
    }
    __m128i Last(__m128i v) const {
        return fold_.Match(v, last_lane_);
    }
#endif
    // The filter units of a candidate at `s`, one at a time.
    bool Head(const Unit* s) const {
        if (fold_(s[0]) != first_ || fold_(s[size_ - 1]) != last_)
            return false;
        return !Lanes::filter_second || fold_(s[size_ > 1 ? 1 : 0]) == second_;
    }
    // The units between the filter units.
    bool Middle(const Unit* s) const {
        constexpr uint32_t from = Lanes::filter_second ? 2 : 1;
        if (size_ <= from + 1)
            return true;
        if constexpr (!Fold::folds)
            return std::memcmp(s + from, n_.data() + from, (size_ - from - 1) * sizeof(Unit)) == 0;
        for (uint32_t i = from; i + 1 < size_; ++i)
            if (fold_(s[i]) != n_[i])
                return false;
        return true;
    }
    // 0 when the occurrence at `p` of the `size` units at `t` counts, else where the scan goes
    // on (after p). A finder with a rule of its own hides this.
    static constexpr uint32_t Refused(const Unit*, uint32_t, uint32_t) {
        return 0;
    }

private:
    Fold fold_;
#if defined(__SSE2__)
    typename Fold::Lane first_lane_, second_lane_, last_lane_;
#endif
    std::vector<Unit> n_;
    uint32_t size_;
    Unit first_, second_, last_;
    bool vector_ = false;
};

// --- the scan ---

#if defined(__SSE2__)
// From `s` on, the first round of candidate starts (two vectors of them) that the filter
// units let through: returns its start, with one bit a candidate in `m`, or a start past
// `last` - (round - 1) when none is left. A loop of its own, so that nothing a visitor does
// weighs on it.
template <class Unit, class Finder>
inline const Unit* NextRound(const Unit* s, const Unit* last, uint32_t off, const Finder& f,
                             uint32_t& m) {
    using Lanes = UnitLanes<Unit>;
    constexpr uint32_t step = 2 * Lanes::lanes;
    // Every load stays inside the text: the furthest ends at s + step - 1 + off <= last + off,
    // and a second unit exists (off >= 1) whenever it is loaded.
    for (; last - s >= ptrdiff_t(step - 1); s += step) {
        __m128i a = _mm_and_si128(f.First(LoadUnits(s)), f.Last(LoadUnits(s + off)));
        __m128i b = _mm_and_si128(f.First(LoadUnits(s + Lanes::lanes)),
                                  f.Last(LoadUnits(s + off + Lanes::lanes)));
        if (Lanes::filter_second && off >= 1) {
            a = _mm_and_si128(a, f.Second(LoadUnits(s + 1)));
            b = _mm_and_si128(b, f.Second(LoadUnits(s + 1 + Lanes::lanes)));
        }
        m = Lanes::mask(a, b);
        if (m)
            return s;
    }
    return s;
}
#endif

// Calls visit(p) for every occurrence p >= pos that the finder accepts, leftmost first; visit
// returns where the scan goes on (at least p + |needle|), or npos to stop. Before it returns,
// visit may overwrite units before the end of its occurrence, never those after it.
template <class Unit, class Finder, class Visit>
void ForEach(const Unit* t, uint32_t size, uint32_t pos, const Finder& f, Visit&& visit) {
    const uint32_t nsize = f.size();
    if (pos >= size || nsize > size - pos)
        return;
    const Unit* s = t + pos;
    const Unit* const last = t + (size - nsize);
    const uint32_t off = nsize - 1;
    // Candidates before `open` overlap an occurrence or were refused with it.
    const Unit* open = s;
    const auto take = [&](const Unit* c) {
        const uint32_t p = uint32_t(c - t);
        uint32_t next = f.Refused(t, size, p);
        if (next == 0 && (next = visit(p)) == npos)
            return false;
        open = t + next;
        return true;
    };
#if defined(__SSE2__)
    if (f.vector()) {
        constexpr uint32_t step = 2 * UnitLanes<Unit>::lanes;
        uint32_t m = 0;
        while (last - (s = NextRound(s, last, off, f, m)) >= ptrdiff_t(step - 1)) {
            while (m) {
                const Unit* c = s + __builtin_ctz(m);
                m &= m - 1;
                if (c < open || !f.Middle(c))
                    continue;
                if (!take(c))
                    return;
            }
            s = std::max(s + step, open);
        }
    }
#endif
    for (s = std::max(s, open); s <= last;) {
        if (f.Head(s) && f.Middle(s)) {
            if (!take(s))
                return;
            s = open;
        } else {
            ++s;
        }
    }
}

// First occurrence at or after pos, or npos.
template <class Unit, class Finder>
uint32_t FirstFrom(const Unit* t, uint32_t size, uint32_t pos, const Finder& f) {
    uint32_t found = npos;
    ForEach(t, size, pos, f, [&](uint32_t p) {
        found = p;
        return npos;
    });
    return found;
}

// --- the rebuilding forms ---

// Most units a rebuilt text may have in a buffer of this unit type.
template <class Unit> constexpr uint32_t max_rebuilt() {
    return basic_buffer<Unit>::borrowed_capacity - (IMPL::unit_traits<Unit>::terminated ? 1 : 0);
}
template <class Unit> constexpr uint32_t terminator() {
    return IMPL::unit_traits<Unit>::terminated ? 1 : 0;
}

// True when `b` borrows memory inside the block that `owner` owns (and may overwrite).
template <class Unit>
bool BorrowsFrom(const basic_buffer<Unit>& b, const basic_buffer<Unit>& owner) {
    if (!b.is_borrowing() || owner.owners() == 0 || !owner.data())
        return false;
    auto p = reinterpret_cast<uintptr_t>(b.data());
    auto lo = reinterpret_cast<uintptr_t>(owner.data());
    return p >= lo && p < lo + uintptr_t(owner.capacity()) * sizeof(Unit);
}

// A handle on `b` that stays valid while `owner` is rewritten.
template <class Unit>
basic_buffer<Unit> Detached(const basic_buffer<Unit>& b, const basic_buffer<Unit>& owner) {
    if (BorrowsFrom(b, owner))
        return basic_buffer<Unit>(b.data(), b.size());
    return b;
}

// memcpy for the few units of a replacement, without a library call for the short ones.
template <class Unit> inline void PutUnits(Unit* dst, const Unit* src, uint32_t n) {
    if (n > 16) {
        std::memcpy(dst, src, size_t(n) * sizeof(Unit));
        return;
    }
    for (uint32_t i = 0; i < n; ++i)
        dst[i] = src[i];
}

// Units of the rebuilt text from `from` on, where an occurrence starts: the rest of the text
// with every occurrence from there replaced.
// Stops counting once the rest alone passes `most` and can only grow.
template <class Unit, class Finder>
uint64_t RestSize(const Finder& find, const Unit* t, uint32_t size, uint32_t from, uint32_t rsize,
                  uint64_t most) {
    const uint32_t nsize = find.size();
    uint64_t rest = size - from;
    ForEach(t, size, from, find, [&](uint32_t m) {
        rest = rest + rsize - nsize;
        return rest <= most || rsize < nsize ? m + nsize : npos;
    });
    return rest;
}

// Size of the rebuilt text of `size` units with `count` occurrences, or npos past `limit`.
inline uint32_t RebuiltSize(uint32_t size, uint32_t count, uint32_t nsize, uint32_t rsize,
                            uint32_t limit) {
    const uint64_t n = uint64_t(size) - uint64_t(count) * nsize + uint64_t(count) * rsize;
    return n > limit ? npos : uint32_t(n);
}

// Expanding form: `out` receives the whole rebuilt text (units before `pos` copied unchanged)
// and the number of replacements is returned; npos with `out` empty when the rebuilt text
// would pass `limit` units. `reserve` is the room to start with; when that proves short, the
// rest of the text is counted once and the exact size reserved, so the cost stays linear.
// Where the limit could be passed at all, the count comes first, before anything is written.
// `out` may be any buffer, even `text` itself. A non-null `edits` receives one edit per
// replacement.
template <class Unit, class Finder>
uint32_t RebuildInto(const basic_buffer<Unit>& text, basic_buffer<Unit>& out, const Finder& find,
                     const basic_buffer<Unit>& replacement, uint32_t pos, uint32_t limit,
                     uint32_t reserve, TextEdits* edits) {
    // Own handles first: `out` may be, share or lend the memory of the others.
    const basic_buffer<Unit> t = Detached(text, out);
    const basic_buffer<Unit> r = Detached(replacement, out);
    out.clear();
    if (pos >= t.size() || t.empty())
        return 0;
    limit = std::min(limit, max_rebuilt<Unit>());
    const Unit* src = t.data();
    const uint32_t size = t.size(), nsize = find.size(), rsize = r.size();
    // When even every unit being an occurrence would fit the limit, a count is only needed
    // once the room proves short; otherwise it comes first, before anything is written.
    const uint64_t worst =
        rsize > nsize ? uint64_t(size) + uint64_t(size / nsize) * (rsize - nsize) : size;
    bool exact = worst > limit;
    if (exact) {
        const uint32_t f = FirstFrom(src, size, pos, find);
        const uint64_t total = f == npos ? size : f + RestSize(find, src, size, f, rsize, limit);
        if (total > limit)
            return npos;
        reserve = uint32_t(total);
    }
    out.reserve_fresh(std::min(reserve, limit) + terminator<Unit>());
    Unit* dst = out.data();
    uint32_t room = out.capacity() - terminator<Unit>();
    uint32_t count = 0, done = 0, w = 0;
    bool too_large = false;
    // Exact room for a rebuilt text of `total` units, keeping what is written.
    const auto make_room = [&](uint64_t total) {
        if (total > limit)
            return false;
        out.set_size(w);
        out.reserve(uint32_t(total) + terminator<Unit>());
        dst = out.data();
        room = uint32_t(total);
        return true;
    };
    ForEach(src, size, pos, find, [&](uint32_t f) {
        if (!exact && uint64_t(w) + (f - done) + rsize > room) {
            // One count of the rest gives the exact size (or shows at once that it cannot
            // fit) instead of growing step by step.
            exact = true;
            if (!make_room(uint64_t(w) + (f - done) + RestSize(find, src, size, f, rsize, limit))) {
                too_large = true;
                return npos;
            }
        }
        std::memcpy(dst + w, src + done, size_t(f - done) * sizeof(Unit));
        w += f - done;
        if (edits)
            edits->push_back(TextEdit{f, nsize, w, rsize});
        PutUnits(dst + w, r.data(), rsize);
        w += rsize;
        ++count;
        done = f + nsize;
        return done;
    });
    if (!too_large && uint64_t(w) + (size - done) > room)
        too_large = !make_room(uint64_t(w) + (size - done));
    if (too_large) {
        out.clear();
        return npos;
    }
    std::memcpy(dst + w, src + done, size_t(size - done) * sizeof(Unit));
    out.set_size(w + (size - done));
    return count;
}

// In-place form over the whole text from `pos`: replaces every occurrence and returns how many,
// 0 with `text` untouched when there is none and npos with `text` untouched when the rebuilt
// text would pass `limit` units. The text keeps its block when it owns it alone: a replacement
// no longer than the needle overwrites and compacts, a longer one counts first and grows the
// block once; a shared or borrowing text is rebuilt into a new private block (from `reserve`
// units, as RebuildInto). Every search reads only units of the original text not yet
// overwritten, so the occurrences are those the expanding form finds.
template <class Unit, class Finder>
uint32_t RebuildInPlace(basic_buffer<Unit>& text, const Finder& find,
                        const basic_buffer<Unit>& replacement, uint32_t pos, uint32_t limit,
                        uint32_t reserve) {
    const uint32_t size = text.size();
    if (pos >= size)
        return 0;
    limit = std::min(limit, max_rebuilt<Unit>());
    const basic_buffer<Unit> r = Detached(replacement, text);
    const uint32_t first = FirstFrom(text.data(), size, pos, find);
    if (first == npos)
        return 0;
    if (text.is_shared() || text.is_borrowing()) {
        // A private block is needed anyway: build it directly.
        basic_buffer<Unit> out;
        const uint32_t count = RebuildInto(text, out, find, r, pos, limit, reserve, nullptr);
        if (count != npos)
            text = std::move(out);
        return count;
    }

    const uint32_t nsize = find.size(), rsize = r.size();
    uint32_t count = 0;
    if (rsize > nsize || size > limit) {
        // Counting stops once the rebuilt text could not fit.
        const uint64_t most =
            rsize > nsize ? (uint64_t(limit) - std::min(limit, size)) / (rsize - nsize) + 1 : npos;
        ForEach(text.data(), size, first, find,
                [&](uint32_t m) { return ++count <= most ? m + nsize : npos; });
        if (RebuiltSize(size, count, nsize, rsize, limit) == npos)
            return npos;
    }

    if (rsize <= nsize) {
        // The text shrinks or keeps its size: the writer never passes the reader.
        Unit* p = text.data();
        uint32_t w = first, rd = first;
        count = 0;
        ForEach(p, size, first, find, [&](uint32_t m) {
            if (w != rd)
                std::memmove(p + w, p + rd, size_t(m - rd) * sizeof(Unit));
            w += m - rd;
            PutUnits(p + w, r.data(), rsize);
            w += rsize;
            rd = m + nsize;
            ++count;
            return rd;
        });
        if (w != rd)
            std::memmove(p + w, p + rd, size_t(size - rd) * sizeof(Unit));
        text.set_size(w + (size - rd));
        return count;
    }

    // The text grows: grow the block once to the final size, move the unread text to its end
    // and rebuild from the front; the writer stays behind the reader.
    const uint32_t grown = count * (rsize - nsize);
    const uint32_t new_size = size + grown;
    text.reserve(new_size + terminator<Unit>());
    Unit* p = text.data();
    const Unit* src = p + grown; // unit x of the original text, for x >= first
    std::memmove(p + first + grown, p + first, size_t(size - first) * sizeof(Unit));
    uint32_t w = first, rd = first;
    ForEach(src, size, first, find, [&](uint32_t m) {
        std::memmove(p + w, src + rd, size_t(m - rd) * sizeof(Unit));
        w += m - rd;
        PutUnits(p + w, r.data(), rsize);
        w += rsize;
        rd = m + nsize;
        return rd;
    });
    // The writer has caught up with the reader: the rest is already in place.
    text.set_size(new_size);
    return count;
}

} // namespace Vell::IMPL
