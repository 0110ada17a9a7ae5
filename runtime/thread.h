// TThread: the runtime's thread class. A concrete thread derives from it and supplies Run.
//
// The system thread is created at construction but waits at a start gate ("suspended") until
// Resume, so Run only ever sees a fully built object. States: 0 not created, 1 suspended,
// 2 running, 3 asked to stop, 4 finished. Priorities are recorded only: GetPriority gives back
// the last one set, and the system thread keeps the process's scheduling.
// Destroying the object while its thread still exists ends that thread first (see ~TThread).
// qln runs on its main thread alone: this class and the logging thread built on it are the
// runtime library's thread interface, which its own tests exercise.
#pragma once

#include "runtime/sync.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace Vell {

class CThread_Imp;

class TThread {
public:
    enum : uint32_t {
        STATE_NOT_CREATED = 0,
        STATE_SUSPENDED = 1,
        STATE_RUNNING = 2,
        STATE_STOPPING = 3,
        STATE_FINISHED = 4
    };
    static constexpr int32_t PRIORITY_IDLE = -15;
    static constexpr int32_t PRIORITY_LOWEST = -2;
    static constexpr int32_t PRIORITY_BELOW_NORMAL = -1;
    static constexpr int32_t PRIORITY_NORMAL = 0;
    static constexpr int32_t PRIORITY_ABOVE_NORMAL = 1;
    static constexpr int32_t PRIORITY_HIGHEST = 2;
    static constexpr int32_t PRIORITY_TIME_CRITICAL = 15;

    // Creates the thread suspended (Create), then sets its priority. `stack_size` 0 is the
    // system's default; other sizes are rounded up to the system's minimum and page size.
    // With `self_delete` the thread deletes its own object when Run ends.
    explicit TThread(bool self_delete = false, int32_t priority = PRIORITY_NORMAL,
                     uint32_t stack_size = 0);
    // A suspended thread is released without running Run and joined. A running one (states 2
    // and 3) is asked to stop and cancelled: it ends at its next cancellation point (a wait, a
    // sleep, a system read or write), unwinding its stack so that its destructors release
    // what it holds, and is joined before the object's memory goes. A class whose Run uses
    // its own members must stop its thread in its own destructor. A cancel failure throws
    // threadExp 8 unless another exception is propagating.
    virtual ~TThread() noexcept(false);
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Creates the system thread, suspended; state 1. threadExp 2 when already created (a
    // finished thread cannot be created again), 1 when the system refuses.
    void Create(bool self_delete, uint32_t stack_size);
    // Records the priority in states 1-3 (the system thread's scheduling is left as it is);
    // threadExp 3 in any other state.
    void SetPriority(int32_t priority);
    int32_t GetPriority() const noexcept { return priority.load(); }
    // State 1: lets the thread start Run (state 2). State 2: nothing. Others: threadExp 3.
    void Resume();
    // True when nothing runs (states 0 and 4). Otherwise resumes a suspended thread, sets
    // state 3 and the stop request (see IsStopRequested) and returns false.
    virtual bool TryStop();
    // In states 1-3 waits without limit until the thread has ended; true when it has.
    // In other states true at once.
    bool WaitForEnd();

    uint32_t GetState() const noexcept { return state.load(); }
    // What Run returned; 0xFFFFFFFF when an exception escaped it and OnException handled it.
    uint32_t GetExitCode() const noexcept { return exit_code.load(); }
    // Set by TryStop: Run should return soon.
    bool IsStopRequested() const noexcept { return stop_requested.load() != 0; }

protected:
    // The thread's work; its result becomes the exit code.
    virtual uint32_t Run() = 0;
    // Called in the thread when an exception escaped Run; false (the default) ends the
    // process at once with exit code -1.
    virtual bool OnException() { return false; }

private:
    static void* ThreadProc(void* start);
    // Records the end (state 4), runs the exit hook, deletes a self-deleting object.
    void Finish(uint32_t code);

    std::shared_ptr<CThread_Imp> implementation;
    std::atomic<uint32_t> state{STATE_NOT_CREATED};
    std::atomic<uint32_t> exit_code{0};
    std::atomic<uint32_t> stop_requested{0};
    std::atomic<uint32_t> self_delete{0};
    std::atomic<int32_t> priority{PRIORITY_NORMAL};
    std::atomic<bool> dying{false};
    CMutex state_lock;
};

} // namespace Vell
