// Fuzzes basic_buffer: a sequence of operations on a small pool of buffers of one flavour,
// each mirrored on a std::vector model. After every operation each buffer must hold exactly
// its model's units, so a change through one copy that shows in another (copy-on-write
// isolation) or in borrowed memory is caught, as are sizes, capacities and terminators.
//
// Input: a flavour byte (narrow, wide, bytes), then operations: an opcode byte and its
// arguments, read with fuzz::Input.
#include "fuzz/buffer_model.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/models.h"

#include "runtime/buffer.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <type_traits>
#include <vector>

using namespace Vell;
using namespace fuzz::buffer_model;

namespace {

// Runs a list of operations, decoded from the input, on four slots that pair a basic_buffer with a
// vector of the same units. step() draws an opcode, operation() applies it to both halves of a
// slot, and run() then compares the whole pool and the lent memory before the next opcode. When a
// piece of one slot goes into another, possibly the same one, its units are copied out of the
// model before the buffer changes. The terminated flag carries over from the operation to check(),
// which uses it to decide whether an owning text buffer must end in a 0 unit.
constexpr uint32_t pool_size = 4;
constexpr uint32_t max_ops = 96;
constexpr uint32_t max_text = 96;
// 16384 units. run() empties a slot that has grown past this, and the replace operation skips a
// call whose largest possible result would pass it.
constexpr size_t max_units = 1 << 14;

template <class T> constexpr bool is_text = !std::is_same_v<T, uint8_t>;
// Units of room that a terminator takes: 1 for char and char16_t, 0 for uint8_t. Capacity requests
// and capacity checks add it to the size.
template <class T> constexpr uint32_t term = is_text<T> ? 1 : 0;

template <class T> T read_unit(fuzz::Input& in) {
    if constexpr (std::is_same_v<T, char16_t>)
        return in.unit();
    else
        return T(in.byte());
}

// Draws the length first, from 0 to max, and then stops early if the input runs out. The result
// can therefore be shorter than the length drawn, so callers go by m.size().
template <class T> Model<T> read_units(fuzz::Input& in, uint32_t max) {
    uint32_t n = in.below(max + 1);
    Model<T> m;
    while (n-- && !in.empty())
        m.push_back(read_unit<T>(in));
    return m;
}

// --- the pool ---

template <class T> struct Slot {
    basic_buffer<T> buf;
    Model<T> model;
    // Whether a 0 unit must follow the content of an owning text buffer: every operation
    // that ends by writing the terminator sets it, reserve and grow (which only make room)
    // clear it, and sharing copies it.
    bool terminated = true;
};

template <class T> class Harness {
public:
    explicit Harness(fuzz::Input& in) : in_(in) {}

    void run() {
        for (uint32_t i = 0; i < max_ops && !in_.empty(); ++i) {
            step();
            for (Slot<T>& s : pool_) {
                check(s);
                // The limit is applied after check(), so an oversized result is still compared
                // once before the slot is emptied.
                if (s.model.size() > max_units) { // keeps doubling sequences cheap
                    s.buf.release();
                    s.model.clear();
                }
            }
            check_external();
        }
    }

private:
    using B = basic_buffer<T>;

    // Two calls within one operation may return the same slot. That is how an operation comes to
    // use a buffer as both its source and its target.
    Slot<T>& slot() { return pool_[in_.below(pool_size)]; }
    // The position runs from 0 to the size inclusive, so the end is a possible position and an
    // empty slot gives 0.
    uint32_t pos_in(const Slot<T>& s) { return in_.below(uint32_t(s.model.size()) + 1); }
    // Bytes from 0xF0 up become npos, meaning "to the end"; the others give 0 to 47. For example,
    // 0x35 (53) gives 5 and 0xF3 gives npos.
    uint32_t count_arg() {
        uint8_t b = in_.byte();
        return b >= 0xF0 ? npos : b % 48;
    }
    // Cuts a count to what lies behind pos: with 10 units, pos 7 and count 47 give 3. Testing pos
    // first keeps the unsigned subtraction from wrapping when pos is past the end.
    static uint32_t clamp(const Model<T>& m, uint32_t pos, uint32_t count) {
        return pos >= m.size() ? 0 : std::min<uint32_t>(count, uint32_t(m.size()) - pos);
    }
    // Returns a copy, so the piece stays as it was when the model it came from is edited next. A
    // pos past the end is pulled back to the end and gives an empty piece.
    static Model<T> part(const Model<T>& m, uint32_t pos, uint32_t count) {
        count = clamp(m, pos, count);
        return Model<T>(m.begin() + std::min<size_t>(pos, m.size()),
                        m.begin() + std::min<size_t>(pos, m.size()) + count);
    }
    // Operand units: from the input, or a piece of a pool buffer (possibly the target itself).
    Model<T> operand() {
        if (in_.flag())
            return read_units<T>(in_, 24);
        Slot<T>& s = slot();
        // Drawn in a statement of its own: if both draws were arguments of one call, their order
        // would be unspecified and the same input could decode differently under another compiler.
        uint32_t pos = pos_in(s);
        return part(s.model, pos, count_arg());
    }

    // Tells three states apart: no block (data() is null), borrowed memory, and an owned block.
    // The first must report zero size, capacity and owners, the second a fixed capacity value, and
    // the third at least one owner and enough room for its content.
    void check(const Slot<T>& s) const {
        const B& b = s.buf;
        FUZZ_CHECK(b.size() == s.model.size());
        FUZZ_CHECK(b.c_str() != nullptr);
        // An empty buffer may have a null data(), which memcmp must not be given even for a length
        // of 0.
        if (b.size()) {
            FUZZ_CHECK(b.data() != nullptr);
            FUZZ_CHECK(std::memcmp(b.data(), s.model.data(), b.size() * sizeof(T)) == 0);
        }
        if (!b.data()) {
            FUZZ_CHECK(b.size() == 0);
            FUZZ_CHECK(b.capacity() == 0);
            FUZZ_CHECK(b.owners() == 0);
        } else if (b.is_borrowing()) {
            FUZZ_CHECK(b.capacity() == B::borrowed_capacity);
        } else {
            FUZZ_CHECK(b.owners() >= 1);
            FUZZ_CHECK(b.is_shared() == (b.owners() > 1));
            // The sum is made in 64 bits so that it cannot wrap. A terminated text of 5 units
            // needs a capacity of at least 6, bytes of the same size 5; for bytes the flag has no
            // effect, here or in the next check.
            FUZZ_CHECK(uint64_t(b.capacity()) >= uint64_t(b.size()) + (s.terminated ? term<T> : 0));
            if (is_text<T> && s.terminated)
                FUZZ_CHECK(b.data()[b.size()] == T(0));
        }
    }

    void check_external() const {
        for (size_t i = 0; i < external_.size(); ++i)
            FUZZ_CHECK(external_[i] == external_copy_[i]);
    }

    // After an operation that writes the terminator (when it changes anything at all).
    static void wrote(Slot<T>& s) { s.terminated = true; }

    // FUZZ_TRACE=1 in the environment prints each operation and the pool after it.
    void trace(uint32_t op) const {
        // Read from the environment once for each unit type, because a static in a member of a
        // class template exists once per instantiation.
        static const bool on = std::getenv("FUZZ_TRACE") != nullptr;
        if (!on)
            return;
        std::fprintf(stderr, "op %u\n", op);
        for (const Slot<T>& s : pool_)
            std::fprintf(stderr, "  size %u cap %u owners %u borrowing %d model %zu\n",
                         s.buf.size(), s.buf.capacity(), s.buf.owners(), s.buf.is_borrowing(),
                         s.model.size());
    }

    void step() {
        // Opcodes 0 to 23 have their own case. The remaining 24 to 31 fall into the default, so a
        // quarter of the values lead to the run of appends.
        uint32_t op = in_.below(32);
        operation(op);
        // Printed before run() checks the pool, so the state that fails a check is already in the
        // trace. An operation that ends the process itself is not printed.
        trace(op);
    }

    void operation(uint32_t op) {
        switch (op) {
        case 0: { // assign (pointer, count) from outside units
            Slot<T>& d = slot();
            Model<T> m = read_units<T>(in_, max_text);
            d.buf.assign(m.data(), uint32_t(m.size()));
            d.model = m;
            wrote(d);
            break;
        }
        case 1: { // copy assignment shares, also onto itself
            Slot<T>& s = slot();
            Slot<T>& d = slot();
            d.buf = s.buf;
            d.model = s.model;
            d.terminated = s.terminated;
            break;
        }
        case 2: { // move assignment
            Slot<T>& s = slot();
            Slot<T>& d = slot();
            // A move onto itself is left out, because the steps below would then clear the model
            // of the slot that was just assigned.
            if (&s == &d)
                break;
            d.buf = std::move(s.buf);
            d.model = s.model;
            d.terminated = s.terminated;
            FUZZ_CHECK(s.buf.size() == 0 && s.buf.data() == nullptr);
            s.model.clear();
            break;
        }
        case 3: { // assign (buffer, pos, count), also from itself
            Slot<T>& s = slot();
            Slot<T>& d = slot();
            uint32_t pos = pos_in(s), count = count_arg();
            Model<T> m = part(s.model, pos, count);
            // Tells when the result is expected to share the source's block instead of copying it.
            // Text can share only as a whole, since a terminator must follow its last unit; bytes
            // can also share a shorter range from 0. Of 10 text units, pos 0 and count 4 make a
            // terminated copy.
            bool shares = pos == 0 && (count >= s.model.size() || !is_text<T>);
            bool from_terminated = s.terminated;
            d.buf.assign(s.buf, pos, count);
            d.model = m;
            if (shares)
                d.terminated = from_terminated;
            else
                wrote(d);
            break;
        }
        case 4: { // append (buffer, pos, count), also from itself
            Slot<T>& s = slot();
            Slot<T>& d = slot();
            uint32_t pos = pos_in(s), count = count_arg();
            Model<T> m = part(s.model, pos, count);
            d.buf.append(s.buf, pos, count);
            d.model.insert(d.model.end(), m.begin(), m.end());
            // Appending nothing may leave the buffer untouched, so a buffer that reserve has left
            // without a terminator keeps its cleared flag.
            if (!m.empty())
                wrote(d);
            break;
        }
        case 5: { // append (pointer, count): outside units or the buffer's own units
            Slot<T>& d = slot();
            Model<T> m;
            // The other branch needs at least one unit, because it draws a start position below
            // the size.
            if (in_.flag() || d.model.empty()) {
                m = read_units<T>(in_, 32);
                d.buf.append(m.data(), uint32_t(m.size()));
            } else {
                uint32_t pos = in_.below(uint32_t(d.model.size()));
                // Keeps the range inside the content: with 10 units and pos 7, n is 0 to 3.
                uint32_t n = in_.below(uint32_t(d.model.size()) - pos + 1);
                m = part(d.model, pos, n);
                // The pointer leads into the target's own block. If the append has to move to a
                // larger block, it must still read the old units correctly, which the copy in m
                // verifies.
                d.buf.append(d.buf.data() + pos, n);
            }
            d.model.insert(d.model.end(), m.begin(), m.end());
            if (!m.empty())
                wrote(d);
            break;
        }
        case 6: { // push_back, operator+=
            Slot<T>& d = slot();
            T u = read_unit<T>(in_);
            if (in_.flag())
                d.buf.push_back(u);
            else
                d.buf += u;
            d.model.push_back(u);
            wrote(d);
            break;
        }
        case 7: { // insert (pos, buffer, pos2, count), also from itself
            Slot<T>& s = slot();
            Slot<T>& d = slot();
            uint32_t pos = pos_in(d), pos2 = pos_in(s), count = count_arg();
            Model<T> m = part(s.model, pos2, count);
            d.buf.insert(pos, s.buf, pos2, count);
            d.model.insert(d.model.begin() + pos, m.begin(), m.end());
            // Set even when the inserted piece is empty, unlike in the append cases, so check()
            // then expects a terminator in an owning text buffer.
            wrote(d);
            break;
        }
        case 8: { // erase
            Slot<T>& d = slot();
            uint32_t pos = pos_in(d), count = count_arg();
            // The model needs the count cut to its end, while the buffer gets the raw count, npos
            // included, and has to cut it itself.
            uint32_t n = clamp(d.model, pos, count);
            d.buf.erase(pos, count);
            d.model.erase(d.model.begin() + pos, d.model.begin() + pos + n);
            if (n)
                wrote(d);
            break;
        }
        case 9: { // replace (pos, count, buffer, pos2, count2), also within itself
            Slot<T>& s = slot();
            Slot<T>& d = slot();
            uint32_t pos = pos_in(d), count = count_arg();
            uint32_t pos2 = pos_in(s), count2 = count_arg();
            Model<T> m = part(s.model, pos2, count2);
            // Both m and n are taken before the buffer or the model changes, since s and d may be
            // one slot. Replacing 3 units at 2 of "abcdef" by "XY" then erases "cde" and inserts
            // at the same position, giving "abXYf".
            uint32_t n = clamp(d.model, pos, count);
            d.buf.replace(pos, count, s.buf, pos2, count2);
            d.model.erase(d.model.begin() + pos, d.model.begin() + pos + n);
            d.model.insert(d.model.begin() + pos, m.begin(), m.end());
            wrote(d);
            break;
        }
        case 10: { // clear
            Slot<T>& d = slot();
            d.buf.clear();
            d.model.clear();
            wrote(d);
            break;
        }
        case 11: { // release
            Slot<T>& d = slot();
            d.buf.release();
            d.model.clear();
            break;
        }
        case 12: { // a view of a range, assigned to a buffer and then made private
            Slot<T>& s = slot();
            Slot<T>& d = slot();
            uint32_t pos = pos_in(s), count = count_arg();
            Model<T> m = part(s.model, pos, count);
            B view = s.buf.substr(pos, count);
            FUZZ_CHECK(view.size() == m.size());
            FUZZ_CHECK(m.empty() || std::memcmp(view.data(), m.data(), m.size() * sizeof(T)) == 0);
            // If s and d are the same slot, this replaces the very buffer the view was cut from,
            // and the units must survive that.
            d.buf = view;
            // The view is let go before make_own, so the private copy has to be made from what
            // d.buf itself holds.
            view.release();
            d.model = m;
            d.buf.make_own();
            wrote(d);
            break;
        }
        case 13: { // borrow outside memory that stays alive and unchanged for the whole input
            Slot<T>& d = slot();
            // The units go into the deque before they are wrapped, so the buffer points at the
            // stored element and not at a temporary. The second copy is what check_external()
            // compares them with.
            external_.push_back(read_units<T>(in_, max_text));
            external_copy_.push_back(external_.back());
            const Model<T>& e = external_.back();
            d.buf = wrap(e.data(), uint32_t(e.size()));
            d.model = e;
            // No 0 unit is promised after a vector's content. A terminator is expected only once a
            // later operation has written one into a private block.
            d.terminated = false;
            break;
        }
        case 14: { // make_own
            Slot<T>& d = slot();
            // Read before the call, because make_own ends the borrowing. A buffer that already
            // owns its block keeps the flag it had.
            bool borrowing = d.buf.is_borrowing();
            d.buf.make_own();
            if (borrowing)
                wrote(d);
            break;
        }
        case 15: { // reserve / grow to at least the size plus terminator
            Slot<T>& d = slot();
            // The request covers at least the content and its terminator, so it never asks for
            // less than is in use. A text of 10 units asks for 11 to 90.
            uint32_t n = uint32_t(d.model.size()) + term<T> + in_.below(80);
            if (in_.flag())
                d.buf.reserve(n);
            else
                d.buf.grow(n);
            d.terminated = false;
            // A buffer without a block, or one that still borrows, is exempt from the capacity
            // check.
            if (d.buf.data() && !d.buf.is_borrowing())
                FUZZ_CHECK(d.buf.capacity() >= n);
            break;
        }
        case 16: { // reserve_fresh, then overwrite every unit through data()
            Slot<T>& d = slot();
            Model<T> m = read_units<T>(in_, max_text);
            // The old content is given up here. All units are written through data() before
            // set_size makes them count, so no leftover can show in the comparison.
            d.buf.reserve_fresh(uint32_t(m.size()) + term<T>);
            FUZZ_CHECK(d.buf.capacity() >= m.size() + term<T>);
            if (!m.empty())
                std::memcpy(d.buf.data(), m.data(), m.size() * sizeof(T));
            d.buf.set_size(uint32_t(m.size()));
            d.model = m;
            wrote(d);
            break;
        }
        case 17: { // at_mut
            Slot<T>& d = slot();
            if (d.model.empty())
                break;
            uint32_t i = in_.below(uint32_t(d.model.size()));
            T u = read_unit<T>(in_);
            // Asked before at_mut, which makes the block private. A sole owner is changed in
            // place, so its flag stays as it was.
            bool copies = d.buf.is_shared() || d.buf.is_borrowing();
            d.buf.at_mut(i) = u;
            d.model[i] = u;
            if (copies) // a private copy is made, and terminated
                wrote(d);
            break;
        }
        case 18: { // replace_all / replace_any; the target itself may be the replacement
            Slot<T>& d = slot();
            bool any = in_.flag(), all = in_.flag();
            // The start runs up to one past the end, so the case in which nothing may be searched
            // is drawn too.
            uint32_t pos = in_.below(uint32_t(d.model.size()) + 2);
            Model<T> nm = operand(), rm;
            B needle(nm.data(), uint32_t(nm.size())), repl;
            bool self = false;
            switch (in_.below(3)) {
            case 0:
                rm = read_units<T>(in_, 24);
                repl = B(rm.data(), uint32_t(rm.size()));
                break;
            case 1: { // a copy sharing another buffer's (or the target's) block
                Slot<T>& s = slot();
                repl = s.buf;
                rm = s.model;
                break;
            }
            default:
                self = true;
                rm = d.model;
                break;
            }
            // An upper bound of the result: if each unit were replaced, size times (replacement +
            // 1) would still cover it.
            if (d.model.size() * (rm.size() + 1) > max_units)
                break;
            // Edits d.model in place. For the self case rm holds a copy of the old content, so the
            // replacement does not change while the model is being edited.
            uint32_t want = model_replace(d.model, nm, rm, pos, all, any);
            // Both choices are lvalues of the same type, so r refers to d.buf itself and not to a
            // copy. In the self case the call gets its own target as the replacement.
            const B& r = self ? d.buf : repl;
            uint32_t got = any ? d.buf.replace_any(needle, r, pos, all)
                               : d.buf.replace_all(needle, r, pos, all);
            FUZZ_CHECK(got == want);
            if (got)
                wrote(d);
            break;
        }
        case 19: { // the find family
            Slot<T>& s = slot();
            Model<T> q = operand();
            // Eight byte values out of 256 give npos; otherwise the start runs from 0 to two past
            // the end.
            uint32_t pos = in_.byte() >= 0xF8 ? npos : in_.below(uint32_t(s.model.size()) + 3);
            const T* p = q.data();
            uint32_t n = uint32_t(q.size());
            FUZZ_CHECK(s.buf.find(p, pos, n) == model_find(s.model, p, pos, n));
            FUZZ_CHECK(s.buf.rfind(p, pos, n) == model_rfind(s.model, p, pos, n));
            FUZZ_CHECK(s.buf.find_first_of(p, pos, n) == model_first_of(s.model, p, pos, n));
            FUZZ_CHECK(s.buf.find_last_of(p, pos, n) == model_last_of(s.model, p, pos, n));
            // The single-unit forms need a first unit to search for, so they are skipped when the
            // operand is empty.
            if (n) {
                FUZZ_CHECK(s.buf.find(q[0], pos) == model_find(s.model, p, pos, 1));
                FUZZ_CHECK(s.buf.contains_char(q[0], pos) ==
                           (model_find(s.model, p, pos, 1) != npos));
            }
            B qb(p, n);
            FUZZ_CHECK(s.buf.find(qb, pos) == model_find(s.model, p, pos, n));
            break;
        }
        case 20: { // comparisons
            Slot<T>& s = slot();
            Model<T> q = operand();
            B qb(q.data(), uint32_t(q.size()));
            uint32_t pos = pos_in(s), count = count_arg();
            uint32_t n = uint32_t(q.size());
            // The model answers -1, 0 or 1 and the results must be equal, so a buffer answer with
            // merely the right sign would fail.
            FUZZ_CHECK(s.buf.compare(pos, count, q.data(), n) ==
                       model_compare(s.model, pos, count, q.data(), n));
            int whole = model_compare(s.model, 0, npos, q.data(), n);
            FUZZ_CHECK(s.buf.compare(qb) == whole);
            FUZZ_CHECK((s.buf == qb) == (whole == 0));
            FUZZ_CHECK((s.buf != qb) == (whole != 0));
            FUZZ_CHECK(s.buf.differs(qb) == (whole != 0));
            // The size test comes first because std::equal reads as many units from the slot as q
            // has.
            bool starts =
                q.size() <= s.model.size() && std::equal(q.begin(), q.end(), s.model.begin());
            bool ends = q.size() <= s.model.size() &&
                        std::equal(q.begin(), q.end(), s.model.end() - q.size());
            FUZZ_CHECK(s.buf.starts_with(qb) == starts);
            FUZZ_CHECK(s.buf.ends_with(qb) == ends);
            Slot<T>& o = slot();
            FUZZ_CHECK((s.buf == o.buf) == (s.model == o.model));
            FUZZ_CHECK(s.buf.differs(o.buf) == (s.model != o.model));
            FUZZ_CHECK(s.buf.starts_with(o.buf) ==
                       (o.model.size() <= s.model.size() &&
                        std::equal(o.model.begin(), o.model.end(), s.model.begin())));
            break;
        }
        case 21: { // constructors
            Slot<T>& d = slot();
            switch (in_.below(4)) {
            case 0: {
                uint32_t n = in_.below(400);
                T u = read_unit<T>(in_);
                d.buf = B(n, u);
                d.model.assign(n, u);
                break;
            }
            case 1: {
                Model<T> m = read_units<T>(in_, max_text);
                d.buf = B(m.data(), uint32_t(m.size()));
                d.model = m;
                break;
            }
            case 2: {
                Slot<T>& s = slot();
                uint32_t pos = pos_in(s), count = count_arg();
                Model<T> m = part(s.model, pos, count);
                B made(s.buf, pos, count);
                bool shares = (pos == 0 && count >= s.model.size()) || (!is_text<T> && pos == 0);
                d.buf = made;
                d.model = m;
                d.terminated = shares ? s.terminated : true;
                // Returning skips the wrote() after the inner switch, which would overwrite the
                // flag just set here.
                return;
            }
            default: {
                Slot<T>& s = slot();
                B made(s.buf);
                d.buf = std::move(made);
                d.model = s.model;
                d.terminated = s.terminated;
                return;
            }
            }
            wrote(d);
            break;
        }
        case 22: { // a view of another flavour, changed through a copy of it
            Slot<T>& s = slot();
            view_round(s);
            break;
        }
        case 23:
            flavour_step();
            break;
        default: { // several quick appends, to cross capacity steps
            Slot<T>& d = slot();
            uint32_t n = in_.below(64);
            T u = read_unit<T>(in_);
            // The sum is cast back to the unit type, so it wraps: for bytes, a start of 0xFE gives
            // FE, FF, 00, 01. The model repeats the same sequence.
            for (uint32_t i = 0; i < n; ++i)
                d.buf.push_back(T(u + i));
            for (uint32_t i = 0; i < n; ++i)
                d.model.push_back(T(u + i));
            if (n)
                wrote(d);
            break;
        }
        }
    }

    // Views between flavours share the block: a change through the view is made on a copy.
    void view_round(Slot<T>& s) {
        bbuffer bytes;
        if constexpr (std::is_same_v<T, uint8_t>) {
            nbuffer text = as_text(s.buf);
            FUZZ_CHECK(text.size() == s.model.size());
            // Two bytes make one wide unit and an odd last byte is dropped: 7 bytes give 3 units.
            wbuffer wide = as_wide(s.buf);
            FUZZ_CHECK(wide.size() == s.model.size() / 2);
            if (wide.size())
                FUZZ_CHECK(std::memcmp(wide.data(), s.model.data(), wide.size() * 2) == 0);
            text.push_back('x');
            wide.push_back(u'x');
            bytes = as_bytes(text);
        } else {
            bytes = as_bytes(s.buf);
            FUZZ_CHECK(bytes.size() == s.model.size() * sizeof(T));
            if (bytes.size())
                FUZZ_CHECK(std::memcmp(bytes.data(), s.model.data(), bytes.size()) == 0);
        }
        // These changes have no model of their own. What matters is that s stays the same, which
        // run() checks after the operation; the push also guarantees that erase has a byte to
        // remove.
        bytes.push_back(0x5A);
        bytes.erase(0, 1);
    }

    // Operations that exist for one flavour only.
    void flavour_step() {
        Slot<T>& d = slot();
        if constexpr (std::is_same_v<T, char16_t>) {
            if (in_.flag()) {
                d.buf.swap_bytes();
                // The shift is done in int and the cast keeps the low 16 bits: 0x1234 becomes
                // 0x123412 and then 0x3412.
                for (T& u : d.model)
                    u = T(u << 8 | u >> 8);
                if (!d.model.empty())
                    wrote(d);
            } else {
                nbuffer n = narrow_truncate(d.buf);
                FUZZ_CHECK(n.size() == d.model.size());
                for (size_t i = 0; i < d.model.size(); ++i)
                    FUZZ_CHECK(n[uint32_t(i)] == char(d.model[i] & 0xFF));
                FUZZ_CHECK(n.c_str()[n.size()] == 0);
            }
        } else if constexpr (std::is_same_v<T, char>) {
            switch (in_.below(4)) {
            case 0: {
                size_t k = 0;
                while (k < d.model.size() && fuzz::model_blank(d.model[k]))
                    ++k;
                trim_left(d.buf);
                d.model.erase(d.model.begin(), d.model.begin() + k);
                if (k)
                    wrote(d);
                break;
            }
            case 1: {
                size_t n = d.model.size();
                while (n > 0 && fuzz::model_blank(d.model[n - 1]))
                    --n;
                trim_right(d.buf);
                // Compared before the resize below, after which the two sizes would be equal.
                if (n != d.model.size())
                    wrote(d);
                d.model.resize(n);
                break;
            }
            case 2: {
                // Each char is sign-extended, not zero-extended: 0xE9 becomes 0xFFE9, while 'A'
                // becomes 0x0041.
                wbuffer w = widen(d.buf);
                FUZZ_CHECK(w.size() == d.model.size());
                for (size_t i = 0; i < d.model.size(); ++i)
                    FUZZ_CHECK(w[uint32_t(i)] ==
                               char16_t(int16_t(static_cast<signed char>(d.model[i]))));
                wbuffer into(u"keep");
                // A second holder of the same text, so that widening into a target in use
                // elsewhere must leave this one at "keep".
                wbuffer other = into;
                widen(into, d.buf);
                FUZZ_CHECK(into == w);
                FUZZ_CHECK(other == wrap(u"keep"));
                break;
            }
            default: {
                Slot<T>& o = slot();
                int want = model_compare_nocase(d.model, o.model);
                FUZZ_CHECK(compare_nocase(d.buf, o.buf) == want);
                FUZZ_CHECK(equals_nocase(d.buf, o.buf) == (want == 0));
                FUZZ_CHECK(less_nocase(d.buf, o.buf) == (want < 0));
                bool prefix = o.model.size() <= d.model.size() &&
                              model_compare_nocase(
                                  Model<char>(d.model.begin(), d.model.begin() + o.model.size()),
                                  o.model) == 0;
                FUZZ_CHECK(starts_with_nocase(d.buf, o.buf) == prefix);
                nbuffer c = concat(d.buf, o.buf);
                Model<char> cm = d.model;
                cm.insert(cm.end(), o.model.begin(), o.model.end());
                FUZZ_CHECK(model_of(c) == cm);
                FUZZ_CHECK(c.c_str()[c.size()] == 0);
                break;
            }
            }
        } else {
            // Bytes: cutting the tail of a shared block changes no other holder.
            uint32_t pos = pos_in(d);
            d.buf.erase(pos, npos);
            d.model.resize(pos);
        }
    }

    fuzz::Input& in_;
    // Memory lent to buffers by wrap; a deque keeps every element where it is.
    std::deque<Model<T>> external_;
    std::deque<Model<T>> external_copy_;
    // Declared after the lent memory and therefore destroyed before it, so no buffer outlives the
    // units it borrows.
    Slot<T> pool_[pool_size];
};

} // namespace

// The first draw fixes the unit type for the whole input. The pool belongs to a temporary Harness,
// so no buffer carries over to the next input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    switch (in.below(3)) {
    case 0:
        Harness<char>(in).run();
        break;
    case 1:
        Harness<char16_t>(in).run();
        break;
    default:
        Harness<uint8_t>(in).run();
        break;
    }
    return 0;
}
