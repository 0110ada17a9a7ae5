// CFolder: one folder that a walk or a file list reached, held by its place (the folder it was
// found in, its name there) and by what it was (device and inode), so that each step inside it
// (listing, opening a file, a journal, a backup) goes through a descriptor of that very folder
// instead of a path looked up again. A folder renamed away or swapped for a link after it was
// reached is not followed to wherever its old path now leads.
//
// Descriptors are opened once and a bounded number are kept across all folders; one closed to
// stay within the bound is opened again from its parent, links not followed, and must then be
// the same folder. The root a walk starts from is opened by its path and kept open.
#pragma once

#include "runtime/buffer.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <sys/stat.h>

namespace Vell {

// The owner of one descriptor; -1 holds none.
class CFd {
public:
    CFd() noexcept = default;
    explicit CFd(int fd) noexcept : fd(fd) {}
    CFd(CFd&& other) noexcept : fd(other.Release()) {}
    CFd& operator=(CFd&& other) noexcept;
    ~CFd();
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;

    int Get() const noexcept { return fd; }
    explicit operator bool() const noexcept { return fd >= 0; }
    int Release() noexcept {
        int f = fd;
        fd = -1;
        return f;
    }

private:
    int fd = -1;
};

class CFolder;
using FolderRef = std::shared_ptr<const CFolder>;

class CFolder {
public:
    // A folder's descriptor borrowed for as long as the lease lives: the folder's descriptor
    // is not closed meanwhile (the folder itself must outlive the lease).
    class CLease {
    public:
        CLease() noexcept = default;
        CLease(CLease&& other) noexcept;
        CLease& operator=(CLease&& other) noexcept;
        ~CLease();
        CLease(const CLease&) = delete;
        CLease& operator=(const CLease&) = delete;

        int Get() const noexcept { return fd; }
        explicit operator bool() const noexcept { return fd >= 0; }

    private:
        friend class CFolder;
        CLease(const CFolder* folder, int fd) noexcept : folder(folder), fd(fd) {}
        const CFolder* folder = nullptr; // pinned, when not a root
        int fd = -1;
    };

    // The folder `dir_path` (a full path ending in "/"), opened as named (links followed) and
    // kept open. Null, with errno set, when it cannot be opened.
    static FolderRef OpenRoot(const nbuffer& dir_path);
    // The sub-folder `name` of `parent`, opened without following a link; with `via_link` a
    // link there is followed, but only to a folder inside the root (see Holds). Null, with
    // errno set, when it cannot be opened (ENOTDIR: a link; EXDEV: a link leading out).
    static FolderRef OpenSub(const FolderRef& parent, const nbuffer& name, bool via_link = false);

    CFolder(FolderRef parent, nbuffer name, const struct stat& st, bool via_link, int fd);
    ~CFolder();
    CFolder(const CFolder&) = delete;
    CFolder& operator=(const CFolder&) = delete;

    // This folder's descriptor, opened again when it was closed to stay within the bound; an
    // empty lease (errno set) when the folder can no longer be reached as the folder it was:
    // removed, renamed away, or replaced.
    CLease Hold() const;
    // A new descriptor of this folder, with a read position of its own for listing it; -1 as
    // for Hold.
    CFd OpenForListing() const;
    // The folder's full path, ending in "/": the root's path and the names below it, as
    // reached (for reports; never looked up).
    nbuffer Path() const;
    // The root this folder was reached from.
    const CFolder& Root() const noexcept { return parent ? *root : *this; }

    // True when the file or folder open as `fd` lies inside this folder (as a root), judged
    // on the descriptor itself, so that a link is followed only when its target is inside.
    bool Holds(int fd) const;

private:
    friend struct FolderCache;
    int reopen_locked() const;

    FolderRef parent; // let go in the destructor, one level at a time
    const CFolder* const root;
    const nbuffer name; // in the parent; the full path for a root
    const uint64_t device, inode;
    const bool via_link;
    nbuffer real_root; // a root's path with every link resolved, empty when unknown
    // The descriptor (-1 while closed) and the leases on it; both change under the cache's
    // lock, except that a lease is taken and given back without it.
    mutable std::atomic<int> fd{-1};
    mutable std::atomic<uint32_t> pins{0};
    mutable std::list<const CFolder*>::iterator place; // in the cache, when fd is held
};

// A file's place: its path (for reports) and the folder it was found in, with its name there.
struct FolderEntry {
    nbuffer path;
    FolderRef folder;
    nbuffer entry;
};

} // namespace Vell
