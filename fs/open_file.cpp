// The open input file: one descriptor and one lock from the read to the rewrite.
#include "fs/open_file.h"

#include "fs/backup.h"
#include "fs/file_copy.h"
#include "fs/special_files.h"
#include "runtime/text.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace Vell {

namespace {

constexpr uint64_t WHOLE_FILE_LIMIT = bbuffer::borrowed_capacity;
const char* const NOT_REGULAR = "CDir::ReadFile - not a regular file\n";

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
    if ((follow_link ? stat(name.c_str(), &st) : lstat(name.c_str(), &st)) != 0)
        return false;
    if (S_ISLNK(st.st_mode) || (listed && !listed->Is(st)))
        return true;
    // Not a link: what the name is, as a look through links would see it.
    if (refuse_special && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        ThrowNotRegular(7, NOT_REGULAR, name);
    return false;
}

bool COpenFile::Open(const nbuffer& path, bool for_rewrite, bool sync, bool follow_link,
                     const FileIdentity* listed, bool journal_unlisted) {
    name = nbuffer(path.c_str(), path.size());
    write_refusal.reset();
    recovery = JournalFinding::None;
    at_start = false;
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
    bool journal_left = !deferred && HasJournal(name);
    const uint32_t flags = follow_link ? 0 : FILE_FLAG_OPEN_REPARSE_POINT;
    try {
        if (for_rewrite || journal_left) {
            try {
                file.Open(name, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, 0,
                          FILE_ATTRIBUTE_NORMAL, flags, &st);
            } catch (const sysfileExp& e) {
                write_refusal = e;
            }
        }
        if (write_refusal || !(for_rewrite || journal_left))
            file.Open(name, GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ, FILE_ATTRIBUTE_NORMAL,
                      flags, &st);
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
        journal_left = !SurelyUnjournaled(st) && HasJournal(name);
    if (journal_left) {
        // A half-rewritten file must not be read as if it were whole.
        if (write_refusal)
            throw *write_refusal;
        recovery = RecoverJournal(name, file.GetHandle(), sync);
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
    if (size > WHOLE_FILE_LIMIT) {
        nbuffer m("CDir::ReadFile - file too large\n");
        AppendLine(m, "  file name         = ", name);
        AppendLine(m, "  file size         = ", UInt64ToText(size));
        AppendSysError(m, "  system error no   = ", "  system error desc = ", EFBIG);
        throw dirExp(7, m);
    }
    dest.reserve_fresh(uint32_t(size));
    if (!at_start)
        file.SeekToBegin(0);
    at_start = false;
    dest.set_size(uint32_t(file.ReadAll(dest.data(), size)));
}

bool COpenFile::unchanged() const {
    struct stat now;
    if (fstat(file.GetHandle(), &now) != 0)
        return false;
    return now.st_size == seen.st_size && same_times(now.st_mtim, seen.st_mtim) &&
           same_times(now.st_ctim, seen.st_ctim);
}

bool COpenFile::Rewrite(const bbuffer& src, const RewriteOptions& options) {
    if (write_refusal)
        throw *write_refusal;
    if (!unchanged())
        return false;
    const int fd = file.GetHandle();
    if (options.backup)
        WriteBackup(name, fd, seen, options.backup_suffix, options.sync);
    const uint64_t old_size = uint64_t(seen.st_size);
    const uint64_t new_size = src.size();
    CJournal journal(name, fd, seen, new_size, options.sync);
    // The journal copied what the file holds now; it must still be what was read.
    if (!unchanged())
        return false;
    try {
        if (new_size > old_size)
            file.Reserve(int64_t(new_size));
        WriteAt(fd, src.data(), new_size, 0, name);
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
