// Many literals of UTF-16 units found in one pass over a text: the leftmost place where one of
// them starts and the longest one that starts there, which is what the engine takes for a
// choice of literals. Each unit of a literal stands for one or two unit values (a letter and
// its other case under -ric). Built once per pattern by the line plan; a set whose units do not
// fall into classes of values that always go together, or that would need too large a table,
// is refused and left to the engine.
// Internal to search/.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace Vell::IMPL {

// One unit of a literal: the one or two unit values it stands for.
struct LiteralUnit {
    char16_t a, b;
    bool has(char16_t u) const noexcept { return u == a || u == b; }
};
using LiteralUnits = std::vector<LiteralUnit>;

class CNeedleSet {
public:
    // The set of `needles` (none empty, each at most 255 units), or null when refused.
    static std::unique_ptr<CNeedleSet> Build(const std::vector<LiteralUnits>& needles);
    // As Build, but one set serves every holder of the same needles at the same time: each
    // thread compiles its own pattern, and the table of a large set is costly to make and
    // to hold.
    static std::shared_ptr<const CNeedleSet> Shared(const std::vector<LiteralUnits>& needles);

    // The first position at or after `from` where a needle lies wholly inside the `size`
    // units of `text`, with `length` the longest needle there; npos when there is none.
    uint32_t Leftmost(const char16_t* text, uint32_t size, uint32_t from,
                      uint32_t& length) const noexcept;

    // The longest needle that starts at `p` and ends inside the `size` units, 0 for none.
    uint32_t LongestAt(const char16_t* text, uint32_t size, uint32_t p) const noexcept;

private:
    CNeedleSet() = default;

    // The first position at or after `from` where a needle ends, with `row` the cell reached
    // there; npos when none does.
    template <class Cell>
    uint32_t first_end(const Cell* next, const char16_t* text, uint32_t size, uint32_t from,
                       uint32_t& row) const noexcept;
    // Leftmost over the cells `next`.
    template <class Cell>
    uint32_t leftmost(const Cell* next, const char16_t* text, uint32_t size, uint32_t from,
                      uint32_t& length) const noexcept;
    // From the prefix-tree state at `row`, reached by the units before `p`, the longest needle
    // that goes on with the units from `p`: its length from the state's start, or `found`.
    template <class Cell>
    uint32_t longest_from(const Cell* next, uint32_t row, const char16_t* text, uint32_t size,
                          uint32_t p, uint32_t found) const noexcept;

    // Transitions by state and class of unit: the next state's first cell (its number shifted
    // by `shift_`); cells from `hits_` on are states where a needle ends.
    std::vector<uint32_t> next_;
    std::vector<uint16_t> small_; // the same cells, where they all fit in 16 bits
    std::vector<uint16_t> class_; // by unit value; 0 for a value no needle holds
    std::vector<uint8_t> depth_;  // by state: units from the start of the set's prefix
    std::vector<uint8_t> ends_;   // by state: the longest needle that ends there, 0 for none
    std::vector<uint8_t> own_;    // by state: a needle is exactly its prefix
    uint32_t shift_ = 0;
    uint32_t hits_ = 0;
    uint32_t longest_ = 0; // units in the longest needle
};

} // namespace Vell::IMPL
