// Which registered encodings give back their very bytes when valid text is decoded and encoded
// again. The table lists the others; the splice tests measure every name against it.
#include "textconv/textconv.h"

namespace Vell {

namespace {

// Two byte forms for one character (the decoder maps both, the encoder writes one), a decoder
// that joins a letter with a combining mark, or a shift state that an encoder writes its own
// way.
const char* const REWRITTEN[] = {
    "ARMSCII-8",
    "BIG5",
    "BIG5-HKSCS",
    "BIG5-HKSCS:1999",
    "BIG5-HKSCS:2001",
    "BIG5-HKSCS:2004",
    "HZ",
    "ISO-2022-CN",
    "ISO-2022-CN-EXT",
    "ISO-2022-JP",
    "ISO-2022-JP-1",
    "ISO-2022-JP-2",
    "ISO-2022-KR",
    "MacArabic",
    "MacHebrew",
    "MacThai",
    "TCVN",
    "UTF-7",
};

} // namespace

bool TTextConv::KeepsBytes(const nbuffer& name) {
    if (starts_with_nocase(name, nbuffer("CP")))
        return false;
    try {
        EncToCP(name);
    } catch (const tconvExp&) {
        return false;
    }
    for (const char* rewritten : REWRITTEN)
        if (equals_nocase(name, nbuffer(rewritten)))
            return false;
    return true;
}

} // namespace Vell
