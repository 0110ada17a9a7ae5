// The UTF-8 check of a large input, in parts over a pool of threads.
#include "textconv/utf8_check.h"

#include "runtime/ordered_pool.h"
#include "textconv/textconv.h"

#include <atomic>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Vell {

namespace {

// Parts are checked in steps of this size, the four-byte scan following each step while its
// bytes are still in cache.
constexpr uint32_t STEP = 64u << 10;
// Inputs from this size on are checked whole, on the calling thread.
constexpr uint32_t WHOLE_FROM = 1u << 30;

Utf8Check check_part(const uint8_t* p, uint32_t n, bool want_four_byte) {
    Utf8Check c;
    for (uint32_t at = 0; at < n;) {
        uint32_t step = n - at < STEP ? n - at : STEP;
        // A step ends before a byte that begins a character, as a part does.
        while (at + step < n && step < STEP + 3 && (p[at + step] & 0xC0) == 0x80)
            ++step;
        if (!TTextConv::IsValidUtf8(wrap(reinterpret_cast<const char*>(p) + at, step)))
            return Utf8Check{};
        if (want_four_byte && !c.four_byte)
            c.four_byte = HasFourByteUtf8(p + at, step);
        at += step;
    }
    c.valid = true;
    return c;
}

class CUtf8Check : public TOrderedWork {
public:
    CUtf8Check(const uint8_t* p, uint32_t n, uint32_t parts, bool want_four_byte)
        : p_(p), want_four_byte_(want_four_byte), starts_{0} {
        const uint32_t size = n / parts;
        for (uint32_t i = 1; i < parts; ++i) {
            uint32_t at = i * size;
            // Four continuation bytes in a row are invalid wherever the cut falls.
            for (uint32_t k = 0; k < 3 && at < n && (p[at] & 0xC0) == 0x80; ++k)
                ++at;
            if (at > starts_.back())
                starts_.push_back(at);
        }
        starts_.push_back(n);
        results_.resize(starts_.size() - 1);
    }
    uint32_t Count() const { return uint32_t(results_.size()); }

    void StartWorker(uint32_t) override {}
    void Do(uint32_t, uint32_t i) override {
        results_[i] = check_part(p_ + starts_[i], starts_[i + 1] - starts_[i], want_four_byte_);
        if (!results_[i].valid)
            invalid_ = true;
    }
    void EndWorker(uint32_t) override {}
    void Deliver(uint32_t) override {}
    bool StopRequested() override { return invalid_; }

    Utf8Check Verdict() const {
        Utf8Check c;
        if (invalid_)
            return c;
        c.valid = true;
        for (const Part& r : results_)
            c.four_byte = c.four_byte || r.four_byte;
        return c;
    }

private:
    // A cache line each: parts are written by different threads at once.
    struct alignas(64) Part : Utf8Check {
        Part& operator=(const Utf8Check& c) {
            Utf8Check::operator=(c);
            return *this;
        }
    };
    const uint8_t* p_;
    const bool want_four_byte_;
    std::vector<uint32_t> starts_;
    std::vector<Part> results_;
    std::atomic<bool> invalid_{false};
};

} // namespace

bool HasFourByteUtf8(const uint8_t* p, uint32_t n) {
    uint32_t i = 0;
#if defined(__SSE2__)
    // A byte from 0xF0 on is the one that a saturating add of 0x0F takes to 0xFF.
    const __m128i add = _mm_set1_epi8(0x0F), all = _mm_set1_epi8(-1);
    for (; i + 64 <= n; i += 64) {
        const auto* q = reinterpret_cast<const __m128i*>(p + i);
        const __m128i top =
            _mm_max_epu8(_mm_max_epu8(_mm_loadu_si128(q), _mm_loadu_si128(q + 1)),
                         _mm_max_epu8(_mm_loadu_si128(q + 2), _mm_loadu_si128(q + 3)));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_adds_epu8(top, add), all)))
            return true;
    }
#endif
    for (; i < n; ++i)
        if (p[i] >= 0xF0)
            return true;
    return false;
}

Utf8Check CheckUtf8(const bbuffer& bytes, uint32_t threads, bool want_four_byte) {
    // So long an input may hold more characters than a wide text: the whole check counts them.
    if (bytes.size() >= WHOLE_FROM) {
        Utf8Check c;
        c.valid = TTextConv::IsValidUtf8(as_text(bytes));
        c.four_byte = c.valid && want_four_byte && HasFourByteUtf8(bytes.data(), bytes.size());
        return c;
    }
    if (threads <= 1)
        return check_part(bytes.data(), bytes.size(), want_four_byte);
    // A few parts a thread, so that one slow thread does not hold the rest.
    CUtf8Check work(bytes.data(), bytes.size(), threads * 4, want_four_byte);
    COrderedPool::Run(work, work.Count(), threads);
    return work.Verdict();
}

} // namespace Vell
