// Rebuilding a text in the regex modes one piece at a time, for patterns whose every match is
// non-empty and lies inside one line: cut just after line feeds, each piece rebuilt apart
// gives exactly the whole text's rebuild of that range, so the pieces' outputs, counts and
// edits joined in order are the whole text's. The callers choose the pieces and the threads;
// the engine's objects belong to one thread, so each thread rebuilds with its own
// CPieceRebuilder.
//
//     CPieceRebuilder r(source, replacement, false); // on the thread that uses it
//     count += r.Rebuild(piece, out, true, false, &edits);
#pragma once

#include "runtime/buffer.h"
#include "runtime/text_edits.h"
#include "search/regex.h"

#include <cstdint>

namespace Vell {

// What compile_pattern was given for a run's pattern (escapes and extended on), so that each
// thread can compile it for itself.
struct PatternSource {
    wbuffer pattern;
    bool icase = false;
    bool newline = true;
};

// Whether the matches of `handle` are known never to be empty nor to hold a line feed.
bool regex_splits_at_lines(const RegexHandle& handle) noexcept;

// One thread's rebuild of the pieces of a text cut just after line feeds, for a pattern for
// which regex_splits_at_lines holds, by the rules of regex_replace_all (`in_place`) or
// regex_replace_all_into, with notbol and noteol false and escapes applied.
class CPieceRebuilder {
public:
    // With the run's pattern, for the thread that compiled it.
    CPieceRebuilder(const RegexHandle& handle, const wbuffer& replacement, bool in_place);
    // With the pattern of `source` compiled again, for a thread of its own.
    CPieceRebuilder(const PatternSource& source, const wbuffer& replacement, bool in_place);

    // Rebuilds `piece` into `out` as the whole text's rebuild rebuilds that range and returns
    // its count. `after_line`: the piece follows a line feed of the text (it is not the first);
    // `last`: it ends the text. Edits, appended to a non-null `edits`, are relative to the
    // piece and to `out`. `out` keeps its own block where it is large enough, so a caller
    // rebuilding piece after piece into one buffer allocates once.
    uint32_t Rebuild(const wbuffer& piece, wbuffer& out, bool after_line, bool last,
                     TextEdits* edits) const;

private:
    RegexHandle handle_;
    // Escapes applied, in a block of its own: copies of one buffer share one count that
    // threads would contend for at every piece.
    wbuffer replacement_;
    bool in_place_;
};

// Appends a rebuilt piece to the rebuilt text joined so far, which owns a private block or
// none: a text that would pass the largest wide buffer throws buffer_bad_alloc as the whole
// text's rebuild does, before anything past the limit is written.
void append_rebuilt_piece(wbuffer& text, const wbuffer& piece);

} // namespace Vell
