// The lanes: the ways one input can be processed, each with a short stable name, and what the
// run may be told about them for diagnosis (-debug): name the lane each input takes, allow one
// lane alone before the whole text, and make the sizes that choose lanes small enough for
// inputs of a few bytes. The defaults are the run's own; every lane gives the whole text's bytes,
// so a diagnostic setting changes how an input is processed, never its result.
#pragma once

#include "runtime/buffer.h"

#include <cstdint>
#include <optional>

namespace Vell {

enum class LaneId {
    FilePool,             // files rewritten in place spread over threads (a run's choice)
    SpanRewrite,          // a same-length literal rewritten at its occurrences, read in pieces
    LiteralStream,        // a literal's bytes rebuilt straight to standard output
    LiteralPieces,        // ... in pieces on a pool
    PipePieces,           // a literal or regex rebuilt in pieces as standard input arrives
    RegexRuledOut,        // a pattern that cannot match the input: the bytes pass as they are
    RegexPiecesStream,    // UTF-8 regex pieces written to standard output as they are made
    RegexPiecesOverwrite, // UTF-8 regex pieces written back over the input's bytes
    ConvPieces,           // a conversion between stateless encodings, in pieces
    ByteLiteral,          // a literal replaced on the whole input's bytes
    WholeSpliced,         // the whole text, its edits spliced into the input's bytes
    WholeSplit,           // the whole text, its regex rebuild cut at line feeds over threads
    WholeText,            // the whole text decoded, replaced and encoded
};

// The lane's name, as -debug prints and takes it.
const char* LaneName(LaneId lane);
// The lane of that name (exactly as LaneName gives it), or none.
std::optional<LaneId> FindLane(const nbuffer& name);

// The sizes that decide the lanes and cut their pieces, in bytes (or units of the wide text).
// Below map_from, reading an input costs no more than mapping it; -debug's pieces= leaves it.
struct LaneLimits {
    uint32_t pieces_from = 1u << 20;   // regex and conversion pieces, from this input size
    uint32_t piece_bytes = 256u << 10; // ... pieces of about this size
    uint32_t split_from = 8u << 20;    // threads for one input from this size: 2, or 1 per size
    uint32_t split_piece = 1u << 20;   // the least piece of a whole text split over threads
    uint32_t literal_piece = 1u << 19; // pieces of a literal streamed on a pool
    uint32_t span_piece = 1u << 17;    // bytes read at a time for a span rewrite
    uint32_t span_needle = 4096;       // the longest needle a span rewrite takes
    uint32_t map_from = 1u << 20;      // inputs mapped, not read, from this size
    uint32_t cores = 0;                // the cores to count on; 0: those the process may use
};

struct LaneControl {
    bool trace = false;           // report "NAME: lane LANE" on standard error for every input
    std::optional<LaneId> forced; // only this lane, or else the whole text, may take an input
    LaneLimits limits;
};

// Reads -debug's value: empty, or comma-separated settings "lane=NAME" (force), "pieces=N"
// (every piece N bytes or units, every size threshold so low that any input qualifies) and
// "threads=N" (count on N cores, 1 to 64). False, with `bad` the setting at fault, for
// anything else.
bool ParseLaneSettings(const nbuffer& value, LaneControl& control, nbuffer& bad);

} // namespace Vell
