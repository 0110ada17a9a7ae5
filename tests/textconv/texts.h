// Buffers to and from standard strings, for the converter tests' tables and comparisons.
#pragma once

#include "runtime/buffer.h"

#include <string>

inline std::string str(const Vell::nbuffer& b) {
    return std::string(b.data() ? b.data() : "", b.size());
}
inline std::u16string wstr(const Vell::wbuffer& b) {
    return std::u16string(b.data() ? b.data() : u"", b.size());
}
inline Vell::nbuffer bytes(const std::string& s) {
    return Vell::nbuffer(s.data(), uint32_t(s.size()));
}
inline Vell::wbuffer wide(const std::u16string& s) {
    return Vell::wbuffer(s.data(), uint32_t(s.size()));
}
