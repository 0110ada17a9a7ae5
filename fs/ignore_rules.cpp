// Ignore-file lines as git reads them: a UTF-8 signature skipped, CR LF line ends, a glob's
// literal head compared as bytes before the matcher sees the rest.
#include "fs/ignore_rules.h"

#include "fs/ignore_glob.h"

namespace Vell {

namespace {

// Trailing spaces go unless the last one is escaped ("a\ " keeps "a\ ").
std::string_view without_trailing_spaces(std::string_view line) {
    size_t keep = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == ' ')
            continue;
        if (line[i] == '\\' && ++i == line.size())
            return line; // a lone final "\" keeps the line as it is
        keep = i + 1;
    }
    return line.substr(0, keep);
}

uint32_t literal_head(std::string_view glob) {
    size_t n = glob.find_first_of("*?[\\");
    return uint32_t(n == std::string_view::npos ? glob.size() : n);
}

} // namespace

void CIgnoreRules::AddFile(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line[0] == '#')
            continue;
        if (line.back() == '\r')
            line.remove_suffix(1);
        line = line.substr(0, line.find('\0'));
        add(without_trailing_spaces(line), true);
    }
}

void CIgnoreRules::AddGlob(std::string_view glob) {
    if (glob.substr(0, 2) != "./") {
        add(glob, false);
        return;
    }
    // "./vendor" means the one below the base folder, as "/vendor" does.
    while (glob.substr(0, 2) == "./")
        glob.remove_prefix(2);
    add(std::string("/").append(glob), false);
}

void CIgnoreRules::add(std::string_view line, bool negatable) {
    Rule r;
    if (negatable && !line.empty() && line[0] == '!') {
        r.negated = true;
        line.remove_prefix(1);
    }
    if (!line.empty() && line.back() == '/') {
        r.dirs_only = true;
        line.remove_suffix(1);
    }
    r.anchored = line.find('/') != std::string_view::npos;
    if (r.anchored && line[0] == '/')
        line.remove_prefix(1);
    if (line.empty())
        return; // matches nothing
    r.glob = std::string(line);
    r.literal = literal_head(r.glob);
    rules.push_back(std::move(r));
}

CIgnoreRules::Verdict CIgnoreRules::Match(std::string_view path, bool is_dir) const {
    size_t slash = path.rfind('/');
    return match(path, slash == std::string_view::npos ? path : path.substr(slash + 1), is_dir,
                 true);
}

CIgnoreRules::Verdict CIgnoreRules::MatchName(std::string_view name, bool is_dir) const {
    return match(name, name, is_dir, false);
}

CIgnoreRules::Verdict CIgnoreRules::match(std::string_view path, std::string_view name, bool is_dir,
                                          bool inside) const {
    for (auto r = rules.rbegin(); r != rules.rend(); ++r) {
        if (r->dirs_only && !is_dir)
            continue;
        bool hit;
        if (!r->anchored) {
            hit = r->literal == r->glob.size() ? name == r->glob
                                               : IMPL::MatchIgnoreGlob(r->glob, name, false);
        } else {
            // The literal head is compared on its own, so a "**" right after it counts as one
            // that opens the glob.
            const std::string_view head(r->glob.data(), r->literal);
            hit = inside && path.size() >= head.size() && path.substr(0, head.size()) == head &&
                  ((path.size() == head.size() && r->glob.size() == head.size()) ||
                   IMPL::MatchIgnoreGlob(std::string_view(r->glob).substr(head.size()),
                                         path.substr(head.size()), true));
        }
        if (hit)
            return r->negated ? Verdict::kept : Verdict::ignored;
    }
    return Verdict::none;
}

} // namespace Vell
