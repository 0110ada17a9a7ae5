// CSysFile: the owner of one open file descriptor (a regular file or a pipe); every failure is
// thrown as a sysfileExp with errno and its description.
//
// Opening a regular file takes an advisory flock at once: shared for a reader that lets others
// read, exclusive for a writer or a reader that shares nothing. A conflicting lock held elsewhere
// fails the open (code 4, EWOULDBLOCK) instead of waiting. Pipes take no lock, and opening never
// blocks on a FIFO without a peer.
// Copies share the descriptor through an atomic owner count; the last owner closes it.
// qln itself opens, reads, reserves and seeks to the start (COpenFile, file lists); the rest is
// part of the library interface, used by CDir::WriteFile or by callers outside qln.
#pragma once

#include "runtime/buffer.h"

#include <atomic>
#include <cstdint>
#include <sys/stat.h>

namespace Vell {

using sys_handle = int;
constexpr sys_handle INVALID_HANDLE_VALUE = -1;

// Access rights, combined by OR.
constexpr uint32_t GENERIC_READ = 0x80000000u;
constexpr uint32_t GENERIC_WRITE = 0x40000000u;
// Sharing: what other openers may do while this one is open.
constexpr uint32_t FILE_SHARE_READ = 1;
constexpr uint32_t FILE_SHARE_WRITE = 2;
// Creation dispositions.
constexpr uint32_t CREATE_NEW = 1;        // create; fail if it exists
constexpr uint32_t CREATE_ALWAYS = 2;     // create, or open and cut to zero length
constexpr uint32_t OPEN_EXISTING = 3;     // open; fail if missing
constexpr uint32_t OPEN_ALWAYS = 4;       // open, or create if missing
constexpr uint32_t TRUNCATE_EXISTING = 5; // open and cut to zero length; fail if missing
// Attributes are accepted for the call's shape; Linux files have no such bits.
constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;
// The one flag with a meaning: a symbolic link as the name's last component is not followed
// but refuses the open (ELOOP).
constexpr uint32_t FILE_FLAG_OPEN_REPARSE_POINT = 0x00200000;
// Start points of a seek.
constexpr uint32_t FILE_BEGIN = 0;
constexpr uint32_t FILE_CURRENT = 1;
constexpr uint32_t FILE_END = 2;

class CSysFile {
public:
    CSysFile() noexcept = default;
    // Shares the other's descriptor (owner count incremented). Sharing is part of the library
    // interface; qln never holds one descriptor in two objects.
    CSysFile(const CSysFile& other) noexcept;
    CSysFile& operator=(const CSysFile& other);
    // The last owner closes the descriptor; a close failure is thrown (code 6) unless another
    // exception is already propagating.
    ~CSysFile() noexcept(false);

    // Opens `name` with `access` (GENERIC_*), `disposition` (CREATE_NEW .. TRUNCATE_EXISTING),
    // `share` (FILE_SHARE_*) and `flags` (FILE_FLAG_*), then releases any descriptor held before
    // (so reopening the same file meets its own lock). A directory, a missing file
    // (OPEN_EXISTING, TRUNCATE_EXISTING), a held conflicting lock or any other refusal throws
    // code 4 "CSysFile::Open - error open file" naming the file; the object then holds the
    // invalid handle. Truncating dispositions cut the file only after the lock is taken.
    // `opened`, when given, receives what the descriptor was when it was opened.
    void Open(const char* name, uint32_t access, uint32_t disposition, uint32_t share,
              uint32_t attributes = FILE_ATTRIBUTE_NORMAL, uint32_t flags = 0,
              struct stat* opened = nullptr);
    // As above for the entry `name` of the folder open as `folder` (AT_FDCWD: the current
    // one), never looked up from elsewhere; the error names it as `shown`.
    void OpenAt(sys_handle folder, const char* name, const nbuffer& shown, uint32_t access,
                uint32_t disposition, uint32_t share, uint32_t attributes = FILE_ATTRIBUTE_NORMAL,
                uint32_t flags = 0, struct stat* opened = nullptr);
    // As above; the name is copied into terminated private storage first.
    void Open(const nbuffer& name, uint32_t access, uint32_t disposition, uint32_t share,
              uint32_t attributes = FILE_ATTRIBUTE_NORMAL, uint32_t flags = 0,
              struct stat* opened = nullptr);

    // One system read of at most `count` bytes into `dest`; returns the bytes read, 0 at the end
    // of the file or of a pipe whose writers have gone. Failure throws code 7.
    uint32_t Read(void* dest, uint32_t count);
    // One system write of at most `count` bytes; a short write is returned, not repeated.
    // A pipe without reader throws code 34 "error writing pipe"; any other failure code 9.
    // Part of the library interface; qln writes whole buffers.
    uint32_t Write(const void* src, uint32_t count);

    // Reads until `count` bytes are in or the data ends (repeating short reads); returns the
    // bytes read. Failures as for Read.
    uint64_t ReadAll(void* dest, uint64_t count);
    // Writes all `count` bytes, repeating short writes. `done` is set to the bytes written so
    // far, also when it throws. Failures as for Write (a write that makes no progress is code 9).
    // Used by CDir::WriteFile; qln itself rewrites through COpenFile.
    void WriteAll(const void* src, uint64_t count, uint64_t& done);
    // Makes the file `size` bytes long with its space allocated, so that writing that much
    // cannot run out of room. A file system without the service is left as it is. Refused
    // (no space, quota, file size limit): code 9 "CSysFile::Write - error writing file".
    void Reserve(int64_t size);

    // The file pointer set `distance` bytes from the start (end); returns the low 32 bits of
    // the new position. Failure throws code 13 (see SeekFile).
    uint32_t SeekToBegin(int64_t distance);
    uint32_t SeekToEnd(int64_t distance);
    // SeekToEnd and the three below are part of the library interface (CDir::WriteFile uses
    // them); qln itself finds sizes with fstat and cuts and flushes through the descriptor.
    // Sets the end of the file at the file pointer. Failure throws code 23.
    void ResizeToCurrentPos();
    // Writes the system's buffers of the file to the device. Failure throws code 15.
    void Flush();
    // The file's size in bytes. Failure throws code 17.
    int64_t GetSize();

    // The descriptor held: INVALID_HANDLE_VALUE before any open and after a failed one.
    sys_handle GetHandle() const noexcept { return handle; }

    // Closes `h`; the invalid handle is ignored. A failure throws code 6, but only when no
    // other exception is propagating.
    static void __Close(sys_handle h);

private:
    void __Release();

    sys_handle handle = INVALID_HANDLE_VALUE;
    std::atomic<uint32_t>* refs = nullptr;
};

// Moves the file pointer of `h` by `*distance` bytes from `start` (FILE_BEGIN, FILE_CURRENT,
// FILE_END); returns the low 32 bits of the new position. Failure throws sysfileExp code 13
// "SeekFile - error seek file pointer" (a pipe cannot seek).
uint32_t SeekFile(sys_handle h, const int64_t* distance, uint32_t start);

} // namespace Vell
