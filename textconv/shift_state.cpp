// The shift-state tracker: which names keep a state, how their shift and designation
// sequences read, and what brings a decoder into and out of a state.
#include "textconv/shift_state.h"

#include "runtime/text.h"

#include <algorithm>

namespace Vell {

namespace {

// Walks encoded text front to back and keeps the shift and designation state a decoder would hold
// at each point, so that separately encoded bytes can be spliced in. Step does the reading and
// updates the state, and Advance repeats it up to an offset. A caller then compares or saves
// states, and Leave, Enter, TrimPiece and JoinRuns work out which bytes go around the splice.
// UTF-7 yields no such bytes: Step records the last base64 run, and InsideRun and RunEnd answer
// from it, so they must follow the Advance that read that run.
constexpr char ESC = 0x1B;
constexpr char SO = 0x0E;
constexpr char SI = 0x0F;

bool is_base64(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

bool is_line_end(char c) {
    return c == '\n' || c == '\r';
}

// Units a base64 run of `chars` characters holds (16 bits each, 6 bits per character).
uint32_t run_units(uint32_t chars) {
    // Bits left over from an incomplete unit are dropped: 3 characters carry 18 bits, so 1 unit.
    // The product is taken in 64 bits because six times a large 32-bit count would wrap.
    return uint32_t(uint64_t(chars) * 6 / 16);
}

bool starts_with_bytes(const nbuffer& piece, const char* prefix, uint32_t n) {
    if (piece.size() < n)
        return false;
    for (uint32_t i = 0; i < n; ++i)
        if (piece[i] != prefix[i])
            return false;
    return true;
}

} // namespace

bool CShiftTracker::State::operator==(const State& other) const {
    return shifted == other.shifted && g0 == other.g0 && g1 == other.g1 && g2 == other.g2 &&
           g3 == other.g3;
}

std::unique_ptr<CShiftTracker> CShiftTracker::For(const nbuffer& encoding, bool newline_resets) {
    static const struct {
        const char* name;
        Kind kind;
    } ROWS[] = {
        {"HZ", Kind::Hz},
        {"ISO-2022-JP", Kind::Iso2022Jp},
        {"ISO-2022-JP-1", Kind::Iso2022Jp},
        {"ISO-2022-JP-2", Kind::Iso2022Jp},
        {"ISO-2022-KR", Kind::Iso2022Kr},
        {"ISO-2022-CN", Kind::Iso2022Cn},
        {"ISO-2022-CN-EXT", Kind::Iso2022Cn},
        {"UTF-7", Kind::Utf7},
    };
    // The constructor is private, hence the plain new instead of make_unique.
    for (const auto& row : ROWS)
        if (equals_nocase(encoding, nbuffer(row.name)))
            return std::unique_ptr<CShiftTracker>(new CShiftTracker(row.kind, newline_resets));
    return nullptr;
}

// Clears only what State holds; header_seen, the position and a pending single shift lie outside
// it.
void CShiftTracker::Reset() {
    state = State();
}

// Reads the sequence or character at `at`; returns the offset after it.
uint32_t CShiftTracker::Step(const nbuffer& bytes, uint32_t at) {
    const uint32_t size = bytes.size();
    const char c = bytes[at];
    // Looking ahead past the end gives '\0', which matches no sequence, so a truncated one needs
    // no bounds checks below.
    auto byte = [&](uint32_t i) { return at + i < size ? bytes[at + i] : '\0'; };
    switch (kind) {
    case Kind::Hz:
        if (c == '~') {
            if (byte(1) == '{' && !state.shifted)
                state.shifted = true;
            else if (byte(1) == '}')
                state.shifted = false;
            return std::min(at + 2, size);
        }
        if (is_line_end(c)) {
            if (newline_resets)
                state.shifted = false;
            return at + 1;
        }
        // A GB pair is stepped over whole, since its second byte may be '~' and would otherwise be
        // read as the start of a shift. A lone byte before a line end or the end of the text
        // counts as one.
        return state.shifted && at + 1 < size && !is_line_end(byte(1)) ? at + 2 : at + 1;
    case Kind::Utf7:
        // "+-" is a plus sign; a run goes from "+" over base64 characters and takes a
        // closing "-" with it. The whole run is read at once.
        if (c == '+' && byte(1) != '-') {
            uint32_t j = at + 1;
            while (j < size && is_base64(bytes[j]))
                ++j;
            // For "+AGEAYg-" at offset 0 the run is begin 0, chars_end 7, end 8. Without the
            // closing "-", chars_end and end are equal.
            run = Run{at, j, j < size && bytes[j] == '-' ? j + 1 : j};
            return run.end;
        }
        return c == '+' ? std::min(at + 2, size) : at + 1;
    default:
        break;
    }
    if (c == SO) {
        state.shifted = true;
        return at + 1;
    }
    if (c == SI) {
        state.shifted = false;
        return at + 1;
    }
    if (is_line_end(c)) {
        if (newline_resets) {
            // A reset at a line end keeps the ESC ( J designation of ISO-2022-JP, so g0 is copied
            // out before Reset and put back after it.
            const bool roman = kind == Kind::Iso2022Jp && state.g0 == nbuffer("\x1b(J");
            nbuffer g0 = roman ? state.g0 : nbuffer();
            Reset();
            state.g0 = g0;
        }
        return at + 1;
    }
    if (c != ESC) {
        // Double-byte characters pass here one byte at a time, which is enough because their bytes
        // do not change the state.
        single_shift = 0;
        return at + 1;
    }
    const char i1 = byte(1), i2 = byte(2);
    // An escape that none of the branches knows is stepped over by its ESC byte alone, leaving the
    // state as it was.
    uint32_t length = 1;
    nbuffer* slot = nullptr;
    if (i1 == '(') {
        length = 3;
        slot = &state.g0;
    } else if (i1 == '$' && (i2 == '@' || i2 == 'A' || i2 == 'B')) {
        length = 3;
        slot = &state.g0;
    } else if (i1 == '$' && (i2 == '(' || i2 == ')' || i2 == '*' || i2 == '+')) {
        length = 4;
        slot = i2 == '(' ? &state.g0 : i2 == ')' ? &state.g1 : i2 == '*' ? &state.g2 : &state.g3;
    } else if (i1 == '.') {
        length = 3;
        slot = &state.g2;
    } else if (i1 == 'N' || i1 == 'O') {
        length = 2;
        single_shift = i1;
    }
    // A sequence cut off by the end of the text is shortened, so neither the copy nor the returned
    // offset goes past the end.
    length = std::min(length, size - at);
    if (slot) {
        *slot = nbuffer(bytes.data() + at, length);
        if (slot == &state.g0 && *slot == nbuffer("\x1b(B"))
            slot->clear(); // ASCII is the initial state
        if (slot == &state.g1 && kind == Kind::Iso2022Kr)
            header_seen = true;
    }
    return at + length;
}

// Changes nothing, so a caller can test for 0 and then choose between ReadSequence and ReadChar.
// In HZ, "~~" outside GB mode is a two-byte character, the escaped tilde; other uses of "~" give
// 0.
uint32_t CShiftTracker::CharBytes(const nbuffer& bytes, uint32_t at) const {
    const char c = bytes[at];
    const uint32_t left = bytes.size() - at;
    if (kind == Kind::Hz) {
        if (c == '~')
            return left > 1 && bytes[at + 1] == '~' && !state.shifted ? 2 : 0;
        return state.shifted && !is_line_end(c) ? std::min(2u, left) : 1;
    }
    if (c == ESC || c == SO || c == SI)
        return 0;
    if (is_line_end(c))
        return 1;
    if (single_shift)
        return kind == Kind::Iso2022Jp ? 1 : std::min(2u, left);
    // ISO-2022-JP tells the width from the designation itself: ESC $ B has '$' second and means
    // two bytes, ESC ( J means one. The other kinds go by SO and SI.
    const bool wide =
        kind == Kind::Iso2022Jp ? state.g0.size() > 1 && state.g0[1] == '$' : state.shifted;
    return wide ? std::min(2u, left) : 1;
}

// `to` must not exceed the size of `bytes`, as Step reads the byte at its offset. A UTF-7 run is
// read whole, so the position can end beyond `to`: advancing to 4 in "+AGEAYg-" stops at 8.
void CShiftTracker::Advance(const nbuffer& bytes, uint32_t to) {
    while (position < to)
        position = Step(bytes, position);
}

nbuffer CShiftTracker::Leave(const State& s) const {
    switch (kind) {
    case Kind::Hz:
        return s.shifted ? nbuffer("~}") : nbuffer();
    case Kind::Iso2022Jp:
        return s.g0.empty() ? nbuffer() : nbuffer("\x1b(B");
    case Kind::Iso2022Kr:
    case Kind::Iso2022Cn:
        return s.shifted ? nbuffer(&SI, 1) : nbuffer();
    case Kind::Utf7:
        break;
    }
    return nbuffer();
}

nbuffer CShiftTracker::Enter(const State& s) const {
    nbuffer out;
    switch (kind) {
    case Kind::Hz:
        if (s.shifted)
            out = nbuffer("~{");
        break;
    case Kind::Iso2022Jp:
        out = concat(s.g2, s.g0);
        break;
    // The G1 designation is not repeated here, because it is the header that stands once per text.
    case Kind::Iso2022Kr:
        if (s.shifted)
            out.push_back(SO);
        break;
    case Kind::Iso2022Cn:
        // Designations go before SO, which shifts into the set that G1 holds by then.
        out = concat(concat(s.g1, s.g2), s.g3);
        if (s.shifted)
            out.push_back(SO);
        break;
    case Kind::Utf7:
        break;
    }
    return out;
}

void CShiftTracker::TrimPiece(nbuffer& piece) const {
    if (kind == Kind::Hz && starts_with_bytes(piece, "~}", 2))
        piece.erase(0, 2);
    if (kind == Kind::Iso2022Kr && header_seen && starts_with_bytes(piece, "\x1b$)C", 4))
        piece.erase(0, 4);
}

// Inside a GB run, leave "~}", piece "~{VP~}" and enter "~{" become an empty leave, the piece "VP"
// and an empty enter. The piece's opening is handled first; once that clears `leave`, the end of
// `out` is left alone.
void CShiftTracker::JoinRuns(nbuffer& out, nbuffer& leave, nbuffer& piece, nbuffer& enter) const {
    if (kind != Kind::Hz)
        return;
    if (leave == nbuffer("~}") && starts_with_bytes(piece, "~{", 2)) {
        leave.clear();
        piece.erase(0, 2);
    }
    // In GB mode the bytes before a character boundary end in a pair or in the "~{" itself (no
    // GB pair begins with "~").
    const uint32_t m = out.size();
    if (leave == nbuffer("~}") && m >= 2 && out[m - 2] == '~' && out[m - 1] == '{') {
        leave.clear();
        out.erase(m - 2, 2);
    }
    // Measured only now, since the piece may have lost its opening "~{" above.
    const uint32_t n = piece.size();
    if (enter == nbuffer("~{") && n >= 2 && piece[n - 2] == '~' && piece[n - 1] == '}') {
        enter.clear();
        piece.erase(n - 2, 2);
    }
}

nbuffer CShiftTracker::HeaderBetween(const State& before, const State& after) const {
    if (kind != Kind::Iso2022Kr || !before.g1.empty() || after.g1.empty())
        return nbuffer();
    return after.g1;
}

bool CShiftTracker::InsideRun(uint32_t at, uint32_t& run_start, uint32_t& units_before) const {
    // Both ends are exclusive: a splice at the "+" or just past the run touches nothing inside it.
    // Before a run has been read all offsets are 0, so the answer is false.
    if (!(run.begin < at && at < run.end))
        return false;
    run_start = run.begin;
    // The "+" is not a base64 character, hence the minus one. At offset 4 of "+AGEAYg-", 3
    // characters precede, which hold 1 whole unit. The minimum keeps the closing "-" out of the
    // count.
    units_before = run_units(std::min(at, run.chars_end) - run.begin - 1);
    return true;
}

void CShiftTracker::RunEnd(uint32_t at, uint32_t& end, uint32_t& units_after) const {
    end = run.end;
    // Taken as total minus units before, so a unit that straddles `at` counts as after it and the
    // two counts add up to the whole run: 2 - 1 = 1 in the same example.
    units_after = run_units(run.chars_end - run.begin - 1) -
                  run_units(std::min(at, run.chars_end) - run.begin - 1);
}

} // namespace Vell
