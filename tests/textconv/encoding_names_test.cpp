// IsKnownEncodingName: the names that get past the check for typos.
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
