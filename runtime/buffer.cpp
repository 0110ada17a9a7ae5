// Storage primitives and the non-template narrow/wide helpers of basic_buffer.
#include "runtime/buffer.h"

#include "runtime/headroom.h"

#include <cstdint>
#include <cstdlib>
#include <malloc.h>
#include <sys/mman.h>

namespace Vell {
namespace IMPL {

const char16_t empty_wide[1] = {0};

namespace {

// Large texts are touched once, front to back: huge pages cut the page faults of a fresh
// block by a factor of 512. Only the 2 MiB-aligned interior is advised, so nothing else that
// shares a page with the block is affected.
void advise_huge_pages(void* block, size_t bytes) {
    constexpr uintptr_t HUGE_PAGE = uintptr_t(2) << 20;
    if (bytes < 4 * HUGE_PAGE)
        return;
    uintptr_t begin = (reinterpret_cast<uintptr_t>(block) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    uintptr_t end = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(HUGE_PAGE - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

} // namespace

void* buffer_alloc(size_t bytes) {
    if (!LeavesHeadroom(bytes))
        throw buffer_bad_alloc("basic_buffer::__alloc - failed allocating memory");
    void* p = std::malloc(bytes ? bytes : 1);
    if (!p)
        throw buffer_bad_alloc("basic_buffer::__alloc - failed allocating memory");
    advise_huge_pages(p, bytes);
    return p;
}

void* buffer_realloc(void* block, size_t bytes) {
    const size_t held = block ? malloc_usable_size(block) : 0;
    if (bytes > held && !LeavesHeadroom(bytes - held))
        throw buffer_bad_alloc("basic_buffer::__realloc - failed reallocating memory");
    void* p = std::realloc(block, bytes ? bytes : 1);
    if (!p)
        throw buffer_bad_alloc("basic_buffer::__realloc - failed reallocating memory");
    advise_huge_pages(p, bytes);
    return p;
}

void buffer_free(void* block) noexcept {
    std::free(block);
}

} // namespace IMPL

namespace {

bool is_blank(char c) {
    return c == 0x00 || c == 0x09 || c == 0x0A || c == 0x0B || c == 0x0D || c == 0x20;
}

// ASCII letters only, whatever the locale: names must not change meaning under tr_TR, where
// the locale's tolower leaves "I" alone.
signed char fold(char c) {
    return static_cast<signed char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

} // namespace

wbuffer wrap(const char16_t* s) {
    uint32_t n = 0;
    if (s)
        while (s[n])
            ++n;
    return wrap(s, n);
}

int compare_nocase(const nbuffer& a, const nbuffer& b) noexcept {
    uint32_t n = std::min(a.size(), b.size());
    const char* p = a.c_str();
    const char* q = b.c_str();
    for (uint32_t i = 0; i < n; ++i) {
        signed char x = fold(p[i]);
        signed char y = fold(q[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool starts_with_nocase(const nbuffer& text, const nbuffer& prefix) noexcept {
    if (text.size() < prefix.size())
        return false;
    return equals_nocase(text.substr(0, prefix.size()), prefix);
}

void trim_left(nbuffer& text) {
    uint32_t k = 0;
    while (k < text.size() && is_blank(text[k]))
        ++k;
    if (k)
        text.erase(0, k);
}

void trim_right(nbuffer& text) {
    uint32_t n = text.size();
    while (n > 0 && is_blank(text[n - 1]))
        --n;
    if (n != text.size())
        text.erase(n, npos);
}

nbuffer concat(const nbuffer& a, const nbuffer& b) {
    nbuffer out;
    out.reserve(a.size() + b.size() + 1);
    out.append(a);
    out.append(b);
    return out;
}

void widen(wbuffer& out, const nbuffer& narrow) {
    out.clear();
    out.reserve(narrow.size() + 1);
    for (uint32_t i = 0; i < narrow.size(); ++i)
        out.push_back(char16_t(int16_t(static_cast<signed char>(narrow[i]))));
}

wbuffer widen(const nbuffer& narrow) {
    wbuffer out;
    widen(out, narrow);
    return out;
}

nbuffer narrow_truncate(const wbuffer& wide) {
    nbuffer out;
    out.reserve_fresh(wide.size() + 1);
    for (uint32_t i = 0; i < wide.size(); ++i)
        out.data()[i] = char(wide[i] & 0xFF);
    out.set_size(wide.size());
    return out;
}

} // namespace Vell
