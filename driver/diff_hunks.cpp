// Hunks from replaced spans: the spans are widened to whole lines (joining those that share a
// line), then grouped into hunks with their context. Outside the spans both texts hold the
// same units, so every unchanged line stands at a known place in both and only the line feeds
// of the original between changes need counting.
#include "driver/diff_hunks.h"

#include <algorithm>
#include <cstring>

namespace Vell {

namespace {

constexpr int LF = 10;

// The first line feed in [p, end), or end. Bytes go through memchr.
const char16_t* next_feed(const char16_t* p, const char16_t* end) {
    return std::find(p, end, LF);
}
const uint8_t* next_feed(const uint8_t* p, const uint8_t* end) {
    const void* f = std::memchr(p, LF, size_t(end - p));
    return f ? static_cast<const uint8_t*>(f) : end;
}

// The start of the line holding the unit before `p`: just past the last line feed in
// [floor, p), or floor. Bytes go through memrchr.
const char16_t* line_start(const char16_t* floor, const char16_t* p) {
    while (p > floor && p[-1] != LF)
        --p;
    return p;
}
const uint8_t* line_start(const uint8_t* floor, const uint8_t* p) {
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

template <class Text>
std::vector<Change> line_changes(const Text& before, const Text& after, const TextEdits& replaced) {
    TextEdits spans;
    for (const TextEdit& r : replaced) {
        const TextEdit s = changed_part(before, after, r);
        if (s.length || s.out_length)
            spans.push_back(s);
    }
    std::vector<Change> changes;
    const uint32_t nb = before.size();
    size_t i = 0;
    while (i < spans.size()) {
        const TextEdit& s = spans[i++];
        const uint32_t floor = changes.empty() ? 0 : changes.back().be;
        const auto* from = before.data() + s.at;
        const uint32_t back = uint32_t(from - line_start(before.data() + floor, from));
        Change c{s.at - back, s.at + s.length, s.out_at - back, s.out_at + s.out_length};
        while (!line_boundary(before, c.be) || !line_boundary(after, c.ae)) {
            const uint32_t next = i < spans.size() ? spans[i].at : nb;
            const auto* p = before.data();
            const uint32_t feed = uint32_t(next_feed(p + c.be, p + next) - p);
            if (feed < next || i == spans.size()) {
                const uint32_t end = feed < nb ? feed + 1 : nb;
                c.ae += end - c.be;
                c.be = end;
                break;
            }
            // The next replacement starts on this line: it joins the change.
            c.be = spans[i].at + spans[i].length;
            c.ae = spans[i].out_at + spans[i].out_length;
            ++i;
        }
        // A change on the line right after the previous one continues it, so that its removed
        // lines come before all of its added ones.
        if (!changes.empty() && changes.back().be == c.bs) {
            changes.back().be = c.be;
            changes.back().ae = c.ae;
        } else {
            changes.push_back(c);
        }
    }
    return changes;
}

// Appends the lines of t[from, to) as `kind` lines.
template <class Text>
void add_lines(std::vector<DiffLine>& out, char kind, const Text& t, uint32_t from, uint32_t to) {
    const auto* p = t.data();
    while (from < to) {
        const uint32_t feed = uint32_t(next_feed(p + from, p + to) - p);
        if (feed < to) {
            out.push_back(DiffLine{kind, from, feed - from, false});
            from = feed + 1;
        } else {
            out.push_back(DiffLine{kind, from, to - from, to == t.size()});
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

void finish_hunk(DiffHunk& h) {
    h.from_count = h.to_count = 0;
    for (const DiffLine& l : h.lines) {
        h.from_count += l.kind != '+';
        h.to_count += l.kind != '-';
    }
    // An empty side names the line before it.
    if (h.from_count == 0)
        --h.from_line;
    if (h.to_count == 0)
        --h.to_line;
}

} // namespace

template <class Text>
void ForEachDiffHunk(const Text& before, const Text& after, const TextEdits& spans,
                     uint32_t context, const std::function<void(const DiffHunk&)>& emit) {
    DiffHunk h{};
    const std::vector<Change> changes = line_changes(before, after, spans);
    uint32_t line_at = 0, line_pos = 0; // line feeds of `before` up to line_pos
    int64_t line_shift = 0;             // line of `after` minus line of `before` there
    uint32_t prev_end = 0;              // end of the previous change in `before`
    for (size_t k = 0; k < changes.size(); ++k) {
        const Change& c = changes[k];
        const bool joins = k > 0 && count_lines(before, prev_end, c.bs) <= 2 * context;
        if (k > 0 && !joins) {
            add_lines(h.lines, ' ', before, prev_end, lines_ahead(before, prev_end, context, c.bs));
            finish_hunk(h);
            emit(h);
        }
        const uint32_t lead = joins ? prev_end : lines_back(before, c.bs, context, prev_end);
        if (!joins) {
            line_at += count_line_feeds(before, line_pos, lead);
            line_pos = lead;
            h.from_line = line_at + 1;
            h.to_line = uint32_t(line_at + line_shift) + 1;
            h.lines.clear();
        }
        add_lines(h.lines, ' ', before, lead, c.bs);
        add_lines(h.lines, '-', before, c.bs, c.be);
        add_lines(h.lines, '+', after, c.as, c.ae);
        line_at += count_line_feeds(before, line_pos, c.be);
        line_pos = c.be;
        line_shift += int64_t(count_lines(after, c.as, c.ae)) - count_lines(before, c.bs, c.be);
        prev_end = c.be;
    }
    if (!changes.empty()) {
        add_lines(h.lines, ' ', before, prev_end,
                  lines_ahead(before, prev_end, context, before.size()));
        finish_hunk(h);
        emit(h);
    }
}

template void ForEachDiffHunk(const wbuffer&, const wbuffer&, const TextEdits&, uint32_t,
                              const std::function<void(const DiffHunk&)>&);
template void ForEachDiffHunk(const bbuffer&, const bbuffer&, const TextEdits&, uint32_t,
                              const std::function<void(const DiffHunk&)>&);

} // namespace Vell
