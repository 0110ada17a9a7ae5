// Literal search and replacement: a left-to-right scan that filters candidate positions on the
// needle's first and last unit (eight units per compare where SSE2 is there), then checks the
// units between; the rebuilding forms on top of it.
#include "search/literal.h"

#include "search/text_appender.h"
#include "search/unit_tables.h"
#include "search/word_bounds.h"

#include <cstring>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Vell {

namespace {

// --- the lower-case fold ---

// The fold of every unit, and for every folded value the units that fold to it (its class),
// so that a scan can compare raw units against the few that fold like the needle's.
struct FoldTables {
    char16_t lower[0x10000];
    uint32_t class_start[0x10001]; // class of v: member[class_start[v] .. class_start[v + 1])
    char16_t member[0x10000];
};

std::unique_ptr<FoldTables> build_fold_tables() {
    auto t = std::make_unique<FoldTables>();
    std::memset(t->class_start, 0, sizeof t->class_start);
    for (uint32_t u = 0; u < 0x10000; ++u) {
        t->lower[u] = LowerUnit(char16_t(u));
        ++t->class_start[t->lower[u] + 1];
    }
    for (uint32_t v = 0; v < 0x10000; ++v)
        t->class_start[v + 1] += t->class_start[v];
    std::vector<uint32_t> fill(t->class_start, t->class_start + 0x10000);
    for (uint32_t u = 0; u < 0x10000; ++u)
        t->member[fill[t->lower[u]]++] = char16_t(u);
    return t;
}

// Built on the first case-insensitive search, once per process.
const FoldTables& fold_tables() {
    static const std::unique_ptr<FoldTables> tables = build_fold_tables();
    return *tables;
}

// --- the scan ---

#if defined(__SSE2__)
inline __m128i load8(const char16_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
#endif

// First p in [pos, size - nsize] that the filter accepts, or npos. The filter answers for the
// first unit (`first`, eight lanes at a time, or `first_unit`), the last unit (`last`,
// `last_unit`) and the units between (`middle`). `Vector` selects the SSE2 lanes.
template <bool Vector, class Filter>
uint32_t scan(const char16_t* t, uint32_t size, uint32_t pos, uint32_t nsize, const Filter& f) {
    if (pos >= size || nsize > size - pos)
        return npos;
    const char16_t* s = t + pos;
    const char16_t* const last = t + (size - nsize);
    const uint32_t off = nsize - 1;
#if defined(__SSE2__)
    if constexpr (Vector) {
        // Sixteen candidate starts per round; every load stays inside the text.
        while (last - s >= 15) {
            __m128i a = _mm_and_si128(f.first(load8(s)), f.last(load8(s + off)));
            __m128i b = _mm_and_si128(f.first(load8(s + 8)), f.last(load8(s + off + 8)));
            unsigned m = unsigned(_mm_movemask_epi8(_mm_packs_epi16(a, b)));
            while (m) {
                const char16_t* c = s + __builtin_ctz(m);
                if (f.middle(c))
                    return uint32_t(c - t);
                m &= m - 1;
            }
            s += 16;
        }
    }
#endif
    for (; s <= last; ++s)
        if (f.first_unit(s[0]) && f.last_unit(s[off]) && f.middle(s))
            return uint32_t(s - t);
    return npos;
}

// Unit-exact comparison.
class ExactFinder {
public:
    explicit ExactFinder(const wbuffer& needle)
        : n_(needle.c_str()), size_(needle.size()), first_(n_[0]), last_(n_[size_ - 1]) {
#if defined(__SSE2__)
        vfirst_ = _mm_set1_epi16(short(first_));
        vlast_ = _mm_set1_epi16(short(last_));
#endif
    }
    uint32_t operator()(const char16_t* t, uint32_t size, uint32_t pos) const {
        return scan<true>(t, size, pos, size_, *this);
    }

#if defined(__SSE2__)
    __m128i first(__m128i v) const {
        return _mm_cmpeq_epi16(v, vfirst_);
    }
    __m128i last(__m128i v) const {
        return _mm_cmpeq_epi16(v, vlast_);
    }
#endif
    bool first_unit(char16_t u) const {
        return u == first_;
    }
    bool last_unit(char16_t u) const {
        return u == last_;
    }
    bool middle(const char16_t* s) const {
        return size_ <= 2 || std::memcmp(s + 1, n_ + 1, (size_ - 2) * sizeof(char16_t)) == 0;
    }

private:
    const char16_t* n_;
    uint32_t size_;
    char16_t first_, last_;
#if defined(__SSE2__)
    __m128i vfirst_, vlast_;
#endif
};

// Comparison through the lower-case fold. The lanes compare raw units with the members of the
// class of the needle's first (last) folded unit, which holds every unit that folds alike.
class FoldFinder {
    static constexpr uint32_t lanes_max = 4; // classes are at most 3 units in Tcl 8.6

public:
    explicit FoldFinder(const wbuffer& needle)
        : tables_(fold_tables()), n_(needle.c_str()), size_(needle.size()),
          first_(tables_.lower[n_[0]]), last_(tables_.lower[n_[size_ - 1]]) {
#if defined(__SSE2__)
        vector_ = set_class(vfirst_, first_) && set_class(vlast_, last_);
#endif
    }
    uint32_t operator()(const char16_t* t, uint32_t size, uint32_t pos) const {
        if (vector_)
            return scan<true>(t, size, pos, size_, *this);
        return scan<false>(t, size, pos, size_, *this);
    }

#if defined(__SSE2__)
    __m128i first(__m128i v) const {
        return any_of(v, vfirst_);
    }
    __m128i last(__m128i v) const {
        return any_of(v, vlast_);
    }
#endif
    bool first_unit(char16_t u) const {
        return tables_.lower[u] == first_;
    }
    bool last_unit(char16_t u) const {
        return tables_.lower[u] == last_;
    }
    bool middle(const char16_t* s) const {
        for (uint32_t i = 1; i + 1 < size_; ++i)
            if (tables_.lower[s[i]] != tables_.lower[n_[i]])
                return false;
        return true;
    }

private:
#if defined(__SSE2__)
    // The class of `folded` in the lanes, repeating a member to fill them; false if too big.
    bool set_class(__m128i (&lanes)[lanes_max], char16_t folded) const {
        uint32_t b = tables_.class_start[folded], e = tables_.class_start[folded + 1];
        if (e - b > lanes_max)
            return false;
        for (uint32_t i = 0; i < lanes_max; ++i) {
            char16_t u = b + i < e ? tables_.member[b + i] : tables_.member[b];
            lanes[i] = _mm_set1_epi16(short(u));
        }
        return true;
    }
    static __m128i any_of(__m128i v, const __m128i (&lanes)[lanes_max]) {
        __m128i a = _mm_or_si128(_mm_cmpeq_epi16(v, lanes[0]), _mm_cmpeq_epi16(v, lanes[1]));
        __m128i b = _mm_or_si128(_mm_cmpeq_epi16(v, lanes[2]), _mm_cmpeq_epi16(v, lanes[3]));
        return _mm_or_si128(a, b);
    }
    __m128i vfirst_[lanes_max], vlast_[lanes_max];
#endif

    const FoldTables& tables_;
    const char16_t* n_;
    uint32_t size_;
    char16_t first_, last_;
    bool vector_ = false;
};

// The occurrences of another finder that stand as whole words.
template <class Finder> class WordFinder {
public:
    explicit WordFinder(const wbuffer& needle) : find_(needle), size_(needle.size()) {}
    uint32_t operator()(const char16_t* t, uint32_t size, uint32_t pos) const {
        uint32_t f = find_(t, size, pos);
        while (f != npos && !at_word_bounds(t, size, f, size_))
            f = find_(t, size, resume_after(t, size, f));
        return f;
    }

private:
    Finder find_;
    uint32_t size_;
};

// --- the rebuilding forms ---

// True when `b` borrows memory inside the block that `owner` owns (and may overwrite).
bool borrows_from(const wbuffer& b, const wbuffer& owner) {
    if (!b.is_borrowing() || owner.owners() == 0 || !owner.data())
        return false;
    auto p = reinterpret_cast<uintptr_t>(b.data());
    auto lo = reinterpret_cast<uintptr_t>(owner.data());
    return p >= lo && p < lo + uintptr_t(owner.capacity()) * sizeof(char16_t);
}

// A handle on `b` that stays valid while `owner` is rewritten.
wbuffer detached(const wbuffer& b, const wbuffer& owner) {
    if (borrows_from(b, owner))
        return wbuffer(b.data(), b.size());
    return b;
}

// Units of the rebuilt text from `from` on, when an occurrence starts at `from` and the
// replacement is the longer: the rest of the text with every occurrence from there replaced.
// Stops counting once the rest alone passes `most`.
template <class Finder>
uint64_t rest_size(const Finder& find, const char16_t* t, uint32_t size, uint32_t from,
                   uint32_t nsize, uint32_t rsize, uint64_t most) {
    uint64_t rest = size - from;
    for (uint32_t m = from; m != npos && rest <= most; m = find(t, size, m + nsize))
        rest = rest + rsize - nsize;
    return rest;
}

template <class Finder>
uint32_t rebuild_into(const wbuffer& text, wbuffer& out, const wbuffer& needle,
                      const wbuffer& replacement, uint32_t pos, TextEdits* edits = nullptr) {
    // Own handles first: `out` may be, share or lend the memory of any of the others.
    const wbuffer t = detached(text, out);
    const wbuffer n = detached(needle, out);
    const wbuffer r = detached(replacement, out);
    out.clear();
    if (pos >= t.size() || n.empty() || t.empty())
        return 0;
    uint64_t want = uint64_t(estimate_expanded_size(t.size(), n.size(), r.size())) + 1;
    out.reserve_fresh(uint32_t(std::min<uint64_t>(want, wbuffer::borrowed_capacity)));

    const Finder find(n);
    const char16_t* src = t.data();
    const uint32_t size = t.size(), nsize = n.size(), rsize = r.size();
    IMPL::CTextAppender app(out);
    uint32_t count = 0, done = 0;
    // When even every unit being an occurrence would fit a buffer, a count is only needed once
    // the estimate proves short; otherwise it comes first, before anything is written.
    const bool may_not_fit =
        rsize > nsize &&
        uint64_t(size) + uint64_t(size / nsize) * (rsize - nsize) > IMPL::MAX_TEXT_UNITS;
    bool exact = false;
    for (uint32_t f = find(src, size, pos); f != npos; f = find(src, size, done)) {
        if (!exact && (may_not_fit || uint64_t(f - done) + rsize > app.Room())) {
            // One count of the rest gives the exact size (or shows at once that it cannot
            // fit) instead of growing step by step.
            app.Reserve(uint64_t(app.Size()) + (f - done) +
                        rest_size(find, src, size, f, nsize, rsize, IMPL::MAX_TEXT_UNITS));
            exact = true;
        }
        app.Put(src + done, f - done);
        if (edits)
            edits->push_back(TextEdit{f, nsize, app.Size(), rsize});
        app.Put(r.data(), rsize);
        ++count;
        done = f + nsize;
    }
    app.Put(src + done, size - done);
    app.Finish();
    return count;
}

// The in-place rebuild. Every search reads only units of the original text not yet
// overwritten, so the occurrences are those the expanding form finds.
template <class Finder>
uint32_t rebuild_in_place(wbuffer& text, const wbuffer& needle, const wbuffer& replacement,
                          uint32_t pos, bool all) {
    const uint32_t size = text.size();
    if (pos >= size || needle.empty())
        return 0;
    const wbuffer n = detached(needle, text);
    const wbuffer r = detached(replacement, text);
    const Finder find(n);
    const uint32_t first = find(text.data(), size, pos);
    if (first == npos)
        return 0;
    const uint32_t nsize = n.size(), rsize = r.size();
    if (!all) {
        if (uint64_t(size) - nsize + rsize > IMPL::MAX_TEXT_UNITS)
            IMPL::ThrowTextTooLarge();
        text.replace(first, nsize, r);
        return 1;
    }
    if (text.is_shared() || text.is_borrowing()) {
        // A private block is needed anyway: build it directly.
        wbuffer out;
        uint32_t count = rebuild_into<Finder>(text, out, n, r, pos);
        text = std::move(out);
        return count;
    }

    uint32_t count = 0;
    if (rsize <= nsize) {
        // The text shrinks or keeps its size: the writer never passes the reader.
        char16_t* p = text.data();
        uint32_t w = first, rd = first;
        for (uint32_t m = first; m != npos; m = find(p, size, rd)) {
            if (w != rd)
                std::memmove(p + w, p + rd, size_t(m - rd) * sizeof(char16_t));
            w += m - rd;
            std::memcpy(p + w, r.c_str(), size_t(rsize) * sizeof(char16_t));
            w += rsize;
            rd = m + nsize;
            ++count;
        }
        if (w != rd)
            std::memmove(p + w, p + rd, size_t(size - rd) * sizeof(char16_t));
        text.set_size(w + (size - rd));
        return count;
    }

    // The text grows: count the occurrences, grow the block once to the final size, move the
    // unread text to its end and rebuild from the front; the writer stays behind the reader.
    // Counting stops once the grown text could not fit a buffer.
    const uint64_t most = (IMPL::MAX_TEXT_UNITS - size) / (rsize - nsize) + 1;
    count = 1;
    for (uint32_t m = find(text.data(), size, first + nsize); m != npos && count <= most;
         m = find(text.data(), size, m + nsize))
        ++count;
    const uint64_t grown = uint64_t(count) * (rsize - nsize);
    if (size + grown > IMPL::MAX_TEXT_UNITS)
        IMPL::ThrowTextTooLarge();
    const uint32_t new_size = uint32_t(size + grown);
    text.reserve(new_size + 1);
    char16_t* p = text.data();
    const char16_t* src = p + grown; // unit x of the original text, for x >= first
    std::memmove(p + first + grown, p + first, size_t(size - first) * sizeof(char16_t));
    uint32_t w = first, rd = first, m = first;
    for (uint32_t i = 0; i < count; ++i) {
        if (i)
            m = find(src, size, rd);
        std::memmove(p + w, src + rd, size_t(m - rd) * sizeof(char16_t));
        w += m - rd;
        std::memcpy(p + w, r.c_str(), size_t(rsize) * sizeof(char16_t));
        w += rsize;
        rd = m + nsize;
    }
    // The writer has caught up with the reader: the rest is already in place.
    text.set_size(new_size);
    return count;
}

} // namespace

uint32_t find_nocase(const wbuffer& text, const wbuffer& needle, uint32_t pos) {
    if (pos >= text.size())
        return npos;
    if (needle.empty())
        return pos;
    return FoldFinder(needle)(text.data(), text.size(), pos);
}

uint32_t replace_all(wbuffer& text, const wbuffer& needle, const wbuffer& replacement, uint32_t pos,
                     bool all) {
    return rebuild_in_place<ExactFinder>(text, needle, replacement, pos, all);
}

uint32_t replace_all_nocase(wbuffer& text, const wbuffer& needle, const wbuffer& replacement,
                            uint32_t pos, bool all) {
    return rebuild_in_place<FoldFinder>(text, needle, replacement, pos, all);
}

uint32_t replace_all_into(const wbuffer& text, wbuffer& out, const wbuffer& needle,
                          const wbuffer& replacement, uint32_t pos, TextEdits* edits) {
    return rebuild_into<ExactFinder>(text, out, needle, replacement, pos, edits);
}

uint32_t replace_all_nocase_into(const wbuffer& text, wbuffer& out, const wbuffer& needle,
                                 const wbuffer& replacement, uint32_t pos, TextEdits* edits) {
    return rebuild_into<FoldFinder>(text, out, needle, replacement, pos, edits);
}

uint32_t replace_words_into(const wbuffer& text, wbuffer& out, const wbuffer& needle,
                            const wbuffer& replacement, bool nocase, TextEdits* edits) {
    if (nocase)
        return rebuild_into<WordFinder<FoldFinder>>(text, out, needle, replacement, 0, edits);
    return rebuild_into<WordFinder<ExactFinder>>(text, out, needle, replacement, 0, edits);
}

// One pass over the units rather than the fold tables: the byte lane asks this once per run,
// and building the tables would cost it more than the whole answer.
bool ascii_fold_outsiders(const wbuffer& needle, wbuffer& others) {
    for (char16_t v = 0; v < 0x80; ++v)
        if (LowerUnit(v) != ((v >= 'A' && v <= 'Z') ? char16_t(v + ('a' - 'A')) : v))
            return false;
    bool in_needle[0x80] = {};
    for (char16_t u : needle) {
        if (u >= 0x80)
            return false;
        in_needle[LowerUnit(u)] = true;
    }
    others.clear();
    for (uint32_t u = 0x80; u < 0x10000; ++u) {
        const char16_t l = LowerUnit(char16_t(u));
        if (l >= 0x80)
            continue;
        if (u >= 0xD800 && u < 0xE000)
            return false;
        if (in_needle[l])
            others.push_back(char16_t(u));
    }
    return true;
}

uint32_t estimate_expanded_size(uint32_t t, uint32_t n, uint32_t r) noexcept {
    if (n >= r)
        return t;
    if (t == 0)
        return 0;
    double e = double(t) + (double(r) / double(n) * double(t)) / 70.0;
    if (!(e < 4294967296.0))
        return 0xFFFFFFFFu;
    return uint32_t(e);
}

} // namespace Vell
