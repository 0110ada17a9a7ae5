// Code page numbers to ICU converters (or own tables), and one whole pass of either.
#include "textconv/codepage.h"
#include "textconv/icu_library.h"
#include "textconv/sbcstable.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace Vell::IMPL {

namespace {

struct IcuNameRow {
    int32_t codepage;
    const char* icu_name;
};

// Pages that ICU serves under neither "windows-N" nor "ibm-N".
const IcuNameRow ICU_NAMES[] = {
    {1200, "UTF-16LE"},         {1201, "UTF-16BE"},       {10017, "x-MacUkraine"},
    {20936, "GB2312"},          {28591, "ISO-8859-1"},    {50220, "ISO-2022-JP"},
    {50221, "x-windows-50221"}, {50222, "ISO-2022-JP-2"}, {50225, "ISO-2022-KR"},
    {50227, "ISO-2022-CN"},     {51932, "EUC-JP"},        {51936, "EUC-CN"},
    {51949, "EUC-KR"},          {51950, "EUC-TW"},        {52936, "HZ-GB-2312"},
};

UConverter* open_icu(int32_t codepage, UErrorCode& error) {
    for (const IcuNameRow& row : ICU_NAMES) {
        if (row.codepage == codepage) {
            error = U_ZERO_ERROR;
            return Icu().open(row.icu_name, &error);
        }
    }
    char name[32];
    for (const char* pattern : {"windows-%d", "ibm-%d"}) {
        std::snprintf(name, sizeof name, pattern, int(codepage));
        error = U_ZERO_ERROR;
        UConverter* converter = Icu().open(name, &error);
        if (converter && U_SUCCESS(error))
            return converter;
        if (converter)
            Icu().close(converter);
    }
    return nullptr;
}

constexpr int32_t HZ_PAGE = 52936;

// ICU's HZ writer opens every text with "~}", a return to ASCII from nothing (after the
// text's leading tildes, if any), writes a tilde met in GB mode as "~~" without leaving GB mode
// (where "~~" means nothing), and leaves a text that ends in GB mode there. Settled, a text
// starts and ends in ASCII mode and its tildes are written in ASCII mode. A counting pass keeps
// room for the closing "~}" and for the shifts around each of the input's `tildes`.
void settle_hz(char* out, uint32_t capacity, uint64_t tildes, CodePageResult& result) {
    if (!out) {
        result.produced += 2 + 4 * tildes;
        return;
    }
    if (result.full || result.error || result.invalid)
        return;
    uint64_t n = result.produced;
    if (n >= 2 && out[0] == '~' && out[1] == '}') {
        std::memmove(out, out + 2, size_t(n - 2));
        n -= 2;
    }
    // `gb`: ICU's mode; `ascii`: a tilde took the text out of GB mode where ICU stayed in it.
    // The bytes are copied out only from the first such tilde on; before it they stay in place.
    std::string settled;
    bool gb = false, ascii = false, copying = false;
    auto copy_from = [&](uint64_t i) {
        if (!copying)
            settled.assign(out, size_t(i));
        copying = true;
    };
    auto emit = [&](const char* p, uint64_t length) {
        if (copying)
            settled.append(p, size_t(length));
    };
    for (uint64_t i = 0; i < n;) {
        if (out[i] == '~' && i + 1 < n) {
            if (out[i + 1] == '{') {
                gb = true;
                ascii = false;
            } else if (out[i + 1] == '}') {
                // A return to ASCII mode in ASCII mode (ICU writes one after leading tildes).
                const bool redundant = !gb || ascii;
                gb = false;
                ascii = false;
                if (redundant) {
                    copy_from(i);
                    i += 2;
                    continue;
                }
            } else if (out[i + 1] == '~' && gb && !ascii) {
                copy_from(i);
                emit("~}", 2);
                ascii = true;
            }
            emit(out + i, 2);
            i += 2;
            continue;
        }
        const bool line_end = out[i] == '\n' || out[i] == '\r';
        const uint64_t length = gb && !line_end ? std::min<uint64_t>(2, n - i) : 1;
        if (gb && ascii && !line_end) {
            emit("~{", 2);
            ascii = false;
        }
        emit(out + i, length);
        i += length;
    }
    if (copying) {
        if (settled.size() > capacity) {
            result.full = true;
            return;
        }
        std::memcpy(out, settled.data(), settled.size());
        n = settled.size();
    }
    if (gb && !ascii) {
        if (n + 2 > capacity) {
            result.full = true;
            return;
        }
        out[n++] = '~';
        out[n++] = '}';
    }
    result.produced = n;
}

// Errors with which a strict ICU pass stops at data it cannot convert.
bool is_data_error(UErrorCode error) {
    return error == U_INVALID_CHAR_FOUND || error == U_TRUNCATED_CHAR_FOUND ||
           error == U_ILLEGAL_CHAR_FOUND || error == U_ILLEGAL_ESCAPE_SEQUENCE ||
           error == U_UNSUPPORTED_ESCAPE_SEQUENCE;
}

// ICU takes sizes as 32-bit numbers (at most 0x7FFFFFFF bytes and 0x3FFFFFFF units a call), so
// longer texts and rooms go through in pieces of these sizes, the converter's state carried from
// one piece to the next and flushed with the last.
constexpr size_t ICU_PIECE_BYTES = size_t(1) << 30;
constexpr size_t ICU_PIECE_UNITS = size_t(1) << 29;

template <class T> const T* piece_end(const T* from, const T* end, size_t most) {
    return from + std::min<size_t>(size_t(end - from), most);
}

CodePageResult icu_decode(UConverter* converter, const char* in, uint32_t n, char16_t* out,
                          uint32_t capacity, bool strict) {
    CodePageResult result;
    UErrorCode error = U_ZERO_ERROR;
    Icu().resetToUnicode(converter);
    Icu().setToUCallBack(converter, strict ? Icu().toUStop : Icu().toUSubstitute, nullptr, nullptr,
                         nullptr, &error);
    const char* source = in;
    const char* const end = in + n;
    UChar scratch[8192];
    UChar* const limit = out ? out + capacity : scratch + std::size(scratch);
    UChar* target = out ? out : scratch;
    for (;;) {
        UChar* const base = out ? target : scratch;
        target = base;
        const char* const stop = piece_end(source, end, ICU_PIECE_BYTES);
        const bool last = stop == end;
        UChar* const window = const_cast<UChar*>(piece_end<UChar>(base, limit, ICU_PIECE_UNITS));
        error = U_ZERO_ERROR;
        Icu().toUnicode(converter, &target, window, &source, stop, nullptr, last, &error);
        result.produced += uint64_t(target - base);
        if (error == U_BUFFER_OVERFLOW_ERROR && (!out || window != limit))
            continue;
        if (U_FAILURE(error) || last)
            break;
    }
    if (error == U_BUFFER_OVERFLOW_ERROR) {
        result.full = true;
    } else if (U_FAILURE(error)) {
        if (strict && is_data_error(error)) {
            char bad[32];
            int8_t length = sizeof bad;
            UErrorCode ignored = U_ZERO_ERROR;
            Icu().getInvalidChars(converter, bad, &length, &ignored);
            result.invalid = true;
            result.offset = uint32_t(source - in) - uint32_t(U_SUCCESS(ignored) ? length : 0);
        } else {
            result.error = error;
        }
    }
    return result;
}

CodePageResult icu_encode(UConverter* converter, const char16_t* in, uint32_t n, char* out,
                          uint32_t capacity, bool strict) {
    CodePageResult result;
    UErrorCode error = U_ZERO_ERROR;
    Icu().resetFromUnicode(converter);
    Icu().setFromUCallBack(converter, strict ? Icu().fromUStop : Icu().fromUSubstitute, nullptr,
                           nullptr, nullptr, &error);
    const UChar* source = in;
    const UChar* const end = in + n;
    char scratch[16384];
    char* const limit = out ? out + capacity : scratch + sizeof scratch;
    char* target = out ? out : scratch;
    for (;;) {
        char* const base = out ? target : scratch;
        target = base;
        const UChar* const stop = piece_end(source, end, ICU_PIECE_UNITS);
        const bool last = stop == end;
        char* const window = const_cast<char*>(piece_end<char>(base, limit, ICU_PIECE_BYTES));
        error = U_ZERO_ERROR;
        Icu().fromUnicode(converter, &target, window, &source, stop, nullptr, last, &error);
        result.produced += uint64_t(target - base);
        if (error == U_BUFFER_OVERFLOW_ERROR && (!out || window != limit))
            continue;
        if (U_FAILURE(error) || last)
            break;
    }
    if (error == U_BUFFER_OVERFLOW_ERROR) {
        result.full = true;
    } else if (U_FAILURE(error)) {
        if (strict && is_data_error(error)) {
            UChar bad[8];
            int8_t length = std::size(bad);
            UErrorCode ignored = U_ZERO_ERROR;
            Icu().getInvalidUChars(converter, bad, &length, &ignored);
            result.invalid = true;
            result.offset = uint32_t(source - in) - uint32_t(U_SUCCESS(ignored) ? length : 0);
        } else {
            result.error = error;
        }
    }
    return result;
}

// ICU reports for every unit written the source index of the character it comes from; a unit
// that continues the character of the unit before it (same index, or carried over from the
// previous call: -1) is no boundary.
bool icu_offsets(UConverter* converter, const char* in, uint32_t n,
                 std::vector<uint32_t>& positions) {
    UErrorCode error = U_ZERO_ERROR;
    Icu().resetToUnicode(converter);
    Icu().setToUCallBack(converter, Icu().toUSubstitute, nullptr, nullptr, nullptr, &error);
    const char* source = in;
    const char* end = in + n;
    UChar units[2048];
    int32_t offsets[2048];
    uint64_t produced = 0;
    int64_t previous = -2; // byte offset of the last unit written (-1: not known)
    size_t next = 0;
    do {
        const char* start = source;
        UChar* target = units;
        error = U_ZERO_ERROR;
        Icu().toUnicode(converter, &target, units + std::size(units), &source, end, offsets, true,
                        &error);
        const uint32_t count = uint32_t(target - units);
        const int64_t base = start - in;
        auto absolute = [&](uint32_t k) { return offsets[k] < 0 ? -1 : base + offsets[k]; };
        for (; next < positions.size() && positions[next] < produced + count; ++next) {
            const uint32_t k = uint32_t(positions[next] - produced);
            const int64_t at = absolute(k);
            if (at < 0 || at == (k ? absolute(k - 1) : previous))
                return false;
            positions[next] = uint32_t(at);
        }
        if (count)
            previous = absolute(count - 1);
        produced += count;
    } while (error == U_BUFFER_OVERFLOW_ERROR);
    if (U_FAILURE(error))
        return false;
    for (; next < positions.size(); ++next) {
        if (positions[next] != produced)
            return false;
        positions[next] = n;
    }
    return true;
}

// Own tables substitute as ICU's single-byte converters do for Macintosh pages.
constexpr char16_t DECODE_SUBSTITUTE = 0xFFFD;
constexpr char ENCODE_SUBSTITUTE = 0x3F;

CodePageResult table_decode(const SingleByteTable& table, const char* in, uint32_t n, char16_t* out,
                            bool strict) {
    CodePageResult result;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t byte = uint8_t(in[i]);
        char16_t unit = byte < 0x80 ? char16_t(byte) : table.decode[byte - 0x80];
        if (byte >= 0x80 && unit == 0) {
            if (strict) {
                result.invalid = true;
                result.offset = i;
                return result;
            }
            unit = DECODE_SUBSTITUTE;
        }
        if (out)
            out[result.produced] = unit;
        ++result.produced;
    }
    return result;
}

CodePageResult table_encode(const SingleByteTable& table, const char16_t* in, uint32_t n, char* out,
                            bool strict) {
    CodePageResult result;
    const SingleBytePair* first = table.encode;
    const SingleBytePair* last = table.encode + table.encode_count;
    for (uint32_t i = 0; i < n; ++i) {
        const char16_t unit = in[i];
        char byte;
        if (unit < 0x80) {
            byte = char(unit);
        } else {
            const SingleBytePair* found = std::lower_bound(
                first, last, unit, [](const SingleBytePair& p, char16_t u) { return p.unit < u; });
            if (found != last && found->unit == unit) {
                byte = char(found->byte);
            } else {
                if (strict) {
                    result.invalid = true;
                    result.offset = i;
                    return result;
                }
                // A surrogate pair is one character and gets one substitute.
                if ((unit & 0xFC00) == 0xD800 && i + 1 < n && (in[i + 1] & 0xFC00) == 0xDC00)
                    ++i;
                byte = ENCODE_SUBSTITUTE;
            }
        }
        if (out)
            out[result.produced] = byte;
        ++result.produced;
    }
    return result;
}

} // namespace

const char* CodePageErrorName(int32_t error) {
    return Icu().errorName(UErrorCode(error));
}

CodePageSession::CodePageSession(int32_t codepage) : hz(codepage == HZ_PAGE) {
    table = FindSingleByteTable(codepage);
    if (table)
        return;
    UErrorCode error = U_ZERO_ERROR;
    converter = open_icu(codepage, error);
    if (!converter)
        open_error = U_FAILURE(error) ? int32_t(error) : int32_t(U_FILE_ACCESS_ERROR);
}

CodePageSession::~CodePageSession() {
    if (converter)
        Icu().close(converter);
}

CodePageResult CodePageSession::Decode(const char* in, uint32_t n, char16_t* out, uint32_t capacity,
                                       bool strict) {
    if (table)
        return table_decode(*table, in, n, out, strict);
    if (!converter) {
        CodePageResult result;
        result.error = open_error;
        return result;
    }
    return icu_decode(converter, in, n, out, capacity, strict);
}

bool CodePageSession::MapUnitsToBytes(const char* in, uint32_t n, std::vector<UnitRange>& ranges) {
    if (table) // one unit per byte
        return ranges.empty() || ranges.back().to <= n;
    if (!converter)
        return false;
    std::vector<uint32_t> positions;
    positions.reserve(ranges.size() * 2);
    for (const UnitRange& r : ranges) {
        positions.push_back(r.from);
        positions.push_back(r.to);
    }
    if (!icu_offsets(converter, in, n, positions))
        return false;
    for (size_t i = 0; i < ranges.size(); ++i)
        ranges[i] = UnitRange{positions[2 * i], positions[2 * i + 1]};
    return true;
}

CodePageResult CodePageSession::Encode(const char16_t* in, uint32_t n, char* out, uint32_t capacity,
                                       bool strict) {
    if (table)
        return table_encode(*table, in, n, out, strict);
    if (!converter) {
        CodePageResult result;
        result.error = open_error;
        return result;
    }
    CodePageResult result = icu_encode(converter, in, n, out, capacity, strict);
    if (hz)
        settle_hz(out, capacity, uint64_t(std::count(in, in + n, u'~')), result);
    return result;
}

} // namespace Vell::IMPL
