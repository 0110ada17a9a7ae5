// SpliceEncode over every registered encoding: a text of all the byte sequences the encoding
// decodes, with one match; after the replacement only the match's bytes (and, in a stateful
// encoding, the shift sequences around it) differ from the input.
#include "textconv/splice.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

using namespace Vell;

namespace {

std::string str(const nbuffer& b) {
    return std::string(b.data(), b.size());
}

nbuffer bytes(const std::string& s) {
    return nbuffer(s.data(), uint32_t(s.size()));
}

wbuffer units(const std::u16string& s) {
    return wbuffer(s.data(), uint32_t(s.size()));
}

bool is_wide_name(const nbuffer& name) {
    for (const char* wide : {"UCS-2", "UCS-2BE", "UCS-2LE", "UTF-16", "UTF-16BE", "UTF-16LE"})
        if (equals_nocase(name, nbuffer(wide)))
            return true;
    return false;
}

bool is_stateful(const nbuffer& name) {
    for (const char* stateful : {"HZ", "ISO-2022-CN", "ISO-2022-CN-EXT", "ISO-2022-JP",
                                 "ISO-2022-JP-1", "ISO-2022-JP-2", "ISO-2022-KR", "UTF-7"})
        if (equals_nocase(name, nbuffer(stateful)))
            return true;
    return false;
}

bool decodes(TTextConv& conv, const std::string& s) {
    try {
        return !conv.MBtoWCStrict(bytes(s)).empty();
    } catch (const vlExp&) {
        return false;
    }
}

// Every byte sequence of up to two bytes (and the four-byte GB18030 and EUC-TW forms) that
// decodes on its own, one per line; a single byte after a letter too, so that combining marks
// that a decoder folds into the letter are in.
std::string every_sequence(TTextConv& conv, const nbuffer& name) {
    std::string out;
    auto add = [&](const std::string& s) {
        if (decodes(conv, s))
            out += s + "\n";
    };
    std::vector<bool> single(256);
    for (int b = 0; b < 256; ++b) {
        if (b == '\n')
            continue;
        const std::string s(1, char(b));
        single[b] = decodes(conv, s);
        add(s);
        add("a" + s);
        add("A" + s);
    }
    for (int lead = 0x80; lead < 256; ++lead)
        if (!single[lead])
            for (int trail = 0x21; trail < 256; ++trail)
                add(std::string{char(lead), char(trail)});
    if (equals_nocase(name, nbuffer("GB18030")))
        for (int a = 0x81; a <= 0x84; ++a)
            for (int b = 0x30; b <= 0x39; ++b)
                for (int c = 0x81; c <= 0xFE; c += 5)
                    for (int d = 0x30; d <= 0x39; ++d)
                        add(std::string{char(a), char(b), char(c), char(d)});
    if (equals_nocase(name, nbuffer("EUC-JP")))
        for (int b = 0xA1; b <= 0xFE; ++b)
            for (int c = 0xA1; c <= 0xFE; ++c)
                add(std::string{char(0x8F), char(b), char(c)});
    if (equals_nocase(name, nbuffer("EUC-TW")))
        for (int c = 0xA1; c <= 0xFE; ++c)
            for (int d = 0xA1; d <= 0xFE; d += 3)
                add(std::string{char(0x8E), char(0xA2), char(c), char(d)});
    return out;
}

// A text of every BMP character the encoder writes, in lines of 40, encoded by it.
std::u16string repertoire(TTextConv& conv) {
    std::u16string text;
    uint32_t in_line = 0;
    for (uint32_t u = 0x20; u < 0x10000; ++u) {
        if (u >= 0xD800 && u < 0xE000)
            continue;
        const char16_t unit = char16_t(u);
        try {
            const nbuffer b = conv.WCtoMBStrict(wbuffer(&unit, 1));
            if (b.empty() || conv.MBtoWCStrict(b) != wbuffer(&unit, 1))
                continue;
        } catch (const vlExp&) {
            continue;
        }
        text += unit;
        if (++in_line == 40) {
            text += u'\n';
            in_line = 0;
        }
    }
    return text + u"\n";
}

struct Outcome {
    bool spliced = false;
    nbuffer out;
    wbuffer rebuilt;
};

// One replacement a rebuild made: `length` units at `at` by `by`.
struct Replacement {
    uint32_t at;
    uint32_t length;
    std::u16string by;
};

// Every occurrence of `find` in `text`, left to right, none overlapping the last.
std::vector<Replacement> occurrences(const wbuffer& text, const std::u16string& find,
                                     const std::u16string& by) {
    const std::u16string t(text.data(), text.size());
    std::vector<Replacement> found;
    for (size_t at = t.find(find); at != std::u16string::npos; at = t.find(find, at + find.size()))
        found.push_back(Replacement{uint32_t(at), uint32_t(find.size()), by});
    return found;
}

// Decodes `original`, drops a mark, makes the replacements that `replacements` finds in the
// text, with their edits as a rebuild records them, and splices.
template <class Find>
Outcome splice_replaced(const nbuffer& name, const nbuffer& original, Find replacements) {
    counted_ptr<TTextConv> decoder = TTextConv::Create(name);
    counted_ptr<TTextConv> encoder = TTextConv::Create(name);
    wbuffer text = decoder->MBtoWCStrict(original);
    const wbuffer decoded = text;
    uint32_t lead = 0;
    if (!text.empty() && text[0] == 0xFEFF) {
        text.erase(0, 1);
        lead = 1;
    }
    Outcome o;
    TextEdits edits;
    std::u16string rebuilt;
    uint32_t copied = 0;
    for (const Replacement& r : replacements(text)) {
        rebuilt.append(text.data() + copied, r.at - copied);
        edits.push_back(TextEdit{r.at, r.length, uint32_t(rebuilt.size()), uint32_t(r.by.size())});
        rebuilt += r.by;
        copied = r.at + r.length;
    }
    rebuilt.append(text.data() + copied, text.size() - copied);
    o.rebuilt = units(rebuilt);
    EXPECT_FALSE(edits.empty()) << name.c_str();
    const SpliceRequest request{original, decoded,  lead, o.rebuilt, edits,
                                *decoder, *encoder, name, true};
    o.spliced = SpliceEncode(request, o.out);
    return o;
}

Outcome replace_and_splice(const nbuffer& name, const nbuffer& original, const std::u16string& find,
                           const std::u16string& replacement) {
    return splice_replaced(
        name, original, [&](const wbuffer& text) { return occurrences(text, find, replacement); });
}

} // namespace

TEST(Splice, EveryStatelessEncodingKeepsEveryByteOutsideTheMatch) {
    EnumCursor cursor;
    nbuffer name;
    EncInfo info;
    int tried = 0;
    std::set<std::string> normalised; // where decoding and encoding again changes bytes
    while (TTextConv::EnumEnc(cursor, name, info)) {
        if (is_wide_name(name) || is_stateful(name))
            continue;
        counted_ptr<TTextConv> conv = TTextConv::Create(name);
        const std::string all = every_sequence(*conv, name);
        const size_t half = all.find('\n', all.size() / 2) + 1;
        const std::string original = all.substr(0, half) + "QLNMATCH\n" + all.substr(half);
        const Outcome o = replace_and_splice(name, bytes(original), u"QLNMATCH", u"done");
        EXPECT_TRUE(o.spliced) << name.c_str();
        const bool rewritten =
            conv->WCtoMBStrict(conv->MBtoWCStrict(bytes(original))) != bytes(original);
        if (rewritten)
            normalised.insert(str(name));
        // The whole-text encoding is kept only where it gives back every byte.
        EXPECT_EQ(TTextConv::KeepsBytes(name), !rewritten) << name.c_str();
        std::string expected = original;
        expected.replace(half, 8, "done");
        EXPECT_EQ(str(o.out), expected) << name.c_str();
        ++tried;
    }
    EXPECT_EQ(tried, 93 - 6 - 8);
    // The fixture holds the forms that a plain decode and encode rewrite.
    for (const char* n :
         {"MacArabic", "MacHebrew", "MacThai", "ARMSCII-8", "BIG5", "BIG5-HKSCS", "TCVN"})
        EXPECT_TRUE(normalised.count(n)) << n;
    std::string list;
    for (const std::string& n : normalised)
        list += n + " ";
    RecordProperty("normalised", list);
}

TEST(Splice, StatefulEncodingsKeepEveryByteOutsideTheMatchAndItsShifts) {
    // The match sits between two non-ASCII characters, so the splice needs shift sequences.
    for (const char* n : {"HZ", "ISO-2022-CN", "ISO-2022-CN-EXT", "ISO-2022-JP", "ISO-2022-JP-1",
                          "ISO-2022-JP-2", "ISO-2022-KR", "UTF-7"}) {
        const nbuffer name(n);
        EXPECT_FALSE(TTextConv::KeepsBytes(name)) << n;
        counted_ptr<TTextConv> conv = TTextConv::Create(name);
        std::u16string text = repertoire(*conv);
        // The last two non-ASCII characters around the match.
        size_t at = text.size();
        while (at > 0 && text[at - 1] < 0x80)
            --at;
        ASSERT_GT(at, 1u) << n;
        const std::u16string match = text.substr(at - 2, 1);
        text.insert(at - 1, u"QLNMATCH");
        const nbuffer original = conv->WCtoMBStrict(units(text));
        for (const std::u16string& find : {std::u16string(u"QLNMATCH"), match}) {
            const Outcome o = replace_and_splice(name, original, find, u"XY");
            ASSERT_TRUE(o.spliced) << n;
            // Decoding the result gives the rebuilt text (SpliceEncode checks it too).
            EXPECT_EQ(conv->MBtoWCStrict(o.out), o.rebuilt) << n;
            // Outside a few bytes around the match (for UTF-7: the base64 run it touches, at
            // most one line of 40 characters) every byte is the input's.
            const std::string orig = str(original), out = str(o.out);
            size_t same = 0;
            while (same < orig.size() && same < out.size() && orig[same] == out[same])
                ++same;
            size_t tail = 0;
            while (tail + same < orig.size() && tail + same < out.size() &&
                   orig[orig.size() - 1 - tail] == out[out.size() - 1 - tail])
                ++tail;
            const size_t limit = equals_nocase(name, nbuffer("UTF-7")) ? 40 * 3 + 16 : 24;
            EXPECT_LE(orig.size() - same - tail, limit) << n;
        }
    }
}

TEST(Splice, RealFilesKeepTheirOwnForms) {
    struct Case {
        const char* name;
        std::string original;
        std::u16string find, replacement;
        std::string expected;
    };
    const Case cases[] = {
        // JIS C 6226 designation (ESC $ @), which an encoder writes as ESC $ B.
        {"ISO-2022-JP", "\x1b$@F|K\\\x1b(B abc \x1b$@8l\x1b(J\n", u"abc", u"x",
         "\x1b$@F|K\\\x1b(B x \x1b$@8l\x1b(J\n"},
        // A match inside a double-byte run: back to ASCII before it, into the run after.
        {"ISO-2022-JP", "\x1b$BF|K\\8l\x1b(B\n", u"\u672c", u"x",
         "\x1b$BF|\x1b(Bx\x1b$B8l\x1b(B\n"},
        {"HZ", "~{VPND~}abc~{VPND~}\n", u"abc", u"x", "~{VPND~}x~{VPND~}\n"},
        {"HZ", "~{VPND~}\n", u"\u6587", u"x", "~{VP~}x\n"},
        {"ISO-2022-KR", "\x1b$)C\x0e\x30\x21\x0f abc\n", u"abc", u"x",
         "\x1b$)C\x0e\x30\x21\x0f x\n"},
        // NEC and IBM rows of CP932 decode to one character each; both forms are kept.
        {"CP932", "\x87\x90\x81\xe0 \xed\x40\xfa\x5c abc", u"abc", u"x",
         "\x87\x90\x81\xe0 \xed\x40\xfa\x5c x"},
        {"MacArabic", "\xa8\xa9 ( ) abc", u"abc", u"x", "\xa8\xa9 ( ) x"},
        // UTF-7: a direct character written in base64 stays so; a run the match touches is
        // written anew.
        {"UTF-7", "+AGEAYgBj- x abc", u"x", u"y", "+AGEAYgBj- y abc"},
        {"UTF-7", "a+AGIAYwBk-e", u"c", u"C", "abCde"},
        {"UTF-7", "+AGEAYgBh- a+AGIAYwBkAGUAZg-x +AGMAYwBj-", u"c", u"C", "+AGEAYgBh- abCdefx CCC"},
        // A mark stays, whatever the encoding writes it as.
        {"UTF-8",
         "\xef\xbb\xbf"
         "abc",
         u"b", u"B",
         "\xef\xbb\xbf"
         "aBc"},
        {"GB18030",
         "\x84\x31\x95\x33"
         "abc",
         u"b", u"B",
         "\x84\x31\x95\x33"
         "aBc"},
    };
    for (const Case& c : cases) {
        const Outcome o =
            replace_and_splice(nbuffer(c.name), bytes(c.original), c.find, c.replacement);
        EXPECT_TRUE(o.spliced) << c.name << " " << c.original;
        EXPECT_EQ(str(o.out), c.expected) << c.name;
    }
}

TEST(Splice, EditsOfOneUnitAndEmptyEditsBetweenDoubleByteCharacters) {
    const nbuffer name("CP932");
    const std::string original = "\x87\x90=a \xfa\x5c=b";
    // Each letter by itself in brackets, as a group reference writes it.
    Outcome o = splice_replaced(name, bytes(original), [](const wbuffer& text) {
        std::vector<Replacement> found;
        for (uint32_t i = 0; i < text.size(); ++i)
            if (text[i] >= u'a' && text[i] <= u'z')
                found.push_back(Replacement{i, 1, std::u16string{u'<', text[i], u'>'}});
        return found;
    });
    ASSERT_TRUE(o.spliced);
    EXPECT_EQ(str(o.out), "\x87\x90=<a> \xfa\x5c=<b>");
    // An empty edit before every character, as an empty match gives.
    o = splice_replaced(name, bytes(original), [](const wbuffer& text) {
        std::vector<Replacement> found;
        for (uint32_t i = 0; i < text.size(); ++i)
            found.push_back(Replacement{i, 0, u"-"});
        return found;
    });
    ASSERT_TRUE(o.spliced);
    EXPECT_EQ(str(o.out), "-\x87\x90-=-a- -\xfa\x5c-=-b");
}

TEST(Splice, RefusesWhatItCannotDoExactly) {
    // An edit that does not decode back as the rebuilt text says so instead of writing it.
    counted_ptr<TTextConv> conv = TTextConv::Create(nbuffer("UTF-8"));
    const nbuffer original("ab");
    const wbuffer rebuilt = units(u"xb");
    const TextEdits wrong{{0, 1, 0, 2}}; // claims two units of "xb" replace "a"
    nbuffer out;
    EXPECT_FALSE(SpliceEncode(SpliceRequest{original, units(u"ab"), 0, rebuilt, wrong, *conv, *conv,
                                            nbuffer("UTF-8"), true},
                              out));
    // A range past the end of the input.
    const TextEdits past{{1, 5, 1, 1}};
    EXPECT_FALSE(SpliceEncode(SpliceRequest{original, units(u"ab"), 0, rebuilt, past, *conv, *conv,
                                            nbuffer("UTF-8"), true},
                              out));
}
