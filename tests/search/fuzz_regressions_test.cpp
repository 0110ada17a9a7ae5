// Preprocessing inputs that the fuzz target fuzz/preprocess_fuzz.cpp found faulty.
//
// The test reads a unit the rewrite never wrote: whatever the heap held, and under
// AddressSanitizer (make asan-test) reliably its non-zero fill byte.
#include "search/preprocess.h"

#include <gtest/gtest.h>

using namespace Vell;

// A rewrite that drops every unit (a lone trailing escape with drop_unknown) returned an empty
// block without its 0 unit, so c_str() was not an empty string.
TEST(PreprocessFuzzRegression, RewriteToNothingIsAnEmptyString) {
    for (const char16_t* text : {u"\\", u"%"}) {
        wbuffer t(text);
        expand_escapes(t, text[0], pattern_escapes, true, true);
        EXPECT_TRUE(t.empty());
        EXPECT_EQ(t.c_str()[0], u'\0');
    }
    nbuffer n("\\");
    expand_escapes(n, '\\', npattern_escapes, true, false);
    EXPECT_TRUE(n.empty());
    EXPECT_EQ(n.c_str()[0], '\0');
}
