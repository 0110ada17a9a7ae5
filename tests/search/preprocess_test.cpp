// Escape rewriting, alias expansion and `between`, in both flavours where both exist.
#include "search/preprocess.h"

#include <gtest/gtest.h>

#include <string>

using namespace Vell;

namespace {

// Runs the pattern and replacement preprocessing on tables of input and expected output. Rows are
// byte strings: W widens each byte to one unit, going through unsigned char so that high bytes do
// not turn negative, and str brings either buffer type back for comparison. Escape tests go
// through rewrite, which runs the wide and the narrow expand_escapes with the same flags and
// returns the wide result. The tests of between and embedded_options likewise put each row through
// both buffer types.
wbuffer W(const std::string& s) {
    wbuffer b;
    for (char c : s)
        b.push_back(char16_t(static_cast<unsigned char>(c)));
    return b;
}
std::string str(const nbuffer& b) {
    return std::string(b.c_str(), b.size());
}
std::string str(const wbuffer& b) {
    std::string s;
    // Narrowing keeps the low byte only, which is enough for the ASCII texts compared here.
    for (char16_t c : b)
        s += char(c);
    return s;
}

// Rewrites `in` as wide and as narrow text; both must agree.
std::string rewrite(const std::string& in, const EscapeEntry* wide, const nEscapeEntry* narrow,
                    bool drop_unknown, bool keep_doubled) {
    wbuffer w = W(in);
    nbuffer n(in.data(), uint32_t(in.size()));
    // expand_escapes rewrites its argument and returns a reference to it; comparing addresses
    // proves that no copy came back. The rewriting itself happens inside these two checks, and the
    // lines below rely on it.
    EXPECT_EQ(&expand_escapes(w, u'\\', wide, drop_unknown, keep_doubled), &w);
    EXPECT_EQ(&expand_escapes(n, '\\', narrow, drop_unknown, keep_doubled), &n);
    EXPECT_EQ(str(w), str(n)) << in;
    return str(w);
}
std::string pattern(const std::string& in) {
    // Unknown escapes and doubled backslashes stay as they are, so that sequences such as \. and
    // \1 are still there for the regex compiler.
    return rewrite(in, pattern_escapes, npattern_escapes, false, true);
}

} // namespace

TEST(Preprocess, PatternEscapesAsTheCallersUseThem) {
    struct Row {
        const char *in, *out;
    } rows[] = {
        {"a\\d+b", "a[[:digit:]]+b"},
        {"\\W\\w", "[^[:alnum:]_][[:alnum:]_]"},
        {"\\<x\\>", "[^[:alpha:]_]x[^[:alnum:]_]"},
        {"[\\d_]", "[[[:digit:]]_]"},
        {"\\\\d", "\\\\d"},
        {"\\\\\\d", "\\\\[[:digit:]]"},
        {"a\\.b\\(c\\1", "a\\.b\\(c\\1"},
        {"ab\\", "ab\\"},
        {"\\N\\n", "\\N\n"},
        {"\\t\\r\\b\\v\\\"\\'", "\t\r\b\v\"'"},
        {"\\o\\O\\x\\X\\p\\P", "[0-7][^0-7][[:xdigit:]][^[:xdigit:]][[:print:]][^[:print:]]"},
        {"\\a\\A\\l\\L\\u\\U\\s\\S\\D",
         "[[:alpha:]][^[:alpha:]][[:lower:]][^[:lower:]][[:upper:]][^[:upper:]][[:space:]]"
         "[^[:space:]][^[:digit:]]"},
        {"plain text", "plain text"},
        {"", ""},
    };
    // Backslashes pair up from the left: of three before a d, the first two stay a pair and the
    // third makes \d a digit class.
    for (const Row& r : rows)
        EXPECT_EQ(pattern(r.in), r.out) << r.in;
}

TEST(Preprocess, ReplacementEscapesKnowOnlyCharacters) {
    auto replacement = [](const std::string& in) {
        return rewrite(in, replacement_escapes, nreplacement_escapes, false, true);
    };
    EXPECT_EQ(replacement("a\\tb"), "a\tb");
    EXPECT_EQ(replacement("\\r\\n\\b\\v\\\"\\'"), "\r\n\b\v\"'");
    // Group references must survive for expand_groups, and class escapes mean nothing in a
    // replacement. The doubled backslash also keeps the n after it from becoming a line feed.
    EXPECT_EQ(replacement("\\1\\d\\w\\\\n"), "\\1\\d\\w\\\\n");
}

TEST(Preprocess, DroppingUnknownAndSinglingDoubled) {
    auto drop = [](const std::string& in) {
        return rewrite(in, pattern_escapes, npattern_escapes, true, false);
    };
    // Only the backslash of the unknown \q goes; \d is in the table and is still rewritten.
    EXPECT_EQ(drop("\\q\\d"), "q[[:digit:]]");
    // A lone backslash at the end counts as unknown and is dropped, whereas the pattern flags
    // above keep it.
    EXPECT_EQ(drop("a\\"), "a");
    EXPECT_EQ(drop("\\\\"), "\\");
    EXPECT_EQ(drop("\\\\\\\\"), "\\\\");
    // The remaining backslash is passed over, so it does not escape the d.
    EXPECT_EQ(drop("\\\\d"), "\\d");
    // The two flags work independently: here q loses its backslash while the doubled one stays
    // doubled.
    EXPECT_EQ(rewrite("\\q\\\\", pattern_escapes, npattern_escapes, true, true), "q\\\\");
}

TEST(Preprocess, TablesEndWithTheirTerminator) {
    // The tables are passed as bare pointers, so an entry with empty key and value marks the end.
    // A new entry moves it, and this index must move too.
    EXPECT_TRUE(pattern_escapes[27].value.empty() && pattern_escapes[27].key.empty());
    EXPECT_TRUE(replacement_escapes[7].value.empty() && replacement_escapes[7].key.empty());
    // Entries 20 to 26 of the pattern tables are the seven character escapes of the replacement
    // tables, in the same order. Keys are compared in the wide tables and values in the narrow
    // ones.
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(str(replacement_escapes[i].key), str(pattern_escapes[20 + i].key));
        EXPECT_EQ(str(nreplacement_escapes[i].value), str(npattern_escapes[20 + i].value));
    }
}

TEST(Preprocess, ExpandAliases) {
    struct Row {
        const char *in, *out;
    } rows[] = {
        {"[[:nl:]]", "[\n]"},
        {"say [:dq:]hi[:dq:]", "say \"hi\""},
        {"[:sq:][:sq:]", "''"},
        {"a[:tb:]b[:rt:][:bs:]", "a\tb\r\b"},
        {"[:NL:] [:nl] \\n", "[:NL:] [:nl] \\n"},
        {"[:d[:sq:]q:]", "[:d'q:]"},
    };
    for (const Row& r : rows) {
        wbuffer b = W(r.in);
        // Alias names are case-sensitive and need their closing :], and backslash escapes are left
        // alone. In [:d[:sq:]q:] the inner alias is found although another opening comes before
        // it.
        expand_aliases(b);
        EXPECT_EQ(str(b), r.out) << r.in;
    }
}

TEST(Preprocess, Between) {
    struct Row {
        const char *text, *open, *close;
        // Which pair to take, counted from 0: in (a)(b), 1 gives b and 2 gives an empty result.
        uint32_t n;
        const char* out;
    } rows[] = {
        {"***:(?n)^a", "***:(?", ")", 0, "n"},
        {"***:(?n", "***:(?", ")", 0, ""},
        {"***:(?)x", "***:(?", ")", 0, ""},
        {"x)a(bc)", "(", ")", 0, "bc"},
        {"(a)(b)", "(", ")", 1, "b"},
        {"(a)(b)", "(", ")", 2, ""},
        {"(a)(b", "(", ")", 1, ""},
        {"|a|", "|", "|", 0, ""},
        {"(a)", "", ")", 0, ""},
        {"(a)", "(", "", 0, ""},
        // The close lies inside the open text itself: nothing between.
        {"(x)y)", "(x)", ")", 0, ""},
    };
    for (const Row& r : rows) {
        // Whatever cannot be delimited gives an empty result: a missing close, an empty delimiter,
        // or the same text for both. A close before the open is passed over, so x)a(bc) gives bc.
        EXPECT_EQ(str(between(W(r.text), W(r.open), W(r.close), r.n)), r.out) << r.text;
        EXPECT_EQ(str(between(nbuffer(r.text), nbuffer(r.open), nbuffer(r.close), r.n)), r.out)
            << r.text;
    }
    EXPECT_TRUE(W("***:(?i)x").starts_with(options_prefix));
    EXPECT_TRUE(nbuffer("***=x").starts_with(nadvanced_prefix));
    EXPECT_EQ(str(between(W("***:(?w)x"), options_prefix, options_close, 0)), "w");
}

TEST(Preprocess, EmbeddedOptionsAreLettersOnly) {
    struct Row {
        const char *pattern, *options;
    } rows[] = {
        {"***:(?n)^a", "n"},  {"***:(?inSW)x", "inSW"}, {"***:(?:a).b", ""}, {"***:(?:n)x", ""},
        {"***:(?=a)a.b", ""}, {"***:(?!x)...", ""},     {"***:(?#n)x", ""},  {"***:(?n:a)", ""},
        {"***:(?1)x", ""},    {"***:(?)x", ""},         {"***:(?n", ""},     {"***:x(?n)", ""},
        {"(?n)x", ""},        {"***=(?n)x", ""},
    };
    for (const Row& r : rows) {
        // Stricter than between, which would take :a out of ***:(?:a).b. A group, lookahead or
        // comment must not be read as options, nor must a block without the ***: directly before
        // it.
        EXPECT_EQ(str(embedded_options(W(r.pattern))), r.options) << r.pattern;
        EXPECT_EQ(str(embedded_options(nbuffer(r.pattern))), r.options) << r.pattern;
    }
    // letters outside ASCII are no option letters here
    EXPECT_EQ(embedded_options(wbuffer(u"***:(?\u00e9)x")).size(), 0u);
}
