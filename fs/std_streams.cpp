// Standard input and output through the raw descriptors 0 and 1.
#include "fs/std_streams.h"

#include "fs/file_map.h"
#include "runtime/exceptions.h"
#include "runtime/text.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Vell {

namespace {

[[noreturn]] void throw_stream_error(const char* title, uint32_t code, const char* name,
                                     int error) {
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
    const off_t at = lseek(0, 0, SEEK_CUR);
    if (at < 0 || st.st_size <= at || uint64_t(st.st_size - at) > limit)
        return 0;
    return uint32_t(st.st_size - at);
}

// The mapped standard input, kept until the process ends.
std::unique_ptr<CFileMap> input_map;

// Standard output does not also write the mapped file: a rewrite of the very file would show
// through the mapping.
bool not_standard_output(const struct stat& in) {
    struct stat out;
    return fstat(1, &out) != 0 || in.st_dev != out.st_dev || in.st_ino != out.st_ino;
}

// A regular file on standard input, large enough for mapping to pay.
bool may_map_input(uint32_t ahead, uint32_t map_from) {
    struct stat in;
    return ahead >= map_from && !input_map && fstat(0, &in) == 0 && not_standard_output(in);
}

// The named input being read, when it is mapped.
std::atomic<const CFileMap*> named_map{nullptr};
nbuffer named_input;

// Throws the read error of whichever mapped input was cut short, if one was.
void check_input_cut() {
    if (input_map && input_map->Cut())
        throw_stream_error("CSysFile::Read - error reading file\n", 7, "<standard input>", EIO);
    const CFileMap* named = named_map.load();
    if (named && named->Cut())
        ThrowInputCut(named_input);
}

std::atomic<bool> output_closed{false};

// A pipe or socket on standard output whose reading end is closed.
bool reader_gone() {
    pollfd p{1, POLLOUT, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP)) != 0;
}

[[noreturn]] void throw_pipe_closed() {
    output_closed.store(true);
    throw_stream_error("CSysFile::Write - error writing pipe\n", 34, "<standard output>", EPIPE);
}

// Writing straight from a mapped input, the system met its cut itself.
void check_cut_at(const void* p) {
    if (input_map && input_map->Holds(p))
        throw_stream_error("CSysFile::Read - error reading file\n", 7, "<standard input>", EIO);
    const CFileMap* named = named_map.load();
    if (named && named->Holds(p))
        ThrowInputCut(named_input);
}

} // namespace

CWatchedInput::CWatchedInput(const CFileMap& map, const nbuffer& name) {
    named_input = name;
    named_map.store(&map);
}

CWatchedInput::~CWatchedInput() {
    named_map.store(nullptr);
}

bool MayMapNamedInput(const struct stat& opened, uint32_t map_from) {
    return uint64_t(opened.st_size) >= map_from && not_standard_output(opened);
}

void ThrowInputCut(const nbuffer& name) {
    nbuffer m("CSysFile::Read - error reading file\n");
    AppendLine(m, "  file name  = ", name);
    AppendSysError(m, "  sys error  = ", "  error desc = ", EIO);
    throw sysfileExp(7, m);
}

bbuffer TakeStandardInput(uint32_t map_from) {
    const uint32_t ahead = bytes_ahead(0xFFFFFFFEu);
    const off_t at = may_map_input(ahead, map_from) ? lseek(0, 0, SEEK_CUR) : -1;
    // Aligned as a fresh block would be, for the wide views.
    if (at >= 0 && at % 16 == 0) {
        auto map = std::make_unique<CFileMap>(0, uint64_t(at), ahead);
        if (map->Mapped() && lseek(0, at + off_t(ahead), SEEK_SET) >= 0) {
            input_map = std::move(map);
            return input_map->View();
        }
    }
    return ReadStandardInput();
}

bool StandardInputStreams() {
    struct stat st;
    return fstat(0, &st) == 0 && !S_ISREG(st.st_mode);
}

uint32_t ReadStandardInputSome(uint8_t* dest, uint32_t n) {
    uint32_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(0, dest + got, n - got);
        if (r == 0)
            break;
        if (r < 0) {
            if (errno == EINTR)
                continue;
            throw_stream_error("CSysFile::Read - error reading file\n", 7, "<standard input>",
                               errno);
        }
        got += uint32_t(r);
    }
    return got;
}

// ReadStandardInput's chunks end at 16 MiB, and it refuses to grow within two of them of the
// limit.
uint64_t StandardInputLimit() {
    return 0xFFFFFFFEu - 2 * (1u << 24);
}

void ThrowStandardInputTooLarge() {
    throw_stream_error("CSysFile::Read - error reading file\n", 7, "<standard input>", EFBIG);
}

bbuffer ReadStandardInput() {
    bbuffer bytes;
    uint32_t chunk = 1u << 16;
    if (const uint32_t ahead = bytes_ahead(0xFFFFFFFEu - 2 * chunk))
        bytes.reserve(ahead + chunk);
    while (true) {
        if (bytes.capacity() - bytes.size() < chunk) {
            if (bytes.size() > 0xFFFFFFFEu - 2 * chunk)
                ThrowStandardInputTooLarge();
            bytes.grow(bytes.size() + chunk);
            if (chunk < (1u << 24))
                chunk *= 2;
        }
        ssize_t n = ::read(0, bytes.data() + bytes.size(), bytes.capacity() - bytes.size());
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
    // Nothing read from a cut input goes out as if it were the input's.
    check_input_cut();
    std::fflush(stdout);
    const char* s = static_cast<const char*>(p);
    while (n > 0) {
        ssize_t w = ::write(1, s, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            int error = errno;
            // Writing straight from the mapped input, the system met its cut itself.
            if (error == EFAULT)
                check_cut_at(s);
            if (error == EPIPE)
                throw_pipe_closed();
            throw_stream_error("CSysFile::Write - error writing file\n", 9, "<standard output>",
                               error);
        }
        s += w;
        n -= size_t(w);
    }
}

void FinishStandardOutput() {
    check_input_cut();
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return;
    // An earlier buffered write may have failed without this flush saying why.
    int error = errno ? errno : EIO;
    std::clearerr(stdout);
    if (error == EPIPE || reader_gone())
        throw_pipe_closed();
    throw_stream_error("CSysFile::Write - error writing file\n", 9, "<standard output>", error);
}

bool StandardOutputClosed() noexcept {
    return output_closed.load();
}

} // namespace Vell
