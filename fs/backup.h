// Backups kept beside a file before it is rewritten (-bak): PATH + suffix holds the original
// bytes with the original's permission bits. The copy is made under a fresh temporary name and
// then renamed over the backup name, so an older backup is replaced whole or not at all. The
// temporary name, "." + backup name + ".XXXXXX.qln-backup", is locked while it is written; one
// that a killed run left is never an input of a walk and is removed by the recovery run.
#pragma once

#include "runtime/buffer.h"

#include <sys/stat.h>

namespace Vell {

// True when the file name `name` (no folder) is a backup's temporary name.
bool IsBackupLeftoverName(const char* name, uint32_t length);
// Removes the backup temporary `entry` of the folder open as `dir` unless a running qln is
// still writing it (it holds its lock) or it is no regular file; true when it was removed.
bool RemoveBackupLeftover(int dir, const nbuffer& entry);

// Copies the file open as `fd` (the entry `entry` of the folder open as `dir`, named `path` in
// messages, last seen as `st`) to `entry` + `suffix` in that same folder, through its
// descriptor; with `sync` the copy and its folder reach the device first. A folder that
// refuses the copy, a backup name held by a directory or a device that fills throws sysfileExp
// (code 4 for the create, 9 for the writes and the rename) naming the backup; nothing is left
// behind then.
void WriteBackup(int dir, const nbuffer& entry, const nbuffer& path, int fd, const struct stat& st,
                 const nbuffer& suffix, bool sync);

} // namespace Vell
