// The logging facility: sinks, the logger that delivers records to them (in the caller's
// thread or through a background writer), the process-wide logger slot, LogMessage, LogFlush.
//
// The slot starts empty and qln installs no logger, so LogMessage and LogFlush then return at
// once and write nothing; the loggers, sinks and background writer are the runtime library's
// interface for a program that installs one (its tests do). Failures of sinks and filters never
// reach the code that logs.
#pragma once

#include "runtime/buffer.h"
#include "runtime/message_queue.h"
#include "runtime/sync.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace Vell {

namespace IMPL {
class CLoggingThread;
}

// The level LogMessage logs at.
constexpr uint32_t LOG_LEVEL_MESSAGE = 4;

// A destination of log records (also the shape of a filter, which only uses Write).
class ILogSink {
public:
    virtual ~ILogSink() = default;
    // `time` in microseconds since 1970-01-01 00:00 UTC. A filter answers whether to deliver.
    virtual bool Write(int64_t time, uint32_t level, const nbuffer& category,
                       const nbuffer& text) = 0;
    virtual void Flush() = 0;
};

class CLogger {
public:
    // Records below `threshold` are ignored; texts are cut to `max_text` characters.
    explicit CLogger(uint32_t threshold = 0, uint32_t max_text = 4096);
    // Switches the writer off (what was queued is delivered first), then lets go of the sinks.
    ~CLogger();
    CLogger(const CLogger&) = delete;
    CLogger& operator=(const CLogger&) = delete;

    void AddSink(std::shared_ptr<ILogSink> sink);
    // Null removes the filter.
    void SetFilter(std::shared_ptr<ILogSink> filter);
    void SetThreshold(uint32_t level) noexcept { threshold = level; }
    uint32_t GetThreshold() const noexcept { return threshold.load(); }
    uint32_t GetMaxText() const noexcept { return max_text; }
    bool HasSinks() const;

    // On: starts a background writer with a queue of `capacity` records; false if that fails.
    // Off: stops the writer after it has delivered what was queued; true. Nothing happens when
    // the writer already is as asked.
    bool SetAsync(bool on, uint32_t capacity);
    bool IsAsync() const;

    // Stamps the record with the time and delivers it: queued to the writer (waiting while the
    // queue is full), or through the filter to every sink in this thread.
    void Dispatch(uint32_t level, const nbuffer& category, const nbuffer& text);
    // Waits until the writer has delivered everything queued so far, then flushes every sink.
    void Flush();

private:
    friend class IMPL::CLoggingThread;
    // The filter, then every sink in order; in the writer's thread or the caller's.
    void Deliver(const LOG_RECORD& record);
    bool HasWorkingWriter() const;

    std::vector<std::shared_ptr<ILogSink>> sinks;
    uint32_t max_text;
    std::atomic<uint32_t> threshold;
    std::shared_ptr<ILogSink> filter;
    IMPL::CLoggingThread* writer = nullptr;
    mutable CMutex lock;
};

// Installs `logger` in the process-wide slot (null empties it); returns the one it replaces.
std::shared_ptr<CLogger> SetLogger(std::shared_ptr<CLogger> logger);
std::shared_ptr<CLogger> GetLogger();

// The current time in microseconds since 1970-01-01 00:00 UTC.
int64_t LogTimeNow() noexcept;

// Logs the printf-style text at level 4 in `category` through the installed logger, when it
// takes level 4 and has a sink.
void LogMessage(const char* category, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// With a logger installed: waits for its writer to drain, then flushes its sinks.
void LogFlush();

} // namespace Vell
