// The threaded UTF-8 check against the check of the whole input: a fault placed at every
// offset around the cuts between parts and between steps inside a part must be found by
// every thread count, and the four-byte verdict must be the whole input's.
#include "lanes/utf8_pieces.h"

#include "textconv/textconv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Vell;

namespace {

// Mixed text: one-, two-, three- and (where asked) four-byte characters.
std::string text(size_t size, bool four_byte) {
    const char* chars[] = {"a", "\xC3\xA9", "\xE4\xB8\xAD", "\n", "z", "\xF0\x9F\x98\x80"};
    std::string s;
    for (size_t i = 0; s.size() < size; ++i)
        s += chars[i % (four_byte ? 6 : 5)];
    return s;
}

Utf8Check whole(const std::string& s) {
    Utf8Check c;
    c.valid = TTextConv::IsValidUtf8(nbuffer(s.data(), uint32_t(s.size())));
    c.four_byte = c.valid && s.find_first_of("\xF0\xF1\xF2\xF3\xF4") != std::string::npos;
    return c;
}

void expect_same(const std::string& s, const std::string& label) {
    const Utf8Check want = whole(s);
    const bbuffer bytes(reinterpret_cast<const uint8_t*>(s.data()), uint32_t(s.size()));
    for (uint32_t threads : {1u, 2u, 3u, 4u, 7u}) {
        const Utf8Check got = CheckUtf8(bytes, threads, true);
        ASSERT_EQ(got.valid, want.valid) << label << ", " << threads << " threads";
        ASSERT_EQ(got.four_byte, want.four_byte) << label << ", " << threads << " threads";
        EXPECT_FALSE(CheckUtf8(bytes, threads, false).four_byte) << label;
    }
}

// Faults that only a view across a cut can see.
const std::vector<std::pair<const char*, std::string>> FAULTS = {
    {"lone continuation", "\x80"},
    {"truncated three-byte", "\xE4\xB8"},
    {"four continuations", "\xC3\xA9\x80\x80\x80"},
    {"surrogate", "\xED\xA0\x80"},
    {"overlong", "\xC0\xAF"},
    {"lead without end", "\xF0\x9F\x98"},
};

} // namespace

TEST(Utf8Check, ValidInputsOfEverySmallSize) {
    for (bool four : {false, true})
        for (size_t n = 0; n < 80; ++n)
            expect_same(text(n, four).substr(0, n), "size " + std::to_string(n));
}

TEST(Utf8Check, FaultsAtEveryOffsetOfASmallInput) {
    // 16 parts of a few bytes on four threads: every offset lies near some cut.
    const std::string base = text(90, true);
    for (const auto& [name, fault] : FAULTS)
        for (size_t at = 0; at <= base.size(); ++at) {
            std::string s = base;
            s.insert(at, fault);
            expect_same(s, std::string(name) + " at " + std::to_string(at));
        }
}

TEST(Utf8Check, FaultsAroundStepsInsideAPart) {
    const std::string base = text(300 << 10, false);
    for (const auto& [name, fault] : FAULTS)
        for (size_t step : {64u << 10, 128u << 10, 192u << 10})
            for (size_t at = step - 4; at <= step + 4; ++at) {
                std::string s = base;
                s.replace(at, fault.size(), fault);
                expect_same(s, std::string(name) + " at " + std::to_string(at));
            }
}

TEST(Utf8Check, FourByteCharacterFoundInAnyPart) {
    const std::string base = text(200 << 10, false);
    for (size_t at : {size_t(0), size_t(70000), base.size() - 1}) {
        // Inserted before a character's first byte, the text stays valid.
        while (at < base.size() && (uint8_t(base[at]) & 0xC0) == 0x80)
            ++at;
        std::string s = base;
        s.insert(at, "\xF0\x9F\x98\x80");
        expect_same(s, "four-byte at " + std::to_string(at));
        EXPECT_TRUE(whole(s).four_byte);
    }
}
