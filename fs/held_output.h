// Standard output held back until an input read as it arrives is known to be good: a run that
// fails on an input writes none of its text, however late the failure is found. At the end of
// a regular file not opened for appending the text goes straight out and a failure cuts the
// file back to where it began; anywhere else (a pipe, a terminal, the middle of a file, a file
// others may append to) it is kept in blocks and written when the input ends.
#pragma once

#include <cstdint>
#include <memory>
#include <sys/types.h>
#include <vector>

namespace Vell {

class CHeldOutput {
public:
    CHeldOutput();
    CHeldOutput(const CHeldOutput&) = delete;
    CHeldOutput& operator=(const CHeldOutput&) = delete;

    // Takes `n` bytes of the input's text. A write error throws as WriteStandardOutput does.
    void Write(const uint8_t* p, uint32_t n);
    // The input is good: everything held goes out.
    void Release();
    // The input failed: nothing of its text stays written.
    void Discard();

private:
    static constexpr uint32_t BLOCK = 1u << 20;

    off_t start = -1; // where the text began in a regular file written straight; -1: held
    std::vector<std::unique_ptr<uint8_t[]>> blocks;
    uint32_t last_used = BLOCK; // bytes in the last block
};

} // namespace Vell
