// The UTF-8 lane of the literal modes: when one UTF-8 converter reads and writes, -f and -fic
// replace straight on the bytes read, with no wide text at all; in the regex modes an input
// that cannot hold a match is passed on the same way.
//
// It promises the very bytes and count that decoding, dropping the mark, replacing and encoding
// give. Where that cannot be shown for an input (bytes the strict decoder refuses, a -fic needle
// outside ASCII, a character that folds into the needle's letters) it declines, and the input
// goes the ordinary way with its bytes untouched, errors and all.
#pragma once

#include "lanes/facts.h"
#include "lanes/job.h"
#include "runtime/buffer.h"
#include "search/literal_bytes.h"
#include "search/regex.h"
#include "textconv/signature.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace Vell {

class CLiteralShortcut {
public:
    // Decides from the options alone whether inputs may take the lane, and prepares the needle
    // and the replacement as bytes; Tcl's fold is consulted only for -fic.
    explicit CLiteralShortcut(const JobOptions& o);

    // For one whole input as read: true when the lane applies, with `bytes` replaced by the
    // rebuilt text as the output encoding gives it (a leading mark dropped, no signature added)
    // and `count` the replacements; false with `bytes` untouched otherwise, an empty input
    // included. `facts`, when given, are those of `bytes` and tell their UTF-8 validity.
    bool Replace(bbuffer& bytes, uint32_t& count, InputFacts* facts = nullptr) const;
    // As Replace, but the output goes to `emit` in blocks, the input's mark first when it has
    // one, and `bytes` is left as it is; false, with nothing emitted, where Replace is false.
    // `threads` may share the work (1: all on the calling thread); `emit` is called on the
    // calling thread only.
    bool Stream(const bbuffer& bytes, uint32_t& count, const ByteEmitter& emit, uint32_t threads,
                InputFacts* facts = nullptr) const;
    // Whether Stream, given `threads`, would rebuild `bytes` on a pool.
    bool Pools(const bbuffer& bytes, uint32_t threads) const;

    // What the lane made of an input read a piece at a time.
    enum class Verdict {
        Declined, // not the lane's: the input goes the ordinary way, read whole
        Binary,   // a NUL byte, where the caller skips such inputs
        Spans,    // the occurrences to replace, found
    };
    // True when inputs may be read a piece at a time: the replacement keeps the needle's length,
    // so a file can be rewritten at its occurrences alone.
    bool MayStream() const;
    // For one input of `size` bytes that `read(at, dest, count)` reads a piece at a time (and
    // gives fewer bytes only at its end): Spans with the start of every occurrence to replace
    // appended to `starts`, each to become Replacement(), and `marked` when the input begins
    // with a mark; the occurrences and count are those Replace gives. Binary (with
    // `skip_binary`) as soon as a NUL byte is read; Declined where Replace would decline, or
    // where the input is not as large as `size`. An input too large for Replace (past the
    // longest wide text) still streams, up to 4 GiB - 1 bytes.
    template <class Read>
    Verdict StreamSpans(uint64_t size, const Read& read, bool skip_binary,
                        std::vector<uint32_t>& starts, bool& marked) const;
    // The needle's and the replacement's bytes.
    const bbuffer& Needle() const { return needle; }
    const bbuffer& Replacement() const { return replacement; }

    // For an input taken a piece at a time as it arrives: whether the lane takes it whatever its
    // bytes turn out to be (nothing outside ASCII folds into the needle); where a piece of the
    // `held` bytes at `p` may end so that no occurrence nor character spans the cut (just after
    // a byte the needle does not hold, before a character's first byte), 0 where none may; and
    // the piece itself, whole characters: its rebuilt bytes emitted and the count returned, or
    // npos, with nothing emitted, when it is not valid UTF-8. The pieces' counts and bytes, in
    // order, are those Stream gives the whole input, its mark left to the caller.
    bool TakesPieces() const;
    uint32_t PieceEnd(const uint8_t* p, uint32_t held) const;
    uint32_t StreamPiece(const bbuffer& piece, const ByteEmitter& emit) const;

    // The same lane for the regex modes, for one whole input as read (`facts` its own): true
    // when the pattern provably has no match in it, so that its bytes, a leading mark dropped,
    // are what the output encoding gives the unchanged text.
    bool RulesOut(const bbuffer& bytes, const RegexHandle& regex, InputFacts& facts) const;

private:
    // The lane takes this whole input (valid UTF-8, no character folding into the needle),
    // checked on `threads` (or told by `facts`); `marked`: it begins with a mark.
    bool takes(const bbuffer& bytes, bool& marked, uint32_t threads, InputFacts* facts) const;
    // Whether `text` may be streamed on a pool: it needs no count first for the lane's limit.
    bool splits(const bbuffer& text, uint32_t threads) const;
    // One piece of StreamSpans: the bytes [0, cut) of `piece` (`size` bytes, at offset `at` of
    // the input) are judged, and occurrences are sought from `resume` on; false to decline.
    Verdict take_piece(const uint8_t* piece, uint32_t size, uint32_t cut, uint64_t at,
                       bool skip_binary, uint64_t& resume, std::vector<uint32_t>& starts) const;

    uint32_t span_piece;    // bytes read at a time by StreamSpans
    uint32_t span_needle;   // the longest needle StreamSpans takes
    uint32_t literal_piece; // pieces of a text streamed on a pool
    bool same_utf8 = false; // one strict UTF-8 converter reads and writes
    bool enabled = false;
    bool nocase = false;
    bbuffer needle;
    bbuffer replacement;
    std::array<bool, 256> in_needle{}; // the needle's bytes, in both cases for -fic
    // -fic: encodings of the characters outside ASCII whose fold is one of the needle's.
    std::vector<bbuffer> folding_into_needle;
};

template <class Read>
CLiteralShortcut::Verdict
CLiteralShortcut::StreamSpans(uint64_t size, const Read& read, bool skip_binary,
                              std::vector<uint32_t>& starts, bool& marked) const {
    if (!MayStream() || size == 0 || size > UINT32_MAX)
        return Verdict::Declined;
    // Kept back from each piece: the rest of an occurrence, or of a character, that begins
    // before the cut.
    const uint32_t keep = std::max<uint32_t>(needle.size() - 1, 3);
    // More than is kept back (and than a mark), so that every piece moves the cut on.
    const uint32_t piece = std::max(span_piece, keep + 4);
    std::unique_ptr<uint8_t[]> buf(new uint8_t[size_t(piece) + keep + 4]);
    // Room for an occurrence in 64 bytes, which ordinary text seldom passes: growing would
    // touch fresh memory twice, and room left unused is never touched. Within a few MiB, as
    // that room still counts against a limit on the address space.
    starts.reserve(starts.size() + size_t(std::min<uint64_t>(size / 64, 1u << 20)));
    uint64_t at = 0, resume = 0;
    uint32_t held = 0;
    while (true) {
        const uint64_t want = std::min<uint64_t>(piece, size - (at + held));
        if (read(at + held, buf.get() + held, want) != want)
            return Verdict::Declined;
        held += uint32_t(want);
        const bool last = at + held == size;
        if (at == 0) {
            marked = StartsWithUtf8Signature(buf.get(), held);
            resume = marked ? sizeof UTF8_SIGNATURE : 0;
        }
        uint32_t cut = held;
        if (!last) {
            // Back to a character's first byte.
            cut = held - keep;
            for (int back = 0; back < 3 && (buf[cut] & 0xC0) == 0x80; ++back)
                --cut;
        }
        const Verdict v = take_piece(buf.get(), held, cut, at, skip_binary, resume, starts);
        if (v != Verdict::Spans || last)
            return v;
        std::memmove(buf.get(), buf.get() + cut, held - cut);
        at += cut;
        held -= cut;
    }
}

} // namespace Vell
