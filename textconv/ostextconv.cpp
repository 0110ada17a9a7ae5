// COSTextConv through the code-page service: one pass into room guessed from the input, a
// measuring pass and an exact reservation only when the guess is short; valid UTF-8 takes the
// hand-written path.
#include "textconv/ostextconv.h"

#include "textconv/codepage.h"
#include "textconv/convmsg.h"
#include "textconv/utf8fast.h"

#include "runtime/text.h"

namespace Vell {

namespace {

constexpr int32_t UTF8_PAGE = 65001;
// Most units a wide (narrow) output may have, with room for the terminator.
constexpr uint64_t WIDE_ROOM = 0x7FFFFFF0u;
constexpr uint64_t NARROW_ROOM = 0xFFFFFFF0u;
// Inputs below this size try a single pass into a buffer sized by a guess.
constexpr uint32_t GUESS_LIMIT = 0x7FFFFFE0u;

const char MBTOWC_TITLE[] =
    "COSTextConv::MBtoWC - failed converting multibyte string to unicode one\n";
const char WCTOMB_TITLE[] =
    "COSTextConv::WCtoMB - failed converting unicode string to multibyte one\n";

[[noreturn]] void throw_failure(const char* title, int32_t codepage, int32_t error) {
    nbuffer message(title);
    AppendLine(message, "  code page    = ", uint32_t(codepage));
    AppendLine(message, "  sys err num  = ", uint32_t(error));
    message += "  sys err desc = ";
    message += IMPL::CodePageErrorName(error);
    throw ostxtconvExp(4, message);
}

[[noreturn]] void throw_undecodable(int32_t codepage, uint32_t offset) {
    nbuffer message("COSTextConv::MBtoWCStrict - invalid multibyte sequence in the input\n");
    AppendLine(message, "  code page    = ", uint32_t(codepage));
    AppendLine(message, "  encoding     = ", TTextConv::CPToEnc(codepage));
    message += "  byte offset  = ";
    AppendUInt(message, offset);
    throw decodeExp(6, message);
}

[[noreturn]] void throw_unencodable(int32_t codepage, const wbuffer& in, uint32_t pos) {
    nbuffer message(
        "COSTextConv::WCtoMBStrict - character not representable in the output encoding\n");
    AppendLine(message, "  code page    = ", uint32_t(codepage));
    AppendLine(message, "  encoding     = ", TTextConv::CPToEnc(codepage));
    AppendLine(message, "  position     = ", pos);
    message += "  character    = ";
    message += IMPL::CharacterName(in, pos);
    throw encodeExp(7, message);
}

} // namespace

TTextConv* COSTextConv::NewByName(const nbuffer& name) const {
    return new COSTextConv(name);
}

TTextConv* COSTextConv::NewByCP(int32_t page) const {
    return new COSTextConv(page);
}

TTextConv* COSTextConv::Clone() const {
    return new COSTextConv(codepage);
}

void COSTextConv::Decode(wbuffer& out, const nbuffer& in, bool strict) {
    if (in.empty()) {
        out.clear();
        return;
    }
    if (codepage == UTF8_PAGE && IMPL::DecodeUtf8(out, in))
        return;
    IMPL::CodePageSession session(codepage);
    // Nearly every page gives at most one unit per byte: one pass into that much room, whose
    // untouched tail costs no memory, and a measured pass only when it does not fit.
    if (in.size() < GUESS_LIMIT) {
        out.reserve(in.size() + 2);
        IMPL::CodePageResult done =
            session.Decode(in.data(), in.size(), out.data(), in.size() + 1, strict);
        if (done.invalid)
            throw_undecodable(codepage, done.offset);
        if (done.error)
            throw_failure(MBTOWC_TITLE, codepage, done.error);
        if (!done.full) {
            out.set_size(uint32_t(done.produced));
            return;
        }
    }
    IMPL::CodePageResult measured = session.Decode(in.data(), in.size(), nullptr, 0, strict);
    if (measured.invalid)
        throw_undecodable(codepage, measured.offset);
    if (measured.error)
        throw_failure(MBTOWC_TITLE, codepage, measured.error);
    if (measured.produced > WIDE_ROOM)
        throw buffer_bad_alloc("COSTextConv::MBtoWC - failed allocating memory");
    const uint32_t n = uint32_t(measured.produced);
    out.reserve(n + 2);
    IMPL::CodePageResult done = session.Decode(in.data(), in.size(), out.data(), n + 1, strict);
    if (done.error || done.invalid || done.full)
        throw_failure(MBTOWC_TITLE, codepage, done.error);
    out.set_size(uint32_t(done.produced));
}

void COSTextConv::Encode(nbuffer& out, const wbuffer& in, bool strict) {
    if (in.empty()) {
        out.clear();
        return;
    }
    if (codepage == UTF8_PAGE && IMPL::EncodeUtf8(out, in))
        return;
    IMPL::CodePageSession session(codepage);
    // Two bytes per unit hold nearly every page; measure only when they do not.
    if (in.size() < GUESS_LIMIT) {
        const uint32_t guess = in.size() * 2 + 16;
        out.reserve(guess + 1);
        IMPL::CodePageResult done = session.Encode(in.data(), in.size(), out.data(), guess, strict);
        if (done.invalid)
            throw_unencodable(codepage, in, done.offset);
        if (done.error)
            throw_failure(WCTOMB_TITLE, codepage, done.error);
        if (!done.full) {
            out.set_size(uint32_t(done.produced));
            return;
        }
    }
    IMPL::CodePageResult measured = session.Encode(in.data(), in.size(), nullptr, 0, strict);
    if (measured.invalid)
        throw_unencodable(codepage, in, measured.offset);
    if (measured.error)
        throw_failure(WCTOMB_TITLE, codepage, measured.error);
    if (measured.produced > NARROW_ROOM)
        throw buffer_bad_alloc("COSTextConv::WCtoMB - failed allocating memory");
    const uint32_t n = uint32_t(measured.produced);
    out.reserve(n + 2);
    IMPL::CodePageResult done = session.Encode(in.data(), in.size(), out.data(), n + 1, strict);
    if (done.error || done.invalid || done.full)
        throw_failure(WCTOMB_TITLE, codepage, done.error);
    out.set_size(uint32_t(done.produced));
}

bool COSTextConv::MapUnitsToBytes(const nbuffer& in, std::vector<UnitRange>& ranges) {
    if (in.empty())
        return ranges.empty() || ranges.back().to == 0;
    IMPL::CodePageSession session(codepage);
    return session.MapUnitsToBytes(in.data(), in.size(), ranges);
}

void COSTextConv::MBtoWC(wbuffer& out, const nbuffer& in) {
    Decode(out, in, false);
}

wbuffer COSTextConv::MBtoWC(const nbuffer& in) {
    wbuffer out;
    Decode(out, in, false);
    return out;
}

void COSTextConv::WCtoMB(nbuffer& out, const wbuffer& in) {
    Encode(out, in, false);
}

nbuffer COSTextConv::WCtoMB(const wbuffer& in) {
    nbuffer out;
    Encode(out, in, false);
    return out;
}

void COSTextConv::MBtoWCStrict(wbuffer& out, const nbuffer& in) {
    Decode(out, in, true);
}

void COSTextConv::WCtoMBStrict(nbuffer& out, const wbuffer& in) {
    Encode(out, in, true);
}

} // namespace Vell
