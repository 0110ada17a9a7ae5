// The compatibility table: the pairs that matter, "CP" names, equal names, the enumeration.
#include "textconv/textconv.h"

#include <gtest/gtest.h>

#include <string>

using namespace Vell;

namespace {

// Each row asks about one direction, so a reversed pair is a row of its own: BIG5 to GBK holds
// while GBK to BIG5 does not. An unregistered source still passes towards UTF-8 but not towards
// ASCII.
TEST(Compat, Pairs) {
    struct Case {
        const char* from;
        const char* to;
        bool compatible;
    } cases[] = {
        {"ISO-8859-1", "UTF-8", true},
        {"UTF-8", "ISO-8859-1", false},
        {"UTF-16", "UTF-8", true},
        {"ASCII", "SHIFT_JIS", true},
        {"ascii", "shift_jis", true},
        {"BIG5", "GBK", true},
        {"GBK", "BIG5", false},
        {"KOI8-R", "GB2312", true},
        {"KOI8-R", "ISO-8859-5", true},
        {"ISO-8859-5", "ISO-8859-1", false},
        {"CP936", "GBK", true},
        {"GBK", "cp936", true},
        {"CP1252", "ISO-8859-15", true},
        {"NoSuchName", "UTF-8", true},
        {"NoSuchName", "ASCII", false},
        {"UTF8", "UTF-8", true},
        {"UTF-8", "UTF8", false},
        {"ISO-8859-9", "MacTurkish", true},
        {"ISO-8859-9", "MacRoman", true},
        {"EUC-KR", "GBK", true},
        {"GBK", "EUC-KR", false},
        {"UTF-8", "GB18030", true},
        {"SHIFT_JIS", "GB2312", true},
        {"BIG5", "GB2312", false},
        {"ANSI-Cyrillic", "KOI8-R", false},
        {"CP1234", "UTF-7", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TTextConv::IsCompatible(nbuffer(c.from), nbuffer(c.to)), c.compatible)
            << c.from << " -> " << c.to;
}

// An answer taken from the groups alone would fail these rows. Even a name the registry does not
// know, such as NoSuchName, must be compatible with itself.
TEST(Compat, EqualNamesAreCompatible) {
    // Names that no group pairs with themselves, in any case and through "CP" names.
    struct Case {
        const char* from;
        const char* to;
    } cases[] = {
        {"ANSI-Cyrillic", "ANSI-Cyrillic"}, {"ansi-cyrillic", "ANSI-CYRILLIC"},
        {"CP1251", "ANSI-Cyrillic"},        {"Macintosh", "macintosh"},
        {"ISO-8859-11", "ISO-8859-11"},     {"CP1234", "cp1234"},
        {"NoSuchName", "nosuchname"},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(TTextConv::IsCompatible(nbuffer(c.from), nbuffer(c.to)))
            << c.from << " -> " << c.to;
    // "CP874" is "ANSI-Thai", not "ISO-8859-11", and that pair is in no group.
    EXPECT_FALSE(TTextConv::IsCompatible(nbuffer("CP874"), nbuffer("ISO-8859-11")));
}

// The enumeration and IsCompatible tell one story: every pair a group admits is compatible,
// and the walk over the 18 groups ends cleanly.
TEST(Compat, EveryEnumeratedGroupAdmitsItsPairs) {
    // The cursor carries the position from one EnumCompat call to the next, and each call refills
    // the same group object, so the loop has to store copies.
    EnumCursor cursor;
    CompatGroup group;
    std::vector<CompatGroup> groups;
    while (TTextConv::EnumCompat(cursor, group))
        groups.push_back(group);
    // The call that returns false must also leave both arguments blank, with nothing of the last
    // group remaining.
    EXPECT_TRUE(cursor.empty());
    EXPECT_TRUE(group.name.empty() && group.from.empty() && group.to.empty() && !group.mutual);
    // The count is fixed, so adding or removing a group means changing this number too.
    EXPECT_EQ(groups.size(), 18u);
    // An empty set in a group stands for any encoding. These names from different families sample
    // that case; they do not prove it for every name.
    const char* anywhere[] = {"ANSI-Cyrillic", "GBK", "UTF-16LE", "Macintosh", "CP437"};
    for (const CompatGroup& g : groups) {
        SCOPED_TRACE(g.name.c_str());
        EXPECT_FALSE(g.name.empty());
        // A mutual group pairs its from set with itself, so with an empty one it would admit
        // nothing.
        EXPECT_FALSE(g.mutual && g.from.empty());
        // EncToCP throws for a name it cannot resolve, which exposes a misspelt entry in either
        // set.
        for (const EncNameSet* set : {&g.from, &g.to})
            for (const nbuffer& name : *set)
                EXPECT_NO_THROW(TTextConv::EncToCP(name)) << name.c_str();
        if (g.from.empty()) {
            for (const char* from : anywhere)
                for (const nbuffer& to : g.to)
                    EXPECT_TRUE(TTextConv::IsCompatible(nbuffer(from), to))
                        << from << " -> " << to.c_str();
        }
        for (const nbuffer& from : g.from) {
            // Mutual is tested before the empty to set, because there an empty to does not mean
            // any target. Every ordered pair is tried, a name with itself included: three names
            // give nine checks.
            if (g.mutual) {
                for (const nbuffer& to : g.from)
                    EXPECT_TRUE(TTextConv::IsCompatible(from, to))
                        << from.c_str() << " -> " << to.c_str();
            } else if (g.to.empty()) {
                for (const char* to : anywhere)
                    EXPECT_TRUE(TTextConv::IsCompatible(from, nbuffer(to)))
                        << from.c_str() << " -> " << to;
            }
            // With an empty to set this loop does nothing, so it needs no condition of its own.
            for (const nbuffer& to : g.to)
                EXPECT_TRUE(TTextConv::IsCompatible(from, to))
                    << from.c_str() << " -> " << to.c_str();
        }
    }
}

} // namespace
