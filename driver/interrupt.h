// Interrupts (SIGINT, SIGTERM, SIGHUP). Outside a rewrite they end qln at once with one
// "[ERROR] interrupted" line and exit status -1. While a file is being rewritten or put back
// (a CInterruptDeferral is alive) the signal only is noted: that file is finished first, and
// the pipeline then stops before its next input (InterruptRequested).
#pragma once

namespace Vell {

void InstallInterruptHandlers();
// True once a signal arrived during a deferral.
bool InterruptRequested() noexcept;
// Writes the "[ERROR] interrupted" line (standard output flushed first).
void ReportInterrupted();
// Whether the progress line stands on standard error's terminal now, so that an interrupt
// that ends qln at once erases it before its message.
void NoteProgressShown(bool shown) noexcept;

// While one is alive, interrupts wait.
class CInterruptDeferral {
public:
    CInterruptDeferral() noexcept;
    ~CInterruptDeferral();
    CInterruptDeferral(const CInterruptDeferral&) = delete;
    CInterruptDeferral& operator=(const CInterruptDeferral&) = delete;
};

} // namespace Vell
