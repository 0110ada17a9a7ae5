// The byte-order mark and the UTF-8 signature: U+FEFF at the start of a decoded text, and the
// three bytes UTF-8 gives it at the start of a file. Every reader that drops a mark and every
// writer that adds one takes them from here, so the rule has one spelling.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Vell {

// The byte-order mark as one UTF-16 unit.
constexpr char16_t BOM = 0xFEFF;

// The UTF-8 signature: U+FEFF encoded as UTF-8.
constexpr uint8_t UTF8_SIGNATURE[] = {0xEF, 0xBB, 0xBF};

// True when the `size` bytes at `bytes` begin with the whole UTF-8 signature.
constexpr bool StartsWithUtf8Signature(const uint8_t* bytes, size_t size) {
    return size >= sizeof UTF8_SIGNATURE && bytes[0] == UTF8_SIGNATURE[0] &&
           bytes[1] == UTF8_SIGNATURE[1] && bytes[2] == UTF8_SIGNATURE[2];
}

} // namespace Vell
