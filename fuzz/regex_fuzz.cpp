// Fuzzes the regex modes: pattern compilation (flags from the switch and the "***" prefixes),
// the search, the \0-\9 expansion, the case mapping of -tu / -tl, and both rebuilding forms.
// Each rebuilding form must give what a model of its loop gives, the model searching with
// find_regex exactly as the loop's contract says; wherever no match of either loop was empty,
// the two forms must also agree with each other as the pipeline calls them (they may differ
// only after an empty match).
// The cached search must find what the compiled search finds for a pattern without the "***"
// prefix, and its narrow flavour what its wide flavour finds on the same units. The matchers
// that stand in for the engine (simple patterns, doubled runs) must find exactly what the
// engine finds.
//
// Input: a flag byte (icase, newline, escapes, notbol, noteol, case mapping), a position byte,
// the pattern and the replacement (length-prefixed wide texts), then the text.
#include "fuzz/fuzz_input.h"

#include "search/case_map.h"
#include "search/preprocess.h"
#include "search/rebuild.h"
#include "search/regex.h"
#include "search/regex_cache.h"

#include <tcl.h>

#include <algorithm>
#include <string>

using namespace Vell;

namespace {

using Str = std::u16string;

Str str(const wbuffer& b) {
    return Str(b.c_str(), b.size());
}
wbuffer own(const Str& s) {
    return wbuffer(s.data(), uint32_t(s.size()));
}

// \0-\9 filled in from the match list, other backslashes resolved, as the contract words it.
Str model_groups(const MatchList& m, const Str& t, Str e) {
    size_t p = e.find(u'\\');
    while (p != Str::npos) {
        if (p + 1 == e.size()) {
            e.erase(p, 1);
            break;
        }
        char16_t u = e[p + 1];
        if (u >= u'0' && u <= u'9') {
            size_t d = size_t(u - u'0');
            if (d < m.size()) {
                Str part = m[d].length ? t.substr(m[d].offset, m[d].length) : Str();
                e.replace(p, 2, part);
                p += part.size();
            } else {
                e.erase(p, 2);
            }
        } else {
            e.erase(p, 1);
            p += 1;
        }
        p = e.find(u'\\', p);
    }
    return e;
}

Str prepared(const Str& r, bool escapes) {
    wbuffer b = own(r);
    if (escapes)
        expand_escapes(b, u'\\', replacement_escapes, false, true);
    return str(b);
}

struct Outcome {
    Str text;
    uint32_t count = 0;
    bool empty_match = false;
};

// The expanding loop: copies into `out`, judging each later start against what was written.
Outcome model_into(const Str& t, const RegexHandle& h, const Str& r, bool notbol, bool noteol) {
    Outcome o;
    if (!h) {
        o.text = t;
        return o;
    }
    const bool nl = h->newline_sensitive();
    const wbuffer tb = own(t);
    MatchList m;
    uint32_t prev = 0;
    bool bol_off = notbol;
    for (uint32_t start = 0; find_regex(tb, m, h, 0, start, bol_off, noteol, false);) {
        FUZZ_CHECK(!m.empty() && m[0].offset >= start &&
                   m[0].offset + uint64_t(m[0].length) <= t.size());
        o.text += t.substr(prev, m[0].offset - prev);
        o.text += model_groups(m, t, r);
        ++o.count;
        o.empty_match |= m[0].length == 0;
        prev = m[0].offset + m[0].length;
        start = prev + (m[0].length == 0 ? 1 : 0);
        bool written = !o.text.empty();
        bol_off = nl ? written && o.text.back() != u'\n' : written;
    }
    o.text += t.substr(prev);
    return o;
}

// The in-place loop: replaces inside the text, each later search with the previous-unit test.
Outcome model_in_place(const Str& t, const RegexHandle& h, const Str& r, bool notbol, bool noteol) {
    Outcome o;
    o.text = t;
    if (!h)
        return o;
    MatchList m;
    for (uint32_t c = 0; find_regex(own(o.text), m, h, 0, c, notbol, noteol, true);) {
        Str e = model_groups(m, o.text, r);
        o.text.replace(m[0].offset, m[0].length, e);
        ++o.count;
        o.empty_match |= m[0].length == 0;
        c = m[0].offset + uint32_t(e.size()) + (m[0].length == 0 ? 1 : 0);
    }
    return o;
}

// The flags compile_pattern must have used.
uint32_t model_flags(const Str& p, bool icase, bool newline, bool extended) {
    if (p.rfind(u"***", 0) == 0) {
        // Options are one or more letters between "(?" and the first ")".
        size_t close = p.rfind(u"***:(?", 0) == 0 ? p.find(u')', 6) : Str::npos;
        Str o = close == Str::npos ? Str() : p.substr(6, close - 6);
        auto letter = [](char16_t c) {
            return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
        };
        if (o.empty() || !std::all_of(o.begin(), o.end(), letter)) {
            newline = false;
        } else {
            auto has = [&](char16_t c) { return o.find(c) != Str::npos; };
            if (has(u'n') || has(u'm') || has(u'w'))
                newline = true;
            else if (has(u'p') || has(u's'))
                newline = false;
        }
    }
    return compile_flags(icase, newline, extended);
}

bool same(const MatchList& a, const MatchList& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].length != b[i].length || (a[i].length && a[i].offset != b[i].offset))
            return false;
    return true;
}

// A pattern the engine would spend too long on: counted repetitions stacked on each other.
bool too_costly(const Str& p) {
    size_t braces = 0;
    for (char16_t u : p)
        braces += u == u'{';
    return braces > 2;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    uint8_t flags = in.byte();
    bool icase = flags & 1, newline = flags & 2, escapes = flags & 4, notbol = flags & 8,
         noteol = flags & 16;
    uint8_t pb = in.byte();
    Str pattern = in.wide(40), repl = in.wide(16), text = in.rest_wide();
    if (text.size() > 300 || too_costly(pattern))
        return 0;

    RegexHandle h = compile_pattern(own(pattern), icase, newline, true, escapes);
    if (pattern.empty())
        FUZZ_CHECK(!h);
    if (h)
        FUZZ_CHECK(h->flags() == model_flags(pattern, icase, newline, true));

    // The stand-in matcher for simple patterns must find what the engine finds, everywhere.
    RegexHandle engine =
        IMPL::compile_pattern_engine_only(own(pattern), icase, newline, true, escapes);
    FUZZ_CHECK(bool(engine) == bool(h));
    if (h) {
        FUZZ_CHECK(engine->flags() == h->flags() && engine->sub_count() == h->sub_count());
        const wbuffer t = own(text);
        const uint32_t size32 = uint32_t(text.size());
        for (uint32_t from :
             {0u, uint32_t(pb) % (size32 + 1), size32 / 2, size32 ? size32 - 1 : 0}) {
            for (uint32_t n : {0u, 2u}) {
                MatchList a, b;
                bool fa = find_regex(t, a, h, n, from, notbol, noteol, flags & 32);
                bool fb = find_regex(t, b, engine, n, from, notbol, noteol, flags & 32);
                FUZZ_CHECK(fa == fb);
                if (fa)
                    FUZZ_CHECK(same(a, b));
            }
        }
    }

    // One search from a position, plain and cached.
    uint32_t pos = pb % (uint32_t(text.size()) + 2);
    MatchList m;
    const wbuffer tb = own(text);
    bool found = find_regex(tb, m, h, 0, pos, notbol, noteol, flags & 32);
    if (found) {
        FUZZ_CHECK(m.size() == std::min<uint32_t>(h->sub_count(), 9) + 1);
        FUZZ_CHECK(m[0].offset >= pos && m[0].offset + uint64_t(m[0].length) <= text.size());
        for (const MatchSpan& s : m)
            FUZZ_CHECK(s.length == 0 || s.offset + uint64_t(s.length) <= text.size());
        MatchList whole;
        FUZZ_CHECK(find_regex(tb, whole, h, 0, pos, notbol, noteol, flags & 32, false));
        FUZZ_CHECK(whole.size() == 1 && same(whole, MatchList(m.begin(), m.begin() + 1)));
    }
    uint32_t nth = (pb >> 6) + 1;
    MatchList mn;
    if (find_regex(tb, mn, h, nth, pos, notbol, noteol, flags & 32))
        FUZZ_CHECK(mn[0].offset >= pos && mn[0].offset + uint64_t(mn[0].length) <= text.size());
    if (pattern.rfind(u"***", 0) != 0) {
        MatchList c;
        bool got = find_regex_cached(tb, c, own(pattern), 0, pos, icase, newline, true, notbol,
                                     noteol, escapes, flags & 32);
        FUZZ_CHECK(got == found);
        if (got)
            FUZZ_CHECK(same(c, m));
        // The narrow flavour sees the low bytes as units 0-255.
        bool narrow_units = true;
        for (char16_t u : text + pattern)
            narrow_units = narrow_units && u < 0x100;
        if (narrow_units) {
            std::string nt(text.begin(), text.end()), np(pattern.begin(), pattern.end());
            MatchList nc;
            bool ngot = find_regex_cached(nbuffer(nt.data(), uint32_t(nt.size())), nc,
                                          nbuffer(np.data(), uint32_t(np.size())), 0, pos, icase,
                                          newline, true, notbol, noteol, escapes, flags & 32);
            FUZZ_CHECK(ngot == found);
            if (ngot)
                FUZZ_CHECK(same(nc, m));
        }
    }

    // The replacement: -tu / -tl first, on a buffer shared with a copy that must not change.
    wbuffer r = own(repl), r_copy = r;
    if (flags & 64) {
        bool upper = flags & 128;
        if (upper)
            make_upper(r);
        else
            make_lower(r);
        Str want = repl;
        for (char16_t& u : want)
            u = char16_t(upper ? Tcl_UniCharToUpper(u) : Tcl_UniCharToLower(u));
        FUZZ_CHECK(str(r) == want);
        FUZZ_CHECK(str(r_copy) == repl);
    }
    Str rm = str(r);

    // \0-\9 on the match found above (or none), against the model.
    FUZZ_CHECK(str(expand_groups(m, tb, r)) == model_groups(m, text, rm));

    // Both rebuilding forms against their models, and against each other.
    Str pr = prepared(rm, escapes);
    Outcome into_model = model_into(text, h, pr, notbol, noteol);
    Outcome in_place_model = model_in_place(text, h, pr, notbol, noteol);

    wbuffer out(u"old"), out_copy = out;
    uint32_t c1 = regex_replace_all_into(tb, out, h, r, notbol, noteol, escapes);
    FUZZ_CHECK(c1 == into_model.count);
    FUZZ_CHECK(str(out) == into_model.text);
    FUZZ_CHECK(str(out_copy) == u"old");
    FUZZ_CHECK(str(tb) == text);

    wbuffer self = own(text);
    FUZZ_CHECK(regex_replace_all_into(self, self, h, r, notbol, noteol, escapes) == c1);
    FUZZ_CHECK(str(self) == into_model.text);

    wbuffer t = own(text), t_copy = t;
    uint32_t c2 = regex_replace_all(t, h, r, notbol, noteol, escapes);
    FUZZ_CHECK(c2 == in_place_model.count);
    FUZZ_CHECK(str(t) == in_place_model.text);
    FUZZ_CHECK(str(t_copy) == text);

    // They agree as the pipeline calls them (notbol false): with notbol set, a deletion at the
    // start leaves the in-place form at position 0 with the caller's notbol, while the
    // expanding form, having written nothing, searches on from a line start.
    if (engine) {
        wbuffer e_out, e_text = own(text);
        FUZZ_CHECK(regex_replace_all_into(tb, e_out, engine, r, notbol, noteol, escapes) == c1);
        FUZZ_CHECK(str(e_out) == into_model.text);
        FUZZ_CHECK(regex_replace_all(e_text, engine, r, notbol, noteol, escapes) == c2);
        FUZZ_CHECK(str(e_text) == in_place_model.text);
    }

    if (!notbol && !into_model.empty_match && !in_place_model.empty_match) {
        FUZZ_CHECK(c1 == c2);
        FUZZ_CHECK(into_model.text == in_place_model.text);
    }
    return 0;
}
