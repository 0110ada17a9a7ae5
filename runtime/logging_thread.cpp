// The background writer's loop and its drained bookkeeping.
#include "runtime/logging_thread.h"

#include "runtime/logger.h"

namespace Vell::IMPL {

CLoggingThread::CLoggingThread(CLogger* logger, uint32_t capacity)
    : TThread(false, PRIORITY_HIGHEST, 0), queue(capacity), logger(logger), drained(true) {}

CLoggingThread::~CLoggingThread() {
    // Our members must outlive the loop, so the thread ends here, not in ~TThread.
    try {
        if (!TryStop())
            WaitForEnd();
    } catch (...) {
    }
}

bool CLoggingThread::TryStop() {
    uint32_t s = GetState();
    if ((s == STATE_SUSPENDED || s == STATE_RUNNING) && !stop_sent.exchange(true)) {
        LOG_RECORD stop;
        stop.stop = 1;
        queue.Push(stop);
    }
    return TThread::TryStop();
}

void CLoggingThread::Enqueue(const LOG_RECORD& record) {
    {
        // Cleared before the record is visible to the loop, so a flush cannot miss it.
        CMutexLock guard(pending_lock);
        if (pending++ == 0)
            drained.Reset();
    }
    try {
        queue.Push(record);
    } catch (...) {
        Delivered();
        throw;
    }
}

bool CLoggingThread::WaitDrained() {
    return drained.Wait(WAIT_INFINITE);
}

void CLoggingThread::Delivered() {
    CMutexLock guard(pending_lock);
    if (pending > 0 && --pending == 0)
        drained.Raise();
}

uint32_t CLoggingThread::Run() {
    for (;;) {
        LOG_RECORD record = queue.Pop();
        if (record.stop)
            return 0;
        {
            CMutexLock guard(delivering);
            logger->Deliver(record);
        }
        Delivered();
    }
}

bool CLoggingThread::OnException() {
    // The loop is gone: the logger delivers in the callers' threads from now on, and nobody
    // may wait for records that will never be delivered.
    detached = true;
    try {
        drained.Raise();
    } catch (...) {
    }
    return true;
}

} // namespace Vell::IMPL
