// Mutex, event, semaphore and thread-local slot: results across threads and the error texts.
#include "runtime/sync.h"
#include "texts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Vell;

namespace {

// Lock(timeout) as seen from a thread other than the caller.
bool lock_elsewhere(CMutex& m, uint32_t timeout, bool unlock_after = true) {
    // A plain bool is enough, because join() orders the thread's write before the read below. The
    // extra thread is needed since the mutex is recursive: its owner would get it again and learn
    // nothing.
    bool got = false;
    std::thread([&] {
        got = m.Lock(timeout);
        // Without the unlock the thread ends as the owner, which is how the abandoned case is set
        // up.
        if (got && unlock_after)
            m.UnLock();
    }).join();
    return got;
}

} // namespace

// Two locks need two unlocks: after the first, other threads are still kept out. Both a zero and a
// short timeout are tried while it is held.
TEST(Mutex, HeldElsewhereTimesOutAndIsRecursiveForTheOwner) {
    CMutex m;
    ASSERT_TRUE(m.Lock(0));
    EXPECT_TRUE(m.Lock(0)); // recursive
    EXPECT_FALSE(lock_elsewhere(m, 0));
    EXPECT_FALSE(lock_elsewhere(m, 20));
    m.UnLock();
    EXPECT_FALSE(lock_elsewhere(m, 0)) << "one hold is still left";
    m.UnLock();
    EXPECT_TRUE(lock_elsewhere(m, 0));
    // Cannot hang here, as the mutex was just shown to be free.
    EXPECT_TRUE(lock_elsewhere(m, WAIT_INFINITE));
}

TEST(Mutex, InitiallyOwnedBelongsToTheCreator) {
    CMutex m(true);
    EXPECT_FALSE(lock_elsewhere(m, 0));
    m.UnLock();
    EXPECT_TRUE(lock_elsewhere(m, 0));
}

TEST(Mutex, TimedLockSucceedsWhenReleasedInTime) {
    CMutex m;
    // Tells the main thread that the owner really holds the mutex. Without it the main thread
    // could lock first and never have to wait.
    std::atomic<bool> locked{false};
    std::thread owner([&] {
        m.Lock();
        locked = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        m.UnLock();
    });
    while (!locked)
        std::this_thread::yield();
    EXPECT_TRUE(m.Lock(10000));
    m.UnLock();
    owner.join();
}

// A thread that dies holding the mutex must not block it for good. The next Lock succeeds at once,
// and a single UnLock frees it, so the dead thread's hold is not left on the count.
TEST(Mutex, AbandonedByADeadOwnerIsObtainedAndStaysUsable) {
    CMutex m;
    EXPECT_TRUE(lock_elsewhere(m, WAIT_INFINITE, false)); // that thread ends holding it
    EXPECT_TRUE(m.Lock(0));
    m.UnLock();
    EXPECT_TRUE(lock_elsewhere(m, 0));
    EXPECT_TRUE(m.Lock());
    m.UnLock();
}

// The whole text is compared, including the system's own description of error 1 (EPERM).
TEST(Mutex, UnlockWithoutHoldingThrowsCode5) {
    CMutex m;
    try {
        m.UnLock();
        FAIL() << "no exception";
    } catch (const mutexExp& e) {
        EXPECT_EQ(e.GetCode(), 5u);
        EXPECT_EQ(str(e.GetText()), "CMutex::UnLock - failed unlocking mutex\n"
                                    "  system error = 1\n"
                                    "  error desc   = Operation not permitted");
    }
}

TEST(MutexLock, ReleasesOnScopeExitAndOnException) {
    CMutex m;
    {
        CMutexLock guard(m);
        EXPECT_FALSE(lock_elsewhere(m, 0));
    }
    EXPECT_TRUE(lock_elsewhere(m, 0));
    // The guard is destroyed while the exception unwinds the block, and the exception still
    // arrives unchanged.
    EXPECT_THROW(
        {
            CMutexLock guard(m);
            throw std::runtime_error("inner");
        },
        std::runtime_error);
    EXPECT_TRUE(lock_elsewhere(m, 0));
}

// A destructor that throws during unwinding ends the process through std::terminate, so the guard
// has to keep quiet when another exception is on its way. With nothing in flight it reports the
// failure, which requires a destructor that is not noexcept.
TEST(MutexLock, ReleaseFailureIsThrownOnlyWhenNothingElseIsInFlight) {
    CMutex m;
    // Releasing the guarded mutex by hand makes the guard's own release fail.
    try {
        CMutexLock guard(m);
        m.UnLock();
        throw std::runtime_error("first");
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "first");
    }
    try {
        CMutexLock guard(m);
        m.UnLock();
    } catch (const mutexExp& e) {
        EXPECT_EQ(e.GetCode(), 5u);
        // Leaves the test as passed; the FAIL below is reached only when the guard threw nothing.
        return;
    }
    FAIL() << "the release failure was swallowed";
}

// No handshake is needed before Raise: a waiter that starts late finds the event still set and
// passes as well.
TEST(Event, ManualResetReleasesEveryWaiterUntilReset) {
    CEvent ev;
    EXPECT_FALSE(ev.Wait(0));
    EXPECT_FALSE(ev.Wait(10));
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            if (ev.Wait())
                ++released;
        });
    ev.Raise();
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(released, 4);
    EXPECT_TRUE(ev.Wait(0)) << "stays set";
    EXPECT_TRUE(ev.Wait(0));
    ev.Reset();
    EXPECT_FALSE(ev.Wait(0));
    // Resetting an event that is not set changes nothing.
    ev.Reset();
    EXPECT_FALSE(ev.Wait(0));
}

TEST(Event, InitiallySetAndTimedWaitSeesALateRaise) {
    CEvent set(true);
    EXPECT_TRUE(set.Wait(0));
    CEvent ev;
    std::thread raiser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ev.Raise();
    });
    EXPECT_TRUE(ev.Wait(10000));
    raiser.join();
}

// The constructor takes the initial count and the maximum. V(3) fills the empty semaphore to its
// maximum of 3, so exactly three P calls succeed and the fourth times out.
TEST(Sem, CountsUnitsAndTimesOutAtZero) {
    CSem s(0, 3);
    EXPECT_FALSE(s.P(0));
    EXPECT_FALSE(s.P(10));
    s.V(1);
    EXPECT_TRUE(s.P(0));
    EXPECT_FALSE(s.P(0));
    s.V(3);
    EXPECT_TRUE(s.P(0));
    EXPECT_TRUE(s.P(0));
    EXPECT_TRUE(s.P(0));
    EXPECT_FALSE(s.P(0));
    CSem full(2, 2);
    EXPECT_TRUE(full.P(0));
    EXPECT_TRUE(full.P(0));
    EXPECT_FALSE(full.P(0));
}

TEST(Sem, BlockedPIsWokenByV) {
    CSem s(0, 1);
    bool got = false;
    std::thread taker([&] { got = s.P(); });
    // Lets the taker block in P first. If it comes late, the unit is waiting for it and the result
    // is the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    s.V(1);
    taker.join();
    EXPECT_TRUE(got);
    EXPECT_FALSE(s.P(0));
}

// One unit is present and the maximum is 2, so V(2) would make 3. It must add nothing at all, not
// even the one unit that would fit: a single P succeeds afterwards.
TEST(Sem, VBeyondTheMaximumIsAnErrorAndReturnsNothing) {
    CSem s(1, 2);
    try {
        s.V(2);
        FAIL() << "no exception";
    } catch (const semExp& e) {
        EXPECT_EQ(e.GetCode(), 5u);
        // rfind with position 0 matches only at the start, so this is a prefix check that leaves
        // the system error number open.
        EXPECT_EQ(str(e.GetText()).rfind("CSem::V - failed V a semaphore\n  system error = ", 0),
                  0u)
            << str(e.GetText());
        EXPECT_NE(str(e.GetText()).find("\n  error desc   = "), std::string::npos);
    }
    // Returning zero units is refused as well.
    EXPECT_THROW(s.V(0), semExp);
    EXPECT_TRUE(s.P(0));
    EXPECT_FALSE(s.P(0)) << "the failed V added units";
}

TEST(Sem, BadCountsRefuseCreation) {
    struct Case {
        int32_t initial, maximum;
    } cases[] = {{0, 0}, {3, 2}, {-1, 2}, {0, -5}};
    // A maximum that is not positive, an initial count above the maximum and a negative initial
    // count all give the same code and text. ADD_FAILURE, unlike FAIL, lets the remaining cases
    // run.
    for (const Case& c : cases) {
        try {
            CSem s(c.initial, c.maximum);
            ADD_FAILURE() << c.initial << "/" << c.maximum << " was accepted";
        } catch (const semExp& e) {
            EXPECT_EQ(e.GetCode(), 1u);
            EXPECT_EQ(str(e.GetText()), "CSem::CSem - failed create semaphore\n"
                                        "  sys error code = 22\n"
                                        "  sys error desc = Invalid argument");
        }
    }
}

TEST(TlsSlot, FreshSlotIsNullInEveryThreadAndValuesStayPerThread) {
    CTlsSlot slot;
    int mine = 1, theirs = 2;
    EXPECT_EQ(slot.GetValue(), nullptr);
    slot.SetValue(&mine);
    // Each variable starts with the opposite of what is expected, so the checks cannot pass if the
    // thread never wrote to them.
    void* seen_before = &theirs;
    void* seen_after = nullptr;
    std::thread([&] {
        seen_before = slot.GetValue();
        slot.SetValue(&theirs);
        seen_after = slot.GetValue();
    }).join();
    EXPECT_EQ(seen_before, nullptr);
    EXPECT_EQ(seen_after, &theirs);
    EXPECT_EQ(slot.GetValue(), &mine);
    slot.SetValue(nullptr);
    EXPECT_EQ(slot.GetValue(), nullptr);
}

TEST(TlsSlot, ASlotMadeAfterAnotherWasFreedStartsNull) {
    int value = 7;
    // A freed index may be handed out again; its old values must not show through.
    for (int round = 0; round < 3; ++round) {
        auto slot = std::make_unique<CTlsSlot>();
        EXPECT_EQ(slot->GetValue(), nullptr) << "round " << round;
        slot->SetValue(&value);
        // Made while the first slot is alive and holds a value, so it needs an index of its own.
        // Both are freed at the end of the round, with the first slot's value still set for the
        // next round to trip over.
        CTlsSlot other;
        EXPECT_EQ(other.GetValue(), nullptr);
    }
}
