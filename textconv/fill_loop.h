// The converters' one strategy for an output whose size the input does not tell: convert into
// room guessed from the input, and only when that was too small, measure with a counting pass
// and convert again into exactly the measured room. Used by both library converters, decoding
// and encoding alike.
#pragma once

#include "runtime/buffer.h"

#include <cstdint>

namespace Vell::IMPL {

// How a pass into room ended. A pass throws every failure other than running out of room.
struct PassFill {
    uint64_t produced = 0; // units written, or counted by a measuring pass
    bool full = false;     // the room ran out before the end of the input
};

// Fills `out` with the whole conversion. `pass(to, room)` converts the whole input from the
// initial state into `room` units at `to`, or only counts when `to` is null. `guess` units
// are tried first (skipped when they would not fit a buffer); a measured output that does not
// fit a buffer throws buffer_bad_alloc with `too_large`, and an exact pass that still runs out
// of room calls `fail` (which throws). Every pass gets one unit more than it should need.
template <class Unit, class Pass, class Fail>
void FillConverted(basic_buffer<Unit>& out, uint64_t guess, const char* too_large, Pass&& pass,
                   Fail&& fail) {
    // Room plus the spare unit and the terminator.
    constexpr uint64_t most = basic_buffer<Unit>::borrowed_capacity - 2;
    if (guess <= most) {
        out.reserve(uint32_t(guess) + 2);
        const PassFill done = pass(out.data(), guess + 1);
        if (!done.full) {
            out.set_size(uint32_t(done.produced));
            return;
        }
    }
    const PassFill measured = pass(nullptr, 0);
    if (measured.produced > most)
        throw buffer_bad_alloc(too_large);
    const uint32_t n = uint32_t(measured.produced);
    out.reserve(n + 2);
    const PassFill done = pass(out.data(), uint64_t(n) + 1);
    if (done.full)
        fail();
    out.set_size(uint32_t(done.produced));
}

} // namespace Vell::IMPL
