// Converter inputs that the fuzz target fuzz/textconv_fuzz.cpp found faulty.
#include "textconv/textconv.h"
#include "texts.h"

#include <gtest/gtest.h>

#include <string>

using namespace Vell;

// One converter decodes every input of a run. A big-endian byte-order mark in one input left
// glibc's decoder swapping, so the next input, little-endian with its own mark, came out as
// U+6100 U+6200 and was written back that way (qln -encin:utf16 -encout:utf-8 -any be le).
TEST(TextConvFuzzRegression, ByteOrderMarkOfOneInputDoesNotStickToTheNext) {
    const std::string big{'\xFE', '\xFF', '\0', 'a', '\0', 'b'};
    const std::string little{'\xFF', '\xFE', 'a', '\0', 'b', '\0'};
    const std::string big32{'\0', '\0', '\xFE', '\xFF', '\0', '\0', '\0', 'a'};
    const std::string little32{'\xFF', '\xFE', '\0', '\0', 'a', '\0', '\0', '\0'};
    struct Case {
        const char* name;
        std::string first, second;
        std::u16string second_text;
    } const cases[] = {
        {"UTF16", big, little, u"ab"},
        {"UTF16", little, big, u"ab"},
        {"UTF-32", big32, little32, u"a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        counted_ptr<TTextConv> conv = TTextConv::Create(nbuffer(c.name));
        conv->MBtoWC(bytes(c.first));
        EXPECT_EQ(wstr(conv->MBtoWC(bytes(c.second))), c.second_text);
        EXPECT_EQ(wstr(conv->MBtoWCStrict(bytes(c.second))), c.second_text);
    }
}
