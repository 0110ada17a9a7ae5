// qln's own case mappings and letter classes against the Tcl library's, over every unit.
#include "search/unit_tables.h"
#include "search/word_bounds.h"

#include <gtest/gtest.h>
#include <tcl.h>

using namespace Vell;

namespace {

TEST(UnitTables, EveryUnitAsTheEngineMapsAndClassesIt) {
    uint32_t upper = 0, lower = 0, alnum = 0;
    for (uint32_t v = 0; v < 0x10000; ++v) {
        const char16_t u = char16_t(v);
        ASSERT_EQ(UpperUnit(u), char16_t(Tcl_UniCharToUpper(int(v)))) << std::hex << v;
        ASSERT_EQ(LowerUnit(u), char16_t(Tcl_UniCharToLower(int(v)))) << std::hex << v;
        ASSERT_EQ(IsAlnumUnit(u), Tcl_UniCharIsAlnum(int(v)) != 0) << std::hex << v;
        upper += UpperUnit(u) != u;
        lower += LowerUnit(u) != u;
        alnum += IsAlnumUnit(u);
    }
    // Guards against a library that maps nothing, which would make the loop above vacuous.
    EXPECT_GT(upper, 1000u);
    EXPECT_GT(lower, 1000u);
    EXPECT_GT(alnum, 40000u);
}

TEST(UnitTables, WordCharactersBeyondTheBmpAsTheEngineJudgesThem) {
    for (uint32_t c = 0x10000; c < 0x110000; ++c) {
        const bool engine = c == '_' || (c >= 0x20000 && c < 0x40000) || Tcl_UniCharIsAlnum(int(c));
        ASSERT_EQ(is_word_char(c), engine) << std::hex << c;
    }
}

} // namespace
