// The last resort for faults: a processor fault (invalid access, division by zero, stack
// overflow, illegal instruction, trap) or a C++ exception that nothing caught.
//
// Handlers are installed by a static initialiser, before main. They describe the fault,
// hand the text to LogMessage and LogFlush, and end the process with exit code -1 without
// writing to standard output or error. Under AddressSanitizer the sanitizer keeps the signals.
// A SIGBUS inside a registered file mapping (CMappedRange) is mended, not a fault.
#pragma once

#include "runtime/buffer.h"

#include <cstddef>
#include <cstdint>

namespace Vell {

constexpr uint32_t EXCEPTION_MAXIMUM_PARAMETERS = 15;

// Fault codes the handlers produce (the rows of the description table).
constexpr uint32_t EXP_GUARD_PAGE = 0x80000001u;
constexpr uint32_t EXP_DATATYPE_MISALIGNMENT = 0x80000002u;
constexpr uint32_t EXP_BREAKPOINT = 0x80000003u;
constexpr uint32_t EXP_SINGLE_STEP = 0x80000004u;
constexpr uint32_t EXP_ACCESS_VIOLATION = 0xC0000005u;
constexpr uint32_t EXP_IN_PAGE_ERROR = 0xC0000006u;
constexpr uint32_t EXP_ILLEGAL_INSTRUCTION = 0xC000001Du;
constexpr uint32_t EXP_ARRAY_BOUNDS_EXCEEDED = 0xC000008Cu;
constexpr uint32_t EXP_FLT_DIVIDE_BY_ZERO = 0xC000008Eu;
constexpr uint32_t EXP_FLT_INEXACT_RESULT = 0xC000008Fu;
constexpr uint32_t EXP_FLT_INVALID_OPERATION = 0xC0000090u;
constexpr uint32_t EXP_FLT_OVERFLOW = 0xC0000091u;
constexpr uint32_t EXP_FLT_UNDERFLOW = 0xC0000093u;
constexpr uint32_t EXP_INT_DIVIDE_BY_ZERO = 0xC0000094u;
constexpr uint32_t EXP_INT_OVERFLOW = 0xC0000095u;
constexpr uint32_t EXP_PRIV_INSTRUCTION = 0xC0000096u;
constexpr uint32_t EXP_STACK_OVERFLOW = 0xC00000FDu;
constexpr uint32_t EXP_PROGRAM_EXCEPTION = 0xE06D7363u;

// One fault as the handlers see it. For access faults the parameters are the access kind
// (0 read, 1 write, 8 execute) and the address accessed.
struct SYS_EXCEPTION_RECORD {
    uint32_t code = 0;
    uintptr_t address = 0; // of the faulting instruction
    uint32_t parameter_count = 0;
    uint64_t parameters[EXCEPTION_MAXIMUM_PARAMETERS] = {};
};

// The fault's text: its description ("Unknown Value." for a code not in the table), then
// "\n  exp. code  = 0x<code>", "\n  pc address = <address, upper-case hex, pointer width>" and,
// when there are parameters, "\n  parameters = 0x<p>; 0x<p>...". No line feed at the end.
nbuffer DescribeSysException(const SYS_EXCEPTION_RECORD& record);

// Describes and logs the first fault of the process (category "util.errhnd"), flushes the
// log, and ends the process with exit code -1. A later or nested fault only ends the process.
[[noreturn]] void FatalErrorFilter(const SYS_EXCEPTION_RECORD& record) noexcept;

namespace IMPL {

// An alternate signal stack for the calling thread while the object lives, so that a stack
// overflow in that thread reaches the handler. Keeps a stack the thread already has.
class CSignalStack {
public:
    CSignalStack() noexcept;
    ~CSignalStack();
    CSignalStack(const CSignalStack&) = delete;
    CSignalStack& operator=(const CSignalStack&) = delete;

private:
    void* memory = nullptr;
};

} // namespace IMPL

} // namespace Vell
