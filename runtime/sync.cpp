// Mutex, event, semaphore and thread-local slot on pthreads.
#include "runtime/sync.h"

#include "runtime/text.h"

#include <cerrno>
#include <ctime>
#include <exception>

namespace Vell {

namespace {

// Builds blocking primitives and a per-thread slot on pthread calls, turning error numbers into
// typed exceptions through one helper. Events and semaphores share a scheme: a plain field guarded
// by a pthread mutex, a condition variable signalled when the field changes, and one wait loop
// that rechecks the field under that mutex. Finite time-outs become absolute moments on the
// monotonic clock, so setting the wall clock does not stretch or shorten them. A time-out is an
// ordinary false result, while other failures throw. Destructors throw only when no exception is
// already in flight.
enum Family { SYS_ERROR, SYSTEM_ERROR };

// Callers name the exception type explicitly, as in fail<semExp>. Being noreturn, it lets a
// function such as CMutex::Lock end in a call to it without a return value.
template <class E>
[[noreturn]] void fail(uint32_t code, const char* title, Family family, int error,
                       const char* index_line = nullptr, uint32_t index = 0) {
    nbuffer m = title;
    // Only the thread-local slot passes an index line; without one the message goes straight from
    // title to error lines.
    if (index_line)
        AppendLine(m, index_line, index);
    // The family changes only the labels in the message, not the exception type or its code.
    if (family == SYS_ERROR)
        AppendSysError(m, "  sys error code = ", "  sys error desc = ", error);
    else
        AppendSysError(m, "  system error = ", "  error desc   = ", error);
    throw E(code, m);
}

// Destructors report a close failure only when nothing else is propagating.
bool may_throw() {
    return std::uncaught_exceptions() == 0;
}

// The moment `timeout` ms from now on the monotonic clock.
timespec deadline(uint32_t timeout) {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    // With 2700 ms and a clock at 10 s + 500000000 ns, this gives 12 s + 1200000000 ns, which the
    // carry below turns into 13 s + 200000000 ns.
    t.tv_sec += timeout / 1000;
    t.tv_nsec += long(timeout % 1000) * 1000000L;
    // Both parts are below one second, so their sum is below two and a single carry is enough.
    // pthreads rejects a nanosecond field of 1000000000 or more.
    if (t.tv_nsec >= 1000000000L) {
        t.tv_nsec -= 1000000000L;
        ++t.tv_sec;
    }
    return t;
}

// A condition variable that measures time-outs on the monotonic clock; 0 or an error number.
int init_monotonic_cond(pthread_cond_t* cond) {
    pthread_condattr_t attr;
    int rc = pthread_condattr_init(&attr);
    if (rc)
        return rc;
    rc = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    if (rc == 0)
        rc = pthread_cond_init(cond, &attr);
    // The attributes are needed only during initialization; destroying them leaves the condition
    // variable unaffected.
    pthread_condattr_destroy(&attr);
    return rc;
}

// The lock and condition variable behind an event or a semaphore; 0 or an error number.
int init_lock_and_cond(pthread_mutex_t* lock, pthread_cond_t* cond) {
    int rc = pthread_mutex_init(lock, nullptr);
    if (rc)
        return rc;
    rc = init_monotonic_cond(cond);
    // The calling constructor throws on an error, so its destructor will not run and the mutex has
    // to be released here.
    if (rc)
        pthread_mutex_destroy(lock);
    return rc;
}

// Both objects are destroyed even if the first call fails; the first error is the one reported.
int destroy_lock_and_cond(pthread_mutex_t* lock, pthread_cond_t* cond) {
    int rc = pthread_cond_destroy(cond);
    int rc2 = pthread_mutex_destroy(lock);
    return rc ? rc : rc2;
}

// Releases a locked pthread mutex at scope exit, also when a cancelled wait unwinds the thread
// (the wait takes the mutex back before unwinding).
struct Unlocker {
    pthread_mutex_t* mutex;
    ~Unlocker() { pthread_mutex_unlock(mutex); }
};

// Waits under `lock` until `ready()` holds or `timeout` ms pass. 1 ready, 0 timed out, or the
// negated error number. `lock` is held again on return.
// A cancelled thread leaves this frame by the system's forced unwind, which the address
// sanitizer does not see; its stack guards would then stay behind as false alarms.
template <class Ready>
__attribute__((no_sanitize("address"))) int wait_until(pthread_mutex_t* lock, pthread_cond_t* cond,
                                                       uint32_t timeout, Ready ready) {
    if (timeout == WAIT_INFINITE) {
        // A loop, because a wait may wake spuriously, or another thread may have taken the unit or
        // reset the event before this one got the lock back.
        while (!ready()) {
            int rc = pthread_cond_wait(cond, lock);
            if (rc)
                return -rc;
        }
        return 1;
    }
    // Computed once before the loop, so repeated wake-ups do not extend the total wait.
    timespec until = deadline(timeout);
    while (!ready()) {
        // A zero time-out is a pure poll: the condition is tested once and the thread does not
        // sleep.
        if (timeout == 0)
            return 0;
        int rc = pthread_cond_timedwait(cond, lock, &until);
        // The state may have changed between the time-out and retaking the lock, so it is tested
        // once more before giving up.
        if (rc == ETIMEDOUT)
            return ready() ? 1 : 0;
        if (rc)
            return -rc;
    }
    return 1;
}

} // namespace

// --- CMutex ---

CMutex::CMutex(bool initially_owned) {
    pthread_mutexattr_t attr;
    int rc = pthread_mutexattr_init(&attr);
    if (rc == 0) {
        // Recursive lets the owning thread lock again, with one unlock due per lock. Robust makes
        // the next locker receive EOWNERDEAD instead of blocking forever when an owner ends while
        // holding the mutex.
        rc = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
        if (rc == 0)
            rc = pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
        if (rc == 0)
            rc = pthread_mutex_init(&handle, &attr);
        pthread_mutexattr_destroy(&attr);
    }
    if (rc)
        fail<mutexExp>(1, "CMutex::CMutex - failed create mutex\n", SYS_ERROR, rc);
    if (initially_owned) {
        rc = pthread_mutex_lock(&handle);
        if (rc) {
            pthread_mutex_destroy(&handle);
            fail<mutexExp>(1, "CMutex::CMutex - failed create mutex\n", SYS_ERROR, rc);
        }
    }
}

// Destructors are noexcept by default; without noexcept(false) the throw below would end the
// process.
CMutex::~CMutex() noexcept(false) {
    int rc = pthread_mutex_destroy(&handle);
    if (rc && may_throw())
        fail<mutexExp>(3, "CMutex::~CMutex - failed close mutex\n", SYS_ERROR, rc);
}

// False means only that the time ran out or, with a zero time-out, that another thread holds the
// mutex. With WAIT_INFINITE the call either returns true or throws.
bool CMutex::Lock(uint32_t timeout) {
    int rc;
    if (timeout == WAIT_INFINITE) {
        rc = pthread_mutex_lock(&handle);
    } else if (timeout == 0) {
        rc = pthread_mutex_trylock(&handle);
        if (rc == EBUSY)
            return false;
    } else {
        timespec until = deadline(timeout);
        rc = pthread_mutex_clocklock(&handle, CLOCK_MONOTONIC, &until);
    }
    if (rc == 0)
        return true;
    if (rc == ETIMEDOUT)
        return false;
    if (rc == EOWNERDEAD) {
        // The owner ended while holding it: we hold it now, and it stays usable.
        rc = pthread_mutex_consistent(&handle);
        if (rc == 0)
            return true;
        // Unlocking without having made the mutex consistent leaves it permanently unusable, so
        // later lock attempts fail too instead of hanging.
        pthread_mutex_unlock(&handle);
    }
    fail<mutexExp>(4, "CMutex::Lock - failed locking mutex\n", SYSTEM_ERROR, rc);
}

// Releases one level of a recursive lock. A thread that does not own the mutex gets mutexExp 5.
void CMutex::UnLock() {
    int rc = pthread_mutex_unlock(&handle);
    if (rc)
        fail<mutexExp>(5, "CMutex::UnLock - failed unlocking mutex\n", SYSTEM_ERROR, rc);
}

// --- CMutexLock ---

CMutexLock::CMutexLock(CMutex& mutex) : mutex(&mutex), held(true) {
    // No result to check: an infinite wait locks or throws, and after a throw the destructor does
    // not run, so nothing is unlocked that was not locked.
    mutex.Lock(WAIT_INFINITE);
}

CMutexLock::~CMutexLock() noexcept(false) {
    if (!held)
        return;
    // During unwinding a failed unlock is dropped, since a second exception leaving this
    // destructor would terminate the process.
    try {
        mutex->UnLock();
    } catch (...) {
        if (may_throw())
            throw;
    }
}

// --- CEvent ---

CEvent::CEvent(bool initially_set) : set(initially_set) {
    int rc = init_lock_and_cond(&lock, &changed);
    if (rc)
        fail<eventExp>(1, "CEvent::CEvent - failed create event\n", SYS_ERROR, rc);
}

CEvent::~CEvent() noexcept(false) {
    int rc = destroy_lock_and_cond(&lock, &changed);
    if (rc && may_throw())
        fail<eventExp>(3, "CEvent::~CEvent - failed close event\n", SYS_ERROR, rc);
}

// Waiting does not clear the event: once set, it lets every waiter through until Reset.
bool CEvent::Wait(uint32_t timeout) {
    int rc = pthread_mutex_lock(&lock);
    if (rc)
        fail<eventExp>(4, "CEvent::Wait - failed locking event\n", SYSTEM_ERROR, rc);
    int answer;
    {
        // The inner scope ends before the error check, so the lock is already released when fail
        // throws.
        Unlocker unlock{&lock};
        answer = wait_until(&lock, &changed, timeout, [this] { return set; });
    }
    if (answer < 0)
        fail<eventExp>(4, "CEvent::Wait - failed locking event\n", SYSTEM_ERROR, -answer);
    return answer == 1;
}

// The field changes under the lock, so a waiter cannot test the old value and then sleep through
// the broadcast. Setting wakes all waiters; clearing wakes none.
void CEvent::Set(bool state, const char* title) {
    int rc = pthread_mutex_lock(&lock);
    if (rc == 0) {
        set = state;
        if (state)
            rc = pthread_cond_broadcast(&changed);
        pthread_mutex_unlock(&lock);
    }
    if (rc)
        fail<eventExp>(7, title, SYS_ERROR, rc);
}

void CEvent::Raise() {
    Set(true, "CEvent::Raise - failed raise event\n");
}

void CEvent::Reset() {
    Set(false, "CEvent::Reset - failed reset event\n");
}

// --- CSem ---

CSem::CSem(int32_t initial_count, int32_t maximum_count)
    : count(initial_count), maximum(maximum_count) {
    // Preset so that bad counts take the same failure path as a pthread error: a maximum of 0 or
    // -1, for instance, gives semExp 1 without creating anything.
    int rc = EINVAL;
    if (maximum_count > 0 && initial_count >= 0 && initial_count <= maximum_count)
        rc = init_lock_and_cond(&lock, &changed);
    if (rc)
        fail<semExp>(1, "CSem::CSem - failed create semaphore\n", SYS_ERROR, rc);
}

CSem::~CSem() noexcept(false) {
    int rc = destroy_lock_and_cond(&lock, &changed);
    if (rc && may_throw())
        fail<semExp>(3, "CSem::~CSem - failed close semaphore\n", SYS_ERROR, rc);
}

bool CSem::P(uint32_t timeout) {
    int rc = pthread_mutex_lock(&lock);
    if (rc)
        fail<semExp>(4, "CSem::P - failed P a semaphore\n", SYSTEM_ERROR, rc);
    int answer;
    {
        Unlocker unlock{&lock};
        answer = wait_until(&lock, &changed, timeout, [this] { return count > 0; });
        // Taken while the lock is still held, so two waiters cannot both claim the last unit.
        if (answer == 1)
            --count;
    }
    if (answer < 0)
        fail<semExp>(4, "CSem::P - failed P a semaphore\n", SYSTEM_ERROR, -answer);
    return answer == 1;
}

void CSem::V(int32_t units) {
    int rc = pthread_mutex_lock(&lock);
    if (rc == 0) {
        // The units are added all together or not at all. With maximum 4 and count 3, V(2) finds 2
        // > 1, fails with EOVERFLOW and leaves the count at 3. Comparing against the difference
        // also avoids overflowing count + units.
        if (units < 1)
            rc = EINVAL;
        else if (units > maximum - count)
            rc = EOVERFLOW;
        else {
            count += units;
            // One unit can satisfy just one waiter; for several, all are woken and those that find
            // the count at 0 sleep again.
            rc = units == 1 ? pthread_cond_signal(&changed) : pthread_cond_broadcast(&changed);
        }
        pthread_mutex_unlock(&lock);
    }
    if (rc)
        fail<semExp>(5, "CSem::V - failed V a semaphore\n", SYSTEM_ERROR, rc);
}

// --- CTlsSlot ---

CTlsSlot::CTlsSlot() {
    // No cleanup function is registered, so a value still stored when a thread ends is not freed
    // by the slot; whoever set it must do that.
    int rc = pthread_key_create(&index, nullptr);
    if (rc)
        fail<tlsExp>(1, "CTlsSlot::CTlsSlot - error create TLS Slot\n", SYS_ERROR, rc);
}

CTlsSlot::~CTlsSlot() noexcept(false) {
    int rc = pthread_key_delete(index);
    if (rc && may_throw())
        fail<tlsExp>(4, "CTlsSlot::~CTlsSlot - error release TLS Slot\n", SYS_ERROR, rc,
                     "  slot's index   = ", uint32_t(index));
}

// Null for a thread that has not stored a value yet.
void* CTlsSlot::GetValue() const noexcept {
    return pthread_getspecific(index);
}

// Affects the calling thread's value only.
void CTlsSlot::SetValue(void* value) {
    int rc = pthread_setspecific(index, value);
    if (rc)
        fail<tlsExp>(3, "CTlsSlot::SetValue - error set TLS Slot\n", SYS_ERROR, rc,
                     "  slot's index   = ", uint32_t(index));
}

} // namespace Vell
