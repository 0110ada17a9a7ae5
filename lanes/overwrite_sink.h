// COverwriteSink: output bytes written in order over the front of the input they are made
// from, as far as the input has been consumed. What would overtake the input still to be read
// waits in a spill buffer and moves in as soon as there is room, so the output needs no second
// whole-size block unless it outgrows the input.
#pragma once

#include "runtime/buffer.h"

#include <cstdint>

namespace Vell {

class COverwriteSink {
public:
    // Takes over `bytes` (made private first): its content stays readable beyond what has been
    // consumed until Finish.
    explicit COverwriteSink(bbuffer& bytes);
    COverwriteSink(const COverwriteSink&) = delete;
    COverwriteSink& operator=(const COverwriteSink&) = delete;

    // The input's first bytes, through the block that stays in place until Finish.
    const uint8_t* Input() const { return data_; }
    // The input before offset `to` is no longer needed (offsets only grow).
    void Consumed(uint32_t to);
    // Appends `n` bytes to the output.
    void Put(const uint8_t* p, uint32_t n);
    // The whole input is consumed: `bytes` becomes the output.
    void Finish();
    // A copy of the output so far from offset `from` on.
    nbuffer Written(uint32_t from) const;

private:
    void flush();

    bbuffer& bytes_;
    uint8_t* data_;
    uint32_t written_ = 0;
    uint32_t free_to_ = 0;
    bbuffer spill_;
    uint32_t spill_head_ = 0;
};

} // namespace Vell
