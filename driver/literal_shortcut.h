// The UTF-8 lane of the literal modes: when one UTF-8 converter reads and writes, -f and -fic
// replace straight on the bytes read, with no wide text at all; in the regex modes an input
// that cannot hold a match is passed on the same way.
//
// It promises the very bytes and count that decoding, dropping the mark, replacing and encoding
// give. Where that cannot be shown for an input (bytes the strict decoder refuses, a -fic needle
// outside ASCII, a character that folds into the needle's letters) it declines, and the input
// goes the ordinary way with its bytes untouched, errors and all.
#pragma once

#include "driver/run_options.h"
#include "runtime/buffer.h"
#include "search/regex.h"

#include <cstdint>
#include <vector>

namespace Vell {

class CLiteralShortcut {
public:
    // Decides from the options alone whether inputs may take the lane, and prepares the needle
    // and the replacement as bytes; Tcl's fold is consulted only for -fic.
    explicit CLiteralShortcut(const RunOptions& o);

    // For one whole input as read: true when the lane applies, with `bytes` replaced by the
    // rebuilt text as the output encoding gives it (a leading mark dropped, no signature added)
    // and `count` the replacements; false with `bytes` untouched otherwise, an empty input
    // included.
    bool Replace(bbuffer& bytes, uint32_t& count) const;

    // For one whole input as read whose replacement keeps its length: true when the lane
    // applies, with the start in `bytes` of every occurrence to replace (after a leading mark)
    // appended to `starts`, each to become Replacement(); false otherwise, `bytes` untouched
    // either way. The bytes and count are those Replace gives.
    bool Spans(const bbuffer& bytes, std::vector<uint32_t>& starts) const;
    // The replacement's bytes.
    const bbuffer& Replacement() const { return replacement; }

    // The same lane for the regex modes, for one whole input as read: true when the pattern
    // provably has no match in it, with `bytes` as the output encoding gives the unchanged text
    // (a leading mark dropped); false with `bytes` untouched otherwise.
    bool RuledOut(bbuffer& bytes, const RegexHandle& regex) const;

private:
    bool same_utf8 = false; // one strict UTF-8 converter reads and writes
    bool enabled = false;
    bool nocase = false;
    bbuffer needle;
    bbuffer replacement;
    // -fic: encodings of the characters outside ASCII whose fold is one of the needle's.
    std::vector<bbuffer> folding_into_needle;
};

} // namespace Vell
