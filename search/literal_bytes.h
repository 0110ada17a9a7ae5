// Literal search and replacement on raw bytes, exact or ignoring ASCII case: the lane the driver
// takes when the text's own bytes can be searched without decoding them.
//
// Bytes are plain values here; whether a byte match means a character match is the caller's
// business. Ignoring case folds only 'A'-'Z' onto 'a'-'z'; every other byte matches itself.
// Occurrences never overlap: each search resumes after the inserted replacement, as in the
// wide forms of literal.h, so the bytes and the count are those the wide forms give.
#pragma once

#include "runtime/buffer.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace Vell {

// First position p >= pos where `needle` occurs in `text`; npos when pos >= |text| or fewer
// than |needle| bytes remain. An empty needle is found at pos (npos past the end).
// Example: find_bytes("abcabc", "ca", 0) == 2.
uint32_t find_bytes(const bbuffer& text, const bbuffer& needle, uint32_t pos);

// As find_bytes, with 'A'-'Z' and 'a'-'z' matching each other: the search that
// replace_all_bytes_nocase makes, open so that tests hold it to a reference.
// Example: find_bytes_nocase("xThE", "the", 0) == 1.
uint32_t find_bytes_nocase(const bbuffer& text, const bbuffer& needle, uint32_t pos);

// The start of every occurrence of `needle` in `text` from `pos` on, leftmost first, each search
// resuming after the occurrence before (the occurrences replace_all_bytes replaces), appended to
// `starts`; returns how many. An empty needle has none.
// Example: find_all_bytes("aaaa", "aa", 0, starts) == 2, starts {0, 2}.
uint32_t find_all_bytes(const bbuffer& text, const bbuffer& needle, uint32_t pos,
                        std::vector<uint32_t>& starts);
// As find_all_bytes, comparing as find_bytes_nocase does.
uint32_t find_all_bytes_nocase(const bbuffer& text, const bbuffer& needle, uint32_t pos,
                               std::vector<uint32_t>& starts);

// In-place form: replaces every occurrence of `needle` in `text` by `replacement` and returns
// how many. The text keeps its block when it owns it alone: an equal-size replacement only
// overwrites, a shorter one compacts, a longer one counts first and grows the block once; a
// shared or borrowing text is rebuilt into a new private block. Returns 0 with `text`
// untouched for an empty needle or when nothing is found, and npos with `text` untouched when
// the rebuilt text would be longer than `max_size` bytes.
uint32_t replace_all_bytes(bbuffer& text, const bbuffer& needle, const bbuffer& replacement,
                           uint32_t max_size);

// As replace_all_bytes, comparing as find_bytes_nocase does. The replacement is inserted as
// given, not in the case of the matched bytes.
uint32_t replace_all_bytes_nocase(bbuffer& text, const bbuffer& needle, const bbuffer& replacement,
                                  uint32_t max_size);

// The rebuilt text that replace_all_bytes (`nocase`: replace_all_bytes_nocase) makes, handed to
// `emit` in order and in blocks instead of being held, `text` left as it is; the count is
// returned as those give it. For npos (the rebuilt text longer than `max_size`), nothing is
// emitted; for 0, the text is.
using ByteEmitter = std::function<void(const uint8_t*, uint32_t)>;
uint32_t stream_all_bytes(const bbuffer& text, const bbuffer& needle, const bbuffer& replacement,
                          uint32_t max_size, bool nocase, const ByteEmitter& emit);

} // namespace Vell
