// The simple case mappings and the letter-or-digit class of one 16-bit unit, exactly as the
// regex engine's library gives them (the data is generated from it by tools/gen_unit_tables.py
// and checked against it over every unit): literal runs, -tu/-tl and word bounds ask these and
// never load the engine. One unit in, one unit out; a unit without a mapping maps to itself.
// Internal to search/.
#pragma once

#include <cstdint>

namespace Vell {

namespace IMPL {

// A unit's two mappings as deltas modulo 2^16, and whether it is a letter or a digit.
struct UnitGroup {
    uint16_t upper;
    uint16_t lower;
    uint8_t alnum;
};

constexpr uint32_t unit_page_bits = 5;

extern const UnitGroup unit_groups[];
extern const uint8_t unit_page_index[0x10000 >> unit_page_bits];
extern const uint8_t unit_pages[][1u << unit_page_bits];

inline const UnitGroup& unit_group(char16_t u) noexcept {
    return unit_groups[unit_pages[unit_page_index[u >> unit_page_bits]]
                                 [u & ((1u << unit_page_bits) - 1)]];
}

} // namespace IMPL

// The simple upper-case mapping of `u`. Example: UpperUnit(u'x') is u'X'; u'ß' stays.
inline char16_t UpperUnit(char16_t u) noexcept {
    return char16_t(u + IMPL::unit_group(u).upper);
}

// The simple lower-case mapping of `u`.
inline char16_t LowerUnit(char16_t u) noexcept {
    return char16_t(u + IMPL::unit_group(u).lower);
}

// Whether `u` is a letter or a digit by the engine's classes (a surrogate is neither).
inline bool IsAlnumUnit(char16_t u) noexcept {
    return IMPL::unit_group(u).alnum != 0;
}

} // namespace Vell
