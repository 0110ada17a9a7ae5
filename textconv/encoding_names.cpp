// The UTF-16 family from the registry's code pages, the wide family from the spellings of its
// names, and the test for a name the registry or iconv knows.
#include "textconv/encoding_names.h"

#include "textconv/textconv.h"

#include <cstring>

namespace Vell {

namespace {

constexpr int32_t UTF16_PAGE = 1200;   // little-endian units
constexpr int32_t UTF16BE_PAGE = 1201; // big-endian units

// 1200 or 1201 for a name of the UTF-16 family, else 0. A "CP" name counts as written: "CP01200"
// names the page too, but is converted by the system code-page service.
int32_t utf16_page(const nbuffer& name) {
    if (equals_nocase(name, wrap("CP1200")))
        return UTF16_PAGE;
    if (equals_nocase(name, wrap("CP1201")))
        return UTF16BE_PAGE;
    const int32_t page = TTextConv::RegisteredCP(name);
    return page == UTF16_PAGE || page == UTF16BE_PAGE ? page : 0;
}

// The name in upper case without "-" and "_": "utf-32le" -> "UTF32LE".
nbuffer name_key(const nbuffer& name) {
    nbuffer key;
    for (uint32_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c == '-' || c == '_')
            continue;
        key.push_back(c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c);
    }
    return key;
}

} // namespace

bool IsUtf16Name(const nbuffer& name) {
    return utf16_page(name) != 0;
}

bool IsUtf16BigEndianName(const nbuffer& name) {
    return utf16_page(name) == UTF16BE_PAGE;
}

bool IsWideUnitName(const nbuffer& name) {
    static const char* const WIDE_PREFIXES[] = {"UTF16", "UTF32", "UCS2", "UCS4", "UNICODE"};
    static const char* const WIDE_PAGES[] = {"CP1200", "CP1201", "CP12000", "CP12001"};
    const nbuffer key = name_key(name);
    for (const char* prefix : WIDE_PREFIXES)
        if (key.size() >= std::strlen(prefix) &&
            key.substr(0, uint32_t(std::strlen(prefix))) == wrap(prefix))
            return true;
    for (const char* page : WIDE_PAGES)
        if (key == wrap(page))
            return true;
    return false;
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
