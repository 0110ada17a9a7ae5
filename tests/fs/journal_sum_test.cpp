// The journal checksum: known values of the 64-bit xxHash, the same value however the bytes are
// fed, and a file range that ends early.
#include "fs/journal_sum.h"

#include "scratch.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace Vell;
using namespace fs_test;

namespace {

std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = char((i * 7 + 3) & 255);
    return s;
}

uint64_t sum_in_pieces(const std::string& s, size_t piece) {
    CJournalSum sum;
    for (size_t at = 0; at < s.size(); at += piece)
        sum.Add(s.data() + at, std::min(piece, s.size() - at));
    return sum.Value();
}

// Values from the reference xxhsum -H1: empty, short, under one stripe, several stripes.
TEST(JournalSum, GivesTheKnownValuesFedInAnyPieces) {
    const struct {
        std::string bytes;
        uint64_t value;
    } cases[] = {{"", 0xEF46DB3751D8E999ull},
                 {"abc", 0x44BC2CF5AD770999ull},
                 {pattern(37), 0xE32EF63802F5A3FDull},
                 {pattern(100), 0xA61F8D4C170FE531ull}};
    for (const auto& c : cases)
        for (size_t piece : {size_t(1000), size_t(1), size_t(5), size_t(31), size_t(32)})
            EXPECT_EQ(sum_in_pieces(c.bytes, piece), c.value)
                << c.bytes.size() << " bytes in pieces of " << piece;
}

TEST(JournalSum, ReadsAFileRangeAndRefusesOneCutShort) {
    char templ[] = "/tmp/qln-sum-XXXXXX";
    const int fd = mkstemp(templ);
    ASSERT_GE(fd, 0);
    unlink(templ);
    const std::string bytes = pattern(300000); // more than one read
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    CJournalSum from_file, direct;
    direct.Add(bytes.data() + 10, bytes.size() - 10);
    EXPECT_TRUE(SumFileRange(fd, 10, bytes.size() - 10, from_file));
    EXPECT_EQ(from_file.Value(), direct.Value());
    CJournalSum past_end;
    EXPECT_FALSE(SumFileRange(fd, 10, bytes.size(), past_end));
    close(fd);
}

} // namespace
