// The splice: unit positions of the edits mapped to byte offsets, the original bytes copied
// between them, the replacements encoded on their own, and the result checked by decoding it.
#include "driver/splice.h"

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

bool map_edits(const SpliceRequest& r, std::vector<ByteEdit>& edits) {
    std::vector<UnitRange> ranges;
    ranges.reserve(r.edits.size());
    for (const TextEdit& e : r.edits)
        ranges.push_back(UnitRange{r.lead + e.at, r.lead + e.at + e.length});
    if (!r.decoder.MapUnitsToBytes(r.original, ranges))
        return false;
    edits.reserve(r.edits.size());
    for (size_t i = 0; i < r.edits.size(); ++i)
        edits.push_back(
            ByteEdit{ranges[i].from, ranges[i].to, r.edits[i].out_at, r.edits[i].out_length});
    return true;
}

// UTF-7 keeps no shift sequences inside a base64 run: an edit that begins or ends inside one
// takes the whole run with it, and edits that then meet become one.
void widen_to_runs(const nbuffer& original, CShiftTracker& runs, std::vector<ByteEdit>& edits) {
    std::vector<ByteEdit> widened;
    for (ByteEdit e : edits) {
        uint32_t start = 0, before = 0;
        runs.Advance(original, e.from);
        if (runs.InsideRun(e.from, start, before)) {
            e.from = start;
            e.out_at -= before;
            e.out_length += before;
        }
        runs.Advance(original, e.to);
        uint32_t end = 0, after = 0;
        if (e.to > e.from && runs.InsideRun(e.to, start, before)) {
            runs.RunEnd(e.to, end, after);
            e.to = end;
            e.out_length += after;
        }
        if (!widened.empty() && widened.back().to >= e.from) {
            ByteEdit& last = widened.back();
            last.to = std::max(last.to, e.to);
            last.out_length = e.out_at + e.out_length - last.out_at;
        } else {
            widened.push_back(e);
        }
    }
    edits.swap(widened);
}

class CSplicer {
public:
    CSplicer(const SpliceRequest& r, CShiftTracker* shifts) : r(r), shifts(shifts) {}

    bool Run(const std::vector<ByteEdit>& edits, nbuffer& out) {
        uint32_t copied = 0;
        uint64_t room = r.original.size();
        for (const ByteEdit& e : edits)
            room += uint64_t(e.out_length) * 4 + 16;
        out.clear();
        out.reserve(uint32_t(std::min<uint64_t>(room, 0xFFFFFFF0u)));
        for (const ByteEdit& e : edits) {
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
        out.append(shifts->Leave(before));
        out.append(piece);
        out.append(shifts->Enter(after));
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
    const wbuffer back = r.strict ? r.decoder.MBtoWCStrict(out) : r.decoder.MBtoWC(out);
    if (back.size() != r.rebuilt.size() + r.lead)
        return false;
    return std::equal(r.rebuilt.data(), r.rebuilt.data() + r.rebuilt.size(), back.data() + r.lead);
}

} // namespace

bool SpliceEncode(const SpliceRequest& r, nbuffer& out) {
    try {
        std::vector<ByteEdit> mapped;
        if (!map_edits(r, mapped))
            return false;
        // A stateful decoder may or may not return to its initial state at a line end; the
        // result's check tells which reading this one follows.
        for (bool newline_resets : {false, true}) {
            std::unique_ptr<CShiftTracker> shifts = CShiftTracker::For(r.encoding, newline_resets);
            std::vector<ByteEdit> edits = mapped;
            if (shifts && equals_nocase(r.encoding, nbuffer("UTF-7"))) {
                widen_to_runs(r.original, *shifts, edits);
                shifts.reset();
            }
            if (CSplicer(r, shifts.get()).Run(edits, out) && decodes_to_rebuilt(r, out))
                return true;
            if (!CShiftTracker::For(r.encoding, false))
                return false;
        }
    } catch (const decodeExp&) {
    } catch (const encodeExp&) {
    } catch (const tconvExp&) {
    }
    return false;
}

} // namespace Vell
