// Output over consumed input, with a spill buffer for what runs ahead.
#include "lanes/overwrite_sink.h"

#include <algorithm>
#include <cstring>

namespace Vell {

COverwriteSink::COverwriteSink(bbuffer& bytes) : bytes_(bytes) {
    bytes_.reserve(bytes_.size()); // a shared or borrowed block is copied first
    data_ = bytes_.data();
}

// flush runs at once because newly consumed input may be the room that waiting spill bytes need;
// max keeps a smaller `to` from taking room back.
void COverwriteSink::Consumed(uint32_t to) {
    free_to_ = std::max(free_to_, to);
    flush();
}

// Bytes go straight over consumed input only while the spill is empty; otherwise they queue behind
// earlier ones, which keeps the output in order. With free_to_ 10 and written_ 8, a Put of 3 bytes
// goes to the spill and flush moves 2 of them out at once.
void COverwriteSink::Put(const uint8_t* p, uint32_t n) {
    if (spill_head_ == spill_.size() && free_to_ - written_ >= n) {
        if (n)
            std::memcpy(data_ + written_, p, n);
        written_ += n;
        return;
    }
    spill_.append(p, n);
    flush();
}

void COverwriteSink::flush() {
    // written_ stays at or below free_to_, so the subtraction cannot wrap and unread input is not
    // overwritten.
    const uint32_t n = std::min(spill_.size() - spill_head_, free_to_ - written_);
    if (n) {
        std::memcpy(data_ + written_, spill_.data() + spill_head_, n);
        written_ += n;
        spill_head_ += n;
    }
    if (spill_head_ == spill_.size()) {
        spill_.set_size(0);
        spill_head_ = 0;
    } else if (spill_head_ > spill_.size() / 2) {
        // Keeps the spill from growing by what has already moved out.
        spill_.erase(0, spill_head_);
        spill_head_ = 0;
    }
}

void COverwriteSink::Finish() {
    free_to_ = bytes_.size();
    flush();
    bytes_.set_size(written_);
    // What is still spilled exceeds the input's size. Appending may move the block, so data_ must
    // not be used afterwards.
    if (spill_head_ < spill_.size())
        bytes_.append(spill_, spill_head_, npos);
    spill_.release();
    spill_head_ = 0;
}

nbuffer COverwriteSink::Written(uint32_t from) const {
    nbuffer out;
    if (from < written_)
        out.append(reinterpret_cast<const char*>(data_) + from, written_ - from);
    const uint32_t skip = from > written_ ? from - written_ : 0;
    if (spill_head_ + skip < spill_.size())
        out.append(reinterpret_cast<const char*>(spill_.data()) + spill_head_ + skip,
                   spill_.size() - spill_head_ - skip);
    return out;
}

} // namespace Vell
