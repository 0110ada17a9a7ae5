// Literal search and replacement in wide text: the lower-case fold of Tcl's tables and the
// whole-word rule over the scan and rebuilding forms of literal_scan.h.
#include "search/literal.h"

#include "search/literal_scan.h"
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

// Comparison through the lower-case fold. The lanes compare raw units with the members of the
// class of a folded needle unit, which holds every unit that folds alike.
class CTclFold {
    static constexpr uint32_t lanes_max = 4; // classes are at most 3 units in Tcl 8.6

public:
    static constexpr bool folds = true;
    CTclFold() : tables_(&fold_tables()) {}
    char16_t operator()(char16_t u) const { return tables_->lower[u]; }

#if defined(__SSE2__)
    struct Lane {
        __m128i member[lanes_max];
    };
    // The class of `folded` in the lanes, repeating a member to fill them; false if too big.
    bool SetLane(Lane& lane, char16_t folded) const {
        uint32_t b = tables_->class_start[folded], e = tables_->class_start[folded + 1];
        if (e - b > lanes_max)
            return false;
        for (uint32_t i = 0; i < lanes_max; ++i) {
            char16_t u = b + i < e ? tables_->member[b + i] : tables_->member[b];
            lane.member[i] = _mm_set1_epi16(short(u));
        }
        return true;
    }
    __m128i Match(__m128i v, const Lane& lane) const {
        __m128i a =
            _mm_or_si128(_mm_cmpeq_epi16(v, lane.member[0]), _mm_cmpeq_epi16(v, lane.member[1]));
        __m128i b =
            _mm_or_si128(_mm_cmpeq_epi16(v, lane.member[2]), _mm_cmpeq_epi16(v, lane.member[3]));
        return _mm_or_si128(a, b);
    }
#endif

private:
    const FoldTables* tables_;
};

using CExactFinder = IMPL::CFinder<char16_t, IMPL::CExactFold<char16_t>>;
using CFoldFinder = IMPL::CFinder<char16_t, CTclFold>;

// The occurrences of another finder that stand as whole words; a refused one sends the scan on
// to where the next whole word can start.
template <class Finder> class CWordFinder : public Finder {
public:
    using Finder::Finder;
    uint32_t Refused(const char16_t* t, uint32_t size, uint32_t p) const {
        return at_word_bounds(t, size, p, this->size()) ? 0 : resume_after(t, size, p);
    }
};

// The expanding form: the start room comes from estimate_expanded_size, and a text past the
// largest wide buffer is an out-of-memory failure.
template <class Finder>
uint32_t rebuild_into(const wbuffer& text, wbuffer& out, const wbuffer& needle,
                      const wbuffer& replacement, uint32_t pos, TextEdits* edits = nullptr) {
    if (pos >= text.size() || needle.empty() || text.empty()) {
        out.clear();
        return 0;
    }
    const Finder find(needle);
    const uint32_t count = IMPL::RebuildInto(
        text, out, find, replacement, pos, IMPL::MAX_TEXT_UNITS,
        estimate_expanded_size(text.size(), needle.size(), replacement.size()), edits);
    if (count == npos)
        IMPL::ThrowTextTooLarge();
    return count;
}

template <class Finder>
uint32_t rebuild_in_place(wbuffer& text, const wbuffer& needle, const wbuffer& replacement,
                          uint32_t pos, bool all) {
    if (pos >= text.size() || needle.empty())
        return 0;
    const Finder find(needle);
    if (!all) {
        const uint32_t first = IMPL::FirstFrom(text.data(), text.size(), pos, find);
        if (first == npos)
            return 0;
        if (uint64_t(text.size()) - needle.size() + replacement.size() > IMPL::MAX_TEXT_UNITS)
            IMPL::ThrowTextTooLarge();
        text.replace(first, needle.size(), IMPL::Detached(replacement, text));
        return 1;
    }
    const uint32_t count = IMPL::RebuildInPlace(
        text, find, replacement, pos, IMPL::MAX_TEXT_UNITS,
        estimate_expanded_size(text.size(), needle.size(), replacement.size()));
    if (count == npos)
        IMPL::ThrowTextTooLarge();
    return count;
}

} // namespace

uint32_t find_nocase(const wbuffer& text, const wbuffer& needle, uint32_t pos) {
    if (pos >= text.size())
        return npos;
    if (needle.empty())
        return pos;
    return IMPL::FirstFrom(text.data(), text.size(), pos, CFoldFinder(needle));
}

uint32_t replace_all(wbuffer& text, const wbuffer& needle, const wbuffer& replacement, uint32_t pos,
                     bool all) {
    return rebuild_in_place<CExactFinder>(text, needle, replacement, pos, all);
}

uint32_t replace_all_nocase(wbuffer& text, const wbuffer& needle, const wbuffer& replacement,
                            uint32_t pos, bool all) {
    return rebuild_in_place<CFoldFinder>(text, needle, replacement, pos, all);
}

uint32_t replace_all_into(const wbuffer& text, wbuffer& out, const wbuffer& needle,
                          const wbuffer& replacement, uint32_t pos, TextEdits* edits) {
    return rebuild_into<CExactFinder>(text, out, needle, replacement, pos, edits);
}

uint32_t replace_all_nocase_into(const wbuffer& text, wbuffer& out, const wbuffer& needle,
                                 const wbuffer& replacement, uint32_t pos, TextEdits* edits) {
    return rebuild_into<CFoldFinder>(text, out, needle, replacement, pos, edits);
}

uint32_t replace_words_into(const wbuffer& text, wbuffer& out, const wbuffer& needle,
                            const wbuffer& replacement, bool nocase, TextEdits* edits) {
    if (nocase)
        return rebuild_into<CWordFinder<CFoldFinder>>(text, out, needle, replacement, 0, edits);
    return rebuild_into<CWordFinder<CExactFinder>>(text, out, needle, replacement, 0, edits);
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
