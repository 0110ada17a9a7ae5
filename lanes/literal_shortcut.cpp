// Why the byte lane gives what the wide path gives. UTF-8 and UTF-16 both encode one character
// at a time, without overlap and without one character's code looking like part of another's.
// So for valid text and a needle and replacement that are themselves valid text, the needle's
// bytes occur exactly where its units occur, the leftmost non-overlapping occurrences are the
// same ones, and encoding the rebuilt units gives the rebuilt bytes. For -fic the wide path
// compares Tcl's lower case of every unit: an ASCII needle meets ASCII bytes folded the ASCII
// way, provided no other character folds to one of its letters (U+212A does to 'k').
#include "lanes/literal_shortcut.h"

#include "lanes/literal_pieces.h"
#include "lanes/pieces.h"
#include "lanes/utf8_pieces.h"
#include "search/literal.h"
#include "search/literal_bytes.h"
#include "textconv/signature.h"
#include "textconv/textconv.h"

namespace Vell {

namespace {

// The longest text the wide path can rebuild; a rebuilt text within it in bytes is within it
// in units too (a character never takes more units than bytes).
constexpr uint32_t WIDE_REBUILD_LIMIT = wbuffer::borrowed_capacity - 1;

// The bytes of `text` in the output encoding when they decode back to the very same units;
// false otherwise (an unpaired surrogate, or anything a converter refuses).
bool round_trip(const JobOptions& o, const wbuffer& text, bbuffer& bytes) {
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
bool fold_into_needle(const JobOptions& o, std::vector<bbuffer>& chars) {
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

CLiteralShortcut::CLiteralShortcut(const JobOptions& o)
    : span_piece(o.lanes.limits.span_piece), span_needle(o.lanes.limits.span_needle),
      literal_piece(o.lanes.limits.literal_piece) {
    if (o.input_wide || o.output_wide)
        return;
    if (!o.input_converter->IsStrictUtf8() || !o.output_converter->IsStrictUtf8())
        return;
    if (o.input_converter.get() != o.output_converter.get() &&
        !equals_nocase(o.input_encoding, o.output_encoding))
        return;
    same_utf8 = true;
    // Whole words are judged on characters, which the byte search does not see.
    if (o.words || (o.mode != FindMode::Literal && o.mode != FindMode::LiteralNoCase))
        return;
    if (o.find_text.empty())
        return;
    if (!round_trip(o, o.find_text, needle) || !round_trip(o, o.replacement, replacement))
        return;
    nocase = o.mode == FindMode::LiteralNoCase;
    if (nocase && !fold_into_needle(o, folding_into_needle))
        return;
    in_needle = NeedleBytes(needle, nocase);
    enabled = true;
}

bool CLiteralShortcut::takes(const bbuffer& bytes, bool& marked, uint32_t threads,
                             InputFacts* facts) const {
    if (!enabled || bytes.empty() ||
        !(facts ? facts->Utf8Valid(threads) : CheckUtf8(bytes, threads, false).valid))
        return false;
    for (const bbuffer& c : folding_into_needle)
        if (find_bytes(bytes, c, 0) != npos)
            return false;
    marked = StartsWithUtf8Signature(bytes.data(), bytes.size());
    return true;
}

bool CLiteralShortcut::Replace(bbuffer& bytes, uint32_t& count, InputFacts* facts) const {
    bool marked = false;
    if (!takes(bytes, marked, 1, facts))
        return false;
    if (marked)
        bytes.erase(0, sizeof UTF8_SIGNATURE);
    const uint32_t n =
        nocase ? replace_all_bytes_nocase(bytes, needle, replacement, WIDE_REBUILD_LIMIT)
               : replace_all_bytes(bytes, needle, replacement, WIDE_REBUILD_LIMIT);
    if (n == npos) {
        if (marked)
            bytes.insert(0, bbuffer(UTF8_SIGNATURE, sizeof UTF8_SIGNATURE));
        return false;
    }
    count = n;
    return true;
}

bool CLiteralShortcut::splits(const bbuffer& text, uint32_t threads) const {
    if (threads < 2 || needle.empty())
        return false;
    // The longest rebuilt text: an occurrence at every needle's length.
    const uint64_t most = replacement.size() <= needle.size()
                              ? text.size()
                              : text.size() + uint64_t(text.size() / needle.size()) *
                                                  (replacement.size() - needle.size());
    return most <= WIDE_REBUILD_LIMIT;
}

bool CLiteralShortcut::Stream(const bbuffer& bytes, uint32_t& count, const ByteEmitter& emit,
                              uint32_t threads, InputFacts* facts) const {
    bool marked = false;
    if (!takes(bytes, marked, threads, facts))
        return false;
    const bbuffer text = marked ? bytes.substr(sizeof UTF8_SIGNATURE) : bytes;
    bool begun = false;
    const ByteEmitter out = [&](const uint8_t* p, uint32_t size) {
        if (!begun && marked)
            emit(UTF8_SIGNATURE, sizeof UTF8_SIGNATURE);
        begun = true;
        emit(p, size);
    };
    const uint32_t n =
        splits(text, threads)
            ? StreamLiteralPieces(text, {needle, replacement, nocase, threads, literal_piece}, out)
            : stream_all_bytes(text, needle, replacement, WIDE_REBUILD_LIMIT, nocase, out);
    if (n == npos)
        return false;
    if (!begun && marked)
        emit(UTF8_SIGNATURE, sizeof UTF8_SIGNATURE);
    count = n;
    return true;
}

bool CLiteralShortcut::Pools(const bbuffer& bytes, uint32_t threads) const {
    const bool marked = StartsWithUtf8Signature(bytes.data(), bytes.size());
    return splits(marked ? bytes.substr(sizeof UTF8_SIGNATURE) : bytes, threads);
}

bool CLiteralShortcut::MayStream() const {
    return enabled && needle.size() == replacement.size() && needle.size() <= span_needle;
}

bool CLiteralShortcut::TakesPieces() const {
    return enabled && folding_into_needle.empty();
}

uint32_t CLiteralShortcut::PieceEnd(const uint8_t* p, uint32_t held) const {
    for (uint32_t cut = held > 0 ? held - 1 : 0; cut > 0; --cut)
        if (!in_needle[p[cut - 1]] && (p[cut] & 0xC0) != 0x80)
            return cut;
    return 0;
}

uint32_t CLiteralShortcut::StreamPiece(const bbuffer& piece, const ByteEmitter& emit) const {
    if (!TTextConv::IsValidUtf8(as_text(piece)))
        return npos;
    return stream_all_bytes(piece, needle, replacement, UINT32_MAX, nocase, emit);
}

// Each byte of the input is judged in exactly one piece (the bytes before its cut), and each
// occurrence found in the piece it begins in: what Replace judges and finds in the whole input.
CLiteralShortcut::Verdict CLiteralShortcut::take_piece(const uint8_t* piece, uint32_t size,
                                                       uint32_t cut, uint64_t at, bool skip_binary,
                                                       uint64_t& resume,
                                                       std::vector<uint32_t>& starts) const {
    // A first byte of a character is never a continuation byte: four in a row are no UTF-8.
    if (cut < size && (piece[cut] & 0xC0) == 0x80)
        return Verdict::Declined;
    if (skip_binary && std::memchr(piece, 0, cut))
        return Verdict::Binary;
    if (!TTextConv::IsValidUtf8(wrap(reinterpret_cast<const char*>(piece), cut)))
        return Verdict::Declined;
    // Seen up to the cut, plus what an occurrence starting before it needs.
    auto seen = [&](uint32_t length) {
        return wrap(piece, cut == size ? size : std::min(size, cut + length - 1));
    };
    for (const bbuffer& c : folding_into_needle)
        if (find_bytes(seen(c.size()), c, 0) != npos)
            return Verdict::Declined;
    const size_t before = starts.size();
    const uint32_t from = resume > at ? uint32_t(resume - at) : 0;
    if (nocase)
        find_all_bytes_nocase(seen(needle.size()), needle, from, starts);
    else
        find_all_bytes(seen(needle.size()), needle, from, starts);
    for (size_t i = before; i < starts.size(); ++i)
        starts[i] += uint32_t(at);
    if (starts.size() > before)
        resume = uint64_t(starts.back()) + needle.size();
    return Verdict::Spans;
}

bool CLiteralShortcut::RulesOut(const bbuffer& bytes, const RegexHandle& regex,
                                InputFacts& facts) const {
    return same_utf8 && !bytes.empty() && regex_ruled_out_utf8(regex, bytes) && facts.Utf8Valid(1);
}

} // namespace Vell
