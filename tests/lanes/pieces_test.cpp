// The piece engine: where each cutter cuts, the order and completeness of delivery on a pool
// and on the calling thread, how a stop or a failure ends a run, the window's bound on the
// pieces made ahead, the edits joined and taken back, and the thread counts.
#include "lanes/pieces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Vell;

namespace {

bbuffer bytes_of(const std::string& s) {
    return bbuffer(reinterpret_cast<const uint8_t*>(s.data()), uint32_t(s.size()));
}

std::string shown(const PieceBounds& b) {
    std::string s;
    for (uint32_t x : b)
        s += std::to_string(x) + " ";
    return s;
}

TEST(Pieces, CuttersCutWhereNothingSpansTheCut) {
    EXPECT_EQ(CutAfterLineFeeds(bytes_of(""), 0, 4), (PieceBounds{0, 0}));
    EXPECT_EQ(CutAfterLineFeeds(bytes_of("abc"), 3, 4), (PieceBounds{3, 3}));
    // A piece ends at the first feed from `step` bytes on; a feed at the very end ends none.
    EXPECT_EQ(CutAfterLineFeeds(bytes_of("ab\ncd\nef\n"), 0, 2), (PieceBounds{0, 3, 6, 9}));
    EXPECT_EQ(CutAfterLineFeeds(bytes_of("ab\ncd\nef\n"), 0, 4), (PieceBounds{0, 6, 9}));
    EXPECT_EQ(CutAfterLineFeeds(bytes_of("\xEF\xBB\xBF\nxy\nz"), 3, 1), (PieceBounds{3, 4, 7, 8}));
    EXPECT_EQ(CutAfterLineFeeds(bytes_of("abcdef"), 0, 2), (PieceBounds{0, 6}));
    EXPECT_EQ(CutAfterLineFeeds(bytes_of("a\nb"), 0, 0), (PieceBounds{0, 2, 3}));
    // The wide text cuts by the same rule.
    EXPECT_EQ(CutAfterLineFeeds(wbuffer(u"ab\ncd\nef\n"), 0, 2), (PieceBounds{0, 3, 6, 9}));

    // Never just after a byte of the needle (in either case for nocase), in steps of at least
    // `step`; where every byte is the needle's, one piece.
    struct NeedleCase {
        std::string text, needle;
        bool nocase;
    } needle_cases[] = {
        {"xaaxaaxaaxaaaaaaaaxx", "aa", false},
        {"xAaxaAxaaxaAaAaAaAxx", "aa", true},
        {"xAaxaAxaaxaAaAaAaAxx", "aa", false},
        {"abcabcabc", "cab", false},
    };
    for (const NeedleCase& c : needle_cases)
        for (uint32_t step : {1u, 2u, 3u, 5u}) {
            const bbuffer text = bytes_of(c.text), needle = bytes_of(c.needle);
            const PieceBounds b = CutOutsideNeedle(text, needle, c.nocase, step);
            const std::string what = c.text + " step " + std::to_string(step) + ": " + shown(b);
            ASSERT_GE(b.size(), 2u) << what;
            EXPECT_EQ(b.front(), 0u) << what;
            EXPECT_EQ(b.back(), text.size()) << what;
            for (size_t i = 1; i < b.size(); ++i)
                EXPECT_GE(b[i] - b[i - 1], std::min<uint32_t>(step, text.size() - b[i - 1]))
                    << what;
            for (size_t i = 1; i + 1 < b.size(); ++i) {
                const char before = char(text[b[i] - 1]);
                EXPECT_EQ(c.needle.find(before), std::string::npos) << what;
                if (c.nocase) {
                    EXPECT_EQ(c.needle.find(char(before ^ 0x20)), std::string::npos) << what;
                }
            }
        }
    EXPECT_EQ(CutOutsideNeedle(bytes_of("aaaaaa"), bytes_of("a"), false, 2), (PieceBounds{0, 6}));

    // Before a byte that begins a character, or three bytes on at most.
    const bbuffer text = bytes_of("ab\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80z");
    for (uint32_t parts = 1; parts <= text.size(); ++parts) {
        const PieceBounds b = CutBeforeCharacters(text, parts);
        ASSERT_GE(b.size(), 2u);
        EXPECT_EQ(b.front(), 0u);
        EXPECT_EQ(b.back(), text.size());
        for (size_t i = 1; i + 1 < b.size(); ++i) {
            EXPECT_LT(b[i - 1], b[i]) << parts << " parts: " << shown(b);
            EXPECT_NE(text[b[i]] & 0xC0, 0x80) << parts << " parts: " << shown(b);
        }
    }
    const bbuffer run = bytes_of("a\x80\x80\x80\x80\x80\x80z");
    EXPECT_EQ(CutBeforeCharacters(run, 2), (PieceBounds{0, 7, 8}));
}

// Pieces whose results are recorded in the order they are delivered.
class CRecorder : public TPieceWork {
public:
    explicit CRecorder(uint32_t threads) : starts(threads) {}

    uint32_t fail_make_at = UINT32_MAX;    // Make returns false there
    uint32_t throw_make_at = UINT32_MAX;   // Make throws there
    uint32_t fail_deliver_at = UINT32_MAX; // Deliver returns false there
    uint32_t throw_deliver_at = UINT32_MAX;

    std::vector<uint32_t> delivered;
    std::vector<uint32_t> released;
    std::vector<uint32_t> starts;
    std::atomic<uint32_t> started_here{0};
    std::atomic<uint32_t> ended{0};
    std::atomic<uint32_t> made{0};
    std::atomic<uint32_t> ahead{0}; // most pieces begun past the next to be delivered

    void Start(uint32_t w) override { ++starts[w]; }
    void StartHere() override { ++started_here; }
    void End(uint32_t) override { ++ended; }
    bool Make(uint32_t, uint32_t i) override {
        const uint32_t next = next_delivered.load();
        uint32_t seen = ahead.load();
        while (i - next > seen && !ahead.compare_exchange_weak(seen, i - next)) {
        }
        ++made;
        if (i == throw_make_at)
            throw std::runtime_error("make");
        return i != fail_make_at;
    }
    bool Deliver(uint32_t i) override {
        if (i == throw_deliver_at)
            throw std::runtime_error("deliver");
        delivered.push_back(i);
        return i != fail_deliver_at;
    }
    void Release(uint32_t i) override {
        released.push_back(i);
        next_delivered.store(i + 1);
    }

private:
    std::atomic<uint32_t> next_delivered{0};
};

std::vector<uint32_t> first(uint32_t n) {
    std::vector<uint32_t> v(n);
    for (uint32_t i = 0; i < n; ++i)
        v[i] = i;
    return v;
}

TEST(Pieces, EveryPieceIsDeliveredInOrderAndReleased) {
    for (uint32_t threads : {1u, 2u, 5u})
        for (bool windowed : {false, true}) {
            const std::string what =
                std::to_string(threads) + (windowed ? " threads, windowed" : " threads");
            CRecorder work(threads);
            CPieceRun run(threads, windowed);
            EXPECT_TRUE(run.Run(work, 200)) << what;
            EXPECT_EQ(work.delivered, first(200)) << what;
            EXPECT_EQ(work.released, first(200)) << what;
            if (threads == 1) {
                EXPECT_EQ(work.started_here.load(), 1u) << what;
                EXPECT_EQ(work.ended.load(), 1u) << what;
            } else {
                for (uint32_t s : work.starts)
                    EXPECT_LE(s, 1u) << what;
                EXPECT_EQ(work.started_here.load(), 0u) << what;
            }
            if (windowed && threads > 1) {
                EXPECT_LT(work.ahead.load(), 2 * threads) << what;
            }
        }
}

TEST(Pieces, AStopOrAFailureEndsTheRun) {
    for (uint32_t threads : {1u, 4u})
        for (bool windowed : {false, true}) {
            const std::string what =
                std::to_string(threads) + (windowed ? " threads, windowed" : " threads");
            {
                // A piece that fails in its order: those before it are delivered, none after.
                CRecorder work(threads);
                work.fail_deliver_at = 37;
                CPieceRun run(threads, windowed);
                EXPECT_FALSE(run.Run(work, 100)) << what;
                EXPECT_EQ(work.delivered, first(38)) << what;
                EXPECT_TRUE(run.Stopped()) << what;
                // Every piece made is released, delivered or not.
                EXPECT_GE(work.released.size(), work.made.load()) << what;
            }
            {
                // A verdict that one piece decides: nothing is delivered after it.
                CRecorder work(threads);
                work.fail_make_at = 50;
                CPieceRun run(threads, windowed);
                EXPECT_FALSE(run.Run(work, 100)) << what;
                for (uint32_t i : work.delivered)
                    EXPECT_LT(i, 50u) << what;
            }
            {
                // An exception from a piece is thrown on; nothing from it on is delivered.
                CRecorder work(threads);
                work.throw_make_at = 20;
                CPieceRun run(threads, windowed);
                EXPECT_THROW(run.Run(work, 100), std::runtime_error) << what;
                EXPECT_TRUE(run.Stopped()) << what;
                if (threads == 1) {
                    EXPECT_EQ(work.delivered, first(20)) << what;
                }
                for (uint32_t i : work.delivered)
                    EXPECT_LT(i, 20u) << what;
            }
            {
                CRecorder work(threads);
                work.throw_deliver_at = 10;
                CPieceRun run(threads, windowed);
                EXPECT_THROW(run.Run(work, 100), std::runtime_error) << what;
                EXPECT_EQ(work.delivered, first(10)) << what;
            }
        }
}

TEST(Pieces, JoinedEditsMoveOnByThePiecesBeforeAndGoBackUnlessKept) {
    TextEdits all{{1, 1, 1, 1}};
    {
        CJoinedEdits joined(&all);
        joined.Join({{0, 2, 0, 3}, {5, 1, 6, 0}}, 10, 12);
        joined.Join({}, 4, 4);
        joined.Join({{1, 1, 1, 2}}, 3, 4);
        EXPECT_EQ(joined.InUnits(), 17u);
        EXPECT_EQ(joined.OutUnits(), 20u);
        ASSERT_EQ(all.size(), 4u);
        EXPECT_EQ(all[1].at, 0u);
        EXPECT_EQ(all[2].out_at, 6u);
        EXPECT_EQ(all[3].at, 15u);
        EXPECT_EQ(all[3].out_at, 17u);
        EXPECT_EQ(all[3].out_length, 2u);
    }
    EXPECT_EQ(all.size(), 1u);
    {
        CJoinedEdits joined(&all);
        joined.Join({{0, 2, 0, 3}}, 10, 12);
        joined.Keep();
    }
    EXPECT_EQ(all.size(), 2u);
    CJoinedEdits none(nullptr);
    none.Join({{0, 2, 0, 3}}, 10, 12);
    EXPECT_FALSE(none.Wanted());
    EXPECT_EQ(none.OutUnits(), 12u);
}

TEST(Pieces, ThreadCounts) {
    LaneLimits limits;
    limits.cores = 6;
    const uint32_t M = limits.split_from;
    struct Case {
        uint32_t size, jobs;
        bool worker;
        uint32_t threads;
    } cases[] = {
        {M - 1, 0, false, 1}, {M, 0, false, 2},     {2 * M, 0, false, 2}, {5 * M, 0, false, 5},
        {9 * M, 0, false, 6}, {9 * M, 3, false, 3}, {9 * M, 0, true, 1},  {9 * M, 1, false, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplitThreads(c.size, limits, c.jobs, c.worker), c.threads)
            << c.size << " bytes, -j " << c.jobs << (c.worker ? ", worker" : "");
    EXPECT_EQ(AllowedThreads(6, 0), 6u);
    EXPECT_EQ(AllowedThreads(6, 4), 4u);
    EXPECT_GE(AllowedThreads(0, 0), 1u);
    EXPECT_EQ(SplitPieceUnits(64u << 20, 2, limits), 8u << 20);
    EXPECT_EQ(SplitPieceUnits(9u << 20, 4, limits), limits.split_piece);
}

} // namespace
