// The table-driven escape rewriting, the alias expansion, `between` and the embedded options.
#include "search/preprocess.h"

#include "search/literal.h"

namespace Vell {

namespace {

// The aliases in the order they are applied: the character, then the name.
const EscapeEntry aliases[] = {
    {wrap(u"\""), wrap(u"[:dq:]")}, {wrap(u"'"), wrap(u"[:sq:]")},  {wrap(u"\n"), wrap(u"[:nl:]")},
    {wrap(u"\r"), wrap(u"[:rt:]")}, {wrap(u"\t"), wrap(u"[:tb:]")}, {wrap(u"\b"), wrap(u"[:bs:]")},
};

// Both parts must be empty: a row with a key but an empty value is a real entry that deletes its
// escape.
template <class T> bool is_terminator(const basic_escape_entry<T>& row) {
    return row.value.empty() && row.key.empty();
}

// One left-to-right pass that copies the text into a new buffer: an inserted value is never
// looked at again, and each escape is judged on the original units that follow it.
template <class T>
basic_buffer<T>& rewrite(basic_buffer<T>& text, T esc, const basic_escape_entry<T>* table,
                         bool drop_unknown, bool keep_doubled) {
    uint32_t c = text.find(esc, 0);
    if (c == npos)
        return text;
    const uint32_t size = text.size();
    // `s` points into the block of `text`, so `text` must stay unmodified until the final move
    // replaces it.
    const T* s = text.data();
    basic_buffer<T> out;
    out.reserve(size + 1);
    out.append(s, c);
    while (true) {
        // An escape character as the last unit has nothing after it, so this test must come before
        // `s[c + 1]` is read.
        if (c + 1 == size) {
            if (!drop_unknown)
                out.push_back(esc);
            break;
        }
        uint32_t next;
        // Tested before the table, so a key that begins with `esc` can never match. Skipping both
        // units keeps the second from opening an escape of its own.
        if (s[c + 1] == esc) {
            out.push_back(esc);
            if (keep_doubled)
                out.push_back(esc);
            next = c + 2;
        } else {
            const basic_escape_entry<T>* row = table;
            // The first row that matches wins, so a key that is a prefix of another must come
            // after it. Only the terminator row stops the walk.
            while (!is_terminator(*row) &&
                   text.compare(c + 1, row->key.size(), row->key.c_str(), row->key.size()) != 0)
                ++row;
            if (!is_terminator(*row)) {
                out.append(row->value);
                next = c + 1 + row->key.size();
            } else {
                if (!drop_unknown)
                    out.push_back(esc);
                // Only the escape character is consumed; the unit after it is copied below as
                // ordinary text.
                next = c + 1;
            }
        }
        uint32_t e = text.find(esc, next);
        out.append(s + next, (e == npos ? size : e) - next);
        if (e == npos)
            break;
        c = e;
    }
    text = std::move(out);
    return text;
}

// Each round finds an `open`, then the first `close` from that same position, then steps past the
// `open`. For "a(b)(c)" with "(", ")" and n = 1, the first round leaves a = 2, the second finds
// "(" at 4 and ")" at 6, and a = 5, e = 6 give "c".
template <class T>
basic_buffer<T> between_of(const basic_buffer<T>& text, const basic_buffer<T>& open,
                           const basic_buffer<T>& close, uint32_t n) {
    if (open.empty() || close.empty() || open == close)
        return {};
    uint32_t a = 0, e = npos;
    // The counter is 64 bits wide because a 32-bit one could never exceed an `n` of 0xFFFFFFFF,
    // and the condition would always hold.
    for (uint64_t i = 0; i <= n; ++i) {
        a = text.find(open, a);
        if (a == npos)
            return {};
        e = text.find(close, a);
        if (e == npos)
            break;
        a += open.size();
    }
    // A close inside the open text itself ends before the range begins: nothing between.
    if (e == npos || e < a)
        return {};
    return basic_buffer<T>(text, a, e - a);
}

template <class T>
basic_buffer<T> embedded_options_of(const basic_buffer<T>& pattern, const basic_buffer<T>& open,
                                    const basic_buffer<T>& close) {
    // `between` would accept `open` anywhere in the pattern, so the start is checked first.
    if (!pattern.starts_with(open))
        return {};
    basic_buffer<T> options = between(pattern, open, close, 0);
    // A single unit that is not an ASCII letter discards the whole text: "***:(?:a)" yields ":a",
    // which fails at the colon.
    for (uint32_t i = 0; i < options.size(); ++i) {
        const T c = options[i];
        if (!((c >= T('a') && c <= T('z')) || (c >= T('A') && c <= T('Z'))))
            return {};
    }
    return options;
}

} // namespace

// No alias name contains any of the inserted characters, so one pass cannot complete a name for a
// later pass to replace.
void expand_aliases(wbuffer& text) {
    for (const EscapeEntry& alias : aliases)
        replace_all(text, alias.key, alias.value, 0, true);
}

wbuffer& expand_escapes(wbuffer& text, char16_t esc, const EscapeEntry* table, bool drop_unknown,
                        bool keep_doubled) {
    return rewrite(text, esc, table, drop_unknown, keep_doubled);
}

nbuffer& expand_escapes(nbuffer& text, char esc, const nEscapeEntry* table, bool drop_unknown,
                        bool keep_doubled) {
    return rewrite(text, esc, table, drop_unknown, keep_doubled);
}

wbuffer between(const wbuffer& text, const wbuffer& open, const wbuffer& close, uint32_t n) {
    return between_of(text, open, close, n);
}

nbuffer between(const nbuffer& text, const nbuffer& open, const nbuffer& close, uint32_t n) {
    return between_of(text, open, close, n);
}

wbuffer embedded_options(const wbuffer& pattern) {
    return embedded_options_of(pattern, options_prefix, options_close);
}

nbuffer embedded_options(const nbuffer& pattern) {
    return embedded_options_of(pattern, noptions_prefix, noptions_close);
}

} // namespace Vell
