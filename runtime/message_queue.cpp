// The bounded queue of log records: two semaphores count the free and the used places.
#include "runtime/message_queue.h"

#include <utility>

namespace Vell {

namespace {

// The semaphores take signed counts; a capacity beyond them is refused by CSem as invalid.
int32_t sem_count(uint32_t capacity) {
    return capacity > 0x7FFFFFFFu ? -1 : int32_t(capacity);
}

} // namespace

CMessageQueue::CMessageQueue(uint32_t capacity)
    : free_places(sem_count(capacity), sem_count(capacity)), queued(0, sem_count(capacity)),
      capacity(capacity) {}

void CMessageQueue::Push(const LOG_RECORD& record) {
    free_places.P(WAIT_INFINITE);
    try {
        CMutexLock guard(lock);
        records.push_back(record);
    } catch (...) {
        free_places.V(1); // the place was not used
        throw;
    }
    queued.V(1);
}

LOG_RECORD CMessageQueue::Pop() {
    queued.P(WAIT_INFINITE);
    LOG_RECORD record;
    {
        CMutexLock guard(lock);
        record = std::move(records.front());
        records.pop_front();
    }
    free_places.V(1);
    return record;
}

bool CMessageQueue::IsEmpty() {
    CMutexLock guard(lock);
    return records.empty();
}

} // namespace Vell
