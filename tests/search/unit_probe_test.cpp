// The probe store: the units the engine says an atom accepts, and each pattern asked once.
#include "search/regex.h"
#include "search/unit_probe.h"

#include <gtest/gtest.h>
#include <tcl.h>

#include <bit>
#include <string>
#include <vector>

using namespace Vell;
using namespace Vell::IMPL;

namespace {

// Lists the set bits as unit numbers: bit i of word w stands for unit w * 64 + i, so 'e' (101) is
// bit 37 of word 1. Clearing the lowest set bit each round gives ascending order, which the
// expected lists must follow.
std::vector<uint32_t> units_of(const UnitProbe& p) {
    std::vector<uint32_t> out;
    for (uint32_t w = 0; w < p.bits.size(); ++w)
        for (uint64_t b = p.bits[w]; b; b &= b - 1)
            out.push_back(w * 64 + uint32_t(std::countr_zero(b)));
    return out;
}

TEST(UnitProbes, AnswersAsTheEngineAndAsksEachPatternOnce) {
    // Tcl's library has to be initialised before the engine is used outside an interpreter.
    Tcl_FindExecutable(nullptr);
    const uint32_t ere = REGEX_EXTENDED, icase = REGEX_EXTENDED | REGEX_NOCASE;
    struct Case {
        std::u16string pattern;
        uint32_t flags;
        bool ok;
        uint32_t subs;
        std::vector<uint32_t> units;
    } cases[] = {
        {u"(e)+", ere, true, 1, {'e'}},        {u"(e)+", icase, true, 1, {'E', 'e'}},
        {u"(k)+", icase, true, 1, {'K', 'k'}}, {u"([0-2])+", ere, true, 1, {'0', '1', '2'}},
        {u"***:(?:x)+", ere, true, 0, {'x'}},  {u"((e)+", ere, false, 0, {}},
    };
    // One store serves all the cases, so "(e)+" asked with and without REGEX_NOCASE must give two
    // different answers.
    CUnitProbes probes;
    for (const Case& c : cases) {
        const UnitProbe& first = probes.Ask(c.pattern, c.flags);
        EXPECT_EQ(first.ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(first.subs, c.subs);
            EXPECT_EQ(units_of(first), c.units);
        }
        // Comparing addresses, not contents, shows that the stored answer is returned; this holds
        // for the rejected "((e)+" too.
        EXPECT_EQ(&probes.Ask(c.pattern, c.flags), &first) << "asked again";
    }
}

TEST(UnitProbes, AtomsAskedTogetherGetTheAnswersOfAtomsAskedAlone) {
    Tcl_FindExecutable(nullptr);
    // In the last group "(x" becomes the unbalanced "((x)+"; its failure must not change the
    // answer for "e".
    const std::vector<std::vector<std::u16string>> groups = {
        {u"e", u"r", u"o"},
        {u"k", u"K", u"s", u"\u017f"},
        {u"[[:digit:]]", u"[a-f]", u"\\w", u"\\."},
        {u"[[:alpha:]]", u"[^a]", u"x"},
        {u".", u"t"},
        {u"\u00e9", u"\u03c3", u"\u01c5"},
        {u"e", u"(x"},
    };
    for (uint32_t flags : {REGEX_EXTENDED, REGEX_EXTENDED | REGEX_NOCASE,
                           REGEX_EXTENDED | REGEX_NOCASE | REGEX_NEWLINE}) {
        for (const auto& atoms : groups) {
            CUnitProbes together;
            together.AskAtoms(atoms, flags);
            for (const std::u16string& atom : atoms) {
                // A fresh store for each atom keeps the reference answer independent of the others
                // in the group.
                CUnitProbes alone;
                const std::u16string pattern = u"(" + atom + u")+";
                const UnitProbe& a = together.Ask(pattern, flags);
                const UnitProbe& b = alone.Ask(pattern, flags);
                EXPECT_EQ(a.ok, b.ok) << flags;
                EXPECT_EQ(a.subs, b.subs) << flags;
                EXPECT_EQ(units_of(a), units_of(b)) << flags;
            }
        }
    }
}

} // namespace
