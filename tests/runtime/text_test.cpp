// Text helpers: number formatting, hex dumps, errno descriptions, and exception copies.
#include "runtime/exceptions.h"
#include "runtime/text.h"
#include "texts.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

using namespace Vell;

TEST(Text, Numbers) {
    // The 64-bit value has room for both the largest uint32_t and the smallest int32_t; the calls
    // below narrow it to the type under test.
    struct Case {
        int64_t value;
        uint32_t base;
        bool is_signed;
        const char* expected;
    } cases[] = {
        {0, 10, false, "0"},
        {255, 16, false, "FF"},
        {7, 1, false, "0"},
        {7, 37, false, "0"},
        {35, 36, false, "Z"},
        {5, 2, false, "101"},
        {4294967295, 10, false, "4294967295"},
        {-5, 10, true, "-5"},
        {-255, 16, true, "FF"},
        {0, 10, true, "0"},
        {-2147483648LL, 10, true, "-2147483648"},
    };
    for (const Case& c : cases) {
        // The "x" shows that the functions append and do not overwrite. Bases outside 2 to 36 give
        // "0", and -255 in base 16 gives "FF" with no sign, while base 10 keeps the minus.
        nbuffer out("x");
        if (c.is_signed)
            AppendInt(out, int32_t(c.value), c.base);
        else
            AppendUInt(out, uint32_t(c.value), c.base);
        EXPECT_EQ(str(out), std::string("x") + c.expected) << c.value << " base " << c.base;
    }
    EXPECT_EQ(str(UInt64ToText(0xC0000005u, 16)), "C0000005");
    EXPECT_EQ(str(UInt64ToText(0xFFFFFFFFFFFFFFFFull, 16)), "FFFFFFFFFFFFFFFF");
    EXPECT_EQ(str(UInt64ToText(0, 10)), "0");
    EXPECT_EQ(str(UInt64ToText(9, 40)), "0");
}

TEST(Text, HexDumpAndBool) {
    // Every byte gives two digits, so 0x0A becomes "0A". The separator stands only between bytes:
    // three bytes make 8 characters with a space and 6 without.
    const uint8_t raw[] = {0x0A, 0x1B, 0xFF};
    bbuffer bytes(raw, 3);
    EXPECT_EQ(str(HexDump(bytes, wrap(" "), true)), "0A 1B FF");
    EXPECT_EQ(str(HexDump(bytes, wrap(" "), false)), "0a 1b ff");
    EXPECT_EQ(str(HexDump(bytes, nbuffer(), true)), "0A1BFF");
    EXPECT_EQ(str(HexDump(bbuffer(), wrap(" "), true)), "");
    EXPECT_EQ(str(BoolText(true)), "true");
    EXPECT_EQ(str(BoolText(false)), "false");
}

TEST(Text, FormatKeepsBelowLimit) {
    nbuffer out("p=");
    AppendFormat(out, 12, "%08X", 0xBEEFu);
    EXPECT_EQ(str(out), "p=0000BEEF");
    // The limit is one more than the characters kept: 5 leaves "abcd".
    EXPECT_EQ(str(FormatText(5, "%s", "abcdefgh")), "abcd");
    // The zero after the last character must still be there after appending, as c_str() depends on
    // it.
    EXPECT_EQ(out.c_str()[out.size()], 0);
}

TEST(Text, SysErrorTextAndMessageLines) {
    EXPECT_EQ(str(SysErrorText(ENOENT)), "No such file or directory");
    // A number the system does not know gives an empty text, not a generic "unknown error" phrase.
    EXPECT_EQ(str(SysErrorText(987654)), "") << "no text: empty description";
    nbuffer m("CSysFile::Open - error open file\n");
    AppendLine(m, "  file name  = ", wrap("/x"));
    AppendSysError(m, "  sys error  = ", "  error desc = ", ENOENT);
    // ENOENT is 2 on Linux. The description ends the message without a newline.
    EXPECT_EQ(str(m), "CSysFile::Open - error open file\n  file name  = /x\n  sys error  = 2\n"
                      "  error desc = No such file or directory");
}

TEST(Exceptions, CopiesShareTextAndCode) {
    try {
        throw sysfileExp(4, nbuffer("CSysFile::Open - error open file\n"));
    } catch (const vlExp& e) {
        // Copying through the base reference slices the object down to vlExp, but code and text
        // survive. The equal data pointers show that the text is shared, not duplicated. The casts
        // below work on e, which still has its thrown type.
        vlExp copy(e);
        EXPECT_EQ(copy.GetCode(), 4u);
        EXPECT_EQ(copy.GetText().data(), e.GetText().data());
        EXPECT_EQ(str(copy.GetText()), "CSysFile::Open - error open file\n");
        EXPECT_NE(dynamic_cast<const fileExp*>(&e), nullptr);
        EXPECT_EQ(dynamic_cast<const dirExp*>(&e), nullptr);
    }
}
