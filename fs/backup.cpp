// The backup copy of a file about to be rewritten.
#include "fs/backup.h"

#include "fs/file_copy.h"
#include "runtime/exceptions.h"
#include "runtime/text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace Vell {

namespace {

const char LEFTOVER_SUFFIX[] = ".qln-backup";
// The terminating NUL is left out, giving 11, the count that both the name test and mkostemps
// need.
constexpr uint32_t LEFTOVER_SUFFIX_SIZE = sizeof LEFTOVER_SUFFIX - 1;

} // namespace

bool IsBackupLeftoverName(const char* name, uint32_t length) {
    // The length test comes first, so the comparison never starts before the name. The shortest
    // name accepted has 13 bytes: the dot, one more byte and the 11 of the suffix.
    return length > LEFTOVER_SUFFIX_SIZE + 1 && name[0] == '.' &&
           std::memcmp(name + length - LEFTOVER_SUFFIX_SIZE, LEFTOVER_SUFFIX,
                       LEFTOVER_SUFFIX_SIZE) == 0;
}

bool RemoveBackupLeftover(int dir, const nbuffer& entry) {
    const std::string name(entry.c_str(), entry.size());
    int fd = openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat held, now;
    // Still the file locked here, so no writer can have put another in its place.
    bool removable = flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &held) == 0 &&
                     S_ISREG(held.st_mode) &&
                     fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
                     held.st_dev == now.st_dev && held.st_ino == now.st_ino;
    removable = removable && unlinkat(dir, name.c_str(), 0) == 0;
    close(fd);
    return removable;
}

namespace {

// Creates a fresh temporary for the backup `name` in the folder open as `dir`, locked; its
// name there goes to `temp`. Returns the descriptor, or -1 with errno set.
int create_temporary(int dir, const nbuffer& name, std::string& temp) {
    static const char LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    uint64_t seed = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (getentropy(&seed, sizeof seed) != 0)
            seed = seed * 6364136223846793005ull + uint64_t(getpid()) + uint64_t(attempt);
        std::string random;
        for (int i = 0; i < 6; ++i, seed /= 62)
            random.push_back(LETTERS[seed % 62]);
        temp.assign(1, '.');
        temp.append(name.c_str(), name.size());
        temp.append(1, '.');
        temp.append(random);
        temp.append(LEFTOVER_SUFFIX);
        int fd =
            openat(dir, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

} // namespace

void WriteBackup(int dir, const nbuffer& entry, const nbuffer& path, int fd, const struct stat& st,
                 const nbuffer& suffix, bool sync) {
    nbuffer backup(path.c_str(), path.size());
    backup.append(suffix);
    nbuffer name(entry.c_str(), entry.size());
    name.append(suffix);
    std::string temp;
    int out = create_temporary(dir, name, temp);
    if (out < 0)
        ThrowFileError(4, "CBackup::Write - error create backup\n", backup, errno);
    try {
        // Held until the rename: the recovery run removes only temporaries nobody writes. A
        // file system without locks has no such run to fear.
        if (flock(out, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
            ThrowFileError(4, "CBackup::Write - error create backup\n", backup, errno);
        if (int error = CopyOwnerAndMode(out, st))
            ThrowFileError(4, "CBackup::Write - error create backup\n", backup, error);
        uint64_t size = uint64_t(st.st_size);
        if (CopyRange(fd, 0, out, 0, size, backup) != size)
            ThrowFileError(7, "CSysFile::Read - error reading file\n", path, EIO);
        if (sync)
            FlushFile(out, backup);
        if (renameat(dir, temp.c_str(), dir, name.c_str()) != 0)
            ThrowFileError(9, "CBackup::Write - error writing backup\n", backup, errno);
    } catch (...) {
        close(out);
        unlinkat(dir, temp.c_str(), 0);
        throw;
    }
    close(out);
    if (sync)
        FlushFolder(dir, FolderOf(backup));
}

} // namespace Vell
