// Reading one fuzzer input as a stream of small decisions and texts, and failing loudly.
//
// Every read succeeds: an exhausted input yields zeros and empty texts, so any byte string is
// a valid input. Wide units are coded compactly so that short inputs reach ASCII syntax: a
// byte below 0xF0 is that unit, a byte 0xF0 or above is followed by the unit's two bytes (high
// first). fuzz/make_seeds.py writes its seeds with the same coding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

class Input {
public:
    Input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}

    bool empty() const { return p_ == end_; }
    size_t left() const { return size_t(end_ - p_); }

    uint8_t byte() { return p_ == end_ ? 0 : *p_++; }
    bool flag() { return byte() & 1; }
    // A number in [0, n); n from 1 to 65536.
    uint32_t below(uint32_t n) {
        uint32_t v = byte();
        if (n > 256)
            v = v << 8 | byte();
        return v % n;
    }
    char16_t unit() {
        uint8_t b = byte();
        if (b < 0xF0)
            return char16_t(b);
        uint8_t hi = byte();
        return char16_t(hi << 8 | byte());
    }

    // A length byte (taken modulo max + 1), then that many units; shorter when exhausted.
    std::string narrow(uint32_t max) {
        uint32_t n = below(max + 1);
        std::string s;
        while (n-- && !empty())
            s.push_back(char(byte()));
        return s;
    }
    std::u16string wide(uint32_t max) {
        uint32_t n = below(max + 1);
        std::u16string s;
        while (n-- && !empty())
            s.push_back(unit());
        return s;
    }
    std::string rest_narrow() {
        std::string s(reinterpret_cast<const char*>(p_), left());
        p_ = end_;
        return s;
    }
    std::u16string rest_wide() {
        std::u16string s;
        while (!empty())
            s.push_back(unit());
        return s;
    }

private:
    const uint8_t* p_;
    const uint8_t* end_;
};

// Prints the failed expectation and aborts, which libFuzzer reports with the input.
[[noreturn]] inline void fail(const char* file, int line, const char* what) {
    std::fprintf(stderr, "\n%s:%d: expectation failed: %s\n", file, line, what);
    std::fflush(stderr);
    std::abort();
}

} // namespace fuzz

#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond))                                                                               \
            ::fuzz::fail(__FILE__, __LINE__, #cond);                                               \
    } while (0)
