// The exception tree of qln's runtime: every failure the runtime detects is one of these.
//
// An exception carries a multi-line message (title line, then aligned "label = value" lines,
// built with the helpers of text.h) and a code that numbers the failing operation. Derived
// classes add nothing: they exist to be caught by type. Thrown by value, caught by reference;
// a copy shares the message's storage.
#pragma once

#include "runtime/buffer.h"

#include <cstdint>

namespace Vell {

class vlExp {
public:
    vlExp(uint32_t code, const nbuffer& message) : message(message), code(code) {}
    vlExp(const vlExp&) = default;
    vlExp& operator=(const vlExp&) = default;
    virtual ~vlExp() = default;

    nbuffer GetText() const { return message; }
    uint32_t GetCode() const noexcept { return code; }

private:
    nbuffer message;
    uint32_t code;
};

class utilExp : public vlExp {
public:
    using vlExp::vlExp;
};

#define VELL_EXCEPTION(name, base)                                                                 \
    struct name : base {                                                                           \
        using base::base;                                                                          \
    }

VELL_EXCEPTION(ioExp, utilExp);
VELL_EXCEPTION(dirExp, ioExp);
VELL_EXCEPTION(fileExp, ioExp);
VELL_EXCEPTION(sysfileExp, fileExp);
VELL_EXCEPTION(syssrvExp, utilExp);
VELL_EXCEPTION(tlsExp, syssrvExp);
VELL_EXCEPTION(tconvExp, syssrvExp);
VELL_EXCEPTION(ostxtconvExp, tconvExp);
VELL_EXCEPTION(libiconvExp, tconvExp);
// Input bytes that are not valid in the input encoding, or text the output encoding cannot
// hold: the one input is refused and the run goes on (the strict conversions throw these).
VELL_EXCEPTION(decodeExp, tconvExp);
VELL_EXCEPTION(encodeExp, tconvExp);
VELL_EXCEPTION(dlllExp, syssrvExp);
VELL_EXCEPTION(threadExp, syssrvExp);
VELL_EXCEPTION(syncExp, utilExp);
VELL_EXCEPTION(mutexExp, syncExp);
VELL_EXCEPTION(eventExp, syncExp);
VELL_EXCEPTION(semExp, syncExp);

#undef VELL_EXCEPTION

} // namespace Vell
