// Drawing the progress line: a carriage return, the line, and an erase to its end, written
// straight to descriptor 2 so that it is never held in a buffer.
#include "driver/progress.h"

#include "driver/interrupt.h"
#include "driver/shown_names.h"

#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

namespace Vell {

namespace {

constexpr auto QUIET_START = std::chrono::seconds(1);
constexpr auto REDRAW_GAP = std::chrono::milliseconds(100);
const char ERASE[] = "\r\x1b[K";

void write_all(const char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(2, p, n);
        if (w <= 0)
            return; // the line is a courtesy: a terminal that fails it loses nothing
        p += w;
        n -= size_t(w);
    }
}

uint32_t terminal_width() {
    winsize ws{};
    if (ioctl(2, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
        return ws.ws_col;
    return 80;
}

// Bytes of `s` that fill at most `columns` columns, counting one column per character.
uint32_t fitting_bytes(const nbuffer& s, uint32_t columns) {
    uint32_t chars = 0;
    for (uint32_t i = 0; i < s.size(); ++i) {
        if ((uint8_t(s[i]) & 0xC0) == 0x80)
            continue; // a continuation byte of the character before
        if (chars == columns)
            return i;
        ++chars;
    }
    return s.size();
}

} // namespace

CProgress::CProgress(bool enabled, uint32_t files)
    : enabled(enabled && isatty(2)), output_on_terminal(isatty(1)), total(files) {}

CProgress::~CProgress() {
    Erase();
}

void CProgress::Begin(const nbuffer& path) {
    // Only ever drawn on a terminal.
    current = enabled ? EscapedName(path) : path;
    tick();
}

void CProgress::Read(uint64_t bytes) {
    bytes_read += bytes;
    tick();
}

void CProgress::End() {
    ++done; // shown with the next input's name
}

void CProgress::Erase() {
    if (!shown)
        return;
    write_all(ERASE, sizeof ERASE - 1);
    shown = false;
    NoteProgressShown(false);
}

void CProgress::EraseForOutput() {
    if (output_on_terminal)
        Erase();
}

void CProgress::tick() {
    if (!enabled)
        return;
    const Clock::time_point now = Clock::now();
    if (now - started <= QUIET_START || now - last_drawn < REDRAW_GAP)
        return;
    last_drawn = now;
    draw();
}

void CProgress::draw() {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count();
    char head[96];
    const int n = std::snprintf(head, sizeof head, "qln: %u/%u files, %.1f MB, %lld:%02lld ", done,
                                total, double(bytes_read) / 1e6, (long long)(seconds / 60),
                                (long long)(seconds % 60));
    nbuffer line(head, uint32_t(n));
    line.append(current);
    // One column short of the width, so the terminal never wraps the line.
    const uint32_t width = terminal_width();
    nbuffer out("\r");
    out.append(line, 0, fitting_bytes(line, width > 1 ? width - 1 : 1));
    out.append("\x1b[K");
    // Noted before the line is out: an interrupt in between only erases an empty line.
    NoteProgressShown(true);
    write_all(out.c_str(), out.size());
    shown = true;
}

} // namespace Vell
