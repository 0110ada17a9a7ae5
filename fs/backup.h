// Backups kept beside a file before it is rewritten (-bak): PATH + suffix holds the original
// bytes with the original's permission bits. The copy is made under a fresh temporary name and
// then renamed over the backup name, so an older backup is replaced whole or not at all.
#pragma once

#include "runtime/buffer.h"

#include <sys/stat.h>

namespace Vell {

// Copies the file open as `fd` (named `path`, last seen as `st`) to `path` + `suffix`; with
// `sync` the copy and its folder reach the device first. A folder that refuses the copy, a
// backup name held by a directory or a device that fills throws sysfileExp (code 4 for the
// create, 9 for the writes and the rename) naming the backup; nothing is left behind then.
void WriteBackup(const nbuffer& path, int fd, const struct stat& st, const nbuffer& suffix,
                 bool sync);

} // namespace Vell
