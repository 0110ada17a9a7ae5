// Reference models shared by several fuzz targets, written from the contracts of the units
// they check and on standard strings, so that a fault in the unit cannot hide in the model.
#pragma once

#include <string>

namespace fuzz {

// The alias expansion: each name, in this order, replaced left to right by its character.
inline std::u16string model_aliases(std::u16string b) {
    static const char16_t* const names[] = {u"[:dq:]", u"[:sq:]", u"[:nl:]",
                                            u"[:rt:]", u"[:tb:]", u"[:bs:]"};
    static const char16_t units[] = {u'"', u'\'', u'\n', u'\r', u'\t', u'\b'};
    for (size_t i = 0; i < 6; ++i) {
        std::u16string name = names[i];
        for (size_t c = b.find(name); c != std::u16string::npos; c = b.find(name, c + 1))
            b.replace(c, name.size(), 1, units[i]);
    }
    return b;
}

// The blanks that trim_left / trim_right remove.
inline bool model_blank(char c) {
    return c == 0x00 || c == 0x09 || c == 0x0A || c == 0x0B || c == 0x0D || c == 0x20;
}

inline std::string model_trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && model_blank(s[b]))
        ++b;
    while (e > b && model_blank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

} // namespace fuzz
