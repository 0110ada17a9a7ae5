// The journal's extents: a rewrite cut off at any point of its changed span, or never begun,
// is put back from what the journal kept, for every shape of change; the journal keeps only
// what changes; and journals of the older whole-copy form are still put back.
#include "fs/journal.h"
#include "fs/journal_body.h"
#include "fs/open_file.h"

#include "runtime/exceptions.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Vell;
using namespace fs_test;

namespace {

const uint8_t* u8(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

std::string text_of(size_t size, unsigned seed) {
    std::string s(size, ' ');
    for (size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        s[i] = char('a' + (seed >> 16) % 26);
    }
    return s;
}

struct Shape {
    const char* name;
    std::string original, next;
    // Most bytes the journal may hold: what changes, and a little for the extents' numbers.
    size_t most_kept;
};

std::vector<Shape> shapes() {
    const std::string big = text_of(3u << 20, 1);
    std::vector<Shape> v;
    auto with = [](std::string s, size_t at, const std::string& put) {
        s.replace(at, put.size(), put);
        return s;
    };
    v.push_back({"identical", big, big, 0});
    v.push_back({"a few spans", big,
                 with(with(with(big, 10, "XYZ"), 1500000, "Q"), big.size() - 1, "!"), 32});
    // Across the boundary between two compared pieces of the file.
    v.push_back({"across pieces", big, with(big, (1u << 18) - 5, "0123456789"), 32});
    std::string every_fifth = big;
    for (size_t i = 0; i < (1u << 20); i += 5)
        every_fifth[i] = '#';
    v.push_back({"dense", big, every_fifth, (1u << 20) + 1024});
    v.push_back({"one long run", big, with(big, 1000, std::string(600000, '=')), 600032});
    v.push_back({"shrinks at the end", big, big.substr(0, big.size() - 10), 32});
    v.push_back({"grows at the end", big, big + "appended", 0});
    v.push_back({"shifts", big, big.substr(1), big.size() + 32});
    v.push_back({"small", "the cat sat", "THE cat SAT", 32});
    return v;
}

class JournalBody : public Scratch {
protected:
    void SetUp() override {
        Scratch::SetUp();
        setenv("XDG_STATE_HOME", (root + "/state").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("XDG_STATE_HOME");
        Scratch::TearDown();
    }
    // In a child process, as a killed rewrite leaves it: the journal for making "a.txt" `next`,
    // then the fraction `part` of its changed span written (with 1, all of it and the cut to
    // size). Returns the span and the journal's size.
    std::pair<ChangedSpan, size_t> killed_rewrite(const std::string& next, double part) {
        int report[2];
        EXPECT_EQ(pipe(report), 0);
        pid_t pid = fork();
        if (pid == 0) {
            int fd = open("a.txt", O_RDWR);
            struct stat st;
            fstat(fd, &st);
            auto* j = new CJournal(AT_FDCWD, nb("a.txt"), nb("a.txt"), fd, st, u8(next),
                                   next.size(), false);
            const ChangedSpan span = j->Changed();
            const size_t n = size_t(double(span.end - span.first) * part);
            ssize_t ignored = pwrite(fd, next.data() + span.first, n, off_t(span.first));
            if (part == 1.0)
                ignored = ftruncate(fd, off_t(next.size()));
            struct stat js;
            stat(".a.txt.qln-journal", &js);
            const uint64_t out[3] = {span.first, span.end, uint64_t(js.st_size)};
            ignored = write(report[1], out, sizeof out);
            (void)ignored;
            _exit(0);
        }
        close(report[1]);
        uint64_t in[3] = {};
        EXPECT_EQ(read(report[0], in, sizeof in), ssize_t(sizeof in));
        close(report[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status));
        return {ChangedSpan{in[0], in[1]}, size_t(in[2])};
    }
    bool exists(const std::string& rel) {
        struct stat st;
        return lstat(rel.c_str(), &st) == 0;
    }
    std::string recover() {
        try {
            COpenFile f;
            f.Open(nb("a.txt"), true, false);
            return f.Recovery() == JournalFinding::Recovered ? "recovered" : "no journal";
        } catch (const vlExp& e) {
            return str(e.GetText());
        }
    }
};

TEST_F(JournalBody, ARewriteCutOffAnywhereIsPutBack) {
    for (const Shape& s : shapes()) {
        const size_t common = std::min(s.original.size(), s.next.size());
        const size_t first = size_t(
            std::mismatch(s.original.begin(), s.original.begin() + common, s.next.begin()).first -
            s.original.begin());
        for (double part : {0.0, 0.5, 1.0}) {
            SCOPED_TRACE(std::string(s.name) + " at " + std::to_string(part));
            file("a.txt", s.original);
            auto [span, size] = killed_rewrite(s.next, part);
            if (s.original != s.next) {
                EXPECT_EQ(span.first, first);
            }
            EXPECT_LE(size, 64 + s.most_kept);
            // The span holds every changed byte: written whole, it gives the new text.
            if (part == 1.0) {
                EXPECT_TRUE(content("a.txt") == s.next);
            }
            EXPECT_EQ(recover(), "recovered");
            EXPECT_TRUE(content("a.txt") == s.original);
        }
    }
}

// A rewrite at spans: the journal holds the spans' original bytes, so a rewrite cut off inside
// them is put back, and a finished one, written a window at a time, leaves exactly the new
// bytes (spans across a window's end included).
TEST_F(JournalBody, RewritesAtSpansArePutBackOrFinished) {
    std::string original = text_of(3u << 20, 5);
    std::vector<uint32_t> starts;
    std::string expected = original;
    // Spans apart, close enough to share an extent, and across a compared piece's end.
    for (uint32_t at :
         {7u, 20u, 25u, (1u << 18) - 2, (1u << 20) + 5, (1u << 21) - 1, (3u << 20) - 3}) {
        starts.push_back(at);
        expected.replace(at, 3, "<#>");
    }
    for (double part : {0.0, 0.5}) {
        SCOPED_TRACE(part);
        file("a.txt", original);
        pid_t pid = fork();
        if (pid == 0) {
            int fd = open("a.txt", O_RDWR);
            struct stat st;
            fstat(fd, &st);
            auto* j = new CJournal(AT_FDCWD, nb("a.txt"), nb("a.txt"), fd, st, starts, 3, false);
            const ChangedSpan span = j->Changed();
            const size_t n = size_t(double(span.end - span.first) * part);
            ssize_t ignored = pwrite(fd, expected.data() + span.first, n, off_t(span.first));
            (void)ignored;
            _exit(span.first == 7 && span.end == (3u << 20) ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_EQ(status, 0);
        EXPECT_LE(content(".a.txt.qln-journal").size(), 64u + 7 * 8);
        EXPECT_EQ(recover(), "recovered");
        EXPECT_TRUE(content("a.txt") == original);
    }
    COpenFile f;
    f.Open(nb("a.txt"), true, false);
    EXPECT_TRUE(f.RewriteSpans(starts, bb("<#>"), RewriteOptions{}));
    EXPECT_TRUE(content("a.txt") == expected);
    EXPECT_FALSE(exists(".a.txt.qln-journal"));
}

// Journals as an older qln wrote them: the same header with an earlier magic and a checksum of
// the header alone, then the extents, or (the first form) the whole original. Both are put back;
// damaged lengths are refused untouched, in the older forms and in this one (whose checksum
// covers the body).
TEST_F(JournalBody, OlderJournalsAreStillPutBack) {
    const std::string original = text_of(100000, 3);
    auto older = [](std::string journal, char form, const std::string& body) {
        journal[7] = form;
        uint64_t x = 0xCBF29CE484222325ull;
        for (size_t i = 0; i < 48; ++i)
            x = (x ^ uint8_t(journal[i])) * 0x100000001B3ull;
        std::memcpy(&journal[56], &x, 8);
        return journal.substr(0, 64) + body;
    };
    for (char form : {'1', '2'}) {
        SCOPED_TRACE(form);
        file("a.txt", original);
        killed_rewrite(std::string(original.size(), 'X'), 0.5);
        const std::string journal = content(".a.txt.qln-journal");
        const std::string old = older(journal, form, form == '1' ? original : journal.substr(64));
        file(".a.txt.qln-journal", old);
        ASSERT_NE(content("a.txt"), original);
        EXPECT_EQ(recover(), "recovered");
        EXPECT_TRUE(content("a.txt") == original);
        file("a.txt", original);
        killed_rewrite(std::string(original.size(), 'X'), 0.5);
        const std::string now = content(".a.txt.qln-journal");
        const std::string before = older(now, form, form == '1' ? original : now.substr(64));
        const struct {
            std::string journal;
            const char* reason;
        } damaged[] = {{before + "x", "damaged (wrong length)"},
                       {before.substr(0, before.size() - 1), "damaged (wrong length)"},
                       {now + "x", "checksum"},
                       {now.substr(0, now.size() - 1), "checksum"}};
        for (const auto& d : damaged) {
            file(".a.txt.qln-journal", d.journal);
            EXPECT_EQ(recover(), std::string("CJournal::Recover - journal not trusted\n"
                                             "  file name  = .a.txt.qln-journal\n"
                                             "  reason     = ") +
                                     d.reason);
            EXPECT_TRUE(content(".a.txt.qln-journal") == d.journal);
        }
        ASSERT_EQ(unlink(".a.txt.qln-journal"), 0);
    }
}

} // namespace
