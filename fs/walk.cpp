// CDir walks: a pattern's directory part, one directory's matching entries in byte order, the
// post-order list of sub-directories, and the files of each listed directory.
#include "fs/backup.h"
#include "fs/dir.h"
#include "fs/folder.h"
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
#include <map>
#include <memory>
#include <string>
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

// The entries of the folder open as `fd` (taken over, closed here) whose names match `pattern`,
// dot entries included, sorted by the bytes of their names, files with their identity when
// `identify`. Nothing is opened but the folder itself. A folder that is not open (-1, errno
// set) fails at opening.
// With `dirs_only` the entries that are surely no directory are only counted.
Listing list_dir(CFd fd, const nbuffer& pattern, bool identify, bool dirs_only = false) {
    Listing out;
    DIR* d = fd ? fdopendir(fd.Get()) : nullptr;
    if (!d) {
        out.failed = Listing::opening;
        out.error = errno;
        return out;
    }
    fd.Release();
    out.local_times = identify && is_local_file_system(dirfd(d));
    std::optional<uint64_t> device;
    struct stat dir_st;
    if (out.local_times && fstat(dirfd(d), &dir_st) == 0)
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
        Kind kind = kind_of(dirfd(d), e, identify, device, link, identity);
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

// The same for the folder `dir` (ending in "/"), opened by its path.
Listing list_dir(const nbuffer& dir, const nbuffer& pattern, bool identify,
                 bool dirs_only = false) {
    return list_dir(CFd(open(dir.terminated().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
                    pattern, identify, dirs_only);
}

bool is_dot_entry(const nbuffer& name) {
    return name.size() <= 2 && name[0] == '.' && (name.size() == 1 || name[1] == '.');
}

bool is_hidden(const nbuffer& name) {
    return name[0] == '.' && !is_dot_entry(name);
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

// The entry `name` of the folder open as `dir`, looked up directly; one that cannot be
// examined is of no kind, and `missing` says so.
Entry probe(int dir, const nbuffer& name, bool* missing = nullptr) {
    nbuffer n(name.c_str(), name.size());
    struct stat st;
    Entry e{name, Kind::other, false, std::nullopt};
    if (missing)
        *missing = false;
    if (fstatat(dir, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (missing)
            *missing = true;
        return e;
    }
    e.link = S_ISLNK(st.st_mode);
    if (e.link && fstatat(dir, n.c_str(), &st, 0) != 0)
        return e;
    e.kind = S_ISDIR(st.st_mode)   ? (e.link ? Kind::other : Kind::directory)
             : S_ISREG(st.st_mode) ? Kind::file
                                   : Kind::other;
    if (e.kind == Kind::file)
        e.identity = FileIdentity::Of(st, e.link);
    return e;
}

// True when the link `name` in the folder open as `dir` leads inside the walked folder
// `root`: judged on what the link reaches when it is opened, not on its text.
bool link_inside(int dir, const nbuffer& name, const CFolder& root) {
    nbuffer n(name.c_str(), name.size());
    CFd target(openat(dir, n.c_str(), O_PATH | O_CLOEXEC));
    return target && root.Holds(target.Get());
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
                         bool include_hidden, bool include_dots) const {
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
        found.push_back(FoundFile{std::move(p), false, std::nullopt, false, nullptr, nbuffer()});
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

namespace {

// The error of a sub-folder a walk could not enter, as GetAllSubDirs reports it.
[[noreturn]] void throw_unentered(const nbuffer& dir_path, int error) {
    nbuffer m("CDir::GetAllSubDirs - error init first find\n");
    AppendLine(m, "  base dir          = ", dir_path);
    AppendLine(m, "  dir pattern       = ", nbuffer("*"));
    AppendSysError(m, "  system error no   = ", "  system error desc = ", error);
    throw dirExp(20, m);
}

// A folder of a walk being listed for sub-folders: its entries and the next one to look at.
struct FolderLevel {
    FolderRef folder;
    Listing found;
    size_t next = 0;
};

// Appends to `dirs` every real sub-folder below `root`, each folder's descendants before
// itself, siblings in byte order; each is entered through its parent's descriptor, never
// through a link. One that cannot be entered or listed goes to `unentered` (or, without it,
// throws code 20) and the walk goes on with the next.
void walk_folders(const FolderRef& root, bool include_hidden, const CWalkFilter* filter,
                  std::vector<FolderRef>& dirs, std::vector<UnenteredFolder>* unentered) {
    auto enter = [&](const FolderRef& folder, std::vector<FolderLevel>& levels) {
        Listing found = list_dir(folder->OpenForListing(), nbuffer("*"), false, true);
        if (found.failed == Listing::ok) {
            levels.push_back(FolderLevel{folder, std::move(found)});
            return true;
        }
        if (!unentered)
            throw_unentered(folder->Path(), found.error);
        unentered->push_back(UnenteredFolder{folder->Path(), found.error});
        return false;
    };
    std::vector<FolderLevel> levels;
    if (!enter(root, levels))
        return;
    while (!levels.empty()) {
        FolderLevel& level = levels.back();
        if (level.next == level.found.entries.size()) {
            FolderRef done = std::move(level.folder);
            levels.pop_back();
            if (!levels.empty())
                dirs.push_back(std::move(done));
            continue;
        }
        const Entry& e = level.found.entries[level.next++];
        if (e.kind != Kind::directory || is_vcs_name(e.name) || is_dot_entry(e.name) ||
            (!include_hidden && is_hidden(e.name)) ||
            (filter && filter->Skips(level.folder->Path(), e.name, true)))
            continue;
        FolderRef sub = CFolder::OpenSub(level.folder, e.name);
        if (!sub) {
            const int error = errno;
            nbuffer at = CDir::JoinName(level.folder->Path(), e.name);
            at.push_back('/');
            if (!unentered)
                throw_unentered(at, error);
            unentered->push_back(UnenteredFolder{std::move(at), error});
            continue;
        }
        enter(sub, levels);
    }
}

} // namespace

CListedFiles::CListedFiles(const CDir& base, const CWalkFilter* filter)
    : base(base.GetPath()), filter(filter) {}

CListedFiles::~CListedFiles() = default;

// Each folder of the name is entered from the one before it: a link there is followed only
// when it leads inside the base folder, and the folders reached are kept for the names after.
void CListedFiles::Find(std::vector<FoundFile>& list, const nbuffer& name) {
    if (in_vcs_area(name))
        return;
    nbuffer full = CDir::IsAbsolutePath(name) ? name : concat(base, name);
    CDir::ConvToFullPath(full);
    // Lexically outside the base folder (through "..", or absolute): as a link leading out.
    if (full.size() <= base.size() || std::memcmp(full.c_str(), base.c_str(), base.size()) != 0)
        return;
    if (filter && filter->SkipsPath(base, full))
        return;
    if (!root && !(root = CFolder::OpenRoot(base)))
        return;
    uint32_t cut = full.find_last_of("/", npos, 1) + 1;
    FolderRef folder = root;
    for (uint32_t at = base.size(); at < cut;) {
        uint32_t end = full.find('/', at);
        const std::string so_far(full.c_str(), end + 1);
        auto known = folders.find(so_far);
        if (known != folders.end()) {
            folder = known->second;
        } else {
            FolderRef sub = CFolder::OpenSub(folder, nbuffer(full.c_str() + at, end - at), true);
            if (!sub) {
                // Missing: left for the read to report; anything else, as the walks do.
                if (errno == ENOENT) {
                    nbuffer rest(full.c_str() + at, full.size() - at);
                    list.push_back(
                        FoundFile{std::move(full), false, std::nullopt, false, folder, rest});
                }
                return;
            }
            folder = folders.emplace(so_far, std::move(sub)).first->second;
        }
        at = end + 1;
    }
    nbuffer entry(full.c_str() + cut, full.size() - cut);
    CFolder::CLease dir = folder->Hold();
    if (!dir)
        return;
    bool missing = false;
    Entry e = probe(dir.Get(), entry, &missing);
    if (missing ||
        (e.kind == Kind::file && (!e.link || link_inside(dir.Get(), entry, folder->Root()))))
        list.push_back(
            FoundFile{std::move(full), false, e.identity, false, folder, std::move(entry)});
}

uint32_t CDir::FindFiles(std::vector<FoundFile>& list, nbuffer pattern, bool recursive,
                         bool include_hidden, uint32_t threads, const CWalkFilter* filter,
                         std::vector<UnenteredFolder>* unentered) const {
    if (path.empty())
        throw_not_open("CDir::GetAllFiles - no dir opened");
    nbuffer name_pattern;
    CDir target = pattern_target(*this, pattern, name_pattern);
    target.__WalkFiles(list, name_pattern, recursive, include_hidden, threads, filter, unentered);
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
        : root(root), pattern(pattern), literal(!HasWildcards(pattern)),
          include_hidden(include_hidden), filter(filter) {}

    // The files of `dir` (the `index`th folder of the walk, the pattern's own folder first),
    // a link only when it leads inside the walk's root.
    FolderFiles Search(const FolderRef& dir, size_t index) const {
        FolderFiles out;
        const CFolder& top = dir->Root();
        CFolder::CLease fd = dir->Hold();
        if (literal) {
            // A name without wildcards is looked up, not searched for among its neighbours.
            if (!fd)
                return out;
            Entry e = probe(fd.Get(), pattern);
            bool named = index == 0;
            if (e.kind == Kind::file && (include_hidden || !is_hidden(e.name)) &&
                (named ||
                 (!is_vcs_name(e.name) && (!e.link || link_inside(fd.Get(), e.name, top)) &&
                  !skipped(dir->Path(), e.name))))
                out.files.push_back(FoundFile{CDir::JoinName(dir->Path(), e.name), named,
                                              e.identity, false, dir, e.name});
            return out;
        }
        Listing found = list_dir(fd ? dir->OpenForListing() : CFd(), pattern, true);
        if (found.failed == Listing::opening)
            return out; // a directory that cannot be searched holds no match
        const nbuffer dir_path = dir->Path();
        for (const Entry& e : found.entries) {
            if (e.kind != Kind::file || (!include_hidden && is_hidden(e.name)) ||
                is_vcs_name(e.name) || IsBackupLeftoverName(e.name.c_str(), e.name.size()) ||
                (e.link && !link_inside(fd.Get(), e.name, top)) || skipped(dir_path, e.name))
                continue;
            // A listing read to the end saw every journal name of the folder; the times of
            // its files are then compared with the run's own clock.
            out.files.push_back(
                FoundFile{CDir::JoinName(dir_path, e.name), false, e.identity,
                          found.failed == Listing::ok && found.local_times && !e.journal_beside,
                          dir, e.name});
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

// The folders searched on a pool of threads, the results appended in walk order.
class CParallelSearch : public TOrderedWork {
public:
    CParallelSearch(const CFolderSearch& search, const std::vector<FolderRef>& dirs,
                    std::vector<FoundFile>& list)
        : search(search), dirs(dirs), found(dirs.size()), list(list) {}
    void StartWorker(uint32_t) override {}
    void Do(uint32_t, uint32_t i) override { found[i] = search.Search(dirs[i], i); }
    void EndWorker(uint32_t) override {}
    void Deliver(uint32_t i) override { search.Append(list, found[i]); }
    bool StopRequested() override { return false; }

private:
    const CFolderSearch& search;
    const std::vector<FolderRef>& dirs;
    std::vector<FolderFiles> found;
    std::vector<FoundFile>& list;
};

} // namespace

void CDir::__WalkFiles(std::vector<FoundFile>& list, const nbuffer& pattern, bool recursive,
                       bool include_hidden, uint32_t threads, const CWalkFilter* filter,
                       std::vector<UnenteredFolder>* unentered) const {
    FolderRef root = CFolder::OpenRoot(path);
    if (!root) {
        // Gone since it was found: it holds no match, and a walk below it cannot begin.
        const int error = errno;
        if (recursive && !unentered)
            throw_unentered(path, error);
        if (recursive)
            unentered->push_back(UnenteredFolder{path, error});
        return;
    }
    std::vector<FolderRef> dirs{root};
    if (recursive)
        walk_folders(root, include_hidden, filter, dirs, unentered);
    const CFolderSearch search(path, pattern, include_hidden, filter);
    // A folder of a few hundred files is searched about as fast as a thread is started, so a
    // thread pays only for a good number of them.
    constexpr size_t FOLDERS_PER_THREAD = 16;
    threads = uint32_t(std::min<size_t>(threads, dirs.size() / FOLDERS_PER_THREAD));
    if (threads > 1) {
        CParallelSearch work(search, dirs, list);
        COrderedPool::Run(work, uint32_t(dirs.size()), threads);
        return;
    }
    for (size_t i = 0; i < dirs.size(); ++i) {
        FolderFiles found = search.Search(dirs[i], i);
        search.Append(list, found);
    }
}

} // namespace Vell
