// Splitting of the argument vector into switches and file patterns.
#include "driver/command_line.h"

#include "textconv/textconv.h"

namespace Vell {

// Parsing happens during construction and its result is dropped, so an empty argument vector shows
// up later only as lookups that find nothing.
CommandLine::CommandLine(int argc, const char* const* argv, const char* prefixes,
                         const char* suffixes, uint32_t first, const char* const* known_names)
    : prefixes(prefixes), suffixes(suffixes), first(first), known_names(known_names) {
    Parse(argc, argv);
}

bool CommandLine::is_known(const nbuffer& name) const {
    if (!known_names)
        return true;
    // The list must end in a null pointer, since nothing else stops this loop.
    for (const char* const* known = known_names; *known; ++known)
        if (equals_nocase(name, wrap(*known)))
            return true;
    return false;
}

bool CommandLine::Parse(int argc, const char* const* argv) {
    if (argc <= 0)
        return false;
    entries.clear();
    arguments.clear();
    switch_count = 0;
    entries.resize(size_t(argc));
    is_switch.assign(size_t(argc), false);
    // Entries before `first` are stored too, so entry indexes equal argv indexes; the loop below
    // never classifies them.
    for (int i = 0; i < argc; ++i)
        entries[size_t(i)].raw = TTextConv::ConvArg(nbuffer(argv[i] ? argv[i] : ""));
    bool switches_ended = false;
    for (uint32_t i = first; i < entries.size(); ++i) {
        CommandLineEntry& e = entries[i];
        e.name.clear();
        e.value.clear();
        // Only the first "--" is dropped, landing in neither list; a second one fails this test
        // and becomes a file pattern.
        if (!switches_ended && e.raw == wrap("--") && prefixes.contains_char('-')) {
            switches_ended = true;
            continue;
        }
        if (switches_ended || e.raw.empty() || !prefixes.contains_char(e.raw[0])) {
            arguments.push_back(i);
            continue;
        }
        nbuffer rest = e.raw.substr(1);
        // Only the first suffix splits: with ":=" as suffixes, "-cs:a=b" gives the name "cs" and
        // the value "a=b".
        uint32_t end = rest.find_first_of(suffixes.c_str(), 0, suffixes.size());
        nbuffer name = rest.substr(0, end);
        // With a known-names list, "/usr/x" yields the unlisted name "usr/x" and stays a pattern;
        // without one, it becomes a switch.
        if (e.raw[0] == '/' && !is_known(name)) {
            arguments.push_back(i);
            continue;
        }
        e.name = name;
        e.name.make_own();
        if (end != npos) {
            e.value = rest.substr(end + 1);
            e.value.make_own();
        }
        is_switch[i] = true;
        ++switch_count;
    }
    return !entries.empty() && !prefixes.empty();
}

uint32_t CommandLine::FindSwitch(const nbuffer& name, uint32_t n) const {
    if (name.empty())
        return npos;
    for (uint32_t i = first; i < entries.size(); ++i)
        if (is_switch[i] && equals_nocase(entries[i].name, name) && n-- == 0)
            return i;
    return npos;
}

uint32_t CommandLine::FindSwitchExact(const nbuffer& name, uint32_t n) const {
    if (name.empty())
        return npos;
    for (uint32_t i = first; i < entries.size(); ++i)
        if (is_switch[i] && entries[i].name == name && n-- == 0)
            return i;
    return npos;
}

nbuffer CommandLine::GetValue(const nbuffer& name, uint32_t n) const {
    uint32_t i = FindSwitch(name, n);
    // A switch given without a value also yields an empty buffer; HasSwitch tells the two cases
    // apart.
    return i == npos ? nbuffer() : entries[i].value;
}

uint32_t CommandLine::FindUnknownSwitch() const {
    for (uint32_t i = first; i < entries.size(); ++i)
        if (is_switch[i] && entries[i].raw.size() > 1 && !is_known(entries[i].name))
            return i;
    return npos;
}

void CommandLine::RenameSwitch(const nbuffer& from, const nbuffer& to) {
    for (uint32_t i = first; i < entries.size(); ++i)
        if (is_switch[i] && equals_nocase(entries[i].name, from)) {
            // Only the name changes: `raw` keeps the spelling received, and later lookups must use
            // `to`.
            entries[i].name = to;
            entries[i].name.make_own();
        }
}

uint32_t CommandLine::GetArgumentCount() const {
    return uint32_t(arguments.size());
}

nbuffer CommandLine::GetArgument(uint32_t n) const {
    // Goes through `arguments`, so `n` counts patterns only and is not an entry index.
    return n < arguments.size() ? entries[arguments[n]].raw : nbuffer();
}

} // namespace Vell
