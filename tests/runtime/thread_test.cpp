// TThread: the start gate, the five states and their errors, ending a thread that still runs,
// self-deletion, escaped exceptions, and the thread-exit cleanups.
#include "runtime/thread.h"

#include "child_process.h"
#include "runtime/thread_exit.h"
#include "texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

using namespace Vell;

namespace {

// Joins code and text as "code:text", so one comparison checks both. Exceptions of other types
// pass through and fail the test.
std::string thread_error(const std::function<void()>& f) {
    try {
        f();
    } catch (const threadExp& e) {
        return std::to_string(e.GetCode()) + ":" + str(e.GetText());
    }
    return "no exception";
}

// Runs a body of the test's own; waited for before it is destroyed.
class Probe : public TThread {
public:
    // The body is stored only after the TThread base has been built. That works because Run does
    // not begin before Resume.
    explicit Probe(std::function<uint32_t(Probe&)> body, bool handles_exceptions = false,
                   uint32_t stack_size = 0)
        : TThread(false, PRIORITY_NORMAL, stack_size), body(std::move(body)),
          handles_exceptions(handles_exceptions) {}
    using TThread::IsStopRequested;

protected:
    uint32_t Run() override { return body(*this); }
    // True lets the thread finish with exit code -1 after an exception escapes Run; false ends the
    // whole process.
    bool OnException() override { return handles_exceptions; }

private:
    std::function<uint32_t(Probe&)> body;
    bool handles_exceptions;
};

// What the thread-exit cleanups saw.
struct ExitLog {
    // The cleanups write from ending threads while the test reads from its own, so both lists are
    // guarded.
    std::mutex lock;
    std::vector<std::string> calls;
    std::vector<std::thread::id> threads;
    void note(const char* what) {
        std::lock_guard<std::mutex> g(lock);
        calls.push_back(what);
        threads.push_back(std::this_thread::get_id());
    }
} exit_log;

class ThreadExit : public ::testing::Test {
protected:
    // Registered in a different order from the one expected later (narrow, wide, converter), so
    // the slot decides the order and not the registration. The middle one throws to show that the
    // one after it still runs.
    void SetUp() override {
        SetThreadExitCleanup(THREAD_EXIT_CONVERTER, [] { exit_log.note("converter"); });
        SetThreadExitCleanup(THREAD_EXIT_WIDE_REGEX, [] {
            exit_log.note("wide");
            throw std::runtime_error("a failing cleanup");
        });
        SetThreadExitCleanup(THREAD_EXIT_NARROW_REGEX, [] { exit_log.note("narrow"); });
        std::lock_guard<std::mutex> g(exit_log.lock);
        exit_log.calls.clear();
        exit_log.threads.clear();
    }
    void TearDown() override {
        // Emptied so that threads of later tests do not run these cleanups.
        for (auto slot : {THREAD_EXIT_NARROW_REGEX, THREAD_EXIT_WIDE_REGEX, THREAD_EXIT_CONVERTER})
            SetThreadExitCleanup(slot, nullptr);
    }
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> g(exit_log.lock);
        return exit_log.calls;
    }
};

} // namespace

TEST(Thread, RunWaitsForResumeAndASuspendedThreadNeverRuns) {
    std::atomic<bool> ran{false};
    {
        Probe t([&](Probe&) {
            ran = true;
            return 0u;
        });
        EXPECT_EQ(t.GetState(), TThread::STATE_SUSPENDED);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(ran);
    }
    // The first Probe was destroyed without Resume and its body must not have run. The flag is
    // therefore still false, and the second Probe can use it again.
    EXPECT_FALSE(ran) << "destroying a suspended thread ran it";

    Probe t([&](Probe&) {
        ran = true;
        return 7u;
    });
    t.Resume();
    EXPECT_TRUE(t.WaitForEnd());
    EXPECT_TRUE(ran);
    EXPECT_EQ(t.GetState(), TThread::STATE_FINISHED);
    EXPECT_EQ(t.GetExitCode(), 7u);
    EXPECT_TRUE(t.WaitForEnd()) << "finished: at once";
}

TEST(Thread, StateErrors) {
    // Holds the body inside Run, so the thread cannot finish before the state checks. Declared
    // before the thread, it is also destroyed after it.
    CEvent release;
    Probe t([&](Probe&) {
        release.Wait();
        return 0u;
    });
    EXPECT_EQ(thread_error([&] { t.Create(false, 0); }),
              "2:TThread::Create - the thread was already created");
    t.SetPriority(TThread::PRIORITY_HIGHEST);
    EXPECT_EQ(t.GetPriority(), TThread::PRIORITY_HIGHEST);
    t.Resume();
    t.Resume(); // running: nothing
    EXPECT_EQ(t.GetState(), TThread::STATE_RUNNING);
    release.Raise();
    t.WaitForEnd();
    // The 4 in the text is the state of a finished thread.
    EXPECT_EQ(thread_error([&] { t.Resume(); }), "3:TThread::Resume - invalid state : 4");
    EXPECT_EQ(thread_error([&] { t.SetPriority(0); }),
              "3:TThread::SetPriority - invalid state : 4");
    EXPECT_EQ(thread_error([&] { t.Create(false, 0); }),
              "2:TThread::Create - the thread was already created")
        << "a finished thread cannot be restarted";
}

// TryStop on a running thread only sets the request and answers false without waiting for the end.
// The body has to poll IsStopRequested and return by itself.
TEST(Thread, TryStopTellsARunningThreadAndIsTrueOnceItFinished) {
    Probe t([](Probe& self) {
        while (!self.IsStopRequested())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 3u;
    });
    t.Resume();
    EXPECT_FALSE(t.TryStop());
    // The thread may see the request and end before this line, so both states are right.
    uint32_t s = t.GetState();
    EXPECT_TRUE(s == TThread::STATE_STOPPING || s == TThread::STATE_FINISHED) << s;
    EXPECT_TRUE(t.WaitForEnd());
    EXPECT_EQ(t.GetExitCode(), 3u);
    EXPECT_FALSE(t.IsStopRequested()) << "cleared when the thread ends";
    EXPECT_TRUE(t.TryStop());

    // A suspended thread is resumed and told at once.
    Probe suspended([](Probe& self) { return self.IsStopRequested() ? 5u : 6u; });
    EXPECT_FALSE(suspended.TryStop());
    suspended.WaitForEnd();
    EXPECT_EQ(suspended.GetExitCode(), 5u);
}

namespace {

// Blocks forever holding a mutex; uses only what it copied from its object.
class Blocker : public TThread {
public:
    Blocker(CMutex* mutex, CSem* never, std::atomic<int>* unwound, CEvent* holding)
        : mutex(mutex), never(never), unwound(unwound), holding(holding) {}

protected:
    uint32_t Run() override {
        // Copied to locals because the thread is ended from the base destructor, when the members
        // of Blocker are already gone.
        CMutex* m = mutex;
        CSem* s = never;
        std::atomic<int>* u = unwound;
        // Counts when its destructor runs, which happens only if the stack is really unwound.
        // Built before the guard, it is destroyed after it, so the mutex is released first.
        struct Mark {
            std::atomic<int>* u;
            ~Mark() { ++*u; }
        } mark{u};
        CMutexLock guard(*m);
        // Raised only once the mutex is held, so the test knows that its own Lock(0) must fail.
        holding->Raise();
        // Nobody returns a unit while the thread lives, so only destroying the object gets it out
        // of this wait.
        s->P(WAIT_INFINITE);
        return 0;
    }

private:
    CMutex* mutex;
    CSem* never;
    std::atomic<int>* unwound;
    CEvent* holding;
};

} // namespace

TEST(Thread, DestroyingARunningThreadUnwindsItAndLeavesTheProcessSound) {
    CMutex mutex;
    CSem never(0, 1);
    std::atomic<int> unwound{0};
    CEvent holding;
    {
        Blocker t(&mutex, &never, &unwound, &holding);
        t.Resume();
        // Destroying the object earlier could catch the thread before it had anything to unwind or
        // release.
        ASSERT_TRUE(holding.Wait(10000));
        EXPECT_FALSE(mutex.Lock(0));
    }
    EXPECT_EQ(unwound, 1) << "the thread's stack was not unwound";
    EXPECT_TRUE(mutex.Lock(0)) << "the thread's lock was not released";
    mutex.UnLock();
    // The count was 0, so the unit taken next is the one returned here; the ended waiter must not
    // have used it up.
    never.V(1);
    EXPECT_TRUE(never.P(0)) << "the semaphore it waited on still works";
}

TEST(Thread, SelfDeletingThreadDeletesItsObject) {
    // Static because a local class cannot use the function's automatic variables, and because the
    // other thread may still be inside Raise when the test returns. The Reset makes a repeated run
    // start clean.
    static CEvent deleted;
    deleted.Reset();
    struct Self : TThread {
        // The true asks for self-deletion, so the object must come from new and must not be
        // deleted or touched by the test after Resume.
        Self() : TThread(true) {}
        ~Self() override { deleted.Raise(); }
        uint32_t Run() override { return 0; }
    };
    (new Self)->Resume();
    EXPECT_TRUE(deleted.Wait(10000));
}

TEST(Thread, HandledExceptionFinishesTheThreadWithExitCodeMinusOne) {
    Probe t([](Probe&) -> uint32_t { throw std::runtime_error("escaped"); }, true);
    t.Resume();
    t.WaitForEnd();
    EXPECT_EQ(t.GetState(), TThread::STATE_FINISHED);
    // The exit code is unsigned, so -1 reads as 0xFFFFFFFF.
    EXPECT_EQ(t.GetExitCode(), 0xFFFFFFFFu);
}

TEST(Thread, UnhandledExceptionEndsTheProcessWithMinusOne) {
    // Run in a child process, because the escaped exception ends the process it happens in.
    ChildOutcome o = RunInChild([](int) {
        Probe t([](Probe&) -> uint32_t { throw std::runtime_error("escaped"); });
        t.Resume();
        t.WaitForEnd();
    });
    // An exit status keeps only the low 8 bits, so -1 arrives as 255.
    EXPECT_TRUE(o.exited_with(255)) << o.how();
    EXPECT_EQ(o.out + o.err, "");
}

#if !defined(__SANITIZE_ADDRESS__)
TEST(Thread, CreateFailureIsReported) {
    // Address space too small for the asked stack: the system refuses the thread.
    ChildOutcome o = RunInChild([](int side) {
        // 256u << 20 is 256 MiB of address space, while the stack asked for below is 1u << 30, or
        // 1 GiB. The limit stays with the process, so it is set in a child and not in the test
        // program.
        rlimit limit{256u << 20, 256u << 20};
        setrlimit(RLIMIT_AS, &limit);
        std::string text =
            thread_error([] { Probe t([](Probe&) { return 0u; }, false, 1u << 30); });
        (void)!write(side, text.data(), text.size());
    });
    // The text comes back over the side channel the child wrote to. Error 11 is EAGAIN on Linux.
    EXPECT_EQ(o.side, "1:TThread::Create - failed create the thread\n"
                      "  sys error code = 11\n"
                      "  sys error desc = Resource temporarily unavailable");
}
#endif

TEST_F(ThreadExit, CleanupsRunInOrderInTheEndingThreadDespiteFailures) {
    {
        Probe t([](Probe&) { return 0u; });
        t.Resume();
        t.WaitForEnd();
    } // the destructor joins: the thread has ended completely
    EXPECT_EQ(calls(), (std::vector<std::string>{"narrow", "wide", "converter"}));
    // Taken only after calls() has returned, as that locks the same non-recursive mutex.
    std::lock_guard<std::mutex> g(exit_log.lock);
    for (auto id : exit_log.threads)
        EXPECT_NE(id, std::this_thread::get_id()) << "ran in the main thread";
}

TEST_F(ThreadExit, CleanupsRunForAThreadWhoseRunThrewAndForAnEmptiedSlot) {
    SetThreadExitCleanup(THREAD_EXIT_WIDE_REGEX, nullptr);
    {
        // Throws an int, so handling must not depend on std::exception.
        Probe t([](Probe&) -> uint32_t { throw 1; }, true);
        t.Resume();
        t.WaitForEnd();
    }
    std::vector<std::string> seen = calls();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0], "narrow");
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "wide"), 0);
    // Compares the two counts with each other, so the test holds however often the cleanups ran.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "converter"),
              std::count(seen.begin(), seen.end(), "narrow"));
}
