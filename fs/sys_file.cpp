// CSysFile over POSIX descriptors: open with flock sharing, read, write, seek, size, close.
#include "fs/sys_file.h"

#include "runtime/exceptions.h"
#include "runtime/text.h"

#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Vell {

namespace {

// One system call moves at most this much; Linux caps a single read or write near 2 GiB.
constexpr uint64_t CHUNK = 0x40000000u;

nbuffer file_message(const char* title, int error) {
    nbuffer m(title);
    AppendSysError(m, "  sys error  = ", "  error desc = ", error);
    return m;
}

[[noreturn]] void throw_file_error(uint32_t code, const char* title, int error) {
    throw sysfileExp(code, file_message(title, error));
}

[[noreturn]] void throw_write_error(int error) {
    if (error == EPIPE)
        throw_file_error(34, "CSysFile::Write - error writing pipe\n", error);
    throw_file_error(9, "CSysFile::Write - error writing file\n", error);
}

int open_flags(uint32_t access, uint32_t disposition, uint32_t file_flags, int& error) {
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (file_flags & FILE_FLAG_OPEN_REPARSE_POINT)
        flags |= O_NOFOLLOW;
    bool reads = access & GENERIC_READ;
    bool writes = access & GENERIC_WRITE;
    flags |= reads && writes ? O_RDWR : (writes ? O_WRONLY : O_RDONLY);
    switch (disposition) {
    case CREATE_NEW:
        return flags | O_CREAT | O_EXCL;
    case CREATE_ALWAYS:
    case OPEN_ALWAYS:
        return flags | O_CREAT;
    case OPEN_EXISTING:
    case TRUNCATE_EXISTING:
        return flags;
    default:
        error = EINVAL;
        return flags;
    }
}

// Takes the lock the sharing asks for, clears the non-blocking mode used to open (`oflags`) and
// applies a truncating disposition; `st` is filled with what the descriptor is. Returns 0 or the
// errno that refuses the open.
int prepare_opened(int fd, int oflags, uint32_t access, uint32_t disposition, uint32_t share,
                   struct stat& st) {
    if (fstat(fd, &st) != 0)
        return errno;
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    // Sharing guards file content; the two ends of a pipe share one inode and must not
    // exclude each other.
    if (S_ISREG(st.st_mode)) {
        bool exclusive = (access & GENERIC_WRITE) || !(share & FILE_SHARE_READ);
        int r;
        do
            r = flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
        while (r != 0 && errno == EINTR);
        // A held lock is the sharing violation; a file system without locks opens unlocked.
        if (r != 0 && errno == EWOULDBLOCK)
            return EWOULDBLOCK;
    }
    // The status flags are those the open was given; F_SETFL looks only at the changeable ones.
    if (fcntl(fd, F_SETFL, oflags & ~O_NONBLOCK) == -1)
        return errno;
    if ((disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) && S_ISREG(st.st_mode) &&
        ftruncate(fd, 0) != 0)
        return errno;
    return 0;
}

} // namespace

CSysFile::CSysFile(const CSysFile& other) noexcept : handle(other.handle), refs(other.refs) {
    if (refs)
        refs->fetch_add(1, std::memory_order_relaxed);
}

CSysFile& CSysFile::operator=(const CSysFile& other) {
    if (refs == other.refs)
        return *this;
    if (other.refs)
        other.refs->fetch_add(1, std::memory_order_relaxed);
    sys_handle h = other.handle;
    std::atomic<uint32_t>* r = other.refs;
    try {
        __Release();
    } catch (...) {
        handle = h;
        refs = r;
        throw;
    }
    handle = h;
    refs = r;
    return *this;
}

CSysFile::~CSysFile() noexcept(false) {
    __Release();
}

void CSysFile::__Release() {
    std::atomic<uint32_t>* r = refs;
    sys_handle h = handle;
    refs = nullptr;
    handle = INVALID_HANDLE_VALUE;
    if (r && r->fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete r;
        __Close(h);
    }
}

void CSysFile::__Close(sys_handle h) {
    if (h == INVALID_HANDLE_VALUE)
        return;
    // Linux frees the descriptor even when close reports EINTR.
    if (close(h) != 0 && errno != EINTR) {
        int error = errno;
        if (std::uncaught_exceptions() == 0)
            throw_file_error(6, "CSysFile::__Close - error close file handle\n", error);
    }
}

void CSysFile::Open(const char* name, uint32_t access, uint32_t disposition, uint32_t share,
                    uint32_t attributes, uint32_t flags, struct stat* opened) {
    OpenAt(AT_FDCWD, name, wrap(name), access, disposition, share, attributes, flags, opened);
}

void CSysFile::OpenAt(sys_handle folder, const char* name, const nbuffer& shown, uint32_t access,
                      uint32_t disposition, uint32_t share, [[maybe_unused]] uint32_t attributes,
                      uint32_t flags, struct stat* opened) {
    auto* count = new std::atomic<uint32_t>(1);
    struct stat st;
    int error = 0;
    int oflags = open_flags(access, disposition, flags, error);
    int fd = INVALID_HANDLE_VALUE;
    if (error == 0) {
        fd = ::openat(folder, name, oflags, 0666);
        if (fd < 0)
            error = errno;
        else if ((error = prepare_opened(fd, oflags, access, disposition, share, st)) != 0) {
            close(fd);
            fd = INVALID_HANDLE_VALUE;
        }
    }
    try {
        __Release();
    } catch (...) {
        if (fd != INVALID_HANDLE_VALUE)
            close(fd);
        delete count;
        throw;
    }
    refs = count;
    handle = fd;
    if (fd != INVALID_HANDLE_VALUE && opened)
        *opened = st;
    if (fd == INVALID_HANDLE_VALUE) {
        nbuffer m("CSysFile::Open - error open file\n");
        AppendLine(m, "  file name  = ", shown);
        AppendSysError(m, "  sys error  = ", "  error desc = ", error);
        throw sysfileExp(4, m);
    }
}

void CSysFile::Open(const nbuffer& name, uint32_t access, uint32_t disposition, uint32_t share,
                    uint32_t attributes, uint32_t flags, struct stat* opened) {
    nbuffer terminated(name.c_str(), name.size());
    Open(terminated.c_str(), access, disposition, share, attributes, flags, opened);
}

uint32_t CSysFile::Read(void* dest, uint32_t count) {
    ssize_t n;
    do
        n = ::read(handle, dest, count);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        throw_file_error(7, "CSysFile::Read - error reading file\n", errno);
    return uint32_t(n);
}

uint32_t CSysFile::Write(const void* src, uint32_t count) {
    ssize_t n;
    do
        n = ::write(handle, src, count);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        throw_write_error(errno);
    return uint32_t(n);
}

uint64_t CSysFile::ReadAll(void* dest, uint64_t count) {
    uint8_t* p = static_cast<uint8_t*>(dest);
    uint64_t done = 0;
    while (done < count) {
        uint32_t n = Read(p + done, uint32_t(std::min(count - done, CHUNK)));
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

void CSysFile::WriteAll(const void* src, uint64_t count, uint64_t& done) {
    const uint8_t* p = static_cast<const uint8_t*>(src);
    done = 0;
    while (done < count) {
        uint32_t n = Write(p + done, uint32_t(std::min(count - done, CHUNK)));
        if (n == 0)
            throw_write_error(EIO);
        done += n;
    }
}

void CSysFile::Reserve(int64_t size) {
    int r;
    do
        r = fallocate(handle, 0, 0, size);
    while (r != 0 && errno == EINTR);
    // Only a refusal of the size itself counts; a file system that cannot reserve (no such
    // service, or one it does not offer for this file) leaves the write to find out.
    if (r != 0 && (errno == ENOSPC || errno == EFBIG || errno == EDQUOT))
        throw_write_error(errno);
}

uint32_t SeekFile(sys_handle h, const int64_t* distance, uint32_t start) {
    static const int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    off_t pos = -1;
    int error = EINVAL;
    if (start < 3) {
        pos = lseek(h, off_t(*distance), whence[start]);
        error = errno;
    }
    if (pos < 0)
        throw_file_error(13, "SeekFile - error seek file pointer\n", error);
    return uint32_t(uint64_t(pos));
}

uint32_t CSysFile::SeekToBegin(int64_t distance) {
    return SeekFile(handle, &distance, FILE_BEGIN);
}

uint32_t CSysFile::SeekToEnd(int64_t distance) {
    return SeekFile(handle, &distance, FILE_END);
}

void CSysFile::ResizeToCurrentPos() {
    off_t pos = lseek(handle, 0, SEEK_CUR);
    if (pos < 0 || ftruncate(handle, pos) != 0)
        throw_file_error(23, "CSysFile::ResizeToCurrentPos - error set end of file\n", errno);
}

void CSysFile::Flush() {
    if (fsync(handle) != 0)
        throw_file_error(15, "CSysFile::Flush - error flush file buffer\n", errno);
}

int64_t CSysFile::GetSize() {
    struct stat st;
    if (fstat(handle, &st) != 0)
        throw_file_error(17, "CSysFile::GetSize - error getting file size\n", errno);
    return int64_t(st.st_size);
}

} // namespace Vell
