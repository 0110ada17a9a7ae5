// Internal to textconv/: the block a hand-written lane writes its result into. A converter
// called piece after piece with one output buffer writes into that buffer's own block, so after
// the first piece it touches no new memory. A block that is too small, shared or borrowed is
// replaced by `reserve_fresh`; one that holds the input is left alone and the result goes to a
// new block. Until Keep, the output buffer's content is lost (the lane may have written it).
#pragma once

#include "runtime/buffer.h"

#include <cstddef>
#include <cstdint>
#include <utility>

namespace Vell::IMPL {

template <class Out> class CLaneOutput {
public:
    // Room for `room` units at data(), for a result made from the `bytes` bytes at `input`.
    CLaneOutput(basic_buffer<Out>& out, const void* input, size_t bytes, uint32_t room)
        : out(out), target(holds(out, input, bytes) ? &fresh : &out) {
        target->reserve_fresh(room);
    }
    CLaneOutput(const CLaneOutput&) = delete;
    CLaneOutput& operator=(const CLaneOutput&) = delete;
    // A lane that gave up leaves an empty buffer, not stale units.
    ~CLaneOutput() {
        if (!kept && target == &out)
            out.set_size(0);
    }

    Out* data() const noexcept { return target->data(); }

    // The result is the first `size` units written at data().
    void Keep(uint32_t size) {
        target->set_size(size);
        if (target == &fresh)
            out = std::move(fresh);
        kept = true;
    }

private:
    // Whether the input lies in the output's block, which writing would then destroy.
    static bool holds(const basic_buffer<Out>& out, const void* input, size_t bytes) {
        if (!out.data() || out.is_borrowing())
            return false;
        const auto* block = reinterpret_cast<const uint8_t*>(out.data());
        const auto* from = static_cast<const uint8_t*>(input);
        return from < block + size_t(out.capacity()) * sizeof(Out) && block < from + bytes;
    }

    basic_buffer<Out>& out;
    basic_buffer<Out> fresh;
    basic_buffer<Out>* const target;
    bool kept = false;
};

} // namespace Vell::IMPL
