// basic_buffer inputs that the fuzz target fuzz/buffer_fuzz.cpp found faulty, one test each.
//
// The terminator tests read a unit the buffer never wrote: whatever the heap held, and under
// AddressSanitizer (make asan-test) reliably its non-zero fill byte. The rfind test fails
// only under UndefinedBehaviorSanitizer.
#include "runtime/buffer.h"
#include "texts.h"

#include <gtest/gtest.h>

#include <string>

using namespace Vell;

// An empty needle was compared with memcmp on a null pointer (the buffer's storage or the
// needle), which is undefined even for zero units.
TEST(BufferFuzzRegression, RfindOfAnEmptyNeedleNeedsNoStorage) {
    nbuffer none;
    EXPECT_EQ(none.rfind("", npos, 0), 0u);
    nbuffer text("abc");
    EXPECT_EQ(text.rfind(nullptr, npos, 0), 3u);
    EXPECT_EQ(text.rfind(nullptr, 1, 0), 1u);
}

// A buffer assigned a prefix view of its own block took the view's borrowed capacity while
// keeping the block, so the next append wrote past the end of the block.
TEST(BufferFuzzRegression, AssigningAPrefixViewKeepsTheRealCapacity) {
    const std::string tail(40, 'x');
    nbuffer s("hello world");
    s = s.substr(0, 5);
    ASSERT_LT(s.capacity(), nbuffer::borrowed_capacity);
    s.append(tail.c_str());
    EXPECT_EQ(std::string(s.c_str(), s.size()), "hello" + tail);

    // The same through a second holder of the block that then becomes its only owner.
    nbuffer a("hello world");
    nbuffer b = a;
    b = a.substr(0, 5);
    a.release();
    ASSERT_LT(b.capacity(), nbuffer::borrowed_capacity);
    b.append(tail.c_str());
    EXPECT_EQ(std::string(b.c_str(), b.size()), "hello" + tail);
}

// Byte buffers share a block at different sizes (a prefix assignment shares). Taking the
// block for "the same buffer" made assign erase the wrong units and made append copy units
// the new private block never received.
TEST(BufferFuzzRegression, BytePrefixSharingIsNotTheSameBuffer) {
    const uint8_t six[] = {'a', 'b', 'c', 'd', 'e', 'f'};
    bbuffer whole(six, 6);
    bbuffer prefix;
    prefix.assign(whole, 0, 3);
    ASSERT_EQ(prefix.data(), whole.data()); // the prefix shares the block

    bbuffer assigned = prefix;
    assigned.assign(whole, 4, 2);
    EXPECT_EQ(str(assigned), "ef");

    bbuffer appended = prefix;
    appended.append(whole);
    EXPECT_EQ(str(appended), "abcabcdef");
    EXPECT_EQ(str(whole), "abcdef");
}

// Operations that end with a text in a block of its own must leave the 0 unit after it.
TEST(BufferFuzzRegression, TextBlocksAreTerminated) {
    nbuffer joined = concat(nbuffer(), nbuffer());
    ASSERT_NE(joined.data(), nullptr);
    EXPECT_EQ(joined.c_str()[0], '\0');

    nbuffer original("abc");
    nbuffer changed = original;
    changed.at_mut(0) = 'x'; // makes the block private
    EXPECT_EQ(std::string(changed.c_str(), 3), "xbc");
    EXPECT_EQ(changed.c_str()[3], '\0');
    EXPECT_EQ(std::string(original.c_str()), "abc");
}

// A private buffer assigned a prefix view of itself kept its block at the shorter size but
// left the old unit after it, so c_str() still read the whole former text.
TEST(BufferFuzzRegression, PrefixViewAssignedToItsOwnerIsTerminated) {
    nbuffer s("hello world");
    s = s.substr(0, 5);
    EXPECT_EQ(s.size(), 5u);
    EXPECT_STREQ(s.c_str(), "hello");
}
