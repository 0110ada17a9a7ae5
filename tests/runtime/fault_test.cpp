// The fault text, and the fatal path for real: faults in child processes must end them with
// status 255, silently, after handing the fault's text to an installed logger.
#include "runtime/fault.h"

#include "child_process.h"
#include "runtime/logger.h"
#include "runtime/thread.h"
#include "texts.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>

using namespace Vell;

namespace {

// Each parameter is stored at the current count, which relies on a new SYS_EXCEPTION_RECORD
// starting with a count of 0.
SYS_EXCEPTION_RECORD make_record(uint32_t code, uintptr_t address,
                                 std::initializer_list<uint64_t> parameters) {
    SYS_EXCEPTION_RECORD r;
    r.code = code;
    r.address = address;
    for (uint64_t p : parameters)
        r.parameters[r.parameter_count++] = p;
    return r;
}

} // namespace

TEST(DescribeSysException, TableRowWithParameters) {
    EXPECT_EQ(str(DescribeSysException(make_record(0xC0000005u, 0x10002468u, {0, 0}))),
              "The thread tried to read from or write to a virtual address for which it does not "
              "have the appropriate access.\n"
              "  exp. code  = 0xC0000005\n"
              "  pc address = 0000000010002468\n"
              "  parameters = 0x0; 0x0");
}

// Without parameters the whole last line is missing, and the text ends without a newline.
TEST(DescribeSysException, UnknownCodeAndRecordWithoutParameters) {
    EXPECT_EQ(str(DescribeSysException(make_record(0xC0000017u, 0xABCDEF0123456789u, {}))),
              "Unknown Value.\n"
              "  exp. code  = 0xC0000017\n"
              "  pc address = ABCDEF0123456789");
    EXPECT_EQ(str(DescribeSysException(make_record(0, 0, {0xFFFFFFFFFFFFFFFFu}))),
              "Unknown Value.\n"
              "  exp. code  = 0x0\n"
              "  pc address = 0000000000000000\n"
              "  parameters = 0xFFFFFFFFFFFFFFFF");
}

// Every code the signal handlers can produce reaches the user as a description of its own,
// never as "Unknown Value." and never as another fault's text.
TEST(DescribeSysException, EveryCodeTheHandlersProduceHasItsOwnText) {
    const uint32_t produced[] = {
        EXP_GUARD_PAGE,          EXP_DATATYPE_MISALIGNMENT, EXP_BREAKPOINT,
        EXP_SINGLE_STEP,         EXP_ACCESS_VIOLATION,      EXP_IN_PAGE_ERROR,
        EXP_ILLEGAL_INSTRUCTION, EXP_ARRAY_BOUNDS_EXCEEDED, EXP_FLT_DIVIDE_BY_ZERO,
        EXP_FLT_INEXACT_RESULT,  EXP_FLT_INVALID_OPERATION, EXP_FLT_OVERFLOW,
        EXP_FLT_UNDERFLOW,       EXP_INT_DIVIDE_BY_ZERO,    EXP_INT_OVERFLOW,
        EXP_PRIV_INSTRUCTION,    EXP_STACK_OVERFLOW,        EXP_PROGRAM_EXCEPTION,
    };
    std::map<std::string, uint32_t> seen;
    for (uint32_t code : produced) {
        const std::string text = str(DescribeSysException(make_record(code, 1, {})));
        // Only the first line is compared: the lines below show the code itself and would differ
        // for every entry.
        const std::string first = text.substr(0, text.find('\n'));
        EXPECT_NE(first, "Unknown Value.") << std::hex << code;
        EXPECT_FALSE(first.empty()) << std::hex << code;
        const auto [it, fresh] = seen.emplace(first, code);
        EXPECT_TRUE(fresh) << std::hex << code << " has the text of " << it->second;
    }
}

#if !defined(__SANITIZE_ADDRESS__)

namespace {

// Writes each delivered record as "level|category|text\n" to a file descriptor.
class FdSink : public ILogSink {
public:
    // The descriptor is borrowed and never closed here. Records go out with write directly, so
    // nothing waits in a buffer that a sudden end of the process would lose.
    explicit FdSink(int fd) : fd(fd) {}
    bool Write(int64_t, uint32_t level, const nbuffer& category, const nbuffer& text) override {
        std::string line = std::to_string(level) + "|" + str(category) + "|" + str(text) + "\n";
        return write(fd, line.data(), line.size()) == ssize_t(line.size());
    }
    void Flush() override {}

private:
    int fd;
};

// A sink whose delivery faults: the filter must not run twice.
class FaultingSink : public ILogSink {
public:
    bool Write(int64_t, uint32_t, const nbuffer&, const nbuffer&) override {
        *target = 1;
        return true;
    }
    void Flush() override {}
    // The pointer is itself volatile, so the compiler cannot assume it null and has to perform the
    // faulting store in Write.
    static inline int* volatile target = nullptr;
};

// volatile keeps the compiler from seeing the zero divisor and working out or dropping the
// division in advance.
volatile int zero = 0;
volatile int seven = 7; // 1 / x is folded into a comparison, so divide something else
volatile int keep_going = 1;

// Every call has to keep its 512-byte frame, because frame is volatile and read after the nested
// call returns; this also keeps the recursion from becoming a loop. keep_going hides from the
// compiler that it has no end.
int recurse(int depth) {
    volatile char frame[512];
    frame[0] = char(depth);
    if (keep_going)
        return recurse(depth + 1) + frame[0];
    return frame[0];
}

void throw_it() {
    throw std::runtime_error("nobody catches this");
}
void (*volatile thrower)() = &throw_it;
// An exception that reaches the noexcept boundary calls std::terminate. Without noexcept it would
// travel up into the test framework, which catches exceptions from test bodies. The volatile
// pointer hides the throw from the compiler.
void escape() noexcept {
    thrower();
}

void divide_by_zero() {
    volatile int r = seven / zero;
    (void)r;
}
void null_write() {
    volatile int* volatile p = nullptr;
    *p = 1;
}
void stack_overflow() {
    recurse(0);
}

// A runtime thread whose stack overflows: its own signal stack catches it.
void stack_overflow_in_thread() {
    struct Deep : TThread {
        uint32_t Run() override { return uint32_t(recurse(0)); }
    } t;
    t.Resume();
    // t lives on this stack, so the caller has to stay until the thread ends; returning early
    // could also let the child finish with 77 before the fault.
    t.WaitForEnd();
}

enum class LoggerKind { none, sync, async };

void install_logger(LoggerKind kind, int side_fd) {
    if (kind == LoggerKind::none)
        return;
    auto logger = std::make_shared<CLogger>(4);
    logger->AddSink(std::make_shared<FdSink>(side_fd));
    // 78 is neither the expected 255 nor the 77 of a body that returns, so a logger that could not
    // go asynchronous shows up as such.
    if (kind == LoggerKind::async && !logger->SetAsync(true, 16))
        _exit(78);
    SetLogger(logger);
}

struct FaultCase {
    const char* name;
    void (*fault)();
    const char* description;
    const char* parameters; // expected parameters line, or null when there is none
};

// Parameters are matched as the beginning of a line. The null write has a known second value, 0x0,
// but the stack overflow rows stop after 0x because the value there is not fixed.
const FaultCase FAULT_CASES[] = {
    {"integer division by zero", divide_by_zero,
     "The thread tried to divide an integer value by an integer divisor of zero.", nullptr},
    {"null-pointer write", null_write,
     "The thread tried to read from or write to a virtual address for which it does not have "
     "the appropriate access.",
     "  parameters = 0x1; 0x0"},
    {"stack overflow", stack_overflow, "The thread used up its stack.", "  parameters = 0x1; 0x"},
    {"stack overflow in a runtime thread", stack_overflow_in_thread,
     "The thread used up its stack.", "  parameters = 0x1; 0x"},
    {"escaped exception", escape, "Visual C++ Exception.", nullptr},
};

} // namespace

TEST(FatalPath, FaultsEndTheProcessWith255AndNoOutput) {
    for (const FaultCase& c : FAULT_CASES) {
        // In the asynchronous case the record has to be written out before the process ends, or
        // the side pipe stays empty.
        for (LoggerKind kind : {LoggerKind::none, LoggerKind::sync, LoggerKind::async}) {
            SCOPED_TRACE(std::string(c.name) + ", logger " + std::to_string(int(kind)));
            ChildOutcome o = RunInChild([&](int side) {
                install_logger(kind, side);
                c.fault();
            });
            // Dying by the signal itself does not count: exited_with wants a normal exit with this
            // status, and 77 would mean that the fault never ended the child.
            EXPECT_TRUE(o.exited_with(255)) << o.how();
            EXPECT_EQ(o.out, "");
            EXPECT_EQ(o.err, "");
            if (kind == LoggerKind::none) {
                EXPECT_EQ(o.side, "");
                continue;
            }
            std::string head = std::string("4|util.errhnd|unrecoverable underlaying error "
                                           "ocurred: ") +
                               c.description + "\n  exp. code  = 0x";
            EXPECT_EQ(o.side.rfind(head, 0), 0u) << o.side;
            EXPECT_NE(o.side.find("\n  pc address = "), std::string::npos) << o.side;
            if (c.parameters)
                EXPECT_NE(o.side.find(std::string("\n") + c.parameters), std::string::npos)
                    << o.side;
            else
                EXPECT_EQ(o.side.find("parameters"), std::string::npos) << o.side;
            // Each record ends with a newline, so a second one would show as a line starting with
            // 4|; the first stands at position 0 and does not match.
            EXPECT_EQ(o.side.find("\n4|"), std::string::npos) << "logged once: " << o.side;
        }
    }
}

// ThreadSanitizer takes a fault raised inside the handler for itself and ends the process by
// the signal.
#if !defined(__SANITIZE_THREAD__)
TEST(FatalPath, AFaultWhileHandlingTheFirstEndsTheProcessAtOnce) {
    ChildOutcome o = RunInChild([](int side) {
        auto logger = std::make_shared<CLogger>(4);
        logger->AddSink(std::make_shared<FdSink>(side));
        logger->AddSink(std::make_shared<FaultingSink>());
        // This third sink writes to the same pipe as the first. If delivery went on after the
        // faulting sink, or the second fault were logged as well, another record would appear
        // there.
        logger->AddSink(std::make_shared<FdSink>(side));
        SetLogger(logger);
        divide_by_zero();
    });
    EXPECT_TRUE(o.exited_with(255)) << o.how();
    EXPECT_EQ(o.out + o.err, "");
    // The first sink got the text; the faulting second one ended the process.
    EXPECT_EQ(o.side.rfind("4|util.errhnd|unrecoverable underlaying error ocurred: The thread "
                           "tried to divide",
                           0),
              0u)
        << o.side;
    EXPECT_EQ(o.side.find("\n4|"), std::string::npos) << o.side;
}
#endif

#endif // !__SANITIZE_ADDRESS__
