// Text helpers with which every thrower builds its message, and a few formatters. AppendInt
// and HexDump complete the error model's set; no message of qln needs them today.
//
// All append to or return narrow text. SysErrorText reads the description of an errno value
// (Linux descriptions end without a line feed). A message is built as
//   nbuffer m = "CSysFile::Open - error open file\n";
//   AppendLine(m, "  file name  = ", name); ...
#pragma once

#include "runtime/buffer.h"

#include <cstdarg>
#include <cstdint>

namespace Vell {

// The system's description of an error number; empty when the system has none.
nbuffer SysErrorText(int error_code);

// Unsigned value in base 2..36 (digits 0-9 then A-Z), no leading zeros; a bad base appends "0".
void AppendUInt(nbuffer& out, uint32_t value, uint32_t base = 10);
// Signed value: "-" before a negative value in base 10 only; other bases show the magnitude.
void AppendInt(nbuffer& out, int32_t value, uint32_t base = 10);
// A 64-bit unsigned value in base 2..36; a bad base gives "0".
nbuffer UInt64ToText(uint64_t value, uint32_t base = 10);
// printf-style text of fewer than `limit` characters, appended (longer output is cut).
void AppendFormat(nbuffer& out, uint32_t limit, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void AppendFormatV(nbuffer& out, uint32_t limit, const char* format, va_list args);
nbuffer FormatText(uint32_t limit, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Two hex digits per byte, `separator` between bytes and not after the last.
nbuffer HexDump(const bbuffer& bytes, const nbuffer& separator, bool upper_case);
// "true" or "false".
nbuffer BoolText(bool flag);

// One message line: label (already padded, with its " = "), value, "\n".
void AppendLine(nbuffer& out, const char* label, const nbuffer& value);
void AppendLine(nbuffer& out, const char* label, uint32_t value);
// The two closing lines of a message: the error number, then its description with no line
// feed after it. `errno_value` is the error read before the message was started.
void AppendSysError(nbuffer& out, const char* code_label, const char* desc_label, int errno_value);

} // namespace Vell
