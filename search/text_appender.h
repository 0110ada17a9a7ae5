// CTextAppender: appends units to a wide text being rebuilt, for the literal and regex
// rebuilding forms. Units are copied straight into the buffer's room, which grows by the
// buffer's own rules, and the size is set once at the end.
//
// A text that would pass the largest wide buffer throws buffer_bad_alloc before anything past
// the limit is written. Near that limit the buffer's grow takes only what is asked, so the
// appender reserves the whole limit there once: appending stays linear all the way up.
// Internal to search/: other folders get rebuilt text from literal.h and rebuild.h.
#pragma once

#include "runtime/buffer.h"

#include <cstdint>
#include <cstring>

namespace Vell::IMPL {

// Largest text a wide buffer holds: its capacity limit less the terminator.
constexpr uint32_t MAX_TEXT_UNITS = wbuffer::borrowed_capacity - 1;

// The failure of a rebuilt text that would not fit a wide buffer.
[[noreturn]] void ThrowTextTooLarge();

class CTextAppender {
public:
    // Appends after the current content of `out`, which must own a private block or none.
    explicit CTextAppender(wbuffer& out)
        : out_(out), data_(out.data()), size_(out.size()),
          room_(out.capacity() > out.size() ? out.capacity() - out.size() - 1 : 0) {}
    CTextAppender(const CTextAppender&) = delete;
    CTextAppender& operator=(const CTextAppender&) = delete;

    void Put(const char16_t* p, uint32_t n) {
        if (n == 0)
            return;
        if (n > room_)
            MakeRoom(n);
        std::memcpy(data_ + size_, p, size_t(n) * sizeof(char16_t));
        size_ += n;
        room_ -= n;
    }
    // `n` units of `b` from `pos`, clamped to what `b` holds.
    void Put(const wbuffer& b, uint32_t pos, uint32_t n) {
        if (pos < b.size())
            Put(b.data() + pos, n < b.size() - pos ? n : b.size() - pos);
    }
    // Exact room for a text of `total` units in all, when the final size is known.
    void Reserve(uint64_t total);

    uint32_t Size() const noexcept { return size_; }
    // Units that fit without growing.
    uint32_t Room() const noexcept { return room_; }
    // The last unit appended (the text must not be empty).
    char16_t Last() const noexcept { return data_[size_ - 1]; }
    // Whether appending has had to grow the text past the room it started with.
    bool Grown() const noexcept { return grown_; }
    // Sets the text's size to what was appended.
    void Finish() { out_.set_size(size_); }

private:
    void MakeRoom(uint32_t n);
    void Refresh();

    wbuffer& out_;
    char16_t* data_;
    uint32_t size_, room_;
    bool grown_ = false;
};

} // namespace Vell::IMPL
