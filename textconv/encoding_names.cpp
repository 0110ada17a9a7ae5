// The two sets of UTF-16 names, ordered and searched without regard to case, and the test for
// a name the registry or iconv knows.
#include "textconv/encoding_names.h"

#include "textconv/textconv.h"

#include <set>

namespace Vell {

namespace {

using NameSet = std::set<nbuffer, less_nocase_t>;

const NameSet& utf16_names() {
    static const NameSet names{wrap("UTF-16"),  wrap("CP1200"),   wrap("UTF-16LE"), wrap("UCS-2"),
                               wrap("UCS-2LE"), wrap("UTF-16BE"), wrap("UCS-2BE"),  wrap("CP1201")};
    return names;
}

const NameSet& utf16be_names() {
    static const NameSet names{wrap("UTF-16BE"), wrap("UCS-2BE"), wrap("CP1201")};
    return names;
}

} // namespace

bool IsUtf16Name(const nbuffer& name) {
    return utf16_names().count(name) != 0;
}

bool IsUtf16BigEndianName(const nbuffer& name) {
    return utf16be_names().count(name) != 0;
}

bool IsKnownEncodingName(const nbuffer& name) {
    try {
        TTextConv::EncToCP(name);
        return true;
    } catch (const tconvExp&) {
        return TTextConv::IsIConvName(name);
    }
}

} // namespace Vell
