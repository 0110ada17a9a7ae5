// Why the byte lane gives what the wide path gives. UTF-8 and UTF-16 both encode one character
// at a time, without overlap and without one character's code looking like part of another's.
// So for valid text and a needle and replacement that are themselves valid text, the needle's
// bytes occur exactly where its units occur, the leftmost non-overlapping occurrences are the
// same ones, and encoding the rebuilt units gives the rebuilt bytes. For -fic the wide path
// compares Tcl's lower case of every unit: an ASCII needle meets ASCII bytes folded the ASCII
// way, provided no other character folds to one of its letters (U+212A does to 'k').
#include "driver/literal_shortcut.h"

#include "search/literal.h"
#include "search/literal_bytes.h"
#include "textconv/textconv.h"

namespace Vell {

namespace {

const uint8_t MARK[] = {0xEF, 0xBB, 0xBF};
// The longest text the wide path can rebuild; a rebuilt text within it in bytes is within it
// in units too (a character never takes more units than bytes).
constexpr uint32_t WIDE_REBUILD_LIMIT = wbuffer::borrowed_capacity - 1;

// The bytes of `text` in the output encoding when they decode back to the very same units;
// false otherwise (an unpaired surrogate, or anything a converter refuses).
bool round_trip(const RunOptions& o, const wbuffer& text, bbuffer& bytes) {
    try {
        const nbuffer encoded = o.output_converter->WCtoMBStrict(text);
        if (!TTextConv::IsValidUtf8(encoded) || o.input_converter->MBtoWCStrict(encoded) != text)
            return false;
        bytes = bbuffer(reinterpret_cast<const uint8_t*>(encoded.data()), encoded.size());
        return true;
    } catch (const vlExp&) {
        return false;
    }
}

// For an ASCII needle: false when the byte search's fold cannot stand for the wide one; else
// true, with the encodings of the other characters that fold to a unit of the needle.
bool fold_into_needle(const RunOptions& o, std::vector<bbuffer>& chars) {
    wbuffer others;
    if (!ascii_fold_outsiders(o.find_text, others))
        return false;
    for (char16_t unit : others) {
        bbuffer encoded;
        if (!round_trip(o, wbuffer(&unit, 1), encoded))
            return false;
        chars.push_back(encoded);
    }
    return true;
}

} // namespace

CLiteralShortcut::CLiteralShortcut(const RunOptions& o) {
    if (o.input_wide || o.output_wide)
        return;
    if (!o.input_converter->IsStrictUtf8() || !o.output_converter->IsStrictUtf8())
        return;
    if (o.input_converter.get() != o.output_converter.get() &&
        !equals_nocase(o.input_encoding, o.output_encoding))
        return;
    same_utf8 = true;
    if (o.mode != FindMode::Literal && o.mode != FindMode::LiteralNoCase)
        return;
    if (o.find_text.empty())
        return;
    if (!round_trip(o, o.find_text, needle) || !round_trip(o, o.replacement, replacement))
        return;
    nocase = o.mode == FindMode::LiteralNoCase;
    if (nocase && !fold_into_needle(o, folding_into_needle))
        return;
    enabled = true;
}

bool CLiteralShortcut::Replace(bbuffer& bytes, uint32_t& count) const {
    if (!enabled || bytes.empty() || !TTextConv::IsValidUtf8(as_text(bytes)))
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

bool CLiteralShortcut::Spans(const bbuffer& bytes, std::vector<uint32_t>& starts) const {
    if (!enabled || needle.size() != replacement.size() || bytes.empty() ||
        bytes.size() > WIDE_REBUILD_LIMIT || !TTextConv::IsValidUtf8(as_text(bytes)))
        return false;
    for (const bbuffer& c : folding_into_needle)
        if (find_bytes(bytes, c, 0) != npos)
            return false;
    const bool marked =
        bytes.size() >= 3 && bytes[0] == MARK[0] && bytes[1] == MARK[1] && bytes[2] == MARK[2];
    const uint32_t from = marked ? 3 : 0;
    if (nocase)
        find_all_bytes_nocase(bytes, needle, from, starts);
    else
        find_all_bytes(bytes, needle, from, starts);
    return true;
}

bool CLiteralShortcut::RuledOut(bbuffer& bytes, const RegexHandle& regex) const {
    if (!same_utf8 || bytes.empty() || !regex_ruled_out_utf8(regex, bytes) ||
        !TTextConv::IsValidUtf8(as_text(bytes)))
        return false;
    if (bytes.size() >= 3 && bytes[0] == MARK[0] && bytes[1] == MARK[1] && bytes[2] == MARK[2])
        bytes.erase(0, 3);
    return true;
}

} // namespace Vell
