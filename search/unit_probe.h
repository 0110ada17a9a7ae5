// The units a one-unit atom accepts, asked of the engine: the runs that (atom)+ matches in the
// text of every unit value. One store serves every analysis of a pattern, so each atom costs
// one scan of that text per compile, not one per analysis.
// Internal to search/: the analyses of regex_simple and regex_lines use it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct Tcl_Obj;

namespace Vell::IMPL {

// What the engine said about one probe pattern.
struct UnitProbe {
    bool ok = false;            // compiled and ran to the end of the text
    uint32_t subs = 0;          // its capturing groups
    std::vector<uint64_t> bits; // the units matched before it ended, one bit per unit value
};

class CUnitProbes {
public:
    CUnitProbes();
    ~CUnitProbes();
    CUnitProbes(const CUnitProbes&) = delete;
    CUnitProbes& operator=(const CUnitProbes&) = delete;

    // The answer for the whole probe pattern `pattern` (such as "(e)+") under `flags`.
    const UnitProbe& Ask(const std::u16string& pattern, uint32_t flags);

    // Asks ahead, with one scan of every unit value for all of them, what Ask would answer for
    // "(" + atom + ")+" of each of `atoms`, each one unit wide; an answer this cannot give is
    // left to Ask. Returns how many of them are so left.
    uint32_t AskAtoms(const std::vector<std::u16string>& atoms, uint32_t flags);

private:
    Tcl_Obj* every_unit();

    Tcl_Obj* all_ = nullptr; // every unit value once, in order; made on the first question
    std::map<std::pair<std::u16string, uint32_t>, UnitProbe> asked_;
};

} // namespace Vell::IMPL
