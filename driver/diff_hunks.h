// The hunks of a unified diff between a text and its rebuild, found from the replaced spans
// alone: no comparison of the two texts. Used by the preview, on wide text or, for a text the
// UTF-8 byte lane rebuilt, on its bytes (offsets then count bytes).
//
// Lines end at a line feed (a carriage return stays part of its line). Replacements on the
// same line, or on lines that follow each other, are one change; changes with at most
// 2 x `context` unchanged lines between them share a hunk.
#pragma once

#include "runtime/buffer.h"
#include "search/edits.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace Vell {

struct DiffLine {
    char kind;         // ' ' context and '-' removed (units of the original), '+' added (rebuilt)
    uint32_t offset;   // first unit of the line
    uint32_t length;   // units, without the line feed
    bool no_line_feed; // the text's last line, which has no line feed
};

struct DiffHunk {
    uint32_t from_line; // 1-based first line in the original; the line before when from_count is 0
    uint32_t from_count;
    uint32_t to_line; // the same in the rebuilt text
    uint32_t to_count;
    std::vector<DiffLine> lines;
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

} // namespace Vell
