// LOG_RECORD, one queued log line, and CMessageQueue, the bounded blocking queue of them that
// feeds the logging thread.
//
// Push blocks while the queue is full and Pop while it is empty; records come out in the
// order they went in. Used only by the logging thread (see logger.h).
#pragma once

#include "runtime/buffer.h"
#include "runtime/sync.h"

#include <cstdint>
#include <deque>

namespace Vell {

struct LOG_RECORD {
    uint32_t stop = 0; // set only in the record that ends the writer
    int64_t time = 0;  // microseconds since 1970-01-01 00:00 UTC
    uint32_t level = 0;
    nbuffer category;
    nbuffer text;
};

class CMessageQueue {
public:
    // `capacity` places, 1 to 0x7FFFFFFF (semExp 1 otherwise).
    explicit CMessageQueue(uint32_t capacity);
    virtual ~CMessageQueue() = default;
    CMessageQueue(const CMessageQueue&) = delete;
    CMessageQueue& operator=(const CMessageQueue&) = delete;

    // Appends a copy (sharing the texts), waiting without limit for a free place.
    void Push(const LOG_RECORD& record);
    // Removes and returns the oldest record, waiting without limit for one.
    LOG_RECORD Pop();
    // Whether no record is queued at this moment.
    bool IsEmpty();
    uint32_t GetCapacity() const noexcept { return capacity; }

private:
    std::deque<LOG_RECORD> records;
    CMutex lock;
    CSem free_places;
    CSem queued;
    uint32_t capacity;
};

} // namespace Vell
