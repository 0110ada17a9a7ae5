// Number formatting, errno descriptions, printf-style appending and hex dumps.
#include "runtime/text.h"

#include <cstdio>
#include <cstring>

namespace Vell {

namespace {

// Builds message text by appending to narrow buffers. Whole numbers of either width end in one
// digit loop, and printf-style output ends in AppendFormatV, which prints straight into the grown
// tail of the buffer. The line helpers join labels and values from these, and AppendSysError
// closes a message with the error number and its description. Nothing is kept between calls.
const char DIGITS[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

void append_digits(nbuffer& out, uint64_t value, uint32_t base) {
    if (base < 2 || base > 36) {
        out.push_back('0');
        return;
    }
    // 64 digits are the longest case, a 64-bit value in base 2.
    char tmp[65];
    int n = 0;
    // Runs once even for zero, so 0 gives "0". Digits are stored lowest first and read back in
    // reverse: 10 in base 2 is stored as 0, 1, 0, 1 and comes out as 1010.
    do {
        tmp[n++] = DIGITS[value % base];
        value /= base;
    } while (value);
    while (n > 0)
        out.push_back(tmp[--n]);
}

} // namespace

nbuffer SysErrorText(int error_code) {
    char text[1025];
    text[0] = 0;
    const char* desc = strerror_r(error_code, text, sizeof text - 1);
    nbuffer out;
    // strerror_r answers a number it does not know with "Unknown error" and the number; that
    // counts as no description and leaves the result empty.
    if (desc && std::strncmp(desc, "Unknown error", 13) != 0)
        out.append(desc);
    return out;
}

void AppendUInt(nbuffer& out, uint32_t value, uint32_t base) {
    append_digits(out, value, base);
}

void AppendInt(nbuffer& out, int32_t value, uint32_t base) {
    // Negating in unsigned arithmetic also covers the lowest value: -2147483648 gives 2147483648,
    // where negating the int32_t itself would overflow.
    uint32_t magnitude = value < 0 ? 0u - uint32_t(value) : uint32_t(value);
    if (value < 0 && base == 10)
        out.push_back('-');
    append_digits(out, magnitude, base);
}

nbuffer UInt64ToText(uint64_t value, uint32_t base) {
    nbuffer out;
    append_digits(out, value, base);
    return out;
}

void AppendFormatV(nbuffer& out, uint32_t limit, const char* format, va_list args) {
    if (limit == 0)
        return;
    uint32_t start = out.size();
    out.grow(start + limit + 1);
    int n = std::vsnprintf(out.data() + start, limit, format, args);
    if (n < 0)
        n = 0;
    // vsnprintf returns the length of the uncut text, so it is clamped: with limit 8, a
    // 20-character text gives n = 20 but 7 characters are kept, the eighth place having gone to
    // the closing NUL.
    uint32_t written = std::min<uint32_t>(uint32_t(n), limit - 1);
    out.set_size(start + written);
}

void AppendFormat(nbuffer& out, uint32_t limit, const char* format, ...) {
    va_list args;
    va_start(args, format);
    AppendFormatV(out, limit, format, args);
    va_end(args);
}

nbuffer FormatText(uint32_t limit, const char* format, ...) {
    nbuffer out;
    va_list args;
    va_start(args, format);
    AppendFormatV(out, limit, format, args);
    va_end(args);
    return out;
}

nbuffer HexDump(const bbuffer& bytes, const nbuffer& separator, bool upper_case) {
    const char* digits = upper_case ? "0123456789ABCDEF" : "0123456789abcdef";
    nbuffer out;
    for (uint32_t i = 0; i < bytes.size(); ++i) {
        if (i)
            out.append(separator);
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 15]);
    }
    return out;
}

nbuffer BoolText(bool flag) {
    return nbuffer(flag ? "true" : "false");
}

void AppendLine(nbuffer& out, const char* label, const nbuffer& value) {
    out.append(label);
    out.append(value);
    out.push_back('\n');
}

void AppendLine(nbuffer& out, const char* label, uint32_t value) {
    out.append(label);
    AppendUInt(out, value);
    out.push_back('\n');
}

void AppendSysError(nbuffer& out, const char* code_label, const char* desc_label, int errno_value) {
    nbuffer desc = SysErrorText(errno_value);
    AppendLine(out, code_label, uint32_t(errno_value));
    out.append(desc_label);
    out.append(desc);
}

} // namespace Vell
