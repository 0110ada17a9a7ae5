// COpenFile: one input file held open from its read to its rewrite, so that the file written
// is the file read. It is opened once by name (never created, never re-opened), locked before
// it is read (exclusively when it is to be rewritten) and rewritten through the same
// descriptor under that lock, with a journal beside it while its bytes are being overwritten.
// It is opened in the folder it was found in, through that folder's descriptor, and its
// journal and backup are made, and a journal left beside it looked for, in that same folder,
// so that a folder renamed or swapped for a link meanwhile sends nothing elsewhere and brings
// in nothing from elsewhere.
// Used by the pipeline's read and write steps and by the recovery run.
#pragma once

#include "fs/file_identity.h"
#include "fs/file_map.h"
#include "fs/folder.h"
#include "fs/journal.h"
#include "fs/sys_file.h"
#include "runtime/buffer.h"
#include "runtime/exceptions.h"

#include <memory>
#include <optional>
#include <sys/stat.h>
#include <vector>

namespace Vell {

struct RewriteOptions {
    bool sync = false;   // journal, file and folders flushed to the device at each step
    bool backup = false; // keep the original as path + backup_suffix first
    nbuffer backup_suffix;
};

class COpenFile {
public:
    // Opens the regular file `name`. With `for_rewrite` it is opened for reading and writing
    // under an exclusive lock; a file that refuses writing (permissions, a read-only mount, a
    // lock held elsewhere) is still opened for reading under a shared lock, and Rewrite then
    // throws that refusal. A journal left beside the file by an interrupted rewrite is applied
    // before anything is read (see Recovery; `sync` flushes that repair): a run that must write
    // nothing looks for one first (FindJournal) and leaves such a file alone. Failures are thrown
    // as CDir::ReadFile's: a FIFO, device or socket is refused unopened, code 7 "CDir::ReadFile
    // - not a regular file"; open failures are CSysFile's code 4; a journal that cannot be
    // applied is RecoverJournal's error.
    // A name that a listing found is held to what the listing saw: with `follow_link` clear a
    // symbolic link as the name's last component is not followed, and with `listed` the file
    // opened must be that file (device and inode). Returns false, with nothing read, repaired
    // or held open, when the name no longer leads there. With `journal_unlisted` (the listing
    // saw no journal name beside it) a file opened for rewriting is looked up for a journal only
    // when SurelyUnjournaled cannot vouch for it.
    // The file is `entry` in `folder` (`name` shows it in reports); a found link is followed
    // only to a file inside the folder's root, judged on the file opened. An `entry` with a
    // "/" names a folder that was missing when the list was read: it is not looked for again.
    // Without `folder`, the folder part of `name` is opened by its name, links followed.
    bool Open(const FolderRef& folder, const nbuffer& entry, const nbuffer& name, bool for_rewrite,
              bool sync, bool follow_link = true, const FileIdentity* listed = nullptr,
              bool journal_unlisted = false);
    bool Open(const nbuffer& name, bool for_rewrite, bool sync, bool follow_link = true,
              const FileIdentity* listed = nullptr, bool journal_unlisted = false) {
        return Open(nullptr, nbuffer(), name, for_rewrite, sync, follow_link, listed,
                    journal_unlisted);
    }
    // What Open found beside the file.
    JournalFinding Recovery() const noexcept { return recovery; }

    // Replaces `dest` by the whole file. A file of 4 GiB or more is refused unread (code 7
    // "CDir::ReadFile - file too large"); read failures are CSysFile's code 7.
    void Read(bbuffer& dest);
    // The whole file as opened, mapped rather than read (see CFileMap); null when it is empty,
    // too large to read whole, or the system refuses, and the caller then reads it.
    std::unique_ptr<CFileMap> Map() const;

    // Makes the file exactly `src`, in place (same inode, owner, mode, links, attributes).
    // Returns false, writing nothing, when the file's size, modification or change time moved
    // since Open (another writer changed it). Otherwise the optional backup is written, the
    // journal is made, and the file is overwritten; if that fails part-way the original is put
    // back from the journal and the error is thrown (a journal that could not be applied stays
    // for the next run). Failures: the open refusal, CJournal's, WriteBackup's, CSysFile's.
    bool Rewrite(const bbuffer& src, const RewriteOptions& options);
    // The same for a rewrite that keeps the size and replaces the spans [s, s + |replacement|)
    // for each s of `starts` (ascending, apart) by `replacement`: the journal holds those spans,
    // and the file is read and written a window at a time, never held whole.
    bool RewriteSpans(const std::vector<uint32_t>& starts, const bbuffer& replacement,
                      const RewriteOptions& options);

    // The file's size as opened, which Read would read whole.
    uint64_t Size() const noexcept { return uint64_t(seen.st_size); }
    // The file as opened.
    const struct stat& Seen() const noexcept { return seen; }
    // Reads up to `count` bytes at `at` into `dest`, fewer only at the end of the file; returns
    // how many. Failures are CSysFile's code 7.
    uint64_t ReadPiece(uint64_t at, uint8_t* dest, uint64_t count);

private:
    template <class Journal, class Write>
    bool rewrite(const RewriteOptions& options, uint64_t new_size, const Journal& make,
                 const Write& write);
    void write_spans(int fd, const std::vector<uint32_t>& starts, const bbuffer& replacement,
                     const ChangedSpan& span) const;
    bool elsewhere(bool follow_link, const FileIdentity* listed, bool refuse_special = false) const;
    bool unchanged() const;

    CSysFile file;
    nbuffer name;
    FolderRef held;         // the folder the file is in
    CFolder::CLease folder; // and its descriptor
    nbuffer entry;          // its name there
    struct stat seen {};
    std::optional<sysfileExp> write_refusal;
    JournalFinding recovery = JournalFinding::None;
    bool at_start = false; // the descriptor's offset is still 0
};

} // namespace Vell
