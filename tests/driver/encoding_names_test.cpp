// IsKnownEncodingName: the names that get past the check for typos.
#include "driver/encoding_names.h"

#include <gtest/gtest.h>

using namespace Vell;

TEST(EncodingNames, KnownAreTheListedAndTheCpNames) {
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
        {"utf8", false},
        {"latin1", false}, // iconv knows it; qln's list does not
        {"UTF-8 ", false}, // the driver trims values before asking
        {"", false},
        {"C", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsKnownEncodingName(nbuffer(c.name)), c.known) << '"' << c.name << '"';
}
