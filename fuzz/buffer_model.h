// The std::vector model of basic_buffer that fuzz/buffer_fuzz.cpp checks the buffer against:
// the answers of the find family, compare, replace_all / replace_any and the case-insensitive
// comparison, each written from the standard string rules or the contract, not from the code.
#pragma once

#include "runtime/buffer.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace fuzz::buffer_model {

using Vell::npos;

// Answers the buffer's questions by plain scans over a vector, with positions and npos in the
// buffer's own 32-bit form. match_at and in_set test one position and one unit; the searches walk
// the vector with them, and model_replace builds on the two forward searches and edits its vector
// in place. The search loops count in 64 bits, so a start of npos plus a length does not wrap.
template <class T> using Model = std::vector<T>;

template <class T> bool match_at(const Model<T>& s, uint32_t p, const T* q, uint32_t n) {
    return p + uint64_t(n) <= s.size() && std::equal(q, q + n, s.begin() + p);
}

template <class T> uint32_t model_find(const Model<T>& s, const T* q, uint32_t pos, uint32_t n) {
    // An empty needle is found at the start position itself, the end included: in 5 units, pos 5
    // gives 5 and pos 6 gives npos.
    if (n == 0)
        return pos <= s.size() ? pos : npos;
    for (uint64_t p = pos; p + n <= s.size(); ++p)
        if (match_at(s, uint32_t(p), q, n))
            return uint32_t(p);
    return npos;
}

template <class T> uint32_t model_rfind(const Model<T>& s, const T* q, uint32_t pos, uint32_t n) {
    if (n > s.size())
        return npos;
    // Starts one too high and steps down inside the condition, so position 0 is still tested and
    // the unsigned counter ends the loop cleanly. With 10 units, n 3 and pos npos, the first
    // position tested is 7.
    for (uint64_t p = std::min<uint64_t>(pos, s.size() - n) + 1; p-- > 0;)
        if (match_at(s, uint32_t(p), q, n))
            return uint32_t(p);
    return npos;
}

template <class T> bool in_set(T u, const T* q, uint32_t n) {
    return std::find(q, q + n, u) != q + n;
}

template <class T>
uint32_t model_first_of(const Model<T>& s, const T* q, uint32_t pos, uint32_t n) {
    for (uint64_t p = pos; p < s.size(); ++p)
        if (in_set(s[p], q, n))
            return uint32_t(p);
    return npos;
}

template <class T> uint32_t model_last_of(const Model<T>& s, const T* q, uint32_t pos, uint32_t n) {
    if (s.empty())
        return npos;
    for (uint64_t p = std::min<uint64_t>(pos, s.size() - 1) + 1; p-- > 0;)
        if (in_set(s[p], q, n))
            return uint32_t(p);
    return npos;
}

template <class T>
int model_compare(const Model<T>& s, uint32_t pos, uint32_t count, const T* q, uint32_t n) {
    count = pos >= s.size() ? 0 : std::min<uint32_t>(count, uint32_t(s.size()) - pos);
    for (uint32_t i = 0; i < std::min(count, n); ++i)
        if (s[pos + i] != q[i])
            return s[pos + i] < q[i] ? -1 : 1;
    return count < n ? -1 : (count > n ? 1 : 0);
}

// replace_all / replace_any as their contract words them; `set` selects replace_any.
template <class T>
uint32_t model_replace(Model<T>& s, const Model<T>& needle, const Model<T>& r, uint32_t pos,
                       bool all, bool set) {
    auto next = [&](uint32_t from) {
        return set ? model_first_of(s, needle.data(), from, uint32_t(needle.size()))
                   : model_find(s, needle.data(), from, uint32_t(needle.size()));
    };
    if (pos >= s.size() || needle.empty())
        return 0;
    uint32_t c = next(pos), n = 0;
    uint32_t len = set ? 1 : uint32_t(needle.size());
    while (c != npos) {
        s.erase(s.begin() + c, s.begin() + c + len);
        s.insert(s.begin() + c, r.begin(), r.end());
        ++n;
        // Steps over the inserted units so that they are not searched again: replacing "a" by "aa"
        // in "aa" gives "aaaa" and a count of 2, not an endless run.
        c += uint32_t(r.size());
        if (!all || c >= s.size())
            break;
        c = next(c);
    }
    return n;
}

template <class T> Model<T> model_of(const Vell::basic_buffer<T>& b) {
    return b.size() ? Model<T>(b.data(), b.data() + b.size()) : Model<T>();
}

// Names fold ASCII letters only, whatever the locale.
signed char fold(char c) {
    // The result is a signed char so that the order does not depend on whether plain char is
    // signed: bytes from 0x80 up sort before ASCII.
    return static_cast<signed char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

int model_compare_nocase(const Model<char>& a, const Model<char>& b) {
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (fold(a[i]) != fold(b[i]))
            return fold(a[i]) < fold(b[i]) ? -1 : 1;
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

} // namespace fuzz::buffer_model
