// CFolder: folders held by descriptor, opened again from their parent once closed to stay
// within the bound, and never through a link or into another folder that took the name.
#include "fs/folder.h"

#include "scratch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>

using namespace Vell;
using namespace fs_test;

namespace {

class Folder : public Scratch {
protected:
    // The inode of the folder open as `fd`, 0 when it is not open.
    static ino_t inode_of(int fd) {
        struct stat st;
        return fd >= 0 && fstat(fd, &st) == 0 ? st.st_ino : 0;
    }
    ino_t inode_at(const std::string& rel) {
        struct stat st;
        return stat(full(rel).c_str(), &st) == 0 ? st.st_ino : 0;
    }
};

// Runs `f` in a child process whose descriptor limit makes the bound on open folders small,
// so that folders are closed and opened again; returns what `f` reports ("" when all held).
std::string with_few_descriptors(const std::function<std::string()>& f) {
    int out[2];
    if (pipe(out) != 0)
        return "pipe failed";
    pid_t pid = fork();
    if (pid == 0) {
        close(out[0]);
        struct rlimit r {
            48, 48
        };
        std::string report = setrlimit(RLIMIT_NOFILE, &r) == 0 ? f() : "setrlimit failed";
        ssize_t ignored = write(out[1], report.data(), report.size());
        (void)ignored;
        _exit(0);
    }
    close(out[1]);
    std::string report;
    char buf[512];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0)
        report.append(buf, size_t(n));
    close(out[0]);
    waitpid(pid, nullptr, 0);
    return report;
}

} // namespace

TEST_F(Folder, ClosedFoldersOpenAgainOnlyAsTheSameFolder) {
    constexpr int DEPTH = 40;
    std::string rel = "d";
    std::vector<std::string> levels;
    for (int i = 0; i < DEPTH; ++i, rel += "/d") {
        dir(rel);
        levels.push_back(rel);
    }
    for (int i = 0; i < 30; ++i)
        dir("other" + std::to_string(i));
    std::string report = with_few_descriptors([&] {
        std::string r;
        FolderRef top = CFolder::OpenRoot(nb(root + "/"));
        std::vector<FolderRef> chain;
        for (int i = 0; i < DEPTH; ++i)
            chain.push_back(CFolder::OpenSub(i ? chain.back() : top, nb("d")));
        // More folders than the bound: the chain's first ones were closed and open again.
        for (int i = 0; i < DEPTH; ++i) {
            CFolder::CLease held = chain[size_t(i)]->Hold();
            if (inode_of(held.Get()) != inode_at(levels[size_t(i)]))
                r += "level " + std::to_string(i) + " not reopened; ";
        }
        // A lease keeps its descriptor open whatever else is opened meanwhile.
        CFolder::CLease kept = chain[DEPTH - 1]->Hold();
        const ino_t deepest = inode_of(kept.Get());
        // Level 5 renamed away and another folder put at its name; the folders below it
        // are closed to make room for others.
        if (rename(full(levels[5]).c_str(), full("moved").c_str()) != 0 ||
            mkdir(full(levels[5]).c_str(), 0700) != 0)
            return std::string("rename failed");
        std::vector<FolderRef> others;
        for (int i = 0; i < 30; ++i)
            others.push_back(CFolder::OpenSub(top, nb("other" + std::to_string(i))));
        if (inode_of(kept.Get()) != deepest)
            r += "a held descriptor was closed; ";
        for (int i = 0; i < DEPTH - 1; ++i) {
            CFolder::CLease held = chain[size_t(i)]->Hold();
            if (i < 5 && !held)
                r += "level " + std::to_string(i) + " lost; ";
            if (i >= 5 && held)
                r += "level " + std::to_string(i) + " reached through another folder; ";
        }
        return r;
    });
    EXPECT_EQ(report, "");
}

TEST_F(Folder, LinksAreFollowedOnlyWhenAskedAndOnlyInsideTheRoot) {
    dir("tree/sub");
    dir("outside");
    file("tree/sub/in.txt");
    file("outside/out.txt");
    ASSERT_EQ(symlink("sub", full("tree/in_link").c_str()), 0);
    ASSERT_EQ(symlink("../outside", full("tree/out_link").c_str()), 0);
    FolderRef tree = CFolder::OpenRoot(nb(full("tree") + "/"));
    ASSERT_TRUE(tree);
    EXPECT_FALSE(CFolder::OpenSub(tree, nb("in_link")));
    EXPECT_EQ(errno, ENOTDIR);
    FolderRef in = CFolder::OpenSub(tree, nb("in_link"), true);
    ASSERT_TRUE(in);
    EXPECT_EQ(inode_of(in->Hold().Get()), inode_at("tree/sub"));
    EXPECT_EQ(str(in->Path()), full("tree") + "/in_link/");
    EXPECT_FALSE(CFolder::OpenSub(tree, nb("out_link"), true));
    EXPECT_EQ(errno, EXDEV);
    // Whether a file lies inside is judged on the file opened.
    CFd inside(open(full("tree/sub/in.txt").c_str(), O_RDONLY));
    CFd outside(open(full("outside/out.txt").c_str(), O_RDONLY));
    CFd the_root(open(full("tree").c_str(), O_RDONLY));
    EXPECT_TRUE(tree->Holds(inside.Get()));
    EXPECT_FALSE(tree->Holds(outside.Get()));
    EXPECT_FALSE(tree->Holds(the_root.Get()));
}
