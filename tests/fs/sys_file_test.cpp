// CSysFile: opening with dispositions and lock sharing, reading and writing files and pipes,
// seeking, sizing, closing, and the exact messages of its failures.
#include "fs/sys_file.h"

#include "runtime/exceptions.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Vell;
using namespace fs_test;

namespace {

// Runs f and hands back the text of the sysfileExp it throws, once the code is checked. Without a
// throw the failure is recorded, and the empty text returned makes the caller's comparison fail as
// well.
template <class F> std::string file_error(F f, uint32_t code) {
    try {
        f();
    } catch (const sysfileExp& e) {
        EXPECT_EQ(e.GetCode(), code);
        return str(e.GetText());
    }
    ADD_FAILURE() << "no sysfileExp thrown";
    return {};
}

std::string open_message(const std::string& name, int error, const char* desc) {
    return "CSysFile::Open - error open file\n"
           "  file name  = " +
           name + "\n  sys error  = " + std::to_string(error) + "\n  error desc = " + desc;
}

// F_GETFD changes nothing and fails on a number that is not open. A number closed and given out
// again counts as open.
bool fd_open(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

// SIGPIPE is ignored during each test: by default a write to a pipe without a reader would kill
// the process before EPIPE could become an exception. The handler is process-wide, so TearDown
// puts the former one back.
class SysFile : public Scratch {
protected:
    void SetUp() override {
        Scratch::SetUp();
        old_pipe = signal(SIGPIPE, SIG_IGN);
    }
    void TearDown() override {
        signal(SIGPIPE, old_pipe);
        Scratch::TearDown();
    }
    sighandler_t old_pipe = SIG_DFL;
};

} // namespace

TEST_F(SysFile, OpenFailuresNameTheFile) {
    CSysFile f;
    EXPECT_EQ(
        file_error([&] { f.Open("missing.txt", GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ); }, 4),
        open_message("missing.txt", 2, "No such file or directory"));
    EXPECT_EQ(f.GetHandle(), INVALID_HANDLE_VALUE);
    dir("d");
    // Linux itself lets a directory be opened for reading, so this refusal with EISDIR (21) has to
    // come from a check in CSysFile.
    EXPECT_EQ(
        file_error([&] { f.Open(nbuffer("d"), GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ); }, 4),
        open_message("d", 21, "Is a directory"));
    file("e", "abc");
    EXPECT_EQ(file_error([&] { f.Open("e", GENERIC_WRITE, CREATE_NEW, 0); }, 4),
              open_message("e", 17, "File exists"));
    EXPECT_EQ(file_error([&] { f.Open("e", GENERIC_READ, 99, 0); }, 4),
              open_message("e", 22, "Invalid argument"));
    // The name is taken by its size: a borrowed, unterminated piece of a longer text works.
    nbuffer longer("e.more");
    f.Open(longer.substr(0, 1), GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ);
    char buf[8];
    // The three bytes are the "abc" of e, which also shows that the refused CREATE_NEW and the
    // unknown disposition 99 left the content alone.
    EXPECT_EQ(f.Read(buf, sizeof buf), 3u);
}

TEST_F(SysFile, DispositionsCreateAndTruncate) {
    CSysFile f;
    f.Open("new", GENERIC_WRITE, OPEN_ALWAYS, 0);
    EXPECT_EQ(f.Write("hello", 5), 5u);
    f = CSysFile(); // the same object reopening the file would meet its own lock
    f.Open("new", GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, 0);
    EXPECT_EQ(f.GetSize(), 5);
    f = CSysFile();
    f.Open("new", GENERIC_WRITE, TRUNCATE_EXISTING, 0);
    EXPECT_EQ(f.GetSize(), 0);
    EXPECT_EQ(file_error([&] { f.Open("absent", GENERIC_WRITE, TRUNCATE_EXISTING, 0); }, 4),
              open_message("absent", 2, "No such file or directory"));
    file("again", "old");
    f = CSysFile();
    f.Open("again", GENERIC_WRITE, CREATE_ALWAYS, 0);
    EXPECT_EQ(f.GetSize(), 0);
    f.Open("made", GENERIC_WRITE, CREATE_NEW, 0);
    EXPECT_TRUE(std::filesystem::exists(full("made")));
}

TEST_F(SysFile, HeldLocksRefuseConflictingOpens) {
    file("shared", "data");
    // Share 0 asks for the file alone, so even a shared lock refuses it; read access with
    // FILE_SHARE_READ gets along with LOCK_SH but not with LOCK_EX.
    const struct {
        int held;
        uint32_t access, share;
        bool refused;
    } cases[] = {
        {LOCK_SH, GENERIC_READ, FILE_SHARE_READ, false},
        {LOCK_SH, GENERIC_READ, 0, true},
        {LOCK_SH, GENERIC_WRITE, 0, true},
        {LOCK_EX, GENERIC_READ, FILE_SHARE_READ, true},
        {LOCK_EX, GENERIC_WRITE, FILE_SHARE_READ, true},
    };
    for (const auto& c : cases) {
        // flock belongs to the open file description, so this separate open conflicts with the one
        // in CSysFile though both are in one process. Read access is enough to hold either kind of
        // lock.
        int holder = open(full("shared").c_str(), O_RDONLY);
        ASSERT_EQ(flock(holder, c.held), 0);
        CSysFile f;
        if (c.refused)
            EXPECT_EQ(file_error([&] { f.Open("shared", c.access, OPEN_EXISTING, c.share); }, 4),
                      open_message("shared", EWOULDBLOCK, "Resource temporarily unavailable"))
                << c.held << " " << c.access << " " << c.share;
        else
            EXPECT_NO_THROW(f.Open("shared", c.access, OPEN_EXISTING, c.share));
        close(holder);
    }
    // Once the holder is gone the lock goes with it.
    CSysFile f;
    EXPECT_NO_THROW(f.Open("shared", GENERIC_WRITE, OPEN_EXISTING, 0));
}

TEST_F(SysFile, ReadWriteSeekResize) {
    CSysFile f;
    f.Open("rw", GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, 0);
    EXPECT_EQ(f.Write("0123456789", 10), 10u);
    // The size follows the position: 10 bytes written, back to 4, cut there to "0123"; the "X"
    // added at the end gives the five bytes "0123X" read below.
    EXPECT_EQ(f.SeekToBegin(4), 4u);
    f.ResizeToCurrentPos();
    EXPECT_EQ(f.GetSize(), 4);
    EXPECT_EQ(f.SeekToEnd(0), 4u);
    EXPECT_EQ(f.Write("X", 1), 1u);
    EXPECT_EQ(f.SeekToBegin(0), 0u);
    char buf[16] = {};
    EXPECT_EQ(f.ReadAll(buf, sizeof buf), 5u);
    EXPECT_EQ(std::string(buf, 5), "0123X");
    EXPECT_EQ(f.Read(buf, sizeof buf), 0u); // end of file
    // Positions past 4 GiB: the low 32 bits are answered.
    EXPECT_EQ(f.SeekToBegin(0x100000007LL), 7u);
    // Three back from 0x100000007 is 0x100000004, answered as its low half, 4.
    int64_t back = -3;
    EXPECT_EQ(SeekFile(f.GetHandle(), &back, FILE_CURRENT), 4u);
    int64_t before_start = -1;
    EXPECT_EQ(
        file_error([&] { SeekFile(f.GetHandle(), &before_start, FILE_BEGIN); }, 13),
        "SeekFile - error seek file pointer\n  sys error  = 22\n  error desc = Invalid argument");
    f.Flush();
}

TEST_F(SysFile, PipesEndQuietlyAndRefuseWritesWithoutReader) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    CSysFile reader, writer;
    // Opening the /proc entry gives a new description of the same pipe end. The originals are
    // closed below, because a write end left open anywhere would keep the reader from ever seeing
    // the end of the data.
    reader.Open(("/proc/self/fd/" + std::to_string(fds[0])).c_str(), GENERIC_READ, OPEN_EXISTING,
                FILE_SHARE_READ);
    writer.Open(("/proc/self/fd/" + std::to_string(fds[1])).c_str(), GENERIC_WRITE, OPEN_EXISTING,
                FILE_SHARE_READ);
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(writer.Write("ab", 2), 2u);
    EXPECT_EQ(file_error([&] { writer.SeekToBegin(0); }, 13),
              "SeekFile - error seek file pointer\n  sys error  = 29\n  error desc = Illegal seek");
    EXPECT_EQ(file_error([&] { writer.Flush(); }, 15),
              "CSysFile::Flush - error flush file buffer\n  sys error  = 22\n"
              "  error desc = Invalid argument");
    // 29 is the error of a seek, where truncating a pipe would give 22: the position is asked for
    // first, and its failure is what gets reported.
    EXPECT_EQ(file_error([&] { writer.ResizeToCurrentPos(); }, 23),
              "CSysFile::ResizeToCurrentPos - error set end of file\n  sys error  = 29\n"
              "  error desc = Illegal seek");
    writer = CSysFile(); // the last writer goes: the reader sees the data, then the end
    char buf[8];
    EXPECT_EQ(reader.ReadAll(buf, sizeof buf), 2u);
    EXPECT_EQ(reader.Read(buf, sizeof buf), 0u);

    // The writer is opened while the read end still exists, as opening a pipe for writing without
    // a reader fails. The originals go afterwards, and the next write meets EPIPE (32).
    ASSERT_EQ(pipe(fds), 0);
    writer.Open(("/proc/self/fd/" + std::to_string(fds[1])).c_str(), GENERIC_WRITE, OPEN_EXISTING,
                0);
    close(fds[1]);
    close(fds[0]); // no reader left
    EXPECT_EQ(
        file_error([&] { writer.Write("x", 1); }, 34),
        "CSysFile::Write - error writing pipe\n  sys error  = 32\n  error desc = Broken pipe");
    // Starts at 7 so that the 0 checked below can only come from WriteAll, which sets the count
    // even when it throws.
    uint64_t done = 7;
    EXPECT_EQ(
        file_error([&] { writer.WriteAll("xyz", 3, done); }, 34),
        "CSysFile::Write - error writing pipe\n  sys error  = 32\n  error desc = Broken pipe");
    EXPECT_EQ(done, 0u);
}

TEST_F(SysFile, OpeningAFifoDoesNotWaitForAPeer) {
    ASSERT_EQ(mkfifo(full("fifo").c_str(), 0600), 0);
    alarm(10); // a blocking open would hang here; the alarm ends the run instead
    CSysFile f;
    f.Open("fifo", GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ);
    char buf[4];
    EXPECT_EQ(f.Read(buf, sizeof buf), 0u); // no writer: the end of data
    // The reader has to go first: while it is open the FIFO has a peer, and the open for writing
    // would succeed instead of failing with ENXIO (6).
    f = CSysFile();
    EXPECT_EQ(file_error([&] { f.Open("fifo", GENERIC_WRITE, OPEN_EXISTING, 0); }, 4),
              open_message("fifo", 6, "No such device or address"));
    // The timer belongs to the process; left running, it would end a later test.
    alarm(0);
}

TEST_F(SysFile, OwnersShareOneDescriptorAndTheLastClosesIt) {
    file("c", "1");
    int fd;
    {
        // Ownership over the block: a opens, b copies, c joins by assignment, a lets go, c is
        // destroyed. That leaves b alone, and the descriptor must still be open.
        CSysFile a;
        a.Open("c", GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ);
        fd = a.GetHandle();
        CSysFile b(a);
        EXPECT_EQ(b.GetHandle(), fd);
        {
            CSysFile c;
            c = b;
            a = CSysFile();
        }
        EXPECT_TRUE(fd_open(fd));
        // Reopening releases the previous descriptor first.
        b.Open("c", GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ);
        EXPECT_NE(b.GetHandle(), fd);
        EXPECT_FALSE(fd_open(fd));
        fd = b.GetHandle();
    }
    EXPECT_FALSE(fd_open(fd));
    // Opened and closed at once to get a number that is not open now, so closing it again fails
    // with EBADF (9). INVALID_HANDLE_VALUE is accepted without an error instead.
    int bad = open("/dev/null", O_RDONLY);
    close(bad);
    EXPECT_EQ(file_error([&] { CSysFile::__Close(bad); }, 6),
              "CSysFile::__Close - error close file handle\n  sys error  = 9\n"
              "  error desc = Bad file descriptor");
    EXPECT_NO_THROW(CSysFile::__Close(INVALID_HANDLE_VALUE));
}

TEST_F(SysFile, ReadFailureCarriesTheSystemError) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    CSysFile w;
    w.Open(("/proc/self/fd/" + std::to_string(fds[1])).c_str(), GENERIC_WRITE, OPEN_EXISTING, 0);
    char c;
    // The descriptor is open, but for writing only, and the system answers a read on it with EBADF
    // too.
    EXPECT_EQ(file_error([&] { w.Read(&c, 1); }, 7),
              "CSysFile::Read - error reading file\n  sys error  = 9\n"
              "  error desc = Bad file descriptor");
    close(fds[0]);
    close(fds[1]);
}
