// CTextLibIConv: name resolution, complete passes (reset, flush, out-of-space), skipping and
// the strict forms.
#include "textconv/iconvconv.h"
#include "texts.h"

#include <gtest/gtest.h>

#include <string>

using namespace Vell;

namespace {

// Runs CTextLibIConv through its public calls: a test builds a converter from a name or a code
// page, converts short texts with MBtoWC, WCtoMB or their strict forms, and compares the exact
// output or the exact exception. The plain forms leave out what they cannot convert; the strict
// forms throw and name the first bad place. Several tests reuse one converter, so that shift state
// or held-back characters left by one pass would show in the next. The expected names and bytes
// rest on what glibc's iconv opens and writes.
TEST(IConv, NamesOpenInTheRegistrysMeaning) {
    struct Case {
        const char* given;
        const char* opened;
    } cases[] = {
        {"GBK", "GBK"},
        {"ANSI-LatinI", "CP1252"},
        {"OEM-Russian", "CP866"},
        {"KOI8", "KOI8-R"},
        {"MacCyrillic", "MacCyrillic"},
        {"MacUkraine", "MAC-UK"},
        {"ISO-646", "ISO646-US"},
        {"MacCentralEurope", "MAC-CENTRALEUROPE"},
        {"KSC", "UHC"},
        {"BIG5-HKSCS:2001", "BIG5-HKSCS"},
        {"cp936", "cp936"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(str(CTextLibIConv(nbuffer(c.given)).GetName()), c.opened) << c.given;
    // A number becomes "CP" and its digits, whereas the text "cp936" above keeps the case it was
    // given in.
    EXPECT_EQ(str(CTextLibIConv(1252).GetName()), "CP1252");
    EXPECT_EQ(str(CTextLibIConv(20866).GetName()), "KOI8-R"); // "CP20866", then "KOI8" -> KOI8-R
    // KOI8-R has Ё where glibc's own "KOI8" has nothing.
    EXPECT_EQ(wstr(CTextLibIConv(nbuffer("KOI8")).MBtoWC(bytes("\xB3\xA3"))), u"\u0401\u0451");
}

TEST(IConv, NamesNeitherKnows) {
    // Handlers are tried in order, so the one for libiconvExp stands first: a failure to open in
    // iconv ends the test there and cannot be taken for the registry's failure.
    try {
        CTextLibIConv conv(nbuffer("NoSuchName"));
        FAIL() << "no exception";
    } catch (const libiconvExp&) {
        FAIL() << "expected the registry's failure";
    } catch (const tconvExp& e) {
        EXPECT_EQ(e.GetCode(), 1u);
    }
    try {
        // The registry knows this name as page 10004 but iconv opens neither form. The text
        // reports CP10004, not the name that was given.
        CTextLibIConv conv(nbuffer("MacArabic"));
        FAIL() << "no exception";
    } catch (const libiconvExp& e) {
        EXPECT_EQ(e.GetCode(), 3u);
        EXPECT_EQ(str(e.GetText()),
                  "CTextLibIConv::CTextLibIConv - failed init encoding convertion\n"
                  "  encoding name = CP10004");
    }
    try {
        // Starting from the number, the text gains a code page line, and the encoding name is now
        // the registry's MacArabic instead of CP10004.
        CTextLibIConv conv(10004);
        FAIL() << "no exception";
    } catch (const libiconvExp& e) {
        EXPECT_EQ(str(e.GetText()),
                  "CTextLibIConv::CTextLibIConv - failed init encoding convertion\n"
                  "  code page     = 10004\n"
                  "  encoding name = MacArabic");
    }
}

TEST(IConv, OutputBeyondTheFirstGuessIsMeasured) {
    // UTF-7 needs more than two bytes a unit for CJK text, so its encoding is measured through
    // the scratch area, many times over; surrogate pairs fall on every scratch boundary.
    CTextLibIConv conv(nbuffer("UTF-7"));
    std::u16string text;
    for (int i = 0; i < 20000; ++i) {
        text += char16_t(0x4E00 + i % 5000);
        // A pair follows every seventh character, 2858 in all, so the text has 20000 + 5716 =
        // 25716 units. Pairs start 9 units apart, an odd step, which puts them at even and odd
        // offsets in turn.
        if (i % 7 == 0)
            text += u"\U0001F600";
    }
    nbuffer encoded = conv.WCtoMBStrict(wide(text));
    // UTF-7 writes 16-bit units at 6 bits a character, about 2.67 bytes a unit: some 68576 bytes
    // here, against the 51432 of two bytes a unit.
    EXPECT_GT(encoded.size(), text.size() * 2);
    EXPECT_EQ(encoded.c_str()[encoded.size()], 0);
    EXPECT_EQ(wstr(conv.MBtoWCStrict(encoded)), text);
    EXPECT_EQ(str(conv.WCtoMB(wide(text))), str(encoded));
}

TEST(IConv, SurrogatePairsAtTheEndOfTheRoom) {
    // A pair that would end exactly at, or just past, the room of a pass.
    CTextLibIConv conv(nbuffer("GB18030"));
    // Each step moves the pair one unit further, so it meets the end of the room in different
    // positions.
    for (int n = 0; n < 12; ++n) {
        std::u16string text(size_t(n), u'a');
        text += u"\U0001F600";
        nbuffer encoded = conv.WCtoMBStrict(wide(text));
        // Each 'a' takes one byte and the pair takes four: n = 3 gives 5 units in and 7 bytes out.
        EXPECT_EQ(encoded.size(), uint32_t(n + 4)) << n;
        EXPECT_EQ(wstr(conv.MBtoWCStrict(encoded)), text) << n;
    }
}

TEST(IConv, EveryPassStartsAndEndsInTheInitialState) {
    CTextLibIConv jp(nbuffer("ISO-2022-JP"));
    nbuffer once = jp.WCtoMB(wide(u"\u3042"));
    // ESC $ B selects the two-byte set, the bytes $" are the character, and ESC ( B returns to
    // ASCII. No ASCII text follows, so that last escape comes from the flush.
    EXPECT_EQ(str(once), "\x1B$B$\"\x1B(B");
    // Had the first pass left the two-byte set selected, this output would lack its opening
    // escape.
    EXPECT_EQ(str(jp.WCtoMB(wide(u"\u3042"))), str(once));
    CTextLibIConv kr(nbuffer("ISO-2022-KR"));
    nbuffer korean = kr.WCtoMB(wide(u"\uAC00a"));
    // ISO-2022-KR opens with a designator and shifts in and out of Korean, so the same bytes are
    // decoded twice: the second pass must take them as a fresh beginning too.
    EXPECT_EQ(wstr(kr.MBtoWC(korean)), u"\uAC00a");
    EXPECT_EQ(wstr(kr.MBtoWC(korean)), u"\uAC00a");
    // glibc's TCVN decoder holds back a base letter that a tone mark could follow.
    CTextLibIConv tcvn(nbuffer("TCVN"));
    // Without the flush at the end of the pass the result would be just "x".
    EXPECT_EQ(wstr(tcvn.MBtoWC(bytes("xa"))), u"xa");
    CTextLibIConv utf7(nbuffer("UTF-7"));
    nbuffer seven = utf7.WCtoMB(wide(u"a\u00E9"));
    EXPECT_EQ(wstr(utf7.MBtoWC(seven)), u"a\u00E9");
    // The text ends inside a base64 run, so the closing '-' appears only if the pass is flushed.
    EXPECT_EQ(str(seven).back(), '-');
}

TEST(IConv, SkipsWhatItCannotConvert) {
    CTextLibIConv gbk(nbuffer("GBK"));
    EXPECT_EQ(str(gbk.WCtoMB(wide(u"a\uAC00b"))), "ab");
    // 0x81 is a lead byte and a space cannot follow it as a trail byte. Only the lead is dropped;
    // the space stays.
    EXPECT_EQ(wstr(gbk.MBtoWC(bytes("a\x81 b"))), u"a b");
    // Filled beforehand, so that an empty input that left the output untouched would be noticed.
    wbuffer out(u"old");
    gbk.MBtoWC(out, nbuffer());
    EXPECT_TRUE(out.empty());
}

TEST(IConv, StrictFormsNameTheFirstBadData) {
    // The offset is where the bad sequence starts, counted in bytes. In the first case a and b are
    // 0 and 1, C4 E3 is a valid pair at 2, and 81 stands at 4. A sequence cut short by the end, as
    // in "ab\xC4", is reported at its lead byte, 2.
    struct Case {
        const char* name;
        std::string input;
        uint32_t offset;
    } cases[] = {
        {"GBK", "ab\xC4\xE3\x81 x", 4}, {"GBK", "ab\xC4", 2},    {"UTF-8", "a\xFF", 1},
        {"EUC-JP", "\xA4\xA2\xFF", 2},  {"ASCII", "abc\xE9", 3},
    };
    for (const Case& c : cases) {
        CTextLibIConv conv{nbuffer(c.name)};
        try {
            conv.MBtoWCStrict(bytes(c.input));
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const decodeExp& e) {
            EXPECT_EQ(e.GetCode(), 6u);
            EXPECT_EQ(str(e.GetText()),
                      "CTextLibIConv::MBtoWCStrict - invalid multibyte sequence in the input\n"
                      "  encoding name = " +
                          std::string(c.name) +
                          "\n"
                          "  byte offset   = " +
                          std::to_string(c.offset));
        }
    }
    CTextLibIConv gbk(nbuffer("GBK"));
    try {
        // The first character is one unit, so the pair starts at position 1. The message joins
        // both halves into U+1F600 instead of naming a lone surrogate.
        gbk.WCtoMBStrict(wide(u"\u4F60\U0001F600"));
        FAIL() << "no exception";
    } catch (const encodeExp& e) {
        EXPECT_EQ(e.GetCode(), 7u);
        EXPECT_EQ(
            str(e.GetText()),
            "CTextLibIConv::WCtoMBStrict - character not representable in the output encoding\n"
            "  encoding name = GBK\n"
            "  position      = 1\n"
            "  character     = U+1F600");
    }
    // Valid data converts alike in both forms, and the ignoring descriptors stay usable.
    EXPECT_EQ(str(gbk.WCtoMBStrict(wide(u"\u4F60"))), "\xC4\xE3");
    EXPECT_EQ(str(gbk.WCtoMB(wide(u"\u4F60\uAC00"))), "\xC4\xE3");
}

TEST(IConv, ClonesAndSiblings) {
    CTextLibIConv conv(nbuffer("KOI8"));
    std::unique_ptr<TTextConv> clone(conv.Clone());
    std::unique_ptr<TTextConv> byname(conv.NewByName(nbuffer("ANSI-Greek")));
    std::unique_ptr<TTextConv> bycp(conv.NewByCP(936));
    // The clone carries the resolved name, not the "KOI8" that was asked for. A dynamic_cast to a
    // reference throws std::bad_cast on another type, so these lines check the class of the new
    // converters as well.
    EXPECT_EQ(str(dynamic_cast<CTextLibIConv&>(*clone).GetName()), "KOI8-R");
    EXPECT_EQ(str(dynamic_cast<CTextLibIConv&>(*byname).GetName()), "CP1253");
    EXPECT_EQ(str(dynamic_cast<CTextLibIConv&>(*bycp).GetName()), "CP936");
}

} // namespace
