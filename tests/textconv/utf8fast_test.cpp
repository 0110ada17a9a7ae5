// The hand-written UTF-8 path against ICU's UTF-8 converter: the same units and bytes for
// valid text, and a refusal exactly where ICU finds invalid data.
#include "textconv/utf8fast.h"

#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <cstdio>
#include <random>
#include <span>
#include <string>

using namespace Vell;

namespace {

struct IcuUtf8 {
    IcuUtf8() {
        UErrorCode e = U_ZERO_ERROR;
        cnv = ucnv_open("UTF-8", &e);
    }
    ~IcuUtf8() { ucnv_close(cnv); }
    // Decodes with the stop callback: nullopt when ICU finds invalid data.
    std::optional<std::u16string> decode(const std::string& in) {
        UErrorCode e = U_ZERO_ERROR;
        ucnv_reset(cnv);
        ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
        std::u16string out(in.size() + 1, 0);
        e = U_ZERO_ERROR;
        int32_t n =
            ucnv_toUChars(cnv, out.data(), int32_t(out.size()), in.data(), int32_t(in.size()), &e);
        if (U_FAILURE(e))
            return std::nullopt;
        out.resize(size_t(n));
        return out;
    }
    std::optional<std::string> encode(const std::u16string& in) {
        UErrorCode e = U_ZERO_ERROR;
        ucnv_reset(cnv);
        ucnv_setFromUCallBack(cnv, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
        std::string out(in.size() * 3 + 1, 0);
        e = U_ZERO_ERROR;
        int32_t n = ucnv_fromUChars(cnv, out.data(), int32_t(out.size()), in.data(),
                                    int32_t(in.size()), &e);
        if (U_FAILURE(e))
            return std::nullopt;
        out.resize(size_t(n));
        return out;
    }
    UConverter* cnv;
};

// Random text biased towards the edges: ASCII runs longer than a vector, every sequence
// length, the ends of the ranges, and single random bytes that are mostly invalid.
std::string random_utf8(std::mt19937& rng, bool allow_garbage) {
    static const uint32_t edges[] = {0x7F,   0x80,   0x7FF,  0x800,   0xD7FF,   0xE000,
                                     0xFEFF, 0xFFFD, 0xFFFF, 0x10000, 0x10FFFF, 0x4E00};
    std::string out;
    int pieces = int(rng() % 12);
    for (int i = 0; i < pieces; ++i) {
        uint32_t kind = rng() % 10;
        if (kind < 3) {
            out.append(rng() % 40, char('a' + rng() % 26));
        } else if (kind < 8) {
            uint32_t cp = kind < 6 ? edges[rng() % std::size(edges)] : uint32_t(rng() % 0x110000);
            if (cp >= 0xD800 && cp < 0xE000)
                cp = 0x20;
            if (cp < 0x80) {
                out += char(cp);
            } else if (cp < 0x800) {
                out += char(0xC0 | (cp >> 6));
                out += char(0x80 | (cp & 0x3F));
            } else if (cp < 0x10000) {
                out += char(0xE0 | (cp >> 12));
                out += char(0x80 | ((cp >> 6) & 0x3F));
                out += char(0x80 | (cp & 0x3F));
            } else {
                out += char(0xF0 | (cp >> 18));
                out += char(0x80 | ((cp >> 12) & 0x3F));
                out += char(0x80 | ((cp >> 6) & 0x3F));
                out += char(0x80 | (cp & 0x3F));
            }
        } else if (allow_garbage) {
            out += char(0x80 + rng() % 0x80);
        }
    }
    return out;
}

TEST(Utf8Fast, DecodesExactlyLikeIcu) {
    IcuUtf8 icu;
    std::mt19937 rng(12345);
    int valid = 0, invalid = 0;
    for (int i = 0; i < 200000; ++i) {
        std::string in = random_utf8(rng, i % 2 == 0);
        wbuffer out(u"unchanged");
        bool ok = IMPL::DecodeUtf8(out, nbuffer(in.data(), uint32_t(in.size())));
        auto expected = icu.decode(in);
        ASSERT_EQ(ok, expected.has_value()) << "case " << i;
        wbuffer portable;
        ASSERT_EQ(IMPL::DecodeUtf8Portable(portable, nbuffer(in.data(), uint32_t(in.size()))), ok)
            << "case " << i;
        if (ok) {
            ++valid;
            ASSERT_EQ(std::u16string(out.c_str(), out.size()), *expected) << "case " << i;
            ASSERT_EQ(std::u16string(portable.c_str(), portable.size()), *expected) << i;
            ASSERT_EQ(out.c_str()[out.size()], 0);
        } else {
            ++invalid;
            ASSERT_EQ(std::u16string(out.c_str(), out.size()), u"unchanged");
        }
    }
    EXPECT_GT(valid, 50000);
    EXPECT_GT(invalid, 50000);
}

TEST(Utf8Fast, RejectsWhatIcuRejects) {
    const char* cases[] = {
        "\xC0\x80",         "\xC1\xBF",         "\xE0\x9F\xBF", "\xED\xA0\x80", "\xF0\x8F\xBF\xBF",
        "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\x80",         "\xE4\xB8",     "\xF0\x9F\x98"};
    IcuUtf8 icu;
    for (const char* c : cases) {
        std::string in = std::string(20, 'a') + c + "b";
        wbuffer out;
        EXPECT_FALSE(IMPL::DecodeUtf8(out, nbuffer(in.data(), uint32_t(in.size())))) << in;
        EXPECT_FALSE(icu.decode(in).has_value()) << in;
    }
}

TEST(Utf8Fast, EncodesExactlyLikeIcu) {
    IcuUtf8 icu;
    std::mt19937 rng(777);
    static const char16_t units[] = {0x41,   0x7F,   0x80,   0x7FF,  0x800,  0xD7FF, 0xD800,
                                     0xDBFF, 0xDC00, 0xDFFF, 0xE000, 0xFFFF, 0x4E00, 0x20};
    int valid = 0, invalid = 0;
    for (int i = 0; i < 200000; ++i) {
        std::u16string in;
        int n = int(rng() % 30);
        for (int k = 0; k < n; ++k) {
            if (rng() % 4 == 0)
                in.append(rng() % 20, u'x');
            else
                in += units[rng() % std::size(units)];
        }
        nbuffer out("unchanged");
        bool ok = IMPL::EncodeUtf8(out, wbuffer(in.data(), uint32_t(in.size())));
        auto expected = icu.encode(in);
        ASSERT_EQ(ok, expected.has_value()) << "case " << i;
        nbuffer portable;
        ASSERT_EQ(IMPL::EncodeUtf8Portable(portable, wbuffer(in.data(), uint32_t(in.size()))), ok)
            << "case " << i;
        if (ok) {
            ++valid;
            ASSERT_EQ(std::string(out.c_str(), out.size()), *expected) << "case " << i;
            ASSERT_EQ(std::string(portable.c_str(), portable.size()), *expected) << i;
        } else {
            ++invalid;
            ASSERT_EQ(std::string(out.c_str()), "unchanged");
        }
    }
    EXPECT_GT(valid, 20000);
    EXPECT_GT(invalid, 20000);
}

std::string hex(const std::string& in) {
    std::string out;
    for (unsigned char c : in) {
        char digits[4];
        std::snprintf(digits, sizeof digits, "%02X ", c);
        out += digits;
    }
    return out;
}

// Both directions and both loops against ICU on one input: the same verdict, the same result,
// and on refusal the output left alone.
void expect_decodes_like_icu(IcuUtf8& icu, const std::string& in) {
    const nbuffer text(in.data(), uint32_t(in.size()));
    const auto expected = icu.decode(in);
    for (auto* decode : {&IMPL::DecodeUtf8, &IMPL::DecodeUtf8Portable}) {
        wbuffer out(u"unchanged");
        ASSERT_EQ(decode(out, text), expected.has_value()) << hex(in);
        ASSERT_EQ(std::u16string(out.c_str(), out.size()), expected.value_or(u"unchanged"))
            << hex(in);
    }
    // Into the block that the texts before it left, as a converter working piece by piece.
    static wbuffer reused;
    ASSERT_EQ(IMPL::DecodeUtf8Reusing(reused, text), expected.has_value()) << hex(in);
    if (expected) {
        ASSERT_EQ(std::u16string(reused.c_str(), reused.size()), *expected) << hex(in);
    }
    ASSERT_EQ(IMPL::IsStrictUtf8(text), expected.has_value()) << hex(in);
}

void expect_encodes_like_icu(IcuUtf8& icu, const std::u16string& in) {
    const wbuffer text(in.data(), uint32_t(in.size()));
    const auto expected = icu.encode(in);
    for (auto* encode : {&IMPL::EncodeUtf8, &IMPL::EncodeUtf8Portable}) {
        nbuffer out("unchanged");
        ASSERT_EQ(encode(out, text), expected.has_value()) << in.size();
        ASSERT_EQ(std::string(out.c_str(), out.size()), expected.value_or("unchanged"))
            << in.size();
    }
    static nbuffer reused;
    ASSERT_EQ(IMPL::EncodeUtf8Reusing(reused, text), expected.has_value()) << in.size();
    if (expected) {
        ASSERT_EQ(std::string(reused.c_str(), reused.size()), *expected) << in.size();
    }
}

// ASCII runs of every length up to 40 put each piece at every offset in a vector block and on
// both sides of its end; a second piece after a shorter run, and ASCII after both, give a
// block that mixes them and one that starts right after them.
TEST(Utf8Fast, DecodesPiecesAtEveryBlockOffsetLikeIcu) {
    const std::string pieces[] = {
        "\xC3\xA9",                 // 2 bytes
        "\xC2\x80",                 // the first of them
        "\xDF\xBF",                 // the last
        "\xD0\xB4\xD0\xBE\xD0\xBC", // a Cyrillic word
        "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xB4\xD0\xBE\xD0\xBC\xCE\xB8",
        "\xE6\x96\x87",             // 3 bytes
        "\xE0\xA0\x80\xEF\xBF\xBF", // their first and last
        "\xF0\x9F\x98\x80",         // 4 bytes
        "\xF4\x8F\xBF\xBF",         // the last of them
        "\xC3\xA9\xE6\x96\x87\xF0\x9F\x98\x80\xD0\xB4",
        "\x80",                         // a continuation alone
        "\xC3\xA9\xA9",                 // one too many
        "\xC2",                         // cut short
        "\xC2\xC3\xA9",                 // a lead, then another
        "\xE6\x96",                     // cut short
        "\xF0\x9F\x98",                 // cut short
        "\xC0\x80",                     // overlong
        "\xC1\xBF",                     // overlong
        "\xE0\x9F\xBF",                 // overlong
        "\xED\xA0\x80",                 // a surrogate
        "\xF0\x8F\xBF\xBF",             // overlong
        "\xF4\x90\x80\x80",             // beyond U+10FFFF
        "\xF5\x80\x80\x80",             // no such lead
        "\xFF",                         // no such lead
        "\xD0\xB4\xD0\xBE\x80\xD0\xBC", // a stray continuation among 2-byte ones
        // Runs of 3-byte characters longer than a step of five, with the ends of their range,
        // and with a refused or cut-off one among them.
        "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97\xE7\xAC\xA6\xE4\xB8\xB2\xE6\xB5\x8B\xE8\xAF\x95",
        "\xE0\xA0\x80\xED\x9F\xBF\xEF\xBF\xBF\xEE\x80\x80\xE0\xA0\x80\xE4\xB8\xAD",
        "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97\xED\xA0\x80\xE4\xB8\xAD\xE6\x96\x87",
        "\xE4\xB8\xAD\xE6\x96\x87\xE0\x9F\xBF\xE5\xAD\x97\xE7\xAC\xA6\xE4\xB8\xB2",
        "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97\xE7\xAC\xA6\xE6\x96",
        "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97\xE7\xAC\xA6\xE6\x96\x41\xE4\xB8\xAD",
        "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97\xE7\xAC\xA6\xC3\xA9\xF0\x9F\x98\x80",
    };
    const std::string seconds[] = {"",
                                   "\xC3\xA9",
                                   "\xE6\x96\x87",
                                   "\xF0\x9F\x98\x80",
                                   "\xD0\xB4\xD0\xBE\xD0\xBC\xD0\xB4\xD0\xBE\xD0\xBC",
                                   "\x80"};
    IcuUtf8 icu;
    for (size_t run = 0; run <= 40; ++run)
        for (const std::string& piece : pieces)
            for (const std::string& second : seconds) {
                const std::string in = std::string(run, 'a') + piece + std::string(run % 17, 'b') +
                                       second + std::string(20, 'c');
                expect_decodes_like_icu(icu, in);
                // The same piece at the very end of the input.
                expect_decodes_like_icu(icu, std::string(run, 'a') + piece);
            }
}

TEST(Utf8Fast, EncodesPiecesAtEveryBlockOffsetLikeIcu) {
    const std::u16string pieces[] = {
        u"\u00E9",
        u"\u0080",
        u"\u07FF",
        u"\u0800",
        u"\u6587",
        u"\uFFFF",
        u"\uE000",
        u"\uD7FF",
        u"\u0434\u043E\u043C\u03B8\u00E9",
        u"\u4E2D\u6587\u5B57\u7B26\u4E32\u6D4B\u8BD5\u00E9\u0434",
        u"\U0001F600",
        u"\U0010FFFF",
        u"\U00010000",
        u"\u00E9\U0001F600\u6587",
    };
    // Surrogates that have no partner; the ICU oracle refuses each of them.
    const std::u16string lone[] = {
        std::u16string(1, char16_t(0xD800)),
        std::u16string(1, char16_t(0xDBFF)),
        std::u16string(1, char16_t(0xDC00)),
        std::u16string(1, char16_t(0xDFFF)),
        std::u16string{char16_t(0xD800), u'x'},
        std::u16string{char16_t(0xDC00), char16_t(0xD800)},
        std::u16string{char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDE00)},
    };
    const std::u16string seconds[] = {u"", u"\u00E9", u"\u6587", u"\U0001F600",
                                      u"\u0434\u043E\u043C\u0434\u043E\u043C\u0434\u043E\u043C"};
    IcuUtf8 icu;
    for (size_t run = 0; run <= 40; ++run) {
        const std::u16string lead(run, u'a'), gap(run % 17, u'b'), after(20, u'c');
        for (const auto& set :
             {std::span<const std::u16string>(pieces), std::span<const std::u16string>(lone)})
            for (const std::u16string& piece : set) {
                for (const std::u16string& second : seconds) {
                    expect_encodes_like_icu(icu, lead + piece + gap + second + after);
                    expect_encodes_like_icu(icu, lead + second + gap + piece + after);
                }
                expect_encodes_like_icu(icu, lead + piece);
            }
    }
}

TEST(Utf8Fast, ValidatesExactlyWhereTheDecoderAccepts) {
    auto agree = [](const std::string& in) {
        nbuffer text(in.data(), uint32_t(in.size()));
        wbuffer out;
        const bool decoded = IMPL::DecodeUtf8(out, text);
        return IMPL::IsStrictUtf8(text) == decoded && IMPL::IsStrictUtf8Portable(text) == decoded;
    };
    std::mt19937 rng(4711);
    for (int i = 0; i < 200000; ++i) {
        std::string in = random_utf8(rng, i % 2 == 0);
        ASSERT_TRUE(agree(in)) << "case " << i;
    }
    // Every sequence of one to three bytes, and four-byte ones over the leads and the edges of
    // the continuation range, behind ASCII runs that put it on both sides of a vector step
    // (16 and 64 bytes), and then followed by enough ASCII for a whole step of it.
    const uint8_t edges[] = {0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0};
    const std::string after(70, 'b');
    for (size_t run : {size_t(0), size_t(15), size_t(31), size_t(40), size_t(62)}) {
        const std::string lead(run, 'a');
        // Three-byte sequences that open with ASCII are the shorter ones after it.
        const uint32_t ends[] = {0x100, 0x10000, 0x1000000};
        for (size_t len = 1; len <= 3; ++len) {
            for (uint32_t x = len == 3 ? 0x800000 : 0; x < ends[len - 1]; x += run ? 13 : 1) {
                const std::string seq{char(x >> 16), char(x >> 8), char(x)};
                const std::string in = lead + seq.substr(3 - len);
                ASSERT_TRUE(agree(in)) << run << " " << x << " " << len;
                if (x % 5 == 0) {
                    ASSERT_TRUE(agree(in + after)) << run << " " << x << " " << len;
                }
            }
        }
        for (uint32_t b = 0xF0; b <= 0xF5; ++b)
            for (uint8_t c1 : edges)
                for (uint8_t c2 : edges)
                    for (uint8_t c3 : edges) {
                        std::string in = lead + char(b) + char(c1) + char(c2) + char(c3) + "z";
                        ASSERT_TRUE(agree(in)) << run << " " << b;
                        ASSERT_TRUE(agree(in.substr(0, in.size() - 2))) << run << " " << b;
                        ASSERT_TRUE(agree(in + after)) << run << " " << b;
                    }
    }
}

} // namespace
