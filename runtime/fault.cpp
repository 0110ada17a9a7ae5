// The fault handlers: signal handlers on an alternate stack and a terminate handler, installed
// before main, and the filter that logs the fault once and ends the process.
#include "runtime/fault.h"

#include "runtime/logger.h"
#include "runtime/mapped_range.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <ucontext.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define VELL_SANITIZER_OWNS_SIGNALS 1
#else
#define VELL_SANITIZER_OWNS_SIGNALS 0
#endif

namespace Vell {

namespace {

constexpr size_t SIGNAL_STACK_SIZE = 64 * 1024;
// A fault this close below the stack pointer (or within a page above it) is the stack guard.
constexpr uintptr_t STACK_GUARD_REACH = 1024 * 1024;
constexpr int ANY_CODE = -1;

// Set when the filter is entered for the first time.
std::atomic<bool> fatal_entered{false};

struct FaultRow {
    int signal;
    int si_code; // ANY_CODE matches every code of the signal
    uint32_t code;
    bool access; // carries the access kind and address as parameters
};

// First matching row wins; each signal ends with its catch-all row.
const FaultRow FAULT_ROWS[] = {
    {SIGFPE, FPE_INTDIV, EXP_INT_DIVIDE_BY_ZERO, false},
    {SIGFPE, FPE_INTOVF, EXP_INT_OVERFLOW, false},
    {SIGFPE, FPE_FLTDIV, EXP_FLT_DIVIDE_BY_ZERO, false},
    {SIGFPE, FPE_FLTOVF, EXP_FLT_OVERFLOW, false},
    {SIGFPE, FPE_FLTUND, EXP_FLT_UNDERFLOW, false},
    {SIGFPE, FPE_FLTRES, EXP_FLT_INEXACT_RESULT, false},
    {SIGFPE, FPE_FLTSUB, EXP_ARRAY_BOUNDS_EXCEEDED, false},
    {SIGFPE, ANY_CODE, EXP_FLT_INVALID_OPERATION, false},
    {SIGILL, ILL_PRVOPC, EXP_PRIV_INSTRUCTION, false},
    {SIGILL, ILL_PRVREG, EXP_PRIV_INSTRUCTION, false},
    {SIGILL, ANY_CODE, EXP_ILLEGAL_INSTRUCTION, false},
    {SIGBUS, BUS_ADRALN, EXP_DATATYPE_MISALIGNMENT, false},
    {SIGBUS, ANY_CODE, EXP_IN_PAGE_ERROR, true},
    {SIGTRAP, TRAP_TRACE, EXP_SINGLE_STEP, false},
    {SIGTRAP, ANY_CODE, EXP_BREAKPOINT, false},
    {SIGSEGV, ANY_CODE, EXP_ACCESS_VIOLATION, true},
};

const int FAULT_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP};

struct Registers {
    uintptr_t pc = 0;
    uintptr_t sp = 0;
    uint64_t access = 0; // 0 read, 1 write, 8 execute
};

Registers registers_of(const siginfo_t* info, const void* context) {
    Registers r;
    const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    r.pc = uintptr_t(uc->uc_mcontext.gregs[REG_RIP]);
    r.sp = uintptr_t(uc->uc_mcontext.gregs[REG_RSP]);
    uint64_t error = uint64_t(uc->uc_mcontext.gregs[REG_ERR]);
    r.access = (error & 0x10) ? 8 : ((error & 0x2) ? 1 : 0);
#elif defined(__aarch64__)
    r.pc = uintptr_t(uc->uc_mcontext.pc);
    r.sp = uintptr_t(uc->uc_mcontext.sp);
#else
    (void)uc;
    r.pc = uintptr_t(info->si_addr);
#endif
    (void)info;
    return r;
}

bool in_stack_guard(uintptr_t fault_address, uintptr_t sp) {
    if (sp == 0)
        return false;
    uintptr_t low = sp > STACK_GUARD_REACH ? sp - STACK_GUARD_REACH : 0;
    return fault_address >= low && fault_address < sp + 4096;
}

SYS_EXCEPTION_RECORD record_of(int signal, const siginfo_t* info, const void* context) {
    SYS_EXCEPTION_RECORD record;
    Registers regs = registers_of(info, context);
    record.address = regs.pc;
    const FaultRow* row = nullptr;
    for (const FaultRow& candidate : FAULT_ROWS) {
        if (candidate.signal == signal &&
            (candidate.si_code == ANY_CODE || candidate.si_code == info->si_code)) {
            row = &candidate;
            break;
        }
    }
    if (!row)
        return record; // not a fault signal: code 0, "Unknown Value."
    record.code = row->code;
    uintptr_t accessed = uintptr_t(info->si_addr);
    if (signal == SIGSEGV && in_stack_guard(accessed, regs.sp))
        record.code = EXP_STACK_OVERFLOW;
    if (row->access) {
        record.parameter_count = 2;
        record.parameters[0] = regs.access;
        record.parameters[1] = accessed;
    }
    return record;
}

// A mapped file that shrank is the reader's to report, not a fault of the process.
bool mended(int signal, const siginfo_t* info) {
    return signal == SIGBUS && info->si_code == BUS_ADRERR &&
           IMPL::MendMappedFault(uintptr_t(info->si_addr));
}

// Unused where the sanitizer keeps the signals.
[[maybe_unused]] void on_fault_signal(int signal, siginfo_t* info, void* context) {
    if (mended(signal, info))
        return;
    FatalErrorFilter(record_of(signal, info, context));
}

// Where the sanitizer keeps the signals, its SIGBUS handler, called for what is not mended.
[[maybe_unused]] struct sigaction sanitizer_bus {};

[[maybe_unused]] void on_sanitized_bus(int signal, siginfo_t* info, void* context) {
    if (mended(signal, info))
        return;
    if (sanitizer_bus.sa_flags & SA_SIGINFO)
        sanitizer_bus.sa_sigaction(signal, info, context);
    else if (sanitizer_bus.sa_handler != SIG_DFL && sanitizer_bus.sa_handler != SIG_IGN)
        sanitizer_bus.sa_handler(signal);
    else
        _exit(-1);
}

[[noreturn]] void on_terminate() noexcept {
    SYS_EXCEPTION_RECORD record;
    record.code = EXP_PROGRAM_EXCEPTION;
    record.address = uintptr_t(__builtin_return_address(0));
    FatalErrorFilter(record);
}

struct FaultHandlers {
    FaultHandlers() noexcept {
        std::set_terminate(&on_terminate);
#if !VELL_SANITIZER_OWNS_SIGNALS
        // The main thread's signal stack; other runtime threads make their own.
        alignas(16) static char main_stack[SIGNAL_STACK_SIZE];
        stack_t stack{};
        stack.ss_sp = main_stack;
        stack.ss_size = sizeof main_stack;
        sigaltstack(&stack, nullptr);
        struct sigaction action {};
        action.sa_sigaction = &on_fault_signal;
        // NODEFER: a fault inside the handler re-enters it and ends the process at once.
        action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        for (int signal : FAULT_SIGNALS)
            sigaction(signal, &action, nullptr);
#else
        struct sigaction action {};
        action.sa_sigaction = &on_sanitized_bus;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        sigaction(SIGBUS, &action, &sanitizer_bus);
#endif
    }
};

const FaultHandlers installed_before_main;

} // namespace

// Programs that call nothing of this file still need its handlers: the build asks the
// linker for this symbol, which brings the file (and its static initialiser) in.
extern "C" const int vell_fault_handlers_linked = 1;

void FatalErrorFilter(const SYS_EXCEPTION_RECORD& record) noexcept {
    if (!fatal_entered.exchange(true)) {
        try {
            nbuffer text = DescribeSysException(record);
            LogMessage("util.errhnd", "unrecoverable underlaying error ocurred: %s", text.c_str());
            LogFlush();
        } catch (...) {
        }
    }
    _exit(-1);
}

namespace IMPL {

CSignalStack::CSignalStack() noexcept {
#if !VELL_SANITIZER_OWNS_SIGNALS
    stack_t current{};
    if (sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE))
        return;
    memory = std::malloc(SIGNAL_STACK_SIZE);
    if (!memory)
        return;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = SIGNAL_STACK_SIZE;
    if (sigaltstack(&stack, nullptr) != 0) {
        std::free(memory);
        memory = nullptr;
    }
#endif
}

CSignalStack::~CSignalStack() {
    if (!memory)
        return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    std::free(memory);
}

} // namespace IMPL

} // namespace Vell
