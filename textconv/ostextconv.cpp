// COSTextConv through the code-page service, by the converters' one fill loop (a pass into
// room guessed from the input; a measuring pass and an exact one only when the guess is short);
// valid UTF-8 takes the hand-written path.
#include "textconv/ostextconv.h"

#include "textconv/codepage.h"
#include "textconv/convmsg.h"
#include "textconv/fill_loop.h"
#include "textconv/utf8fast.h"

#include "runtime/text.h"

namespace Vell {

namespace {

// Compared in IsStrictUtf8, Decode and Encode; MapUnitsToBytes has no shortcut for it and opens a
// session for this page too.
constexpr int32_t UTF8_PAGE = 65001;

const char MBTOWC_TITLE[] =
    "COSTextConv::MBtoWC - failed converting multibyte string to unicode one\n";
const char WCTOMB_TITLE[] =
    "COSTextConv::WCtoMB - failed converting unicode string to multibyte one\n";

// The page is printed unsigned, so a negative one, which "CP-1" yields, shows as 4294967295. An
// error of 0 means the fill loop gave up without a library error to report.
[[noreturn]] void throw_failure(const char* title, int32_t codepage, int32_t error) {
    nbuffer message(title);
    AppendLine(message, "  code page    = ", uint32_t(codepage));
    AppendLine(message, "  sys err num  = ", uint32_t(error));
    message += "  sys err desc = ";
    message += IMPL::CodePageErrorName(error);
    throw ostxtconvExp(4, message);
}

// The encoding shown is the first registered name for the page, not necessarily the one the
// converter was made from: TIS-620 has page 874 and is reported as ANSI-Thai.
[[noreturn]] void throw_undecodable(int32_t codepage, uint32_t offset) {
    nbuffer message("COSTextConv::MBtoWCStrict - invalid multibyte sequence in the input\n");
    AppendLine(message, "  code page    = ", uint32_t(codepage));
    AppendLine(message, "  encoding     = ", TTextConv::CPToEnc(codepage));
    message += "  byte offset  = ";
    AppendUInt(message, offset);
    throw decodeExp(6, message);
}

// `pos` counts UTF-16 units of `in`, not bytes, and also picks the character that is named.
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

// The caller owns the new converter. This object's own page plays no part, and an unregistered
// name throws from EncToCP.
TTextConv* COSTextConv::NewByName(const nbuffer& name) const {
    return new COSTextConv(name);
}

TTextConv* COSTextConv::NewByCP(int32_t page) const {
    return new COSTextConv(page);
}

TTextConv* COSTextConv::Clone() const {
    return new COSTextConv(codepage);
}

bool COSTextConv::IsStrictUtf8() const noexcept {
    return codepage == UTF8_PAGE;
}

// False means only "not known": every page but 65001 gets it, even for valid text.
bool COSTextConv::SurelyDecodes(const nbuffer& in) {
    return IsStrictUtf8() && IsValidUtf8(in);
}

void COSTextConv::Decode(wbuffer& out, const nbuffer& in, bool strict) {
    // Returns before a session is opened, so empty input succeeds even on an unknown code page.
    if (in.empty()) {
        out.clear();
        return;
    }
    // When the fast path declines, the whole input goes to the session, which applies `strict` and
    // finds the offset of a bad sequence.
    if (codepage == UTF8_PAGE && IMPL::DecodeUtf8(out, in))
        return;
    // Local to the call: a session kept in the object would be shared by threads converting at
    // once.
    IMPL::CodePageSession session(codepage);
    // Nearly every page gives at most one unit per byte: that much room, whose untouched tail
    // costs no memory, is tried first.
    auto pass = [&](char16_t* to, uint64_t room) {
        // The fill loop may run this again with other room, so each pass hands over the whole
        // input.
        const IMPL::CodePageResult r =
            session.Decode(in.data(), in.size(), to, uint32_t(room), strict);
        // Tested before `error`, so that a strict refusal is reported as decodeExp with its
        // offset, not as a general failure.
        if (r.invalid)
            throw_undecodable(codepage, r.offset);
        if (r.error)
            throw_failure(MBTOWC_TITLE, codepage, r.error);
        return IMPL::PassFill{r.produced, r.full};
    };
    IMPL::FillConverted(out, in.size(), "COSTextConv::MBtoWC - failed allocating memory", pass,
                        [&] { throw_failure(MBTOWC_TITLE, codepage, 0); });
}

void COSTextConv::Encode(nbuffer& out, const wbuffer& in, bool strict) {
    if (in.empty()) {
        out.clear();
        return;
    }
    if (codepage == UTF8_PAGE && IMPL::EncodeUtf8(out, in))
        return;
    IMPL::CodePageSession session(codepage);
    // Two bytes per unit hold nearly every page.
    auto pass = [&](char* to, uint64_t room) {
        const IMPL::CodePageResult r =
            session.Encode(in.data(), in.size(), to, uint32_t(room), strict);
        if (r.invalid)
            throw_unencodable(codepage, in, r.offset);
        if (r.error)
            throw_failure(WCTOMB_TITLE, codepage, r.error);
        return IMPL::PassFill{r.produced, r.full};
    };
    // Widened before doubling, since 3,000,000,000 units would wrap in 32 bits. Twenty GB18030
    // characters of four bytes need 80 bytes against a guess of 56, and so take the further
    // passes.
    IMPL::FillConverted(out, uint64_t(in.size()) * 2 + 16,
                        "COSTextConv::WCtoMB - failed allocating memory", pass,
                        [&] { throw_failure(WCTOMB_TITLE, codepage, 0); });
}

// `ranges` is read as well as written: with empty input it must be empty or end at unit 0.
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

// Throws decodeExp code 6 at a bad sequence, where MBtoWC passes `strict` as false.
void COSTextConv::MBtoWCStrict(wbuffer& out, const nbuffer& in) {
    Decode(out, in, true);
}

void COSTextConv::WCtoMBStrict(nbuffer& out, const wbuffer& in) {
    Encode(out, in, true);
}

} // namespace Vell
