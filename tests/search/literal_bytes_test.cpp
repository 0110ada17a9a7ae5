// Byte literals against a plain reference (naive search, one replacement at a time, resuming
// after it), for both comparisons and texts that own, share or borrow storage.
#include "search/literal_bytes.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace Vell;

namespace {

// The size is passed on its own, so a zero byte inside the string counts as text; FindEdges relies
// on this with "a\0b".
bbuffer B(const std::string& s) {
    return bbuffer(reinterpret_cast<const uint8_t*>(s.data()), uint32_t(s.size()));
}
// An empty buffer is answered before data() is called, so the result does not depend on what
// pointer an empty buffer gives.
std::string str(const bbuffer& b) {
    return b.empty() ? std::string()
                     : std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

// Folds the 26 ASCII letters only, by adding 32: 'A' (65) becomes 'a' (97). A byte from 0x80 up
// fails one of the two range checks whether char is signed or not, so 0xC1 stays 0xC1.
char fold(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
}

// Tries each start from pos on and compares byte by byte. The bound adds instead of subtracting,
// so a needle longer than the text gives npos rather than a wrapped size. An empty needle matches
// at pos itself as long as pos is within the text; callers must deal with that case.
size_t naive_find(const std::string& t, const std::string& n, size_t pos, bool nocase) {
    for (size_t p = pos; p + n.size() <= t.size(); ++p) {
        size_t i = 0;
        while (i < n.size() && (nocase ? fold(t[p + i]) == fold(n[i]) : t[p + i] == n[i]))
            ++i;
        if (i == n.size())
            return p;
    }
    return std::string::npos;
}

// Rewrites t itself and returns the count. An empty needle is refused first, because with an empty
// replacement c would stay where it is and the loop would not end.
uint32_t reference(std::string& t, const std::string& n, const std::string& r, bool nocase) {
    if (n.empty())
        return 0;
    uint32_t count = 0;
    for (size_t c = naive_find(t, n, 0, nocase); c != std::string::npos;
         c = naive_find(t, n, c, nocase)) {
        t.replace(c, n.size(), r);
        // Moves past what was just written, so a replacement is not searched again. With "aa",
        // needle "a" and replacement "aa", c goes 0, 2, 4: the text becomes "aaaa" and the count
        // is 2.
        c += r.size();
        ++count;
    }
    return count;
}

// Letters of both cases, the bytes next to them that differ from a letter in bit 0x20 only,
// and bytes above 0x7F whose low bits look like letters.
const char ALPHABET[] = "aAbB@`[{\xC1\xE1\x80z";

// Gives 0 to max_len bytes drawn from the first `letters` entries of ALPHABET; the 'x' filler is
// overwritten throughout. With letters = 3 only 'a', 'A' and 'b' occur.
std::string random_bytes(std::mt19937& rng, size_t max_len, size_t letters) {
    std::string s(rng() % (max_len + 1), 'x');
    for (char& c : s)
        c = ALPHABET[rng() % letters];
    return s;
}

// How the text under test holds its bytes: alone, together with a second buffer, or as a view of a
// std::string that must outlive it.
enum class Holding { Own, Shared, Borrowed };

TEST(LiteralBytes, AllFormsMatchTheReference) {
    // The seed is fixed, so the case number in a failure label names the same inputs on the next
    // run.
    std::mt19937 rng(2024);
    const Holding holdings[] = {Holding::Own, Holding::Shared, Holding::Borrowed};
    for (int i = 0; i < 60000; ++i) {
        const bool nocase = i % 2;
        // A third of the cases use three letters, which makes hits and overlapping candidates
        // frequent. Halving i first gives that alphabet to both comparisons, since i % 2 already
        // chooses between them. The - 1 leaves out the literal's closing zero.
        const size_t letters = (i / 2) % 3 == 0 ? 3 : sizeof ALPHABET - 1;
        const std::string t = random_bytes(rng, i % 7 == 0 ? 300 : 70, letters);
        // Lengths run from 0 to 4, so empty needles are among the cases and must count as no
        // occurrence.
        const std::string n = random_bytes(rng, 4, letters);
        const std::string r = random_bytes(rng, 6, letters);
        std::string expected = t;
        const uint32_t expected_count = reference(expected, n, r, nocase);
        const std::string label = "case " + std::to_string(i) + (nocase ? " nocase" : " exact");

        // The occurrences that the rebuild replaces, as starts.
        std::vector<uint32_t> starts, expected_starts;
        // For an empty needle c + n.size() would equal c and the loop would not end.
        if (!n.empty())
            for (size_t c = naive_find(t, n, 0, nocase); c != std::string::npos;
                 c = naive_find(t, n, c + n.size(), nocase))
                expected_starts.push_back(uint32_t(c));
        // The starts are positions in the unchanged text and do not overlap: "aa" in "aaa" is
        // found at 0 alone, because the next search begins at 2. Their number must therefore equal
        // the number of replacements.
        const uint32_t found = nocase ? find_all_bytes_nocase(B(t), B(n), 0, starts)
                                      : find_all_bytes(B(t), B(n), 0, starts);
        ASSERT_EQ(found, expected_count) << label;
        ASSERT_EQ(starts, expected_starts) << label;

        std::string streamed;
        const uint32_t streamed_count =
            stream_all_bytes(B(t), B(n), B(r), npos, nocase, [&](const uint8_t* p, uint32_t size) {
                // A fatal assertion returns from this lambda only; the stream goes on and the
                // checks after the call still run.
                ASSERT_GT(size, 0u);
                streamed.append(reinterpret_cast<const char*>(p), size);
            });
        ASSERT_EQ(streamed_count, expected_count) << label;
        ASSERT_EQ(streamed, expected) << label;

        // i % 3 combined with i % 2 brings each way of holding together with both comparisons.
        const Holding h = holdings[i % 3];
        bbuffer text = B(t);
        bbuffer keeper;
        if (h == Holding::Shared)
            keeper = text;
        if (h == Holding::Borrowed)
            text = wrap(reinterpret_cast<const uint8_t*>(t.data()), uint32_t(t.size()));
        const uint32_t in_place = nocase ? replace_all_bytes_nocase(text, B(n), B(r), npos)
                                         : replace_all_bytes(text, B(n), B(r), npos);
        ASSERT_EQ(in_place, expected_count) << label;
        ASSERT_EQ(str(text), expected) << label;
        if (h == Holding::Shared) {
            // The keeper was copied from the text before the call, so a rewrite inside their
            // common block would show here.
            ASSERT_EQ(str(keeper), t) << label << ": a sharer saw the change";
        }
        // Bytes that belong to t must not be written to, so after a replacement the text has to
        // hold storage of its own. Without an occurrence nothing is asked of it.
        if (h == Holding::Borrowed && in_place) {
            ASSERT_FALSE(text.is_borrowing()) << label;
        }
    }
}

TEST(LiteralBytes, FindsFromAPositionAcrossVectorBoundaries) {
    // Needles placed at every offset around the 32-byte rounds, the last one at the very end.
    for (uint32_t at = 0; at < 100; ++at) {
        // 'q' does not occur in the filler, so there is exactly one match. "qxz" and "qxyzw" also
        // contain the filler byte, so some of their inner bytes agree with the text at wrong
        // starts too.
        for (const std::string n : {"q", "qz", "qxz", "qxyzw"}) {
            std::string t(100 + n.size(), 'x');
            t.replace(at, n.size(), n);
            ASSERT_EQ(find_bytes(B(t), B(n), 0), at) << n << " at " << at;
            ASSERT_EQ(find_bytes(B(t), B(n), at), at) << n << " at " << at;
            ASSERT_EQ(find_bytes(B(t), B(n), at + 1), npos) << n << " at " << at;
            std::string upper = n;
            // Correct only because the needles are all lower-case ASCII letters: 'q' (113) becomes
            // 'Q' (81).
            for (char& c : upper)
                c = char(c - 32);
            ASSERT_EQ(find_bytes_nocase(B(t), B(upper), 0), at) << upper << " at " << at;
            ASSERT_EQ(find_bytes(B(t), B(upper), 0), npos) << upper << " at " << at;
        }
    }
}

TEST(LiteralBytes, FindEdges) {
    // An empty needle is found at the start position while that lies inside the text, but not at
    // its end, as the next line expects.
    EXPECT_EQ(find_bytes(B("abc"), B(""), 1), 1u);
    EXPECT_EQ(find_bytes(B("abc"), B(""), 3), npos);
    EXPECT_EQ(find_bytes(B("abc"), B("abcd"), 0), npos);
    EXPECT_EQ(find_bytes(B(""), B("a"), 0), npos);
    EXPECT_EQ(find_bytes(B(std::string("a\0b", 3)), B(std::string("\0b", 2)), 0), 1u);
    // Only letters fold: '@' and '`', '[' and '{', 0xC1 and 0xE1 stay apart.
    EXPECT_EQ(find_bytes_nocase(B("@[\xC1"), B("`{\xE1"), 0), npos);
    // The first three bytes must agree exactly and only Q against q needs folding, so the match
    // starts after "xx", at 2.
    EXPECT_EQ(find_bytes_nocase(B("xx@[\xC1Q"), B("@[\xC1q"), 0), 2u);
}

// The limit applies to the size of the result: 66 bytes with three occurrences become 66 + 3 = 69
// with "abc", stay 66 with "cd", and shrink to 66 - 6 = 60 with an empty replacement. Each of
// these is tried at its exact size and one below. Without an occurrence the limit plays no part:
// 10 is far below 66, yet the answer is 0.
TEST(LiteralBytes, RefusesAResultAboveTheLimitAndLeavesTheTextAsItWas) {
    struct Row {
        const char* name;
        std::string needle, replacement;
        uint32_t limit;
        uint32_t expected;
    };
    // 66 bytes with three occurrences of "ab".
    const std::string t = "abab" + std::string(60, 'x') + "ab";
    const Row rows[] = {
        {"growing past the limit", "ab", "abc", 68, npos},
        {"growing up to the limit", "ab", "abc", 69, 3},
        {"same size over the limit", "ab", "cd", 65, npos},
        {"same size at the limit", "ab", "cd", 66, 3},
        {"shrinking to the limit", "ab", "", 60, 3},
        {"shrinking, still over it", "ab", "", 59, npos},
        {"nothing found", "zz", "", 10, 0},
    };
    for (const Row& row : rows) {
        // A shared or borrowing text is rebuilt into a new block: the limit holds there too.
        bbuffer keeper;
        for (Holding h : {Holding::Own, Holding::Shared, Holding::Borrowed}) {
            bbuffer text = B(t);
            if (h == Holding::Shared)
                keeper = text;
            if (h == Holding::Borrowed)
                text = wrap(reinterpret_cast<const uint8_t*>(t.data()), uint32_t(t.size()));
            const uint32_t got =
                replace_all_bytes(text, B(row.needle), B(row.replacement), row.limit);
            EXPECT_EQ(got, row.expected) << row.name << ", holding " << int(h);
            if (got == npos || got == 0) {
                EXPECT_EQ(str(text), t) << row.name << ", holding " << int(h);
            }
        }
        bbuffer text = B(t);
        replace_all_bytes(text, B(row.needle), B(row.replacement), row.limit);
        std::string streamed;
        EXPECT_EQ(stream_all_bytes(B(t), B(row.needle), B(row.replacement), row.limit, false,
                                   [&](const uint8_t* p, uint32_t size) {
                                       streamed.append(reinterpret_cast<const char*>(p), size);
                                   }),
                  row.expected)
            << row.name;
        // A refused stream must not have handed out a single byte, so the size of the result has
        // to be settled before the first piece goes out.
        EXPECT_EQ(streamed, row.expected == npos ? std::string() : str(text)) << row.name;
    }
}

// Blocks of output around the block size: long stretches without an occurrence go out on
// their own, dense ones through the block, and the order is kept across both.
TEST(LiteralBytes, StreamsLargeTextsInOrder) {
    std::mt19937 rng(7);
    std::string t;
    while (t.size() < (3u << 20)) {
        const uint32_t gap = rng() % 4 == 0 ? 200000 + rng() % 200000 : rng() % 40;
        // The filler is one of 'a', 'b' and 'c', none of which occurs in "the", so the occurrences
        // are exactly the ones appended here.
        t += std::string(gap, char('a' + rng() % 3)) + "the";
    }
    for (const std::string& r : {std::string(), std::string("THE"), std::string(5000, 'R')}) {
        std::string expected = t;
        const uint32_t count = reference(expected, "the", r, false);
        std::string streamed;
        uint32_t blocks = 0;
        ASSERT_EQ(stream_all_bytes(B(t), B("the"), B(r), npos, false,
                                   [&](const uint8_t* p, uint32_t size) {
                                       streamed.append(reinterpret_cast<const char*>(p), size);
                                       ++blocks;
                                   }),
                  count);
        EXPECT_EQ(streamed, expected) << r.size();
        // Rules out a stream that gathers the whole result and delivers it in one piece.
        EXPECT_GT(blocks, 10u) << r.size();
    }
}

TEST(LiteralBytes, GrowsAndShrinksLargeTextsInOneBlock) {
    // Long enough for many vector rounds and for matches that straddle them.
    std::string t;
    // Of the 20000 words 6667 are upper case, so the exact comparison replaces 13333 and the other
    // one 20000. The three bytes after "THE" are all above 0x7F and must come through unchanged.
    for (int i = 0; i < 20000; ++i)
        t += (i % 3 ? "the " : "THE\xE2\x80\x94");
    // The lengths 0, 1, 3 and 16 cover shrinking, equal size and growing. The last one contains
    // the needle, so searching the output again would show.
    for (const std::string r : {"", "T", "THE", "<the-longer-one>"}) {
        for (bool nocase : {false, true}) {
            std::string expected = t;
            const uint32_t count = reference(expected, "the", r, nocase);
            bbuffer text = B(t);
            ASSERT_EQ(nocase ? replace_all_bytes_nocase(text, B("the"), B(r), npos)
                             : replace_all_bytes(text, B("the"), B(r), npos),
                      count)
                << r;
            ASSERT_EQ(str(text), expected) << r;
        }
    }
}

} // namespace
