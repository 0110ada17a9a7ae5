// The literal lane's stream on a pool against the serial stream of the whole text: the same
// bytes and count for every small piece size, with needles that overlap themselves, fill the
// text, differ in case, and replacements that shrink, keep and grow the text; and a failing
// emitter that stops the threads.
#include "lanes/literal_pieces.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>

using namespace Vell;

namespace {

bbuffer bytes_of(const std::string& s) {
    return bbuffer(reinterpret_cast<const uint8_t*>(s.data()), uint32_t(s.size()));
}

std::string serial(const std::string& text, const std::string& needle, const std::string& r,
                   bool nocase, uint32_t& count) {
    std::string out;
    count = stream_all_bytes(bytes_of(text), bytes_of(needle), bytes_of(r), UINT32_MAX, nocase,
                             [&](const uint8_t* p, uint32_t n) { out.append((const char*)p, n); });
    return out;
}

// Text of the letters in `alphabet`, drawn at random, with line feeds.
std::string random_text(const std::string& alphabet, size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s;
    for (size_t i = 0; i < size; ++i)
        s += gen() % 17 == 0 ? '\n' : alphabet[gen() % alphabet.size()];
    return s;
}

} // namespace

TEST(LiteralPieces, SameAsTheSerialStream) {
    struct Case {
        const char* name;
        std::string text, needle, replacement;
        bool nocase;
    } cases[] = {
        {"overlapping needle", random_text("aab", 3000, 1), "aa", "X", false},
        {"needle fills the text", std::string(2000, 'a'), "aa", "b", false},
        {"no byte outside", random_text("ab", 2000, 2), "ab", "ba", false},
        {"growing", random_text("the ", 3000, 3), "the", "THE-THE", false},
        {"removed", random_text("xyz", 3000, 4), "yz", "", false},
        {"case folded", random_text("aAbB", 3000, 5), "Ab", "__", true},
        {"multibyte", random_text("a\xC3\xA9", 3000, 6), "\xC3\xA9", "e", false},
        {"no occurrence", random_text("abc", 3000, 7), "zz", "y", false},
    };
    for (const Case& c : cases) {
        uint32_t want_count = 0;
        const std::string want = serial(c.text, c.needle, c.replacement, c.nocase, want_count);
        const bbuffer text = bytes_of(c.text), needle = bytes_of(c.needle),
                      replacement = bytes_of(c.replacement);
        for (uint32_t piece : {1u, 2u, 3u, 7u, 64u, 1000u, 5000u})
            for (uint32_t threads : {2u, 3u, 5u}) {
                std::string got;
                const uint32_t count =
                    StreamLiteralPieces(text, {needle, replacement, c.nocase, threads, piece},
                                        [&](const uint8_t* p, uint32_t n) {
                                            got.append(reinterpret_cast<const char*>(p), n);
                                        });
                ASSERT_EQ(count, want_count) << c.name << ", pieces of " << piece;
                ASSERT_EQ(got, want) << c.name << ", pieces of " << piece;
            }
    }
}

TEST(LiteralPieces, FailingEmitterStopsTheRun) {
    const std::string s = random_text("the ", 200000, 8);
    const bbuffer text = bytes_of(s), needle = bytes_of("the"), r = bytes_of("THE");
    uint32_t calls = 0;
    EXPECT_THROW(StreamLiteralPieces(text, {needle, r, false, 4, 100},
                                     [&](const uint8_t*, uint32_t) {
                                         if (++calls == 3)
                                             throw std::runtime_error("write");
                                     }),
                 std::runtime_error);
    EXPECT_EQ(calls, 3u);
}
