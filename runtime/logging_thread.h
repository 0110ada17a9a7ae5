// The logger's background writer: a thread that takes records from its queue and delivers
// them to its logger's sinks, so that logging only costs the caller a queue push.
//
// Its drained event is set exactly when every record queued so far has been delivered; that
// is what LogFlush waits for. Records of one producer are delivered in the order logged.
// Started only by CLogger::SetAsync, which qln never calls (see logger.h).
#pragma once

#include "runtime/message_queue.h"
#include "runtime/sync.h"
#include "runtime/thread.h"

#include <atomic>
#include <cstdint>

namespace Vell {

class CLogger;

namespace IMPL {

class CLoggingThread : public TThread {
public:
    // A suspended writer for `logger` with a queue of `capacity` records; Resume starts it.
    CLoggingThread(CLogger* logger, uint32_t capacity);
    // Stops the writer (records queued before are still delivered) and waits for its end.
    ~CLoggingThread() override;

    // Queues the stop record behind everything queued so far, then TThread::TryStop.
    bool TryStop() override;
    // Queues one record, waiting while the queue is full.
    void Enqueue(const LOG_RECORD& record);
    // Waits without limit until every record queued so far has been delivered.
    bool WaitDrained();
    // True once an exception ended the writer's loop: its logger then delivers by itself.
    bool IsDetached() const noexcept { return detached.load(); }
    // Held while a record is delivered; whoever changes the logger's sinks takes it too.
    CMutex& DeliveryLock() noexcept { return delivering; }

protected:
    uint32_t Run() override;
    bool OnException() override;

private:
    void Delivered();

    CMessageQueue queue;
    CLogger* logger;
    CMutex delivering;
    CEvent drained;
    CMutex pending_lock;
    uint32_t pending = 0; // queued and not yet delivered; drained is set exactly at 0
    std::atomic<bool> detached{false};
    std::atomic<bool> stop_sent{false};
};

} // namespace IMPL

} // namespace Vell
