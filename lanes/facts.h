// InputFacts: what the lanes know of one input, for the chooser and the lane it picks. Its
// origin and size come first; what costs a pass over the bytes (UTF-8 validity, four-byte
// characters, NUL bytes) is measured at most once, when a lane first asks, and what a lane
// that declined measured is there for the next.
#pragma once

#include "runtime/buffer.h"

#include <cstdint>
#include <optional>

namespace Vell {

enum class Origin {
    Stdin, // standard input
    Named, // a file named without wildcards
    Found, // a file a wildcard, -s or a list reached, held to the walks' rules
};

class InputFacts {
public:
    // `skips_binary`: a found file holding a NUL byte is passed over.
    InputFacts(Origin origin, bool skips_binary) : origin(origin), skips_binary(skips_binary) {}

    const Origin origin;
    const bool skips_binary;
    bool IsStdin() const { return origin == Origin::Stdin; }

    // The bytes as read (borrowed: they outlive the facts); none before the read. What was
    // measured of other bytes is forgotten.
    void Read(const bbuffer& read) {
        bytes = &read;
        valid = four_byte = nul = std::nullopt;
    }
    const bbuffer* Bytes() const { return bytes; }
    uint32_t Size() const { return bytes ? bytes->size() : 0; }
    // The bytes begin with the UTF-8 signature.
    bool Marked() const;
    // The bytes are valid UTF-8 (as TTextConv::IsValidUtf8 says), checked on `threads`.
    bool Utf8Valid(uint32_t threads);
    // Valid UTF-8 with a byte from 0xF0 on (a character outside the BMP).
    bool FourByte(uint32_t threads);
    // The bytes hold a NUL byte.
    bool HasNul();

private:
    const bbuffer* bytes = nullptr;
    std::optional<bool> valid, four_byte, nul;
};

} // namespace Vell
