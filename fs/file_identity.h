// FileIdentity: what a listing saw of a file it found, so that the read step opens that very
// file or none. A folder's owner can swap a found name for a link between the listing and the
// read; the read then refuses the name instead of following it elsewhere.
#pragma once

#include <cstdint>
#include <sys/stat.h>

namespace Vell {

struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool link = false; // the name itself was a symbolic link (to a regular file)
    // Taken from the folder's entry (its inode number, the folder's device) without looking
    // at the file: a file mounted over that name is another file with the same right to it.
    bool from_entry = false;

    // The identity of the file `st` describes, reached through a link when `link`.
    static FileIdentity Of(const struct stat& st, bool link) {
        return FileIdentity{uint64_t(st.st_dev), uint64_t(st.st_ino), link};
    }
    // True when `st` describes this very file.
    bool Is(const struct stat& st) const {
        return uint64_t(st.st_dev) == device && uint64_t(st.st_ino) == inode;
    }
};

} // namespace Vell
