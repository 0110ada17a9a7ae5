// Rewriting of regex patterns and replacements before the engine sees them: the escape tables
// with their table-driven rewriting, the named aliases, and the text helpers that recognise the
// advanced-expression prefix.
//
// The rewriting ignores context (an escape inside brackets is rewritten too) and never examines
// an inserted value again. The tables are read-only after static initialisation.
#pragma once

#include "runtime/buffer.h"

#include <cstdint>

namespace Vell {

// One row of an escape table: the value that replaces the escape, then the key that follows the
// escape character. A table ends with a row whose value and key are both empty.
template <class T> struct basic_escape_entry {
    basic_buffer<T> value;
    basic_buffer<T> key;
};
using EscapeEntry = basic_escape_entry<char16_t>;
using nEscapeEntry = basic_escape_entry<char>;

// Perl-style classes (\d, \w, \S, ...) and awkward characters (\n, \t, \", ...): 27 rows and
// the terminator. The replacement table is its last seven rows (r, n, b, t, v, ", ') and the
// terminator. Narrow tables (n...) hold the same rows.
extern const EscapeEntry pattern_escapes[28];
extern const EscapeEntry replacement_escapes[8];
extern const nEscapeEntry npattern_escapes[28];
extern const nEscapeEntry nreplacement_escapes[8];

// Prefix of an advanced expression, prefix of its embedded options, and their closing.
extern const wbuffer advanced_prefix;  // "***"
extern const wbuffer options_prefix;   // "***:(?"
extern const wbuffer options_close;    // ")"
extern const nbuffer nadvanced_prefix; // narrow counterparts
extern const nbuffer noptions_prefix;
extern const nbuffer noptions_close;

// Replaces every alias by the character it names, in this order, each from position 0 over the
// whole text: "[:dq:]" '"', "[:sq:]" '\'', "[:nl:]" line feed, "[:rt:]" carriage return,
// "[:tb:]" tab, "[:bs:]" backspace. Names are case-sensitive ("[:NL:]" stays).
void expand_aliases(wbuffer& text);

// Rewrites `text` in place by `table` and returns it. An `esc` followed by a row's key becomes
// the row's value. A doubled `esc` stays doubled with `keep_doubled`, else becomes one. An
// unknown escape, or an `esc` at the very end, is removed with `drop_unknown`, else kept.
// Example (esc '\\', pattern_escapes, false, true): a\d+b becomes a[[:digit:]]+b, while \\d and
// \. stay as they are.
wbuffer& expand_escapes(wbuffer& text, char16_t esc, const EscapeEntry* table, bool drop_unknown,
                        bool keep_doubled);
nbuffer& expand_escapes(nbuffer& text, char esc, const nEscapeEntry* table, bool drop_unknown,
                        bool keep_doubled);

// The embedded options of an advanced expression, as the engine reads them: the text between
// "***:(?" and the first ")" when the pattern begins with "***:(?" and that text is one or more
// ASCII letters; empty otherwise, where "(?" opens a group, a lookahead or a comment instead.
// Example: "***:(?in)^a" gives "in"; "***:(?:a).b", "***:(?=a)a" and "***:(?#c)x" give "".
wbuffer embedded_options(const wbuffer& pattern);
nbuffer embedded_options(const nbuffer& pattern);

// The text after the n-th (from 0) occurrence of `open` up to the next `close` searched from
// the start of that occurrence; empty when either is missing, when `open` or `close` is empty,
// or when they are equal. Example: between(u"***:(?n)^a", u"***:(?", u")", 0) is "n".
wbuffer between(const wbuffer& text, const wbuffer& open, const wbuffer& close, uint32_t n);
nbuffer between(const nbuffer& text, const nbuffer& open, const nbuffer& close, uint32_t n);

} // namespace Vell
