// The unknown-switch refusal and the space-for-colon hint.
#include "driver/switch_mistakes.h"

#include <cstdio>

namespace Vell {

namespace {

const char* const TEXT_SWITCHES[] = {"f", "fic", "r", "ric", "rnnl", "rnnlic", "t", "tu", "tl"};

// Case is ignored, so -F counts as -f.
bool takes_text(const nbuffer& name) {
    for (const char* n : TEXT_SWITCHES)
        if (equals_nocase(name, wrap(n)))
            return true;
    return false;
}

// Taken by value, because the line feed is added to the message itself.
void write_line(nbuffer m) {
    m.push_back('\n');
    std::fwrite(m.c_str(), 1, m.size(), stderr);
    std::fflush(stderr);
}

} // namespace

bool ReportUnknownSwitch(const CommandLine& cl) {
    uint32_t i = cl.FindUnknownSwitch();
    if (i == npos)
        return false;
    nbuffer m("[FATAL ERROR] unknown switch: ");
    m.append(cl.Entries()[i].raw);
    m.append(" (qln -h lists the switches)");
    write_line(std::move(m));
    return true;
}

bool ReportTextAfterSpace(const CommandLine& cl) {
    const std::vector<CommandLineEntry>& entries = cl.Entries();
    // Entry 0 is passed over, and the last entry cannot match because nothing follows it. Example:
    // for "-f" the raw size 2 equals the name's 1 plus 1, so a following non-switch gives the
    // hint; "-f:x" is longer and is skipped.
    for (uint32_t i = 1; i + 1 < entries.size(); ++i) {
        const CommandLineEntry& e = entries[i];
        // The raw argument is the prefix and the name alone: no ":" or "=" was typed.
        if (!cl.IsSwitch(i) || e.raw.size() != e.name.size() + 1 || !takes_text(e.name) ||
            cl.IsSwitch(i + 1))
            continue;
        // Built from the raw argument, so the hint repeats the prefix and case that were typed.
        nbuffer m(e.raw);
        m.append(" takes its text after a colon: ");
        m.append(e.raw);
        m.append(":TEXT");
        write_line(std::move(m));
        return true;
    }
    return false;
}

} // namespace Vell
