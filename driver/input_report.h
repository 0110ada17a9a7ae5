// CInputReport: one input's share of the run's reports. It holds the lines the input made for
// standard output and standard error, in the order made, and what the input adds to the run's
// totals. A serial run writes each line at once; a run over several threads keeps them per
// input and writes them in input order, so that both give the same bytes.
#pragma once

#include "driver/interrupt.h"
#include "driver/progress.h"
#include "runtime/buffer.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace Vell {

class CInputReport {
public:
    // With `progress` every line is written at once (the progress line taken off the terminal
    // first); without, the lines are kept until Write.
    explicit CInputReport(CProgress* progress = nullptr) : progress(progress) {}

    // A report for standard output, flushed at once when written.
    void Out(const nbuffer& text);
    // A report for standard error; standard output is flushed before it.
    void Err(const nbuffer& text);
    // Writes the kept lines as Out and Err write them at once, and forgets them.
    void Write(CProgress& to);

    uint32_t count = 0;      // added to the run's total
    bool replaced = false;   // the input had replacements (whether or not they were written)
    bool failed = false;     // the input ended in an error report
    bool undecoded = false;  // that report: its bytes did not decode
    uint64_t bytes_read = 0; // for the progress line
    // Held from the start of the input's rewrite until its report is written, so that an
    // interrupt meanwhile waits for both.
    std::optional<CInterruptDeferral> finishing;

private:
    struct Line {
        bool to_stderr;
        nbuffer text;
    };
    static void write(CProgress& to, const Line& line);

    CProgress* progress;
    std::vector<Line> lines;
};

} // namespace Vell
