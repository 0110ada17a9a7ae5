// The splice: unit positions of the edits mapped to byte offsets, the original bytes copied
// between them, the replacements encoded on their own, and the result checked by decoding it.
#include "textconv/splice.h"

#include "textconv/shift_state.h"

#include <algorithm>
#include <vector>

namespace Vell {

namespace {

// One range of the input to replace: bytes [from, to) by the units [out_at, out_at + out_length)
// of the rebuilt text.
struct ByteEdit {
    uint32_t from, to;
    uint32_t out_at, out_length;
};

std::vector<UnitRange> unit_ranges(const SpliceRequest& r) {
    std::vector<UnitRange> ranges;
    ranges.reserve(r.edits.size());
    for (const TextEdit& e : r.edits)
        ranges.push_back(UnitRange{r.lead + e.at, r.lead + e.at + e.length});
    return ranges;
}

// The byte ranges from the length each character has when encoded on its own. That is the
// length of its bytes in the input wherever the encoding gives each character one length (the
// usual case, duplicate forms included); the lengths must add up to the input's size, and the
// spliced result is checked, so a wrong guess only costs the exact mapping.
bool map_by_lengths(const SpliceRequest& r, std::vector<UnitRange>& ranges) {
    std::vector<uint8_t> bmp(0x10000, 0xFF); // encoded length of a unit; 0xFF: not known yet
    auto length_of = [&](const char16_t* p, uint32_t n) -> uint32_t {
        if (n == 1 && bmp[p[0]] != 0xFF)
            return bmp[p[0]];
        const nbuffer b = r.encoder.WCtoMB(wrap(p, n));
        const uint32_t length = std::min<uint32_t>(b.size(), 0xFE);
        if (n == 1)
            bmp[p[0]] = uint8_t(length);
        return length;
    };
    const char16_t* t = r.decoded.data();
    const uint32_t size = r.decoded.size();
    uint64_t offset = 0;
    uint32_t k = 0;
    auto advance = [&](uint32_t to) -> bool {
        while (k < to) {
            if (k >= size)
                return false;
            const bool pair =
                (t[k] & 0xFC00) == 0xD800 && k + 1 < size && (t[k + 1] & 0xFC00) == 0xDC00;
            if (pair && k + 1 == to)
                return false; // inside a character
            offset += length_of(t + k, pair ? 2 : 1);
            k += pair ? 2 : 1;
        }
        return k == to;
    };
    for (UnitRange& range : ranges) {
        if (!advance(range.from))
            return false;
        const uint32_t from = uint32_t(std::min<uint64_t>(offset, 0xFFFFFFFFu));
        if (!advance(range.to))
            return false;
        range = UnitRange{from, uint32_t(std::min<uint64_t>(offset, 0xFFFFFFFFu))};
    }
    return advance(size) && offset == r.original.size();
}

// UTF-7: the input read as direct characters, "+-" and base64 runs, each run holding 16 bits per
// unit. A unit inside a run is given an offset inside it, which the splice widens to the run.
bool map_utf7(const SpliceRequest& r, std::vector<UnitRange>& ranges) {
    const nbuffer& b = r.original;
    const uint32_t n = b.size();
    auto is_base64 = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '+' || c == '/';
    };
    // The current piece: [begin, end), its first unit and its number of units.
    uint32_t begin = 0, end = 0, chars = 0;
    uint64_t unit = 0, units = 0;
    bool run = false;
    auto load = [&](uint32_t at) {
        begin = at;
        run = false;
        units = at < n ? 1 : 0;
        end = std::min(at + 1, n);
        if (at >= n || b[at] != '+')
            return;
        if (at + 1 < n && b[at + 1] == '-') {
            end = at + 2;
            return;
        }
        uint32_t j = at + 1;
        while (j < n && is_base64(b[j]))
            ++j;
        run = true;
        chars = at + 1;
        units = uint64_t(j - chars) * 6 / 16;
        end = j < n && b[j] == '-' ? j + 1 : j;
    };
    auto next = [&] {
        unit += units;
        load(end);
    };
    auto inside = [&](uint64_t u) { return chars + uint32_t((16 * (u - unit) + 5) / 6); };
    load(0);
    for (UnitRange& range : ranges) {
        while (begin < n && unit + units <= range.from)
            next();
        if (begin >= n && range.from != unit)
            return false;
        const uint32_t from = begin >= n ? n : range.from == unit ? begin : inside(range.from);
        uint32_t to = from;
        if (range.to > range.from) {
            while (begin < n && unit + units < range.to)
                next();
            if (begin >= n)
                return false;
            to = run ? inside(range.to) : end;
        }
        range = UnitRange{from, to};
    }
    while (begin < n)
        next();
    return unit == r.decoded.size();
}

// Stateful encodings other than UTF-7: the input read with its shift state, where a character
// takes one or two bytes by the state and the sequences between characters none. A range takes
// the sequences on both sides of it. The spliced
// result is checked, so a reading the decoder does not share only costs the exact mapping.
bool map_by_structure(const SpliceRequest& r, std::vector<UnitRange>& ranges) {
    if (equals_nocase(r.encoding, nbuffer("UTF-7")))
        return map_utf7(r, ranges);
    std::unique_ptr<CShiftTracker> t = CShiftTracker::For(r.encoding, false);
    if (!t)
        return false;
    const nbuffer& b = r.original;
    uint32_t pos = 0;
    uint64_t unit = 0;
    auto skip_sequences = [&] {
        while (pos < b.size() && t->CharBytes(b, pos) == 0)
            pos = t->ReadSequence(b, pos);
    };
    auto to_unit = [&](uint64_t target) {
        while (unit < target) {
            skip_sequences();
            if (pos >= b.size())
                return false;
            pos = t->ReadChar(b, pos);
            ++unit;
        }
        return true;
    };
    for (UnitRange& range : ranges) {
        if (!to_unit(range.from))
            return false;
        if (range.to > range.from)
            skip_sequences();
        const uint32_t from = pos;
        if (!to_unit(range.to))
            return false;
        // The sequences after the last character go with it: the state they set is the one
        // the bytes after the range expect, so no shift back into it is needed.
        if (range.to > range.from)
            skip_sequences();
        range = UnitRange{from, range.to > range.from ? pos : from};
    }
    if (!to_unit(r.decoded.size()))
        return false;
    skip_sequences();
    return pos == b.size();
}

// UTF-7 keeps no shift sequences inside a base64 run: an edit that begins or ends inside one
// takes the whole run with it, and edits that then meet become one.
void widen_to_runs(const nbuffer& original, CShiftTracker& runs, std::vector<ByteEdit>& edits) {
    std::vector<ByteEdit> widened;
    for (ByteEdit e : edits) {
        uint32_t start = 0, before = 0, end = 0, after = 0, unused = 0;
        runs.Advance(original, e.from);
        const bool starts_inside = runs.InsideRun(e.from, start, before);
        const uint32_t from = starts_inside ? start : e.from;
        runs.Advance(original, e.to);
        uint32_t out_end = e.out_at + e.out_length; // in the rebuilt text
        if (e.to > from && runs.InsideRun(e.to, unused, unused)) {
            runs.RunEnd(e.to, end, after);
            e.to = end;
            out_end += after;
        }
        if (!widened.empty() && widened.back().to >= from) {
            // The run before this edit holds the last one: one edit for both.
            ByteEdit& last = widened.back();
            last.to = std::max(last.to, e.to);
            last.out_length = out_end - last.out_at;
            continue;
        }
        e.from = from;
        e.out_at -= starts_inside ? before : 0;
        e.out_length = out_end - e.out_at;
        widened.push_back(e);
    }
    edits.swap(widened);
}

class CSplicer {
public:
    CSplicer(const SpliceRequest& r, CShiftTracker* shifts) : r(r), shifts(shifts) {}

    // `edit(i)` gives the i-th of `n` edits.
    template <class Edit> bool Run(size_t n, Edit edit, nbuffer& out) {
        uint32_t copied = 0;
        uint64_t room = r.original.size();
        for (size_t i = 0; i < n; ++i)
            room += uint64_t(edit(i).out_length) * 4 + 8;
        out.clear();
        out.reserve(uint32_t(std::min<uint64_t>(room, 0xFFFFFFF0u)));
        for (size_t i = 0; i < n; ++i) {
            const ByteEdit e = edit(i);
            if (e.from < copied || e.to < e.from || e.to > r.original.size())
                return false;
            out.append(r.original, copied, e.from - copied);
            Splice(e, out);
            copied = e.to;
        }
        out.append(r.original, copied, npos);
        return true;
    }

private:
    // The bytes for one edit: back to the initial state, the replacement, then into the state
    // the bytes after the edit expect.
    void Splice(const ByteEdit& e, nbuffer& out) {
        const wbuffer units = wrap(r.rebuilt.data() + e.out_at, e.out_length);
        if (!shifts) {
            out.append(Encode(units));
            return;
        }
        shifts->Advance(r.original, e.from);
        const CShiftTracker::State before = shifts->Current();
        nbuffer piece = Encode(units);
        shifts->TrimPiece(piece);
        shifts->Advance(r.original, e.to);
        const CShiftTracker::State& after = shifts->Current();
        if (piece.empty() && before == after)
            return;
        nbuffer leave = shifts->Leave(before), enter = shifts->Enter(after);
        // A piece encoded on its own opens with the header it needs; nothing does not.
        if (piece.empty())
            enter = concat(shifts->HeaderBetween(before, after), enter);
        shifts->JoinRuns(out, leave, piece, enter);
        out.append(leave);
        out.append(piece);
        out.append(enter);
    }

    // Literal replacements repeat: the bytes of the last one are kept.
    nbuffer Encode(const wbuffer& units) {
        if (!(units == last_units)) {
            last_bytes = r.strict ? r.encoder.WCtoMBStrict(units) : r.encoder.WCtoMB(units);
            last_units = wbuffer(units.data(), units.size());
        }
        return last_bytes;
    }

    const SpliceRequest& r;
    CShiftTracker* shifts;
    wbuffer last_units;
    nbuffer last_bytes;
};

bool decodes_to_rebuilt(const SpliceRequest& r, const nbuffer& out) {
    if (out.size() == 0 && r.rebuilt.size() + r.lead == 0)
        return true;
    const wbuffer back = r.strict ? r.decoder.MBtoWCStrict(out) : r.decoder.MBtoWC(out);
    if (back.size() != r.rebuilt.size() + r.lead || (r.lead && back[0] != r.decoded[0]))
        return false;
    return std::equal(r.rebuilt.data(), r.rebuilt.data() + r.rebuilt.size(), back.data() + r.lead);
}

// One attempt with the byte ranges found: spliced, then checked by decoding.
bool splice_with(const SpliceRequest& r, const std::vector<UnitRange>& ranges, nbuffer& out) {
    const bool stateful = CShiftTracker::For(r.encoding, false) != nullptr;
    const bool utf7 = equals_nocase(r.encoding, nbuffer("UTF-7"));
    auto paired = [&](size_t i) {
        return ByteEdit{ranges[i].from, ranges[i].to, r.edits[i].out_at, r.edits[i].out_length};
    };
    // A stateful decoder may or may not return to its initial state at a line end; the
    // result's check tells which reading this one follows.
    for (bool newline_resets : {false, true}) {
        std::unique_ptr<CShiftTracker> shifts = CShiftTracker::For(r.encoding, newline_resets);
        try {
            bool done = false;
            if (utf7) {
                std::vector<ByteEdit> edits;
                edits.reserve(ranges.size());
                for (size_t i = 0; i < ranges.size(); ++i)
                    edits.push_back(paired(i));
                widen_to_runs(r.original, *shifts, edits);
                auto widened = [&](size_t i) { return edits[i]; };
                done = CSplicer(r, nullptr).Run(edits.size(), widened, out);
            } else {
                done = CSplicer(r, shifts.get()).Run(ranges.size(), paired, out);
            }
            if (done && decodes_to_rebuilt(r, out))
                return true;
        } catch (const tconvExp&) {
            // a replacement the encoder refuses, or a result the decoder refuses
        }
        if (!stateful || utf7)
            break;
    }
    return false;
}

} // namespace

bool SpliceEncode(const SpliceRequest& r, nbuffer& out) {
    try {
        std::vector<UnitRange> ranges = unit_ranges(r);
        if (map_by_lengths(r, ranges) && splice_with(r, ranges, out))
            return true;
        ranges = unit_ranges(r);
        if (map_by_structure(r, ranges) && splice_with(r, ranges, out))
            return true;
        ranges = unit_ranges(r);
        return r.decoder.MapUnitsToBytes(r.original, ranges) && splice_with(r, ranges, out);
    } catch (const tconvExp&) {
        // a converter that refuses the input itself while mapping it
    }
    return false;
}

} // namespace Vell
