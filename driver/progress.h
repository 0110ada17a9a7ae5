// The progress line of a long run over files: when standard error is a terminal and the run has
// lasted more than a second, one line there (files done of all, megabytes read, time elapsed,
// the current file's name cut to the terminal's width), redrawn at most ten times a second.
// Nothing at all is written when standard error is anything else.
//
// The pipeline tells it where the run stands and calls Erase before it writes anything else,
// so the line never mixes with reports. The clock is only looked at in those calls.
#pragma once

#include "runtime/buffer.h"

#include <chrono>
#include <cstdint>

namespace Vell {

class CProgress {
public:
    // A run over `files` files; `enabled` false (standard input) shows nothing.
    CProgress(bool enabled, uint32_t files);
    CProgress(const CProgress&) = delete;
    CProgress& operator=(const CProgress&) = delete;
    // Erases the line.
    ~CProgress();

    // The input `path` is being processed now.
    void Begin(const nbuffer& path);
    // `bytes` more have been read.
    void Read(uint64_t bytes);
    // The current input is finished.
    void End();
    // Takes the line off the terminal, if it is there, before standard error is written; the
    // next call may draw it again (at most ten times a second).
    void Erase();
    // The same before standard output is written, when that is a terminal too.
    void EraseForOutput();

private:
    using Clock = std::chrono::steady_clock;
    void tick();
    void draw();

    bool enabled;
    bool output_on_terminal;
    uint32_t total;
    uint32_t done = 0;
    uint64_t bytes_read = 0;
    nbuffer current;
    Clock::time_point started = Clock::now();
    Clock::time_point last_drawn{};
    bool shown = false;
};

} // namespace Vell
