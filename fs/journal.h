// CJournal: the rollback record of one in-place rewrite, so that a process killed at any
// instant leaves a file whose original can be put back.
//
// Before the first byte of a file is overwritten, the original bytes that the rewrite changes go
// into a journal beside it, "." + name + ".qln-journal", created exclusively (never through a
// link) with the file's owner and permission bits (writable by its owner alone); the journal is
// removed once the rewrite is complete. Layout: a 64-byte header (magic, original size, device,
// inode and creation time of the file, new size, seal, checksum), then the changed spans'
// original bytes as extents (see journal_body.h). The seal is written last, with a checksum over
// the header and the whole body, so an unsealed journal was cut short before any overwrite
// began: its file is intact and the journal is only dropped. Journals of an older qln (sealed
// with a header checksum alone; extents, or the whole original) are still put back. A folder
// that refuses the journal (read-only to the user, a name too long, another file system than
// the file's) sends it to the user's state folder ($XDG_STATE_HOME/qln, else
// ~/.local/state/qln) as DEVICE-INODE + ".qln-journal", but only on the file's own file system
// and only while that folder is private to the user (see state_folder.h); otherwise the
// rewrite is refused. A file with several hard links goes there first, so that every name of it
// finds the journal.
#pragma once

#include "fs/folder.h"
#include "fs/state_folder.h"
#include "runtime/buffer.h"
#include "runtime/exceptions.h"

#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace Vell {

// The journal name of the file `path`: same folder, "." + name + ".qln-journal".
nbuffer JournalName(const nbuffer& path);
// The file whose journal `journal_path` would be; empty when the name is no journal name.
nbuffer JournaledFile(const nbuffer& journal_path);
// The journal left for the file `entry` of the folder open as `folder` (named `path` in
// messages), beside it or in the per-user state folder, as its path; empty when there is none.
// Looked up through the folder's descriptor and the state folder's, never by a path looked up
// again; the state folder's is found by the identity of the file `file` describes, or without
// it of the file the entry leads to.
nbuffer FindJournal(int folder, const nbuffer& entry, const nbuffer& path,
                    const struct stat* file = nullptr);
// The same in the folder `folder` holds (empty when it can no longer be reached), or, without
// one, in the folder `path` names.
nbuffer FindJournal(const FolderRef& folder, const nbuffer& entry, const nbuffer& path);
// The same for the file `path`, its folder opened by the name given.
nbuffer FindJournal(const nbuffer& path);
// True when FindJournal finds one.
bool HasJournal(int folder, const nbuffer& entry, const nbuffer& path,
                const struct stat* file = nullptr);
bool HasJournal(const nbuffer& path);
// True when `path` has a journal's name and the file it journals exists.
bool IsJournalOfAFile(const nbuffer& path);
// True when the file name `name` (no folder) is a journal's name.
bool IsJournalName(const char* name, uint32_t length);

// The state folder when it is there but is not private to this user (a link, another owner,
// writable by others): it is then never used, and this is its path; empty otherwise.
nbuffer IgnoredStateFolder();

// Notes when a run's listing begins and lists the state folder once, so that the files the
// listing finds need no failed lookup each (see SurelyUnjournaled). Called before the walk.
void IndexJournals();
// True when the file `st` describes, whose folder's listing held no journal name for it, has
// surely no journal: the state folder held none for it when indexed, and it has not changed
// since. A rewrite begun after the index held the file's lock, which the caller holds now, and
// changed the file, so a journal such a rewrite left behind is looked up by name.
bool SurelyUnjournaled(const struct stat& st);

// The positions a rewrite must write: [first, end), empty when the new bytes equal the old.
struct ChangedSpan {
    uint64_t first = 0;
    uint64_t end = 0;
};

class CJournal {
public:
    // Records what the file open as `fd` (the entry `entry` of the folder open as `folder`,
    // named `path` in messages, last seen as `st`) loses when it is made
    // the `new_size` bytes at `next`: creates the journal, copies into it the original bytes of
    // every span those bytes change (compared with the file itself) and seals it; with `sync`
    // the journal and its folder reach the device before this returns. It guards only that
    // rewrite: the file may be written with `next` (all of it, or Changed() alone) and cut to
    // new_size. A journal name that is taken, a folder that refuses it or a device that fills
    // throws sysfileExp (code 4 for the create, 9 for the writes, naming the journal); nothing
    // is left behind then. The journal is made, flushed and removed through `folder` (which
    // must stay open meanwhile), never by a path looked up again.
    CJournal(int folder, const nbuffer& entry, const nbuffer& path, int fd, const struct stat& st,
             const uint8_t* next, uint64_t new_size, bool sync);
    // The same for a rewrite that replaces only the spans [s, s + length) for each s of `starts`
    // (ascending, apart), keeping the file's size: the journal holds those spans alone.
    CJournal(int folder, const nbuffer& entry, const nbuffer& path, int fd, const struct stat& st,
             const std::vector<uint32_t>& starts, uint32_t length, bool sync);
    // Removes the journal unless Keep was called (the rewrite then did not finish).
    ~CJournal();
    CJournal(const CJournal&) = delete;
    CJournal& operator=(const CJournal&) = delete;

    // The positions of the file that the rewrite must write: every byte outside them already
    // holds its new value.
    ChangedSpan Changed() const noexcept { return changed; }
    // Puts the original bytes and length back into `fd`. Throws when that fails; the
    // journal is then kept for a later recovery.
    void Restore(int fd);
    // The rewrite is complete: with `sync` the file is flushed first, then the journal goes.
    void Commit(int fd);

private:
    // Creates the journal, writes its header and the body that `body` writes at DATA_AT (its
    // size returned), and seals it.
    template <class Body>
    void record(int fd, const struct stat& st, uint64_t new_size, const Body& body);

    void remove();

    nbuffer name;
    nbuffer file;
    int dir;              // the folder the journal is in
    StateFolderRef state; // that folder, when it is the state folder
    std::string in_dir;   // the journal's name there
    int journal = -1;
    uint64_t original_size;
    uint64_t body_size = 0;
    ChangedSpan changed;
    bool sync;
    bool keep = false;
};

// What a journal found beside a file turned out to be.
enum class JournalFinding {
    None,      // no journal
    Torn,      // cut short before any overwrite: dropped, the file was intact
    Recovered, // the original was put back and the journal removed
};

// A journal that does not prove to be one this user's qln wrote for the file: it is left as
// it is and never applied. The text is "CJournal::Recover - journal not trusted" with the
// journal's name and the check it failed.
class journalExp : public sysfileExp {
public:
    journalExp(const nbuffer& journal, const char* reason);
    // The journal's path.
    const nbuffer& Journal() const noexcept { return journal; }

private:
    nbuffer journal;
};

// Applies the journal of the file `entry` of the folder open as `folder` (named `path` in
// messages), if any, beside it or in the state folder, to that file, open as `fd` under its
// exclusive lock; the journal is opened and removed through its folder's descriptor. The
// journal must prove to be one this user's qln wrote for this very file: opened without
// following a link, a regular file of one link, owned by this user or by the file's owner and
// writable by its owner alone, on the file's file system, its header naming the file's device,
// inode and creation time, its checksum (over the whole journal, for one of this qln) right.
// Anything else throws journalExp and is left alone, even when cut short; a failure to put the
// original back throws the write error and keeps the journal.
JournalFinding RecoverJournal(int folder, const nbuffer& entry, const nbuffer& path, int fd,
                              bool sync);

// Appends to `files` the files in `folder` (with `recursive`, in every real sub-folder too)
// that have a journal beside them or in the state folder, in byte order of the names, each with
// the folder it was found in. Sub-folders are entered from their parent's descriptor, never
// through a link; unreadable folders are passed over. With `leftovers`, the backup temporaries
// met on the way (see IsBackupLeftoverName) are appended there.
void FindJournaledFiles(const nbuffer& folder, bool recursive, std::vector<FolderEntry>& files,
                        std::vector<FolderEntry>* leftovers = nullptr);

} // namespace Vell
