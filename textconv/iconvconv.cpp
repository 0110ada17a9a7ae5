// CTextLibIConv on glibc iconv: name resolution, and passes that reset, convert and flush, run
// by the converters' one fill loop (room guessed from the input; a measuring pass and an exact
// one only when the guess is short), with hand-written lanes in front for UTF-8 and the
// double-byte encodings.
#include "textconv/iconvconv.h"
#include "textconv/encoding_names.h"

#include "textconv/convmsg.h"
#include "textconv/dbcs_table.h"
#include "textconv/fill_loop.h"
#include "textconv/sbcs_lane.h"
#include "textconv/utf8fast.h"

#include "runtime/text.h"

#include <algorithm>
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
    return iconv_open(concat(nbuffer(WIDE_NAME), nbuffer(IGNORE_SUFFIX)).c_str(),
                      name.terminated().c_str());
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

// What a lenient pass by lines gives iconv next of the `left` bytes at `in`: a control byte
// (below 0x20) alone, or the bytes before the next one. An escape (a control byte that opens a
// sequence) is given `passed` more control bytes, the last included, or all `left`.
size_t next_line_part(const char* in, size_t left, uint32_t passed) {
    const bool control = uint8_t(in[0]) < 0x20;
    if (control && passed == 0)
        return 1;
    for (size_t i = 1; i < left; ++i)
        if (uint8_t(in[i]) < 0x20 && (!control || --passed == 0))
            return control ? i + 1 : i;
    return left;
}

// One whole pass over the input from the initial state, flushed at the end. A null `out` only
// counts, through a scratch area refilled on each out-of-space signal. An `out` sized from the
// count can still signal out-of-space while iconv looks at a character it will skip; the rest
// then goes to the scratch area, where it must produce nothing. With `skipping` (descriptors
// opened with //IGNORE) glibc reports skipped input as EILSEQ, possibly before the end of the
// input; the pass then carries on while iconv makes progress, and a sequence that the end of
// the input cuts off (EINVAL) is skipped too. With `by_lines` (a lenient decoding of a byte
// encoding) iconv is given each control byte apart from the bytes around it: no multibyte form
// holds one past its first byte, but glibc's skip of a bad sequence can swallow one, and a line
// feed is text. A sequence cut off before a control byte loses its first byte and the rest is
// read again; an escape that a control byte opens is given the bytes up to the next control
// byte with it.
PassResult run_pass(iconv_t descriptor, const char* in, size_t n, char* out, size_t capacity,
                    bool skipping, bool by_lines = false) {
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
    uint32_t controls_passed = 0; // control bytes a cut-off escape has been given past
    for (;;) {
        char* start = target;
        const size_t left_before = left;
        size_t given = by_lines && left ? next_line_part(source, left, controls_passed) : left;
        const size_t segment = given;
        const size_t r = flushing ? iconv(descriptor, nullptr, nullptr, &target, &room)
                                  : iconv(descriptor, &source, &given, &target, &room);
        const int error = errno;
        if (!flushing)
            left -= segment - given;
        if (left < left_before)
            controls_passed = 0;
        if (overflowed && target != start) {
            result.stopped = result.full = true;
            result.consumed = n - left;
            break;
        }
        result.produced += uint64_t(target - start);
        if (r != size_t(-1)) {
            if (flushing)
                break;
            flushing = left == 0;
            continue;
        }
        if (error == E2BIG && (measuring || !overflowed)) {
            overflowed = !measuring;
            target = scratch;
            room = sizeof scratch;
            continue;
        }
        if (!flushing && error == EINVAL && skipping) {
            // A sequence cut off by the end of the input: skipped like any other bad data. One
            // cut off by a control byte loses its first byte, as glibc skips a bad one, and the
            // rest is read again; an escape that the control byte opens is given more.
            const size_t cut = left == given ? given : uint8_t(source[0]) < 0x20 ? 0 : 1;
            controls_passed += cut == 0;
            source += cut;
            left -= cut;
            flushing = left == 0;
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
    wide = IsWideUnitName(name);
    dbcs = IMPL::CDbcsCodec::Find(name);
    sbcs = IMPL::CSbcsCodec::Find(name);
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
    wide = IsWideUnitName(name);
    dbcs = IMPL::CDbcsCodec::Find(name);
    sbcs = IMPL::CSbcsCodec::Find(name);
}

bool TTextConv::IsIConvName(const nbuffer& name) {
    // iconv drops the characters it does not use in names, and takes a name left empty that
    // way ("", "//", "-//x") as the locale's encoding: no typo should mean that.
    bool named = false;
    for (uint32_t i = 0; i < name.size() && name[i] != '/' && !named; ++i)
        named = (name[i] >= '0' && name[i] <= '9') ||
                ((name[i] | 0x20) >= 'a' && (name[i] | 0x20) <= 'z');
    if (!named)
        return false;
    try {
        CTextLibIConv probe(name);
        return true;
    } catch (const tconvExp&) {
        return false;
    }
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
    if (utf8 && IMPL::DecodeUtf8Reusing(out, in))
        return;
    if (dbcs)
        if (const IMPL::DbcsDecodeTable* table = dbcs->DecoderFor(in.size()))
            if (IMPL::DecodeDbcs(out, in, *table))
                return;
    if (sbcs)
        if (const IMPL::SbcsTables* table = sbcs->TablesFor(in.size()))
            if (IMPL::DecodeSbcs(out, in, *table))
                return;
    if (fresh_each_pass) {
        if (strict)
            renew(strict_decoder, [] { return iconv_t(-1); });
        else
            renew(decoder, [&] { return open_decoder(name); });
    }
    iconv_t descriptor =
        strict ? StrictDescriptor(strict_decoder, WIDE_NAME, name.terminated().c_str()) : decoder;
    if (!is_open(descriptor))
        throw_conversion_failure(true);
    // Nearly every encoding gives at most one unit per byte: that much room, whose untouched
    // tail costs no memory, is tried first.
    auto pass = [&](char16_t* to, uint64_t room) {
        const PassResult r = run_pass(descriptor, in.data(), in.size(), reinterpret_cast<char*>(to),
                                      size_t(room) * 2, !strict, !strict && !wide);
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
    if (utf8 && IMPL::EncodeUtf8Reusing(out, in))
        return;
    if (dbcs)
        if (const IMPL::DbcsEncodeTable* table = dbcs->EncoderFor(in.size()))
            if (IMPL::EncodeDbcs(out, in, *table))
                return;
    if (sbcs)
        if (const IMPL::SbcsTables* table = sbcs->TablesFor(in.size()))
            if (IMPL::EncodeSbcs(out, in, *table))
                return;
    if (fresh_each_pass) {
        if (strict)
            renew(strict_encoder, [] { return iconv_t(-1); });
        else
            renew(encoder, [&] { return open_encoder(name); });
    }
    iconv_t descriptor =
        strict ? StrictDescriptor(strict_encoder, name.terminated().c_str(), WIDE_NAME) : encoder;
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

namespace {

// One pass of a decoder over an input, stopped where a range of units begins or ends.
class CUnitWalk {
public:
    CUnitWalk(iconv_t decoder, const nbuffer& in)
        : decoder(decoder), base(in.data()), source(const_cast<char*>(in.data())), left(in.size()) {
        iconv(decoder, nullptr, nullptr, nullptr, nullptr);
    }

    uint32_t Offset() const { return uint32_t(source - base); }

    // Decodes until `position` units are out, with an output area that holds exactly the units
    // still missing: glibc stops at the character boundary, past what decodes to nothing.
    bool WalkTo(uint64_t position) {
        while (produced < position) {
            if (flushed)
                return false;
            const uint64_t want = std::min<uint64_t>(position - produced, sizeof scratch / 2);
            char* target = scratch;
            size_t room = size_t(want) * 2;
            const size_t left_before = left;
            const size_t r = left ? iconv(decoder, &source, &left, &target, &room)
                                  : iconv(decoder, nullptr, nullptr, &target, &room);
            const int error = errno;
            const uint64_t got = uint64_t(target - scratch) / 2;
            produced += got;
            if (r != size_t(-1)) {
                flushed = left_before == 0;
                continue;
            }
            if (got == 0 && left == left_before)
                return false; // no progress: the position lies inside a character
            if (error != E2BIG && error != EILSEQ)
                return false;
        }
        return produced == position;
    }

    // Decodes the next character byte by byte, first taking in what decodes to nothing before
    // it: `begin` is where the character's own bytes begin, `units` how many it gave.
    bool NextChar(uint32_t& begin, uint32_t& units) {
        for (size_t feed = 1; feed <= left;) {
            char* from = source;
            size_t n = feed;
            char* target = scratch;
            size_t room = 4;
            const size_t r = iconv(decoder, &from, &n, &target, &room);
            const int error = errno;
            const size_t consumed = size_t(from - source);
            if (target != scratch) {
                begin = Offset();
                units = uint32_t(target - scratch) / 2;
                source = from;
                left -= consumed;
                produced += units;
                return true;
            }
            if (consumed) { // a shift sequence, or a skipped byte
                source = from;
                left -= consumed;
                feed = 1;
                continue;
            }
            if (r != size_t(-1) || error != EINVAL)
                return false;
            ++feed; // the character is not complete yet
        }
        return false;
    }

    uint64_t Produced() const { return produced; }

private:
    iconv_t decoder;
    const char* base;
    char* source;
    size_t left;
    uint64_t produced = 0; // units
    bool flushed = false;
    char scratch[SCRATCH_BYTES];
};

// Single-byte decoders that hold a letter back to join it with a combining mark that follows
// (TCVN, CP1255, CP1258) report the letter's bytes as read before its unit is out, so their
// units are found by lining the text up with what each byte decodes to on its own: a unit
// that is not its byte's own is the letter and the mark joined.
class CJoinedAlignment {
public:
    // False when the decoder keeps nothing back, or some byte is not a character on its own.
    bool Probe(iconv_t decoder) {
        char16_t alone[256];
        bool holds_back = false;
        for (int b = 0; b < 256; ++b) {
            char byte = char(b);
            char* source = &byte;
            size_t left = 1;
            char16_t out[4];
            char* target = reinterpret_cast<char*>(out);
            size_t room = sizeof out;
            iconv(decoder, nullptr, nullptr, nullptr, nullptr);
            const size_t r = iconv(decoder, &source, &left, &target, &room);
            const int error = errno;
            const size_t early = sizeof out - room;
            iconv(decoder, nullptr, nullptr, &target, &room);
            const size_t units = (sizeof out - room) / 2;
            if (r == size_t(-1) && error != EILSEQ)
                return false;
            if (units > 1)
                return false;
            if (units == 1 && early == 0)
                holds_back = true;
            alone[b] = units ? out[0] : 0;
            valid[b] = units == 1;
        }
        std::copy(alone, alone + 256, own);
        iconv(decoder, nullptr, nullptr, nullptr, nullptr);
        return holds_back;
    }

    bool Map(const nbuffer& in, const wbuffer& text, std::vector<UnitRange>& ranges) const {
        uint32_t i = 0, k = 0; // byte, unit
        auto seek = [&](uint32_t unit) -> bool {
            while (k < unit) {
                while (i < in.size() && !valid[uint8_t(in[i])])
                    ++i; // skipped
                if (i >= in.size() || k >= text.size())
                    return false;
                i += text[k] == own[uint8_t(in[i])] ? 1 : 2;
                ++k;
            }
            return i <= in.size();
        };
        for (UnitRange& range : ranges) {
            if (!seek(range.from))
                return false;
            while (range.to > range.from && i < in.size() && !valid[uint8_t(in[i])])
                ++i; // a skipped byte belongs before the range
            const uint32_t from = i;
            if (!seek(range.to))
                return false;
            range = UnitRange{from, range.to > range.from ? i : from};
        }
        return true;
    }

private:
    char16_t own[256] = {};
    bool valid[256] = {};
};

} // namespace

bool CTextLibIConv::SurelyDecodes(const nbuffer& in) {
    if (utf8)
        return IsValidUtf8(in);
    if (dbcs)
        if (const IMPL::DbcsDecodeTable* table = dbcs->DecodeTable())
            return IMPL::CoversDbcs(in, *table);
    if (sbcs)
        if (const IMPL::SbcsTables* table = sbcs->Tables())
            return IMPL::CoversSbcs(in, *table);
    return false;
}

bool CTextLibIConv::MapUnitsToBytes(const nbuffer& in, std::vector<UnitRange>& ranges) {
    CMutexLock guard(lock);
    if (fresh_each_pass)
        renew(decoder, [&] { return open_decoder(name); });
    if (!is_open(decoder))
        return false;
    CJoinedAlignment joined;
    if (joined.Probe(decoder)) {
        wbuffer text;
        Decode(text, in, false);
        return joined.Map(in, text, ranges);
    }
    CUnitWalk walk(decoder, in);
    for (UnitRange& range : ranges) {
        if (!walk.WalkTo(range.from))
            return false;
        if (range.to == range.from) {
            range = UnitRange{walk.Offset(), walk.Offset()};
            continue;
        }
        uint32_t from = 0, begin = 0, units = 0;
        if (!walk.NextChar(from, units))
            return false;
        if (walk.Produced() < range.to) {
            if (!walk.WalkTo(range.to - 1) || !walk.NextChar(begin, units))
                return false;
        }
        if (walk.Produced() != range.to)
            return false;
        range = UnitRange{from, walk.Offset()};
    }
    return true;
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
