// The bytes a file must hold to hold a match: which encodings and texts give an exact test, and
// what the test rules out.
#include "lanes/match_bytes.h"

#include "textconv/textconv.h"

#include <gtest/gtest.h>

#include <string>

using namespace Vell;

namespace {

// Builds the job settings that CMatchBytes reads. In regex mode the caller still has to compile
// the pattern and pass the handle beside them.
JobOptions options(FindMode mode, const std::u16string& find, const char* encoding,
                   bool force = false) {
    JobOptions o;
    o.mode = mode;
    o.find_text = wbuffer(find.data(), uint32_t(find.size()));
    o.input_encoding = nbuffer(encoding);
    // Created from the encoding name, so input_encoding has to be set first.
    o.input_converter = TTextConv::Create(o.input_encoding);
    o.force = force;
    return o;
}

bbuffer bytes(const std::string& s) {
    return bbuffer(reinterpret_cast<const uint8_t*>(s.data()), uint32_t(s.size()));
}

// In ISO-8859-1 the needle of the third row is the bytes E9 74 E9. The content ends in E9 74 with
// nothing behind it, so the file is ruled out; the fourth row holds all three bytes and is kept.
TEST(MatchBytes, RulesOutOnlyWhereTheTestIsExact) {
    struct Case {
        const char* name;
        FindMode mode;
        std::u16string find;
        const char* encoding;
        std::string content;
        // True means that no match can be in the bytes. False promises nothing: the file still has
        // to be searched, as in the rows whose content is a lone FF.
        bool ruled_out;
    } cases[] = {
        {"absent", FindMode::Literal, u"needle", "UTF-8", "caf\xe9 hay", true},
        {"present", FindMode::Literal, u"needle", "UTF-8", "\xff needle", false},
        {"outside ASCII", FindMode::Literal, u"\u00e9t\u00e9", "ISO-8859-1", "ete \xe9t", true},
        {"outside ASCII, there", FindMode::Literal, u"\u00e9t\u00e9", "ISO-8859-1", "\x81\xe9t\xe9",
         false},
        {"other case", FindMode::LiteralNoCase, u"needle", "UTF-8", "\xff NeEdLe", false},
        // U+212A KELVIN SIGN folds to k.
        {"folding into the needle", FindMode::LiteralNoCase, u"kb", "UTF-8",
         "\xff \xe2\x84\xaa"
         "b",
         false},
        {"folding, absent", FindMode::LiteralNoCase, u"kb", "UTF-8", "\xff kx", true},
        {"needle outside ASCII ignoring case", FindMode::LiteralNoCase, u"\u00e9", "UTF-8", "\xff",
         false},
        // Two byte forms for one character, or no byte form for the needle's.
        {"BIG5", FindMode::Literal, u"needle", "BIG5", "\xff", false},
        {"a CP name", FindMode::Literal, u"needle", "CP936", "\xff", false},
        {"SHIFT_JIS has no backslash", FindMode::Literal, u"a\\b", "SHIFT_JIS", "\xff", false},
        {"SHIFT_JIS", FindMode::Literal, u"ab", "SHIFT_JIS", "\xff a b", true},
        {"-any", FindMode::Any, u"", "UTF-8", "\xff", false},
    };
    for (const Case& c : cases) {
        // No row here is a regex, so an empty handle stands in for the compiled pattern.
        const CMatchBytes m(options(c.mode, c.find, c.encoding), RegexHandle());
        EXPECT_EQ(m.RulesOut(bytes(c.content)), c.ruled_out) << c.name;
    }
    // Decoders under -force may drop bad bytes and so join the text around them.
    const CMatchBytes forced(options(FindMode::Literal, u"ab", "UTF-8", true), RegexHandle());
    // The raw bytes never hold a directly before b, yet dropping the FF would give the text ab, so
    // their absence proves nothing.
    EXPECT_FALSE(forced.RulesOut(bytes("a\xff"
                                       "b")));
}

// A pattern is judged by literal text that each match must contain. NEED.E keeps a file with
// "need", although no match fits there, and rules out one with "nee". [a-z]{3} has no such
// literal, so it rules out nothing.
TEST(MatchBytes, PatternsByTheirLiterals) {
    struct Case {
        std::u16string pattern;
        bool icase;
        std::string content;
        bool ruled_out;
    } cases[] = {
        {u"need[l]e", false, "\xff hay", true}, {u"need[l]e", false, "\xff needle", false},
        {u"NEED.E", true, "\xff need", false},  {u"NEED.E", true, "\xff nee", true},
        {u"[a-z]{3}", false, "\xff", false},
    };
    for (const Case& c : cases) {
        JobOptions o = options(FindMode::Regex, c.pattern, "UTF-8");
        // The options carry no case flag for a regex, so ignoring case reaches CMatchBytes through
        // this handle alone.
        const RegexHandle h = compile_pattern(o.find_text, c.icase, true, true, true);
        ASSERT_TRUE(h);
        EXPECT_EQ(CMatchBytes(o, h).RulesOut(bytes(c.content)), c.ruled_out)
            << std::string(c.pattern.begin(), c.pattern.end());
    }
}

} // namespace
