// Whole-file reading and writing: exact content, what is refused and why, sharing, and that a
// rewrite which fails part-way leaves the file byte-identical on the same inode.
#include "fs/dir.h"

#include "runtime/exceptions.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Vell;
using namespace fs_test;

namespace {

// Code and text of the vlExp that `f` throws, as "code:text"; "none" when nothing is thrown.
template <class F> std::string error_of(F f) {
    // Only vlExp is turned into text. An exception of another type passes through and fails the
    // calling test.
    try {
        f();
    } catch (const vlExp& e) {
        return std::to_string(e.GetCode()) + ":" + str(e.GetText());
    }
    return "none";
}

// The bytes repeat every 251 positions, which does not divide a block size such as 4096, so a
// block put in the wrong place shows up. Seeds 'o' and 'n' differ by one at every index, so each
// new byte written over old content is visible.
std::string pattern_bytes(size_t n, char seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = char(seed + i * 7 % 251);
    return s;
}

// Compared as a whole, so the code (9), the wording and the error number 27 (EFBIG) must all
// match.
const char* const TOO_LARGE = "9:CSysFile::Write - error writing file\n"
                              "  sys error  = 27\n"
                              "  error desc = File too large";

class FileIo : public Scratch {
protected:
    // Runs WriteFile in a child process limited to `limit` bytes per file (SIGXFSZ ignored, so
    // the system answers EFBIG); returns what it threw, as error_of does.
    std::string write_limited(const std::string& name, const std::string& data, bool append,
                              rlim_t limit) {
        // The child has its own copy of memory, so the text of its exception can only come back
        // through this pipe.
        int out[2];
        if (pipe(out) != 0)
            return "pipe failed";
        pid_t pid = fork();
        if (pid == 0) {
            close(out[0]);
            // By default SIGXFSZ would end the child at the limit, before write could return an
            // error. The signal setting and the size limit hold for a whole process, which is why
            // they are changed only in the child.
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit rl = {limit, limit};
            std::string r = setrlimit(RLIMIT_FSIZE, &rl) != 0 ? "setrlimit failed" : error_of([&] {
                CDir::WriteFile(nb(name), bb(data), false, append);
            });
            ssize_t ignored = write(out[1], r.data(), r.size());
            (void)ignored;
            // Leaves at once: returning would carry on with the test and its fixture's cleanup in
            // the child, and exit would run exit handlers inherited from the parent.
            _exit(0);
        }
        // The parent must drop its own copy of the write end, or the read loop below would never
        // see the end of the data.
        close(out[1]);
        std::string r;
        char buf[512];
        ssize_t n;
        while ((n = ::read(out[0], buf, sizeof buf)) > 0)
            r.append(buf, size_t(n));
        close(out[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
        return r;
    }
    bbuffer read_whole(const std::string& name) {
        bbuffer b;
        CDir::ReadFile(nb(name), b);
        return b;
    }
    // Sets the length without writing data, so a file of several GiB takes next to no disk space.
    // A failed ASSERT leaves only this helper; the calling test goes on.
    void sparse(const std::string& name, off_t size) {
        int fd = open(full(name).c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, size), 0);
        close(fd);
    }
};

} // namespace

TEST_F(FileIo, ReadsWholeContentByteForByte) {
    // The explicit length keeps the zero bytes, one in the middle and one at the end, that a plain
    // literal would lose.
    const std::string data("a\0b\r\n\xff\xfe\0", 8);
    file("bin", data);
    EXPECT_EQ(str(read_whole("bin")), data);
    file("empty", "");
    EXPECT_TRUE(read_whole("empty").empty());
    // The destination is emptied first: a shared block is let go, a private one reused.
    bbuffer dest = bb("previous content");
    bbuffer other(dest);
    CDir::ReadFile(nbuffer("bin"), dest);
    EXPECT_EQ(str(other), "previous content");
    // The read above has already parted `dest` from `other`, so this block is private and the next
    // read must keep it at the same address.
    const uint8_t* block = dest.data();
    CDir::ReadFile(nbuffer("empty"), dest);
    EXPECT_EQ(dest.size(), 0u);
    EXPECT_EQ(dest.data(), block);
    dest = bb("kept?");
    // The destination is emptied even when the name is refused, so "kept?" must be gone
    // afterwards.
    EXPECT_EQ(error_of([&] { CDir::ReadFile(nbuffer(), dest); }), "2:CDir::ReadFile - read what ?");
    EXPECT_EQ(dest.size(), 0u);
}

TEST_F(FileIo, ReadRefusalsAreClearErrors) {
    dir("adir");
    ASSERT_EQ(mkfifo(full("fifo").c_str(), 0600), 0);
    file("locked", "l");
    const struct {
        std::string name, error;
    } cases[] = {
        {"missing", "4:CSysFile::Open - error open file\n  file name  = missing\n"
                    "  sys error  = 2\n  error desc = No such file or directory"},
        {"adir", "4:CSysFile::Open - error open file\n  file name  = adir\n"
                 "  sys error  = 21\n  error desc = Is a directory"},
        {"fifo", "7:CDir::ReadFile - not a regular file\n  file name         = fifo"},
        {"/dev/null", "7:CDir::ReadFile - not a regular file\n  file name         = /dev/null"},
        {"locked", "4:CSysFile::Open - error open file\n  file name  = locked\n"
                   "  sys error  = 11\n  error desc = Resource temporarily unavailable"},
    };
    int holder = open(full("locked").c_str(), O_RDONLY);
    // flock locks belong to the open file, not to the process, so this one conflicts with the
    // separate open inside ReadFile. Error 11 (EAGAIN) shows that the lock is tried without
    // waiting.
    ASSERT_EQ(flock(holder, LOCK_EX), 0); // a writer at work
    alarm(10);                            // opening the FIFO must not wait for a writer
    for (const auto& c : cases) {
        bbuffer dest;
        EXPECT_EQ(error_of([&] { CDir::ReadFile(nb(c.name), dest); }), c.error) << c.name;
    }
    alarm(0);
    // Turns the exclusive lock on the same descriptor into a shared one, which a reader's lock can
    // stand beside.
    ASSERT_EQ(flock(holder, LOCK_SH), 0); // readers share
    EXPECT_EQ(str(read_whole("locked")), "l");
    close(holder);
}

TEST_F(FileIo, UnreadableFileIsAnOpenError) {
    file("secret", "s");
    ASSERT_EQ(chmod(full("secret").c_str(), 0), 0);
    // Mode 0 does not stop a privileged user from opening a file, so the read has to run without
    // privilege to be refused.
    EXPECT_EQ(without_privilege(root,
                                [&] {
                                    bbuffer b;
                                    return error_of([&] { CDir::ReadFile(nb(full("secret")), b); });
                                }),
              "4:CSysFile::Open - error open file\n  file name  = " + full("secret") +
                  "\n  sys error  = 13\n  error desc = Permission denied");
}

// One byte less than 4 GiB fits a buffer (whether memory holds it is the pipeline's matter).
TEST_F(FileIo, FilesTooLargeForABufferAreRefusedUnread) {
    // Both sizes have all of their low 32 bits zero: cut to 32 bits, either would pass for an
    // empty file. The second round lengthens the same file.
    for (off_t size : {off_t(0x100000000LL), off_t(0x100000000LL) * 3}) {
        sparse("huge", size);
        bbuffer dest = bb("old");
        EXPECT_EQ(error_of([&] { CDir::ReadFile(nbuffer("huge"), dest); }),
                  "7:CDir::ReadFile - file too large\n"
                  "  file name         = huge\n"
                  "  file size         = " +
                      std::to_string(size) +
                      "\n"
                      "  system error no   = 27\n"
                      "  system error desc = File too large");
        EXPECT_EQ(dest.size(), 0u);
        EXPECT_EQ(std::filesystem::file_size(full("huge")), uint64_t(size));
    }
}

TEST_F(FileIo, ReadsPastTheSingleCallLimit) {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    uint64_t kib = 0;
    // Each round reads a label and its number, then skips the rest of the line with the unit. It
    // stops with the value of MemAvailable in `kib`.
    while (meminfo >> key >> kib && key != "MemAvailable:")
        meminfo.ignore(256, '\n');
    if (kib < 3ull * 1024 * 1024)
        GTEST_SKIP() << "needs about 3 GiB of free memory";
    // One read() moves at most 0x7FFFF000 bytes; the tail must arrive too.
    const off_t size = 0x80000000LL + 4096;
    // The hole ends four bytes short so that the appended "TAIL" brings the file to exactly
    // `size`. That is 0x80001000 bytes, 8192 more than one read() can move, so the tail lies
    // beyond the first call.
    sparse("big", size - 4);
    std::ofstream(full("big"), std::ios::binary | std::ios::app) << "TAIL";
    bbuffer b = read_whole("big");
    ASSERT_EQ(b.size(), uint64_t(size));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data()) + size - 4, 4), "TAIL");
}

TEST_F(FileIo, WritesReplaceOrAppendInPlace) {
    file("f", "a long original text");
    ino_t ino = inode("f");
    ASSERT_EQ(chmod(full("f").c_str(), 0640), 0);
    // The second name shares the inode. Had the write put a new file in place of "f", "hard" would
    // still show the old text.
    ASSERT_EQ(link(full("f").c_str(), full("hard").c_str()), 0);
    // The new content is shorter than the old 20 bytes, so the file must also be cut, or the old
    // tail would follow "short".
    CDir::WriteFile(nbuffer("f"), bb("short"), false, false);
    EXPECT_EQ(content("f"), "short");
    EXPECT_EQ(content("hard"), "short");
    EXPECT_EQ(inode("f"), ino);
    struct stat st;
    ASSERT_EQ(stat(full("f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    CDir::WriteFile(nbuffer("f"), bb(" and more, longer than before"), true, true);
    EXPECT_EQ(content("f"), "short and more, longer than before");
    // Empty data appended changes nothing, while the same empty data as a replacement below
    // empties the file and keeps its inode.
    CDir::WriteFile(nbuffer("f"), bbuffer(), false, true);
    EXPECT_EQ(content("f"), "short and more, longer than before");
    CDir::WriteFile(nbuffer("f"), bbuffer(), false, false);
    EXPECT_EQ(content("f"), "");
    EXPECT_EQ(inode("f"), ino);
    CDir::WriteFile(nbuffer("created"), bb(std::string("new\0file", 8)), false, false);
    EXPECT_EQ(content("created"), std::string("new\0file", 8));
}

TEST_F(FileIo, WriteRefusalsTouchNothing) {
    file("held", "keep me");
    ASSERT_EQ(mkfifo(full("fifo").c_str(), 0600), 0);
    dir("adir");
    int holder = open(full("held").c_str(), O_RDONLY);
    // Even a shared lock must keep the writer out, so WriteFile needs the file to itself.
    ASSERT_EQ(flock(holder, LOCK_SH), 0); // a reader at work
    // Opening a FIFO for writing can wait for a reader that never comes; the alarm would then end
    // the process instead of letting the test hang.
    alarm(10);
    EXPECT_EQ(error_of([] { CDir::WriteFile(nbuffer("held"), bb("x"), false, false); }),
              "4:CSysFile::Open - error open file\n  file name  = held\n"
              "  sys error  = 11\n  error desc = Resource temporarily unavailable");
    EXPECT_EQ(error_of([] { CDir::WriteFile(nbuffer("fifo"), bb("x"), false, false); }),
              "9:CDir::WriteFile - not a regular file\n  file name         = fifo");
    EXPECT_EQ(error_of([] { CDir::WriteFile(nbuffer("adir"), bb("x"), false, false); }),
              "4:CSysFile::Open - error open file\n  file name  = adir\n"
              "  sys error  = 21\n  error desc = Is a directory");
    EXPECT_EQ(error_of([] { CDir::WriteFile(nbuffer(), bb("x"), false, false); }),
              "2:CDir::WriteFile - write what ?");
    alarm(0);
    close(holder);
    EXPECT_EQ(content("held"), "keep me");
}

TEST_F(FileIo, FailedRewriteLeavesTheFileAsItWas) {
    // Each case fails only after some bytes could have been written. In the first, 50000 bytes
    // fit, enough to overwrite all 10000 old ones; the append has room for 40000 before it fails.
    // Where the old file reaches above the limit, a tail once cut off could not be written back by
    // the child.
    const struct {
        const char* name;
        size_t old_size, new_size;
        bool append;
        rlim_t limit;
    } cases[] = {
        {"grows past the limit", 10000, 100000, false, 50000},
        {"same size, above the limit", 100000, 100000, false, 50000},
        {"shrinks, old tail above the limit", 100000, 80000, false, 50000},
        {"appends past the limit", 10000, 100000, true, 50000},
    };
    for (const auto& c : cases) {
        const std::string original = pattern_bytes(c.old_size, 'o');
        // Written by the parent, which has no such limit, so the original may be larger than 50000
        // bytes.
        file("victim", original);
        ASSERT_EQ(link(full("victim").c_str(), full("alias").c_str()), 0);
        ino_t ino = inode("victim");
        EXPECT_EQ(write_limited("victim", pattern_bytes(c.new_size, 'n'), c.append, c.limit),
                  TOO_LARGE)
            << c.name;
        // Compared inside EXPECT_TRUE so that a failure does not print up to 100000 bytes of
        // content.
        EXPECT_TRUE(content("victim") == original) << c.name;
        EXPECT_EQ(inode("victim"), ino) << c.name;
        EXPECT_TRUE(content("alias") == original) << c.name;
        // The next case links "alias" again, and link() fails when the name exists.
        std::filesystem::remove(full("alias"));
    }
    // Within the limit the same rewrite goes through.
    file("fits", pattern_bytes(10000, 'o'));
    // Shows that the failures above come from the limit and not from running in a child: 40000
    // bytes stay below 50000.
    EXPECT_EQ(write_limited("fits", pattern_bytes(40000, 'n'), false, 50000), "none");
    EXPECT_TRUE(content("fits") == pattern_bytes(40000, 'n'));
}
