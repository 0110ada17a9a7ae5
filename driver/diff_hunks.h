// The hunks of a unified diff between a text and its rebuild, found from the replaced spans
// alone: no comparison of the two texts. Used by the preview, on wide text or, for a text the
// UTF-8 byte lane rebuilt, on its bytes (offsets then count bytes).
//
// Lines end at a line feed (a carriage return stays part of its line). Replacements on the
// same line, or on lines that follow each other, are one change; changes with at most
// 2 x `context` unchanged lines between them share a hunk.
#pragma once

#include "runtime/buffer.h"
#include "runtime/text_edits.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace Vell {

// Whole lines of one kind that follow each other: t[from, to), where t is the original for
// ' ' context and '-' removed, and the rebuilt text for '+' added. A hunk keeps runs, not
// lines, so that a change of many lines costs no more memory than one.
struct DiffRun {
    char kind;
    uint32_t from; // a line start
    uint32_t to;   // a line start, or the text's end
};

struct DiffHunk {
    uint32_t from_line; // 1-based first line in the original; the line before when from_count is 0
    uint32_t from_count;
    uint32_t to_line; // the same in the rebuilt text
    uint32_t to_count;
    std::vector<DiffRun> runs;
};

// One line of a run.
struct DiffLine {
    uint32_t offset;   // first unit of the line
    uint32_t length;   // units, without the line feed
    bool no_line_feed; // the text's last line, which has no line feed
};

// The hunks that turn `before` into `after`, where `spans` (in text order) are the replaced
// ranges of the rebuild and every unit outside them is the same in both. Units that a span's
// two sides share at its front or back count as unchanged, so a span whose replacement equals
// what it replaced shows in no hunk.
// Each hunk is handed to `emit` as soon as it is complete, in text order; the hunk object is
// reused for the next one. No hunk at all means no span changes anything.
// Example: "a\nb\n" with b replaced by c gives one hunk -1,2 +1,2: " a", "-b", "+c".
template <class Text>
void ForEachDiffHunk(const Text& before, const Text& after, const TextEdits& spans,
                     uint32_t context, const std::function<void(const DiffHunk&)>& emit);

// Calls `line(DiffLine)` for each line of the run `r` of `t`, in order.
template <class Text, class Line> void ForEachRunLine(const Text& t, const DiffRun& r, Line line) {
    const auto* p = t.data();
    for (uint32_t from = r.from; from < r.to;) {
        const auto* f = p + from;
        if constexpr (sizeof *p == 1) {
            const void* hit = std::memchr(f, '\n', r.to - from);
            f = hit ? static_cast<decltype(f)>(hit) : p + r.to;
        } else {
            f = std::find(f, p + r.to, u'\n');
        }
        const uint32_t feed = uint32_t(f - p);
        if (feed < r.to) {
            line(DiffLine{from, feed - from, false});
            from = feed + 1;
        } else {
            line(DiffLine{from, r.to - from, r.to == t.size()});
            from = r.to;
        }
    }
}

} // namespace Vell
