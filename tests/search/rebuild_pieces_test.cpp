// Which patterns split at line feeds: those whose matches may be empty or span lines do not.
#include "search/rebuild_pieces.h"

#include "texts.h"

#include <gtest/gtest.h>

#include <string>

using namespace Vell;

namespace {

struct Mode {
    bool icase, newline;
};
constexpr Mode R{false, true}, RNNL{false, false};

struct Case {
    std::u16string pattern;
    Mode mode;
};

TEST(RebuildPieces, NoSplitWhereMatchesMayBeEmptyOrSpanLines) {
    const Case refused[] = {
        {u"x*", R},       {u"^", R},          {u"a\\nb", R},        {u"\\s+the", R},
        {u"the.*", RNNL}, {u"[^a]+b", RNNL},  {u"h[^a]+", RNNL},    {u"t.e", RNNL},
        {u"[a-z]*", R},   {u"[^a]{2}", RNNL}, {u"\\d+|[^a]", RNNL},
    };
    for (const Case& c : refused) {
        const RegexHandle handle =
            compile_pattern(W(c.pattern), c.mode.icase, c.mode.newline, true, true);
        EXPECT_FALSE(regex_splits_at_lines(handle)) << narrow(c.pattern);
    }
}

} // namespace
