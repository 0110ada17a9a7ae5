// IsKnownEncodingName: the names that get past the check for typos; the UTF-16 family and the
// wide-unit names.
#include "textconv/encoding_names.h"

#include <gtest/gtest.h>

using namespace Vell;

TEST(EncodingNames, KnownAreTheListedTheCpAndTheIconvNames) {
    struct Case {
        const char* name;
        bool known;
    } cases[] = {
        {"GBK", true},
        {"gbk", true},
        {"Big5-HKSCS:2004", true},
        {"ANSI_x3.4-1968", true},
        {"utf-16be", true},
        {"cp936", true},
        {"CP1200", true},
        // "CP" and what follows is a code page number as strtol reads it, checked at conversion
        {"Cp", true},
        {"cp-5", true},
        {"gbkk", false},
        // iconv knows them; qln's list does not
        {"utf8", true},
        {"latin1", true},
        {"UTF-32LE", true},
        {"WINDOWS-1252", true},
        {"latin-one", false},
        // iconv would take these as the locale's encoding
        {"//", false},
        {"-//TRANSLIT", false},
        {"\x1e", false},
        {"utf-8//TRANSLIT", true},
        {"", false},
        {"C", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsKnownEncodingName(nbuffer(c.name)), c.known) << '"' << c.name << '"';
}

TEST(EncodingNames, TheUtf16FamilyAndTheWideUnitNames) {
    struct Case {
        const char* name;
        bool utf16, big_endian, wide;
    } cases[] = {
        {"UTF-16", true, false, true},
        {"utf-16le", true, false, true},
        {"Ucs-2", true, false, true},
        {"UCS-2LE", true, false, true},
        {"UTF-16BE", true, true, true},
        {"ucs-2be", true, true, true},
        {"CP1200", true, false, true},
        {"cp1201", true, true, true},
        // converted, not read as units: the page in another spelling, and other wide names
        {"CP01200", false, false, false},
        {"UTF16", false, false, true},
        {"UTF_32LE", false, false, true},
        {"ucs4", false, false, true},
        {"UnicodeLittle", false, false, true},
        {"CP12001", false, false, true},
        {"UTF-8", false, false, false},
        {"GBK", false, false, false},
        {"CP120", false, false, false},
        {"", false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsUtf16Name(nbuffer(c.name)), c.utf16) << '"' << c.name << '"';
        EXPECT_EQ(IsUtf16BigEndianName(nbuffer(c.name)), c.big_endian) << '"' << c.name << '"';
        EXPECT_EQ(IsWideUnitName(nbuffer(c.name)), c.wide) << '"' << c.name << '"';
    }
}
