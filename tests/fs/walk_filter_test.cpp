// CWalkFilter over real folders: rules from every level of a work tree, .ignore files inside
// and outside one, the repository-wide files (a linked work tree's too), nested work trees,
// -exclude globs, and whole paths of file lists.
#include "fs/dir.h"
#include "fs/walk_filter.h"

#include "scratch.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace Vell;
using namespace fs_test;

namespace {

// Points HOME and XDG_CONFIG_HOME at folders below the scratch root, so the user-wide excludes
// file is one the test writes itself, such as home/.config/git/ignore. The environment belongs to
// the whole process, so the change lasts until TearDown.
class Filter : public Scratch {
protected:
    void SetUp() override {
        // The base fixture goes first: full() below builds on root, which Scratch::SetUp fills in.
        Scratch::SetUp();
        // The user's own excludes file must not count here.
        const char* h = std::getenv("HOME");
        // getenv gives null for an unset variable, which a std::string cannot be built from, so
        // that case is kept as an empty string.
        home = h ? h : "";
        setenv("HOME", full("home").c_str(), 1);
        // Has to be read before the setenv below, after which the variable is present in either
        // case.
        unsetenv_xdg = std::getenv("XDG_CONFIG_HOME") == nullptr;
        setenv("XDG_CONFIG_HOME", full("home/.config").c_str(), 1);
    }
    void TearDown() override {
        setenv("HOME", home.c_str(), 1);
        if (unsetenv_xdg)
            unsetenv("XDG_CONFIG_HOME");
        Scratch::TearDown();
    }
    // Cuts the full path just after its last slash, because Skips takes the folder, slash
    // included, and the bare name apart: "repo/a/x.tmp" is asked as "<root>/repo/a/" and "x.tmp".
    // The entry need not exist on disk; is_dir tells the filter what to take it for.
    bool skips(const CWalkFilter& f, const std::string& rel, bool is_dir = false) {
        std::string p = full(rel);
        size_t cut = p.rfind('/') + 1;
        return f.Skips(nb(p.substr(0, cut)), nb(p.substr(cut)), is_dir);
    }
    nbuffer here() { return nb(root + "/"); }

    std::string home;
    bool unsetenv_xdg = false;
};

TEST_F(Filter, RulesOfEveryLevelDeepestFirst) {
    // The .git folder is what makes repo a work tree, so that its .gitignore files count.
    dir("repo/.git/info");
    file("repo/.gitignore", "*.log\n/top.txt\n");
    file("repo/a/.gitignore", "!keep.log\nsub/\n");
    file("repo/a/b/.gitignore", "top.txt\n");
    file("repo/.git/info/exclude", "*.tmp\n!a/x.tmp\n");
    file("home/.config/git/ignore", "*.bak\n*.tmp\n");
    CWalkFilter f(true, {}, here());
    EXPECT_TRUE(skips(f, "repo/x.log"));
    EXPECT_TRUE(skips(f, "repo/a/b/y.log"));
    // "*.log" in repo/.gitignore matches, but "!keep.log" one folder deeper overrules it.
    EXPECT_FALSE(skips(f, "repo/a/keep.log"));
    EXPECT_TRUE(skips(f, "repo/top.txt"));
    // The leading slash ties "/top.txt" to repo itself, so it does not reach a/; in a/b the name
    // is skipped by that folder's own unanchored rule.
    EXPECT_FALSE(skips(f, "repo/a/top.txt"));
    EXPECT_TRUE(skips(f, "repo/a/b/top.txt"));
    EXPECT_TRUE(skips(f, "repo/a/sub", true));
    EXPECT_FALSE(skips(f, "repo/a/sub", false));
    EXPECT_TRUE(skips(f, "repo/z.tmp"));
    EXPECT_FALSE(skips(f, "repo/a/x.tmp")); // info/exclude over the excludes file
    EXPECT_TRUE(skips(f, "repo/a/q.bak"));
    EXPECT_FALSE(skips(f, "repo/.gitignore"));
}

TEST_F(Filter, GitignoreCountsOnlyInsideAWorkTreeIgnoreEverywhere) {
    file("plain/.gitignore", "a.txt\n");
    file("plain/.ignore", "b.txt\n");
    file("repo/.gitignore", "a.txt\nc.txt\n");
    file("repo/.ignore", "!c.txt\n");
    dir("repo/.git");
    CWalkFilter f(true, {}, here());
    EXPECT_FALSE(skips(f, "plain/a.txt"));
    EXPECT_TRUE(skips(f, "plain/sub/b.txt"));
    EXPECT_TRUE(skips(f, "repo/a.txt"));
    // Both files sit in the same folder and disagree on c.txt: "!c.txt" in .ignore wins over
    // .gitignore.
    EXPECT_FALSE(skips(f, "repo/c.txt"));
}

TEST_F(Filter, LinkedWorkTreeAndNestedWorkTree) {
    file("main/.git/info/exclude", "*.tmp\n");
    // Read from main/.git/worktrees/wt, "../.." leads to main/.git, and that is how wt comes under
    // main's info/exclude. The .gitignore in main does not apply, as wt is not below it.
    file("main/.git/worktrees/wt/commondir", "../..\n");
    file("wt/.git", "gitdir: " + full("main/.git/worktrees/wt") + "\n");
    file("main/.gitignore", "*.log\n");
    dir("main/inner/.git");
    CWalkFilter f(true, {}, here());
    EXPECT_TRUE(skips(f, "wt/a.tmp"));
    EXPECT_FALSE(skips(f, "wt/a.log"));
    EXPECT_TRUE(skips(f, "main/a.log"));
    EXPECT_FALSE(skips(f, "main/inner/a.log")); // a work tree of its own
    EXPECT_FALSE(skips(f, "main/inner/a.tmp"));
}

TEST_F(Filter, IgnoreFilesAreNotFollowedThroughLinks) {
    dir("repo/.git");
    file("rules", "*.txt\n");
    ASSERT_EQ(symlink(full("rules").c_str(), full("repo/.gitignore").c_str()), 0);
    CWalkFilter f(true, {}, here());
    EXPECT_FALSE(skips(f, "repo/a.txt"));
}

TEST_F(Filter, ExcludesWithoutIgnoreFiles) {
    dir("repo/.git");
    file("repo/.gitignore", "*.txt\n");
    CWalkFilter f(false, {nb("gen"), nb("src/*.min.js"), nb("out/")}, nb(full("repo/")));
    EXPECT_FALSE(skips(f, "repo/a.txt"));
    EXPECT_TRUE(skips(f, "repo/x/gen", true));
    EXPECT_TRUE(skips(f, "repo/src/a.min.js"));
    EXPECT_FALSE(skips(f, "repo/x/src/a.min.js"));
    EXPECT_FALSE(skips(f, "repo/out"));
    EXPECT_TRUE(skips(f, "repo/out", true));
    EXPECT_TRUE(skips(f, "other/gen")); // outside the base: by name only
    EXPECT_FALSE(skips(f, "src/a.min.js"));
}

TEST_F(Filter, PathsAreJudgedFolderByFolderBelowTheTop) {
    dir("repo/.git");
    file("repo/.gitignore", "build/\n!build/keep.o\n");
    CWalkFilter f(true, {}, here());
    const nbuffer top = nb(full("repo/"));
    // The folder build/ is skipped on the way down, so "!build/keep.o" cannot bring back a file
    // inside it.
    EXPECT_TRUE(f.SkipsPath(top, nb(full("repo/build/keep.o"))));
    EXPECT_FALSE(f.SkipsPath(top, nb(full("repo/src/a.c"))));
    // The top itself counts as given outright.
    EXPECT_FALSE(f.SkipsPath(nb(full("repo/build/")), nb(full("repo/build/keep.o"))));
}

TEST_F(Filter, WalksNeitherListNorEnterWhatIsSkipped) {
    dir("repo/.git");
    file("repo/.gitignore", "build/\n*.o\n");
    file("repo/a.c");
    file("repo/a.o");
    file("repo/build/b.c");
    file("repo/src/c.c");
    ASSERT_EQ(chdir(full("repo").c_str()), 0);
    CWalkFilter f(true, {}, nb(full("repo/")));
    std::vector<FoundFile> list;
    CDir here(nbuffer("."));
    here.FindFiles(list, nbuffer("*"), true, true, 1, &f);
    here.FindFiles(list, nbuffer("a.o"), true, true, 1, &f); // named: kept
    CListedFiles listed(here, &f);
    listed.Find(list, nbuffer("build/b.c"));
    // Adds src/c.c a second time, since the list is not cleared of duplicates; build/b.c before it
    // is dropped because of its folder.
    listed.Find(list, nbuffer("src/c.c"));
    std::vector<std::string> got;
    for (const FoundFile& e : list)
        got.push_back(str(e.path).substr(root.size() + 1));
    EXPECT_EQ(got, (std::vector<std::string>{"repo/.gitignore", "repo/a.c", "repo/src/c.c",
                                             "repo/a.o", "repo/src/c.c"}));
}

} // namespace
