// TThread on pthreads: a start gate for "suspended", cancellation for ending a running thread.
#include "runtime/thread.h"

#include "runtime/fault.h"
#include "runtime/text.h"
#include "runtime/thread_exit.h"

#include <algorithm>
#include <cxxabi.h>
#include <exception>
#include <unistd.h>

namespace Vell {

// The system thread and its start gate. Shared by the object and the running thread, so the
// thread can still signal its end after a self-deleting object is gone.
class CThread_Imp {
public:
    // Opens the gate; with `abandon` the thread ends without running. 0 or an error number.
    int Open(bool abandon) noexcept {
        int rc = pthread_mutex_lock(&gate_lock);
        if (rc)
            return rc;
        abandoned = abandoned || abandon;
        open = true;
        rc = pthread_cond_broadcast(&gate_changed);
        pthread_mutex_unlock(&gate_lock);
        return rc;
    }
    // Blocks until the gate opens; false when the thread is to end without running.
    bool WaitAtGate() noexcept {
        pthread_mutex_lock(&gate_lock);
        while (!open)
            pthread_cond_wait(&gate_changed, &gate_lock);
        bool go = !abandoned;
        pthread_mutex_unlock(&gate_lock);
        return go;
    }

    pthread_t thread{};
    CEvent ended;

private:
    pthread_mutex_t gate_lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t gate_changed = PTHREAD_COND_INITIALIZER;
    bool open = false;
    bool abandoned = false;
};

namespace {

struct Start {
    TThread* self;
    std::shared_ptr<CThread_Imp> imp;
};

// Raises the thread's end event however the thread procedure is left.
struct EndSignal {
    CThread_Imp& imp;
    ~EndSignal() {
        try {
            imp.ended.Raise();
        } catch (...) {
        }
    }
};

[[noreturn]] void fail_sys(uint32_t code, const char* title, const char* code_label,
                           const char* desc_label, int error) {
    nbuffer m = title;
    AppendSysError(m, code_label, desc_label, error);
    throw threadExp(code, m);
}

[[noreturn]] void invalid_state(const char* title, uint32_t state) {
    nbuffer m = title;
    AppendUInt(m, state);
    throw threadExp(3, m);
}

void set_cancel(bool enabled) {
    pthread_setcancelstate(enabled ? PTHREAD_CANCEL_ENABLE : PTHREAD_CANCEL_DISABLE, nullptr);
}

size_t stack_reservation(uint32_t stack_size) {
    size_t page = size_t(sysconf(_SC_PAGESIZE));
    size_t size = std::max<size_t>(stack_size, PTHREAD_STACK_MIN);
    return (size + page - 1) / page * page;
}

} // namespace

TThread::TThread(bool self_delete, int32_t priority, uint32_t stack_size) {
    Create(self_delete, stack_size);
    SetPriority(priority);
}

TThread::~TThread() noexcept(false) {
    std::shared_ptr<CThread_Imp> imp;
    int kill_error = 0;
    {
        CMutexLock guard(state_lock);
        dying = true;
        imp = implementation;
        uint32_t s = state.load();
        if (imp && s == STATE_SUSPENDED) {
            imp->Open(true);
        } else if (imp && (s == STATE_RUNNING || s == STATE_STOPPING)) {
            stop_requested = 1;
            if (!pthread_equal(imp->thread, pthread_self()))
                kill_error = pthread_cancel(imp->thread);
        }
    }
    // Joined outside the state lock: the ending thread takes it to record its end.
    if (imp) {
        if (pthread_equal(imp->thread, pthread_self()))
            pthread_detach(imp->thread);
        else
            pthread_join(imp->thread, nullptr);
    }
    implementation.reset();
    stop_requested = 0;
    if (kill_error && std::uncaught_exceptions() == 0)
        fail_sys(8, "CThread_Imp::Kill - error kill thread\n",
                 "  system error = ", "  description  = ", kill_error);
}

void TThread::Create(bool self_delete_flag, uint32_t stack_size) {
    CMutexLock guard(state_lock);
    if (state.load() != STATE_NOT_CREATED)
        throw threadExp(2, "TThread::Create - the thread was already created");
    self_delete = self_delete_flag ? 1 : 0;
    exit_code = 0;
    auto imp = std::make_shared<CThread_Imp>();
    auto* start = new Start{this, imp};
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc == 0) {
        if (stack_size)
            rc = pthread_attr_setstacksize(&attr, stack_reservation(stack_size));
        if (rc == 0)
            rc = pthread_create(&imp->thread, &attr, &TThread::ThreadProc, start);
        pthread_attr_destroy(&attr);
    }
    if (rc) {
        delete start;
        state = STATE_NOT_CREATED;
        fail_sys(1, "TThread::Create - failed create the thread\n",
                 "  sys error code = ", "  sys error desc = ", rc);
    }
    implementation = std::move(imp);
    state = STATE_SUSPENDED;
}

void TThread::SetPriority(int32_t value) {
    CMutexLock guard(state_lock);
    uint32_t s = state.load();
    if (s < STATE_SUSPENDED || s > STATE_STOPPING)
        invalid_state("TThread::SetPriority - invalid state : ", s);
    priority = value;
}

void TThread::Resume() {
    CMutexLock guard(state_lock);
    uint32_t s = state.load();
    if (s == STATE_RUNNING)
        return;
    if (s != STATE_SUSPENDED)
        invalid_state("TThread::Resume - invalid state : ", s);
    int rc = implementation->Open(false);
    if (rc)
        fail_sys(7, "CThread_Imp::Resume - error resume thread\n",
                 "  system error = ", "  description  = ", rc);
    state = STATE_RUNNING;
}

bool TThread::TryStop() {
    CMutexLock guard(state_lock);
    uint32_t s = state.load();
    switch (s) {
    case STATE_NOT_CREATED:
    case STATE_FINISHED:
        return true;
    case STATE_SUSPENDED:
        Resume();
        [[fallthrough]];
    case STATE_RUNNING:
    case STATE_STOPPING:
        state = STATE_STOPPING;
        stop_requested = 1;
        return false;
    default:
        invalid_state("TThread::TryStop - invalid state : ", s);
    }
}

bool TThread::WaitForEnd() {
    std::shared_ptr<CThread_Imp> imp;
    {
        CMutexLock guard(state_lock);
        uint32_t s = state.load();
        if (s < STATE_SUSPENDED || s > STATE_STOPPING)
            return true;
        imp = implementation;
    }
    return imp->ended.Wait(WAIT_INFINITE);
}

// The cancellation unwind is caught as abi::__forced_unwind, which binds the handler to a
// foreign exception object; the null-reference check must not count that as a fault.
__attribute__((no_sanitize("null"))) void* TThread::ThreadProc(void* arg) {
    TThread* self;
    std::shared_ptr<CThread_Imp> imp;
    {
        std::unique_ptr<Start> start(static_cast<Start*>(arg));
        self = start->self;
        imp = std::move(start->imp);
    }
    // Cancellation is allowed only inside Run: the gate, the bookkeeping and the exit hook
    // always complete.
    set_cancel(false);
    IMPL::CSignalStack fault_stack;
    EndSignal end{*imp};
    if (!imp->WaitAtGate())
        return nullptr;
    uint32_t code = 0xFFFFFFFFu;
    try {
        set_cancel(true);
        code = self->Run();
        set_cancel(false);
    } catch (abi::__forced_unwind&) {
        // Cancelled by the destructor: the object is going; only the thread's own state is ours.
        set_cancel(false);
        ThreadExitHook();
        throw;
    } catch (...) {
        set_cancel(false);
        ThreadExitHook();
        bool handled = false;
        try {
            handled = self->OnException();
        } catch (...) {
        }
        if (!handled)
            _exit(-1);
    }
    self->Finish(code);
    return nullptr;
}

void TThread::Finish(uint32_t code) {
    bool delete_self;
    {
        CMutexLock guard(state_lock);
        exit_code = code;
        state = STATE_FINISHED;
        delete_self = self_delete.load() && !dying.load();
        if (!delete_self)
            stop_requested = 0;
    }
    // From here on a non-self-deleting object may already be gone.
    ThreadExitHook();
    if (delete_self) {
        try {
            delete this;
        } catch (...) {
        }
    }
}

} // namespace Vell
