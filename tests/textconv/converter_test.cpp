// The plain byte converter, the system code-page converter, the factory's fallback chain, the
// system and per-thread converters.
#include "textconv/iconvconv.h"
#include "textconv/ostextconv.h"
#include "textconv/syscodepage.h"
#include "texts.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

using namespace Vell;

namespace {

// This converter has no character table. Decoding sign-extends each byte, so 0xE9 becomes 0xFFE9,
// and encoding keeps the low eight bits of a unit, so 0x20AC becomes 0xAC.
TEST(PlainConverter, SignExtendsBytesAndKeepsLowBits) {
    TTextConv plain;
    EXPECT_EQ(wstr(plain.MBtoWC(bytes("A\xE9\x80\xFF"))),
              (std::u16string{0x41, 0xFFE9, 0xFF80, 0xFFFF}));
    // The expected literal is split because a hex escape takes in every hex digit after it, and
    // the letter A would become part of \xAC.
    EXPECT_EQ(str(plain.WCtoMB(wide({0xFFE9, 0x20AC, 0x41}))), "\xE9\xAC"
                                                               "A");
    // Strict forms never refuse anything.
    std::string all;
    // The counter is an int because an 8-bit one could never reach 256. Sign extension followed by
    // truncation restores each byte: 0x80 goes to 0xFF80 and back to 0x80.
    for (int b = 0; b < 256; ++b)
        all.push_back(char(b));
    EXPECT_EQ(str(plain.WCtoMBStrict(plain.MBtoWCStrict(bytes(all)))), all);
    EXPECT_TRUE(plain.MBtoWC(nbuffer()).empty());
}

TEST(OSConverter, Windows1252RoundTrip) {
    COSTextConv conv(1252);
    wbuffer text = conv.MBtoWC(bytes("\x48\xE9"));
    EXPECT_EQ(wstr(text), (std::u16string{0x48, 0xE9}));
    // The terminator lies just past size() and is not counted in it.
    EXPECT_EQ(text.c_str()[text.size()], 0);
    EXPECT_EQ(str(conv.WCtoMB(text)), "\x48\xE9");
    // The euro sign at 0x80 tells Windows-1252 from ISO-8859-1, which has a control character
    // there.
    EXPECT_EQ(str(conv.WCtoMB(wide(u"\u20AC"))), "\x80");
}

TEST(OSConverter, EmptyInputGivesEmptyOutputEvenForUnknownPages) {
    COSTextConv unknown(12345);
    // The outputs start with old contents, so the test shows that they are cleared and not merely
    // left alone. Page 12345 raises no error because there is nothing to convert.
    wbuffer out(u"old");
    unknown.MBtoWC(out, nbuffer());
    EXPECT_TRUE(out.empty());
    nbuffer nout("old");
    unknown.WCtoMB(nout, wbuffer());
    EXPECT_TRUE(nout.empty());
}

TEST(OSConverter, UnknownCodePageFailsAtFirstConversion) {
    // The constructor takes any number without complaint; a bad page shows only when something is
    // converted.
    COSTextConv conv(12345);
    try {
        conv.MBtoWC(bytes("abc"));
        // FAIL returns from the test at once, so the encoding half runs only if decoding has
        // thrown as expected.
        FAIL() << "no exception";
    } catch (const ostxtconvExp& e) {
        EXPECT_EQ(e.GetCode(), 4u);
        EXPECT_EQ(str(e.GetText()),
                  "COSTextConv::MBtoWC - failed converting multibyte string to unicode one\n"
                  "  code page    = 12345\n"
                  "  sys err num  = 4\n"
                  "  sys err desc = U_FILE_ACCESS_ERROR");
    }
    try {
        conv.WCtoMB(wide(u"abc"));
        FAIL() << "no exception";
    } catch (const ostxtconvExp& e) {
        EXPECT_EQ(e.GetCode(), 4u);
        // The first line of the message is 72 characters long with its newline, so only that line
        // is compared.
        EXPECT_EQ(str(e.GetText()).substr(0, 72),
                  "COSTextConv::WCtoMB - failed converting unicode string to multibyte one\n");
    }
}

TEST(OSConverter, ByNameResolvesThroughTheRegistry) {
    EXPECT_EQ(COSTextConv(nbuffer("ANSI-Greek")).GetCodePage(), 1253);
    // An unknown name is refused in the constructor, unlike an unknown number, which is refused at
    // the first conversion.
    EXPECT_THROW(COSTextConv(nbuffer("NoSuchName")), tconvExp);
    COSTextConv conv(936);
    // The results are raw pointers that the caller must delete, hence the unique_ptr. Only Clone
    // keeps page 936 of the object it is called on; the other two take the page from their
    // argument.
    std::unique_ptr<TTextConv> byname(conv.NewByName(nbuffer("KOI8-U")));
    std::unique_ptr<TTextConv> bycp(conv.NewByCP(50220));
    std::unique_ptr<TTextConv> clone(conv.Clone());
    EXPECT_EQ(dynamic_cast<COSTextConv&>(*byname).GetCodePage(), 21866);
    EXPECT_EQ(dynamic_cast<COSTextConv&>(*bycp).GetCodePage(), 50220);
    EXPECT_EQ(dynamic_cast<COSTextConv&>(*clone).GetCodePage(), 936);
}

TEST(OSConverter, StatefulPagesEndInTheInitialState) {
    // ISO-2022-JP must shift back to ASCII at the end of every encoding.
    COSTextConv conv(50220);
    nbuffer out = conv.WCtoMB(wide(u"\u3042"));
    // One unit becomes eight bytes: three to switch to the double-byte set, two for the character
    // and three to return to ASCII.
    EXPECT_EQ(str(out), "\x1B$B$\"\x1B(B");
    EXPECT_EQ(wstr(conv.MBtoWC(out)), u"\u3042");
    // Alternating sets need an escape sequence for every character: more than two bytes a
    // unit, so the output is measured first.
    std::u16string alternating;
    for (int i = 0; i < 500; ++i)
        alternating += u"a\u3042";
    nbuffer escaped = conv.WCtoMBStrict(wide(alternating));
    // Each pair costs nine bytes, one for the letter and eight for the kana with its two escapes,
    // so 1000 units give 4500 bytes.
    EXPECT_EQ(escaped.size(), 500u * 9);
    EXPECT_EQ(wstr(conv.MBtoWCStrict(escaped)), alternating);
    // A second G1 designation while shifted out: GB 2312, then CNS plane 1.
    COSTextConv chinese(50227);
    nbuffer mixed = chinese.WCtoMBStrict(wide(u"\u4E2D\u9AD4"));
    // The shift-out byte 0x0E is written once and stays in force across the second designation;
    // 0x0F shifts back at the end.
    EXPECT_EQ(str(mixed), "\x1B$)A\x0EVP\x1B$)G|U\x0F");
    EXPECT_EQ(wstr(chinese.MBtoWCStrict(mixed)), u"\u4E2D\u9AD4");
}

// The offset is that of the first byte of the bad sequence, not of the byte that breaks it: in the
// first row it is 3, the lead byte, and not 4, the parenthesis.
TEST(OSConverter, StrictDecodingNamesTheFirstInvalidByte) {
    struct Case {
        int32_t codepage;
        std::string input;
        uint32_t offset;
    } cases[] = {
        {65001, "abc\xC3(", 3},     {65001, "ok\xE4\xB8", 2}, {65001, "\xED\xA0\x80", 0},
        {936, "\xC4\xE3\x81 x", 2}, {10021, "ab\xFF", 2},     {20127, "abcd\x80", 4},
        {50220, "ab\x1B(Zcd", 2},
    };
    for (const Case& c : cases) {
        COSTextConv conv(c.codepage);
        try {
            conv.MBtoWCStrict(bytes(c.input));
            // ADD_FAILURE does not leave the test, so the remaining rows are still checked.
            ADD_FAILURE() << c.codepage << ": no exception";
        } catch (const decodeExp& e) {
            EXPECT_EQ(e.GetCode(), 6u);
            std::string text = str(e.GetText());
            EXPECT_EQ(text.substr(0, text.find('\n')),
                      "COSTextConv::MBtoWCStrict - invalid multibyte sequence in the input");
            // The offset is the last line of the message and has no newline after it, so the end
            // of the text can be compared directly.
            std::string tail = "  byte offset  = " + std::to_string(c.offset);
            EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << c.codepage << ": " << text;
        }
        // The substituting form converts the same input.
        EXPECT_FALSE(conv.MBtoWC(bytes(c.input)).empty()) << c.codepage;
    }
}

TEST(OSConverter, StrictEncodingNamesTheFirstUnencodableCharacter) {
    COSTextConv conv(1252);
    try {
        // Four letters and a space take positions 0 to 4, so the emoji is at 5. Its surrogate pair
        // is reported as one code point, and the later U+4E00 is not mentioned because the first
        // failure ends the conversion.
        conv.WCtoMBStrict(wide(u"caf\u00E9 \U0001F600 \u4E00"));
        FAIL() << "no exception";
    } catch (const encodeExp& e) {
        EXPECT_EQ(e.GetCode(), 7u);
        EXPECT_EQ(str(e.GetText()),
                  "COSTextConv::WCtoMBStrict - character not representable in the output encoding\n"
                  "  code page    = 1252\n"
                  "  encoding     = ANSI-LatinI\n"
                  "  position     = 5\n"
                  "  character    = U+1F600");
    }
    // Without Strict the character is substituted.
    EXPECT_EQ(str(conv.WCtoMB(wide(u"a\u4E00b"))), "a\x1A"
                                                   "b");
    // A lone surrogate is no character of any encoding, UTF-8 included.
    COSTextConv utf8(65001);
    EXPECT_THROW(utf8.WCtoMBStrict(wide(std::u16string{u'a', char16_t(0xD800), u'b'})), encodeExp);
    // The substituting form writes U+FFFD, which is EF BF BD in UTF-8, in place of the surrogate.
    EXPECT_EQ(str(utf8.WCtoMB(wide(std::u16string{u'a', char16_t(0xD800)}))), "a\xEF\xBF\xBD");
}

TEST(OSConverter, OwnMacTables) {
    COSTextConv arabic(10004);
    // The upper half repeats ASCII punctuation for right-to-left runs; ASCII stays ASCII.
    EXPECT_EQ(wstr(arabic.MBtoWC(bytes("\xA0\x20\xC7"))), u"  \u0627");
    // Both 0xA0 and 0x20 decode to a space, so the encoder has to choose, and it must choose the
    // ASCII byte.
    EXPECT_EQ(str(arabic.WCtoMB(wide(u" \u0627"))), " \xC7");
    COSTextConv thai(10021);
    EXPECT_EQ(wstr(thai.MBtoWC(bytes("\xA1\xFF"))), u"\u0E01\uFFFD");
    // This table substitutes a question mark, where page 1252 substitutes 0x1A.
    EXPECT_EQ(str(thai.WCtoMB(wide(u"\u0E01\u4E00"))), "\xA1?");
    EXPECT_THROW(thai.WCtoMBStrict(wide(u"\u4E00")), encodeExp);
    // Positional variants decode to the plain tone mark, which encodes to its own byte.
    EXPECT_EQ(str(thai.WCtoMB(thai.MBtoWC(bytes("\x83")))), "\xE8");
    COSTextConv hebrew(10005);
    EXPECT_EQ(wstr(hebrew.MBtoWC(bytes("\x81\xF9"))), u"\uFB1F\u05E9");
}

// The UTF-8 question the literal modes ask before working on bytes: asked of the converter
// whatever its class, answered true only by the two UTF-8 converters.
TEST(Converter, IsStrictUtf8AnswersForEveryClass) {
    struct Row {
        const char* what;
        counted_ptr<TTextConv> conv;
        bool want;
    } rows[] = {
        {"plain", counted_ptr<TTextConv>(new TTextConv), false},
        {"page 65001", counted_ptr<TTextConv>(new COSTextConv(65001)), true},
        {"page 1252", counted_ptr<TTextConv>(new COSTextConv(1252)), false},
        {"iconv UTF-8", counted_ptr<TTextConv>(new CTextLibIConv(nbuffer("UTF-8"))), true},
        {"iconv utf8", counted_ptr<TTextConv>(new CTextLibIConv(nbuffer("utf8"))), true},
        {"iconv UTF-16LE", counted_ptr<TTextConv>(new CTextLibIConv(nbuffer("UTF-16LE"))), false},
        {"iconv ISO-8859-1", counted_ptr<TTextConv>(new CTextLibIConv(nbuffer("ISO-8859-1"))),
         false},
        {"Create UTF-8", TTextConv::Create(nbuffer("UTF-8")), true},
        {"Create CP65001", TTextConv::Create(nbuffer("CP65001")), true},
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.conv->IsStrictUtf8(), r.want) << r.what;
}

// IsValidUtf8 accepts exactly what the UTF-8 converter's strict decoding takes.
TEST(Converter, IsValidUtf8AgreesWithStrictDecoding) {
    // The refused inputs include an overlong form, an encoded surrogate, a value above U+10FFFF,
    // cut-off sequences and a stray continuation byte. A byte order mark is valid.
    const std::string cases[] = {
        "",
        "plain",
        "\xC3\xA9",
        "\xF0\x9F\x98\x80",
        "\xEF\xBB\xBF"
        "mark",
        "\xC3",
        "\xC0\xAF",
        "\xED\xA0\x80",
        "\xF4\x90\x80\x80",
        "a\xFF"
        "b",
        "\xE2\x82",
        "\xE2\x82\xAC",
        "\x80"
        "continuation",
    };
    COSTextConv utf8(65001);
    for (const std::string& c : cases) {
        bool decodes = true;
        try {
            utf8.MBtoWCStrict(bytes(c));
        } catch (const vlExp&) {
            decodes = false;
        }
        EXPECT_EQ(TTextConv::IsValidUtf8(bytes(c)), decodes) << testing::PrintToString(c);
    }
    // Agreement alone would also hold if both sides refused everything, or accepted everything.
    // These two fixed answers rule that out.
    EXPECT_FALSE(TTextConv::IsValidUtf8(bytes("\xC3")));
    EXPECT_TRUE(TTextConv::IsValidUtf8(bytes("\xC3\xA9")));
}

TEST(Factory, FallbackChain) {
    auto is_iconv = [](const counted_ptr<TTextConv>& c) {
        return dynamic_cast<CTextLibIConv*>(c.get()) != nullptr;
    };
    // Gives -1 when the converter is of another class, so a name served by iconv shows up as a
    // failed comparison and not as a bad cast.
    auto os_page = [](const counted_ptr<TTextConv>& c) {
        auto* os = dynamic_cast<COSTextConv*>(c.get());
        return os ? os->GetCodePage() : -1;
    };
    // typeid asks for the exact class. A dynamic_cast to the base would succeed for every
    // converter and prove nothing.
    auto is_plain = [](const counted_ptr<TTextConv>& c) {
        return c && typeid(*c) == typeid(TTextConv);
    };
    EXPECT_TRUE(is_plain(TTextConv::Create(nbuffer())));
    // The factory answers an unknown name with the plain converter, where the COSTextConv
    // constructor throws for the same name.
    EXPECT_TRUE(is_plain(TTextConv::Create(nbuffer("NoSuchName"))));
    EXPECT_TRUE(is_iconv(TTextConv::Create(nbuffer("GBK"))));
    EXPECT_TRUE(is_iconv(TTextConv::Create(nbuffer("ANSI-LatinI"))));
    // Names glibc lacks, served by the code-page service.
    EXPECT_EQ(os_page(TTextConv::Create(nbuffer("HZ"))), 52936);
    EXPECT_EQ(os_page(TTextConv::Create(nbuffer("ISO-2022-JP-1"))), 50221);
    EXPECT_EQ(os_page(TTextConv::Create(nbuffer("MacArabic"))), 10004);
    EXPECT_EQ(os_page(TTextConv::Create(nbuffer("MacGreek"))), 10006);
    // glibc's ISO-2022-CN decoder fails on text that mixes GB 2312 and CNS characters.
    EXPECT_EQ(os_page(TTextConv::Create(nbuffer("ISO-2022-CN"))), 50227);
    EXPECT_EQ(os_page(TTextConv::Create(nbuffer("iso-2022-cn-ext"))), 50227);
    // glibc's MAC-IS is another table than Apple's Icelandic: the own table serves the name.
    EXPECT_EQ(os_page(TTextConv::Create(nbuffer("MacIceland"))), 10079);
    // A "CP" name iconv lacks keeps its number, served or not.
    EXPECT_EQ(os_page(TTextConv::Create(nbuffer("CP12345"))), 12345);
}

TEST(SystemConverter, ClonesOfTheSystemCodePage) {
    counted_ptr<TTextConv> a = TTextConv::GetSysConv();
    counted_ptr<TTextConv> b = TTextConv::GetSysConv();
    ASSERT_TRUE(a && b);
    // Each call must hand out an object of its own, even though both serve the same page.
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(dynamic_cast<COSTextConv&>(*a).GetCodePage(), IMPL::SystemCodePage());
    EXPECT_EQ(dynamic_cast<COSTextConv&>(*b).GetCodePage(), IMPL::SystemCodePage());
}

TEST(ThreadConverter, OnePerThread) {
    TTextConv* mine = TTextConv::GetThreadConv();
    EXPECT_EQ(TTextConv::GetThreadConv(), mine);
    TTextConv* theirs = nullptr;
    TTextConv* after_release = nullptr;
    std::thread other([&] {
        theirs = TTextConv::GetThreadConv();
        // Releasing affects the calling thread only, and a later request there must still yield a
        // converter. The result is not compared with the earlier pointer, since a new object may
        // get the same address.
        TTextConv::ReleaseThreadConv();
        after_release = TTextConv::GetThreadConv();
        TTextConv::ReleaseThreadConv();
    });
    // The pointers written by the other thread are read only after this join, so they need no
    // lock. By then its converters are released, so the pointers are compared but not followed.
    other.join();
    EXPECT_NE(theirs, nullptr);
    EXPECT_NE(theirs, mine);
    EXPECT_NE(after_release, nullptr);
    EXPECT_EQ(str(TTextConv::ConvArg(nbuffer("-f:x"))), "-f:x");
}

// A converter vouches only for bytes its strict decoding takes, and only where it can tell by
// looking: UTF-8 by its form, never an encoding it would have to convert to know.
TEST(SurelyDecodes, VouchesOnlyForWhatStrictDecodingTakes) {
    struct Case {
        const char* name;
        const char* bytes;
        bool sure;
    };
    const Case cases[] = {
        {"UTF-8", "caf\xC3\xA9 \xE4\xB8\xAD\xF0\x9F\x98\x80\n", true},
        {"UTF-8", "cut \xE4\xB8", false},
        {"UTF-8", "surrogate \xED\xA0\x80", false},
        {"UTF-8", "overlong \xC0\xAF", false},
        {"GBK", "\xD6\xD0\xCE\xC4 ascii\n", true},
        {"GBK", "\xD6\xD0\xCE", false},
        {"ISO-8859-1", "\xE9\xFF\x80", true},
        {"UTF-7", "plain ascii", false}, // no table: it cannot tell
    };
    for (const Case& c : cases) {
        const auto conv = TTextConv::Create(nbuffer(c.name));
        const nbuffer in(c.bytes);
        EXPECT_EQ(conv->SurelyDecodes(in), c.sure) << c.name << " " << c.bytes;
        if (c.sure) {
            EXPECT_NO_THROW(conv->MBtoWCStrict(in)) << c.name;
        }
    }
    COSTextConv utf8(65001), latin(1252);
    EXPECT_TRUE(utf8.SurelyDecodes(nbuffer("caf\xC3\xA9")));
    EXPECT_FALSE(utf8.SurelyDecodes(nbuffer("caf\xC3")));
    EXPECT_FALSE(latin.SurelyDecodes(nbuffer("plain")));
    EXPECT_TRUE(TTextConv().SurelyDecodes(nbuffer("\xFF\x00")));
}

} // namespace
