// Bad data at the edges of a text (a multibyte character cut off by the end of the input, lone
// surrogates anywhere) through both library converters: the ordinary forms, which -force uses,
// substitute or skip it like any other bad data and never fail; the strict forms refuse it with
// the per-input decodeExp / encodeExp, never with another failure.
#include "textconv/iconvconv.h"
#include "textconv/ostextconv.h"
#include "texts.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace Vell;

namespace {

// A converter by iconv name, or by code page for the code-page service (ICU).
struct Converter {
    const char* iconv_name;
    int32_t codepage;
    std::unique_ptr<TTextConv> Make() const {
        if (iconv_name)
            return std::make_unique<CTextLibIConv>(nbuffer(iconv_name));
        return std::make_unique<COSTextConv>(codepage);
    }
    std::string Name() const { return iconv_name ? iconv_name : std::to_string(codepage); }
};

TEST(BadDataAtTheEdges, DecodingSubstitutesCutOffCharacters) {
    struct Case {
        Converter conv;
        std::string input;
        std::u16string forced;
    } cases[] = {
        // iconv skips what it cannot decode ("//IGNORE"), a cut-off tail included.
        {{"GBK", 0}, "ab\xC4", u"ab"},
        {{"GB18030", 0}, "\xC4\xE3\x81\x30\x81", u"\u4F60"},
        {{"UTF-8", 0}, "ab\xE3\x81", u"ab"},
        {{"UTF-8", 0}, "\xF0\x9F\x98", u""},
        {{"EUC-JP", 0}, "ab\xA4", u"ab"},
        {{"BIG5", 0}, "a\xA4", u"a"},
        {{"ISO-2022-JP", 0}, "ab\x1B$B$", u"ab"},
        // ... but never a control byte after a cut-short lead byte: that is text, and what
        // follows the lead is read again.
        {{"EUC-TW", 0}, "ab\x8E\xA1\n", u"ab\n"},
        {{"EUC-TW", 0}, "ab\x8E\xA1\ncd\x8E", u"ab\ncd"},
        {{"GB18030", 0}, "a\x81\x30\r\nb", u"a0\r\nb"},
        {{"GB18030", 0}, "\x81\x30\x81\n\x81\x30\x81\x30", u"0\n\u0080"},
        {{"ISO-2022-JP", 0}, "\x1B$B$\n$\"", u"\n\u3042"},
        // ICU substitutes U+FFFD.
        {{nullptr, 936}, "ab\xC4", u"ab\uFFFD"},
        {{nullptr, 65001}, "ab\xE3\x81", u"ab\uFFFD"},
        {{nullptr, 949}, "ab\xB0", u"ab\uFFFD"},
        {{nullptr, 50220}, "ab\x1B$B$", u"ab\uFFFD"},
    };
    for (const Case& c : cases) {
        const std::string name = c.conv.Name();
        std::unique_ptr<TTextConv> conv = c.conv.Make();
        const nbuffer in(c.input.data(), uint32_t(c.input.size()));
        EXPECT_EQ(wstr(conv->MBtoWC(in)), c.forced) << name;
        EXPECT_THROW(conv->MBtoWCStrict(in), decodeExp) << name;
    }
}

TEST(BadDataAtTheEdges, EncodingSubstitutesLoneSurrogates) {
    const std::u16string texts[] = {u"a\xD800", u"a\xD800z", u"a\xDC00z", u"\xDC00z"};
    struct Case {
        Converter conv;
        std::string forced[4]; // for each of `texts`
    } cases[] = {
        // iconv skips them.
        {{"GBK", 0}, {"a", "az", "az", "z"}},
        {{"UTF-8", 0}, {"a", "az", "az", "z"}},
        {{"SHIFT_JIS", 0}, {"a", "az", "az", "z"}},
        {{"UTF-16LE", 0},
         {std::string("a\0", 2), std::string("a\0z\0", 4), std::string("a\0z\0", 4),
          std::string("z\0", 2)}},
        // ICU writes the page's substitute.
        {{nullptr, 936}, {"a?", "a?z", "a?z", "?z"}},
        {{nullptr, 65001}, {"a\xEF\xBF\xBD", "a\xEF\xBF\xBDz", "a\xEF\xBF\xBDz", "\xEF\xBF\xBDz"}},
        {{nullptr, 1252}, {"a\x1A", "a\x1Az", "a\x1Az", "\x1Az"}},
    };
    for (const Case& c : cases) {
        const std::string name = c.conv.Name();
        std::unique_ptr<TTextConv> conv = c.conv.Make();
        for (int i = 0; i < 4; ++i) {
            const wbuffer in(texts[i].data(), uint32_t(texts[i].size()));
            EXPECT_EQ(str(conv->WCtoMB(in)), c.forced[i]) << name << " text " << i;
            EXPECT_THROW(conv->WCtoMBStrict(in), encodeExp) << name << " text " << i;
        }
    }
}

TEST(BadDataAtTheEdges, LongTextsKeepTheirEnds) {
    // Past the first guess and the measuring scratch areas, the cut-off tail still goes.
    const std::string body(100000, 'x');
    CTextLibIConv gbk(nbuffer("GBK"));
    EXPECT_EQ(gbk.MBtoWC(nbuffer((body + "\xC4").data(), 100001)).size(), 100000u);
    COSTextConv icu(936);
    wbuffer decoded = icu.MBtoWC(nbuffer((body + "\xC4").data(), 100001));
    ASSERT_EQ(decoded.size(), 100001u);
    EXPECT_EQ(decoded[100000], u'\uFFFD');
    std::u16string wide(50000, u'\u4F60');
    wide += u'\xD800';
    EXPECT_EQ(gbk.WCtoMB(wbuffer(wide.data(), uint32_t(wide.size()))).size(), 100000u);
}

} // namespace
