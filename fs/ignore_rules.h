// Internal to fs/. CIgnoreRules: the lines of one folder's ignore files (or the -exclude globs),
// each a glob that leaves matching entries out of a walk or, after "!", takes them back in.
//
// A rule without "/" (a final "/" aside) matches an entry's name in any folder below; one with
// a "/" matches the path relative to the rules' folder. A final "/" limits a rule to folders.
// The last rule that matches decides.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Vell {

class CIgnoreRules {
public:
    enum class Verdict { none, ignored, kept };

    // Adds the rules of an ignore file's text: one per line, "#" opening a comment line,
    // trailing blanks dropped unless escaped with "\", "!" negating, "\" escaping.
    void AddFile(std::string_view text);
    // Adds one glob exactly as written (no comment, no negation, blanks kept); a leading "./"
    // anchors it to the rules' folder, as a leading "/" does.
    void AddGlob(std::string_view glob);

    // The verdict of the last rule matching `path`, relative to the rules' folder ("a/b.o").
    Verdict Match(std::string_view path, bool is_dir) const;
    // As Match for an entry outside the rules' folder: only rules without "/" can match it.
    Verdict MatchName(std::string_view name, bool is_dir) const;
    bool empty() const { return rules.empty(); }

private:
    struct Rule {
        std::string glob;     // without the "!", the final "/" and a leading "/"
        uint32_t literal = 0; // bytes before the first wildcard or "\"
        bool negated = false;
        bool dirs_only = false;
        bool anchored = false; // holds a "/": matched against the whole relative path
    };
    void add(std::string_view line, bool negatable);
    Verdict match(std::string_view path, std::string_view name, bool is_dir, bool inside) const;

    std::vector<Rule> rules;
};

} // namespace Vell
