// The logger, the process-wide logger slot, LogMessage and LogFlush.
#include "runtime/logger.h"

#include "runtime/logging_thread.h"
#include "runtime/text.h"

#include <cstdarg>
#include <ctime>
#include <utility>

namespace Vell {

namespace {

// Constant-initialised: LogMessage may run before the slot exists (a fault during static
// initialisation) or after it is gone, and must then do nothing.
std::atomic<bool> logger_installed{false};

// The destructor's body runs before the members are destroyed, so the flag is already false when
// the logger and the lock go, and a later GetLogger returns null without touching them.
struct LoggerSlot {
    CMutex lock;
    std::shared_ptr<CLogger> logger;
    ~LoggerSlot() { logger_installed = false; }
};

// Made on first use, so a static initialiser in another file may call SetLogger before this file's
// own statics are set up.
LoggerSlot& slot() {
    static LoggerSlot the_slot;
    return the_slot;
}

// The slot is made during static initialisation, before main.
[[maybe_unused]] const LoggerSlot& slot_at_start = slot();

} // namespace

// --- CLogger ---

CLogger::CLogger(uint32_t threshold, uint32_t max_text)
    : max_text(max_text), threshold(threshold) {}

// Stopping the writer here, while the filter and sinks still exist, lets it deliver its queue
// through them. The capacity is not used when switching off.
CLogger::~CLogger() {
    try {
        SetAsync(false, 0x7FFFFFFF);
    } catch (...) {
    }
}

// The writer delivers without holding `lock`, so its delivery lock is needed as well before the
// list changes. SetFilter takes the two in the same order; keep that order, or two threads could
// block each other.
void CLogger::AddSink(std::shared_ptr<ILogSink> sink) {
    CMutexLock guard(lock);
    if (writer) {
        CMutexLock delivery(writer->DeliveryLock());
        sinks.push_back(std::move(sink));
        return;
    }
    sinks.push_back(std::move(sink));
}

void CLogger::SetFilter(std::shared_ptr<ILogSink> new_filter) {
    CMutexLock guard(lock);
    if (writer) {
        CMutexLock delivery(writer->DeliveryLock());
        filter = std::move(new_filter);
        return;
    }
    filter = std::move(new_filter);
}

bool CLogger::HasSinks() const {
    CMutexLock guard(lock);
    return !sinks.empty();
}

// Call with `lock` held. A detached writer counts as none: Dispatch then delivers in the caller's
// thread, and SetAsync(true) replaces it.
bool CLogger::HasWorkingWriter() const {
    return writer && !writer->IsDetached();
}

bool CLogger::IsAsync() const {
    CMutexLock guard(lock);
    return HasWorkingWriter();
}

bool CLogger::SetAsync(bool on, uint32_t capacity) {
    CMutexLock guard(lock);
    // A working writer is kept as it is, so a different `capacity` has no effect until the writer
    // has been switched off.
    if (on && HasWorkingWriter())
        return true;
    if (writer) {
        // Detached from the lock first: the writer delivers what is queued without it.
        IMPL::CLoggingThread* old = writer;
        writer = nullptr;
        try {
            if (!old->TryStop())
                old->WaitForEnd();
        } catch (...) {
        }
        try {
            delete old;
        } catch (...) {
        }
    }
    if (!on)
        return true;
    // The new writer is published only once it has been resumed. If either step fails, `writer`
    // stays null and records are delivered in the caller's thread.
    IMPL::CLoggingThread* fresh = nullptr;
    try {
        fresh = new IMPL::CLoggingThread(this, capacity);
        fresh->Resume();
    } catch (...) {
        try {
            delete fresh;
        } catch (...) {
        }
        return false;
    }
    writer = fresh;
    return true;
}

// Applies neither the threshold nor the text limit; LogMessage does both before calling.
void CLogger::Dispatch(uint32_t level, const nbuffer& category, const nbuffer& text) {
    LOG_RECORD record;
    record.level = level;
    record.category = category;
    record.text = text;
    CMutexLock guard(lock);
    // Stamped under the lock, so records are queued or delivered in the order in which their times
    // were taken.
    record.time = LogTimeNow();
    if (HasWorkingWriter()) {
        writer->Enqueue(record);
        return;
    }
    Deliver(record);
}

void CLogger::Deliver(const LOG_RECORD& record) {
    if (filter) {
        bool pass = true;
        try {
            pass = filter->Write(record.time, record.level, record.category, record.text);
        } catch (...) {
            pass = true; // a failing filter lets the record through
        }
        if (!pass)
            return;
    }
    // Each sink has its own try block, so one that throws does not keep the record from those
    // after it. The sinks' answers are ignored; only the filter's counts.
    for (const auto& sink : sinks) {
        try {
            sink->Write(record.time, record.level, record.category, record.text);
        } catch (...) {
        }
    }
}

// Holding the lock keeps new records out while the queue drains. The sinks are flushed after that,
// or records still queued would arrive behind the flush.
void CLogger::Flush() {
    CMutexLock guard(lock);
    if (HasWorkingWriter()) {
        try {
            writer->WaitDrained();
        } catch (...) {
        }
    }
    for (const auto& sink : sinks) {
        try {
            sink->Flush();
        } catch (...) {
        }
    }
}

// --- the slot and the free functions ---

std::shared_ptr<CLogger> SetLogger(std::shared_ptr<CLogger> logger) {
    LoggerSlot& s = slot();
    CMutexLock guard(s.lock);
    // The old logger is handed to the caller, so its destructor, which may wait for a writer, does
    // not run under the slot's lock.
    std::shared_ptr<CLogger> old = std::move(s.logger);
    s.logger = std::move(logger);
    logger_installed = bool(s.logger);
    return old;
}

std::shared_ptr<CLogger> GetLogger() {
    // Tested before the slot is touched, since the slot may already be destroyed. The shared
    // pointer returned below keeps the logger alive even if SetLogger replaces it meanwhile.
    if (!logger_installed.load())
        return nullptr;
    LoggerSlot& s = slot();
    CMutexLock guard(s.lock);
    return s.logger;
}

int64_t LogTimeNow() noexcept {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    // Part microseconds are dropped: 2 s and 5999 ns give 2000005.
    return int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

void LogMessage(const char* category, const char* format, ...) {
    std::shared_ptr<CLogger> logger = GetLogger();
    if (!logger)
        return;
    // Decided before formatting, so an ignored message costs little. A threshold of 4 lets the
    // message through, 5 does not.
    if (logger->GetThreshold() > LOG_LEVEL_MESSAGE || !logger->HasSinks())
        return;
    // A maximum of 4096 gives a limit of 4097; at the top of the range nothing is added, as
    // 0xFFFFFFFF + 1 would wrap to 0.
    uint32_t max_text = logger->GetMaxText();
    // FormatText keeps fewer characters than its limit.
    uint32_t limit = max_text < 0xFFFFFFFEu ? max_text + 1 : max_text;
    nbuffer text;
    va_list args;
    va_start(args, format);
    AppendFormatV(text, limit, format, args);
    va_end(args);
    logger->Dispatch(LOG_LEVEL_MESSAGE, nbuffer(category), text);
}

void LogFlush() {
    std::shared_ptr<CLogger> logger = GetLogger();
    if (logger)
        logger->Flush();
}

} // namespace Vell
