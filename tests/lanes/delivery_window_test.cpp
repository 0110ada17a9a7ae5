// CDeliveryWindow under an ordered pool: no item begins before the one a window behind it is
// delivered, delivery in order frees exactly the threads whose item fits, and a stop releases
// every thread that waits.
#include "lanes/delivery_window.h"

#include "runtime/ordered_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace Vell;

namespace {

class Windowed : public TOrderedWork {
public:
    // The window lives outside the work: its lock may throw on destruction.
    Windowed(CDeliveryWindow& window, uint32_t span, uint32_t count)
        : window(window), span(span), begun(count, false) {}

    void StartWorker(uint32_t) override {}
    void Do(uint32_t worker, uint32_t index) override {
        if (!window.WaitForRoom(worker, index))
            return;
        // Every item that must be delivered first has been.
        const uint32_t done = delivered.load();
        if (index >= done + span)
            ++early;
        begun[index] = true;
        std::this_thread::sleep_for(std::chrono::microseconds(index % 5 * 100));
    }
    void EndWorker(uint32_t) override {}
    void Deliver(uint32_t index) override {
        // A failed delivery delivers nothing more: only the stop can free the waiting threads.
        if (index == stop_at) {
            window.Stop();
            throw std::runtime_error("write");
        }
        delivered = index + 1;
        window.Delivered(index);
    }
    bool StopRequested() override { return window.Stopped(); }

    CDeliveryWindow& window;
    const uint32_t span;
    std::vector<uint8_t> begun; // bytes, not bits: written from several threads
    std::atomic<uint32_t> delivered{0};
    std::atomic<uint32_t> early{0};
    uint32_t stop_at = UINT32_MAX;
};

} // namespace

TEST(DeliveryWindow, NoItemRunsAheadOfTheWindow) {
    struct Case {
        uint32_t threads, window, count;
    } cases[] = {{4, 1, 60}, {4, 2, 200}, {8, 3, 300}, {2, 8, 50}};
    for (const Case& c : cases) {
        CDeliveryWindow window(c.threads, c.window);
        Windowed work(window, c.window, c.count);
        EXPECT_EQ(COrderedPool::Run(work, c.count, c.threads, true), c.count);
        EXPECT_EQ(work.early.load(), 0u) << c.threads << " threads, window " << c.window;
        for (uint32_t i = 0; i < c.count; ++i)
            EXPECT_TRUE(work.begun[i]) << "item " << i;
    }
}

TEST(DeliveryWindow, StopReleasesWaitingThreads) {
    // Delivering item 10 fails while other threads wait for room: Run must still return.
    CDeliveryWindow window(6, 1);
    Windowed work(window, 1, 400);
    work.stop_at = 10;
    EXPECT_THROW(COrderedPool::Run(work, 400, 6, true), std::runtime_error);
    EXPECT_TRUE(window.Stopped());
    EXPECT_FALSE(window.WaitForRoom(0, 0));
}
