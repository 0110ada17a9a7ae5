// Buffers as standard strings, for the runtime tests' comparisons and failure messages.
#pragma once

#include "runtime/buffer.h"

#include <string>

inline std::string str(const Vell::nbuffer& b) {
    return std::string(b.c_str(), b.size());
}
inline std::string str(const Vell::bbuffer& b) {
    return b.empty() ? std::string()
                     : std::string(reinterpret_cast<const char*>(b.data()), b.size());
}
