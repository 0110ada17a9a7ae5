// CTextLibIConv on glibc iconv: name resolution, and passes that reset, convert and flush, run
// by the converters' one fill loop (room guessed from the input; a measuring pass and an exact
// one only when the guess is short), with hand-written lanes in front for UTF-8 and the
// double-byte encodings.
#include "textconv/iconvconv.h"

#include "textconv/convmsg.h"
#include "textconv/dbcs_table.h"
#include "textconv/fill_loop.h"
#include "textconv/utf8fast.h"

#include "runtime/text.h"

#include <cerrno>
#include <exception>

namespace Vell {

namespace {

const char WIDE_NAME[] = "UTF-16LE";
const char IGNORE_SUFFIX[] = "//IGNORE";

struct AliasRow {
    const char* registry_name;
    const char* iconv_name;
};

// Registry names that glibc knows under another spelling, or whose glibc namesake is a
// different table (glibc's "KOI8" lacks Ё, ё and Ъ; the registry means KOI8-R). "MacIceland"
// is left out on purpose: glibc's MAC-IS is not Apple's Icelandic page (0xA0 is † there, not
// Ý), so the name goes on to the code-page service's own table.
const AliasRow ALIASES[] = {
    {"BIG5-HKSCS:1999", "BIG5-HKSCS"},
    {"BIG5-HKSCS:2001", "BIG5-HKSCS"},
    {"BIG5-HKSCS:2004", "BIG5-HKSCS"},
    {"ISO-646", "ISO646-US"},
    {"KOI8", "KOI8-R"},
    {"KSC", "UHC"},
    {"MacCentralEurope", "MAC-CENTRALEUROPE"},
    {"MacRoman", "MACINTOSH"},
    {"MacUkraine", "MAC-UK"},
};

// Names whose glibc decoder fails on valid text: it refuses a new G1 designation while shifted
// out, which its own encoder writes for text that mixes GB 2312 and CNS characters. The
// code-page service (ICU) serves them instead.
const char* const UNSERVED[] = {"ISO-2022-CN", "ISO-2022-CN-EXT"};

bool is_unserved(const nbuffer& name) {
    for (const char* unserved : UNSERVED)
        if (equals_nocase(name, nbuffer(unserved)))
            return true;
    return false;
}

nbuffer iconv_name(const nbuffer& name) {
    for (const AliasRow& row : ALIASES)
        if (equals_nocase(name, nbuffer(row.registry_name)))
            return nbuffer(row.iconv_name);
    return name;
}

nbuffer cp_name(int32_t codepage) {
    nbuffer out("CP");
    AppendUInt(out, uint32_t(codepage));
    return out;
}

iconv_t open_decoder(const nbuffer& name) {
    if (is_unserved(name))
        return iconv_t(-1);
    return iconv_open(concat(nbuffer(WIDE_NAME), nbuffer(IGNORE_SUFFIX)).c_str(), name.c_str());
}

iconv_t open_encoder(const nbuffer& name) {
    return iconv_open(concat(name, nbuffer(IGNORE_SUFFIX)).c_str(), WIDE_NAME);
}

bool is_open(iconv_t descriptor) {
    return descriptor != iconv_t(-1);
}

// glibc's UTF-16/UTF-32 family without a byte order in the name detects the order from a mark
// and writes a mark once per descriptor, and a reset keeps both: every pass then needs a fresh
// descriptor, or one input's order (or mark) would carry over to the next.
bool remembers_byte_order(const nbuffer& name) {
    static const char* const FAMILY[] = {"UTF16", "UTF32", "UCS4", "UNICODE", "WCHART"};
    nbuffer key;
    for (uint32_t i = 0; i < name.size() && name[i] != '/'; ++i)
        if (name[i] != '-' && name[i] != '_')
            key.push_back(name[i] >= 'a' && name[i] <= 'z' ? char(name[i] - 'a' + 'A') : name[i]);
    for (const char* member : FAMILY)
        if (key == wrap(member))
            return true;
    return false;
}

// Replaces `slot` by a fresh descriptor from `open` (the old one is closed first).
template <class Open> void renew(iconv_t& slot, Open open) {
    if (is_open(slot))
        iconv_close(slot);
    slot = open();
}

[[noreturn]] void throw_init_failure(const nbuffer& name, const int32_t* codepage) {
    nbuffer message("CTextLibIConv::CTextLibIConv - failed init encoding convertion\n");
    if (codepage)
        AppendLine(message, "  code page     = ", uint32_t(*codepage));
    message += "  encoding name = ";
    message += name;
    throw libiconvExp(3, message);
}

[[noreturn]] void throw_conversion_failure(bool decoding) {
    throw libiconvExp(
        4,
        nbuffer(
            decoding
                ? "CTextLibIConv::MBtoWC - failed converting multibytes string to unicode one\n"
                : "CTextLibIConv::WCtoMB - failed converting unicode string to multibytes one\n"));
}

[[noreturn]] void throw_undecodable(const nbuffer& name, uint64_t offset) {
    nbuffer message("CTextLibIConv::MBtoWCStrict - invalid multibyte sequence in the input\n");
    AppendLine(message, "  encoding name = ", name);
    message += "  byte offset   = ";
    AppendUInt(message, uint32_t(offset));
    throw decodeExp(6, message);
}

[[noreturn]] void throw_unencodable(const nbuffer& name, const wbuffer& in, uint32_t pos) {
    nbuffer message(
        "CTextLibIConv::WCtoMBStrict - character not representable in the output encoding\n");
    AppendLine(message, "  encoding name = ", name);
    AppendLine(message, "  position      = ", pos);
    message += "  character     = ";
    message += IMPL::CharacterName(in, pos);
    throw encodeExp(7, message);
}

// The measuring pass's scratch area, on the stack. iconv's cost per call dominates with small
// areas (a 256-byte area measures GBK at a fifteenth of iconv's own speed).
constexpr size_t SCRATCH_BYTES = 16384;

struct PassResult {
    uint64_t produced = 0; // bytes written, or counted
    bool stopped = false;  // iconv stopped before the end of the input
    bool full = false;     // it stopped because `out` was too small
    uint64_t consumed = 0; // then: input bytes consumed before the stop
};

// One whole pass over the input from the initial state, flushed at the end. A null `out` only
// counts, through a scratch area refilled on each out-of-space signal. An `out` sized from the
// count can still signal out-of-space while iconv looks at a character it will skip; the rest
// then goes to the scratch area, where it must produce nothing. With `skipping` (descriptors
// opened with //IGNORE) glibc reports skipped input as EILSEQ, possibly before the end of the
// input; the pass then carries on while iconv makes progress, and a sequence that the end of
// the input cuts off (EINVAL) is skipped too.
PassResult run_pass(iconv_t descriptor, const char* in, size_t n, char* out, size_t capacity,
                    bool skipping) {
    PassResult result;
    iconv(descriptor, nullptr, nullptr, nullptr, nullptr);
    char scratch[SCRATCH_BYTES];
    const bool measuring = out == nullptr;
    char* target = measuring ? scratch : out;
    size_t room = measuring ? sizeof scratch : capacity;
    char* source = const_cast<char*>(in);
    size_t left = n;
    bool flushing = false;
    bool overflowed = false;
    for (;;) {
        char* start = target;
        const size_t left_before = left;
        const size_t r = flushing ? iconv(descriptor, nullptr, nullptr, &target, &room)
                                  : iconv(descriptor, &source, &left, &target, &room);
        const int error = errno;
        if (overflowed && target != start) {
            result.stopped = result.full = true;
            result.consumed = n - left;
            break;
        }
        result.produced += uint64_t(target - start);
        if (r != size_t(-1)) {
            if (flushing)
                break;
            flushing = true;
            continue;
        }
        if (error == E2BIG && (measuring || !overflowed)) {
            overflowed = !measuring;
            target = scratch;
            room = sizeof scratch;
            continue;
        }
        if (!flushing && error == EINVAL && skipping) {
            // A sequence cut off by the end of the input: skipped like any other bad data.
            left = 0;
            flushing = true;
            continue;
        }
        if (!flushing && error == EILSEQ && skipping && (left == 0 || left < left_before)) {
            flushing = left == 0;
            continue;
        }
        result.stopped = true;
        result.consumed = n - left;
        break;
    }
    return result;
}

} // namespace

CTextLibIConv::CTextLibIConv(const nbuffer& given)
    : name(iconv_name(given)), fresh_each_pass(remembers_byte_order(name)) {
    decoder = open_decoder(name);
    if (!is_open(decoder)) {
        name = iconv_name(cp_name(EncToCP(given)));
        decoder = open_decoder(name);
        if (!is_open(decoder))
            throw_init_failure(name, nullptr);
    }
    encoder = open_encoder(name);
    if (!is_open(encoder)) {
        iconv_close(decoder);
        throw_init_failure(name, nullptr);
    }
    utf8 = equals_nocase(name, nbuffer("UTF-8")) || equals_nocase(name, nbuffer("UTF8"));
    dbcs = IMPL::CDbcsCodec::Find(name);
}

CTextLibIConv::CTextLibIConv(int32_t codepage)
    : name(cp_name(codepage)), fresh_each_pass(remembers_byte_order(name)) {
    decoder = open_decoder(name);
    if (!is_open(decoder)) {
        name = iconv_name(CPToEnc(codepage));
        decoder = open_decoder(name);
        if (!is_open(decoder))
            throw_init_failure(name, &codepage);
    }
    encoder = open_encoder(name);
    if (!is_open(encoder)) {
        iconv_close(decoder);
        throw_init_failure(name, &codepage);
    }
    utf8 = equals_nocase(name, nbuffer("UTF-8")) || equals_nocase(name, nbuffer("UTF8"));
    dbcs = IMPL::CDbcsCodec::Find(name);
}

CTextLibIConv::~CTextLibIConv() noexcept(false) {
    bool failed = false;
    for (iconv_t descriptor : {encoder, decoder, strict_encoder, strict_decoder})
        if (is_open(descriptor) && iconv_close(descriptor) == -1)
            failed = true;
    if (failed && std::uncaught_exceptions() == 0)
        throw libiconvExp(5, nbuffer("CTextLibIConv::~CTextLibIConv - failed release lib iconv's "
                                     "convertion descriptor"));
}

TTextConv* CTextLibIConv::NewByName(const nbuffer& other) const {
    return new CTextLibIConv(other);
}

TTextConv* CTextLibIConv::NewByCP(int32_t codepage) const {
    return new CTextLibIConv(codepage);
}

TTextConv* CTextLibIConv::Clone() const {
    return new CTextLibIConv(name);
}

iconv_t CTextLibIConv::StrictDescriptor(iconv_t& slot, const char* to, const char* from) {
    if (!is_open(slot)) {
        slot = iconv_open(to, from);
        if (!is_open(slot))
            throw_init_failure(name, nullptr);
    }
    return slot;
}

void CTextLibIConv::Decode(wbuffer& out, const nbuffer& in, bool strict) {
    CMutexLock guard(lock);
    if (in.empty()) {
        out.clear();
        return;
    }
    if (utf8 && IMPL::DecodeUtf8(out, in))
        return;
    if (dbcs)
        if (const IMPL::DbcsDecodeTable* table = dbcs->DecoderFor(in.size()))
            if (IMPL::DecodeDbcs(out, in, *table))
                return;
    if (fresh_each_pass) {
        if (strict)
            renew(strict_decoder, [] { return iconv_t(-1); });
        else
            renew(decoder, [&] { return open_decoder(name); });
    }
    iconv_t descriptor =
        strict ? StrictDescriptor(strict_decoder, WIDE_NAME, name.c_str()) : decoder;
    if (!is_open(descriptor))
        throw_conversion_failure(true);
    // Nearly every encoding gives at most one unit per byte: that much room, whose untouched
    // tail costs no memory, is tried first.
    auto pass = [&](char16_t* to, uint64_t room) {
        const PassResult r = run_pass(descriptor, in.data(), in.size(), reinterpret_cast<char*>(to),
                                      size_t(room) * 2, !strict);
        if (r.stopped && !r.full) {
            if (strict)
                throw_undecodable(name, r.consumed);
            throw_conversion_failure(true);
        }
        return IMPL::PassFill{r.produced / 2, r.full};
    };
    IMPL::FillConverted(out, in.size(), "CTextLibIConv::MBtoWC - failed allocating memory", pass,
                        [] { throw_conversion_failure(true); });
}

void CTextLibIConv::Encode(nbuffer& out, const wbuffer& in, bool strict) {
    CMutexLock guard(lock);
    if (in.empty()) {
        out.clear();
        return;
    }
    if (utf8 && IMPL::EncodeUtf8(out, in))
        return;
    if (dbcs)
        if (const IMPL::DbcsEncodeTable* table = dbcs->EncoderFor(in.size()))
            if (IMPL::EncodeDbcs(out, in, *table))
                return;
    if (fresh_each_pass) {
        if (strict)
            renew(strict_encoder, [] { return iconv_t(-1); });
        else
            renew(encoder, [&] { return open_encoder(name); });
    }
    iconv_t descriptor =
        strict ? StrictDescriptor(strict_encoder, name.c_str(), WIDE_NAME) : encoder;
    if (!is_open(descriptor))
        throw_conversion_failure(false);
    // Two bytes per unit hold nearly every encoding.
    auto pass = [&](char* to, uint64_t room) {
        const PassResult r = run_pass(descriptor, reinterpret_cast<const char*>(in.data()),
                                      size_t(in.size()) * 2, to, size_t(room), !strict);
        if (r.stopped && !r.full) {
            if (strict)
                throw_unencodable(name, in, uint32_t(r.consumed / 2));
            throw_conversion_failure(false);
        }
        return IMPL::PassFill{r.produced, r.full};
    };
    IMPL::FillConverted(out, uint64_t(in.size()) * 2 + 16,
                        "CTextLibIConv::WCtoMB - failed allocating memory", pass,
                        [] { throw_conversion_failure(false); });
}

void CTextLibIConv::MBtoWC(wbuffer& out, const nbuffer& in) {
    Decode(out, in, false);
}

wbuffer CTextLibIConv::MBtoWC(const nbuffer& in) {
    wbuffer out;
    Decode(out, in, false);
    return out;
}

void CTextLibIConv::WCtoMB(nbuffer& out, const wbuffer& in) {
    Encode(out, in, false);
}

nbuffer CTextLibIConv::WCtoMB(const wbuffer& in) {
    nbuffer out;
    Encode(out, in, false);
    return out;
}

void CTextLibIConv::MBtoWCStrict(wbuffer& out, const nbuffer& in) {
    Decode(out, in, true);
}

void CTextLibIConv::WCtoMBStrict(nbuffer& out, const wbuffer& in) {
    Encode(out, in, true);
}

} // namespace Vell
