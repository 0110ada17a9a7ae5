// InputFacts: each fact as the bytes say, whichever is asked first, and told afresh of bytes
// read again (a borrowed input copied before the lanes that need bytes of their own).
#include "lanes/facts.h"

#include <gtest/gtest.h>

#include <string>

using namespace Vell;

namespace {

bbuffer bytes_of(const std::string& s) {
    return bbuffer(reinterpret_cast<const uint8_t*>(s.data()), uint32_t(s.size()));
}

struct Case {
    const char* name;
    std::string bytes;
    bool marked, valid, four_byte, nul;
};

const Case CASES[] = {
    {"empty", "", false, true, false, false},
    {"ascii", "foo bar\n", false, true, false, false},
    {"mark",
     "\xEF\xBB\xBF"
     "foo",
     true, true, false, false},
    {"mark cut short", "\xEF\xBB", false, false, false, false},
    {"four-byte",
     "a\xF0\x9F\x98\x80"
     "b",
     false, true, true, false},
    // A lead byte from 0xF0 on in bytes that are no UTF-8 is no four-byte character.
    {"invalid four-byte", "\xF0\x9F\x98", false, false, false, false},
    {"nul", std::string("a\0b", 3), false, true, false, true},
};

} // namespace

TEST(InputFacts, EachFactWhicheverIsAskedFirst) {
    for (const Case& c : CASES) {
        const bbuffer bytes = bytes_of(c.bytes);
        for (int first = 0; first < 2; ++first) {
            InputFacts facts(Origin::Named, false);
            facts.Read(bytes);
            if (first == 0) {
                EXPECT_EQ(facts.Utf8Valid(1), c.valid) << c.name;
                EXPECT_EQ(facts.FourByte(2), c.four_byte) << c.name;
            } else {
                EXPECT_EQ(facts.FourByte(1), c.four_byte) << c.name;
                EXPECT_EQ(facts.Utf8Valid(2), c.valid) << c.name;
            }
            EXPECT_EQ(facts.Marked(), c.marked) << c.name;
            EXPECT_EQ(facts.HasNul(), c.nul) << c.name;
            EXPECT_EQ(facts.Size(), bytes.size()) << c.name;
        }
    }
}

TEST(InputFacts, BytesReadAgainAreMeasuredAgain) {
    const bbuffer valid = bytes_of("caf\xC3\xA9"), invalid = bytes_of("caf\xC3");
    InputFacts facts(Origin::Found, true);
    facts.Read(valid);
    ASSERT_TRUE(facts.Utf8Valid(1));
    ASSERT_FALSE(facts.HasNul());
    facts.Read(invalid);
    EXPECT_FALSE(facts.Utf8Valid(1));
    EXPECT_FALSE(facts.FourByte(1));
    EXPECT_EQ(facts.Bytes(), &invalid);
}

TEST(InputFacts, NothingReadHoldsNothing) {
    InputFacts facts(Origin::Stdin, false);
    EXPECT_TRUE(facts.IsStdin());
    EXPECT_EQ(facts.Bytes(), nullptr);
    EXPECT_EQ(facts.Size(), 0u);
    EXPECT_FALSE(facts.Marked());
}
