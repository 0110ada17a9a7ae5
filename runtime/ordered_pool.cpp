// The ordered pool: one lock over the hand-out counter and the done marks, one event that
// wakes the delivering thread when the item it waits for is done or a thread ends. A thread
// marks its item done and takes the next one under a single hold of the lock.
#include "runtime/ordered_pool.h"

#include "runtime/sync.h"
#include "runtime/thread.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <vector>

namespace Vell {

namespace {

class CPoolState {
public:
    CPoolState(TOrderedWork& work, uint32_t count)
        : work(work), count(count), done(count, 0), failures(count) {}

    // The whole life of one pool thread.
    void Work(uint32_t worker) {
        uint32_t i = 0;
        bool have = guarded([&] { work.StartWorker(worker); }) && take(i);
        while (have) {
            std::exception_ptr failure;
            try {
                work.Do(worker, i);
            } catch (...) {
                failure = std::current_exception();
            }
            const bool stop = stop_requested();
            CMutexLock guard(lock);
            done[i] = 1;
            if (failure) {
                failures[i] = failure;
                stopping = true;
            }
            if (i == awaited)
                changed.Raise();
            have = take_locked(i, stop);
        }
        guarded([&] { work.EndWorker(worker); });
        CMutexLock guard(lock);
        --running;
        changed.Raise();
    }

    // A thread is counted as running from before it is let go.
    void Counted(bool more) {
        CMutexLock guard(lock);
        if (more)
            ++running;
        else
            --running;
    }

    // Waits until item `i` is done (true, with its failure if any) or no thread runs any more
    // and it never will be (false).
    bool WaitFor(uint32_t i, std::exception_ptr& failure) {
        for (;;) {
            {
                CMutexLock guard(lock);
                if (done[i]) {
                    failure = failures[i];
                    return true;
                }
                if (running == 0)
                    return false;
                awaited = i;
                changed.Reset();
            }
            changed.Wait();
        }
    }

    void Stop() {
        CMutexLock guard(lock);
        stopping = true;
    }

    std::exception_ptr PoolFailure() {
        CMutexLock guard(lock);
        return pool_failure;
    }

private:
    // Asks StopRequested; an exception from it counts as a stop.
    bool stop_requested() {
        bool stop = false;
        return !guarded([&] { stop = work.StopRequested(); }) || stop;
    }

    bool take(uint32_t& i) {
        const bool stop = stop_requested();
        CMutexLock guard(lock);
        return take_locked(i, stop);
    }

    // Hands out the next item, the lock held; false when there is none or the pool stops.
    bool take_locked(uint32_t& i, bool stop) {
        if (stop)
            stopping = true;
        if (stopping || next == count)
            return false;
        i = next++;
        return true;
    }

    // Runs `f`; an exception from it stops the pool and is kept for the delivering thread.
    template <class F> bool guarded(F&& f) {
        try {
            f();
            return true;
        } catch (...) {
            CMutexLock guard(lock);
            if (!pool_failure)
                pool_failure = std::current_exception();
            stopping = true;
            return false;
        }
    }

    TOrderedWork& work;
    const uint32_t count;
    CMutex lock;
    CEvent changed;
    uint32_t next = 0;
    uint32_t running = 0;
    uint32_t awaited = UINT32_MAX; // the item the delivering thread waits for
    bool stopping = false;
    std::vector<uint8_t> done;
    std::vector<std::exception_ptr> failures;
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
    void Start(uint32_t worker) {
        threads.push_back(std::make_unique<CPoolThread>(state, worker));
        state.Counted(true);
        try {
            threads.back()->Resume();
        } catch (...) {
            state.Counted(false);
            throw;
        }
    }
    void EndAll() {
        for (auto& t : threads)
            t->WaitForEnd();
    }

private:
    CPoolState& state;
    std::vector<std::unique_ptr<CPoolThread>> threads;
};

} // namespace

uint32_t COrderedPool::Run(TOrderedWork& work, uint32_t count, uint32_t threads) {
    CPoolState state(work, count);
    uint32_t delivered = 0;
    {
        CPoolThreads pool(state);
        const uint32_t n = count == 0 ? 0 : std::max(1u, std::min(threads, count));
        for (uint32_t w = 0; w < n; ++w)
            pool.Start(w);
        for (uint32_t i = 0; i < count; ++i) {
            std::exception_ptr failure;
            if (!state.WaitFor(i, failure))
                break;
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
    return delivered;
}

} // namespace Vell
