// The rewrite journal: create, seal, restore, commit; recovery of a journal left behind; the
// search for journals in a tree.
#include "fs/journal.h"

#include "fs/backup.h"
#include "fs/file_copy.h"
#include "fs/journal_body.h"
#include "fs/journal_sum.h"
#include "fs/state_folder.h"
#include "runtime/exceptions.h"
#include "runtime/text.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <string>
#include <time.h>
#include <unistd.h>

namespace Vell {

namespace {

const char SUFFIX[] = ".qln-journal";
constexpr uint32_t SUFFIX_SIZE = sizeof SUFFIX - 1;
// The body holds the changed spans' extents, and the seal comes with a checksum over the whole
// journal. Journals of older qln: extents sealed with a header checksum alone, or the whole
// original.
const char MAGIC[8] = {'Q', 'L', 'N', 'J', 'R', 'N', 'L', '3'};
const char EXTENTS_MAGIC[8] = {'Q', 'L', 'N', 'J', 'R', 'N', 'L', '2'};
const char WHOLE_MAGIC[8] = {'Q', 'L', 'N', 'J', 'R', 'N', 'L', '1'};
const char* const MAGICS[] = {MAGIC, EXTENTS_MAGIC, WHOLE_MAGIC};
constexpr uint64_t SEAL = 0x44454C4145534A51ull; // "QJSEALED"

// The on-disk header, host byte order (little-endian on every supported host).
struct Header {
    char magic[8];
    uint64_t original_size;
    uint64_t device;
    uint64_t inode;
    uint64_t new_size;
    uint64_t birth_ns; // the file's creation time, 0 where the file system keeps none
    uint64_t seal;     // 0 until the original bytes are all in
    uint64_t checksum; // over the bytes before `seal`; once sealed, those and the body's
};
// Eight fields of 8 bytes leave no padding, so the layout on disk is fixed and checksum_of reads
// no undefined bytes.
static_assert(sizeof(Header) == 64);
constexpr uint64_t DATA_AT = sizeof(Header);

// 64-bit FNV-1a over the first 48 bytes. Leaving out `seal` lets record write the header with its
// final checksum first and add the seal later without touching anything else.
uint64_t checksum_of(const Header& h) {
    const auto* p = reinterpret_cast<const uint8_t*>(&h);
    uint64_t x = 0xCBF29CE484222325ull;
    for (size_t i = 0; i < offsetof(Header, seal); ++i)
        x = (x ^ p[i]) * 0x100000001B3ull;
    return x;
}

// A reused inode number is told apart by the creation time.
uint64_t birth_of(int fd) {
    struct statx sx {};
    // The empty path with AT_EMPTY_PATH asks about the descriptor itself. The mask must be tested
    // as well, since the call can succeed without supplying a creation time.
    if (statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx) != 0 || !(sx.stx_mask & STATX_BTIME))
        return 0;
    return uint64_t(sx.stx_btime.tv_sec) * 1000000000ull + sx.stx_btime.tv_nsec;
}

std::string terminated(const nbuffer& s) {
    return std::string(s.c_str(), s.size());
}

// The sealed journal's checksum: the header's bytes before the seal, then the `body` bytes
// after the header. Read failures name the journal `what`.
uint64_t whole_sum(int j, const Header& h, uint64_t body, const nbuffer& what) {
    CJournalSum sum;
    sum.Add(&h, offsetof(Header, seal));
    if (!SumFileRange(j, DATA_AT, body, sum))
        ThrowFileError(7, "CSysFile::Read - error reading file\n", what, errno);
    return sum.Value();
}

nbuffer untrusted_text(const nbuffer& journal, const char* reason) {
    nbuffer m("CJournal::Recover - journal not trusted\n");
    AppendLine(m, "  file name  = ", journal);
    m.append("  reason     = ");
    m.append(reason);
    return m;
}

// A file of fewer bytes than a header that holds the start of one: made, never filled.
bool is_unfilled(int j, uint64_t size) {
    char head[sizeof MAGIC] = {};
    ssize_t n = pread(j, head, sizeof head, 0);
    if (n < 0 || uint64_t(n) != std::min<uint64_t>(size, sizeof head))
        return false;
    for (const char* magic : MAGICS)
        if (std::memcmp(head, magic, size_t(n)) == 0)
            return true;
    return false;
}

// Why the journal `js` describes cannot be one that this user's qln wrote for the file `fs`
// describes, or null. Anyone may compute a checksum; what proves the writer is that no one
// else could have made the journal: a regular file of one link, owned by this user or by the
// file's owner (who may write the file anyway), writable by its owner alone, on the file's own
// file system (not a mount of someone else's).
const char* distrust(const struct stat& js, const struct stat& fs) {
    if (!S_ISREG(js.st_mode))
        return "not a regular file";
    if (js.st_nlink != 1)
        return "links";
    if ((js.st_uid != geteuid() && js.st_uid != fs.st_uid) || (js.st_mode & 022))
        return "owner";
    if (js.st_dev != fs.st_dev)
        return "another device";
    return nullptr;
}

// The name in the state folder of the journal of the file with this device and inode.
std::string state_entry(uint64_t device, uint64_t inode) {
    char id[64];
    std::snprintf(id, sizeof id, "%llx-%llx", (unsigned long long)device,
                  (unsigned long long)inode);
    return std::string(id) + SUFFIX;
}

// Appends the names in the folder open as `folder` to `names`, listed through a descriptor of
// their own; false when it cannot be read to its end.
bool names_in(int folder, std::vector<std::string>& names) {
    CFd listing(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* d = listing ? fdopendir(listing.Get()) : nullptr;
    if (!d)
        return false;
    listing.Release();
    int error = 0;
    while (true) {
        errno = 0;
        const dirent* e = readdir(d);
        if (!e) {
            error = errno;
            break;
        }
        names.emplace_back(e->d_name);
    }
    closedir(d);
    return error == 0;
}

// EXDEV: the name leads to another file system than the file's (through a link).
bool refused_here(int error) {
    return error == EACCES || error == EPERM || error == ENAMETOOLONG || error == EXDEV;
}

bool on_device(int fd, dev_t device) {
    struct stat st;
    return fstat(fd, &st) == 0 && st.st_dev == device;
}

int create_journal(int dir, const std::string& name) {
    return openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

void cut_to(int fd, uint64_t size, const nbuffer& what) {
    if (ftruncate(fd, off_t(size)) != 0)
        ThrowFileError(23, "CSysFile::ResizeToCurrentPos - error set end of file\n", what, errno);
}

} // namespace

// "/a/b.txt" becomes "/a/.b.txt.qln-journal"; a path without a slash keeps an empty folder part.
nbuffer JournalName(const nbuffer& path) {
    uint32_t slash = path.find_last_of("/", npos, 1);
    uint32_t start = slash == npos ? 0 : slash + 1;
    nbuffer name(path.c_str(), start);
    name.push_back('.');
    name.append(nbuffer(path.c_str() + start, path.size() - start));
    name.append(SUFFIX);
    return name;
}

nbuffer JournaledFile(const nbuffer& journal_path) {
    uint32_t slash = journal_path.find_last_of("/", npos, 1);
    uint32_t start = slash == npos ? 0 : slash + 1;
    uint32_t length = journal_path.size() - start;
    const char* name = journal_path.c_str() + start;
    // The length test comes first, so the comparisons stay inside the name. For
    // ".b.txt.qln-journal", 18 characters, the 5 between the dot and the suffix are the file's
    // name.
    if (length <= SUFFIX_SIZE + 1 || name[0] != '.' ||
        std::memcmp(name + length - SUFFIX_SIZE, SUFFIX, SUFFIX_SIZE) != 0)
        return nbuffer();
    nbuffer file(journal_path.c_str(), start);
    file.append(nbuffer(name + 1, length - 1 - SUFFIX_SIZE));
    return file;
}

nbuffer FindJournal(int folder, const nbuffer& entry, const nbuffer& path,
                    const struct stat* file) {
    struct stat st;
    if (fstatat(folder, terminated(JournalName(entry)).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return JournalName(path);
    const StateFolderRef state = CStateFolder::Open();
    if (!state)
        return nbuffer();
    if (!file && fstatat(folder, terminated(entry).c_str(), &st, 0) != 0)
        return nbuffer();
    const struct stat& id = file ? *file : st;
    const std::string kept = state_entry(id.st_dev, id.st_ino);
    return fstatat(state->Get(), kept.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? state->PathOf(kept)
                                                                              : nbuffer();
}

nbuffer FindJournal(const FolderRef& folder, const nbuffer& entry, const nbuffer& path) {
    if (!folder)
        return FindJournal(path);
    const CFolder::CLease in = folder->Hold();
    return in ? FindJournal(in.Get(), entry, path) : nbuffer();
}

nbuffer FindJournal(const nbuffer& path) {
    const CFd in(open(terminated(FolderOf(path)).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return in ? FindJournal(in.Get(), NameOf(path), path) : nbuffer();
}

bool IsJournalName(const char* name, uint32_t length) {
    return length > SUFFIX_SIZE + 1 && name[0] == '.' &&
           std::memcmp(name + length - SUFFIX_SIZE, SUFFIX, SUFFIX_SIZE) == 0;
}

namespace {

// What IndexJournals saw: written once by the listing thread before any file is opened.
struct JournalIndex {
    std::atomic<bool> ready{false};
    timespec since{};           // for file times in whole seconds
    timespec since_fine{};      // for finer ones
    std::set<std::string> kept; // the journals in the state folder
};

JournalIndex& journal_index() {
    static JournalIndex index;
    return index;
}

} // namespace

void IndexJournals() {
    JournalIndex& index = journal_index();
    if (index.ready.load(std::memory_order_acquire))
        return;
    // File times come from the coarse clock: a file system that keeps finer times lags it by
    // at most a step (two are allowed), one that keeps whole seconds by up to a second.
    timespec now{}, step{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    if (clock_getres(CLOCK_REALTIME_COARSE, &step) != 0 || step.tv_sec != 0)
        step = timespec{1, 0};
    index.since = now;
    index.since.tv_sec -= 1;
    index.since_fine = now;
    index.since_fine.tv_nsec -= 2 * step.tv_nsec;
    if (index.since_fine.tv_nsec < 0) {
        index.since_fine.tv_nsec += 1000000000;
        index.since_fine.tv_sec -= 1;
    }
    std::vector<std::string> kept;
    if (const StateFolderRef state = CStateFolder::Open(); state && !names_in(state->Get(), kept))
        return; // not known: every file is looked up by name
    index.kept.insert(kept.begin(), kept.end());
    index.ready.store(true, std::memory_order_release);
}

bool SurelyUnjournaled(const struct stat& st) {
    const JournalIndex& index = journal_index();
    if (!index.ready.load(std::memory_order_acquire))
        return false;
    const timespec& c = st.st_ctim;
    // A time with a fraction of a second comes from a file system that keeps finer times.
    const timespec& since = c.tv_nsec != 0 ? index.since_fine : index.since;
    if (c.tv_sec > since.tv_sec || (c.tv_sec == since.tv_sec && c.tv_nsec >= since.tv_nsec))
        return false;
    return index.kept.empty() || !index.kept.count(state_entry(st.st_dev, st.st_ino));
}

bool HasJournal(int folder, const nbuffer& entry, const nbuffer& path, const struct stat* file) {
    return !FindJournal(folder, entry, path, file).empty();
}

bool HasJournal(const nbuffer& path) {
    return !FindJournal(path).empty();
}

bool IsJournalOfAFile(const nbuffer& path) {
    nbuffer file = JournaledFile(path);
    struct stat st;
    return !file.empty() && lstat(terminated(file).c_str(), &st) == 0;
}

CJournal::CJournal(int folder, const nbuffer& entry, const nbuffer& path, int fd,
                   const struct stat& st, const uint8_t* next, uint64_t new_size, bool sync)
    : name(JournalName(path)), file(path.c_str(), path.size()), dir(folder),
      in_dir(terminated(JournalName(entry))), original_size(uint64_t(st.st_size)), sync(sync) {
    record(fd, st, new_size, [&] {
        return WriteChangedExtents(fd, original_size, next, new_size, journal, DATA_AT, name, path,
                                   changed);
    });
}

CJournal::CJournal(int folder, const nbuffer& entry, const nbuffer& path, int fd,
                   const struct stat& st, const std::vector<uint32_t>& starts, uint32_t length,
                   bool sync)
    : name(JournalName(path)), file(path.c_str(), path.size()), dir(folder),
      in_dir(terminated(JournalName(entry))), original_size(uint64_t(st.st_size)), sync(sync) {
    record(fd, st, original_size, [&] {
        return WriteSpanExtents(fd, starts, length, journal, DATA_AT, name, path, changed);
    });
}

template <class Body>
void CJournal::record(int fd, const struct stat& st, uint64_t new_size, const Body& body) {
    // The state folder, when it lies on the file's own file system (where the journal costs
    // what it would beside the file); not open otherwise.
    auto usable_state_folder = [&st]() {
        StateFolderRef folder = CStateFolder::Open(true);
        struct stat fs;
        if (folder && (fstat(folder->Get(), &fs) != 0 || fs.st_dev != st.st_dev))
            folder = nullptr;
        return folder;
    };
    auto create_in_state_folder = [&](StateFolderRef folder) {
        in_dir = state_entry(st.st_dev, st.st_ino);
        name = folder->PathOf(in_dir);
        state = std::move(folder);
        dir = state->Get();
        journal = create_journal(dir, in_dir);
    };
    // A file with other names goes by its identity, so that a run reaching it by any of them
    // finds its journal.
    StateFolderRef linked_folder = st.st_nlink > 1 ? usable_state_folder() : nullptr;
    const bool linked = bool(linked_folder);
    if (linked)
        create_in_state_folder(std::move(linked_folder));
    else
        journal = create_journal(dir, in_dir);
    if (journal >= 0 && !linked && !on_device(journal, st.st_dev)) {
        // A file mounted over its name lies on another file system than its folder: recovery
        // would not trust a journal there.
        close(journal);
        unlinkat(dir, in_dir.c_str(), 0);
        journal = -1;
        errno = EXDEV;
    }
    if (journal < 0 && !linked && refused_here(errno)) {
        const int error = errno;
        StateFolderRef folder = usable_state_folder();
        if (!folder)
            errno = error;
        else
            create_in_state_folder(std::move(folder));
    }
    if (journal < 0)
        ThrowFileError(4, "CJournal::Create - error create journal\n", name, errno);
    try {
        // The journal holds what the file holds: it is shown to whom the file is, but only its
        // owner may write it (recovery trusts no other).
        struct stat shown = st;
        shown.st_mode &= ~mode_t(022);
        if (int error = CopyOwnerAndMode(journal, shown))
            ThrowFileError(4, "CJournal::Create - error create journal\n", name, error);
        Header h{};
        std::memcpy(h.magic, MAGIC, sizeof MAGIC);
        h.original_size = original_size;
        h.device = uint64_t(st.st_dev);
        h.inode = uint64_t(st.st_ino);
        h.new_size = new_size;
        h.birth_ns = birth_of(fd);
        h.checksum = checksum_of(h);
        WriteAt(journal, &h, sizeof h, 0, name);
        body_size = body();
        if (sync)
            FlushFile(journal, name);
        // The seal and the whole checksum in one write: a journal is sealed with both or not.
        const uint64_t tail[2] = {SEAL, whole_sum(journal, h, body_size, name)};
        WriteAt(journal, tail, sizeof tail, offsetof(Header, seal), name);
        if (sync) {
            FlushFile(journal, name);
            FlushFolder(dir, FolderOf(name));
        }
    } catch (...) {
        close(journal);
        journal = -1;
        remove();
        throw;
    }
}

// Takes the journal's name out of its folder.
void CJournal::remove() {
    unlinkat(dir, in_dir.c_str(), 0);
}

CJournal::~CJournal() {
    if (journal >= 0)
        close(journal);
    if (!keep)
        remove();
}

void CJournal::Restore(int fd) {
    try {
        ApplyExtents(journal, DATA_AT, body_size, fd, file);
        // Extents alone cannot shorten a file. If 100 bytes only grew to 150, there are no extents
        // at all and this cut is the whole restoration.
        cut_to(fd, original_size, file);
        if (sync)
            FlushFile(fd, file);
    } catch (...) {
        keep = true;
        throw;
    }
}

void CJournal::Commit(int fd) {
    if (sync) {
        try {
            FlushFile(fd, file);
        } catch (...) {
            // The new content may not be on the device: the journal stays to put the original
            // back.
            keep = true;
            throw;
        }
    }
    close(journal);
    journal = -1;
    keep = true;
    if (unlinkat(dir, in_dir.c_str(), 0) != 0)
        ThrowFileError(9, "CJournal::Commit - error remove journal\n", name, errno);
    if (sync)
        FlushFolder(dir, FolderOf(name));
}

JournalFinding RecoverJournal(int folder, const nbuffer& entry, const nbuffer& path, int fd,
                              bool sync) {
    nbuffer name = JournalName(path);
    std::string in_dir = terminated(JournalName(entry));
    int dir = folder;
    constexpr int JOURNAL_FLAGS = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int j = openat(dir, in_dir.c_str(), JOURNAL_FLAGS);
    StateFolderRef state;
    struct stat st;
    if (j < 0 && errno == ENOENT) {
        state = CStateFolder::Open();
        if (!state || fstat(fd, &st) != 0)
            return JournalFinding::None;
        in_dir = state_entry(st.st_dev, st.st_ino);
        name = state->PathOf(in_dir);
        dir = state->Get();
        j = openat(dir, in_dir.c_str(), JOURNAL_FLAGS);
    }
    if (j < 0) {
        if (errno == ENOENT)
            return JournalFinding::None;
        if (errno == ELOOP)
            throw journalExp(name, "links");
        ThrowFileError(4, "CJournal::Recover - error open journal\n", name, errno);
    }
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{j};
    struct stat js, fs;
    if (fstat(j, &js) != 0 || fstat(fd, &fs) != 0)
        ThrowFileError(17, "CSysFile::GetSize - error getting file size\n", name, errno);
    // Not even a journal cut short is removed unless it proves to be this user's.
    if (const char* reason = distrust(js, fs))
        throw journalExp(name, reason);
    Header h{};
    bool whole_header = uint64_t(js.st_size) >= DATA_AT;
    if (!whole_header || pread(j, &h, sizeof h, 0) != ssize_t(sizeof h)) {
        if (!is_unfilled(j, uint64_t(js.st_size)))
            throw journalExp(name, "no journal header");
        unlinkat(dir, in_dir.c_str(), 0);
        return JournalFinding::Torn;
    }
    const bool summed = std::memcmp(h.magic, MAGIC, sizeof MAGIC) == 0;
    const bool whole = std::memcmp(h.magic, WHOLE_MAGIC, sizeof WHOLE_MAGIC) == 0;
    if (!summed && !whole && std::memcmp(h.magic, EXTENTS_MAGIC, sizeof EXTENTS_MAGIC) != 0)
        throw journalExp(name, "no journal header");
    // Unsealed, the checksum is the header's own; sealed, a journal of this qln carries the
    // whole journal's instead.
    const bool header_whole = h.checksum == checksum_of(h);
    if (h.seal != SEAL) {
        if (!header_whole || (summed && h.seal != 0))
            throw journalExp(name, "checksum");
        unlinkat(dir, in_dir.c_str(), 0);
        return JournalFinding::Torn;
    }
    if (!summed && !header_whole)
        throw journalExp(name, "checksum");
    if (h.device != uint64_t(fs.st_dev) || h.inode != uint64_t(fs.st_ino) ||
        h.birth_ns != birth_of(fd))
        throw journalExp(name, "the journal of another file");
    const uint64_t body = uint64_t(js.st_size) - DATA_AT;
    if (summed && h.checksum != whole_sum(j, h, body, name))
        throw journalExp(name, "checksum");
    if (whole ? body != h.original_size : !ExtentsWellFormed(j, DATA_AT, body, h.original_size))
        throw journalExp(name, "damaged (wrong length)");
    if (whole) {
        if (CopyRange(j, DATA_AT, fd, 0, h.original_size, path) != h.original_size)
            ThrowFileError(7, "CSysFile::Read - error reading file\n", name, EIO);
    } else {
        ApplyExtents(j, DATA_AT, body, fd, path);
    }
    cut_to(fd, h.original_size, path);
    if (sync)
        FlushFile(fd, path);
    if (unlinkat(dir, in_dir.c_str(), 0) != 0)
        ThrowFileError(9, "CJournal::Commit - error remove journal\n", name, errno);
    if (sync)
        FlushFolder(dir, FolderOf(name));
    return JournalFinding::Recovered;
}

journalExp::journalExp(const nbuffer& journal, const char* reason)
    : sysfileExp(4, untrusted_text(journal, reason)), journal(journal.c_str(), journal.size()) {}

nbuffer IgnoredStateFolder() {
    const std::string folder = CStateFolder::Ignored();
    return nbuffer(folder.c_str(), uint32_t(folder.size()));
}

namespace {

// What -recover's walk looks for: the journals kept in the state folder, by the identity of
// their files, and where the files and leftovers found go.
struct JournalSearch {
    std::set<std::string> kept;
    bool recursive;
    std::vector<FolderEntry>& files;
    std::vector<FolderEntry>* leftovers;
};

// Searches the folder `dir` for journaled files and leftovers; its real sub-folders, in byte
// order, go to `below`. A folder that cannot be listed holds none.
void search_folder(const FolderRef& dir, const JournalSearch& search, std::vector<nbuffer>& below) {
    std::vector<std::string> names;
    const CFolder::CLease in = dir->Hold();
    if (!in || !names_in(in.Get(), names))
        return;
    std::sort(names.begin(), names.end());
    const nbuffer dir_path = dir->Path();
    for (const std::string& n : names) {
        const nbuffer entry(n.c_str(), uint32_t(n.size()));
        struct stat st;
        if (n == "." || n == ".." || fstatat(in.Get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode) && search.recursive)
            below.push_back(entry);
        if (!S_ISREG(st.st_mode))
            continue;
        const nbuffer file = JournaledFile(entry);
        if (search.leftovers && IsBackupLeftoverName(n.c_str(), entry.size()))
            search.leftovers->push_back(FolderEntry{concat(dir_path, entry), dir, entry});
        else if (!file.empty())
            search.files.push_back(FolderEntry{concat(dir_path, file), dir, file});
        else if (search.kept.count(state_entry(st.st_dev, st.st_ino)))
            search.files.push_back(FolderEntry{concat(dir_path, entry), dir, entry});
    }
}

} // namespace

void FindJournaledFiles(const nbuffer& folder, bool recursive, std::vector<FolderEntry>& files,
                        std::vector<FolderEntry>* leftovers) {
    std::vector<std::string> kept;
    if (const StateFolderRef state = CStateFolder::Open())
        names_in(state->Get(), kept);
    const JournalSearch search{{kept.begin(), kept.end()}, recursive, files, leftovers};
    // Each folder waits here as its parent and its name there, and is entered when its turn
    // comes: through the parent's descriptor, never through a link. Depth first.
    std::vector<std::pair<FolderRef, nbuffer>> pending;
    for (FolderRef dir = CFolder::OpenRoot(folder); dir;) {
        std::vector<nbuffer> below;
        search_folder(dir, search, below);
        for (auto b = below.rbegin(); b != below.rend(); ++b)
            pending.emplace_back(dir, std::move(*b));
        dir = nullptr;
        while (!dir && !pending.empty()) {
            dir = CFolder::OpenSub(pending.back().first, pending.back().second);
            pending.pop_back();
        }
    }
}

} // namespace Vell
