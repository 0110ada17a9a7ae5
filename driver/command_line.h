// CommandLine: splits the argument vector into switches (name, value) and file patterns.
//
// A switch opens with one of `prefixes` ("-/" for qln); its name ends at the first of
// `suffixes` (":="), and the value is the rest. An argument that opens with "/" is a switch
// only when its name is one of `known_names` (ignoring case), so absolute paths stay file
// patterns; with "-" among the prefixes, "--" alone makes every later argument a file pattern. The
// first occurrence of a switch is the one callers read.
#pragma once

#include "runtime/buffer.h"

#include <cstdint>
#include <vector>

namespace Vell {

struct CommandLineEntry {
    nbuffer raw;   // the argument as received
    nbuffer name;  // switch name, empty for a file pattern
    nbuffer value; // switch value, possibly empty
};

class CommandLine {
public:
    // Copies the character sets, then parses; `known_names` is a null-terminated list (null:
    // every name counts as known).
    CommandLine(int argc, const char* const* argv, const char* prefixes, const char* suffixes,
                uint32_t first, const char* const* known_names = nullptr);

    // Replaces the entries by the arguments and splits them; false without entries or prefixes.
    bool Parse(int argc, const char* const* argv);

    // Index of the n-th switch (from `first` on, counting from 0) named `name` ignoring case;
    // npos when there is none or `name` is empty.
    uint32_t FindSwitch(const nbuffer& name, uint32_t n = 0) const;
    // As FindSwitch, comparing names exactly.
    uint32_t FindSwitchExact(const nbuffer& name, uint32_t n = 0) const;
    bool HasSwitch(const nbuffer& name) const { return FindSwitch(name, 0) != npos; }
    // Copy of the value of the n-th switch called `name`; empty when there is none.
    nbuffer GetValue(const nbuffer& name, uint32_t n = 0) const;
    // Number of file patterns (non-switch entries from `first` on).
    uint32_t GetArgumentCount() const;
    // Copy of the n-th file pattern (constant time); empty when n >= GetArgumentCount().
    nbuffer GetArgument(uint32_t n) const;

    // Index of the first switch whose name is not a known one, or npos. A prefix alone ("-")
    // names nothing and is left to the callers.
    uint32_t FindUnknownSwitch() const;
    // Gives every switch called `from` (ignoring case) the name `to`, for long forms.
    void RenameSwitch(const nbuffer& from, const nbuffer& to);
    // True when entry `i` is a switch (false for file patterns and "--").
    bool IsSwitch(uint32_t i) const { return i < is_switch.size() && is_switch[i]; }

    const std::vector<CommandLineEntry>& Entries() const { return entries; }

private:
    bool is_known(const nbuffer& name) const;

    std::vector<CommandLineEntry> entries;
    std::vector<bool> is_switch;     // "-" alone is a switch with an empty name, not a pattern
    std::vector<uint32_t> arguments; // entry indexes of the file patterns, in order
    nbuffer prefixes;
    nbuffer suffixes;
    uint32_t switch_count = 0;
    uint32_t first;
    const char* const* known_names;
};

} // namespace Vell
