// The parse behind the sequence matcher: a pattern that is one run of one-unit atoms, each
// with an optional greedy repetition, with zero-width constraints (^ $ \y \Y \m \M) between
// them and plain groups around parts of the run. Anything else (alternation, repeated groups,
// back-references, non-greedy repetitions, other escapes, most embedded options) has no shape.
// Atoms are kept as the text the engine reads for them; what they accept is asked of it later.
// Internal to search/: CSequenceMatcher::Analyse uses it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Vell::IMPL {

// Zero-width constraints, as bits: several may stand between two atoms.
constexpr uint8_t CONSTRAINT_BOL = 1;         // ^
constexpr uint8_t CONSTRAINT_EOL = 2;         // $
constexpr uint8_t CONSTRAINT_BOUNDARY = 4;    // \y
constexpr uint8_t CONSTRAINT_INSIDE = 8;      // \Y
constexpr uint8_t CONSTRAINT_WORD_START = 16; // \m
constexpr uint8_t CONSTRAINT_WORD_END = 32;   // \M

struct SequenceShape {
    struct Atom {
        std::u16string text;     // as the engine reads it, such as "[^\n]" or "\w"
        uint32_t lo = 1, hi = 1; // repetitions; hi is UINT32_MAX when unbounded
    };
    // Capturing groups by opening parenthesis: the atoms first..end-1 of `atoms`.
    struct Group {
        uint32_t first, end;
    };
    std::vector<Atom> atoms;
    std::vector<uint8_t> constraints; // before atom k (the last one after every atom)
    std::vector<Group> groups;
    std::u16string prefix; // "***:" and the embedded options the probes must repeat, or empty
};

// The shape of `n` units, or false when the pattern is outside it.
bool parse_sequence(const char16_t* units, uint32_t n, SequenceShape& shape);

} // namespace Vell::IMPL
