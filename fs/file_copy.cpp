// Range copies between descriptors, positioned writes and the flushes of files and folders.
#include "fs/file_copy.h"

#include "runtime/exceptions.h"
#include "runtime/text.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>

namespace Vell {

namespace {

// Moves byte ranges between descriptors at explicit offsets, so the descriptors' own file
// positions are neither used nor moved. CopyRange asks the kernel first and hands whatever is left
// to bounce_copy, which pairs pread with WriteAt. The loops share one pattern: `done` counts
// finished bytes, a short transfer goes round again, and EINTR is retried. Failures funnel into
// ThrowFileError. The rest carries ownership and mode over to a new file and flushes files and
// folders.
constexpr uint64_t CHUNK = 1u << 30;
constexpr size_t BOUNCE = 1u << 20;

[[noreturn]] void fail_write(const nbuffer& what, int error) {
    ThrowFileError(9, "CSysFile::Write - error writing file\n", what, error);
}

// The kernel's copy is refused between some file systems and for some files; those fall back.
bool copy_unsupported(int error) {
    // A descriptor that really is bad also lands here through EBADF; the fallback's pread or
    // pwrite then reports it.
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP ||
           error == EBADF;
}

// A range of 2.5 MiB goes through as 1 MiB, 1 MiB and 0.5 MiB, in one heap buffer reused each
// round.
uint64_t bounce_copy(int in, uint64_t from, int out, uint64_t to, uint64_t count,
                     const nbuffer& what) {
    std::unique_ptr<uint8_t[]> buf(new uint8_t[BOUNCE]);
    uint64_t done = 0;
    while (done < count) {
        ssize_t n =
            pread(in, buf.get(), std::min<uint64_t>(BOUNCE, count - done), off_t(from + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ThrowFileError(7, "CSysFile::Read - error reading file\n", what, errno);
        if (n == 0)
            break;
        // WriteAt returns only once the whole block is written, so `done` never counts bytes that
        // were read but not stored.
        WriteAt(out, buf.get(), uint64_t(n), to + done, what);
        done += uint64_t(n);
    }
    return done;
}

} // namespace

// `error` arrives by value, so building the message cannot disturb the code it reports.
void ThrowFileError(uint32_t code, const char* title, const nbuffer& what, int error) {
    nbuffer m(title);
    AppendLine(m, "  file name  = ", what);
    AppendSysError(m, "  sys error  = ", "  error desc = ", error);
    throw sysfileExp(code, m);
}

uint64_t CopyRange(int in, uint64_t from, int out, uint64_t to, uint64_t count,
                   const nbuffer& what) {
    uint64_t done = 0;
    while (done < count) {
        // Both offsets are rebuilt from `done` each round, as the call advances the variables it
        // is given.
        loff_t src = loff_t(from + done), dst = loff_t(to + done);
        ssize_t n = copy_file_range(in, &src, out, &dst, std::min(count - done, CHUNK), 0);
        if (n < 0 && errno == EINTR)
            continue;
        // Chunks the kernel has already copied stay counted: the fallback starts at `done` and its
        // result is added to it.
        if (n < 0 && copy_unsupported(errno))
            return done + bounce_copy(in, from + done, out, to + done, count - done, what);
        if (n < 0)
            fail_write(what, errno);
        // Some file systems answer 0 where they mean "not here": the buffered way finds the
        // real end.
        if (n == 0)
            return done + bounce_copy(in, from + done, out, to + done, count - done, what);
        done += uint64_t(n);
    }
    return done;
}

uint64_t ReadAt(int fd, void* dest, uint64_t count, uint64_t at, const nbuffer& what) {
    uint8_t* p = static_cast<uint8_t*>(dest);
    uint64_t done = 0;
    while (done < count) {
        const ssize_t n = pread(fd, p + done, std::min(count - done, CHUNK), off_t(at + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ThrowFileError(7, "CSysFile::Read - error reading file\n", what, errno);
        if (n == 0)
            break;
        done += uint64_t(n);
    }
    return done;
}

void WriteAt(int fd, const void* src, uint64_t count, uint64_t at, const nbuffer& what) {
    const uint8_t* p = static_cast<const uint8_t*>(src);
    uint64_t done = 0;
    while (done < count) {
        ssize_t n = pwrite(fd, p + done, std::min(count - done, CHUNK), off_t(at + done));
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes sets no errno and would loop forever, so it is reported as EIO.
        if (n <= 0)
            fail_write(what, n < 0 ? errno : EIO);
        done += uint64_t(n);
    }
}

int CopyOwnerAndMode(int fd, const struct stat& st) {
    // Owner first, as a change of owner clears the mode's special bits.
    if (fchown(fd, st.st_uid, st.st_gid) != 0) {
        // EPERM is expected when the user may not give files away; the group alone is then tried,
        // with uid -1 leaving the owner as it is.
        if (errno != EPERM)
            return errno;
        if (fchown(fd, uid_t(-1), st.st_gid) != 0 && errno != EPERM)
            return errno;
    }
    // A refused group change was let pass above, so the group the file really has is read back.
    struct stat now;
    if (fstat(fd, &now) != 0)
        return errno;
    mode_t mode = st.st_mode & 0777;
    // With another group in place, 0664 becomes 0604.
    if (now.st_gid != st.st_gid)
        mode &= ~mode_t(070);
    return fchmod(fd, mode) == 0 ? 0 : errno;
}

void FlushFile(int fd, const nbuffer& what) {
    if (fsync(fd) != 0)
        ThrowFileError(15, "CSysFile::Flush - error flush file buffer\n", what, errno);
}

void FlushFolderOf(const nbuffer& path) {
    // For a bare name this is ".", so the current folder is flushed.
    nbuffer folder = FolderOf(path);
    int fd = open(std::string(folder.c_str(), folder.size()).c_str(),
                  O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        ThrowFileError(15, "CSysFile::Flush - error flush file buffer\n", folder, errno);
    try {
        FlushFolder(fd, folder);
    } catch (...) {
        // The exception already holds its error text, so closing here cannot alter it.
        close(fd);
        throw;
    }
    close(fd);
}

void FlushFolder(int folder, const nbuffer& what) {
    if (fsync(folder) != 0)
        ThrowFileError(15, "CSysFile::Flush - error flush file buffer\n", what, errno);
}

nbuffer FolderOf(const nbuffer& path) {
    uint32_t slash = path.find_last_of("/", npos, 1);
    if (slash == npos)
        return nbuffer(".");
    // The slash is itself the folder: "/c" gives "/", where a length of 0 would lose it.
    if (slash == 0)
        return nbuffer("/");
    return nbuffer(path.c_str(), slash);
}

nbuffer NameOf(const nbuffer& path) {
    uint32_t slash = path.find_last_of("/", npos, 1);
    if (slash == npos)
        return nbuffer(path.c_str(), path.size());
    // For "a/b/c" the slash is at 3 and the size is 5, leaving 1 character; a path ending in "/"
    // leaves 0.
    return nbuffer(path.c_str() + slash + 1, path.size() - slash - 1);
}

} // namespace Vell
