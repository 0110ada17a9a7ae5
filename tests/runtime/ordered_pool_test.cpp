// COrderedPool: items delivered in ascending order whatever order they finish in, per-thread
// start and end on the worker's own thread, stopping, and failures reaching the caller.
#include "runtime/ordered_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <new>
#include <pthread.h>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

using namespace Vell;

namespace {

// Records what ran where. Later items finish first (earlier ones sleep longer), so delivery in
// order has to wait for them.
class Recorder : public TOrderedWork {
public:
    explicit Recorder(uint32_t count) : results(count, -1), runs(count) {}

    void StartWorker(uint32_t worker) override {
        std::lock_guard<std::mutex> g(m);
        starts.push_back({worker, std::this_thread::get_id()});
        if (int(worker) == fail_start)
            throw std::runtime_error("start");
        if (oom_starts.count(worker) && std::this_thread::get_id() != caller)
            throw std::bad_alloc();
    }
    void Do(uint32_t worker, uint32_t index) override {
        std::this_thread::sleep_for(std::chrono::microseconds((results.size() - index) % 7 * 200));
        {
            std::lock_guard<std::mutex> g(m);
            threads_of_items.push_back({worker, std::this_thread::get_id()});
        }
        ++runs[index];
        if (int(index) == fail_at)
            throw std::runtime_error("item");
        results[index] = int(index) * 3;
        if (int(index) == stop_at)
            stop = true;
    }
    void EndWorker(uint32_t worker) override {
        std::lock_guard<std::mutex> g(m);
        ends.push_back({worker, std::this_thread::get_id()});
    }
    void Deliver(uint32_t index) override {
        delivered.push_back(index);
        seen.push_back(results[index]);
    }
    bool StopRequested() override { return stop.load(); }

    using Where = std::pair<uint32_t, std::thread::id>;
    std::vector<int> results;
    std::vector<std::atomic<int>> runs;
    std::vector<uint32_t> delivered;
    std::vector<int> seen;
    std::vector<Where> starts, ends, threads_of_items;
    std::atomic<bool> stop{false};
    int stop_at = -1, fail_at = -1, fail_start = -1;
    std::set<uint32_t> oom_starts; // these run out of memory in StartWorker on a pool thread
    const std::thread::id caller = std::this_thread::get_id();
    std::mutex m;
};

std::vector<uint32_t> upto(uint32_t n) {
    std::vector<uint32_t> v;
    for (uint32_t i = 0; i < n; ++i)
        v.push_back(i);
    return v;
}

TEST(OrderedPool, DeliversEveryItemOnceInOrderWithItsResult) {
    for (uint32_t threads : {1u, 2u, 4u, 9u}) {
        Recorder r(60);
        EXPECT_EQ(COrderedPool::Run(r, 60, threads), 60u) << threads;
        EXPECT_EQ(r.delivered, upto(60)) << threads;
        for (uint32_t i = 0; i < 60; ++i) {
            EXPECT_EQ(r.seen[i], int(i) * 3) << threads << " item " << i;
            EXPECT_EQ(r.runs[i].load(), 1) << threads << " item " << i;
        }
    }
}

// One by one, an item begins only once all but the few other threads' items below it have
// begun; in runs, a thread's first item begins far ahead.
TEST(OrderedPool, OneByOneBeginsItemsInAscendingOrder) {
    class Starts : public TOrderedWork {
    public:
        explicit Starts(uint32_t count) : begun_before(count) {}
        void StartWorker(uint32_t) override {}
        void Do(uint32_t, uint32_t index) override {
            begun_before[index] = begun.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(index % 5 * 100));
        }
        void EndWorker(uint32_t) override {}
        void Deliver(uint32_t) override {}
        bool StopRequested() override { return false; }
        std::atomic<uint32_t> begun{0};
        std::vector<uint32_t> begun_before;
    };
    const uint32_t threads = 4, count = 200;
    for (bool one_by_one : {true, false}) {
        Starts s(count);
        EXPECT_EQ(COrderedPool::Run(s, count, threads, one_by_one), count);
        uint32_t far_ahead = 0;
        for (uint32_t i = threads; i < count; ++i)
            far_ahead += s.begun_before[i] + threads - 1 < i;
        if (one_by_one)
            EXPECT_EQ(far_ahead, 0u);
        else
            EXPECT_GT(far_ahead, 0u);
    }
}

TEST(OrderedPool, EachWorkerStartsAndEndsOnItsOwnThread) {
    Recorder r(40);
    COrderedPool::Run(r, 40, 4);
    ASSERT_EQ(r.starts.size(), 4u);
    ASSERT_EQ(r.ends.size(), 4u);
    std::set<std::thread::id> ids;
    for (const auto& s : r.starts) {
        ids.insert(s.second);
        EXPECT_NE(s.second, std::this_thread::get_id());
        bool ended_there = false;
        for (const auto& e : r.ends)
            ended_there |= e == s;
        EXPECT_TRUE(ended_there) << "worker " << s.first;
    }
    EXPECT_EQ(ids.size(), 4u);
    for (const auto& item : r.threads_of_items) {
        bool started_there = false;
        for (const auto& s : r.starts)
            started_there |= s == item;
        EXPECT_TRUE(started_there) << "worker " << item.first;
    }
}

TEST(OrderedPool, NeverMoreThreadsThanItems) {
    Recorder r(2);
    EXPECT_EQ(COrderedPool::Run(r, 2, 8), 2u);
    EXPECT_EQ(r.starts.size(), 2u);
    Recorder none(0);
    EXPECT_EQ(COrderedPool::Run(none, 0, 4), 0u);
    EXPECT_TRUE(none.starts.empty());
}

// Everything begun before the stop is finished and delivered, in ascending order; nothing else
// runs. The threads work far apart in the list, so what ran need not be its first items.
TEST(OrderedPool, StopDeliversEverythingThatRanInOrder) {
    for (uint32_t threads : {1u, 4u, 9u}) {
        Recorder r(200);
        r.stop_at = 5; // asked for by the item itself: the other threads are early in theirs
        uint32_t n = COrderedPool::Run(r, 200, threads);
        EXPECT_LT(n, 200u) << threads;
        std::vector<uint32_t> ran;
        for (uint32_t i = 0; i < 200; ++i) {
            EXPECT_LE(r.runs[i].load(), 1) << threads << " item " << i;
            if (r.runs[i].load())
                ran.push_back(i);
        }
        EXPECT_EQ(r.runs[5].load(), 1) << threads;
        EXPECT_EQ(r.delivered, ran) << threads;
        EXPECT_EQ(r.ends.size(), r.starts.size()) << threads;
    }
}

TEST(OrderedPool, AFailedItemIsRethrownAfterTheItemsBeforeIt) {
    for (uint32_t threads : {1u, 3u, 9u}) {
        Recorder r(50);
        r.fail_at = 17;
        try {
            COrderedPool::Run(r, 50, threads);
            ADD_FAILURE() << "no exception with " << threads;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "item");
        }
        EXPECT_EQ(r.delivered, upto(17)) << threads;
        EXPECT_EQ(r.ends.size(), r.starts.size()) << threads;
    }
}

TEST(OrderedPool, AFailedStartIsRethrownAfterTheItemsDone) {
    Recorder r(30);
    r.fail_start = 1;
    try {
        COrderedPool::Run(r, 30, 2);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "start");
    }
    EXPECT_EQ(r.delivered, upto(uint32_t(r.delivered.size())));
    EXPECT_EQ(r.ends.size(), 2u);
}

// A worker that runs out of memory at its start only leaves the pool; with none left, the
// calling thread does every item.
TEST(OrderedPool, AWorkerOutOfMemoryAtItsStartLeavesItsItemsToTheOthers) {
    const std::set<uint32_t> some{1, 3}, all{0, 1, 2, 3};
    for (const std::set<uint32_t>* oom : {&some, &all}) {
        for (bool one_by_one : {false, true}) {
            Recorder r(40);
            r.oom_starts = *oom;
            const uint32_t n = COrderedPool::Run(r, 40, 4, one_by_one);
            const std::string what =
                (oom == &all ? "all" : "some") + std::string(one_by_one ? ", one by one" : "");
            EXPECT_EQ(n, 40u) << what;
            EXPECT_EQ(r.delivered, upto(40)) << what;
            for (uint32_t i = 0; i < 40; ++i) {
                EXPECT_EQ(r.seen[i], int(i) * 3) << what << " item " << i;
                EXPECT_EQ(r.runs[i].load(), 1) << what << " item " << i;
            }
            for (const auto& w : r.threads_of_items) {
                if (oom == &all)
                    EXPECT_EQ(w.second, r.caller) << what;
                else
                    EXPECT_EQ(oom->count(w.first), 0u) << what << " worker " << w.first;
            }
            EXPECT_EQ(r.ends.size(), r.starts.size()) << what;
        }
    }
}

} // namespace

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// In a child whose threads each need 1 GiB of stack, with address space left for `room` of them:
// the threads the system refuses make the pool smaller, down to none but the calling thread.
TEST(OrderedPool, ThreadsTheSystemRefusesMakeThePoolSmaller) {
    for (uint32_t room : {0u, 1u}) {
        for (bool one_by_one : {false, true}) {
            auto child = [&] {
                Recorder r(40);
                pthread_attr_t attr;
                pthread_attr_init(&attr);
                pthread_attr_setstacksize(&attr, size_t(1) << 30);
                pthread_setattr_default_np(&attr);
                unsigned long pages = 0;
                if (FILE* f = std::fopen("/proc/self/statm", "r")) {
                    if (std::fscanf(f, "%lu", &pages) != 1)
                        pages = 0;
                    std::fclose(f);
                }
                const rlim_t cap = rlim_t(pages) * 4096 + (rlim_t(room) << 30) + (256u << 20);
                rlimit limit{cap, cap};
                setrlimit(RLIMIT_AS, &limit);
                const uint32_t n = COrderedPool::Run(r, 40, 4, one_by_one);
                std::set<std::thread::id> used;
                for (const auto& w : r.threads_of_items)
                    used.insert(w.second);
                bool ok = pages != 0 && n == 40 && r.delivered == upto(40) && used.size() == 1 &&
                          (room != 0) == (*used.begin() != std::this_thread::get_id());
                for (uint32_t i = 0; i < 40; ++i)
                    ok = ok && r.seen[i] == int(i) * 3 && r.runs[i].load() == 1;
                std::_Exit(ok ? 0 : 1);
            };
            EXPECT_EXIT(child(), testing::ExitedWithCode(0), "")
                << "room " << room << ", one by one " << one_by_one;
        }
    }
}
#endif
