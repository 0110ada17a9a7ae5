// qln's only synchronisation: a recursive mutex, a manual-reset event, a counting semaphore,
// a thread-local slot and the scope guard of the mutex.
//
// Each object owns its system object for its whole life and is never copied. Every system
// failure becomes a syncExp/tlsExp with the system's error number and description. Time-outs
// are milliseconds; WAIT_INFINITE waits without limit. A mutex whose owner ended while holding
// it counts as obtained ("abandoned") and is made usable again. qln itself locks mutexes and
// keeps thread-local slots; the event and the semaphore serve the thread class and the logging
// thread, the runtime library's interface for threads (see thread.h).
#pragma once

#include "runtime/exceptions.h"

#include <cstdint>
#include <pthread.h>

namespace Vell {

constexpr uint32_t WAIT_INFINITE = 0xFFFFFFFFu;

class CMutex {
public:
    // Creates the mutex, held once by the calling thread when `initially_owned` is set.
    explicit CMutex(bool initially_owned = false);
    // Destroys the mutex; throws mutexExp 3 only when no other exception is propagating.
    ~CMutex() noexcept(false);
    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;

    // True when the mutex was obtained (also when abandoned by a dead owner, or already held by
    // this thread: every Lock needs its UnLock); false when `timeout` ms passed first.
    bool Lock(uint32_t timeout = WAIT_INFINITE);
    // Releases one hold; mutexExp 5 when this thread holds none.
    void UnLock();

private:
    pthread_mutex_t handle;
};

// Holds a CMutex from construction to the end of the scope.
class CMutexLock {
public:
    explicit CMutexLock(CMutex& mutex);
    // Releases the mutex; a release failure is thrown only when no other exception is
    // propagating, so the first exception of an unwinding scope always wins.
    ~CMutexLock() noexcept(false);
    CMutexLock(const CMutexLock&) = delete;
    CMutexLock& operator=(const CMutexLock&) = delete;

private:
    CMutex* mutex;
    bool held;
};

// A manual-reset event: once raised it releases every waiter until it is reset.
class CEvent {
public:
    explicit CEvent(bool initially_set = false);
    ~CEvent() noexcept(false);
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    // True when the event is set (now or within `timeout` ms); false on time-out.
    bool Wait(uint32_t timeout = WAIT_INFINITE);
    void Raise();
    void Reset();

private:
    void Set(bool state, const char* title);

    pthread_mutex_t lock;
    pthread_cond_t changed;
    bool set;
};

// A counting semaphore with a maximum: 0 <= count <= maximum at all times.
class CSem {
public:
    // semExp 1 unless 0 <= initial_count <= maximum_count and maximum_count > 0.
    CSem(int32_t initial_count, int32_t maximum_count);
    ~CSem() noexcept(false);
    CSem(const CSem&) = delete;
    CSem& operator=(const CSem&) = delete;

    // Takes one unit: true when taken (now or within `timeout` ms), false on time-out.
    bool P(uint32_t timeout = WAIT_INFINITE);
    // Returns `count` units; semExp 5 (nothing returned) when count < 1 or the maximum would
    // be passed.
    void V(int32_t count = 1);

private:
    pthread_mutex_t lock;
    pthread_cond_t changed;
    int32_t count;
    int32_t maximum;
};

// One untyped pointer per thread, null in every thread until that thread sets it. The slot
// never owns what its values point to.
class CTlsSlot {
public:
    CTlsSlot();
    ~CTlsSlot() noexcept(false);
    CTlsSlot(const CTlsSlot&) = delete;
    CTlsSlot& operator=(const CTlsSlot&) = delete;

    void* GetValue() const noexcept;
    void SetValue(void* value);

private:
    pthread_key_t index;
};

} // namespace Vell
