// The occurrences of a literal rebuild as replaced spans.
#include "search/match_spans.h"

#include "search/literal.h"

namespace Vell {

SpanList literal_spans(const wbuffer& text, const wbuffer& needle, bool nocase,
                       uint32_t replacement_size) {
    SpanList spans;
    if (needle.empty())
        return spans;
    const uint32_t n = needle.size();
    int64_t shift = 0; // rebuilt offset minus original offset so far
    uint32_t p = nocase ? find_nocase(text, needle, 0) : text.find(needle, 0);
    while (p != npos) {
        spans.push_back(ReplacedSpan{p, n, uint32_t(int64_t(p) + shift), replacement_size});
        shift += int64_t(replacement_size) - int64_t(n);
        p = nocase ? find_nocase(text, needle, p + n) : text.find(needle, p + n);
    }
    return spans;
}

} // namespace Vell
