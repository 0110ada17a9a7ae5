// Fuzzes the pattern preprocessing: expand_escapes (both tables, every flag combination, any
// escape unit), expand_aliases and between, narrow and wide, each against a model written
// from their contracts. The text arrives private, shared with a copy or borrowed; the copy
// and the borrowed memory must come out unchanged.
//
// Input: a flag byte (table, drop_unknown, keep_doubled, escape choice, text state), an
// escape unit, a count byte for between, the open and close texts (length-prefixed), then
// the text.
#include "fuzz/fuzz_input.h"
#include "fuzz/models.h"

#include "search/preprocess.h"

#include <string>

using namespace Vell;

namespace {

template <class T> using Str = std::basic_string<T>;

template <class T> Str<T> str(const basic_buffer<T>& b) {
    return Str<T>(b.c_str(), b.size());
}

template <class T> const basic_escape_entry<T>* pattern_table();
template <> const EscapeEntry* pattern_table<char16_t>() {
    return pattern_escapes;
}
template <> const nEscapeEntry* pattern_table<char>() {
    return npattern_escapes;
}
template <class T> const basic_escape_entry<T>* replacement_table();
template <> const EscapeEntry* replacement_table<char16_t>() {
    return replacement_escapes;
}
template <> const nEscapeEntry* replacement_table<char>() {
    return nreplacement_escapes;
}

// The rewriting step by step on the text itself, as its contract states it.
template <class T>
Str<T> model_escapes(Str<T> b, T esc, const basic_escape_entry<T>* table, bool drop_unknown,
                     bool keep_doubled) {
    size_t c = b.find(esc, 0);
    while (c != Str<T>::npos) {
        if (c + 1 == b.size()) {
            if (drop_unknown)
                b.erase(c, 1);
            break;
        }
        if (b[c + 1] == esc) {
            if (keep_doubled) {
                c += 2;
            } else {
                b.erase(c, 1);
                c += 1;
            }
            if (c == b.size())
                break;
        } else {
            const basic_escape_entry<T>* row = table;
            for (; !(row->value.empty() && row->key.empty()); ++row)
                if (b.compare(c + 1, row->key.size(), str(row->key)) == 0)
                    break;
            if (!(row->value.empty() && row->key.empty())) {
                b.replace(c, row->key.size() + 1, str(row->value));
                c += row->value.size();
            } else if (drop_unknown) {
                b.erase(c, 1);
            } else {
                c += 1;
            }
        }
        c = b.find(esc, c);
    }
    return b;
}

template <class T>
Str<T> model_between(const Str<T>& b, const Str<T>& open, const Str<T>& close, uint32_t n) {
    if (open.empty() || close.empty() || open == close)
        return {};
    size_t a = 0, e = Str<T>::npos;
    for (uint64_t i = 0; i <= n; ++i) {
        a = b.find(open, a);
        if (a == Str<T>::npos)
            return {};
        e = b.find(close, a);
        if (e == Str<T>::npos)
            break;
        a += open.size();
    }
    // A close that starts inside the open text leaves nothing between the two.
    if (e == Str<T>::npos || e < a)
        return {};
    return b.substr(a, e - a);
}

// The text as the caller may hold it: private, shared with a copy, or borrowed.
template <class T> struct Held {
    Str<T> memory;
    basic_buffer<T> buf;
    basic_buffer<T> copy;

    Held(const Str<T>& s, uint32_t state) : memory(s) {
        if (state == 2) {
            buf = wrap(memory.data(), uint32_t(memory.size()));
        } else {
            buf = basic_buffer<T>(memory.data(), uint32_t(memory.size()));
            if (state == 1)
                copy = buf;
        }
    }
    // The copy and the borrowed memory still hold the original text.
    void check_untouched(const Str<T>& original) const {
        FUZZ_CHECK(memory == original);
        if (copy.data())
            FUZZ_CHECK(str(copy) == original);
    }
};

template <class T>
void run(const Str<T>& text, T esc, uint8_t flags, const Str<T>& open, const Str<T>& close,
         uint32_t n) {
    const basic_escape_entry<T>* table = (flags & 1) ? replacement_table<T>() : pattern_table<T>();
    bool drop_unknown = flags & 2, keep_doubled = flags & 4;
    uint32_t state = (flags >> 4) % 3;

    Held<T> held(text, state);
    basic_buffer<T>& result = expand_escapes(held.buf, esc, table, drop_unknown, keep_doubled);
    FUZZ_CHECK(&result == &held.buf);
    FUZZ_CHECK(str(held.buf) == model_escapes(text, esc, table, drop_unknown, keep_doubled));
    FUZZ_CHECK(held.buf.c_str()[held.buf.size()] == 0 || held.buf.is_borrowing());
    held.check_untouched(text);

    basic_buffer<T> b(text.data(), uint32_t(text.size()));
    basic_buffer<T> o(open.data(), uint32_t(open.size()));
    basic_buffer<T> c(close.data(), uint32_t(close.size()));
    FUZZ_CHECK(str(between(b, o, c, n)) == model_between(text, open, close, n));
    // The text may also be its own delimiter.
    FUZZ_CHECK(str(between(b, b, c, n)) == model_between(text, text, close, n));
    FUZZ_CHECK(str(between(b, o, b, n)) == model_between(text, open, text, n));
}

Str<char> truncated(const Str<char16_t>& s) {
    Str<char> out;
    for (char16_t u : s)
        out.push_back(char(u & 0xFF));
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    uint8_t flags = in.byte();
    char16_t esc = (flags & 8) ? in.unit() : u'\\';
    uint32_t n = in.byte();
    if (n >= 0xF0)
        n = 0xFFFFFFFFu - (n - 0xF0);
    else
        n %= 4;
    Str<char16_t> open = in.wide(8), close = in.wide(4), text = in.rest_wide();
    if (text.size() > 4096)
        return 0;

    run<char16_t>(text, esc, flags, open, close, n);
    run<char>(truncated(text), char(esc & 0xFF), flags, truncated(open), truncated(close), n);

    Held<char16_t> held(text, (flags >> 4) % 3);
    expand_aliases(held.buf);
    FUZZ_CHECK(str(held.buf) == fuzz::model_aliases(text));
    held.check_untouched(text);
    return 0;
}
