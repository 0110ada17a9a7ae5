// CShiftTracker: the shift state of a stateful encoding (HZ, the ISO-2022 family, UTF-7) read
// off its bytes, so that text encoded on its own can be spliced into an existing text: before
// the spliced bytes the decoder is brought back to the initial state, after them into the state
// the following original bytes expect.
//
// The tracker reads the bytes front to back; positions given to it only grow and are character
// boundaries of the text. UTF-7 has no shift sequences inside a base64 run, so there the
// tracker says how far a splice must reach to cover the runs it touches.
#pragma once

#include "runtime/buffer.h"

#include <cstdint>
#include <memory>

namespace Vell {

class CShiftTracker {
public:
    // A tracker for the encoding name, or null when the encoding keeps no state between
    // characters. `newline_resets`: the decoder returns to the initial state at a line end
    // (ICU's reading of the ISO-2022 names), instead of keeping its state across lines.
    static std::unique_ptr<CShiftTracker> For(const nbuffer& encoding, bool newline_resets);

    // The state that the decoder of this encoding keeps between characters.
    struct State {
        bool shifted = false;   // SO seen (ISO-2022-KR/CN), or "~{" (HZ)
        nbuffer g0, g1, g2, g3; // the designation sequences in force (empty: none)
        bool operator==(const State& other) const;
    };

    // The number of bytes of the character that begins at offset `at` (the tracker having read
    // up to there), 0 when a shift or designation sequence begins there. Not for UTF-7.
    uint32_t CharBytes(const nbuffer& bytes, uint32_t at) const;
    // Reads the shift or designation sequence at `at`; returns the offset after it.
    uint32_t ReadSequence(const nbuffer& bytes, uint32_t at) { return position = Step(bytes, at); }
    // Reads the character at `at`; returns the offset after it.
    uint32_t ReadChar(const nbuffer& bytes, uint32_t at) {
        position = at + CharBytes(bytes, at);
        single_shift = 0;
        return position;
    }

    // Reads `bytes` from where the last call stopped up to offset `to`.
    void Advance(const nbuffer& bytes, uint32_t to);
    const State& Current() const noexcept { return state; }
    // Bytes that bring the decoder from `s` back to the initial state.
    nbuffer Leave(const State& s) const;
    // Bytes that bring the decoder from the initial state into `s`.
    nbuffer Enter(const State& s) const;
    // Removes from the start of `piece` (text encoded on its own) what must appear once per
    // text and already has (ISO-2022-KR's header), or what means nothing in the initial state
    // (a leading "~}" of HZ).
    void TrimPiece(nbuffer& piece) const;
    // Drops shifts that are undone at once around a piece spliced after `out`: in HZ a "~}"
    // before a piece that opens with "~{" or right after the "~{" that ends `out`, and a
    // piece's closing "~}" before the "~{" that follows it. The piece then joins the GB run
    // around it (ICU's reader refuses "~}~{" and "~{~}").
    void JoinRuns(nbuffer& out, nbuffer& leave, nbuffer& piece, nbuffer& enter) const;
    // ISO-2022-KR: the header, when the bytes between states `before` and `after` held it (a
    // splice that drops them must write it again); empty otherwise.
    nbuffer HeaderBetween(const State& before, const State& after) const;

    // UTF-7 only, after Advance to at least `at`. Whether offset `at` lies inside a base64 run
    // (after its "+" and before the end of its closing "-"); then `run_start` is the offset of
    // the "+" and `units_before` the number of units the run holds before `at`.
    bool InsideRun(uint32_t at, uint32_t& run_start, uint32_t& units_before) const;
    // UTF-7 only, for `at` inside the run: the offset just past the run and the number of
    // units the run holds from `at` on.
    void RunEnd(uint32_t at, uint32_t& end, uint32_t& units_after) const;

private:
    enum class Kind { Hz, Iso2022Jp, Iso2022Kr, Iso2022Cn, Utf7 };
    CShiftTracker(Kind kind, bool newline_resets) : kind(kind), newline_resets(newline_resets) {}

    uint32_t Step(const nbuffer& bytes, uint32_t at);
    void Reset();

    Kind kind;
    bool newline_resets;
    State state;
    uint32_t position = 0;
    bool header_seen = false; // ISO-2022-KR: the designation of G1 has been read
    char single_shift = 0;    // ESC N or ESC O read: the next character is in G2 or G3
    // UTF-7: the last base64 run read: its "+", the end of its base64 characters, its end.
    struct Run {
        uint32_t begin = 0, chars_end = 0, end = 0;
    } run;
};

} // namespace Vell
