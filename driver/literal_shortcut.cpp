// Why the byte lane gives what the wide path gives. UTF-8 and UTF-16 both encode one character
// at a time, without overlap and without one character's code looking like part of another's.
// So for valid text and a needle and replacement that are themselves valid text, the needle's
// bytes occur exactly where its units occur, the leftmost non-overlapping occurrences are the
// same ones, and encoding the rebuilt units gives the rebuilt bytes. For -fic the wide path
// compares Tcl's lower case of every unit: an ASCII needle meets ASCII bytes folded the ASCII
// way, provided no other character folds to one of its letters (U+212A does to 'k').
#include "driver/literal_shortcut.h"

#include "search/literal_bytes.h"
#include "textconv/iconvconv.h"
#include "textconv/ostextconv.h"
#include "textconv/utf8fast.h"

#include <tcl.h>

namespace Vell {

namespace {

constexpr int32_t UTF8_PAGE = 65001;
const uint8_t MARK[] = {0xEF, 0xBB, 0xBF};
// The longest text the wide path can rebuild; a rebuilt text within it in bytes is within it
// in units too (a character never takes more units than bytes).
constexpr uint32_t WIDE_REBUILD_LIMIT = wbuffer::borrowed_capacity - 1;

// The converters that hand valid UTF-8 to IMPL::DecodeUtf8 and IMPL::EncodeUtf8, whatever
// other bytes they may take or refuse.
bool takes_utf8_lane(const TTextConv* conv) {
    if (const auto* os = dynamic_cast<const COSTextConv*>(conv))
        return os->GetCodePage() == UTF8_PAGE;
    if (const auto* ic = dynamic_cast<const CTextLibIConv*>(conv)) {
        const nbuffer name = ic->GetName();
        return equals_nocase(name, wrap("UTF-8")) || equals_nocase(name, wrap("UTF8"));
    }
    return false;
}

// The bytes of `text` in the output encoding when they decode back to the very same units;
// false otherwise (an unpaired surrogate, or anything a converter refuses).
bool round_trip(const RunOptions& o, const wbuffer& text, bbuffer& bytes) {
    try {
        const nbuffer encoded = o.output_converter->WCtoMBStrict(text);
        if (!IMPL::IsStrictUtf8(encoded) || o.input_converter->MBtoWCStrict(encoded) != text)
            return false;
        bytes = bbuffer(reinterpret_cast<const uint8_t*>(encoded.data()), encoded.size());
        return true;
    } catch (const vlExp&) {
        return false;
    }
}

// Tcl's lower case of a unit as the wide search uses it.
char16_t lower(uint32_t u) {
    const int l = Tcl_UniCharToLower(int(u));
    return (l >= 0 && l <= 0xFFFF) ? char16_t(l) : char16_t(u);
}

char16_t ascii_lower(uint32_t u) {
    return (u >= 'A' && u <= 'Z') ? char16_t(u + ('a' - 'A')) : char16_t(u);
}

// For an ASCII needle: false when Tcl folds some ASCII unit otherwise than the byte search or a
// surrogate into ASCII; else true, with the encodings of the other characters that fold to a
// unit of the folded needle.
bool fold_into_needle(const wbuffer& folded, std::vector<bbuffer>& chars) {
    for (uint32_t u = 0; u < 0x80; ++u)
        if (lower(u) != ascii_lower(u))
            return false;
    for (uint32_t u = 0x80; u < 0x10000; ++u) {
        const char16_t l = lower(u);
        if (l >= 0x80)
            continue;
        if (u >= 0xD800 && u < 0xE000)
            return false;
        if (folded.find(l, 0) == npos)
            continue;
        const char16_t unit = char16_t(u);
        nbuffer encoded;
        if (!IMPL::EncodeUtf8(encoded, wbuffer(&unit, 1)))
            return false;
        chars.push_back(as_bytes(encoded));
    }
    return true;
}

} // namespace

CLiteralShortcut::CLiteralShortcut(const RunOptions& o) {
    if (o.mode != FindMode::Literal && o.mode != FindMode::LiteralNoCase)
        return;
    if (o.input_wide || o.output_wide || o.find_text.empty())
        return;
    if (!takes_utf8_lane(o.input_converter.get()) || !takes_utf8_lane(o.output_converter.get()))
        return;
    if (o.input_converter.get() != o.output_converter.get() &&
        !equals_nocase(o.input_encoding, o.output_encoding))
        return;
    if (!round_trip(o, o.find_text, needle) || !round_trip(o, o.replacement, replacement))
        return;
    nocase = o.mode == FindMode::LiteralNoCase;
    if (nocase) {
        wbuffer folded;
        for (char16_t u : o.find_text) {
            if (u >= 0x80)
                return;
            folded.push_back(ascii_lower(u));
        }
        if (!fold_into_needle(folded, folding_into_needle))
            return;
    }
    enabled = true;
}

bool CLiteralShortcut::Replace(bbuffer& bytes, uint32_t& count) const {
    if (!enabled || bytes.empty() || !IMPL::IsStrictUtf8(as_text(bytes)))
        return false;
    for (const bbuffer& c : folding_into_needle)
        if (find_bytes(bytes, c, 0) != npos)
            return false;
    const bool marked =
        bytes.size() >= 3 && bytes[0] == MARK[0] && bytes[1] == MARK[1] && bytes[2] == MARK[2];
    if (marked)
        bytes.erase(0, 3);
    const uint32_t n =
        nocase ? replace_all_bytes_nocase(bytes, needle, replacement, WIDE_REBUILD_LIMIT)
               : replace_all_bytes(bytes, needle, replacement, WIDE_REBUILD_LIMIT);
    if (n == npos) {
        if (marked)
            bytes.insert(0, bbuffer(MARK, sizeof MARK));
        return false;
    }
    count = n;
    return true;
}

} // namespace Vell
