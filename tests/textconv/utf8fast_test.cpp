// The hand-written UTF-8 path against ICU's UTF-8 converter: the same units and bytes for
// valid text, and a refusal exactly where ICU finds invalid data.
#include "textconv/utf8fast.h"

#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <random>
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
        if (ok) {
            ++valid;
            ASSERT_EQ(std::u16string(out.c_str(), out.size()), *expected) << "case " << i;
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
        if (ok) {
            ++valid;
            ASSERT_EQ(std::string(out.c_str(), out.size()), *expected) << "case " << i;
        } else {
            ++invalid;
            ASSERT_EQ(std::string(out.c_str()), "unchanged");
        }
    }
    EXPECT_GT(valid, 20000);
    EXPECT_GT(invalid, 20000);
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
