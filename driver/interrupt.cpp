// The interrupt handlers and the deferral around rewrites.
#include "driver/interrupt.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace Vell {

namespace {

const char MESSAGE[] = "[ERROR] interrupted\n";
const char ERASE_LINE[] = "\r\x1b[K";

// A count, not a flag, since deferrals overlap across worker threads: with two alive, ending one
// leaves 1 and a signal still waits.
std::atomic<int> deferrals{0};
std::atomic<bool> requested{false};
std::atomic<bool> progress_shown{false};
// An atomic that took a lock could deadlock the handler against the thread it interrupted.
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

extern "C" void on_interrupt(int) {
    requested.store(true);
    if (deferrals.load() == 0) {
        ssize_t ignored = 0;
        if (progress_shown.load())
            ignored = write(2, ERASE_LINE, sizeof ERASE_LINE - 1);
        ignored = write(2, MESSAGE, sizeof MESSAGE - 1);
        (void)ignored;
        // Skips stdio flushing and destructors, which a signal handler may not run; 255 is -1 as
        // the parent sees it.
        _exit(255);
    }
}

} // namespace

void InstallInterruptHandlers() {
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    // Restartable system calls resume after a noted signal instead of failing with EINTR
    // mid-rewrite.
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &sa, nullptr);
}

bool InterruptRequested() noexcept {
    return requested.load();
}

void ReportInterrupted() {
    std::fflush(stdout);
    std::fputs(MESSAGE, stderr);
    std::fflush(stderr);
}

void NoteProgressShown(bool shown) noexcept {
    progress_shown.store(shown);
}

CInterruptDeferral::CInterruptDeferral() noexcept {
    deferrals.fetch_add(1);
}

// Does not act on a signal noted meanwhile; callers must ask InterruptRequested.
CInterruptDeferral::~CInterruptDeferral() {
    deferrals.fetch_sub(1);
}

} // namespace Vell
