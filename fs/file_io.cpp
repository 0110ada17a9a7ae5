// Whole files in and out of memory by name: a read that is complete or refused (through the
// open input file), and an in-place rewrite that puts the original bytes back when it cannot
// finish. Library interface: qln's own pipeline reads and rewrites through COpenFile.
#include "fs/dir.h"
#include "fs/open_file.h"
#include "fs/special_files.h"
#include "fs/sys_file.h"

#include "runtime/exceptions.h"
#include "runtime/text.h"

#include <cerrno>
#include <sys/stat.h>

namespace Vell {

namespace {

// RefuseSpecialName's check on what was actually opened, in case the name changed meanwhile.
void refuse_special_file(CSysFile& file, const nbuffer& name, uint32_t code, const char* title) {
    struct stat st;
    if (fstat(file.GetHandle(), &st) == 0 && !S_ISREG(st.st_mode))
        ThrowNotRegular(code, title, name);
}

// Puts the first `touched` original bytes back and the original length; best effort, the
// caller rethrows the failure that brought it here.
void restore(CSysFile& file, const uint8_t* original, uint64_t touched, int64_t old_size) noexcept {
    try {
        if (touched) {
            uint64_t done = 0;
            file.SeekToBegin(0);
            file.WriteAll(original, touched, done);
        }
    } catch (...) {
        // Writing back stops where writing the new bytes stopped (a size limit or a full
        // device refuses both alike); what lies beyond was never changed.
    }
    try {
        if (file.GetSize() != old_size) {
            file.SeekToBegin(old_size);
            file.ResizeToCurrentPos();
        }
    } catch (...) {
    }
}

} // namespace

void CDir::ReadFile(const nbuffer& name, bbuffer& dest) {
    if (dest.is_shared() || dest.is_borrowing())
        dest.release();
    else
        dest.set_size(0);
    if (name.empty())
        throw dirExp(2, nbuffer("CDir::ReadFile - read what ?"));
    COpenFile file;
    file.Open(name, false, false);
    file.Read(dest);
}

void CDir::WriteFile(const nbuffer& name, const bbuffer& src, bool flush, bool append) {
    if (name.empty())
        throw dirExp(2, nbuffer("CDir::WriteFile - write what ?"));
    const char* special = "CDir::WriteFile - not a regular file\n";
    RefuseSpecialName(name, 9, special);
    CSysFile file;
    // Replacing reads the original bytes first, to put them back if the write fails.
    uint32_t access = append ? GENERIC_WRITE : GENERIC_READ | GENERIC_WRITE;
    file.Open(name, access, OPEN_ALWAYS, 0, FILE_ATTRIBUTE_NORMAL, 0);
    refuse_special_file(file, name, 9, special);
    const int64_t old_size = file.GetSize();
    const uint64_t new_size = src.size();
    if (append) {
        file.SeekToEnd(0);
        try {
            uint64_t done = 0;
            file.WriteAll(src.data(), new_size, done);
        } catch (...) {
            restore(file, nullptr, 0, old_size);
            throw;
        }
    } else {
        // A buffer block, so that a large copy gets huge pages (a fraction of the page faults).
        if (uint64_t(old_size) > 0xFFFFFFFEu)
            throw buffer_bad_alloc("basic_buffer::__alloc - failed allocating memory");
        bbuffer original;
        original.reserve_fresh(old_size ? uint32_t(old_size) : 1);
        file.SeekToBegin(0);
        const int64_t kept = int64_t(file.ReadAll(original.data(), uint64_t(old_size)));
        uint64_t touched = 0;
        try {
            if (new_size > uint64_t(kept))
                file.Reserve(int64_t(new_size));
            touched = std::min<uint64_t>(new_size, uint64_t(kept));
            uint64_t done = 0;
            file.SeekToBegin(0);
            file.WriteAll(src.data(), new_size, done);
            if (new_size < uint64_t(kept)) {
                file.SeekToBegin(int64_t(new_size));
                file.ResizeToCurrentPos();
            }
        } catch (...) {
            restore(file, original.data(), touched, kept);
            throw;
        }
    }
    if (flush)
        file.Flush();
}

} // namespace Vell
