// The hunk building as it was before hunks kept runs: one entry per line. Kept only as the
// reference that the run-based hunks must match, line for line and number for number.
#pragma once

#include "runtime/buffer.h"
#include "runtime/text_edits.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

namespace Vell::Reference {

struct LineEntry {
    char kind;
    uint32_t offset;
    uint32_t length;
    bool no_line_feed;
};

struct LineHunk {
    uint32_t from_line;
    uint32_t from_count;
    uint32_t to_line;
    uint32_t to_count;
    std::vector<LineEntry> lines;
};

constexpr int LF = 10;

// The first line feed in [p, end), or end. Bytes go through memchr.
inline const char16_t* next_feed(const char16_t* p, const char16_t* end) {
    return std::find(p, end, LF);
}
inline const uint8_t* next_feed(const uint8_t* p, const uint8_t* end) {
    const void* f = std::memchr(p, LF, size_t(end - p));
    return f ? static_cast<const uint8_t*>(f) : end;
}

// The start of the line holding the unit before `p`: just past the last line feed in
// [floor, p), or floor. Bytes go through memrchr.
inline const char16_t* line_start(const char16_t* floor, const char16_t* p) {
    while (p > floor && p[-1] != LF)
        --p;
    return p;
}
inline const uint8_t* line_start(const uint8_t* floor, const uint8_t* p) {
    const void* f = memrchr(floor, LF, size_t(p - floor));
    return f ? static_cast<const uint8_t*>(f) + 1 : floor;
}

// One change on whole lines: before[bs, be) became after[as, ae). Each end is a line start in
// its text or the text's end.
struct Change {
    uint32_t bs, be, as, ae;
};

// The span without the units its two sides share at the front and at the back; both lengths
// are 0 when the replacement equals what it replaced.
template <class Text> TextEdit changed_part(const Text& before, const Text& after, TextEdit s) {
    const auto* b = before.data() + s.at;
    const auto* a = after.data() + s.out_at;
    uint32_t n = std::min(s.length, s.out_length), front = 0, back = 0;
    while (front < n && b[front] == a[front])
        ++front;
    n -= front;
    while (back < n && b[s.length - 1 - back] == a[s.out_length - 1 - back])
        ++back;
    return TextEdit{s.at + front, s.length - front - back, s.out_at + front,
                    s.out_length - front - back};
}

template <class Text> bool line_boundary(const Text& t, uint32_t p) {
    return p == 0 || p == t.size() || t[p - 1] == LF;
}

template <class Text> uint32_t count_line_feeds(const Text& t, uint32_t from, uint32_t to) {
    return uint32_t(std::count(t.data() + from, t.data() + to, LF));
}

// Lines in t[from, to), a range of whole lines (the last one may lack its line feed).
template <class Text> uint32_t count_lines(const Text& t, uint32_t from, uint32_t to) {
    const bool open_end = to > from && to == t.size() && t[to - 1] != LF;
    return count_line_feeds(t, from, to) + (open_end ? 1 : 0);
}

// The changes of a rebuild on whole lines, one at a time in text order: each edit widened to
// whole lines and joined with the edits that share its lines, and with a change on the very
// next line, so that a change's removed lines come before all of its added ones.
template <class Text> class CLineChanges {
public:
    CLineChanges(const Text& before, const Text& after, const TextEdits& edits)
        : before(before), after(after), edits(edits) {
        advance();
    }

    // The next change; false after the last one.
    bool Next(Change& out) {
        if (!has_pending && !widen(pending))
            return false;
        out = pending;
        has_pending = false;
        Change c;
        while (widen(c)) {
            if (c.bs != out.be) {
                pending = c;
                has_pending = true;
                break;
            }
            out.be = c.be;
            out.ae = c.ae;
        }
        return true;
    }

private:
    // `next` becomes the following edit that changes something, trimmed.
    void advance() {
        has_next = false;
        while (!has_next && i < edits.size()) {
            next = changed_part(before, after, edits[i++]);
            has_next = next.length || next.out_length;
        }
    }

    // The next edit widened to whole lines, with the edits that share its lines.
    bool widen(Change& c) {
        if (!has_next)
            return false;
        const TextEdit s = next;
        advance();
        const auto* from = before.data() + s.at;
        const uint32_t back = uint32_t(from - line_start(before.data() + floor, from));
        c = Change{s.at - back, s.at + s.length, s.out_at - back, s.out_at + s.out_length};
        const uint32_t nb = before.size();
        while (!line_boundary(before, c.be) || !line_boundary(after, c.ae)) {
            const uint32_t limit = has_next ? next.at : nb;
            const auto* p = before.data();
            const uint32_t feed = uint32_t(next_feed(p + c.be, p + limit) - p);
            if (feed < limit || !has_next) {
                const uint32_t end = feed < nb ? feed + 1 : nb;
                c.ae += end - c.be;
                c.be = end;
                break;
            }
            // The next edit starts on this line: it joins the change.
            c.be = next.at + next.length;
            c.ae = next.out_at + next.out_length;
            advance();
        }
        floor = c.be;
        return true;
    }

    const Text& before;
    const Text& after;
    const TextEdits& edits;
    size_t i = 0;    // the first edit not yet looked at
    TextEdit next{}; // the edit after the ones used, when has_next
    bool has_next = false;
    Change pending{}; // a change already widened, when has_pending
    bool has_pending = false;
    uint32_t floor = 0; // end of the last change widened in `before`
};

// Appends the lines of t[from, to) as `kind` lines.
template <class Text>
void add_lines(std::vector<LineEntry>& out, char kind, const Text& t, uint32_t from, uint32_t to) {
    const auto* p = t.data();
    while (from < to) {
        const uint32_t feed = uint32_t(next_feed(p + from, p + to) - p);
        if (feed < to) {
            out.push_back(LineEntry{kind, from, feed - from, false});
            from = feed + 1;
        } else {
            out.push_back(LineEntry{kind, from, to - from, to == t.size()});
            from = to;
        }
    }
}

// Start of the line `n` lines before the line start `p`, not before `floor`.
template <class Text> uint32_t lines_back(const Text& t, uint32_t p, uint32_t n, uint32_t floor) {
    for (; n > 0 && p > floor; --n) // past the line feed that ends the line before
        p = uint32_t(line_start(t.data() + floor, t.data() + p - 1) - t.data());
    return p;
}

// End of the line `n` lines after the line start `p`, not past `limit`.
template <class Text> uint32_t lines_ahead(const Text& t, uint32_t p, uint32_t n, uint32_t limit) {
    const auto* d = t.data();
    for (; n > 0 && p < limit; --n) {
        const uint32_t feed = uint32_t(next_feed(d + p, d + limit) - d);
        p = feed < limit ? feed + 1 : limit;
    }
    return p;
}

inline void finish_hunk(LineHunk& h) {
    h.from_count = h.to_count = 0;
    for (const LineEntry& l : h.lines) {
        h.from_count += l.kind != '+';
        h.to_count += l.kind != '-';
    }
    // An empty side names the line before it.
    if (h.from_count == 0)
        --h.from_line;
    if (h.to_count == 0)
        --h.to_line;
}

template <class Text>
void ForEachLineHunk(const Text& before, const Text& after, const TextEdits& spans,
                     uint32_t context, const std::function<void(const LineHunk&)>& emit) {
    LineHunk h{};
    CLineChanges<Text> changes(before, after, spans);
    uint32_t line_at = 0;   // lines of `before` up to prev_end
    int64_t line_shift = 0; // line of `after` minus line of `before` there
    uint32_t prev_end = 0;  // end of the previous change in `before`
    bool any = false;
    for (Change c; changes.Next(c); any = true) {
        // Unchanged whole lines between the previous change and this one, each counted once.
        const uint32_t gap = count_line_feeds(before, prev_end, c.bs);
        const bool joins = any && gap <= 2 * context;
        if (any && !joins) {
            add_lines(h.lines, ' ', before, prev_end, lines_ahead(before, prev_end, context, c.bs));
            finish_hunk(h);
            emit(h);
        }
        const uint32_t lead = joins ? prev_end : lines_back(before, c.bs, context, prev_end);
        if (!joins) {
            const uint32_t lead_line = line_at + gap - std::min(gap, context);
            h.from_line = lead_line + 1;
            h.to_line = uint32_t(lead_line + line_shift) + 1;
            h.lines.clear();
        }
        add_lines(h.lines, ' ', before, lead, c.bs);
        add_lines(h.lines, '-', before, c.bs, c.be);
        add_lines(h.lines, '+', after, c.as, c.ae);
        const uint32_t removed = count_lines(before, c.bs, c.be);
        line_at += gap + removed;
        line_shift += int64_t(count_lines(after, c.as, c.ae)) - removed;
        prev_end = c.be;
    }
    if (any) {
        add_lines(h.lines, ' ', before, prev_end,
                  lines_ahead(before, prev_end, context, before.size()));
        finish_hunk(h);
        emit(h);
    }
}

} // namespace Vell::Reference
