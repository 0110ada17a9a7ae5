// Standard input and output through the raw descriptors 0 and 1.
#include "driver/std_streams.h"

#include "runtime/exceptions.h"
#include "runtime/text.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace Vell {

namespace {

[[noreturn]] void throw_stream_error(const char* title, uint32_t code, const char* name,
                                     int error) {
    // The message is the title, then the stream's name in the place of a file name, then the
    // system error.
    nbuffer m(title);
    AppendLine(m, "  file name  = ", wrap(name));
    AppendSysError(m, "  sys error  = ", "  error desc = ", error);
    throw sysfileExp(code, m);
}

// What a regular file on standard input still holds past its read position (0 for a pipe or
// anything else), so that a redirected file goes into one block that never has to regrow.
uint32_t bytes_ahead(uint32_t limit) {
    struct stat st;
    if (fstat(0, &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    // The descriptor may arrive already partly read, so only what lies after its position counts.
    const off_t at = lseek(0, 0, SEEK_CUR);
    // Zero only means that nothing is reserved; the read loop applies the size limit itself.
    if (at < 0 || st.st_size <= at || uint64_t(st.st_size - at) > limit)
        return 0;
    return uint32_t(st.st_size - at);
}

} // namespace

bbuffer ReadStandardInput() {
    bbuffer bytes;
    uint32_t chunk = 1u << 16;
    // The extra chunk leaves room after the last byte, so the read that reports the end needs no
    // regrowth either.
    if (const uint32_t ahead = bytes_ahead(0xFFFFFFFEu - 2 * chunk))
        bytes.reserve(ahead + chunk);
    while (true) {
        if (bytes.capacity() - bytes.size() < chunk) {
            // Sizes are 32 bits wide. Stopping two chunks short of the top keeps size plus chunk
            // from wrapping, and the input is refused with EFBIG instead.
            if (bytes.size() > 0xFFFFFFFEu - 2 * chunk)
                throw_stream_error("CSysFile::Read - error reading file\n", 7, "<standard input>",
                                   EFBIG);
            bytes.grow(bytes.size() + chunk);
            // Growth steps double from 64 KiB up to 16 MiB, which keeps regrowths few for long
            // pipes without large blocks for short ones.
            if (chunk < (1u << 24))
                chunk *= 2;
        }
        ssize_t n = ::read(0, bytes.data() + bytes.size(), bytes.capacity() - bytes.size());
        // Only zero ends the input; a pipe may return fewer bytes than asked for at any time.
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw_stream_error("CSysFile::Read - error reading file\n", 7, "<standard input>",
                               errno);
        }
        bytes.set_size(bytes.size() + uint32_t(n));
    }
    return bytes;
}

void WriteStandardOutput(const void* p, size_t n) {
    // Text still in the stdio buffer must go out first, or these raw bytes would overtake it.
    std::fflush(stdout);
    const char* s = static_cast<const char*>(p);
    while (n > 0) {
        ssize_t w = ::write(1, s, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            int error = errno;
            if (error == EPIPE)
                throw_stream_error("CSysFile::Write - error writing pipe\n", 34,
                                   "<standard output>", error);
            throw_stream_error("CSysFile::Write - error writing file\n", 9, "<standard output>",
                               error);
        }
        // A write may take only part of the bytes; the loop goes on with the rest.
        s += w;
        n -= size_t(w);
    }
}

void FinishStandardOutput() {
    // Cleared so that a value left by an earlier call is not reported as the reason for this
    // failure.
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return;
    // An earlier buffered write may have failed without this flush saying why.
    int error = errno ? errno : EIO;
    // The error flag stays set until cleared, and a later call would report the same failure
    // again.
    std::clearerr(stdout);
    if (error == EPIPE)
        throw_stream_error("CSysFile::Write - error writing pipe\n", 34, "<standard output>",
                           error);
    throw_stream_error("CSysFile::Write - error writing file\n", 9, "<standard output>", error);
}

} // namespace Vell
