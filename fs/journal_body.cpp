// The extents of a rewrite journal: found by comparing the file with its new bytes, written
// through a buffer, checked and put back through a window of the file.
#include "fs/journal_body.h"

#include "fs/file_copy.h"
#include "runtime/exceptions.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Vell {

namespace {

constexpr size_t CHUNK = 1u << 17;  // file bytes compared at a time: they stay in the cache
constexpr size_t BUFFER = 1u << 17; // journal bytes written or read at a time
// An unchanged gap this short joins the extents around it: it costs less than a new extent's
// two numbers.
constexpr uint64_t MERGE = 8;
// Extents this long go from descriptor to descriptor, not through memory.
constexpr uint64_t LARGE = BUFFER / 2;
constexpr size_t NO_RUN = size_t(-1);
const char* const READ_ERROR = "CSysFile::Read - error reading file\n";

size_t read_up_to(int fd, uint8_t* p, size_t n, uint64_t at, const nbuffer& what) {
    return size_t(ReadAt(fd, p, n, at, what));
}

void read_exactly(int fd, uint8_t* p, size_t n, uint64_t at, const nbuffer& what) {
    if (read_up_to(fd, p, n, at, what) != n)
        ThrowFileError(7, READ_ERROR, what, EIO);
}

size_t put_number(uint8_t* p, uint64_t v) {
    size_t n = 0;
    while (v >= 0x80) {
        p[n++] = uint8_t(v | 0x80);
        v >>= 7;
    }
    p[n++] = uint8_t(v);
    return n;
}

// Calls run(s, e) for every maximal run [s, e) of positions where `a` and `b` differ among
// their first `n` bytes, in order.
template <class Run>
void for_each_difference(const uint8_t* a, const uint8_t* b, size_t n, Run&& run) {
    size_t i = 0;
    size_t open = NO_RUN; // start of a run that reaches the end of the bytes looked at so far
#if defined(__SSE2__)
    for (; i + 64 <= n; i += 64) {
        uint64_t eq = 0;
        for (int k = 0; k < 4; ++k) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i + 16 * k));
            const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i + 16 * k));
            eq |= uint64_t(uint16_t(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)))) << (16 * k);
        }
        if (eq == ~uint64_t(0)) {
            if (open != NO_RUN) {
                run(open, i);
                open = NO_RUN;
            }
            continue;
        }
        const uint64_t differs = ~eq;
        unsigned pos = 0;
        while (pos < 64) {
            if (open == NO_RUN) {
                const uint64_t d = differs >> pos;
                if (d == 0)
                    break;
                pos += unsigned(__builtin_ctzll(d));
                open = i + pos;
            }
            const uint64_t same = eq >> pos;
            if (same == 0)
                break; // the run goes on into the next block
            pos += unsigned(__builtin_ctzll(same));
            run(open, i + pos);
            open = NO_RUN;
        }
    }
#endif
    for (; i < n; ++i) {
        if (a[i] != b[i]) {
            if (open == NO_RUN)
                open = i;
        } else if (open != NO_RUN) {
            run(open, i);
            open = NO_RUN;
        }
    }
    if (open != NO_RUN)
        run(open, n);
}

// Extents appended to the journal through a buffer.
class CExtentWriter {
public:
    CExtentWriter(int journal, uint64_t at, const nbuffer& name)
        : journal(journal), start(at), at(at), name(name), buf(new uint8_t[BUFFER]) {}

    // The extent [off, off + len) with its original bytes at `p`.
    void Add(uint64_t off, const uint8_t* p, uint64_t len) {
        numbers(off, len);
        if (len > BUFFER - used) {
            flush();
            if (len > BUFFER) {
                WriteAt(journal, p, len, at, name);
                at += len;
                return;
            }
        }
        CopyFew(buf.get() + used, p, len);
        used += len;
    }
    // The extent [off, off + len) with its original bytes still in the file `fd`.
    void AddFromFile(int fd, uint64_t off, uint64_t len, const nbuffer& path) {
        numbers(off, len);
        flush();
        if (CopyRange(fd, off, journal, at, len, name) != len)
            ThrowFileError(7, READ_ERROR, path, EIO);
        at += len;
    }
    // The body's size.
    uint64_t Finish() {
        flush();
        return at - start;
    }

private:
    void numbers(uint64_t off, uint64_t len) {
        if (BUFFER - used < 20)
            flush();
        used += put_number(buf.get() + used, off - end);
        used += put_number(buf.get() + used, len);
        end = off + len;
    }
    void flush() {
        if (used == 0)
            return;
        WriteAt(journal, buf.get(), used, at, name);
        at += used;
        used = 0;
    }

    const int journal;
    const uint64_t start;
    uint64_t at;
    const nbuffer& name;
    std::unique_ptr<uint8_t[]> buf;
    size_t used = 0;
    uint64_t end = 0; // of the extent before
};

// The first position below `size` where the file and `next` differ; `size` when none does.
uint64_t first_difference(int fd, const uint8_t* next, uint64_t size, uint8_t* cur,
                          const nbuffer& path) {
    for (uint64_t base = 0; base < size; base += CHUNK) {
        const size_t n = size_t(std::min<uint64_t>(CHUNK, size - base));
        read_exactly(fd, cur, n, base, path);
        if (std::memcmp(cur, next + base, n) != 0)
            return base + uint64_t(std::mismatch(cur, cur + n, next + base).first - cur);
    }
    return size;
}

// The body's extents, read in order through a buffer.
class CExtentReader {
public:
    CExtentReader(int journal, uint64_t at, uint64_t size, const nbuffer& what)
        : journal(journal), file_at(at), end(at + size), what(what), buf(new uint8_t[BUFFER]) {}

    // The next extent's place, relative to the end of the one before; false at the end of the
    // body or where its numbers are cut short or too long (then Bad()).
    bool Next(uint64_t& gap, uint64_t& len) {
        if (Offset() == end)
            return false;
        if (!number(gap) || !number(len)) {
            bad = true;
            return false;
        }
        return true;
    }
    bool Bad() const { return bad; }
    // The journal offset of the first byte not yet taken.
    uint64_t Offset() const { return file_at - (have - pos); }
    uint64_t Left() const { return end - Offset(); }
    // The next `len` bytes (len <= BUFFER, len <= Left()), taken.
    const uint8_t* Take(size_t len) {
        fill(len);
        const uint8_t* p = buf.get() + pos;
        pos += len;
        return p;
    }
    void Skip(uint64_t len) {
        if (len <= have - pos) {
            pos += size_t(len);
            return;
        }
        file_at = Offset() + len;
        have = pos = 0;
    }

private:
    // At least `need` bytes in the buffer, or all that the body has left.
    void fill(size_t need) {
        if (have - pos >= need)
            return;
        std::memmove(buf.get(), buf.get() + pos, have - pos);
        have -= pos;
        pos = 0;
        const size_t want = size_t(std::min<uint64_t>(BUFFER - have, end - file_at));
        const size_t got = read_up_to(journal, buf.get() + have, want, file_at, what);
        have += got;
        file_at += got;
        if (got != want)
            ThrowFileError(7, READ_ERROR, what, EIO);
    }
    bool number(uint64_t& v) {
        fill(size_t(std::min<uint64_t>(10, Left())));
        v = 0;
        for (unsigned shift = 0; pos < have && shift < 64; shift += 7) {
            const uint8_t b = buf[pos++];
            v |= uint64_t(b & 0x7F) << shift;
            if (!(b & 0x80))
                return true;
        }
        return false;
    }

    const int journal;
    uint64_t file_at; // journal offset of buf[have]
    const uint64_t end;
    const nbuffer& what;
    std::unique_ptr<uint8_t[]> buf;
    size_t have = 0, pos = 0;
    bool bad = false;
};

// Original bytes put back into a file through one buffered window of it, so that many short
// extents cost few system calls. Only the span between the first and last patched byte is
// written back.
class CPatchWindow {
public:
    CPatchWindow(int fd, const nbuffer& what) : fd(fd), what(what), buf(new uint8_t[BUFFER]) {}

    void Patch(uint64_t off, const uint8_t* p, size_t len) {
        if (!active || off < start || off + len > start + BUFFER) {
            Flush();
            load(off);
        }
        const size_t at = size_t(off - start);
        std::memcpy(buf.get() + at, p, len);
        lo = std::min(lo, at);
        hi = std::max(hi, at + len);
    }
    void Flush() {
        if (active && hi > lo)
            WriteAt(fd, buf.get() + lo, hi - lo, start + lo, what);
        active = false;
    }

private:
    void load(uint64_t off) {
        start = off;
        const size_t n = read_up_to(fd, buf.get(), BUFFER, off, what);
        // Past the file's end: only extents land there.
        std::memset(buf.get() + n, 0, BUFFER - n);
        lo = BUFFER;
        hi = 0;
        active = true;
    }

    const int fd;
    const nbuffer& what;
    std::unique_ptr<uint8_t[]> buf;
    uint64_t start = 0;
    size_t lo = 0, hi = 0;
    bool active = false;
};

} // namespace

uint64_t WriteChangedExtents(int fd, uint64_t old_size, const uint8_t* next, uint64_t new_size,
                             int journal, uint64_t at, const nbuffer& journal_name,
                             const nbuffer& path, ChangedSpan& span) {
    CExtentWriter writer(journal, at, journal_name);
    std::unique_ptr<uint8_t[]> cur(new uint8_t[CHUNK]);
    span = ChangedSpan{};
    if (old_size != new_size) {
        // The text after the first change has moved: the rest of the file is one extent.
        const uint64_t first =
            first_difference(fd, next, std::min(old_size, new_size), cur.get(), path);
        if (first < old_size)
            writer.AddFromFile(fd, first, old_size - first, path);
        span = ChangedSpan{first, new_size};
        return writer.Finish();
    }
    bool changed = false;
    for (uint64_t base = 0; base < old_size; base += CHUNK) {
        const size_t n = size_t(std::min<uint64_t>(CHUNK, old_size - base));
        read_exactly(fd, cur.get(), n, base, path);
        // An extent stays inside one chunk, whose original bytes are at hand.
        size_t open = NO_RUN, open_end = 0;
        for_each_difference(cur.get(), next + base, n, [&](size_t s, size_t e) {
            if (!changed) {
                span.first = base + s;
                changed = true;
            }
            span.end = base + e;
            if (open != NO_RUN && s - open_end < MERGE) {
                open_end = e;
                return;
            }
            if (open != NO_RUN)
                writer.Add(base + open, cur.get() + open, open_end - open);
            open = s;
            open_end = e;
        });
        if (open != NO_RUN)
            writer.Add(base + open, cur.get() + open, open_end - open);
    }
    return writer.Finish();
}

uint64_t WriteSpanExtents(int fd, const std::vector<uint32_t>& starts, uint32_t length, int journal,
                          uint64_t at, const nbuffer& journal_name, const nbuffer& path,
                          ChangedSpan& span) {
    CExtentWriter writer(journal, at, journal_name);
    span = ChangedSpan{};
    if (starts.empty() || length == 0)
        return writer.Finish();
    // The original bytes, read a window at a time (the spans come in order).
    std::unique_ptr<uint8_t[]> window(new uint8_t[BUFFER]);
    uint64_t window_at = 0, window_size = 0;
    auto add = [&](uint64_t s, uint64_t e) {
        if (e - s >= LARGE) {
            writer.AddFromFile(fd, s, e - s, path);
            return;
        }
        if (s < window_at || e > window_at + window_size) {
            window_at = s;
            window_size = read_up_to(fd, window.get(), BUFFER, s, path);
            if (e > window_at + window_size)
                ThrowFileError(7, READ_ERROR, path, EIO);
        }
        writer.Add(s, window.get() + (s - window_at), e - s);
    };
    uint64_t open = starts[0], open_end = open + length;
    for (size_t i = 1; i < starts.size(); ++i) {
        const uint64_t s = starts[i];
        if (s - open_end >= MERGE) {
            add(open, open_end);
            open = s;
        }
        open_end = s + length;
    }
    add(open, open_end);
    span = ChangedSpan{starts[0], open_end};
    return writer.Finish();
}

bool ExtentsWellFormed(int journal, uint64_t at, uint64_t size, uint64_t original_size) {
    const nbuffer what("journal");
    CExtentReader reader(journal, at, size, what);
    uint64_t end = 0, gap = 0, len = 0;
    try {
        while (reader.Next(gap, len)) {
            if (len == 0 || gap > original_size - end || len > original_size - end - gap ||
                len > reader.Left())
                return false;
            end += gap + len;
            reader.Skip(len);
        }
    } catch (const vlExp&) {
        return false;
    }
    return !reader.Bad();
}

void ApplyExtents(int journal, uint64_t at, uint64_t size, int fd, const nbuffer& what) {
    CExtentReader reader(journal, at, size, what);
    CPatchWindow window(fd, what);
    uint64_t end = 0, gap = 0, len = 0;
    while (reader.Next(gap, len)) {
        const uint64_t off = end + gap;
        end = off + len;
        if (len >= LARGE) {
            window.Flush();
            if (CopyRange(journal, reader.Offset(), fd, off, len, what) != len)
                ThrowFileError(7, READ_ERROR, what, EIO);
            reader.Skip(len);
        } else {
            window.Patch(off, reader.Take(size_t(len)), size_t(len));
        }
    }
    window.Flush();
}

} // namespace Vell
