// Internal to textconv/: the one loop of the table lanes (single-byte and double-byte, decoding
// and encoding). ASCII runs go a vector block at a time when the table keeps ASCII as it is;
// everything else goes one character at a time through the lane's own step.
#pragma once

#include "runtime/buffer.h"
#include "textconv/ascii_block.h"
#include "textconv/lane_output.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

namespace Vell::IMPL {

// The units a lane reads and writes: bytes unsigned, so that they index a table.
template <class T> using lane_unit = std::conditional_t<sizeof(T) == 1, uint8_t, T>;

// Moves i and o past the ASCII at the start of a block of p + i when a whole block is there;
// true when the whole block was ASCII (see ascii_block.h).
inline bool ascii_run(const uint8_t* p, size_t n, size_t& i, char16_t*& o) {
    return i + 16 <= n && widen_ascii_block(p, i, o);
}
inline bool ascii_run(const char16_t* p, size_t n, size_t& i, uint8_t*& o) {
    return i + 8 <= n && narrow_ascii_block(p, i, o);
}

// Converts `in` into `out` (zero-terminated) through `step(p, n, i, o)`, which converts the one
// character at p + i, moves i and o past it and returns true, or returns false to refuse the
// text. `room` is the most units the output can need; `ascii` says the table keeps every unit
// below 0x80 as it is. The result goes into `out`'s own block where it can (see
// lane_output.h). False, with `out`'s content lost, when a step refuses or the room would not
// fit a buffer.
template <class Out, class In, class Step>
bool RunTableLane(basic_buffer<Out>& out, const basic_buffer<In>& in, uint64_t room, bool ascii,
                  Step&& step) {
    // Largest output a buffer can hold with its terminator and the slack.
    constexpr uint64_t limit = sizeof(Out) == 1 ? 0xFFFFFFDDu : 0x7FFFFFDDu;
    // Vector stores may write up to this many units past the last one.
    constexpr uint32_t slack = 16;
    if (room > limit)
        return false;
    const lane_unit<In>* p = reinterpret_cast<const lane_unit<In>*>(in.data());
    const size_t n = in.size();
    CLaneOutput<Out> result(out, p, n * sizeof(In), uint32_t(room) + 1 + slack);
    lane_unit<Out>* const start = reinterpret_cast<lane_unit<Out>*>(result.data());
    lane_unit<Out>* o = start;
    size_t i = 0;
    while (i < n) {
        if (ascii && ascii_run(p, n, i, o))
            continue;
        // Other characters come in runs: stay here until the run ends.
        do {
            if (!step(p, n, i, o))
                return false;
        } while (i < n && (p[i] >= 0x80 || !ascii));
    }
    result.Keep(uint32_t(o - start));
    return true;
}

// Whether `step(p, n, i)` takes every character of `in`: it moves i past the one character at
// p + i and returns true, or returns false where the table lacks it. Writes nothing; ASCII runs
// go eight bytes at a time when `ascii` says the table takes every byte below 0x80 alone.
// `bulk(p, n, i)`, where given, first takes what it can from the start in larger steps,
// moving i past it, or returns false where a character is not taken.
template <class Bulk, class Step>
bool ScanTableLane(const nbuffer& in, bool ascii, Bulk&& bulk, Step&& step) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(in.data());
    const size_t n = in.size();
    size_t i = 0;
    if (!bulk(p, n, i))
        return false;
    while (i < n) {
        if (ascii) {
            uint64_t word;
            for (; i + 8 <= n; i += 8) {
                std::memcpy(&word, p + i, 8);
                if (word & 0x8080808080808080u)
                    break;
            }
            while (i < n && p[i] < 0x80)
                ++i;
            if (i == n)
                break;
        }
        // Other characters come in runs: stay here until the run ends.
        do {
            if (!step(p, n, i))
                return false;
        } while (i < n && (p[i] >= 0x80 || !ascii));
    }
    return true;
}

template <class Step> bool ScanTableLane(const nbuffer& in, bool ascii, Step&& step) {
    auto none = [](const uint8_t*, size_t, size_t&) { return true; };
    return ScanTableLane(in, ascii, none, std::forward<Step>(step));
}

} // namespace Vell::IMPL
