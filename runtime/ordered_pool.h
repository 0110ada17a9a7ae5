// COrderedPool: work on numbered items by a pool of runtime threads, results taken in order.
//
// The items 0..count-1 are handed out to the threads in runs of consecutive items, each thread
// working through its run in ascending order; the first runs are long and later ones shorter,
// so the threads start far apart in the list and end together. The calling thread takes each
// result in ascending order, as soon as that item and every one before it are done. So a
// caller that keeps one result per item and uses them in Deliver sees exactly the order of a
// serial run.
#pragma once

#include <cstdint>

namespace Vell {

// The work of one run. Every operation but Deliver runs on a pool thread.
class TOrderedWork {
public:
    virtual ~TOrderedWork() = default;
    // Before the first item of the thread numbered `worker` (0 to threads - 1), on that thread:
    // where per-thread state (compiled patterns, converters) is made. std::bad_alloc from it
    // only takes that thread out of the pool.
    virtual void StartWorker(uint32_t worker) = 0;
    // Instead of StartWorker when no pool thread works, on the calling thread, which then does
    // every item as worker 0.
    virtual void StartAlone() { StartWorker(0); }
    // Works on item `index` on thread `worker`.
    virtual void Do(uint32_t worker, uint32_t index) = 0;
    // After the last item of `worker`, on that thread, also when something failed: the place
    // to free what StartWorker made.
    virtual void EndWorker(uint32_t worker) = 0;
    // On the calling thread, for each item done, in ascending order. An exception from it
    // stops the pool and leaves Run once every thread has ended.
    virtual void Deliver(uint32_t index) = 0;
    // Asked before every item is handed out; once true no further item starts.
    virtual bool StopRequested() = 0;
};

class COrderedPool {
public:
    // Works through `count` items on `threads` (at least 1) new threads and returns the number
    // of items delivered: `count`, or fewer when StopRequested said true (then the items begun
    // are finished and delivered in ascending order, and no item starts any more, so the items
    // delivered need not be the first ones). An exception escaping Do of item `i` stops every
    // item after `i` from starting; the items before it are all worked on and delivered, and it
    // is then rethrown here. Any other escaping StartWorker, or one escaping EndWorker, stops
    // the pool as a stop request does and is rethrown after every item done is delivered. Every
    // thread has ended when Run returns or throws. A thread the system refuses to create, or whose
    // StartWorker throws std::bad_alloc, makes the pool smaller; with none at all, the items are
    // worked on and delivered one after another on the calling thread. `one_by_one`: items are
    // handed out singly, in ascending order, for work whose results must not run far ahead of the
    // one delivered next.
    static uint32_t Run(TOrderedWork& work, uint32_t count, uint32_t threads,
                        bool one_by_one = false);
    // Works through `count` items on the calling thread alone, as Run does when no thread
    // starts: StartAlone, each item done and delivered in turn while no stop is requested, and
    // EndWorker, also after a failure, which is then rethrown. Returns the items delivered.
    static uint32_t RunHere(TOrderedWork& work, uint32_t count);
};

} // namespace Vell
