// The open input file: one descriptor and one lock from the read to the rewrite.
#include "fs/open_file.h"

#include "fs/backup.h"
#include "fs/file_copy.h"
#include "fs/special_files.h"
#include "runtime/text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace Vell {

namespace {

constexpr uint64_t WHOLE_FILE_LIMIT = bbuffer::borrowed_capacity;
constexpr uint64_t SPAN_WINDOW = 1u << 17;
const char* const NOT_REGULAR = "CDir::ReadFile - not a regular file\n";

[[noreturn]] void throw_too_large(const nbuffer& name, uint64_t size) {
    nbuffer m("CDir::ReadFile - file too large\n");
    AppendLine(m, "  file name         = ", name);
    AppendLine(m, "  file size         = ", UInt64ToText(size));
    AppendSysError(m, "  system error no   = ", "  system error desc = ", EFBIG);
    throw dirExp(7, m);
}

// A file whose size reads 0 may still hold bytes (the kernel's own files make theirs as they
// are read): it is read to its end. Such files are small; an empty one leaves `dest` as it is.
void read_to_end(CSysFile& file, const nbuffer& name, bbuffer& dest) {
    uint8_t block[1 << 14];
    while (const uint32_t n = file.Read(block, sizeof block)) {
        if (n > WHOLE_FILE_LIMIT - dest.size())
            throw_too_large(name, uint64_t(dest.size()) + n);
        dest.append(block, n);
    }
}

bool same_times(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// True when the open file `fd` is what `listed` names: the file itself, or one mounted over a
// name whose identity came from its folder entry (which gives the file below the mount).
bool is_listed(const FileIdentity& listed, int fd, const struct stat& st) {
    if (listed.Is(st))
        return true;
    struct statx sx;
    return listed.from_entry &&
           statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &sx) == 0 &&
           (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
           (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
}

} // namespace

// True when the name now leads somewhere other than the listing saw: to a link it must not
// follow, or to another file. A name that cannot be examined is left to the open to report.
// With `refuse_special` a FIFO, device or socket there is refused unopened (one look serves
// both).
bool COpenFile::elsewhere(bool follow_link, const FileIdentity* listed, bool refuse_special) const {
    struct stat st;
    if (fstatat(folder.Get(), entry.c_str(), &st, follow_link ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (S_ISLNK(st.st_mode) || (listed && !listed->Is(st)))
        return true;
    // Not a link: what the name is, as a look through links would see it.
    if (refuse_special && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        ThrowNotRegular(7, NOT_REGULAR, name);
    return false;
}

bool COpenFile::Open(const FolderRef& found_in, const nbuffer& file_entry, const nbuffer& path,
                     bool for_rewrite, bool sync, bool follow_link, const FileIdentity* listed,
                     bool journal_unlisted) {
    name = nbuffer(path.c_str(), path.size());
    write_refusal.reset();
    recovery = JournalFinding::None;
    at_start = false;
    folder = CFolder::CLease();
    if (found_in) {
        held = found_in;
        entry = nbuffer(file_entry.c_str(), file_entry.size());
        folder = held->Hold();
        // No longer the folder it was found in: nothing there is the file that was found.
        if (!folder)
            return false;
    } else {
        entry = NameOf(name);
        held = CFolder::OpenRoot(FolderOf(name));
        if (held)
            folder = held->Hold();
    }
    if (!folder || entry.find('/') != npos)
        ThrowFileError(4, "CSysFile::Open - error open file\n", name, folder ? ENOENT : errno);
    // A found link is opened as the file it reaches, and only when that file lies inside the
    // walked folder: the open goes through the very descriptor that was judged.
    int open_in = folder.Get();
    nbuffer open_name = entry;
    CFd reached;
    struct stat target;
    if (found_in && listed && listed->link) {
        reached = CFd(openat(folder.Get(), entry.c_str(), O_PATH | O_CLOEXEC));
        if (!reached || fstat(reached.Get(), &target) != 0 || !S_ISREG(target.st_mode) ||
            !listed->Is(target) || !found_in->Root().Holds(reached.Get()))
            return false;
        char via[32];
        std::snprintf(via, sizeof via, "/proc/self/fd/%d", reached.Get());
        open_in = AT_FDCWD;
        open_name = nbuffer(via);
    }
    // A listed plain file is opened without following a link and then held to its identity,
    // which refuses whatever took its name; a look before the open would only narrow the time
    // for such a swap, not close it.
    const bool held_by_identity = listed && !follow_link;
    if (!held_by_identity && elsewhere(follow_link, listed, true))
        return false;
    struct stat st;
    // Opened for writing either way, the file is first locked; whether a journal is left is
    // then told from the listing and the lock (see SurelyUnjournaled).
    const bool deferred = for_rewrite && journal_unlisted;
    bool journal_left =
        !deferred && HasJournal(folder.Get(), entry, name, reached ? &target : nullptr);
    const uint32_t flags = follow_link ? 0 : FILE_FLAG_OPEN_REPARSE_POINT;
    try {
        if (for_rewrite || journal_left) {
            try {
                file.OpenAt(open_in, open_name.c_str(), name, GENERIC_READ | GENERIC_WRITE,
                            OPEN_EXISTING, 0, FILE_ATTRIBUTE_NORMAL, flags, &st);
            } catch (const sysfileExp& e) {
                write_refusal = e;
            }
        }
        if (write_refusal || !(for_rewrite || journal_left))
            file.OpenAt(open_in, open_name.c_str(), name, GENERIC_READ, OPEN_EXISTING,
                        FILE_SHARE_READ, FILE_ATTRIBUTE_NORMAL, flags, &st);
    } catch (const sysfileExp&) {
        // Swapped for a link after the look above: the refusal is that change.
        if (elsewhere(follow_link, listed))
            return false;
        throw;
    }
    // Checked on the descriptor itself, before a journal beside the name is applied to it.
    if (listed && !is_listed(*listed, file.GetHandle(), st)) {
        file = CSysFile();
        return false;
    }
    if (!S_ISREG(st.st_mode))
        ThrowNotRegular(7, NOT_REGULAR, name);
    if (deferred)
        journal_left = !SurelyUnjournaled(st) && HasJournal(folder.Get(), entry, name, &st);
    if (journal_left) {
        // A half-rewritten file must not be read as if it were whole.
        if (write_refusal)
            throw *write_refusal;
        recovery = RecoverJournal(folder.Get(), entry, name, file.GetHandle(), sync);
        if (fstat(file.GetHandle(), &st) != 0)
            ThrowNotRegular(7, NOT_REGULAR, name);
    } else {
        at_start = true; // nothing has moved the new descriptor's offset
    }
    seen = st;
    return true;
}

void COpenFile::Read(bbuffer& dest) {
    if (dest.is_shared() || dest.is_borrowing())
        dest.release();
    else
        dest.set_size(0);
    const uint64_t size = uint64_t(seen.st_size);
    if (size > WHOLE_FILE_LIMIT)
        throw_too_large(name, size);
    if (!at_start)
        file.SeekToBegin(0);
    at_start = false;
    if (size == 0)
        return read_to_end(file, name, dest);
    dest.reserve_fresh(uint32_t(size));
    dest.set_size(uint32_t(file.ReadAll(dest.data(), size)));
}

std::unique_ptr<CFileMap> COpenFile::Map() const {
    const uint64_t size = uint64_t(seen.st_size);
    if (size == 0 || size > WHOLE_FILE_LIMIT)
        return nullptr;
    auto map = std::make_unique<CFileMap>(file.GetHandle(), 0, uint32_t(size));
    return map->Mapped() ? std::move(map) : nullptr;
}

bool COpenFile::unchanged() const {
    struct stat now;
    if (fstat(file.GetHandle(), &now) != 0)
        return false;
    return now.st_size == seen.st_size && same_times(now.st_mtim, seen.st_mtim) &&
           same_times(now.st_ctim, seen.st_ctim);
}

bool COpenFile::Rewrite(const bbuffer& src, const RewriteOptions& options) {
    return rewrite(
        options, src.size(),
        [&](int fd) {
            return CJournal(folder.Get(), entry, name, fd, seen, src.data(), src.size(),
                            options.sync);
        },
        [&](int fd, const ChangedSpan& span) {
            WriteAt(fd, src.data() + span.first, span.end - span.first, span.first, name);
        });
}

bool COpenFile::RewriteSpans(const std::vector<uint32_t>& starts, const bbuffer& replacement,
                             const RewriteOptions& options) {
    const uint32_t length = replacement.size();
    return rewrite(
        options, uint64_t(seen.st_size),
        [&](int fd) {
            return CJournal(folder.Get(), entry, name, fd, seen, starts, length, options.sync);
        },
        [&](int fd, const ChangedSpan& span) { write_spans(fd, starts, replacement, span); });
}

// The file's own bytes over `span`, each span of `starts` replaced, a window at a time.
void COpenFile::write_spans(int fd, const std::vector<uint32_t>& starts, const bbuffer& replacement,
                            const ChangedSpan& span) const {
    const uint64_t length = replacement.size();
    const uint8_t* r = replacement.data();
    std::unique_ptr<uint8_t[]> window(new uint8_t[SPAN_WINDOW]);
    size_t k = 0; // the first span that ends inside this window or after it
    for (uint64_t w = span.first; w < span.end; w += SPAN_WINDOW) {
        const uint64_t n = std::min<uint64_t>(SPAN_WINDOW, span.end - w);
        if (ReadAt(fd, window.get(), n, w, name) != n)
            ThrowFileError(7, "CSysFile::Read - error reading file\n", name, EIO);
        while (k < starts.size() && starts[k] + length <= w)
            ++k;
        for (size_t i = k; i < starts.size() && starts[i] < w + n; ++i) {
            const uint64_t s = std::max<uint64_t>(starts[i], w);
            const uint64_t e = std::min<uint64_t>(starts[i] + length, w + n);
            CopyFew(window.get() + (s - w), r + (s - starts[i]), size_t(e - s));
        }
        WriteAt(fd, window.get(), n, w, name);
    }
}

uint64_t COpenFile::ReadPiece(uint64_t at, uint8_t* dest, uint64_t count) {
    return ReadAt(file.GetHandle(), dest, count, at, name);
}

// The steps of every rewrite: the checks, the backup, the journal `journal` makes, the write
// `write` makes of the changed span, the new size; the original put back on a failure.
template <class Journal, class Write>
bool COpenFile::rewrite(const RewriteOptions& options, uint64_t new_size, const Journal& make,
                        const Write& write) {
    if (write_refusal)
        throw *write_refusal;
    if (!unchanged())
        return false;
    const int fd = file.GetHandle();
    if (options.backup)
        WriteBackup(folder.Get(), entry, name, fd, seen, options.backup_suffix, options.sync);
    const uint64_t old_size = uint64_t(seen.st_size);
    CJournal journal = make(fd);
    // The journal holds what the file holds now; it must still be what was read.
    if (!unchanged())
        return false;
    try {
        if (new_size > old_size)
            file.Reserve(int64_t(new_size));
        // Bytes outside the changed span already hold their new values. With nothing to write
        // the file still reads as rewritten: its times move as a write would move them.
        const ChangedSpan span = journal.Changed();
        if (span.end > span.first)
            write(fd, span);
        else if (futimens(fd, nullptr) != 0)
            ThrowFileError(9, "CSysFile::Write - error writing file\n", name, errno);
        if (new_size < old_size && ftruncate(fd, off_t(new_size)) != 0) {
            int error = errno;
            nbuffer m("CSysFile::ResizeToCurrentPos - error set end of file\n");
            AppendSysError(m, "  sys error  = ", "  error desc = ", error);
            throw sysfileExp(23, m);
        }
    } catch (...) {
        try {
            journal.Restore(fd);
        } catch (...) {
            // The journal stays; the next run that meets this file puts the original back.
        }
        throw;
    }
    journal.Commit(fd);
    return true;
}

} // namespace Vell
