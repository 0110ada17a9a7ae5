// CDir walks: a pattern's directory part, one directory's matching entries in byte order, the
// post-order list of sub-directories, and the files of each listed directory.
#include "fs/dir.h"
#include "fs/wildcard.h"

#include "runtime/exceptions.h"
#include "runtime/text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace Vell {

namespace {

enum class Kind { directory, file, other };

struct Entry {
    nbuffer name;
    Kind kind;
};

// One directory's matching entries, and which step of listing it failed, if any.
struct Listing {
    std::vector<Entry> entries;
    enum Step { ok, opening, reading, closing } failed = ok;
    int error = 0;
};

bool byte_less(const Entry& a, const Entry& b) {
    uint32_t n = std::min(a.name.size(), b.name.size());
    int c = n ? std::memcmp(a.name.c_str(), b.name.c_str(), n) : 0;
    return c != 0 ? c < 0 : a.name.size() < b.name.size();
}

// A real directory is a directory; a regular file or a link to one is a file; everything
// else (links to directories, FIFOs, devices, sockets, vanished entries) is neither.
Kind kind_of(int dir_fd, const dirent* e) {
    struct stat st;
    switch (e->d_type) {
    case DT_DIR:
        return Kind::directory;
    case DT_REG:
        return Kind::file;
    case DT_LNK:
        return fstatat(dir_fd, e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode) ? Kind::file
                                                                              : Kind::other;
    case DT_UNKNOWN:
        if (fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return Kind::other;
        if (S_ISDIR(st.st_mode))
            return Kind::directory;
        if (S_ISLNK(st.st_mode) && fstatat(dir_fd, e->d_name, &st, 0) != 0)
            return Kind::other;
        return S_ISREG(st.st_mode) ? Kind::file : Kind::other;
    default:
        return Kind::other;
    }
}

// The entries of `dir` (ending in "/") whose names match `pattern`, dot entries included,
// sorted by the bytes of their names. Nothing is opened but the directory itself.
Listing list_dir(const nbuffer& dir, const nbuffer& pattern) {
    Listing out;
    DIR* d = opendir(dir.terminated().c_str());
    if (!d) {
        out.failed = Listing::opening;
        out.error = errno;
        return out;
    }
    int fd = dirfd(d);
    while (true) {
        errno = 0;
        const dirent* e = readdir(d);
        if (!e) {
            if (errno != 0) {
                out.failed = Listing::reading;
                out.error = errno;
            }
            break;
        }
        uint32_t len = uint32_t(std::strlen(e->d_name));
        if (IMPL::MatchWildcard(pattern, e->d_name, len))
            out.entries.push_back(Entry{nbuffer(e->d_name, len), kind_of(fd, e)});
    }
    if (closedir(d) != 0 && out.failed == Listing::ok) {
        out.failed = Listing::closing;
        out.error = errno;
    }
    std::sort(out.entries.begin(), out.entries.end(), byte_less);
    return out;
}

bool is_dot_entry(const nbuffer& name) {
    return name.size() <= 2 && name[0] == '.' && (name.size() == 1 || name[1] == '.');
}

bool is_hidden(const nbuffer& name) {
    return name[0] == '.' && !is_dot_entry(name);
}

nbuffer without_final_separator(const nbuffer& dir) {
    return nbuffer(dir.c_str(), dir.size() - 1);
}

// The closing lines of a failed walk: the last path appended, the count, the system error.
void append_walk_failure(nbuffer& m, const char* last_label, const std::vector<nbuffer>& list,
                         const char* count_label, int error) {
    AppendLine(m, last_label, list.empty() ? nbuffer() : list.back());
    AppendLine(m, count_label, uint32_t(list.size()));
    AppendSysError(m, "  system error no       = ", "  system error desc     = ", error);
}

[[noreturn]] void throw_not_open(const char* title) {
    throw dirExp(2, nbuffer(title));
}

// Splits `pattern` (relative to `base`) into the directory it names and the name pattern
// there; an empty name pattern, or a pattern naming a directory, stands for "*".
CDir pattern_target(const CDir& base, const nbuffer& pattern, nbuffer& name_pattern) {
    name_pattern = nbuffer("*");
    if (pattern.empty())
        return base;
    nbuffer full = CDir::IsAbsolutePath(pattern) ? pattern : concat(base.GetPath(), pattern);
    nbuffer dir_part(full);
    CDir::GetPathDir(dir_part);
    nbuffer name_part(full);
    CDir::GetPathFilename(name_part);
    if (!name_part.empty())
        name_pattern = name_part;
    if (dir_part == base.GetPath())
        return base;
    CDir target(base);
    target.Open(dir_part);
    return target;
}

} // namespace

uint32_t CDir::GetAllSubDirs(std::vector<nbuffer>& list, nbuffer pattern, bool recursive,
                             bool include_hidden, bool include_dots) const {
    if (path.empty())
        throw_not_open("CDir::GetAllSubDirs - no dir opened");
    nbuffer name_pattern;
    CDir target = pattern_target(*this, pattern, name_pattern);
    target.__WalkSubDirs(list, name_pattern, recursive, include_hidden, include_dots);
    return uint32_t(list.size());
}

void CDir::__WalkSubDirs(std::vector<nbuffer>& list, const nbuffer& pattern, bool recursive,
                         bool include_hidden, bool include_dots) const {
    Listing found = list_dir(path, pattern);
    if (found.failed == Listing::opening ||
        (found.failed == Listing::ok && found.entries.empty())) {
        int error = found.failed == Listing::opening ? found.error : ENOENT;
        nbuffer m("CDir::GetAllSubDirs - error init first find\n");
        AppendLine(m, "  base dir          = ", path);
        AppendLine(m, "  dir pattern       = ", pattern);
        AppendSysError(m, "  system error no   = ", "  system error desc = ", error);
        throw dirExp(20, m);
    }
    for (const Entry& e : found.entries) {
        if (e.kind != Kind::directory)
            continue;
        bool dots = is_dot_entry(e.name);
        if (dots && !include_dots)
            continue;
        if (!include_hidden && is_hidden(e.name))
            continue;
        if (recursive && !dots)
            OpenSubDir(e.name).__WalkSubDirs(list, pattern, recursive, include_hidden,
                                             include_dots);
        list.push_back(JoinName(path, e.name));
    }
    if (found.failed == Listing::reading) {
        nbuffer m("CDir::GetAllSubDirs - error find subdirs\n");
        AppendLine(m, "  base dir              = ", path);
        AppendLine(m, "  dir pattern           = ", pattern);
        append_walk_failure(m, "  the last matched dir  = ", list,
                            "  total matched dirs    = ", found.error);
        throw dirExp(20, m);
    }
    if (found.failed == Listing::closing) {
        nbuffer m("CDir::GetAllSubDirs - error finish subdirs finding\n");
        AppendLine(m, "  base dir              = ", path);
        AppendLine(m, "  dir pattern           = ", pattern);
        append_walk_failure(m, "  the last matched file = ", list,
                            "  total matched file    = ", found.error);
        throw dirExp(20, m);
    }
}

uint32_t CDir::GetAllFiles(std::vector<nbuffer>& list, nbuffer pattern, bool recursive,
                           bool include_hidden) const {
    if (path.empty())
        throw_not_open("CDir::GetAllFiles - no dir opened");
    nbuffer name_pattern;
    CDir target = pattern_target(*this, pattern, name_pattern);
    target.__WalkFiles(list, name_pattern, recursive, include_hidden);
    return uint32_t(list.size());
}

void CDir::__WalkFiles(std::vector<nbuffer>& list, const nbuffer& pattern, bool recursive,
                       bool include_hidden) const {
    std::vector<nbuffer> dirs{without_final_separator(path)};
    if (recursive)
        __WalkSubDirs(dirs, nbuffer("*"), true, include_hidden, false);
    for (const nbuffer& dir : dirs) {
        nbuffer dir_path = ToDirPath(dir);
        if (dir.empty())
            dir_path = nbuffer("/");
        Listing found = list_dir(dir_path, pattern);
        if (found.failed == Listing::opening)
            continue; // a directory that cannot be searched holds no match
        for (const Entry& e : found.entries) {
            if (e.kind != Kind::file || (!include_hidden && is_hidden(e.name)))
                continue;
            list.push_back(JoinName(dir_path, e.name));
        }
        const char* title = found.failed == Listing::reading
                                ? "CDir::GetAllFiles - error find files\n"
                                : "CDir::GetAllFiles - error finish files finding\n";
        if (found.failed == Listing::reading || found.failed == Listing::closing) {
            nbuffer m(title);
            AppendLine(m, "  base dir              = ", path);
            AppendLine(m, "  file pattern          = ", pattern);
            append_walk_failure(m, "  the last matched file = ", list,
                                found.failed == Listing::reading ? "  total matched files   = "
                                                                 : "  total matched file    = ",
                                found.error);
            throw dirExp(19, m);
        }
    }
}

} // namespace Vell
