// Fuzzes the literal search and both rebuilding forms, exact and ignoring case. On every input
// the in-place and the expanding form must give the same text and the same count, and both
// must agree with a model written from their contracts. The text, the needle, the replacement
// and `out` come in the states callers may hand over: private, shared with a copy, borrowed,
// or aliasing one another; copies and borrowed memory must come out unchanged.
//
// Input: a flag byte (case, all, aliasing), a state byte, a position byte, the needle and
// the replacement (length-prefixed wide texts), then the text.
#include "fuzz/fuzz_input.h"

#include "search/literal.h"

#include <tcl.h>

#include <cmath>
#include <string>

using namespace Vell;

namespace {

using Str = std::u16string;
constexpr size_t npos_s = Str::npos;

Str str(const wbuffer& b) {
    return Str(b.c_str(), b.size());
}
wbuffer own(const Str& s) {
    return wbuffer(s.data(), uint32_t(s.size()));
}

char16_t fold(char16_t u) {
    int l = Tcl_UniCharToLower(u);
    return (l >= 0 && l <= 0xFFFF) ? char16_t(l) : u;
}

// First p >= pos where the needle matches, exactly or through the fold; npos_s when none.
size_t model_find(const Str& t, const Str& n, size_t pos, bool nocase) {
    if (!nocase)
        return pos > t.size() ? npos_s : t.find(n, pos);
    if (pos >= t.size())
        return npos_s;
    for (size_t p = pos; p + n.size() <= t.size(); ++p) {
        size_t i = 0;
        while (i < n.size() && fold(t[p + i]) == fold(n[i]))
            ++i;
        if (i == n.size())
            return p;
    }
    return npos_s;
}

uint32_t model_in_place(Str& t, const Str& n, const Str& r, size_t pos, bool all, bool nocase) {
    if (pos >= t.size() || n.empty())
        return 0;
    uint32_t count = 0;
    for (size_t c = model_find(t, n, pos, nocase); c != npos_s;) {
        t.replace(c, n.size(), r);
        ++count;
        c += r.size();
        if (!all || c >= t.size())
            break;
        c = model_find(t, n, c, nocase);
    }
    return count;
}

uint32_t model_into(const Str& t, Str& out, const Str& n, const Str& r, size_t pos, bool nocase) {
    out.clear();
    if (pos >= t.size() || n.empty() || t.empty())
        return 0;
    uint32_t count = 0;
    size_t d = 0;
    for (size_t f = model_find(t, n, pos, nocase); f != npos_s; f = model_find(t, n, d, nocase)) {
        out += t.substr(d, f - d);
        out += r;
        ++count;
        d = f + n.size();
    }
    out += t.substr(d);
    return count;
}

uint32_t model_estimate(uint32_t t, uint32_t n, uint32_t r) {
    if (n >= r || t == 0)
        return t;
    double e = double(t) + (double(r) / double(n) * double(t)) / 70.0;
    return e >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(std::trunc(e));
}

// A wide text as a caller may hold it: 0 private, 1 shared with a copy, 2 borrowed.
struct Held {
    Str memory;
    wbuffer buf;
    wbuffer copy;

    Held(const Str& s, uint32_t state) : memory(s) {
        if (state == 2) {
            buf = wrap(memory.data(), uint32_t(memory.size()));
        } else {
            buf = own(memory);
            if (state == 1)
                copy = buf;
        }
    }
    void check_untouched(const Str& original) const {
        FUZZ_CHECK(memory == original);
        if (copy.data())
            FUZZ_CHECK(str(copy) == original);
    }
};

uint32_t in_place(wbuffer& t, const wbuffer& n, const wbuffer& r, uint32_t pos, bool all,
                  bool nocase) {
    return nocase ? replace_all_nocase(t, n, r, pos, all) : replace_all(t, n, r, pos, all);
}

uint32_t into(const wbuffer& t, wbuffer& out, const wbuffer& n, const wbuffer& r, uint32_t pos,
              bool nocase) {
    return nocase ? replace_all_nocase_into(t, out, n, r, pos)
                  : replace_all_into(t, out, n, r, pos);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    uint8_t flags = in.byte(), states = in.byte();
    bool nocase = flags & 1, all = flags & 2;
    uint32_t alias = (flags >> 2) % 4;
    uint8_t pb = in.byte();
    Str needle = in.wide(12), repl = in.wide(24), text = in.rest_wide();
    if (text.size() > 8192)
        return 0;
    uint32_t pos = pb >= 0xF0 ? uint32_t(text.size()) + (pb - 0xF0) : pb % 8;

    // The search itself.
    {
        wbuffer t = own(text), n = own(needle);
        size_t want = model_find(text, needle, pos, true);
        uint32_t got = find_nocase(t, n, pos);
        FUZZ_CHECK(got == (want == npos_s ? npos : uint32_t(want)));
    }

    // In-place form, the text in any state; needle or replacement may be views of it.
    Str want_in_place = text;
    uint32_t want_count = model_in_place(want_in_place, needle, repl, pos, all, nocase);
    {
        Held t(text, states % 3);
        wbuffer n = own(needle), r = own(repl);
        if (alias == 1 && !text.empty()) {
            // The needle borrows the text's own units (the same units the model sees).
            uint32_t at = uint32_t(pos % text.size());
            n = t.buf.substr(at, uint32_t(needle.size()));
            Str nm = str(n);
            Str w = text;
            uint32_t c = model_in_place(w, nm, repl, pos, all, nocase);
            FUZZ_CHECK(in_place(t.buf, n, r, pos, all, nocase) == c);
            FUZZ_CHECK(str(t.buf) == w);
        } else if (alias == 2) {
            // The replacement is a view of the text.
            r = t.buf.substr(0, uint32_t(repl.size()));
            Str rm = str(r);
            Str w = text;
            uint32_t c = model_in_place(w, needle, rm, pos, all, nocase);
            FUZZ_CHECK(in_place(t.buf, n, r, pos, all, nocase) == c);
            FUZZ_CHECK(str(t.buf) == w);
        } else {
            FUZZ_CHECK(in_place(t.buf, n, r, pos, all, nocase) == want_count);
            FUZZ_CHECK(str(t.buf) == want_in_place);
        }
        t.check_untouched(text);
        FUZZ_CHECK(t.buf.is_borrowing() || t.buf.c_str()[t.buf.size()] == 0);
    }

    // Expanding form: `out` fresh, holding old content shared with a copy, or the text itself.
    Str want_out;
    uint32_t want_into = model_into(text, want_out, needle, repl, pos, nocase);
    {
        Held t(text, (states / 3) % 3);
        wbuffer n = own(needle), r = own(repl);
        uint32_t mode = (states / 9) % 4;
        if (mode == 3) {
            FUZZ_CHECK(into(t.buf, t.buf, n, r, pos, nocase) == want_into);
            FUZZ_CHECK(str(t.buf) == want_out);
        } else {
            wbuffer out, out_copy;
            if (mode >= 1) {
                out = own(u"previous content");
                if (mode == 2)
                    out_copy = out;
            }
            FUZZ_CHECK(into(t.buf, out, n, r, pos, nocase) == want_into);
            FUZZ_CHECK(str(out) == want_out);
            FUZZ_CHECK(out.empty() || out.c_str()[out.size()] == 0);
            if (mode == 2)
                FUZZ_CHECK(str(out_copy) == u"previous content");
            t.check_untouched(text);
        }
    }

    // Both forms rebuild the same text with the same count wherever both run.
    if (all && pos < text.size() && !needle.empty()) {
        FUZZ_CHECK(want_count == want_into);
        FUZZ_CHECK(want_in_place == want_out);
    }

    // The reservation estimate, on the sizes at hand and on arbitrary ones.
    uint32_t t32 = uint32_t(text.size()), n32 = uint32_t(needle.size()),
             r32 = uint32_t(repl.size());
    FUZZ_CHECK(estimate_expanded_size(t32, n32, r32) == model_estimate(t32, n32, r32));
    uint32_t big = uint32_t(flags) << 24 | uint32_t(states) << 16 | uint32_t(pb) << 8 | t32;
    FUZZ_CHECK(estimate_expanded_size(big, n32, r32) == model_estimate(big, n32, r32));
    FUZZ_CHECK(estimate_expanded_size(t32, big & 0xFF, big) ==
               model_estimate(t32, big & 0xFF, big));
    return 0;
}
