// The message queue, the logger with its filter and sinks, the logger slot, and the
// background writer: delivery, order, flushing and switching it off.
#include "runtime/logger.h"

#include "runtime/message_queue.h"
#include "texts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Vell;

namespace {

// One Write call as the sink saw it. The thread id is kept because several tests tell synchronous
// from background delivery by comparing it with their own.
struct Line {
    int64_t time;
    uint32_t level;
    std::string category, text;
    std::thread::id thread;
};

// Records what it is given; can answer false, throw, or be slow.
class RecordingSink : public ILogSink {
public:
    enum Mode { accept, refuse, fail };
    explicit RecordingSink(Mode mode = accept, int delay_us = 0) : mode(mode), delay_us(delay_us) {}

    // Records the call before applying the mode, so a refused or failing call still shows up in
    // Lines(). The delay comes before the lock is taken, so a slow sink does not hold up a test
    // reading the lines.
    bool Write(int64_t time, uint32_t level, const nbuffer& category,
               const nbuffer& text) override {
        if (delay_us)
            std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
        {
            std::lock_guard<std::mutex> g(lock);
            lines.push_back({time, level, str(category), str(text), std::this_thread::get_id()});
        }
        if (mode == fail)
            throw std::runtime_error("sink failure");
        return mode == accept;
    }
    void Flush() override {
        // Counted before the throw, so a failing Flush is still seen as called.
        ++flushes;
        if (mode == fail)
            throw std::runtime_error("flush failure");
    }
    std::vector<Line> Lines() {
        std::lock_guard<std::mutex> g(lock);
        return lines;
    }
    // Takes no lock itself: Lines() locks and returns a copy, and locking the non-recursive mutex
    // around that call would deadlock.
    std::vector<std::string> Texts() {
        std::vector<std::string> out;
        for (const Line& l : Lines())
            out.push_back(l.text);
        return out;
    }
    std::atomic<int> flushes{0};

private:
    Mode mode;
    int delay_us;
    std::mutex lock;
    std::vector<Line> lines;
};

class Logging : public ::testing::Test {
protected:
    // Empties the logger slot, so a logger installed by one test does not receive the messages of
    // the next.
    void TearDown() override { SetLogger(nullptr); }

    // The slot and the returned pointer both own the logger. A test that wants it destroyed has to
    // let go of both.
    std::shared_ptr<CLogger> install(uint32_t threshold = 4, uint32_t max_text = 4096) {
        auto logger = std::make_shared<CLogger>(threshold, max_text);
        SetLogger(logger);
        return logger;
    }
};

} // namespace

// With a single place, the second Push has to block until Pop makes room, and the two texts must
// come out in the order they went in.
TEST(MessageQueue, FifoAndPushWaitsForAFreePlace) {
    CMessageQueue q(1);
    LOG_RECORD a;
    a.text = "a";
    q.Push(a);
    std::atomic<bool> pushed{false};
    std::thread producer([&] {
        LOG_RECORD b;
        b.text = "b";
        q.Push(b);
        pushed = true;
    });
    // Gives the producer time to reach the blocking Push. If it is slower than this, the check
    // below still passes, it only proves less.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(pushed) << "pushed into a full queue";
    EXPECT_EQ(str(q.Pop().text), "a");
    // Joining first makes sure "b" is in the queue before IsEmpty is asked.
    producer.join();
    EXPECT_FALSE(q.IsEmpty());
    EXPECT_EQ(str(q.Pop().text), "b");
    EXPECT_TRUE(q.IsEmpty());
    EXPECT_THROW(CMessageQueue(0), semExp);
}

TEST_F(Logging, NothingHappensWithoutAnInstalledLogger) {
    auto sink = std::make_shared<RecordingSink>();
    // Threshold 0 and a working sink, so the only reason for silence is that the logger is not in
    // the slot. This is tried before installing and again after removal.
    auto logger = std::make_shared<CLogger>(0);
    logger->AddSink(sink);
    LogMessage("cat", "text %d", 1);
    LogFlush();
    SetLogger(logger);
    SetLogger(nullptr);
    LogMessage("cat", "text %d", 2);
    LogFlush();
    EXPECT_TRUE(sink->Lines().empty());
    EXPECT_EQ(sink->flushes, 0);
    EXPECT_EQ(GetLogger(), nullptr);
}

TEST_F(Logging, InstalledLoggerDeliversLevel4InTheCallersThread) {
    auto logger = install();
    auto sink = std::make_shared<RecordingSink>();
    logger->AddSink(sink);
    EXPECT_EQ(GetLogger(), logger);
    // The two clock readings bracket the call, so the record's time must lie between them whatever
    // the clock's resolution.
    int64_t before = LogTimeNow();
    LogMessage("util.test", "n=%d %s", 5, "x");
    int64_t after = LogTimeNow();
    auto lines = sink->Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 4u);
    EXPECT_EQ(lines[0].category, "util.test");
    EXPECT_EQ(lines[0].text, "n=5 x");
    EXPECT_EQ(lines[0].thread, std::this_thread::get_id());
    EXPECT_GE(lines[0].time, before);
    EXPECT_LE(lines[0].time, after);
    // Microseconds since 1970: within a minute of the C library's clock.
    EXPECT_NEAR(double(lines[0].time) / 1e6, double(time(nullptr)), 60.0);
    LogFlush();
    EXPECT_EQ(sink->flushes, 1);
}

// LogMessage records carry level 4. Threshold 5 drops them and threshold 4 keeps them, so a level
// equal to the threshold passes.
TEST_F(Logging, ThresholdAboveFourOrNoSinkIgnoresTheMessage) {
    auto logger = install(5);
    auto sink = std::make_shared<RecordingSink>();
    logger->AddSink(sink);
    LogMessage("c", "dropped");
    EXPECT_TRUE(sink->Lines().empty());
    logger->SetThreshold(4);
    LogMessage("c", "kept");
    EXPECT_EQ(sink->Texts(), std::vector<std::string>{"kept"});

    // Takes the place of the first logger in the slot. Its filter is itself a recording sink, so
    // an empty list shows it was not even asked.
    auto bare = install(0);
    auto filter = std::make_shared<RecordingSink>();
    bare->SetFilter(filter);
    LogMessage("c", "no sink");
    EXPECT_TRUE(filter->Lines().empty()) << "a logger without sinks still filtered";
}

TEST_F(Logging, TextIsCutToTheLongestText) {
    // The limit counts the characters kept: with 5, the eight letters become "abcde", and "abc"
    // stays whole.
    auto logger = install(4, 5);
    auto sink = std::make_shared<RecordingSink>();
    logger->AddSink(sink);
    LogMessage("c", "%s", "abcdefgh");
    LogMessage("c", "abc");
    EXPECT_EQ(sink->Texts(), (std::vector<std::string>{"abcde", "abc"}));
}

TEST_F(Logging, FilterDecidesAndFailuresNeverReachTheCaller) {
    auto logger = install();
    auto failing = std::make_shared<RecordingSink>(RecordingSink::fail);
    auto sink = std::make_shared<RecordingSink>();
    // The failing sink is added ahead of the good one, so whatever the good one receives has
    // survived an exception thrown before its turn.
    logger->AddSink(failing);
    logger->AddSink(sink);
    logger->SetFilter(std::make_shared<RecordingSink>(RecordingSink::refuse));
    LogMessage("c", "refused");
    logger->SetFilter(std::make_shared<RecordingSink>(RecordingSink::fail));
    LogMessage("c", "failing filter lets it through");
    logger->SetFilter(nullptr);
    LogMessage("c", "no filter");
    EXPECT_EQ(sink->Texts(),
              (std::vector<std::string>{"failing filter lets it through", "no filter"}));
    // The refused message reaches neither sink. The other two reach the failing one, which records
    // each before it throws.
    EXPECT_EQ(failing->Lines().size(), 2u) << "the failing sink was still called";
    EXPECT_NO_THROW(LogFlush());
    EXPECT_EQ(sink->flushes, 1) << "a failing Flush stopped the others";
}

TEST_F(Logging, WriterDeliversEveryRecordInProducerOrderAndFlushWaitsForIt) {
    auto logger = install();
    // At 50 microseconds a line, 300 lines take at least 15 ms, so a flush that did not wait would
    // be caught by the count below.
    auto sink = std::make_shared<RecordingSink>(RecordingSink::accept, 50);
    logger->AddSink(sink);
    ASSERT_TRUE(logger->SetAsync(true, 4));
    EXPECT_TRUE(logger->IsAsync());
    EXPECT_TRUE(logger->SetAsync(true, 4)) << "already on: nothing happens";
    LogFlush(); // nothing queued yet: returns at once
    // A constant with a constant initializer, so the lambdas can use it without capturing it.
    const int per_producer = 150;
    std::vector<std::thread> producers;
    for (int p = 0; p < 2; ++p)
        producers.emplace_back([p] {
            for (int i = 0; i < per_producer; ++i)
                LogMessage("c", "%d:%d", p, i);
        });
    for (auto& t : producers)
        t.join();
    LogFlush();
    auto lines = sink->Lines();
    ASSERT_EQ(lines.size(), size_t(2 * per_producer)) << "flush returned before delivery";
    // The number expected next from each producer, starting at 0. For "1:7", stoi stops at the
    // colon and gives producer 1, and the rest gives 7. Lines of the two producers may mix; only
    // the order within one producer is fixed.
    std::map<int, int> next;
    for (const Line& l : lines) {
        int p = std::stoi(l.text), i = std::stoi(l.text.substr(l.text.find(':') + 1));
        EXPECT_EQ(i, next[p]++) << "producer " << p << " out of order";
        EXPECT_EQ(l.thread, lines[0].thread) << "delivered by more than one thread";
        EXPECT_NE(l.thread, std::this_thread::get_id());
    }
    // One for each LogFlush above; a lower bound, so further flushes are allowed.
    EXPECT_GE(sink->flushes, 2);
}

TEST_F(Logging, SwitchingTheWriterOffOrDestroyingTheLoggerDeliversWhatWasQueued) {
    // Declared outside the block so that it outlives the logger and can be read after the
    // destructor has run.
    auto sink = std::make_shared<RecordingSink>(RecordingSink::accept, 200);
    {
        auto logger = install();
        logger->AddSink(sink);
        ASSERT_TRUE(logger->SetAsync(true, 100));
        for (int i = 0; i < 20; ++i)
            LogMessage("c", "%d", i);
        // Twenty lines need at least 4 ms in this sink, so some are probably still queued here.
        // Finding all 20 right after the call shows that switching off waits for them.
        EXPECT_TRUE(logger->SetAsync(false, 0));
        EXPECT_FALSE(logger->IsAsync());
        EXPECT_EQ(sink->Lines().size(), 20u);
        LogMessage("c", "sync again");
        EXPECT_EQ(sink->Lines().back().thread, std::this_thread::get_id());

        ASSERT_TRUE(logger->SetAsync(true, 100));
        for (int i = 0; i < 20; ++i)
            LogMessage("c", "%d", i);
        SetLogger(nullptr); // the last owner goes: ~CLogger stops the writer
        // Drops the test's own reference; while it is held, the logger stays alive even with the
        // slot empty.
        logger.reset();
    }
    // 20 before switching off, 1 written synchronously and 20 before the destruction make 41.
    EXPECT_EQ(sink->Lines().size(), 41u);
}

// A length of 0, which CMessageQueue refuses too, makes SetAsync answer false. The logger must
// then go on delivering in the caller's thread instead of losing messages.
TEST_F(Logging, AWriterThatCannotStartLeavesTheLoggerSynchronous) {
    auto logger = install();
    auto sink = std::make_shared<RecordingSink>();
    logger->AddSink(sink);
    EXPECT_FALSE(logger->SetAsync(true, 0));
    EXPECT_FALSE(logger->IsAsync());
    LogMessage("c", "still delivered");
    ASSERT_EQ(sink->Lines().size(), 1u);
    EXPECT_EQ(sink->Lines()[0].thread, std::this_thread::get_id());
}
