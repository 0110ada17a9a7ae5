// Each folder's rules are read once and kept for the run, linked to the nearest folder above
// that has rules of its own, up to the top of its work tree (or "/" outside one).
#include "fs/walk_filter.h"

#include "fs/git_places.h"
#include "fs/ignore_rules.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Vell {

namespace {

// The whole text of a regular file; empty when there is none. With `no_link` a link is not
// followed, as git reads the ignore files inside a work tree.
std::string file_text(const std::string& path, bool no_link) {
    std::string text;
    if (path.empty())
        return text;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (no_link ? O_NOFOLLOW : 0));
    if (fd < 0)
        return text;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char buf[16384];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) != 0)
            if (n > 0)
                text.append(buf, size_t(n));
            else if (errno != EINTR)
                break;
    }
    close(fd);
    return text;
}

std::string parent_of(const std::string& dir) {
    size_t cut = dir.rfind('/', dir.size() - 2);
    return dir.substr(0, cut + 1);
}

std::string as_string(const nbuffer& b) {
    return std::string(b.c_str(), b.size());
}

} // namespace

struct CWalkFilter::Folder {
    std::string path;           // full, ending in "/"
    const Folder* up = nullptr; // the nearest folder above with rules, or the top
    bool top = false;           // the top of a work tree, or "/" outside one
    bool work_tree = false;
    CIgnoreRules rules;     // its .gitignore (in a work tree), then its .ignore
    CIgnoreRules top_rules; // at a work tree's top: the excludes file, then info/exclude
};

CWalkFilter::CWalkFilter(bool ignore_files, const std::vector<nbuffer>& globs, const nbuffer& base)
    : ignore_files(ignore_files), excludes(std::make_unique<CIgnoreRules>()),
      base(as_string(base)) {
    for (const nbuffer& g : globs)
        excludes->AddGlob(std::string_view(g.c_str(), g.size()));
}

CWalkFilter::~CWalkFilter() = default;

const CWalkFilter::Folder& CWalkFilter::folder(const std::string& dir_path) const {
    CMutexLock guard(lock);
    // The folders not read yet, from `dir_path` up to one that was or to a top.
    std::vector<std::string> unread;
    const Folder* known = nullptr;
    for (std::string d = dir_path;; d = parent_of(d)) {
        auto it = folders.find(d);
        if (it != folders.end()) {
            known = it->second.get();
            break;
        }
        unread.push_back(d);
        if (d == "/" || IMPL::IsWorkTreeTop(d))
            break;
    }
    for (auto d = unread.rbegin(); d != unread.rend(); ++d) {
        auto f = std::make_unique<Folder>();
        f->path = *d;
        f->top = !known;
        f->work_tree = known ? known->work_tree : IMPL::IsWorkTreeTop(*d);
        if (known)
            f->up = !known->rules.empty() || known->top ? known : known->up;
        if (f->work_tree)
            f->rules.AddFile(file_text(*d + ".gitignore", true));
        f->rules.AddFile(file_text(*d + ".ignore", true));
        if (f->top && f->work_tree) {
            f->top_rules.AddFile(file_text(IMPL::ExcludesFile(*d), false));
            f->top_rules.AddFile(file_text(IMPL::InfoExcludeFile(*d), false));
        }
        known = f.get();
        folders.emplace(*d, std::move(f));
    }
    return *known;
}

bool CWalkFilter::skips(const std::string& dir_path, const std::string& name, bool is_dir) const {
    const std::string full = dir_path + name;
    if (!excludes->empty()) {
        CIgnoreRules::Verdict v =
            full.compare(0, base.size(), base) == 0
                ? excludes->Match(std::string_view(full).substr(base.size()), is_dir)
                : excludes->MatchName(name, is_dir);
        if (v == CIgnoreRules::Verdict::ignored)
            return true;
    }
    if (!ignore_files)
        return false;
    for (const Folder* f = &folder(dir_path); f; f = f->up) {
        const std::string_view path = std::string_view(full).substr(f->path.size());
        CIgnoreRules::Verdict v = f->rules.Match(path, is_dir);
        if (v == CIgnoreRules::Verdict::none && f->top)
            v = f->top_rules.Match(path, is_dir);
        if (v != CIgnoreRules::Verdict::none)
            return v == CIgnoreRules::Verdict::ignored;
    }
    return false;
}

bool CWalkFilter::Skips(const nbuffer& dir_path, const nbuffer& name, bool is_dir) const {
    return skips(as_string(dir_path), as_string(name), is_dir);
}

bool CWalkFilter::SkipsPath(const nbuffer& top, const nbuffer& full_path) const {
    const std::string full = as_string(full_path);
    const std::string from = as_string(top);
    size_t start = full.compare(0, from.size(), from) == 0 ? from.size() : full.rfind('/') + 1;
    for (size_t slash; (slash = full.find('/', start)) != std::string::npos; start = slash + 1)
        if (skips(full.substr(0, start), full.substr(start, slash - start), true))
            return true;
    return skips(full.substr(0, start), full.substr(start), false);
}

} // namespace Vell
