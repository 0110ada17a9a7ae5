// Byte ranges moved between open descriptors, and the flushes that make a rewrite durable.
// Used by the journal and the backups, which copy a file's original bytes without holding
// them in memory. Every failure is thrown as a sysfileExp naming `what` (the file written),
// built by ThrowFileError, which the journal and the backups use for their own failures too.
#pragma once

#include "runtime/buffer.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sys/stat.h>

namespace Vell {

// Throws sysfileExp `code`: `title`, then the file name `what` and the system error `error`.
[[noreturn]] void ThrowFileError(uint32_t code, const char* title, const nbuffer& what, int error);
// Copies `count` bytes from offset `from` of `in` to offset `to` of `out` (the kernel's copy
// where it can, else through a small buffer). Stops early only at the end of `in`, and
// returns the bytes copied. A write refused (no space, size limit) throws code 9
// "CSysFile::Write - error writing file", a read failure code 7, both naming `what`.
uint64_t CopyRange(int in, uint64_t from, int out, uint64_t to, uint64_t count,
                   const nbuffer& what);
// Reads `count` bytes at offset `at` of `fd` into `dest`, fewer only at the end of the file;
// returns how many. A failure throws code 7 "CSysFile::Read - error reading file" naming `what`.
uint64_t ReadAt(int fd, void* dest, uint64_t count, uint64_t at, const nbuffer& what);
// Writes all `count` bytes at offset `at` of `fd`; failures as for CopyRange's writes.
void WriteAt(int fd, const void* src, uint64_t count, uint64_t at, const nbuffer& what);
// Copies `n` bytes; for the few bytes of a replacement or a journal's extent it makes no library
// call (a plain loop would become one).
inline void CopyFew(uint8_t* dst, const uint8_t* src, size_t n) {
    if (n > 16) {
        std::memcpy(dst, src, n);
    } else if (n >= 8) {
        uint64_t a, b;
        std::memcpy(&a, src, 8);
        std::memcpy(&b, src + n - 8, 8);
        std::memcpy(dst, &a, 8);
        std::memcpy(dst + n - 8, &b, 8);
    } else if (n >= 4) {
        uint32_t a, b;
        std::memcpy(&a, src, 4);
        std::memcpy(&b, src + n - 4, 4);
        std::memcpy(dst, &a, 4);
        std::memcpy(dst + n - 4, &b, 4);
    } else if (n > 0) {
        dst[0] = src[0];
        dst[n / 2] = src[n / 2];
        dst[n - 1] = src[n - 1];
    }
}

// Gives the new file `fd` the owner, group and permission bits of the file seen as `st`, as far
// as this user may: without that group the group's bits are dropped, so the copy shows nobody
// what the file did not. Returns 0 or the errno of the refusal.
int CopyOwnerAndMode(int fd, const struct stat& st);
// Forces the file's data to the device: code 15 "CSysFile::Flush - error flush file buffer".
void FlushFile(int fd, const nbuffer& what);
// Forces the folder holding `path` (its entries: a file created, renamed or removed there) to
// the device; same failure as FlushFile.
void FlushFolderOf(const nbuffer& path);
// The same for the folder open as `folder` (named `what` in the error).
void FlushFolder(int folder, const nbuffer& what);
// The folder part of `path` ("a/b/c" -> "a/b", "c" -> "."), and the name part ("c").
nbuffer FolderOf(const nbuffer& path);
nbuffer NameOf(const nbuffer& path);

} // namespace Vell
