// The occurrences of a literal rebuild as replaced spans.
#include "search/match_spans.h"

#include "search/literal.h"
#include "search/literal_bytes.h"

namespace Vell {

namespace {

// Occurrences from `find(pos)` one after another, each resuming right after the last.
template <class Find> SpanList spans_of(uint32_t n, uint32_t replacement_size, const Find& find) {
    SpanList spans;
    if (n == 0)
        return spans;
    int64_t shift = 0; // rebuilt offset minus original offset so far
    for (uint32_t p = find(0); p != npos; p = find(p + n)) {
        spans.push_back(ReplacedSpan{p, n, uint32_t(int64_t(p) + shift), replacement_size});
        shift += int64_t(replacement_size) - int64_t(n);
    }
    return spans;
}

} // namespace

SpanList literal_spans(const wbuffer& text, const wbuffer& needle, bool nocase,
                       uint32_t replacement_size) {
    return spans_of(needle.size(), replacement_size, [&](uint32_t pos) {
        return nocase ? find_nocase(text, needle, pos) : text.find(needle, pos);
    });
}

SpanList literal_byte_spans(const bbuffer& text, const bbuffer& needle, uint32_t replacement_size) {
    return spans_of(needle.size(), replacement_size,
                    [&](uint32_t pos) { return find_bytes(text, needle, pos); });
}

} // namespace Vell
