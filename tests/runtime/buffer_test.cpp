// basic_buffer: states, capacity rules, copy-on-write isolation, borrowing and views.
#include "runtime/buffer.h"
#include "texts.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/resource.h>
#include <vector>

using namespace Vell;

namespace {

// Checks what a buffer does to its storage as well as to its text. Most tests build a buffer, make
// a second holder of the same units by copying, substr, wrap or attach, change one side and then
// compare text, size, capacity, owner count and block address on both. Equal data() pointers prove
// sharing or borrowing, and differing ones prove a private copy. Views and wrapped literals point
// into memory they do not own, so the owners here are declared first or static. The last two tests
// cover growth that has to fail and what the buffer still holds afterwards.
template <class T> std::vector<uint32_t> capacities_when_pushing(uint32_t units) {
    basic_buffer<T> b;
    std::vector<uint32_t> seen;
    for (uint32_t i = 0; i < units; ++i) {
        b.push_back(T('a'));
        // The capacity is read after the push, so the 0 of a new buffer is not recorded, and a
        // value is added only when it changes.
        if (seen.empty() || seen.back() != b.capacity())
            seen.push_back(b.capacity());
    }
    return seen;
}

} // namespace

TEST(Buffer, NewBufferIsEmptyWithStaticEmptyString) {
    nbuffer n;
    wbuffer w;
    bbuffer b;
    EXPECT_EQ(n.size(), 0u);
    EXPECT_EQ(n.capacity(), 0u);
    EXPECT_EQ(n.data(), nullptr);
    ASSERT_NE(n.c_str(), nullptr);
    EXPECT_STREQ(n.c_str(), "");
    EXPECT_EQ(w.c_str()[0], 0);
    EXPECT_EQ(b.capacity(), 0u);
}

// Counting the 0 unit, the first three blocks take 32, 64 and 96 bytes in both flavours: 31 + 1
// chars, or 15 + 1 units of two bytes. From there each capacity is one and a half times the last,
// rounded down, as in 95 to 142 or 47 to 70. The lists end at the first capacity that holds all
// units pushed.
TEST(Buffer, CapacitySequencesWhenFilledUnitByUnit) {
    EXPECT_EQ(capacities_when_pushing<char>(1000),
              (std::vector<uint32_t>{31, 63, 95, 142, 213, 319, 478, 717, 1075}));
    EXPECT_EQ(capacities_when_pushing<char16_t>(500),
              (std::vector<uint32_t>{15, 31, 47, 70, 105, 157, 235, 352, 528}));
}

// What callers of grow rely on: room for at least n units with the content kept, no move
// when the room is already there, and a shared block left untouched for its other owners.
TEST(Buffer, GrowKeepsContentAndIsolatesSharers) {
    nbuffer n;
    // The size stays 0, but c_str() may now read a real block, so grow has to leave a 0 unit even
    // with no text to keep.
    n.grow(1);
    EXPECT_GE(n.capacity(), 1u);
    EXPECT_STREQ(n.c_str(), "");

    nbuffer p("abc");
    p.grow(100);
    ASSERT_GE(p.capacity(), 100u);
    const char* block = p.data();
    p.grow(p.capacity());
    EXPECT_EQ(p.data(), block) << "room already there: nothing moves";
    p.grow(p.capacity() + 1);
    EXPECT_GE(p.capacity(), 101u);
    EXPECT_STREQ(p.c_str(), "abc");

    nbuffer s("0123456789");
    nbuffer other(s);
    // Ten units plus the two appended make exactly 12. The grow already has to give s a block of
    // its own, which leaves each buffer as the single owner of its block.
    s.grow(12);
    s.append("ab");
    EXPECT_GE(s.capacity(), 12u);
    EXPECT_EQ(s.owners(), 1u);
    EXPECT_EQ(other.owners(), 1u);
    EXPECT_EQ(str(s), "0123456789ab");
    EXPECT_EQ(str(other), "0123456789");

    wbuffer w(u"xy");
    // In the memory of w the unit after this view is 'y', so a 0 at index 1 of the grown copy can
    // only come from grow itself.
    const wbuffer view = w.substr(0, 1);
    wbuffer copy(view);
    copy.grow(40);
    EXPECT_EQ(copy.size(), 1u);
    EXPECT_EQ(copy.c_str()[0], u'x');
    EXPECT_EQ(copy.c_str()[1], 0) << "growing a view takes a terminated private copy";
}

// c_str() is terminated for owned text only; terminated() gives the system a terminated text
// for every kind of view, sharing when the block already has the 0 unit.
TEST(Buffer, TerminatedMakesEveryViewZeroTerminated) {
    const nbuffer owner("hello world");
    const bbuffer bytes(reinterpret_cast<const uint8_t*>("hello world"), 11);
    static const char borrowed[] = "hello world";
    // The views stop in front of a non-zero unit: a space follows "hello" and an 'l' follows
    // "wor". Handing back the view unchanged would make the string comparison run on into the
    // owner's text.
    struct Row {
        const char* what;
        nbuffer text;
        const char* want;
    } rows[] = {
        {"owned", owner, "hello world"},
        {"owned prefix view", owner.substr(0, 5), "hello"},
        {"owned middle view", owner.substr(6, 3), "wor"},
        {"borrowed with a length", wrap(borrowed, 5), "hello"},
        {"borrowed string", wrap(borrowed), "hello world"},
        {"text view of bytes", as_text(bytes), "hello world"},
        {"empty", nbuffer(), ""},
    };
    for (const Row& r : rows) {
        const nbuffer t = r.text.terminated();
        EXPECT_STREQ(t.c_str(), r.want) << r.what;
        EXPECT_EQ(str(t), r.want) << r.what;
    }
    EXPECT_EQ(std::string(owner.substr(0, 5).c_str()), "hello world")
        << "a view's c_str() is the owner's memory";
    EXPECT_EQ(owner.terminated().data(), owner.data()) << "owned text is shared, not copied";
    const wbuffer wide(u"wide text");
    EXPECT_EQ(wide.substr(0, 4).terminated().c_str()[4], 0);
}

TEST(Buffer, ReserveAndReserveFreshAreExact) {
    nbuffer a("abc");
    a.reserve(200);
    EXPECT_EQ(a.capacity(), 200u);
    EXPECT_EQ(str(a), "abc");
    nbuffer shared(a);
    // The room of 200 is given up here: a leaves the shared block for a private one of max(2, 3) =
    // 3 units.
    a.reserve(2);
    EXPECT_EQ(a.capacity(), 3u) << "shared: exactly max(n, size)";
    EXPECT_EQ(str(a), "abc");
    nbuffer f("xyz");
    nbuffer keep(f);
    // Only the capacity of f and the text of keep are checked, so do not read this as a promise
    // that f keeps its content.
    f.reserve_fresh(7);
    EXPECT_EQ(f.capacity(), 7u);
    EXPECT_EQ(str(keep), "xyz");
}

TEST(Buffer, CopyOnWriteIsolation) {
    nbuffer a("hello");
    nbuffer b(a);
    EXPECT_EQ(a.data(), b.data());
    EXPECT_EQ(a.owners(), 2u);
    b.append("!", 1);
    EXPECT_EQ(str(a), "hello");
    EXPECT_EQ(str(b), "hello!");
    EXPECT_NE(a.data(), b.data());

    nbuffer c(a);
    // Clearing a sharer must give up its hold on the text and not empty the block that a still
    // reads.
    c.clear();
    EXPECT_EQ(str(a), "hello");
    EXPECT_EQ(c.size(), 0u);

    nbuffer d(a);
    uint32_t before = a.owners();
    // d already shares the block of a, so the assignment must add one owner and drop one, a net
    // change of zero.
    d = a;
    EXPECT_EQ(a.owners(), before) << "assigning between sharers keeps the count";
    a = a;
    EXPECT_EQ(str(a), "hello");
}

TEST(Buffer, BorrowingAndMakeOwn) {
    static const char literal[] = "borrowed";
    nbuffer w = wrap(literal);
    EXPECT_TRUE(w.is_borrowing());
    // This figure is no writable room, since the literal has only nine bytes. Code that compares
    // sizes with capacity() has to ask is_borrowing() before it writes.
    EXPECT_EQ(w.capacity(), 0xFFFFFFFEu);
    nbuffer copy(w);
    EXPECT_EQ(copy.data(), literal);
    copy.make_own();
    EXPECT_NE(copy.data(), literal);
    // Eight units get a capacity of 9, so make_own, unlike reserve, does not size the block
    // exactly.
    EXPECT_EQ(copy.capacity(), 9u);
    EXPECT_EQ(str(copy), "borrowed");

    wbuffer wide = wrap(u"ab", 2);
    EXPECT_EQ(wide.capacity(), 0x7FFFFFFEu);

    nbuffer five("abcde");
    // The count is cut to what is left after the start: 5 - 2 = 3, not 10.
    nbuffer view = five.substr(2, 10);
    EXPECT_EQ(view.size(), 3u);
    EXPECT_EQ(view.data(), five.data() + 2);
    EXPECT_EQ(str(view), "cde");
    // Changing a borrowing buffer never writes into the borrowed memory.
    view.push_back('!');
    EXPECT_EQ(str(five), "abcde");
    EXPECT_EQ(str(view), "cde!");

    // With no storage there is nothing to borrow, so the result reports 0 and not the huge
    // capacity of a view.
    nbuffer empty;
    EXPECT_EQ(empty.substr(0).capacity(), 0u);
}

TEST(Buffer, ViewsBetweenFlavours) {
    bbuffer five(reinterpret_cast<const uint8_t*>("\x41\x00\x42\x00\x43"), 5);
    // Two bytes make one unit, so 5 / 2 = 2 units and the fifth byte drops out of the view. It
    // does not come back in as_bytes, which gives 2 * 2 = 4. The expected letters assume a
    // little-endian machine, where 41 00 reads as 0x0041.
    wbuffer w = as_wide(five);
    EXPECT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0], u'A');
    EXPECT_EQ(w[1], u'B');
    EXPECT_EQ(w.data(), reinterpret_cast<char16_t*>(five.data()));
    bbuffer back = as_bytes(w);
    EXPECT_EQ(back.size(), 4u);
    nbuffer t = as_text(five);
    EXPECT_EQ(t.size(), 5u);
}

TEST(Buffer, TextOperations) {
    nbuffer a("hello world");
    a.erase(5, 6);
    EXPECT_EQ(str(a), "hello");
    a.replace(0, 1, nbuffer("J"));
    EXPECT_EQ(str(a), "Jello");
    // "ell" gives way to the whole old text: "J" + "Jello" + "o". The source units must be read
    // before the move overwrites them.
    a.replace(1, 3, a, 0, 5); // source is the buffer itself
    EXPECT_EQ(str(a), "JJelloo");
    a.append(a);
    EXPECT_EQ(str(a), "JJellooJJelloo");
    EXPECT_EQ(a.find("lo", 0, 2), 4u);
    EXPECT_EQ(a.find("lo", 5, 2), 11u);
    // An empty needle is found at the start position even when that is the size, 14, while a real
    // needle there gives npos.
    EXPECT_EQ(a.find("", 14, 0), 14u);
    EXPECT_EQ(a.find("J", 14, 1), npos);
    EXPECT_EQ(a.rfind("J", npos, 1), 8u);

    nbuffer text("a-b-c");
    // The search goes on behind the inserted text. Scanning it again would find the new dashes and
    // never end.
    EXPECT_EQ(text.replace_all(nbuffer("-"), nbuffer("--")), 2u);
    EXPECT_EQ(str(text), "a--b--c");
    nbuffer aa("aa");
    EXPECT_EQ(aa.replace_all(nbuffer("a"), nbuffer("aa")), 2u);
    EXPECT_EQ(str(aa), "aaaa");
    nbuffer any("a,b;c");
    // One match is replaced and the call stops, so the comma becomes a space and the semicolon
    // stays.
    EXPECT_EQ(any.replace_any(nbuffer(",;"), nbuffer(" "), 0, false), 1u);
    EXPECT_EQ(str(any), "a b;c");

    wbuffer wi(u"BA");
    // The source lies on both sides of the insertion point: "B" + "BA" + "A".
    wi.insert(1, wi);
    EXPECT_EQ(wi.size(), 4u);
    EXPECT_EQ(std::u16string(wi.c_str()), u"BBAA");
    wbuffer sw(u"A");
    sw.swap_bytes();
    EXPECT_EQ(sw[0], 0x4100);
}

TEST(Buffer, NoCaseComparisonAndTrim) {
    struct Case {
        const char *a, *b;
        int expected;
    } cases[] = {{"abc", "ABD", -1}, {"ab", "AB", 0}, {"abc", "ab", 1}, {"", "", 0}, {"a", "", 1}};
    for (const Case& c : cases)
        EXPECT_EQ(compare_nocase(nbuffer(c.a), nbuffer(c.b)), c.expected) << c.a << " vs " << c.b;

    // A form feed does not count as blank here, and it also shields the space behind it.
    nbuffer l("\f x");
    trim_left(l);
    EXPECT_EQ(str(l), "\f x");
    nbuffer r("x \r\n\t");
    trim_right(r);
    EXPECT_EQ(str(r), "x");
    nbuffer both(" \tname \n");
    trim_right(both);
    trim_left(both);
    EXPECT_EQ(str(both), "name");
    EXPECT_EQ(both.c_str()[both.size()], 0);
}

TEST(Buffer, WidenSignExtendsAndNarrowTruncates) {
    // The byte E9 is negative as a signed char and becomes FFE9, not the 00E9 of a Latin-1
    // conversion. Narrowing keeps the low byte, so the round trip is exact.
    wbuffer w = widen(nbuffer("A\xE9"));
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0], 0x0041);
    EXPECT_EQ(w[1], 0xFFE9);
    nbuffer n = narrow_truncate(w);
    EXPECT_EQ(str(n), "A\xE9");
}

TEST(Buffer, BytesKeepNoTerminatorAndSharePrefixes) {
    bbuffer b(reinterpret_cast<const uint8_t*>("abcdef"), 6);
    EXPECT_EQ(b.capacity(), 6u);
    bbuffer prefix;
    // Bytes need no 0 behind them, so a shorter buffer can use the front of a longer one's block.
    // Two buffers with equal data() may therefore differ in size.
    prefix.assign(b, 0, 3);
    EXPECT_EQ(prefix.data(), b.data());
    EXPECT_EQ(prefix.size(), 3u);
    bbuffer tail(b);
    tail.erase(2, npos);
    EXPECT_EQ(tail.size(), 2u);
    EXPECT_EQ(tail.data(), b.data()) << "cutting the end copies nothing";
}

// A view may claim nearly the most a buffer holds; growing it past that must be refused before
// any unit is copied, where a 32-bit sum would wrap to a small block.
TEST(Buffer, GrowingPastTheLimitIsOutOfMemory) {
    // Static, so that the lambda of the assign case can use it without a capture, which a plain
    // function pointer would not allow.
    static const nbuffer small("abc");
    const nbuffer more("0123456789abcdef0123456789abcdef");
    struct Case {
        const char* name;
        uint32_t short_of; // the view's size below the limit
        void (*grow)(nbuffer& view, const nbuffer& more);
    };
    const Case cases[] = {
        {"append units", 8, [](nbuffer& v, const nbuffer& m) { v.append(m.data(), m.size()); }},
        {"append buffer", 8, [](nbuffer& v, const nbuffer& m) { v.append(m); }},
        {"push_back", 1, [](nbuffer& v, const nbuffer&) { v.push_back('x'); }},
        {"insert", 8, [](nbuffer& v, const nbuffer& m) { v.insert(1, m); }},
        {"replace", 8, [](nbuffer& v, const nbuffer& m) { v.replace(0, 1, m); }},
        {"assign", 0, [](nbuffer&, const nbuffer&) { nbuffer().assign(small.data(), npos); }},
    };
    for (const Case& c : cases) {
        nbuffer view;
        // The view claims far more units than the three that exist, so copying before the limit
        // check would read beyond the block.
        view.attach(small.data(), nbuffer::borrowed_capacity - c.short_of);
        try {
            c.grow(view, more);
            ADD_FAILURE() << c.name << ": grew past the limit";
        } catch (const std::bad_alloc& e) {
            // A failed allocation throws bad_alloc too; the text shows that the size check refused
            // the request.
            EXPECT_STREQ(e.what(), "basic_buffer::__grow - text too large for a buffer") << c.name;
        }
        EXPECT_TRUE(view.is_borrowing()) << c.name;
    }
    const wbuffer owner(u"abc");
    wbuffer wide;
    wide.attach(owner.data(), wbuffer::borrowed_capacity - 8);
    EXPECT_THROW(wide.append(u"0123456789", 10), std::bad_alloc);
    const bbuffer byte_owner(reinterpret_cast<const uint8_t*>("0123456789abcdef"), 16);
    bbuffer bytes;
    bytes.attach(byte_owner.data(), bbuffer::borrowed_capacity - 8);
    EXPECT_THROW(bytes.append(byte_owner), std::bad_alloc);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// In a child whose address space is capped, so that the allocation must fail.
TEST(Buffer, AllocationFailureLeavesBufferUnchanged) {
    auto child = [] {
        // The request of 1 GiB is twice this cap of 512 MiB. The lowered limit stays with the
        // process, hence the child.
        rlimit cap{512u << 20, 512u << 20};
        setrlimit(RLIMIT_AS, &cap);
        nbuffer a("keep");
        bool ok = false;
        try {
            a.reserve(1u << 30);
        } catch (const std::bad_alloc& e) {
            ok = std::string(e.what()) == "basic_buffer::__realloc - failed reallocating memory" &&
                 str(a) == "keep" && a.capacity() == 5u;
        }
        // A second owner keeps reserve_fresh from reusing the block, so it has to allocate a new
        // one. When that fails, a must still hold its share of the old block.
        nbuffer shared(a);
        try {
            a.reserve_fresh(1u << 30);
            ok = false;
        } catch (const std::bad_alloc& e) {
            ok = ok &&
                 std::string(e.what()) == "basic_buffer::__alloc - failed allocating memory" &&
                 a.data() == shared.data() && str(a) == "keep";
        }
        std::_Exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
}
#endif
