// The backup copy of a file about to be rewritten.
#include "fs/backup.h"

#include "fs/file_copy.h"
#include "runtime/exceptions.h"
#include "runtime/text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace Vell {

void WriteBackup(const nbuffer& path, int fd, const struct stat& st, const nbuffer& suffix,
                 bool sync) {
    nbuffer backup(path.c_str(), path.size());
    backup.append(suffix);
    const std::string target(backup.c_str(), backup.size());
    const nbuffer folder = FolderOf(backup);
    const nbuffer name = NameOf(backup);
    std::string temp = std::string(folder.c_str(), folder.size()) + "/." +
                       std::string(name.c_str(), name.size()) + ".XXXXXX";
    int out = mkostemp(temp.data(), O_CLOEXEC);
    if (out < 0)
        ThrowFileError(4, "CBackup::Write - error create backup\n", backup, errno);
    try {
        if (int error = CopyOwnerAndMode(out, st))
            ThrowFileError(4, "CBackup::Write - error create backup\n", backup, error);
        uint64_t size = uint64_t(st.st_size);
        if (CopyRange(fd, 0, out, 0, size, backup) != size)
            ThrowFileError(7, "CSysFile::Read - error reading file\n", path, EIO);
        if (sync)
            FlushFile(out, backup);
        if (rename(temp.c_str(), target.c_str()) != 0)
            ThrowFileError(9, "CBackup::Write - error writing backup\n", backup, errno);
    } catch (...) {
        close(out);
        unlink(temp.c_str());
        throw;
    }
    close(out);
    if (sync)
        FlushFolderOf(backup);
}

} // namespace Vell
