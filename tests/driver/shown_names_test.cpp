// Names escaped for a terminal: every control character visible, nothing else changed.
#include "driver/shown_names.h"

#include <gtest/gtest.h>

#include <string>

using namespace Vell;

namespace {

// Passes byte strings through EscapedName and EscapedNameIn and compares the results as
// std::string. Both helpers hand over an explicit size, so a name with a zero byte inside arrives
// whole.
std::string str(const nbuffer& b) {
    return std::string(b.c_str(), b.size());
}

nbuffer nb(const std::string& s) {
    return nbuffer(s.data(), uint32_t(s.size()));
}

} // namespace

TEST(ShownNames, ControlCharactersAreEscaped) {
    const struct {
        std::string name, shown;
    } cases[] = {
        {"plain/name.txt", "plain/name.txt"},
        {"a\nb", "a\\nb"},
        {std::string("\a\b\t\n\v\f\r", 7), "\\a\\b\\t\\n\\v\\f\\r"},
        {std::string("\0\x01\x1b[2J\x1f\x7f", 8), "\\000\\001\\033[2J\\037\\177"},
        {"back\\slash", "back\\\\slash"},
        {"\xc2\x9b"
         "31m",
         "\\302\\23331m"},                                                // C1 CSI as UTF-8
        {"\xc2\xa0\xc3\xa9\xe2\x82\xac", "\xc2\xa0\xc3\xa9\xe2\x82\xac"}, // printable, kept
        {"\xc2", "\xc2"}, // a cut sequence is not C1
    };
    // Escapes are per byte, in three octal digits where no letter form exists: 0x1b gives \033,
    // and the pair c2 9b gives \302\233.
    for (const auto& c : cases)
        EXPECT_EQ(str(EscapedName(nb(c.name))), c.shown) << c.shown;
}

TEST(ShownNames, EveryOccurrenceInAMessageIsEscaped) {
    const nbuffer name = nb("x\ny");
    // Only the line feeds inside the name are escaped; those that lay out the message stay.
    EXPECT_EQ(str(EscapedNameIn(nb("open x\ny\n  file name = x\ny\n"), name)),
              "open x\\ny\n  file name = x\\ny\n");
    EXPECT_EQ(str(EscapedNameIn(nb("nothing here\n"), name)), "nothing here\n");
    EXPECT_EQ(str(EscapedNameIn(nb("a\\b"), nb("plain"))), "a\\b");
}
