// The open input file: one descriptor and one lock from the read to the rewrite.
#include "fs/open_file.h"

#include "fs/backup.h"
#include "fs/file_copy.h"
#include "fs/special_files.h"
#include "runtime/text.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <unistd.h>

namespace Vell {

namespace {

constexpr uint64_t WHOLE_FILE_LIMIT = bbuffer::borrowed_capacity;
constexpr uint64_t SPAN_WINDOW = 1u << 17;
const char* const NOT_REGULAR = "CDir::ReadFile - not a regular file\n";

bool same_times(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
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
    if (elsewhere(follow_link, listed, true))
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
                          FILE_ATTRIBUTE_NORMAL, flags);
            } catch (const sysfileExp& e) {
                write_refusal = e;
            }
        }
        if (write_refusal || !(for_rewrite || journal_left))
            file.Open(name, GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ, FILE_ATTRIBUTE_NORMAL,
                      flags);
    } catch (const sysfileExp&) {
        // Swapped for a link after the look above: the refusal is that change.
        if (elsewhere(follow_link, listed))
            return false;
        throw;
    }
    // Checked on the descriptor itself, before a journal beside the name is applied to it.
    const bool examined = fstat(file.GetHandle(), &st) == 0;
    if (examined && listed && !listed->Is(st)) {
        file = CSysFile();
        return false;
    }
    if (!examined || !S_ISREG(st.st_mode))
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
    file.SeekToBegin(0);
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
    return rewrite(
        options, src.size(),
        [&](int fd) { return CJournal(name, fd, seen, src.data(), src.size(), options.sync); },
        [&](int fd, const ChangedSpan& span) {
            WriteAt(fd, src.data() + span.first, span.end - span.first, span.first, name);
        });
}

bool COpenFile::RewriteSpans(const std::vector<uint32_t>& starts, const bbuffer& replacement,
                             const RewriteOptions& options) {
    const uint32_t length = replacement.size();
    return rewrite(
        options, uint64_t(seen.st_size),
        [&](int fd) { return CJournal(name, fd, seen, starts, length, options.sync); },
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
        WriteBackup(name, fd, seen, options.backup_suffix, options.sync);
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
