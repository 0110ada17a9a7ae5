// CDir walks: a pattern's directory part, one directory's matching entries in byte order, the
// post-order list of sub-directories, and the files of each listed directory.
#include "fs/backup.h"
#include "fs/dir.h"
#include "fs/journal.h"
#include "fs/walk_filter.h"
#include "fs/wildcard.h"

#include "runtime/exceptions.h"
#include "runtime/ordered_pool.h"
#include "runtime/text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/vfs.h>

namespace Vell {

namespace {

enum class Kind { directory, file, other };

struct Entry {
    nbuffer name;
    Kind kind;
    bool link; // a symbolic link (to a regular file, when the kind is file)
    std::optional<FileIdentity> identity; // the file a file entry leads to
    bool journal_beside = false;          // the folder holds a journal name for it
};

// One directory's matching entries, and which step of listing it failed, if any.
struct Listing {
    std::vector<Entry> entries;
    enum Step { ok, opening, reading, closing } failed = ok;
    int error = 0;
    bool local_times = false; // its file system stamps files from this machine's clock
    uint32_t matched = 0;     // entries matching the pattern, kept or not
};

// File systems whose change times come from this machine's clock, so that they can be compared
// with the time a run began (see SurelyUnjournaled); a network file system's server may differ.
// Their folder entries also carry the very inode number of a plain file (an overlay or a network
// file system may give another), so a listing takes a file's identity from its entry.
bool is_local_file_system(int dir_fd) {
    static const unsigned long LOCAL[] = {
        0xEF53,     // ext2, ext3, ext4
        0x58465342, // xfs
        0x9123683E, // btrfs
        0x01021994, // tmpfs
        0xF2F52010, // f2fs
    };
    struct statfs sf;
    if (fstatfs(dir_fd, &sf) != 0)
        return false;
    for (unsigned long type : LOCAL)
        if (static_cast<unsigned long>(sf.f_type) == type)
            return true;
    return false;
}

bool byte_less(const Entry& a, const Entry& b) {
    uint32_t n = std::min(a.name.size(), b.name.size());
    int c = n ? std::memcmp(a.name.c_str(), b.name.c_str(), n) : 0;
    return c != 0 ? c < 0 : a.name.size() < b.name.size();
}

// A real directory is a directory; a regular file or a link to one is a file, with the file
// it leads to; everything else (links to directories, FIFOs, devices, sockets, vanished
// entries) is neither. Without `identify` a plain file is taken on the entry's word.
// With `dir_device` (the folder's device, on a local file system) a plain file's identity is
// its entry's.
Kind kind_of(int dir_fd, const dirent* e, bool identify, const std::optional<uint64_t>& dir_device,
             bool& link, std::optional<FileIdentity>& identity) {
    struct stat st;
    link = e->d_type == DT_LNK;
    switch (e->d_type) {
    case DT_DIR:
        return Kind::directory;
    case DT_REG:
        if (identify && dir_device)
            identity = FileIdentity{*dir_device, uint64_t(e->d_ino), false, true};
        if (!identify || dir_device)
            return Kind::file;
        break;
    case DT_LNK:
    case DT_UNKNOWN:
        break;
    default:
        return Kind::other;
    }
    if (fstatat(dir_fd, e->d_name, &st, link ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
        return Kind::other;
    if (S_ISDIR(st.st_mode))
        return link ? Kind::other : Kind::directory;
    if (S_ISLNK(st.st_mode)) {
        link = true;
        if (fstatat(dir_fd, e->d_name, &st, 0) != 0)
            return Kind::other;
    }
    if (!S_ISREG(st.st_mode))
        return Kind::other;
    identity = FileIdentity::Of(st, link);
    return Kind::file;
}

// The entries of `dir` (ending in "/") whose names match `pattern`, dot entries included,
// sorted by the bytes of their names, files with their identity when `identify`. Nothing is
// opened but the directory itself.
// With `dirs_only` the entries that are surely no directory are only counted.
Listing list_dir(const nbuffer& dir, const nbuffer& pattern, bool identify,
                 bool dirs_only = false) {
    Listing out;
    DIR* d = opendir(dir.terminated().c_str());
    if (!d) {
        out.failed = Listing::opening;
        out.error = errno;
        return out;
    }
    int fd = dirfd(d);
    out.local_times = identify && is_local_file_system(fd);
    std::optional<uint64_t> device;
    struct stat dir_st;
    if (out.local_times && fstat(fd, &dir_st) == 0)
        device = uint64_t(dir_st.st_dev);
    std::vector<nbuffer> journals;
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
        if (!dirs_only && IsJournalName(e->d_name, len))
            journals.push_back(nbuffer(e->d_name, len));
        if (!IMPL::MatchWildcard(pattern, e->d_name, len))
            continue;
        ++out.matched;
        if (dirs_only && e->d_type != DT_DIR && e->d_type != DT_UNKNOWN)
            continue;
        bool link = false;
        std::optional<FileIdentity> identity;
        Kind kind = kind_of(fd, e, identify, device, link, identity);
        out.entries.push_back(Entry{nbuffer(e->d_name, len), kind, link, identity});
    }
    for (const nbuffer& j : journals) {
        nbuffer file = JournaledFile(j);
        for (Entry& entry : out.entries)
            if (entry.name == file)
                entry.journal_beside = true;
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

// Names of version-control metadata: a walk never enters them nor lists them as files.
bool is_vcs_name(const nbuffer& name) {
    static const char* const NAMES[] = {".git", ".hg", ".svn"};
    for (const char* n : NAMES)
        if (name == wrap(n))
            return true;
    return false;
}

const nbuffer& path_of(const nbuffer& p) {
    return p;
}
const nbuffer& path_of(const FoundFile& f) {
    return f.path;
}

// The closing lines of a failed walk: the last path appended, the count, the system error.
template <class List>
void append_walk_failure(nbuffer& m, const char* last_label, const List& list,
                         const char* count_label, int error) {
    AppendLine(m, last_label, list.empty() ? nbuffer() : path_of(list.back()));
    AppendLine(m, count_label, uint32_t(list.size()));
    AppendSysError(m, "  system error no       = ", "  system error desc     = ", error);
}

// True when some component of `path` is version-control metadata.
bool in_vcs_area(const nbuffer& path) {
    uint32_t start = 0;
    while (start <= path.size()) {
        uint32_t end = path.find('/', start);
        if (end == npos)
            end = path.size();
        if (is_vcs_name(path.substr(start, end - start)))
            return true;
        start = end + 1;
    }
    return false;
}

// The entry `name` of `dir_path`, looked up directly; one that cannot be examined is of no
// kind, and `missing` says so.
Entry probe(const nbuffer& dir_path, const nbuffer& name, bool* missing = nullptr) {
    nbuffer full = concat(dir_path, name);
    struct stat st;
    Entry e{name, Kind::other, false, std::nullopt};
    if (missing)
        *missing = false;
    if (lstat(full.c_str(), &st) != 0) {
        if (missing)
            *missing = true;
        return e;
    }
    e.link = S_ISLNK(st.st_mode);
    if (e.link && stat(full.c_str(), &st) != 0)
        return e;
    e.kind = S_ISDIR(st.st_mode)   ? (e.link ? Kind::other : Kind::directory)
             : S_ISREG(st.st_mode) ? Kind::file
                                   : Kind::other;
    if (e.kind == Kind::file)
        e.identity = FileIdentity::Of(st, e.link);
    return e;
}

// The real location of the folder a pattern walks, resolved on first need: a link found in
// the walk counts only when its target lies inside it.
class CTreeBounds {
public:
    explicit CTreeBounds(const nbuffer& dir_path) : dir_path(dir_path) {}

    bool Holds(const nbuffer& link_dir, const nbuffer& link_name) {
        if (!resolved) {
            resolved = true;
            real_root = real_path(dir_path);
            if (!real_root.empty() && real_root[real_root.size() - 1] != '/')
                real_root.push_back('/');
        }
        nbuffer target = real_path(concat(link_dir, link_name));
        return !real_root.empty() && target.size() > real_root.size() &&
               std::memcmp(target.c_str(), real_root.c_str(), real_root.size()) == 0;
    }

private:
    // The path with every link resolved, or empty when it cannot be resolved.
    static nbuffer real_path(const nbuffer& p) {
        std::unique_ptr<char, void (*)(void*)> real(realpath(p.c_str(), nullptr), std::free);
        return real ? nbuffer(real.get()) : nbuffer();
    }

    nbuffer dir_path;
    nbuffer real_root;
    bool resolved = false;
};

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

namespace {

// A directory being walked: its matching entries and the next one to look at.
struct Level {
    CDir dir;
    Listing found;
    size_t next = 0;
};

Listing list_sub_dirs(const nbuffer& dir_path, const nbuffer& pattern) {
    Listing found = list_dir(dir_path, pattern, false, true);
    if (found.failed == Listing::opening || (found.failed == Listing::ok && found.matched == 0)) {
        int error = found.failed == Listing::opening ? found.error : ENOENT;
        nbuffer m("CDir::GetAllSubDirs - error init first find\n");
        AppendLine(m, "  base dir          = ", dir_path);
        AppendLine(m, "  dir pattern       = ", pattern);
        AppendSysError(m, "  system error no   = ", "  system error desc = ", error);
        throw dirExp(20, m);
    }
    return found;
}

void check_listed_to_end(const Level& level, const nbuffer& pattern,
                         const std::vector<nbuffer>& list) {
    const Listing& found = level.found;
    if (found.failed == Listing::reading) {
        nbuffer m("CDir::GetAllSubDirs - error find subdirs\n");
        AppendLine(m, "  base dir              = ", level.dir.GetPath());
        AppendLine(m, "  dir pattern           = ", pattern);
        append_walk_failure(m, "  the last matched dir  = ", list,
                            "  total matched dirs    = ", found.error);
        throw dirExp(20, m);
    }
    if (found.failed == Listing::closing) {
        nbuffer m("CDir::GetAllSubDirs - error finish subdirs finding\n");
        AppendLine(m, "  base dir              = ", level.dir.GetPath());
        AppendLine(m, "  dir pattern           = ", pattern);
        append_walk_failure(m, "  the last matched file = ", list,
                            "  total matched file    = ", found.error);
        throw dirExp(20, m);
    }
}

} // namespace

// Depth first with an explicit stack of levels, so a tree of any depth needs no call stack.
void CDir::__WalkSubDirs(std::vector<nbuffer>& list, const nbuffer& pattern, bool recursive,
                         bool include_hidden, bool include_dots, const CWalkFilter* filter) const {
    std::vector<Level> levels;
    levels.push_back(Level{*this, list_sub_dirs(path, pattern)});
    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.next == level.found.entries.size()) {
            check_listed_to_end(level, pattern, list);
            levels.pop_back();
            if (!levels.empty()) {
                const Level& parent = levels.back();
                list.push_back(
                    JoinName(parent.dir.path, parent.found.entries[parent.next - 1].name));
            }
            continue;
        }
        const Entry& e = level.found.entries[level.next++];
        if (e.kind != Kind::directory || is_vcs_name(e.name))
            continue;
        bool dots = is_dot_entry(e.name);
        if (dots && !include_dots)
            continue;
        if (!include_hidden && is_hidden(e.name))
            continue;
        if (filter && !dots && filter->Skips(level.dir.path, e.name, true))
            continue;
        if (recursive && !dots) {
            CDir sub = level.dir.OpenSubDir(e.name);
            Listing found = list_sub_dirs(sub.path, pattern);
            levels.push_back(Level{std::move(sub), std::move(found)});
            continue;
        }
        list.push_back(JoinName(level.dir.path, e.name));
    }
}

uint32_t CDir::GetAllFiles(std::vector<nbuffer>& list, nbuffer pattern, bool recursive,
                           bool include_hidden) const {
    std::vector<FoundFile> found;
    found.reserve(list.size());
    for (nbuffer& p : list)
        found.push_back(FoundFile{std::move(p), false, std::nullopt});
    list.clear();
    auto hand_back = [&] {
        for (FoundFile& f : found)
            list.push_back(std::move(f.path));
    };
    try {
        FindFiles(found, std::move(pattern), recursive, include_hidden);
    } catch (...) {
        hand_back();
        throw;
    }
    hand_back();
    return uint32_t(list.size());
}

void CDir::FindListed(std::vector<FoundFile>& list, const nbuffer& name,
                      const CWalkFilter* filter) const {
    if (in_vcs_area(name))
        return;
    nbuffer full = IsAbsolutePath(name) ? name : concat(path, name);
    ConvToFullPath(full);
    if (filter && filter->SkipsPath(path, full))
        return;
    uint32_t cut = full.find_last_of("/", npos, 1) + 1;
    nbuffer dir_path(full.c_str(), cut);
    nbuffer entry(full.c_str() + cut, full.size() - cut);
    bool missing = false;
    Entry e = probe(dir_path, entry, &missing);
    if (missing || (e.kind == Kind::file && (!e.link || CTreeBounds(path).Holds(dir_path, entry))))
        list.push_back(FoundFile{std::move(full), false, e.identity});
}

uint32_t CDir::FindFiles(std::vector<FoundFile>& list, nbuffer pattern, bool recursive,
                         bool include_hidden, uint32_t threads, const CWalkFilter* filter) const {
    if (path.empty())
        throw_not_open("CDir::GetAllFiles - no dir opened");
    nbuffer name_pattern;
    CDir target = pattern_target(*this, pattern, name_pattern);
    target.__WalkFiles(list, name_pattern, recursive, include_hidden, threads, filter);
    return uint32_t(list.size());
}

namespace {

// The files of one folder of a walk, and how its listing ended.
struct FolderFiles {
    std::vector<FoundFile> files;
    Listing::Step failed = Listing::ok;
    int error = 0;
};

// Searches the folders of a walk for files: each on its own, so that folders can be searched
// on several threads at once.
class CFolderSearch {
public:
    CFolderSearch(const nbuffer& root, const nbuffer& pattern, bool include_hidden,
                  const CWalkFilter* filter)
        : root(root), pattern(pattern), literal(!IMPL::HasWildcards(pattern)),
          include_hidden(include_hidden), filter(filter) {}

    // The files of `dir` (the `index`th folder of the walk, the pattern's own folder first),
    // checked against `bounds` when they are links.
    FolderFiles Search(const nbuffer& dir, size_t index, CTreeBounds& bounds) const {
        FolderFiles out;
        nbuffer dir_path = dir.empty() ? nbuffer("/") : CDir::ToDirPath(dir);
        if (literal) {
            // A name without wildcards is looked up, not searched for among its neighbours.
            Entry e = probe(dir_path, pattern);
            bool named = index == 0;
            if (e.kind == Kind::file && (include_hidden || !is_hidden(e.name)) &&
                (named || (!is_vcs_name(e.name) && (!e.link || bounds.Holds(dir_path, e.name)) &&
                           !skipped(dir_path, e.name))))
                out.files.push_back(FoundFile{CDir::JoinName(dir_path, e.name), named, e.identity});
            return out;
        }
        Listing found = list_dir(dir_path, pattern, true);
        if (found.failed == Listing::opening)
            return out; // a directory that cannot be searched holds no match
        for (const Entry& e : found.entries) {
            if (e.kind != Kind::file || (!include_hidden && is_hidden(e.name)) ||
                is_vcs_name(e.name) || IsBackupLeftoverName(e.name.c_str(), e.name.size()) ||
                (e.link && !bounds.Holds(dir_path, e.name)) || skipped(dir_path, e.name))
                continue;
            // A listing read to the end saw every journal name of the folder; the times of
            // its files are then compared with the run's own clock.
            out.files.push_back(
                FoundFile{CDir::JoinName(dir_path, e.name), false, e.identity,
                          found.failed == Listing::ok && found.local_times && !e.journal_beside});
        }
        out.failed = found.failed;
        out.error = found.error;
        return out;
    }

    // Appends what Search found to `list`, in walk order; a listing that failed part-way
    // throws once its files are in.
    void Append(std::vector<FoundFile>& list, FolderFiles& found) const {
        for (FoundFile& f : found.files)
            list.push_back(std::move(f));
        if (found.failed != Listing::reading && found.failed != Listing::closing)
            return;
        const bool reading = found.failed == Listing::reading;
        nbuffer m(reading ? "CDir::GetAllFiles - error find files\n"
                          : "CDir::GetAllFiles - error finish files finding\n");
        AppendLine(m, "  base dir              = ", root);
        AppendLine(m, "  file pattern          = ", pattern);
        append_walk_failure(
            m, "  the last matched file = ", list,
            reading ? "  total matched files   = " : "  total matched file    = ", found.error);
        throw dirExp(19, m);
    }

private:
    bool skipped(const nbuffer& dir_path, const nbuffer& name) const {
        return filter && filter->Skips(dir_path, name, false);
    }

    const nbuffer& root;
    const nbuffer& pattern;
    const bool literal;
    const bool include_hidden;
    const CWalkFilter* filter;
};

// The folders searched on a pool of threads, each thread with its own bounds (resolved on its
// first link), the results appended in walk order.
class CParallelSearch : public TOrderedWork {
public:
    CParallelSearch(const CFolderSearch& search, const std::vector<nbuffer>& dirs,
                    const nbuffer& root, uint32_t threads, std::vector<FoundFile>& list)
        : search(search), dirs(dirs), found(dirs.size()), list(list) {
        for (uint32_t w = 0; w < threads; ++w)
            bounds.emplace_back(root);
    }
    void StartWorker(uint32_t) override {}
    void Do(uint32_t worker, uint32_t i) override {
        found[i] = search.Search(dirs[i], i, bounds[worker]);
    }
    void EndWorker(uint32_t) override {}
    void Deliver(uint32_t i) override { search.Append(list, found[i]); }
    bool StopRequested() override { return false; }

private:
    const CFolderSearch& search;
    const std::vector<nbuffer>& dirs;
    std::vector<FolderFiles> found;
    std::vector<CTreeBounds> bounds;
    std::vector<FoundFile>& list;
};

} // namespace

void CDir::__WalkFiles(std::vector<FoundFile>& list, const nbuffer& pattern, bool recursive,
                       bool include_hidden, uint32_t threads, const CWalkFilter* filter) const {
    std::vector<nbuffer> dirs{without_final_separator(path)};
    if (recursive)
        __WalkSubDirs(dirs, nbuffer("*"), true, include_hidden, false, filter);
    const CFolderSearch search(path, pattern, include_hidden, filter);
    // A folder of a few hundred files is searched about as fast as a thread is started, so a
    // thread pays only for a good number of them.
    constexpr size_t FOLDERS_PER_THREAD = 16;
    threads = uint32_t(std::min<size_t>(threads, dirs.size() / FOLDERS_PER_THREAD));
    if (threads > 1) {
        CParallelSearch work(search, dirs, path, threads, list);
        COrderedPool::Run(work, uint32_t(dirs.size()), threads);
        return;
    }
    CTreeBounds bounds(path);
    for (size_t i = 0; i < dirs.size(); ++i) {
        FolderFiles found = search.Search(dirs[i], i, bounds);
        search.Append(list, found);
    }
}

} // namespace Vell
