// Standard input and output as raw bytes: no line-end translation, no wide streams.
#pragma once

#include "fs/file_map.h"
#include "runtime/buffer.h"

#include <cstddef>
#include <sys/stat.h>

namespace Vell {

// Reads standard input to its end. A read error throws a sysfileExp.
bbuffer ReadStandardInput();
// Standard input as the run's input: a regular file of at least `map_from` bytes that standard
// output does not write is mapped rather than read (once a run, kept until the process ends)
// and the position moved to its end, as reading would. If the file is cut short before the run
// is done, the next write to standard output, or the finish, throws the read error instead.
bbuffer TakeStandardInput(uint32_t map_from);
// A named input mapped for reading (see CFileMap) while it is the run's input: it is watched
// as the mapped standard input is, so that once it is cut short the next write to standard
// output, or the finish, throws the read error naming `name`. One at a time.
class CWatchedInput {
public:
    CWatchedInput(const CFileMap& map, const nbuffer& name);
    ~CWatchedInput();
    CWatchedInput(const CWatchedInput&) = delete;
    CWatchedInput& operator=(const CWatchedInput&) = delete;
};
// Whether a named input may be mapped: it has at least `map_from` bytes, so that mapping pays,
// and standard output is not the very file (a rewrite of it would show through the mapping).
bool MayMapNamedInput(const struct stat& opened, uint32_t map_from);
// Throws the read error of a mapped input, named `name`, that was cut short.
[[noreturn]] void ThrowInputCut(const nbuffer& name);
// Whether standard input is a stream (a pipe, a terminal) rather than a regular file.
bool StandardInputStreams();
// Reads standard input until `n` bytes are in `dest` or it ends; returns the bytes read (fewer
// than `n` only at the end). A read error throws as ReadStandardInput does.
uint32_t ReadStandardInputSome(uint8_t* dest, uint32_t n);
// The most bytes ReadStandardInput takes before it throws its too-large read error.
uint64_t StandardInputLimit();
// Throws that too-large read error.
[[noreturn]] void ThrowStandardInputTooLarge();
// Writes all `n` bytes to standard output, repeating short writes. A closed pipe throws the
// pipe-write sysfileExp (code 34), any other failure the file-write one (code 9).
void WriteStandardOutput(const void* p, size_t n);
inline void WriteStandardOutput(const bbuffer& bytes) {
    WriteStandardOutput(bytes.data(), bytes.size());
}
// Flushes the buffered reports. A write that failed now or earlier (a full device, a closed
// pipe) throws as WriteStandardOutput does, so that the run ends with an error.
void FinishStandardOutput();
// True once a write to standard output met a closed pipe: the reader has all it wanted (as
// with `qln ... | head`), so the run ends without an error report.
bool StandardOutputClosed() noexcept;

} // namespace Vell
