// Conversion in pieces cut after line feeds, for the encodings whose line feeds are never part
// of another character.
#include "driver/conv_pieces.h"

#include "runtime/exceptions.h"

#include <algorithm>
#include <cstring>

namespace Vell {

namespace {

constexpr char16_t BOM = 0xFEFF;

// Decoded without state, 0x0A a character of its own: the single-byte pages and the
// double-byte ones whose trail bytes are all above 0x3F. Not the Vietnamese page, whose
// converter may hold a letter back to join it with a following accent, nor Big5-HKSCS, which
// does the same when encoding.
const char* const STATELESS[] = {
    "ANSI-Arabic",
    "ANSI-Baltic",
    "ANSI-CentralEuropean",
    "ANSI-Cyrillic",
    "ANSI-Greek",
    "ANSI-Hebrew",
    "ANSI-LatinI",
    "ANSI-Thai",
    "ANSI-Turkish",
    "ANSI_x3.4-1968",
    "ARMSCII-8",
    "ASCII",
    "BIG5",
    "EUC-CN",
    "EUC-JP",
    "EUC-KR",
    "EUC-TW",
    "GB18030",
    "GB2312",
    "GBK",
    "ISO-646",
    "ISO-8859-1",
    "ISO-8859-10",
    "ISO-8859-11",
    "ISO-8859-13",
    "ISO-8859-14",
    "ISO-8859-15",
    "ISO-8859-2",
    "ISO-8859-3",
    "ISO-8859-4",
    "ISO-8859-5",
    "ISO-8859-6",
    "ISO-8859-7",
    "ISO-8859-8",
    "ISO-8859-9",
    "JOHAB",
    "KOI8",
    "KOI8-R",
    "KOI8-U",
    "KSC",
    "MacArabic",
    "MacCentralEurope",
    "MacCroatian",
    "MacCyrillic",
    "MacGreek",
    "MacHebrew",
    "MacIceland",
    "Macintosh",
    "MacRoman",
    "MacRomania",
    "MacThai",
    "MacTurkish",
    "MacUkraine",
    "OEM-Arabic",
    "OEM-Baltic",
    "OEM-CanadianFrench",
    "OEM-Cyrillic",
    "OEM-Greek",
    "OEM-Hebrew",
    "OEM-Icelandic",
    "OEM-LatinI",
    "OEM-LatinII",
    "OEM-ModernGreek",
    "OEM-MultilingualLatinI",
    "OEM-MultlingualLatinI+EuroSymbol",
    "OEM-Nordic",
    "OEM-Portuguese",
    "OEM-Russian",
    "OEM-Turkish",
    "SHIFT_JIS",
    "TIS-620",
    "UHC",
    "UTF-8",
    "VISCII",
};

bool stateless(const nbuffer& name) {
    return std::any_of(std::begin(STATELESS), std::end(STATELESS),
                       [&](const char* known) { return equals_nocase(name, wrap(known)); });
}

void decode(TTextConv& conv, bool force, wbuffer& out, const nbuffer& in) {
    if (force)
        conv.MBtoWC(out, in);
    else
        conv.MBtoWCStrict(out, in);
}

void encode(TTextConv& conv, bool force, nbuffer& out, const wbuffer& in) {
    if (force)
        conv.WCtoMB(out, in);
    else
        conv.WCtoMBStrict(out, in);
}

// The end of the piece from `from` on: just after the first line feed at or past `step` bytes,
// else the end of the bytes.
uint32_t piece_end(const bbuffer& bytes, uint32_t from, uint32_t step) {
    const uint32_t size = bytes.size();
    if (size - from <= step)
        return size;
    const uint32_t look = from + step - 1;
    const void* feed = std::memchr(bytes.data() + look, '\n', size - look);
    return feed ? uint32_t(static_cast<const uint8_t*>(feed) - bytes.data()) + 1 : size;
}

// Room for the whole output as the first piece foretells it, so the block is not grown and
// copied again and again.
void reserve_for(bbuffer& out, uint32_t piece_in, uint32_t total_in) {
    const uint64_t estimate = uint64_t(out.size()) * total_in / std::max(piece_in, 1u);
    const uint64_t room = estimate + estimate / 16 + 64;
    if (room < UINT32_MAX / 2)
        out.reserve(uint32_t(room));
}

} // namespace

bool ConvertsInPieces(const nbuffer& from, const nbuffer& to, bool output_wide,
                      TTextConv& encoder) {
    if (!stateless(from) || (!output_wide && !stateless(to)))
        return false;
    if (output_wide)
        return true;
    // A converter that marks or shifts each call's output would show it here.
    try {
        const wbuffer feed(u"\n");
        const wbuffer feeds(u"\n\n");
        nbuffer one, two;
        encoder.WCtoMBStrict(one, feed);
        encoder.WCtoMBStrict(two, feeds);
        return two.size() == 2 * one.size() && two.substr(0, one.size()) == one &&
               two.substr(one.size()) == one;
    } catch (const vlExp&) {
        return false;
    }
}

bool ConvertPieces(const bbuffer& bytes, const ConvPiecesJob& job, bbuffer& out) {
    out = job.lead;
    wbuffer wide;
    nbuffer narrow, raw;
    // A borrowed input (a mapped file) may change while it is read: each piece is decoded
    // from a copy, which stays as the decoder measured it.
    const bool borrowed = bytes.is_borrowing();
    const uint32_t step = std::max(job.piece_bytes, 1u);
    bool any_text = false;
    try {
        for (uint32_t from = 0; from < bytes.size();) {
            const uint32_t to = piece_end(bytes, from, step);
            const char* at = reinterpret_cast<const char*>(bytes.data()) + from;
            if (borrowed)
                raw.assign(at, to - from);
            decode(job.decoder, job.force, wide, borrowed ? raw : wrap(at, to - from));
            if (from == 0 && !wide.empty() && wide[0] == BOM)
                wide.erase(0, 1);
            any_text = any_text || !wide.empty();
            if (job.output_wide) {
                if (job.big_endian)
                    wide.swap_bytes();
                out.append(reinterpret_cast<const uint8_t*>(wide.data()), 2 * wide.size());
            } else {
                encode(job.encoder, job.force, narrow, wide);
                out.append(reinterpret_cast<const uint8_t*>(narrow.data()), narrow.size());
            }
            if (from == 0)
                reserve_for(out, to, bytes.size());
            from = to;
        }
    } catch (const vlExp&) {
        return false;
    }
    return any_text;
}

} // namespace Vell
