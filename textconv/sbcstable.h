// Single-byte code pages kept as data in the project, for pages the libraries do not serve.
//
// Bytes 0x00-0x7F are ASCII; the table gives the upper half. A 0 entry is an undefined byte.
// The encoding pairs are sorted by unit and hold only units from 0x80 up.
// Internal to textconv/: other folders convert through TTextConv.
#pragma once

#include <cstdint>
#include <iterator>

namespace Vell::IMPL {

struct SingleBytePair {
    char16_t unit;
    uint8_t byte;
};

struct SingleByteTable {
    int32_t codepage;
    const char16_t* decode; // 128 units for the bytes 0x80-0xFF
    const SingleBytePair* encode;
    uint32_t encode_count;
};

// The project's own table for a code page, or null.
const SingleByteTable* FindSingleByteTable(int32_t codepage);

} // namespace Vell::IMPL
