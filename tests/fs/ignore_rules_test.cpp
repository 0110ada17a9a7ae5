// Ignore-file rules: the globs (sets, classes, escapes, "**"), anchoring, folder-only rules,
// negation order and the line syntax (comments, blanks, trailing spaces, CR LF, signature).
#include "fs/ignore_glob.h"
#include "fs/ignore_rules.h"

#include <gtest/gtest.h>

#include <string>

using namespace Vell;

namespace {

struct GlobCase {
    // Each literal is a C++ string, so "\\*" is the two bytes `\*`: a glob that matches a literal
    // star and not "a".
    const char* glob;
    const char* text;
    // When true, "*" and "?" stop at a "/"; when false they cross it. So "*.o" against "x/a.o"
    // matches only with false.
    bool path;
    bool match;
};

const GlobCase GLOBS[] = {
    {"*.o", "a.o", true, true},
    {"*.o", "x/a.o", true, false},
    {"*.o", "x/a.o", false, true},
    {"a?c", "a/c", true, false},
    {"a?c", "a/c", false, true},
    {"**/x", "x", true, true},
    {"**/x", "a/b/x", true, true},
    {"a/**", "a", true, false},
    {"a/**", "a/b/c", true, true},
    {"a/**/b", "a/b", true, true},
    {"a/**/b", "a/x/y/b", true, true},
    {"a**b", "a/b", true, false}, // not between slashes: an ordinary "*"
    {"a*/b", "ax/b", true, true},
    {"a*/b", "a/x/b", true, false},
    {"[ab]c", "bc", true, true},
    {"[!ab]c", "bc", true, false},
    {"[^ab]c", "xc", true, true},
    {"[]]", "]", true, true},
    {"[a-c]", "b", true, true},
    {"[a-c]", "-", true, false},
    {"[a-]", "-", true, true},
    {"[[:digit:]]x", "7x", true, true},
    {"[[:upper:][:digit:]]", "q", true, false},
    {"[[:nope:]]", "n", true, false},
    {"[[:alpha]", "[", true, true}, // no ":]": an ordinary set
    {"a[/]b", "a/b", true, false},
    {"[ab", "a", true, false},
    {"\\*", "*", true, true},
    {"\\*", "a", true, false},
    {"a\\", "a", true, false},
    {"\xC3\xA9*", "\xC3\xA9t\xC3\xA9", true, true}, // bytes, not characters
};

TEST(IgnoreGlob, Table) {
    for (const GlobCase& c : GLOBS)
        EXPECT_EQ(IMPL::MatchIgnoreGlob(c.glob, c.text, c.path), c.match)
            << c.glob << " / " << c.text << " path=" << c.path;
}

using V = CIgnoreRules::Verdict;

struct RuleCase {
    // The whole text of an ignore file, not its name.
    const char* file;
    const char* path;
    // Told by the caller: "build/" ignores "build" only when this is true.
    bool is_dir;
    // The last matching rule decides: "*.o" then "!keep.o" gives kept, the reverse order gives
    // ignored. With no match it is none.
    V verdict;
};

const RuleCase RULES[] = {
    {"*.o\n", "x/y/a.o", false, V::ignored},
    {"/a.o\n", "x/a.o", false, V::none},
    {"/a.o\n", "a.o", false, V::ignored},
    {"x/a.o\n", "x/a.o", false, V::ignored},
    {"x/a.o\n", "y/x/a.o", false, V::none}, // a "/" inside anchors too
    {"build/\n", "build", false, V::none},
    {"build/\n", "build", true, V::ignored},
    {"build/\n", "src/build", true, V::ignored},
    {"*.o\n!keep.o\n", "keep.o", false, V::kept},
    {"!keep.o\n*.o\n", "keep.o", false, V::ignored},
    {"# note\n\\#note\n", "#note", false, V::ignored},
    {"# note\n", "# note", false, V::none},
    {"\\!bang\n", "!bang", false, V::ignored},
    {"end  \n", "end", false, V::ignored},
    {"end\\ \n", "end ", false, V::ignored},
    {"end\\ \n", "end", false, V::none},
    {"crlf\r\nnext\r\n", "crlf", false, V::ignored},
    {"last\r", "last", false, V::ignored},
    {"\xEF\xBB\xBFsig\n", "sig", false, V::ignored},
    {"\n\n   \n!\n/\n", "x", true, V::none},
    {"lit**/b\n", "litx/y/b", false, V::ignored}, // the literal head is matched apart
};

TEST(IgnoreRules, Table) {
    for (const RuleCase& c : RULES) {
        // A new object for each row, so that no row's verdict can come from another row's rules.
        CIgnoreRules r;
        r.AddFile(c.file);
        EXPECT_EQ(r.Match(c.path, c.is_dir), c.verdict) << c.file << " / " << c.path;
    }
}

TEST(IgnoreRules, OutsideTheFolderOnlyNamesMatch) {
    CIgnoreRules r;
    r.AddFile("gen\nsrc/x\n");
    // "gen" has no slash and matches by name alone; "src/x" is tied to its path, so the bare name
    // "x" does not meet it.
    EXPECT_EQ(r.MatchName("gen", true), V::ignored);
    EXPECT_EQ(r.MatchName("x", false), V::none);
}

TEST(IgnoreRules, GlobsAreTakenAsWritten) {
    CIgnoreRules r;
    // Unlike a line of a file, "!" does not negate here, "#" starts no comment and a trailing
    // space stays part of the glob.
    r.AddGlob("!x");
    r.AddGlob("#y");
    r.AddGlob("z ");
    // The leading "./" anchors the glob: "top" matches, "a/top" does not.
    r.AddGlob("./top");
    EXPECT_EQ(r.Match("a/!x", false), V::ignored);
    EXPECT_EQ(r.Match("#y", false), V::ignored);
    EXPECT_EQ(r.Match("z ", false), V::ignored);
    EXPECT_EQ(r.Match("z", false), V::none);
    EXPECT_EQ(r.Match("top", true), V::ignored);
    EXPECT_EQ(r.Match("a/top", true), V::none);
}

} // namespace
