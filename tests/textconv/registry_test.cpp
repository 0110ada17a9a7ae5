// The encoding registry: order, lookups both ways, "CP" names, the enumeration, the default.
#include "textconv/syscodepage.h"
#include "textconv/textconv.h"
#include "texts.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace Vell;

namespace {

// Walks the enumeration from an empty cursor until EnumEnc returns false, then checks that this
// last call has reset the cursor and both outputs, so the final entry's name and info do not
// linger in the caller's variables.
std::vector<std::pair<std::string, EncInfo>> all_entries() {
    std::vector<std::pair<std::string, EncInfo>> out;
    EnumCursor cursor;
    nbuffer name;
    EncInfo info;
    while (TTextConv::EnumEnc(cursor, name, info))
        out.emplace_back(str(name), info);
    EXPECT_TRUE(cursor.empty());
    EXPECT_TRUE(name.empty());
    EXPECT_EQ(info.codepage, 0);
    EXPECT_TRUE(info.description.empty());
    return out;
}

TEST(Registry, EnumeratesAllEntriesInCaseInsensitiveOrder) {
    auto entries = all_entries();
    // The exact count, so adding or dropping a registry entry means changing this number, and
    // perhaps the rtl total below.
    ASSERT_EQ(entries.size(), 93u);
    EXPECT_EQ(entries.front().first, "ANSI-Arabic");
    EXPECT_EQ(entries[1].first, "ANSI-Baltic");
    EXPECT_EQ(entries.back().first, "VISCII");
    int rtl = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) {
            // Each neighbour must be strictly less, so two names that differ only in case fail
            // here as well as names out of order.
            EXPECT_TRUE(less_nocase(nbuffer(entries[i - 1].first.c_str()),
                                    nbuffer(entries[i].first.c_str())))
                << entries[i - 1].first << " before " << entries[i].first;
        }
        rtl += entries[i].second.rtl;
    }
    EXPECT_EQ(rtl, 8);
    // An absent name gives entries.size(), one past the last index, so the left name of each
    // comparison below has to be present for it to pass.
    auto index = [&](const char* n) {
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].first == n)
                return i;
        return entries.size();
    };
    // Order is by character: '-' (0x2D) sorts before '_' (0x5F), and "10" before "2" because '1'
    // is less than '2'; the numbers are not compared as numbers.
    EXPECT_LT(index("ANSI-Turkish"), index("ANSI_x3.4-1968"));
    EXPECT_LT(index("ISO-8859-10"), index("ISO-8859-2"));
    EXPECT_EQ(str(entries[0].second.description), "Arabic - ANSI");
    EXPECT_EQ(entries[0].second.codepage, 1256);
    EXPECT_TRUE(entries[0].second.rtl);
}

TEST(Registry, EnumerationStartsAgainAfterTheEnd) {
    EnumCursor cursor;
    nbuffer name;
    EncInfo info;
    while (TTextConv::EnumEnc(cursor, name, info)) {
    }
    // The call that ended the loop left the cursor empty, which is also how a fresh one starts, so
    // the same cursor gives the first entry again.
    ASSERT_TRUE(TTextConv::EnumEnc(cursor, name, info));
    EXPECT_EQ(str(name), "ANSI-Arabic");
}

// A registered name matches in any case; otherwise "CP" takes a number after optional blanks and a
// sign, stops at the first non-digit ("cp+12x" gives 12), gives 0 without digits and clamps to the
// int32_t range.
TEST(Registry, NamesToCodePages) {
    struct Case {
        const char* name;
        int32_t codepage;
    } cases[] = {
        {"gbk", 936},
        {"GBK", 936},
        {"cp936", 936},
        {"CP", 0},
        {"CPabc", 0},
        {"CP 1252", 1252},
        {"CP-5", -5},
        {"cp+12x", 12},
        {"CP\t\r\n 7", 7},
        {"CP99999999999", INT32_MAX},
        {"CP-99999999999", INT32_MIN},
        {"ISO-8859-10", 28594},
        {"ISO-8859-14", 28591},
        {"utf-8", 65001},
        {"Macintosh", 10029},
        {"VISCII", 1258},
        {"ucs-2be", 1201},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TTextConv::EncToCP(nbuffer(c.name)), c.codepage) << c.name;
    // The blank set is strtol's less the form feed, plus the zero unit.
    EXPECT_EQ(TTextConv::EncToCP(nbuffer("CP\0"
                                         "42",
                                         5)),
              42);
    // A form feed is not skipped, so no digit is reached and the result is 0, as for "CPabc".
    EXPECT_EQ(TTextConv::EncToCP(nbuffer("CP\f42")), 0);
}

TEST(Registry, UnknownNameThrowsCode1) {
    // Caught by hand, since the code and the whole text are checked too. "UTF8" lacks the hyphen
    // of the registered name and does not start with "CP", so neither lookup applies.
    try {
        TTextConv::EncToCP(nbuffer("UTF8"));
        FAIL() << "no exception";
    } catch (const tconvExp& e) {
        EXPECT_EQ(e.GetCode(), 1u);
        EXPECT_EQ(str(e.GetText()), "TTextConv::EncToCP - can't convert the encoding to codepage\n"
                                    "  corresponding mapping doesn't exist\n"
                                    "  encoding name = UTF8");
    }
}

// Where entries share a page the first in order wins, so the round trip may change a name:
// "VISCII" gives 1258, which gives "TCVN". A page with no entry becomes "CP" and its unsigned
// value: -5 gives 2^32 - 5 = 4294967291.
TEST(Registry, CodePagesToNames) {
    struct Case {
        int32_t codepage;
        const char* name;
    } cases[] = {
        {28594, "ISO-8859-10"},
        {1200, "UCS-2"},
        {437, "ASCII"},
        {1234, "CP1234"},
        {-5, "CP4294967291"},
        {950, "BIG5"},
        {874, "ANSI-Thai"},
        {1258, "TCVN"},
        {20866, "KOI8"},
        {949, "KSC"},
        {10029, "MacCentralEurope"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(str(TTextConv::CPToEnc(c.codepage)), c.name) << c.codepage;
}

TEST(Registry, EveryCodePageIsNamedByItsFirstEntryInTheEnumeration) {
    const auto entries = all_entries();
    for (const auto& [name, info] : entries) {
        // Set by the first match only; later entries with the same page leave it alone, since it
        // is no longer empty.
        std::string first;
        for (const auto& [other, other_info] : entries)
            if (other_info.codepage == info.codepage && first.empty())
                first = other;
        EXPECT_EQ(str(TTextConv::CPToEnc(info.codepage)), first) << name;
    }
}

TEST(Registry, DefaultNameFollowsTheLocaleCodeset) {
    // Compared through SystemCodePage, so the check holds under whatever locale the test runs in;
    // the table below passes codeset names directly.
    EXPECT_EQ(str(TTextConv::GetDefaultEnc()), str(TTextConv::CPToEnc(IMPL::SystemCodePage())));
    struct Case {
        const char* codeset;
        int32_t codepage;
    } cases[] = {
        {"UTF-8", 65001},
        {"ANSI_X3.4-1968", 65001},
        {"utf-8", 65001},
        {"ISO-8859-2", 28592},
        {"ISO-8859-15", 28605},
        {"KOI8-R", 20866},
        {"GB2312", 936},
        {"BIG5", 950},
        {"EUC-JP", 51932},
        {"CP1251", 1251},
        {"TCVN5712-1", 65001},
        {"ISO-8859-14", 65001},
        {"", 65001},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IMPL::CodesetToCodePage(c.codeset), c.codepage) << c.codeset;
    // A null codeset falls back to UTF-8 (65001), as the empty and the unmapped names above do.
    EXPECT_EQ(IMPL::CodesetToCodePage(nullptr), 65001);
}

TEST(Registry, ConcurrentFirstUseGivesTheSameAnswers) {
    std::vector<std::thread> threads;
    std::vector<int32_t> pages(8);
    // Each thread writes its own element of a vector that is already at full size, so no lock is
    // needed; `i` is captured by value because the loop goes on changing it.
    for (size_t i = 0; i < pages.size(); ++i)
        threads.emplace_back([&pages, i] { pages[i] = TTextConv::EncToCP(nbuffer("KOI8-U")); });
    // All threads are joined before `pages` is read.
    for (auto& t : threads)
        t.join();
    for (int32_t page : pages)
        EXPECT_EQ(page, 21866);
}

} // namespace

TEST(Registry, StatelessNamesAreRegisteredNamesInAnyCase) {
    // "CP936" is false although EncToCP accepts it: only registry entries count here, not names
    // that resolve through their "CP" number.
    const std::pair<const char*, bool> cases[] = {
        {"gbk", true},       {"Utf-8", true}, {"ISO-8859-1", true}, {"CP936", false},
        {"UTF-16LE", false}, {"HZ", false},   {"UTF-32", false},    {"", false},
    };
    for (const auto& [name, stateless] : cases)
        EXPECT_EQ(TTextConv::IsStateless(nbuffer(name)), stateless) << name;
}

namespace {

// Text cut just after each line feed, or each byte 0x0A.
template <class Buffer> std::vector<Buffer> cut_after_feeds(const Buffer& whole) {
    std::vector<Buffer> pieces;
    uint32_t from = 0;
    for (uint32_t i = 0; i < whole.size(); ++i)
        if (whole[i] == 0x0A) {
            // The feed stays with the line it ends, so the pieces joined together give the input
            // back.
            pieces.push_back(whole.substr(from, i + 1 - from));
            from = i + 1;
        }
    // The rest after the last feed, empty if the text ends with one: "a\nb\n" gives "a\n", "b\n"
    // and "".
    pieces.push_back(whole.substr(from, npos));
    return pieces;
}

// The conversions of `parts` one after the other, as bytes; "refused" where one throws.
template <class In, class Convert> std::string converted(const std::vector<In>& parts, Convert f) {
    std::string out;
    try {
        for (const In& part : parts) {
            const auto piece = f(part);
            // size() counts units, so it is scaled by the unit's size; one helper thus serves both
            // decoding to 16-bit units and encoding to bytes.
            out.append(reinterpret_cast<const char*>(piece.data()),
                       piece.size() * sizeof piece.data()[0]);
        }
    } catch (const vlExp&) {
        // Output gathered before the throw is dropped, so the whole and the cut text compare equal
        // when both are refused, however many pieces went through first.
        return "refused";
    }
    return out;
}

// Bytes that hold every byte value before a line feed, at odd and even offsets, every lead
// byte with trails on both sides of 0x3F, and text in many scripts as the encoder writes it
// (what it lacks substituted).
nbuffer line_sample(TTextConv& conv) {
    std::string s;
    for (int b = 0; b < 256; ++b)
        if (b != '\n') {
            // A lead byte right before a feed shows whether the decoder takes the feed as its
            // trail; cutting there would then change the result.
            s += std::string{char(b), '\n', 'a', char(b), '\n'};
            for (int trail : {0x30, 0x41, 0x7E, 0xA1})
                s += std::string{char(b), char(trail), '\n'};
            // Longer forms: with 0x8F the first three bytes have the shape of a three-byte EUC-JP
            // character, and the lead, '0', 0x81 begin a four-byte GB18030 sequence that the feed
            // breaks off.
            s += std::string{char(b), '\xA2', '\xA1', '\n', char(b), '0', '\x81', '\n'};
        }
    const std::u16string text = u"plain\ncaf\u00e9 \u00c5ngstr\u00f6m\r\n\u65e5\u672c\u8a9e\n"
                                u"\u4e2d\u6587 \u0416\u0438\u0437\u043d\u044c\n\u0e44\u0e17\u0e22\n"
                                u"\u05e2\u05d1\u05e8\u05d9\u05ea \u0627\u0644\u0639\u0631\u0628\n"
                                u"\uac00\ub098 \u20ac \u1ea0\u1ec7\n";
    // The encoded text goes last because converts_in_pieces takes its strict sample from the end.
    return concat(bytes(s), conv.WCtoMB(wide(text)));
}

// Whether the converter gives the same units and bytes, in every form, for the sample whole as
// for it cut after its line feeds.
bool converts_in_pieces(const char* name) {
    counted_ptr<TTextConv> conv = TTextConv::Create(nbuffer(name));
    const nbuffer in = line_sample(*conv);
    auto lenient = [&](const nbuffer& b) { return conv->MBtoWC(b); };
    auto strict = [&](const nbuffer& b) { return conv->MBtoWCStrict(b); };
    // Strictly, on valid text alone: the sample's own text, after its invalid bytes.
    const nbuffer valid = concat(conv->WCtoMB(wide(u"ok\n\n")), in.substr(in.size() - 120, npos));
    // The encoder's input is the decoded sample, so it also covers whatever units the invalid
    // bytes were turned into.
    const wbuffer text = conv->MBtoWC(in);
    auto encode = [&](const wbuffer& t) { return conv->WCtoMB(t); };
    // Both sides go through `converted`, the whole as a vector of one piece, so only the cutting
    // differs.
    return converted(std::vector{in}, lenient) == converted(cut_after_feeds(in), lenient) &&
           converted(std::vector{valid}, strict) == converted(cut_after_feeds(valid), strict) &&
           converted(std::vector{text}, encode) == converted(cut_after_feeds(text), encode);
}

} // namespace

TEST(Registry, StatelessEncodingsConvertAsWholeWhenCutAfterLineFeeds) {
    for (const auto& [name, info] : all_entries())
        if (TTextConv::IsStateless(nbuffer(name.c_str()))) {
            EXPECT_TRUE(converts_in_pieces(name.c_str())) << name;
        }
    // The sample shows what keeps a converter from being cut: 16-bit units and a shift state
    // that lasts past a line feed.
    for (const char* held : {"UTF-16LE", "UTF-16BE", "ISO-2022-JP", "ISO-2022-KR"}) {
        // For UTF-16 the sample opens with 00 0A 61 00 0A: the cut after the feed byte at offset 4
        // splits a 16-bit unit in either byte order, and the next piece starts with its second
        // half.
        EXPECT_FALSE(TTextConv::IsStateless(nbuffer(held))) << held;
        EXPECT_FALSE(converts_in_pieces(held)) << held;
    }
}
