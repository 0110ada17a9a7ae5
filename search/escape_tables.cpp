// The escape tables and the advanced-expression constants, wide and narrow. The rows are
// written once below and the two flavours made from them; every buffer borrows a literal.
#include "search/preprocess.h"

namespace Vell {

// Perl-style classes; a backslash before < or > is one character, not a zero-width boundary.
#define QLN_CLASS_ROWS(ROW)                                                                        \
    ROW("[[:alpha:]]", "a")                                                                        \
    ROW("[[:lower:]]", "l")                                                                        \
    ROW("[[:upper:]]", "u")                                                                        \
    ROW("[[:space:]]", "s")                                                                        \
    ROW("[[:digit:]]", "d")                                                                        \
    ROW("[[:xdigit:]]", "x")                                                                       \
    ROW("[[:print:]]", "p")                                                                        \
    ROW("[0-7]", "o")                                                                              \
    ROW("[^0-7]", "O")                                                                             \
    ROW("[[:alnum:]_]", "w")                                                                       \
    ROW("[^[:alnum:]_]", "W")                                                                      \
    ROW("[^[:alpha:]]", "A")                                                                       \
    ROW("[^[:lower:]]", "L")                                                                       \
    ROW("[^[:upper:]]", "U")                                                                       \
    ROW("[^[:space:]]", "S")                                                                       \
    ROW("[^[:digit:]]", "D")                                                                       \
    ROW("[^[:xdigit:]]", "X")                                                                      \
    ROW("[^[:print:]]", "P")                                                                       \
    ROW("[^[:alpha:]_]", "<")                                                                      \
    ROW("[^[:alnum:]_]", ">")

// Awkward characters: the replacement table is exactly these rows.
#define QLN_CHAR_ROWS(ROW)                                                                         \
    ROW("\r", "r")                                                                                 \
    ROW("\n", "n")                                                                                 \
    ROW("\b", "b")                                                                                 \
    ROW("\t", "t")                                                                                 \
    ROW("\v", "v")                                                                                 \
    ROW("\"", "\"")                                                                                \
    ROW("'", "'")

// An unprefixed literal beside a u"" literal takes its char16_t type, so u"" "[0-7]" is u"[0-7]";
// the rows must therefore stay unprefixed to serve both flavours. The value comes first and the
// key second. The comma inside the macro lets rows, row lists and a closing {} follow one another
// without separators.
#define QLN_WIDE_ROW(value, key) {wrap(u"" value), wrap(u"" key)},
// Takes the same literals as they are, so the narrow tables match the wide ones entry by entry and
// in the same order.
#define QLN_NARROW_ROW(value, key) {wrap(value), wrap(key)},

// 20 class rows, 7 character rows and an empty last entry make 28. Keys differ by case: in the
// class rows an upper-case letter holds the complement of its lower-case one, as d is [[:digit:]]
// and D is [^[:digit:]].
const EscapeEntry pattern_escapes[] = {QLN_CLASS_ROWS(QLN_WIDE_ROW) QLN_CHAR_ROWS(QLN_WIDE_ROW){}};
// 7 character rows and the empty last entry. A class names a set of characters, not one to insert,
// so a key such as d has no entry here, while n gives a line feed.
const EscapeEntry replacement_escapes[] = {QLN_CHAR_ROWS(QLN_WIDE_ROW){}};
// A row added to the character list reaches all four tables; one added to the class list reaches
// only the two pattern tables.
const nEscapeEntry npattern_escapes[] = {QLN_CLASS_ROWS(QLN_NARROW_ROW)
                                             QLN_CHAR_ROWS(QLN_NARROW_ROW){}};
const nEscapeEntry nreplacement_escapes[] = {QLN_CHAR_ROWS(QLN_NARROW_ROW){}};

#undef QLN_NARROW_ROW
#undef QLN_WIDE_ROW
#undef QLN_CHAR_ROWS
#undef QLN_CLASS_ROWS

// These three characters also begin options_prefix, so text opened with either constant starts
// with this one.
const wbuffer advanced_prefix = wrap(u"***");
// Needs option letters and then options_close after it: with the letter i the parts give ***:(?i),
// in which Tcl reads ***: as the mark of an advanced expression and (?i) as its embedded options.
const wbuffer options_prefix = wrap(u"***:(?");
const wbuffer options_close = wrap(u")");
// The three narrow constants are written out by hand, not made from shared rows as the tables are,
// so a change to a wide one has to be repeated here.
const nbuffer nadvanced_prefix = wrap("***");
const nbuffer noptions_prefix = wrap("***:(?");
const nbuffer noptions_close = wrap(")");

} // namespace Vell
