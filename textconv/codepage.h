// The code-page service behind COSTextConv: whole-text conversion for one Windows code page
// number, through ICU's converters or the project's own single-byte tables.
//
// A number that neither serves opens without complaint and reports its error at the first
// pass, so a converter for it can be made and fails only when it converts. Each pass starts
// from a fresh converter state and flushes at the end, so stateful encodings come out whole;
// texts and rooms beyond ICU's 32-bit sizes go through it in pieces.
// Internal to textconv/: other folders convert through TTextConv.
#pragma once

#include "textconv/textconv.h"

#include <cstdint>
#include <vector>

struct UConverter;

namespace Vell::IMPL {

struct SingleByteTable;

// How one pass ended.
struct CodePageResult {
    uint64_t produced = 0; // units (decoding) or bytes (encoding) written, or counted
    int32_t error = 0;     // 0, or the service's error number
    bool invalid = false;  // a strict pass stopped at data that cannot be converted
    bool full = false;     // the pass stopped because `out` was too small
    uint32_t offset = 0;   // then: its byte offset (decoding) or unit position (encoding)
};

// The service's name for one of its error numbers.
const char* CodePageErrorName(int32_t error);

// One open code page; used by one thread at a time.
class CodePageSession {
public:
    // Throws dlllExp when the code page needs ICU and ICU cannot be loaded.
    explicit CodePageSession(int32_t codepage);
    ~CodePageSession();
    CodePageSession(const CodePageSession&) = delete;
    CodePageSession& operator=(const CodePageSession&) = delete;

    // 0 when the code page is served, else the error number that every pass reports.
    int32_t OpenError() const noexcept { return open_error; }

    // Converts all `n` units of `in` into `out`, which has room for `capacity` units (at least
    // `n`); a null `out` only counts. Strict passes stop at the first undecodable byte sequence or
    // unencodable character; the others substitute.
    CodePageResult Decode(const char* in, uint32_t n, char16_t* out, uint32_t capacity,
                          bool strict);
    CodePageResult Encode(const char16_t* in, uint32_t n, char* out, uint32_t capacity,
                          bool strict);

    // Byte ranges of unit ranges of Decode(in, n, ..., false): as TTextConv::MapUnitsToBytes
    // (an end is where the next unit begins).
    bool MapUnitsToBytes(const char* in, uint32_t n, std::vector<UnitRange>& ranges);

private:
    UConverter* converter = nullptr;
    const SingleByteTable* table = nullptr;
    int32_t open_error = 0;
    bool hz = false;
};

} // namespace Vell::IMPL
