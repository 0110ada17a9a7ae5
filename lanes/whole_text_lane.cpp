// The whole text, which takes whatever the other lanes decline: decoded, its mark dropped,
// replaced and encoded again. Where decoding and encoding again would not give back the very
// bytes, the replacements are spliced into the input's bytes instead; a large regex rebuild
// is cut at line feeds over threads. It runs as one of three names, as -debug shows.
#include "lanes/lane.h"
#include "lanes/pieces.h"
#include "lanes/wide_pieces.h"
#include "search/literal.h"
#include "search/rebuild.h"
#include "search/regex.h"
#include "textconv/signature.h"
#include "textconv/splice.h"

namespace Vell {

namespace {

// `valid`: the input decoded without a substitution; under -force `try_strict` finds that out
// first. False, reported, when it does not decode.
bool decode(const Job& job, bbuffer& bytes, wbuffer& text, bool try_strict, bool& valid,
            TLaneReport& report) {
    valid = true;
    if (job.input_wide) {
        text = as_wide(bytes);
        bytes.release(); // the text must be the block's only owner before swapping in place
        if (job.input_big_endian)
            text.swap_bytes();
        return true;
    }
    try {
        nbuffer narrow = as_text(bytes);
        bytes.release();
        valid = !job.force;
        if (job.force && try_strict) {
            try {
                text = job.input_converter->MBtoWCStrict(narrow);
                valid = true;
                return true;
            } catch (const decodeExp&) {
            }
        }
        text = job.force ? job.input_converter->MBtoWC(narrow)
                         : job.input_converter->MBtoWCStrict(narrow);
        return true;
    } catch (const decodeExp& e) {
        report.Fail("[ERROR] failed decoding", e, true);
        return false;
    }
}

bool strip_mark(wbuffer& text) {
    if (text.empty() || text[0] != BOM)
        return false;
    text.erase(0, 1);
    return true;
}

// The threads for the whole text's own regex rebuild.
uint32_t split_threads(const Job& job, const wbuffer& text) {
    return job.Allows(LaneId::WholeSplit) ? job.RegexSplitThreads(text.size()) : 1;
}

// The literal forms find the same occurrences in place and expanding, so a run that wants the
// edits takes the expanding one.
uint32_t replace(const Job& job, wbuffer& text, TextEdits* edits) {
    uint32_t count = 0;
    wbuffer rebuilt;
    switch (job.mode) {
    case FindMode::Literal:
        if (job.words) {
            count = replace_words_into(text, rebuilt, job.find_text, job.replacement, false, edits);
            break;
        }
        if (!job.expand && !edits)
            return replace_all(text, job.find_text, job.replacement, 0, true);
        count = replace_all_into(text, rebuilt, job.find_text, job.replacement, 0, edits);
        break;
    case FindMode::LiteralNoCase:
        if (job.words) {
            count = replace_words_into(text, rebuilt, job.find_text, job.replacement, true, edits);
            break;
        }
        if (!job.expand && !edits)
            return replace_all_nocase(text, job.find_text, job.replacement, 0, true);
        count = replace_all_nocase_into(text, rebuilt, job.find_text, job.replacement, 0, edits);
        break;
    case FindMode::Regex:
        if (const uint32_t threads = split_threads(job, text); threads > 1) {
            const uint32_t piece = SplitPieceUnits(text.size(), threads, job.Limits());
            return RebuildWidePieces(text, job.Source(), job.replacement, !job.expand, threads,
                                     piece, edits);
        }
        if (!job.expand)
            return regex_replace_all(text, job.regex, job.replacement, false, false, true, edits,
                                     job.words);
        count = regex_replace_all_into(text, rebuilt, job.regex, job.replacement, false, false,
                                       true, edits, job.words);
        break;
    case FindMode::Any:
        if (!job.replace_given)
            return 0;
        text = job.replacement;
        return 1;
    case FindMode::None:
        return 0;
    }
    text = std::move(rebuilt);
    return count;
}

// The input's bytes with only the edits encoded anew; false when that cannot be done.
bool splice(const Job& job, const nbuffer& original, const wbuffer& decoded, bool marked,
            const wbuffer& text, const TextEdits& edits, bool with_signature, bbuffer& out) {
    nbuffer spliced;
    if (edits.empty()) {
        spliced = original;
    } else {
        const SpliceRequest request{original,
                                    decoded,
                                    marked ? 1u : 0u,
                                    text,
                                    edits,
                                    *job.input_converter,
                                    *job.output_converter,
                                    job.output_encoding,
                                    !job.force};
        if (!SpliceEncode(request, spliced))
            return false;
    }
    out = as_bytes(spliced);
    if (!marked && with_signature && job.Utf8SignatureDue())
        out.insert(0, bbuffer(UTF8_SIGNATURE, sizeof UTF8_SIGNATURE));
    return true;
}

// False, reported, when the text does not encode.
bool encode(const Job& job, const wbuffer& text, bool with_signature, bbuffer& out,
            TLaneReport& report) {
    if (job.output_wide) {
        wbuffer units;
        if (with_signature) {
            units.reserve(text.size() + 2);
            units.push_back(BOM);
            units.append(text);
        } else {
            units = text;
        }
        if (job.output_big_endian)
            units.swap_bytes();
        out = as_bytes(units);
        return true;
    }
    try {
        nbuffer narrow = job.force ? job.output_converter->WCtoMB(text)
                                   : job.output_converter->WCtoMBStrict(text);
        if (with_signature && job.Utf8SignatureDue()) {
            out = bbuffer(UTF8_SIGNATURE, sizeof UTF8_SIGNATURE);
            out.append(as_bytes(narrow));
        } else {
            out = as_bytes(narrow);
        }
        return true;
    } catch (const encodeExp& e) {
        report.Fail("[ERROR] failed encoding", e);
        return false;
    }
}

class CWholeTextLane : public Lane {
public:
    LaneId Id() const override { return LaneId::WholeText; }
    bool OwnsBytes() const override { return true; }
    bool Takes(const Job&, InputFacts&) const override { return true; }

    Outcome Run(const Job& job, InputFacts&, TSource& source, TByteSink& sink,
                TLaneReport& report) const override {
        bbuffer& bytes = *source.bytes;
        wbuffer text;
        // Where decoding and encoding again gives back the very bytes, the whole text is
        // encoded; elsewhere the replacements are spliced into the input's bytes.
        const bool keep = job.SameEncoding();
        const bool keeps_bytes = TTextConv::KeepsBytes(job.output_encoding);
        const bool may_splice = keep && !job.input_wide && (!keeps_bytes || job.force);
        nbuffer original = may_splice ? as_text(bytes) : nbuffer(); // shares the block
        // Units end before an odd last byte; a replacement run still writes it back untouched.
        const bool odd_tail = keep && job.input_wide && bytes.size() % 2 != 0;
        const uint8_t tail = odd_tail ? bytes[bytes.size() - 1] : 0;
        bool valid = true;
        if (!decode(job, bytes, text, keep && keeps_bytes, valid, report))
            return Outcome::Ended();
        if (text.empty()) {
            report.Begin(LaneId::WholeText);
            return Outcome::Ended();
        }
        const bool splicing = may_splice && !(valid && keeps_bytes);
        if (!splicing)
            original.release();
        const wbuffer decoded = splicing ? text : wbuffer(); // shares the block
        const bool marked = strip_mark(text);
        report.Begin(job.mode == FindMode::Regex && split_threads(job, text) > 1
                         ? LaneId::WholeSplit
                     : splicing ? LaneId::WholeSpliced
                                : LaneId::WholeText);
        const bool preview = job.output.preview;
        TextEdits edits;
        const wbuffer before = preview ? text : wbuffer(); // shares the block
        const uint32_t count = replace(job, text, preview || splicing ? &edits : nullptr);
        if (!job.output.filter && count == 0 && job.mode != FindMode::Any)
            return Outcome::Ended();
        // The same encoding in and out writes the mark again, wherever the bytes come from.
        const bool with_signature = job.SignatureDue();
        bbuffer out;
        if (!splicing ||
            !splice(job, original, decoded, marked, text, edits, with_signature, out)) {
            const bool remark = keep && marked;
            wbuffer units = text;
            if (remark) {
                units.reserve(text.size() + 2);
                units.insert(0, wbuffer(&BOM, 1));
            }
            if (!encode(job, units, with_signature && !remark, out, report))
                return Outcome::Ended(count != 0);
            if (odd_tail)
                out.push_back(tail);
        }
        if (preview) {
            sink.ShowText(before, text, edits, count);
            return Outcome::Delivered(count);
        }
        text.release();
        if (!sink.Write(out))
            return Outcome::Ended(count != 0);
        return Outcome::Delivered(count);
    }
};

} // namespace

const Lane& WholeTextLane() {
    static const CWholeTextLane lane;
    return lane;
}

} // namespace Vell
