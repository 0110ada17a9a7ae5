// The rewrite journal and the open input file: what a journal holds, which journals recovery
// trusts, and that a rewrite never writes through a taken name or over another writer's change.
#include "fs/file_copy.h"
#include "fs/journal.h"
#include "fs/journal_sum.h"
#include "fs/open_file.h"

#include "runtime/exceptions.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>

using namespace Vell;
using namespace fs_test;

namespace {

// Points into the string's own bytes without copying, so the result holds only while that string
// lives unchanged.
const uint8_t* u8(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

// A journal's header fields, as `put` changes them, with its checksums made right again (the
// header's own, and the whole journal's once sealed): a forgery that anyone could make.
std::string header_sum(const std::string& j) {
    uint64_t x = 0xCBF29CE484222325ull;
    for (size_t i = 0; i < 48; ++i)
        x = (x ^ uint8_t(j[i])) * 0x100000001B3ull;
    return std::string(reinterpret_cast<const char*>(&x), 8);
}

std::string forged(std::string j, const std::function<void(uint64_t* fields)>& put) {
    uint64_t fields[8];
    std::memcpy(fields, j.data(), 64);
    put(fields);
    std::memcpy(&j[0], fields, 64);
    CJournalSum sum;
    sum.Add(j.data(), 48);
    sum.Add(j.data() + 64, j.size() - 64);
    const uint64_t whole = sum.Value();
    return j.replace(56, 8,
                     fields[6] == 0 ? header_sum(j)
                                    : std::string(reinterpret_cast<const char*>(&whole), 8));
}

const auto NO_CHANGE = [](uint64_t*) {};

std::string untrusted(const char* reason) {
    return std::string("CJournal::Recover - journal not trusted\n"
                       "  file name  = .a.txt.qln-journal\n"
                       "  reason     = ") +
           reason;
}

// Gives the text without the exception's code.
std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const vlExp& e) {
        return str(e.GetText());
    }
    return "none";
}

class Journal : public Scratch {
protected:
    // Journals that go to the user's state folder stay inside the scratch directory.
    void SetUp() override {
        Scratch::SetUp();
        setenv("XDG_STATE_HOME", (root + "/state").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("XDG_STATE_HOME");
        Scratch::TearDown();
    }
    // A journal left as a process killed mid-rewrite leaves it: made and sealed for `rel` to
    // become its text with the first `overwrite` bytes replaced by 'X' and `grow` more 'X's
    // (or, with `shift`, one byte less at the front), then that much of the new text written.
    void leave_journal(const std::string& rel, size_t overwrite, size_t grow, bool shift = false) {
        pid_t pid = fork();
        if (pid == 0) {
            std::string next = content(rel);
            if (shift)
                next.erase(0, 1);
            next.replace(0, std::min(next.size(), overwrite + grow),
                         std::string(overwrite + grow, 'X'));
            int fd = open(rel.c_str(), O_RDWR);
            struct stat st;
            fstat(fd, &st);
            auto* j =
                new CJournal(AT_FDCWD, nb(rel), nb(rel), fd, st,
                             reinterpret_cast<const uint8_t*>(next.data()), next.size(), false);
            (void)j;
            ssize_t ignored = pwrite(fd, next.data(), overwrite + grow, 0);
            (void)ignored;
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
    }
    // Opens `rel` for a rewrite, as the pipeline does.
    std::string recover(const std::string& rel, JournalFinding* found = nullptr) {
        return error_of([&] {
            COpenFile f;
            f.Open(nb(rel), true, false);
            if (found)
                *found = f.Recovery();
        });
    }
    bool exists(const std::string& rel) {
        struct stat st;
        return lstat(rel.c_str(), &st) == 0;
    }
};

// The journal sits in the file's own folder, named with a dot in front and the suffix behind, so a
// hidden file gets two dots.
TEST_F(Journal, NamesRoundTrip) {
    const char* const cases[][2] = {{"a.txt", ".a.txt.qln-journal"},
                                    {"/x/y/a", "/x/y/.a.qln-journal"},
                                    {"d/.hidden", "d/..hidden.qln-journal"}};
    for (const auto& c : cases) {
        EXPECT_EQ(str(JournalName(nb(c[0]))), c[1]);
        EXPECT_EQ(str(JournaledFile(nb(c[1]))), c[0]);
    }
    // Refused in turn for having no leading dot, for leaving no file name between dot and suffix,
    // and, the last two, for lacking the suffix. An empty result means the name is not a
    // journal's.
    for (const char* not_journal : {"a.qln-journal", ".qln-journal", "x/.a.txt", "a.txt"})
        EXPECT_EQ(str(JournaledFile(nb(not_journal))), "") << not_journal;
}

TEST_F(Journal, HoldsTheOriginalWithTheFilesModeUntilCommitted) {
    file("a.txt", "original bytes");
    chmod("a.txt", 0640);
    int fd = open("a.txt", O_RDWR);
    struct stat st;
    fstat(fd, &st);
    {
        CJournal j(AT_FDCWD, nb("a.txt"), nb("a.txt"), fd, st, u8("new"), 3, false);
        struct stat js;
        ASSERT_EQ(stat(".a.txt.qln-journal", &js), 0);
        EXPECT_EQ(js.st_mode & 0777, 0640u);
        std::string held = content(".a.txt.qln-journal");
        // One extent: the whole file from its first changed byte.
        ASSERT_EQ(held.size(), 64u + 2 + 14);
        EXPECT_EQ(held.substr(0, 8), "QLNJRNL3");
        EXPECT_EQ(held.substr(48, 8), "QJSEALED");
        EXPECT_EQ(held.substr(64), std::string("\0\x0e", 2) + "original bytes");
        ASSERT_EQ(pwrite(fd, "new", 3, 0), 3);
        ASSERT_EQ(ftruncate(fd, 3), 0);
        j.Commit(fd);
    }
    close(fd);
    EXPECT_FALSE(exists(".a.txt.qln-journal"));
    EXPECT_EQ(content("a.txt"), "new");
    // Whoever may write the file, only the journal's owner may write the journal.
    chmod("a.txt", 0666);
    fd = open("a.txt", O_RDWR);
    fstat(fd, &st);
    {
        CJournal j(AT_FDCWD, nb("a.txt"), nb("a.txt"), fd, st, u8("newer"), 5, false);
        struct stat js;
        ASSERT_EQ(stat(".a.txt.qln-journal", &js), 0);
        EXPECT_EQ(js.st_mode & 0777, 0644u);
    }
    close(fd);
}

TEST_F(Journal, RestorePutsBackContentAndLength) {
    for (int grow : {0, 1}) {
        file("a.txt", "0123456789");
        int fd = open("a.txt", O_RDWR);
        struct stat st;
        fstat(fd, &st);
        {
            std::string x(grow ? 20 : 4, 'X');
            CJournal j(AT_FDCWD, nb("a.txt"), nb("a.txt"), fd, st, u8(x), x.size(), false);
            ASSERT_EQ(pwrite(fd, x.data(), x.size(), 0), ssize_t(x.size()));
            if (!grow) {
                ASSERT_EQ(ftruncate(fd, 4), 0);
            }
            j.Restore(fd);
        }
        close(fd);
        EXPECT_EQ(content("a.txt"), "0123456789") << grow;
        EXPECT_FALSE(exists(".a.txt.qln-journal"));
    }
}

TEST_F(Journal, ANameAlreadyTakenIsNeverWrittenThrough) {
    file("a.txt", "teh");
    file("target", "keep");
    ASSERT_EQ(symlink("target", ".a.txt.qln-journal"), 0);
    int fd = open("a.txt", O_RDWR);
    struct stat st;
    fstat(fd, &st);
    EXPECT_EQ(error_of([&] {
                  CJournal j(AT_FDCWD, nb("a.txt"), nb("a.txt"), fd, st, u8("the"), 3, false);
              }),
              "CJournal::Create - error create journal\n"
              "  file name  = .a.txt.qln-journal\n"
              "  sys error  = 17\n"
              "  error desc = File exists");
    close(fd);
    EXPECT_EQ(content("target"), "keep");
    EXPECT_EQ(recover("a.txt"), untrusted("links"));
}

TEST_F(Journal, RecoveryPutsBackTheOriginalOfAKilledRewrite) {
    for (size_t grow : {0u, 7u}) {
        file("a.txt", "the original text");
        leave_journal("a.txt", 5, grow);
        // Makes sure the file really was damaged; otherwise the checks below would pass without
        // any recovery.
        ASSERT_NE(content("a.txt"), "the original text");
        JournalFinding found = JournalFinding::None;
        EXPECT_EQ(recover("a.txt", &found), "none");
        EXPECT_EQ(found, JournalFinding::Recovered);
        EXPECT_EQ(content("a.txt"), "the original text");
        EXPECT_FALSE(exists(".a.txt.qln-journal"));
    }
}

TEST_F(Journal, JournalsCutShortAreDroppedAndTheFileKept) {
    std::string sealed_header;
    file("a.txt", "whole");
    leave_journal("a.txt", 0, 0);
    sealed_header = content(".a.txt.qln-journal").substr(0, 64);
    std::string unsealed = forged(sealed_header, [](uint64_t* f) { f[6] = 0; });
    for (const std::string& torn : {std::string(), std::string("QLN"), unsealed + "who"}) {
        file("a.txt", "whole");
        file(".a.txt.qln-journal", torn);
        JournalFinding found = JournalFinding::None;
        EXPECT_EQ(recover("a.txt", &found), "none");
        EXPECT_EQ(found, JournalFinding::Torn) << torn.size();
        EXPECT_EQ(content("a.txt"), "whole");
        EXPECT_FALSE(exists(".a.txt.qln-journal"));
    }
}

// Every check a journal must pass, each failed alone by a journal that passes the others: it is
// refused untouched and the file left as it is.
TEST_F(Journal, JournalsNotProvedToBelongAreLeftAlone) {
    file("a.txt", "abc");
    leave_journal("a.txt", 1, 0);
    const std::string good = content(".a.txt.qln-journal");
    ASSERT_EQ(forged(good, NO_CHANGE), good);
    std::string flipped = good;
    flipped.back() ^= 1;
    struct Case {
        const char* name;
        std::string journal;
        const char* reason;
        std::function<void()> then;
    } cases[] = {
        {"header damaged", forged(good, NO_CHANGE).replace(10, 1, "\x7f"), "checksum", nullptr},
        {"a body bit flipped", flipped, "checksum", nullptr},
        {"sealed with the header's checksum", std::string(good).replace(56, 8, header_sum(good)),
         "checksum", nullptr},
        {"not a journal", "hello world, this is a plain file of someone's", "no journal header",
         nullptr},
        {"cut after the header", good.substr(0, 65), "checksum", nullptr},
        {"no creation time", forged(good, [](uint64_t* f) { f[5] = 0; }),
         "the journal of another file", nullptr},
        {"another device", forged(good, [](uint64_t* f) { f[2] ^= 1; }),
         "the journal of another file", nullptr},
        {"writable by the group", good, "owner",
         [] { ASSERT_EQ(chmod(".a.txt.qln-journal", 0664), 0); }},
        {"writable by others", good, "owner",
         [] { ASSERT_EQ(chmod(".a.txt.qln-journal", 0602), 0); }},
        {"a second link", good, "links", [] { ASSERT_EQ(link(".a.txt.qln-journal", "x"), 0); }},
    };
    for (const Case& c : cases) {
        file("a.txt", "Xbc");
        unlink(".a.txt.qln-journal");
        unlink("x");
        file(".a.txt.qln-journal", c.journal);
        if (c.then)
            c.then();
        EXPECT_EQ(recover("a.txt"), untrusted(c.reason)) << c.name;
        EXPECT_EQ(content("a.txt"), "Xbc") << c.name;
        EXPECT_EQ(content(".a.txt.qln-journal"), c.journal) << c.name;
    }
    // The same journal beside a different file (another inode) is not applied to it.
    unlink(".a.txt.qln-journal");
    file(".a.txt.qln-journal", good);
    ASSERT_EQ(unlink("a.txt"), 0);
    file("other", "new file");
    ASSERT_EQ(rename("other", "a.txt"), 0);
    EXPECT_EQ(recover("a.txt"), untrusted("the journal of another file"));
    EXPECT_EQ(content("a.txt"), "new file");
}

// Owned by someone who is neither this user nor the file's owner, a journal is refused, even
// one cut short; one owned by the file's owner (who may write the file anyway) is applied.
TEST_F(Journal, AJournalIsTrustedFromThisUserOrTheFilesOwnerAlone) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs a second user";
    file("a.txt", "abc");
    leave_journal("a.txt", 1, 0);
    const std::string good = content(".a.txt.qln-journal");
    for (const std::string& j : {good, std::string("QLN")}) {
        file(".a.txt.qln-journal", j);
        ASSERT_EQ(chown(".a.txt.qln-journal", 65534, 65534), 0);
        EXPECT_EQ(recover("a.txt"), untrusted("owner"));
        EXPECT_EQ(content("a.txt"), "Xbc");
        EXPECT_EQ(content(".a.txt.qln-journal"), j);
        ASSERT_EQ(unlink(".a.txt.qln-journal"), 0);
    }
    ASSERT_EQ(chown("a.txt", 65534, 65534), 0);
    file(".a.txt.qln-journal", good);
    ASSERT_EQ(chown(".a.txt.qln-journal", 65534, 65534), 0);
    JournalFinding found = JournalFinding::None;
    EXPECT_EQ(recover("a.txt", &found), "none");
    EXPECT_EQ(found, JournalFinding::Recovered);
    EXPECT_EQ(content("a.txt"), "abc");
}

// Through a link to another file system, the journal would lie on a device other than the
// file's, where recovery does not trust it: it goes to a state folder on the file's file system,
// and without one the rewrite is refused.
TEST_F(Journal, AJournalAlwaysLiesOnItsFilesFileSystem) {
    char other[] = "/dev/shm/qln-fs-XXXXXX";
    struct stat here, there;
    if (mkdtemp(other) == nullptr || stat(".", &here) != 0 || stat(other, &there) != 0 ||
        here.st_dev == there.st_dev) {
        rmdir(other);
        GTEST_SKIP() << "needs a second file system at /dev/shm";
    }
    const std::string target = std::string(other) + "/a.txt";
    std::ofstream(target) << "teh";
    ASSERT_EQ(symlink(target.c_str(), "a.txt"), 0);
    auto rewrite = [&] {
        return error_of([&] {
            COpenFile f;
            f.Open(nb("a.txt"), true, false);
            f.Rewrite(bb("the"), RewriteOptions{});
        });
    };
    EXPECT_EQ(rewrite(), "CJournal::Create - error create journal\n"
                         "  file name  = .a.txt.qln-journal\n"
                         "  sys error  = 18\n"
                         "  error desc = Invalid cross-device link");
    std::ifstream in(target);
    std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(now, "teh");
    setenv("XDG_STATE_HOME", other, 1);
    EXPECT_EQ(rewrite(), "none");
    std::ifstream again(target);
    now.assign((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
    EXPECT_EQ(now, "the");
    EXPECT_FALSE(exists(".a.txt.qln-journal"));
    std::error_code ignored;
    std::filesystem::remove_all(other, ignored);
}

// A state folder that another user could have filled is never looked in nor written to.
TEST_F(Journal, AStateFolderNotPrivateIsIgnored) {
    file("a.txt", "abc");
    ASSERT_EQ(link("a.txt", "b.txt"), 0); // its journal goes to the state folder
    dir("state/qln");
    ASSERT_EQ(chmod("state/qln", 0700), 0);
    EXPECT_EQ(str(IgnoredStateFolder()), "");
    leave_journal("a.txt", 1, 0);
    struct stat st;
    ASSERT_EQ(stat("a.txt", &st), 0);
    char kept[64];
    snprintf(kept, sizeof kept, "state/qln/%llx-%llx.qln-journal", (unsigned long long)st.st_dev,
             (unsigned long long)st.st_ino);
    ASSERT_TRUE(exists(kept));
    EXPECT_EQ(str(FindJournal(nb("a.txt"))), full(kept));
    ASSERT_EQ(chmod("state/qln", 0770), 0);
    EXPECT_EQ(str(IgnoredStateFolder()), full("state/qln"));
    EXPECT_EQ(str(FindJournal(nb("a.txt"))), "");
    JournalFinding found = JournalFinding::Recovered;
    EXPECT_EQ(recover("a.txt", &found), "none");
    EXPECT_EQ(found, JournalFinding::None);
    EXPECT_EQ(content("a.txt"), "Xbc");
    EXPECT_TRUE(exists(kept));
    // Swapped for a link once the run has opened it, the folder opened is the one still used,
    // and the link leads nowhere.
    ASSERT_EQ(chmod("state/qln", 0700), 0);
    ASSERT_EQ(rename("state/qln", "private"), 0);
    dir("elsewhere");
    ASSERT_EQ(symlink(full("elsewhere").c_str(), "state/qln"), 0);
    EXPECT_EQ(str(IgnoredStateFolder()), "");
    EXPECT_EQ(str(FindJournal(nb("a.txt"))), full(kept));
    // A link in its place when a run first looks is never followed, even to a private folder.
    dir("state2");
    ASSERT_EQ(symlink(full("private").c_str(), "state2/qln"), 0);
    setenv("XDG_STATE_HOME", (root + "/state2").c_str(), 1);
    EXPECT_EQ(str(IgnoredStateFolder()), full("state2/qln"));
    EXPECT_EQ(str(FindJournal(nb("a.txt"))), "");
}

// A file opened in the folder it was found in finds its journal there, not wherever that
// folder's path leads by then.
TEST_F(Journal, AJournalIsLookedForInTheFolderTheFileWasFoundIn) {
    dir("d");
    file("d/a.txt", "the original text");
    leave_journal("d/a.txt", 5, 0);
    const FolderRef found = CFolder::OpenRoot(nb(full("d") + "/"));
    ASSERT_TRUE(found);
    ASSERT_EQ(rename("d", "moved"), 0);
    dir("d");
    file("d/a.txt", "another file");
    EXPECT_EQ(str(FindJournal(found, nb("a.txt"), nb("d/a.txt"))), "d/.a.txt.qln-journal");
    COpenFile f;
    ASSERT_TRUE(f.Open(found, nb("a.txt"), nb("d/a.txt"), true, false));
    EXPECT_EQ(f.Recovery(), JournalFinding::Recovered);
    EXPECT_EQ(content("moved/a.txt"), "the original text");
    EXPECT_FALSE(exists("moved/.a.txt.qln-journal"));
    EXPECT_EQ(content("d/a.txt"), "another file");
}

TEST_F(Journal, FindsJournaledFilesInByteOrderAndBelowWithRecursion) {
    for (const char* f : {"b", "a", "sub/c", "sub/deep/d"})
        file(f, "x");
    for (const char* j : {".b.qln-journal", ".a.qln-journal", "sub/.c.qln-journal",
                          "sub/deep/.d.qln-journal", ".qln-journal", "sub/.c.qln-journal.x"})
        file(j, "");
    dir("linked");
    ASSERT_EQ(symlink(full("sub").c_str(), "linked/to-sub"), 0);
    std::vector<FolderEntry> flat, deep;
    FindJournaledFiles(nb(root), false, flat);
    FindJournaledFiles(nb(root + "/"), true, deep);
    std::vector<std::string> got_flat, got_deep;
    for (auto& f : flat)
        got_flat.push_back(str(f.path));
    for (auto& f : deep)
        got_deep.push_back(str(f.path) + "=" + str(f.folder->Path()) + str(f.entry));
    EXPECT_EQ(got_flat, (std::vector<std::string>{full("a"), full("b")}));
    std::vector<std::string> expected;
    for (const char* f : {"a", "b", "sub/c", "sub/deep/d"})
        expected.push_back(full(f) + "=" + full(f));
    EXPECT_EQ(got_deep, expected);
}

TEST_F(Journal, RewriteRefusesAFileChangedSinceItWasOpened) {
    file("a.txt", "teh cat");
    COpenFile f;
    f.Open(nb("a.txt"), true, false);
    bbuffer bytes;
    f.Read(bytes);
    EXPECT_EQ(str(bytes), "teh cat");
    {
        // The inner scope closes the stream, so the added text is in the file before Rewrite looks
        // at it.
        std::ofstream other("a.txt", std::ios::app);
        other << " and more";
    }
    // The file has grown from 7 to 16 bytes since it was opened. This is reported by returning
    // false, not by throwing, and no journal is left behind.
    EXPECT_FALSE(f.Rewrite(bb("the cat"), RewriteOptions{}));
    EXPECT_EQ(content("a.txt"), "teh cat and more");
    EXPECT_FALSE(exists(".a.txt.qln-journal"));
}

TEST_F(Journal, RewriteKeepsTheInodeAndLeavesNoJournal) {
    file("a.txt", "teh cat");
    ASSERT_EQ(link("a.txt", "hard"), 0);
    ino_t before = inode("a.txt");
    COpenFile f;
    f.Open(nb("a.txt"), true, false);
    bbuffer bytes;
    f.Read(bytes);
    RewriteOptions o;
    o.sync = true;
    EXPECT_TRUE(f.Rewrite(bb("the cat!"), o));
    EXPECT_EQ(content("hard"), "the cat!");
    EXPECT_EQ(inode("a.txt"), before);
    EXPECT_FALSE(exists(".a.txt.qln-journal"));
    // is_empty throws for a missing path, so this line also requires that the folder was made.
    EXPECT_TRUE(std::filesystem::is_empty(full("state/qln")));
}

TEST_F(Journal, CopiesShowNobodyWhatTheFileDidNot) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs a second user";
    // Open to all users, so that the copy made without privilege can be created here.
    dir("w");
    chmod("w", 0777);
    file("w/a", "x");
    ASSERT_EQ(chown("w/a", 65534, 0), 0);
    chmod("w/a", 0640);
    // Makes a new file with mode 0600, gives it the owner and mode of w/a, and returns "error
    // owner:group mode". O_EXCL demands a fresh name for each call.
    auto copy_as_seen = [&](const std::string& copy) {
        struct stat st, c;
        stat(full("w/a").c_str(), &st);
        int fd = open(full(copy).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        int error = CopyOwnerAndMode(fd, st);
        fstat(fd, &c);
        close(fd);
        char r[64];
        snprintf(r, sizeof r, "%d %u:%u %o", error, unsigned(c.st_uid), unsigned(c.st_gid),
                 unsigned(c.st_mode & 0777));
        return std::string(r);
    };
    // The file's owner, not in the file's group: the group's bits go.
    EXPECT_EQ(without_privilege(root, [&] { return copy_as_seen("w/by-owner"); }),
              "0 65534:65534 600");
    // Root can hand over both owner and group, so the full 0640 is kept. The copy above ended up
    // in group 65534 instead of 0, where the group's read bit would have let in users whom the
    // file keeps out; dropping it still counts as success, error 0.
    EXPECT_EQ(copy_as_seen("w/by-root"), "0 65534:0 640");
}

TEST_F(Journal, RangeCopiesStopAtTheEndAndFallBackWhereTheKernelRefuses) {
    // A pseudo file: the kernel's copy refuses it (or claims it empty); the buffered way runs.
    std::ifstream in("/proc/version");
    // Read to the end of the stream, because the size reported for a /proc file says nothing about
    // its content. The extra parentheses around the first iterator keep this from being parsed as
    // a function declaration.
    std::string expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(expected.empty());
    int from = open("/proc/version", O_RDONLY);
    int to = open("copy", O_RDWR | O_CREAT, 0600);
    // Asks for 1 MiB and gets what the source holds; the result counts the copied bytes, without
    // the gap of three before them.
    EXPECT_EQ(CopyRange(from, 0, to, 3, 1u << 20, nb("copy")), expected.size());
    close(from);
    close(to);
    // Writing from offset 3 into an empty file leaves three zero bytes in front.
    EXPECT_EQ(content("copy"), std::string(3, '\0') + expected);
    // A bare name lies in ".", and a name directly below the root keeps "/" as its folder.
    EXPECT_EQ(str(FolderOf(nb("/x/y"))) + "|" + str(FolderOf(nb("y"))) + "|" +
                  str(FolderOf(nb("/y"))) + "|" + str(NameOf(nb("/x/y"))),
              "/x|.|/|y");
}

} // namespace

// In a child process, so that the run-wide index is made here: a file unchanged since the index
// needs no lookup (one with times finer than seconds even when changed just before), and a
// rewrite killed after the index (its journal unseen by any listing) is still found and put back.
TEST_F(Journal, ARewriteKilledAfterTheIndexIsStillRecovered) {
    file("old.txt", "left alone");
    file("a.txt", "the original text");
    sleep(2); // older than the index's margin
    file("recent.txt", "changed a moment ago");
    usleep(50000); // a few steps of the coarse clock
    pid_t pid = fork();
    if (pid == 0) {
        IndexJournals();
        struct stat st;
        if (stat("old.txt", &st) != 0 || !SurelyUnjournaled(st))
            _exit(1);
        if (stat("recent.txt", &st) != 0 || (st.st_ctim.tv_nsec != 0 && !SurelyUnjournaled(st)))
            _exit(6);
        leave_journal("a.txt", 5, 0);
        if (stat("a.txt", &st) != 0 || SurelyUnjournaled(st))
            _exit(2);
        FileIdentity listed = FileIdentity::Of(st, false);
        COpenFile f;
        if (!f.Open(nb("a.txt"), true, false, false, &listed, true))
            _exit(3);
        if (f.Recovery() != JournalFinding::Recovered || content("a.txt") != "the original text")
            _exit(4);
        _exit(exists(".a.txt.qln-journal") ? 5 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
