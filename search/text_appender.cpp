// Growing the text behind a CTextAppender.
#include "search/text_appender.h"

namespace Vell::IMPL {

void ThrowTextTooLarge() {
    throw buffer_bad_alloc("CTextAppender::Put - rebuilt text too large for a buffer");
}

void CTextAppender::Reserve(uint64_t total) {
    if (total > MAX_TEXT_UNITS)
        ThrowTextTooLarge();
    out_.set_size(size_);
    out_.reserve(uint32_t(total) + 1);
    Refresh();
}

void CTextAppender::MakeRoom(uint32_t n) {
    const uint64_t need = uint64_t(size_) + n;
    if (need > MAX_TEXT_UNITS)
        ThrowTextTooLarge();
    grown_ = true;
    out_.set_size(size_);
    // Half steps continue while they stay under the limit; past that, grow would take only
    // what is asked at every call.
    const uint32_t capacity = out_.capacity();
    if (capacity > wbuffer::borrowed_capacity - capacity / 2)
        out_.reserve(wbuffer::borrowed_capacity);
    else
        out_.grow(uint32_t(need) + 1);
    Refresh();
}

void CTextAppender::Refresh() {
    data_ = out_.data();
    room_ = out_.capacity() - size_ - 1;
}

} // namespace Vell::IMPL
