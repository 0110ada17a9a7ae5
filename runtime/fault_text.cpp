// The readable text of a fault record.
#include "runtime/fault.h"

#include "runtime/text.h"

#include <cinttypes>

namespace Vell {

namespace {

// Pairs a fault code with its description. The text is a string literal, so a pointer to it stays
// valid for the whole run.
struct FaultText {
    uint32_t code;
    const char* text;
};

// Holds only constants and so needs no code run to set it up: a fault during static initialisation
// can already be described. The codes are distinct, so the order of the rows does not matter. Rows
// with a bare number have no constant in fault.h, and the signal handlers do not produce those
// codes.
const FaultText FAULT_TEXTS[] = {
    {EXP_GUARD_PAGE, "Access violation on a guard page."},
    {EXP_DATATYPE_MISALIGNMENT,
     "The thread tried to read or write data that is misaligned on hardware that does not "
     "provide alignment. For example, 16-bit values must be aligned on 2-byte boundaries; "
     "32-bit values on 4-byte boundaries, and so on."},
    {EXP_BREAKPOINT, "A breakpoint was encountered."},
    {EXP_SINGLE_STEP, "A trace trap or other single-instruction mechanism signaled that one "
                      "instruction has been executed."},
    {EXP_ACCESS_VIOLATION, "The thread tried to read from or write to a virtual address for "
                           "which it does not have the appropriate access."},
    {EXP_IN_PAGE_ERROR,
     "The thread tried to access a page that was not present, and the system was unable to "
     "load the page. For example, this exception might occur if a network connection is lost "
     "while running a program over the network."},
    {0xC0000008u, "Invalid Handle."},
    {EXP_ILLEGAL_INSTRUCTION, "The thread tried to execute an invalid instruction."},
    {0xC0000025u, "The thread tried to continue execution after a noncontinuable exception "
                  "occurred."},
    {0xC0000026u, "An exception handler r <<ed an invalid disposition to the exception "
                  "dispatcher. Programmers using a high-level language such as C should never "
                  "encounter this exception."},
    {EXP_ARRAY_BOUNDS_EXCEEDED, "The thread tried to access an array element that is out of "
                                "bounds and the underlying hardware supports bounds checking."},
    {0xC000008Du, "One of the operands in a floating-point operation is denormal. A denormal "
                  "value is one that is too small to represent as a standard floating-point "
                  "value."},
    {EXP_FLT_DIVIDE_BY_ZERO, "The thread tried to divide a floating-point value by a "
                             "floating-point divisor of zero."},
    {EXP_FLT_INEXACT_RESULT, "The result of a floating-point operation cannot be represented "
                             "exactly as a decimal fraction."},
    {EXP_FLT_INVALID_OPERATION,
     "This exception represents any floating-point exception not included in this list."},
    {EXP_FLT_OVERFLOW, "The exponent of a floating-point operation is greater than the "
                       "magnitude allowed by the corresponding type."},
    {0xC0000092u,
     "The stack overflowed or underflowed as the result of a floating-point operation."},
    {EXP_FLT_UNDERFLOW, "The exponent of a floating-point operation is less than the magnitude "
                        "allowed by the corresponding type."},
    {EXP_INT_DIVIDE_BY_ZERO,
     "The thread tried to divide an integer value by an integer divisor of zero."},
    {EXP_INT_OVERFLOW, "The result of an integer operation caused a carry out of the most "
                       "significant bit of the result."},
    {EXP_PRIV_INSTRUCTION, "The thread tried to execute an instruction whose operation is not "
                           "allowed in the current machine mode."},
    {EXP_STACK_OVERFLOW, "The thread used up its stack."},
    {EXP_PROGRAM_EXCEPTION, "Visual C++ Exception."},
};

// Searches the table row by row and never returns null. Code 0, which a record keeps when its
// signal matches no row of FAULT_ROWS, ends at the fallback text.
const char* text_of(uint32_t code) {
    for (const FaultText& row : FAULT_TEXTS)
        if (row.code == code)
            return row.text;
    return "Unknown Value.";
}

} // namespace

// Builds the text front to back in one buffer. FatalErrorFilter calls this while the process is
// going down and catches whatever is thrown here, such as a failed allocation; the process then
// ends without the text being logged.
nbuffer DescribeSysException(const SYS_EXCEPTION_RECORD& record) {
    nbuffer out = text_of(record.code);
    out.append("\n  exp. code  = 0x");
    out.append(UInt64ToText(record.code, 16));
    out.append("\n  pc address = ");
    // Two hex digits for each byte of a pointer: with 8-byte pointers the address 0x401000 is
    // written as 0000000000401000.
    constexpr int digits = int(2 * sizeof(void*));
    // The limit is one more than the digits wanted, because the formatter keeps fewer characters
    // than its limit; passing just the digit count would cut off the last one.
    AppendFormat(out, digits + 1, "%0*" PRIXPTR, digits, record.address);
    uint32_t count = record.parameter_count;
    // The count comes from the record and the array has 15 elements, so a count of 20 prints 15
    // values instead of reading past the end.
    if (count > EXCEPTION_MAXIMUM_PARAMETERS)
        count = EXCEPTION_MAXIMUM_PARAMETERS;
    // Without parameters the whole line is left out. A write to address 0x10 has the parameters 1
    // and 16 and gives "0x1; 0x10", with the separator only between values.
    if (count) {
        out.append("\n  parameters = ");
        for (uint32_t i = 0; i < count; ++i) {
            out.append("0x");
            out.append(UInt64ToText(record.parameters[i], 16));
            if (i + 1 < count)
                out.append("; ");
        }
    }
    return out;
}

} // namespace Vell
