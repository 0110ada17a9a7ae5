// The occurrences of a byte rebuild as edits.
#include "search/byte_edits.h"

#include "search/literal_bytes.h"

namespace Vell {

TextEdits literal_byte_edits(const bbuffer& text, const bbuffer& needle, uint32_t replacement_size,
                             uint32_t expected) {
    TextEdits edits;
    edits.reserve(expected);
    const uint32_t n = needle.size();
    if (n == 0)
        return edits;
    int64_t shift = 0; // rebuilt offset minus original offset so far
    for (uint32_t p = find_bytes(text, needle, 0); p != npos; p = find_bytes(text, needle, p + n)) {
        edits.push_back(TextEdit{p, n, uint32_t(int64_t(p) + shift), replacement_size});
        shift += int64_t(replacement_size) - int64_t(n);
    }
    return edits;
}

} // namespace Vell
