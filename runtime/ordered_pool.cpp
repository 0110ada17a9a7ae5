// The ordered pool: one atomic cursor hands out runs of items, each a share of what is left
// (so the threads begin far apart: in a tree, in different folders, whose entries they then do
// not contend for). Every item has its own atomic state; the delivering thread sleeps on one
// event, raised only for the item it waits for, for a stop and for a thread's end.
#include "runtime/ordered_pool.h"

#include "runtime/exceptions.h"
#include "runtime/headroom.h"
#include "runtime/sync.h"
#include "runtime/thread.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <new>
#include <vector>

namespace Vell {

namespace {

enum ItemState : uint8_t { pending, running, done, skipped };

class CPoolState {
public:
    CPoolState(TOrderedWork& work, uint32_t count, uint32_t threads, bool one_by_one)
        : work(work), count(count), threads(std::max(threads, 1u)), one_by_one(one_by_one),
          limit(count), state(count), failures(count) {}

    // The whole life of one pool thread.
    void Work(uint32_t worker) {
        uint32_t begin = 0, end = 0;
        bool have = started(worker) && take(begin, end);
        while (have) {
            for (uint32_t i = begin; i < end && have; ++i)
                have = work_on(worker, i);
            have = have && take(begin, end);
        }
        guarded([&] { work.EndWorker(worker); });
        running_threads.fetch_sub(1);
        changed.Raise();
    }

    // A thread is counted as running from before it is let go.
    void Counted(bool more) {
        if (more)
            running_threads.fetch_add(1);
        else
            running_threads.fetch_sub(1);
    }

    // Waits until item `i` is done (true, with its failure if any) or it will never start
    // (false).
    bool WaitFor(uint32_t i, std::exception_ptr& failure) {
        for (;;) {
            if (settled(i, failure))
                return state[i].load() == done;
            changed.Reset();
            awaited.store(i);
            if (settled(i, failure))
                return state[i].load() == done;
            changed.Wait();
        }
    }

    // No item starts any more.
    void Stop() { cut_to(0); }

    // True when every thread's start ran out of memory, so that no item has begun.
    bool NoneStarted() const { return working.load() == 0 && dropped.load() != 0; }

    std::exception_ptr PoolFailure() {
        CMutexLock guard(lock);
        return pool_failure;
    }

private:
    // True when item `i` is done or will never start; an item left pending by a stop is marked
    // skipped here, unless a thread begins it first.
    bool settled(uint32_t i, std::exception_ptr& failure) {
        uint8_t s = state[i].load();
        if (s == pending && (i >= limit.load() || running_threads.load() == 0)) {
            if (state[i].compare_exchange_strong(s, skipped))
                return true;
        }
        if (s == done)
            failure = failures[i];
        return s == done || s == skipped;
    }

    // StartWorker on this thread; false when it failed. Out of memory only takes the thread out,
    // as a thread the system refuses would be: the others take its items.
    bool started(uint32_t worker) {
        try {
            work.StartWorker(worker);
        } catch (const std::bad_alloc&) {
            dropped.fetch_add(1);
            return false;
        } catch (...) {
            fail(std::current_exception());
            return false;
        }
        working.fetch_add(1);
        return true;
    }

    // Item `i` on this thread; false when the pool stops before it.
    bool work_on(uint32_t worker, uint32_t i) {
        if (stop_requested())
            Stop();
        uint8_t s = pending;
        if (i >= limit.load() || !state[i].compare_exchange_strong(s, running))
            return false;
        try {
            work.Do(worker, i);
        } catch (...) {
            failures[i] = std::current_exception();
            cut_to(i + 1);
        }
        state[i].store(done);
        if (awaited.load() == i)
            changed.Raise();
        return true;
    }

    // Hands out the next run of items; false when there is none or the pool stops.
    bool take(uint32_t& begin, uint32_t& end) {
        uint32_t at = cursor.load();
        for (;;) {
            const uint32_t last = std::min(count, limit.load());
            if (at >= last)
                return false;
            const uint32_t length = one_by_one ? 1 : std::max(1u, (count - at) / (2 * threads));
            if (cursor.compare_exchange_weak(at, at + length)) {
                begin = at;
                end = at + length;
                return true;
            }
        }
    }

    // Items from `end` on no longer start.
    void cut_to(uint32_t end) {
        uint32_t seen = limit.load();
        while (end < seen && !limit.compare_exchange_weak(seen, end)) {
        }
        changed.Raise();
    }

    // Asks StopRequested; an exception from it counts as a stop.
    bool stop_requested() {
        bool stop = false;
        return !guarded([&] { stop = work.StopRequested(); }) || stop;
    }

    // Runs `f`; an exception from it stops the pool and is kept for the delivering thread.
    template <class F> bool guarded(F&& f) {
        try {
            f();
            return true;
        } catch (...) {
            fail(std::current_exception());
            return false;
        }
    }

    // Stops the pool for `failure`, kept unless one came first.
    void fail(std::exception_ptr failure) {
        {
            CMutexLock guard(lock);
            if (!pool_failure)
                pool_failure = failure;
        }
        Stop();
    }

    TOrderedWork& work;
    const uint32_t count;
    const uint32_t threads;
    const bool one_by_one;
    CMutex lock; // over pool_failure
    CEvent changed;
    std::atomic<uint32_t> cursor{0};
    std::atomic<uint32_t> limit; // items from here on never start
    std::atomic<uint32_t> running_threads{0};
    std::atomic<uint32_t> working{0};          // threads whose StartWorker succeeded
    std::atomic<uint32_t> dropped{0};          // threads whose StartWorker ran out of memory
    std::atomic<uint32_t> awaited{UINT32_MAX}; // the item the delivering thread waits for
    std::vector<std::atomic<uint8_t>> state;
    std::vector<std::exception_ptr> failures; // each written before its item is marked done
    std::exception_ptr pool_failure;
};

class CPoolThread : public TThread {
public:
    CPoolThread(CPoolState& state, uint32_t worker) : state(state), worker(worker) {}
    // Run uses the members, so the thread ends before they go.
    ~CPoolThread() override {
        if (GetState() != STATE_SUSPENDED)
            WaitForEnd();
    }

protected:
    uint32_t Run() override {
        state.Work(worker);
        return 0;
    }

private:
    CPoolState& state;
    const uint32_t worker;
};

// The threads of one run; however Run is left, no further item starts and every thread has
// ended before the state goes.
class CPoolThreads {
public:
    explicit CPoolThreads(CPoolState& state) : state(state) {}
    ~CPoolThreads() {
        try {
            state.Stop();
        } catch (...) {
        }
        threads.clear();
    }
    // False, with nothing started, when the system refuses another thread, or when it would
    // leave too little memory. The threads begun before it may not have taken their room yet.
    bool Start(uint32_t worker) {
        if (!LeavesHeadroom(ThreadRoom() * (threads.size() + 1)))
            return false;
        try {
            threads.push_back(std::make_unique<CPoolThread>(state, worker));
        } catch (const threadExp&) {
            return false;
        }
        state.Counted(true);
        try {
            threads.back()->Resume();
        } catch (...) {
            state.Counted(false);
            throw;
        }
        return true;
    }
    void EndAll() {
        for (auto& t : threads)
            t->WaitForEnd();
    }

private:
    CPoolState& state;
    std::vector<std::unique_ptr<CPoolThread>> threads;
};

// The work with no thread of its own: each item done and delivered in turn on the calling
// thread, with the pool's rules for stops and failures.
uint32_t run_here(TOrderedWork& work, uint32_t count) {
    std::exception_ptr failure;
    uint32_t delivered = 0;
    try {
        work.StartAlone();
        for (uint32_t i = 0; i < count && !work.StopRequested(); ++i) {
            work.Do(0, i);
            work.Deliver(i);
            ++delivered;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        work.EndWorker(0);
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    if (failure)
        std::rethrow_exception(failure);
    return delivered;
}

} // namespace

uint32_t COrderedPool::Run(TOrderedWork& work, uint32_t count, uint32_t threads, bool one_by_one) {
    const uint32_t n = count == 0 ? 0 : std::max(1u, std::min(threads, count));
    CPoolState state(work, count, n, one_by_one);
    uint32_t delivered = 0;
    {
        CPoolThreads pool(state);
        // Threads the system refuses (a process or memory limit) only make the pool smaller.
        uint32_t started = 0;
        while (started < n && pool.Start(started))
            ++started;
        if (started == 0 && n > 0)
            return run_here(work, count);
        for (uint32_t i = 0; i < count; ++i) {
            std::exception_ptr failure;
            if (!state.WaitFor(i, failure))
                continue; // never started: the pool stopped, or no thread could start
            if (failure) {
                state.Stop();
                pool.EndAll();
                std::rethrow_exception(failure);
            }
            work.Deliver(i);
            ++delivered;
        }
        pool.EndAll();
    }
    if (std::exception_ptr failure = state.PoolFailure())
        std::rethrow_exception(failure);
    if (state.NoneStarted())
        return run_here(work, count);
    return delivered;
}

uint32_t COrderedPool::RunHere(TOrderedWork& work, uint32_t count) {
    return run_here(work, count);
}

} // namespace Vell
