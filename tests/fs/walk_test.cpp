// CDir walks: pattern forms, order, recursion, hidden entries, what counts as a file, the
// wildcard rules, and the walk errors.
#include "fs/dir.h"
#include "fs/wildcard.h"

#include "runtime/exceptions.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <pthread.h>
#include <sys/stat.h>

using namespace Vell;
using namespace fs_test;

namespace {

using Names = std::vector<std::string>;

// The helpers turn full paths into names relative to root but keep their order, so comparing with
// a Names list checks the walk order as well as the contents.
class Walk : public Scratch {
protected:
    // GetAllFiles from the current directory, as full paths made relative to root for reading.
    Names files(const std::string& pattern, bool recursive, bool hidden = true) {
        std::vector<nbuffer> list;
        uint32_t n = CDir(nbuffer(".")).GetAllFiles(list, nb(pattern), recursive, hidden);
        // The return value is compared with the size of the list, which starts out empty here.
        EXPECT_EQ(n, list.size());
        return relative(list);
    }
    Names subdirs(const std::string& pattern, bool recursive, bool hidden, bool dots) {
        std::vector<nbuffer> list;
        CDir(nbuffer(".")).GetAllSubDirs(list, nb(pattern), recursive, hidden, dots);
        return relative(list);
    }
    Names relative(const std::vector<nbuffer>& list) {
        Names out;
        for (const nbuffer& p : list) {
            std::string s = str(p);
            // Searching backwards from position 0 can match nowhere else, so this tests for a
            // prefix. It is an EXPECT because ASSERT macros return without a value and cannot be
            // used in a function that returns one.
            EXPECT_EQ(s.rfind(root + "/", 0), 0u) << s; // always a full path
            out.push_back(s.substr(root.size() + 1));
        }
        return out;
    }
};

// Runs f and hands back the text of the dirExp it throws, for the caller to compare. A wrong code
// is reported without losing the text; when nothing is thrown the test fails and the text is
// empty. Exceptions of other types pass through to the test framework.
template <class F> std::string dir_error(F f, uint32_t code) {
    try {
        f();
    } catch (const dirExp& e) {
        EXPECT_EQ(e.GetCode(), code);
        return str(e.GetText());
    }
    ADD_FAILURE() << "no dirExp thrown";
    return {};
}

} // namespace

TEST_F(Walk, RecursiveOrderIsBaseThenSubDirsPostOrderByName) {
    // Created out of order: the walk sorts each directory by name bytes.
    file("two/d.txt");
    file("one/deep/c.txt");
    file("one/b.txt");
    file("a.txt");
    file("one/b.dat");
    // The base folder's own files come first, but below it a folder's sub-folders come before its
    // files: one/deep/c.txt precedes one/b.txt.
    EXPECT_EQ(files("*.txt", true), (Names{"a.txt", "one/deep/c.txt", "one/b.txt", "two/d.txt"}));
    EXPECT_EQ(files("*.txt", false), (Names{"a.txt"}));
    EXPECT_EQ(subdirs("*", true, true, false), (Names{"one/deep", "one", "two"}));
}

TEST_F(Walk, NamesAreInByteOrder) {
    for (const char* n : {"b", "a", "B", "\xc3\xa9", "A_", "a.b", "_", "10", "9"})
        file(n);
    // Bytes compare as unsigned values: "10" precedes "9" since '1' is below '9', capitals come
    // before "_" and "_" before small letters, and the name starting with byte 0xC3 is last, where
    // signed comparison would put it first.
    EXPECT_EQ(files("*", false), (Names{"10", "9", "A_", "B", "_", "a", "a.b", "b", "\xc3\xa9"}));
}

TEST_F(Walk, PatternFormsAndDirectoryParts) {
    file("top.txt");
    file("sub/s1.txt");
    file("sub/s2.log");
    file("sub/inner/s3.txt");
    file("w/x.txt");
    // cwd is relative to root, and so is each wanted name, whatever folder the walk started from.
    // The rows show that an empty pattern works like "*", that naming a folder lists its contents
    // with or without trailing slashes, and that "." and ".." parts are gone from the resulting
    // paths.
    struct Case {
        const char* cwd;
        const char* pattern;
        bool recursive;
        Names want;
    } cases[] = {
        {".", "", false, {"top.txt"}},
        {".", "*", false, {"top.txt"}},
        {".", "sub/*.txt", false, {"sub/s1.txt"}},
        {".", "sub/*.txt", true, {"sub/s1.txt", "sub/inner/s3.txt"}},
        {".", "sub", false, {"sub/s1.txt", "sub/s2.log"}},
        {".", "sub/", false, {"sub/s1.txt", "sub/s2.log"}},
        {".", "sub//", false, {"sub/s1.txt", "sub/s2.log"}},
        {".", ".", false, {"top.txt"}},
        {".", "./", false, {"top.txt"}},
        {".", "./*.txt", false, {"top.txt"}},
        {".", "sub/../w/*", false, {"w/x.txt"}},
        {"sub", "../*.txt", false, {"top.txt"}},
        {"sub/inner", "../../sub/s?.*", false, {"sub/s1.txt", "sub/s2.log"}},
        {".", "nomatch*", true, {}},
        {".", "sub/s1.txt", false, {"sub/s1.txt"}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(chdir(full(c.cwd).c_str()), 0);
        EXPECT_EQ(files(c.pattern, c.recursive), c.want) << c.cwd << " " << c.pattern;
    }
    // Back to the scratch root, since the loop leaves the process in the last row's folder.
    ASSERT_EQ(chdir(root.c_str()), 0);
    std::vector<nbuffer> list;
    // An absolute pattern is searched where it says and not joined to the CDir's folder.
    CDir(nbuffer(".")).GetAllFiles(list, nb(root + "/w/*.txt"), false, true);
    EXPECT_EQ(relative(list), (Names{"w/x.txt"}));
}

TEST_F(Walk, OnlyRegularFilesAndLinksToThemAreFiles) {
    file("f.txt");
    file("target/inside.txt");
    dir("dir.txt");
    ASSERT_EQ(mkfifo(full("pipe.txt").c_str(), 0600), 0);
    ASSERT_EQ(symlink("f.txt", full("link.txt").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", full("dangling.txt").c_str()), 0);
    ASSERT_EQ(symlink("target", full("dirlink").c_str()), 0);
    // Links back to the scratch root itself: a walk entering linked folders would meet the same
    // tree again under loop/.
    ASSERT_EQ(symlink(".", full("loop").c_str()), 0);
    // dir.txt, the pipe and the dangling link are left out despite their names, and
    // target/inside.txt appears once, since dirlink is not entered.
    EXPECT_EQ(files("*", true), (Names{"f.txt", "link.txt", "target/inside.txt"}));
    EXPECT_EQ(subdirs("*", true, true, false), (Names{"dir.txt", "target"}));
    // A link to a directory named as the pattern is walked like the directory it names.
    std::vector<nbuffer> list;
    CDir(nbuffer(".")).GetAllFiles(list, nbuffer("dirlink"), false, true);
    EXPECT_EQ(relative(list), (Names{"dirlink/inside.txt"}));
}

TEST_F(Walk, HiddenEntriesOnlyWhenAsked) {
    file("v.txt");
    file(".h.txt");
    file(".hdir/in.txt");
    file("d/.in.txt");
    // Leaving out hidden entries also keeps the walk out of .hdir, so the visible name in.txt
    // inside it is not found either.
    EXPECT_EQ(files("*", true, false), (Names{"v.txt"}));
    EXPECT_EQ(files("*", true, true), (Names{".h.txt", "v.txt", ".hdir/in.txt", "d/.in.txt"}));
    EXPECT_EQ(subdirs("*", false, false, false), (Names{"d"}));
    // The dots flag works apart from the hidden flag: "." and ".." are listed although other names
    // starting with a dot are not.
    EXPECT_EQ(subdirs("*", false, false, true), (Names{".", "..", "d"}));
    // Each searched folder adds its own "." and "..", and they come before the folder itself
    // because children precede their parent.
    EXPECT_EQ(subdirs("*", true, true, true),
              (Names{".", "..", ".hdir/.", ".hdir/..", ".hdir", "d/.", "d/..", "d"}));
}

TEST_F(Walk, SubDirPatternAppliesAtEveryLevel) {
    dir("x1/x2/y");
    // Gives the search of x1/x2 something that matches "x*". A file is enough to count as a match
    // although it is not listed; removing it further down makes the same search throw.
    file("x1/x2/xfile");
    file("x1/xfile");
    dir("x1/z");
    dir("y1");
    EXPECT_EQ(subdirs("x*", true, true, false), (Names{"x1/x2", "x1"}));
    // Here "x1/" is the folder to search and "*" the pattern for each level, so y and z are listed
    // too, and searching these empty folders is no error.
    EXPECT_EQ(subdirs("x1/*", true, true, false), (Names{"x1/x2/y", "x1/x2", "x1/z"}));
    // Each matching directory is searched with the pattern, and a search matching nothing
    // at all is an error.
    std::filesystem::remove(full("x1/x2/xfile"));
    std::vector<nbuffer> list;
    EXPECT_EQ(
        dir_error([&] { CDir(nbuffer(".")).GetAllSubDirs(list, nbuffer("x*"), true, true, false); },
                  20),
        "CDir::GetAllSubDirs - error init first find\n"
        "  base dir          = " +
            root +
            "/x1/x2/\n"
            "  dir pattern       = x*\n"
            "  system error no   = 2\n"
            "  system error desc = No such file or directory");
}

TEST_F(Walk, WildcardsAreStarAndQuestionMarkOnly) {
    const struct {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*", "", true},
        {"*", ".hidden", true},
        {"?", "", false},
        {"a[1].txt", "a[1].txt", true},
        {"a[1].txt", "a1.txt", false},
        {"*.TXT", "a.txt", false},
        {"*.txt", "a.txt.bak", false},
        {"*.txt", ".txt", true},
        {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYbZ", false},
        {"?.txt", "\xc3\xa9.txt", true},
        {"??.txt", "\xc3\xa9.txt", false},
        {"?.txt", "\xff.txt", true},
        {"*\\*", "a\\b", true},
        {"**?", "ab", true},
        {"a?c", "abbc", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IMPL::MatchWildcard(nbuffer(c.pattern), c.name, uint32_t(strlen(c.name))),
                  c.match)
            << c.pattern << " vs " << c.name;
}

TEST_F(Walk, ErrorsKeepWhatWasAppended) {
    file("a.txt");
    // The entry put in beforehand shows that failing calls neither clear nor replace what the
    // caller's list already holds.
    std::vector<nbuffer> list{nbuffer("kept")};
    CDir here(nbuffer("."));
    // A missing folder in the pattern fails on opening with code 3, while a search without a match
    // in an existing folder gives code 20 below.
    EXPECT_EQ(dir_error([&] { here.GetAllFiles(list, nbuffer("missing/*.txt"), false, true); }, 3),
              "CDir::Open - error open dir : not exist\n"
              "  dir to open         = " +
                  root +
                  "/missing/\n"
                  "  current working dir = " +
                  root + "/\n");
    // Asking for "." and ".." does not prevent the error, because they have to match the pattern
    // too and "q*" fits neither.
    EXPECT_EQ(dir_error([&] { here.GetAllSubDirs(list, nbuffer("q*"), false, true, true); }, 20),
              "CDir::GetAllSubDirs - error init first find\n"
              "  base dir          = " +
                  root +
                  "/\n"
                  "  dir pattern       = q*\n"
                  "  system error no   = 2\n"
                  "  system error desc = No such file or directory");
    // A pattern that matches only files is not "no match" for the sub-directory search.
    EXPECT_EQ(here.GetAllSubDirs(list, nbuffer("a.txt"), false, true, true), 1u);
    // The result is the size of the whole list, not the number added: "kept" plus a.txt makes 2.
    // By the same count the folder search before it gives 1 although it adds nothing.
    EXPECT_EQ(here.GetAllFiles(list, nbuffer("*"), false, true), 2u);
    EXPECT_EQ(str(list[0]), "kept");
}

TEST_F(Walk, VanishedDirectoryHoldsNoFiles) {
    file("gone/in.txt");
    std::vector<nbuffer> list;
    // Must be created while the folder still exists, so that the removal falls between opening and
    // searching.
    CDir gone(nbuffer("gone"));
    std::filesystem::remove_all(full("gone"));
    // The two searches differ once the folder is gone: looking for files quietly finds none,
    // looking for sub-folders throws.
    EXPECT_EQ(gone.GetAllFiles(list, nbuffer("*"), false, true), 0u);
    EXPECT_EQ(dir_error([&] { gone.GetAllSubDirs(list, nbuffer("*"), false, true, true); }, 20),
              "CDir::GetAllSubDirs - error init first find\n"
              "  base dir          = " +
                  root +
                  "/gone/\n"
                  "  dir pattern       = *\n"
                  "  system error no   = 2\n"
                  "  system error desc = No such file or directory");
}

TEST_F(Walk, UnreadableDirectories) {
    file("shut/in.txt");
    file("top.txt");
    // Mode 0 takes away the rights to list and to enter the folder. Root is not held back by
    // permission bits, which is why the walks below go through without_privilege.
    ASSERT_EQ(chmod(full("shut").c_str(), 0), 0);
    auto walk = [&](const char* pattern, bool recursive) {
        // The walk may run in a forked child whose only way back is a string through a pipe. Paths
        // and exceptions are therefore both turned into text inside the lambda, and the checks
        // stay outside it.
        return without_privilege(root, [&] {
            std::string r;
            try {
                std::vector<nbuffer> list;
                CDir(nb(root)).GetAllFiles(list, nbuffer(pattern), recursive, true);
                for (const nbuffer& p : list)
                    r += str(p) + ";";
            } catch (const dirExp& e) {
                r = std::to_string(e.GetCode()) + ":" + str(e.GetText());
            }
            return r;
        });
    };
    // Its own files cannot be searched: none.
    EXPECT_EQ(walk("shut/*", false), "");
    // Sub-directories are listed before any file: one that cannot be listed stops the walk.
    EXPECT_EQ(walk("*", true), "20:CDir::GetAllSubDirs - error init first find\n"
                               "  base dir          = " +
                                   root +
                                   "/shut/\n"
                                   "  dir pattern       = *\n"
                                   "  system error no   = 13\n"
                                   "  system error desc = Permission denied");
    // Without recursion the closed folder is never searched, so the same pattern succeeds.
    EXPECT_EQ(walk("*", false), root + "/top.txt;");
}

namespace {

// FindFiles from the current directory: relative paths, "=" marking a named file.
Names found_files(const std::string& root, const std::string& pattern, bool recursive) {
    std::vector<FoundFile> list;
    CDir(nbuffer(".")).FindFiles(list, nb(pattern), recursive, true);
    Names out;
    for (const FoundFile& f : list)
        out.push_back(std::string(f.named ? "=" : "").append(str(f.path).substr(root.size() + 1)));
    return out;
}

} // namespace

TEST_F(Walk, VersionControlMetadataIsNeverWalkedIntoButCanBeNamed) {
    file("a.txt");
    file(".git/config");
    file(".git/refs/heads/main");
    file(".hg/store/data");
    file(".svn/entries");
    file("sub/.git", "gitdir: elsewhere"); // a worktree's or submodule's .git file
    file("sub/b.txt");
    file("sub/.svn"); // any kind of entry with such a name
    file(".gitignore");
    // The whole name has to match: .gitignore is listed as an ordinary file although it begins
    // with .git.
    EXPECT_EQ(files("*", true), (Names{".gitignore", "a.txt", "sub/b.txt"}));
    // A wildcard that happens to match .git does not count as naming it, so nothing from inside
    // appears.
    EXPECT_EQ(files(".g*", true), (Names{".gitignore"}));
    EXPECT_EQ(subdirs("*", true, true, false), (Names{"sub"}));
    // The pattern's own folder part, or the name itself, reaches it: the user named it.
    EXPECT_EQ(files(".git/*", false), (Names{".git/config"}));
    // Once the pattern names .git as its folder, recursion goes on below it as in an ordinary
    // tree.
    EXPECT_EQ(files(".git/*", true), (Names{".git/config", ".git/refs/heads/main"}));
    EXPECT_EQ(files(".git", false), (Names{".git/config"}));
    EXPECT_EQ(found_files(root, "sub/.git", false), (Names{"=sub/.git"}));
    EXPECT_EQ(found_files(root, ".git/config", false), (Names{"=.git/config"}));
}

TEST_F(Walk, FoundLinksMustStayInsideTheWalkedFolder) {
    file("outside/secret.txt");
    file("tree/a.txt");
    file("tree/sub/b.txt");
    std::string out = full("outside/secret.txt");
    ASSERT_EQ(symlink(out.c_str(), full("tree/abs_out.txt").c_str()), 0);
    ASSERT_EQ(symlink("../outside/secret.txt", full("tree/rel_out.txt").c_str()), 0);
    ASSERT_EQ(symlink("a.txt", full("tree/in.txt").c_str()), 0);
    // Leaves tree/sub but not tree, so whether it is listed depends on the folder the walk starts
    // from, as the two walks below show.
    ASSERT_EQ(symlink("../a.txt", full("tree/sub/up_in.txt").c_str()), 0);
    // Its first step, rel_out.txt, lies inside tree and only the second leads out. The link is
    // judged by where the chain ends.
    ASSERT_EQ(symlink("rel_out.txt", full("tree/chain_out.txt").c_str()), 0);
    ASSERT_EQ(symlink("../tree", full("outside/tree_link").c_str()), 0);
    ASSERT_EQ(chdir(full("tree").c_str()), 0);
    std::string tree = full("tree");
    EXPECT_EQ(found_files(tree, "*", true),
              (Names{"a.txt", "in.txt", "sub/b.txt", "sub/up_in.txt"}));
    // Walking "sub" alone, its link to ../a.txt leaves the walked folder.
    EXPECT_EQ(found_files(tree, "sub/*", false), (Names{"sub/b.txt"}));
    // Named without wildcards, a link is followed wherever it leads.
    EXPECT_EQ(found_files(tree, "abs_out.txt", false), (Names{"=abs_out.txt"}));
    EXPECT_EQ(found_files(tree, "chain_out.txt", true), (Names{"=chain_out.txt"}));
    // A folder reached through a link is bounded by where the link leads.
    ASSERT_EQ(chdir(full("outside").c_str()), 0);
    // The bound is tree, where tree_link leads, and not outside, where the walk started. So in.txt
    // is kept, while the links to outside/secret.txt are dropped even though that file lies in the
    // starting folder.
    EXPECT_EQ(found_files(full("outside"), "tree_link/*", false),
              (Names{"tree_link/a.txt", "tree_link/in.txt"}));
}

// A found file's identity, whether taken from its folder entry or from a look at the file,
// is the file's own: hard links share it, a link's is its target's.
TEST_F(Walk, FoundFilesCarryTheIdentityOfTheFileItself) {
    file("a.txt");
    file("sub/b.txt");
    ASSERT_EQ(link(full("a.txt").c_str(), full("sub/hard.txt").c_str()), 0);
    ASSERT_EQ(symlink("b.txt", full("sub/soft.txt").c_str()), 0);
    std::vector<FoundFile> list;
    CDir(nbuffer(".")).FindFiles(list, nbuffer("*.txt"), true, true);
    ASSERT_EQ(list.size(), 4u);
    for (const FoundFile& f : list) {
        SCOPED_TRACE(str(f.path));
        struct stat st;
        // stat follows links, so for soft.txt this describes b.txt, and the identity is expected
        // to match that.
        ASSERT_EQ(stat(str(f.path).c_str(), &st), 0);
        ASSERT_TRUE(f.identity);
        EXPECT_TRUE(f.identity->Is(st));
        // The identity is the target's, but its link mark still records that the name itself was a
        // link.
        EXPECT_EQ(f.identity->link, str(f.path).find("soft") != std::string::npos);
    }
}

// Folders searched on several threads give the list of one thread: same paths, order, marks
// and identities, links bounded alike, journal names seen alike.
TEST_F(Walk, FoldersSearchedOnThreadsGiveTheSameList) {
    // Enough folders for several threads.
    for (int d = 0; d < 100; ++d)
        for (int f = 0; f < 3; ++f) {
            char name[32];
            std::snprintf(name, sizeof name, "d%d/s%d/f%d.txt", d % 4, d, f);
            file(name);
        }
    file("outside/x.txt");
    file("tree/.hidden.txt");
    file("tree/a.txt");
    file("tree/.a.txt.qln-journal");
    // Leads out of its own folder, yet the target is still below the scratch root where the walk
    // starts.
    ASSERT_EQ(symlink("../../outside/x.txt", full("d1/s5/out.txt").c_str()), 0);
    ASSERT_EQ(symlink("f0.txt", full("d2/s6/in.txt").c_str()), 0);
    auto walk = [](const char* pattern, uint32_t threads) {
        std::vector<FoundFile> list;
        CDir(nbuffer(".")).FindFiles(list, nbuffer(pattern), true, true, threads);
        std::string out;
        // Puts the path, both marks and the inode of each entry into one string in list order, so
        // a single comparison covers them together.
        for (const FoundFile& f : list) {
            out += str(f.path);
            out += f.named ? " named" : "";
            out += f.journal_unlisted ? " unlisted " : " listed ";
            out += std::to_string(f.identity ? f.identity->inode : 0);
            out += "\n";
        }
        return out;
    };
    // "a.txt" has no wildcard and so tries the path for named files, while the others are matched
    // against folder entries.
    for (const char* pattern : {"*.txt", "f?.txt", "a.txt", "*"}) {
        SCOPED_TRACE(pattern);
        const std::string serial = walk(pattern, 1);
        // Two empty results would be equal as well, so the single-threaded walk must have found
        // something for the comparison to mean anything.
        EXPECT_NE(serial, "");
        for (uint32_t threads : {2u, 6u})
            EXPECT_EQ(walk(pattern, threads), serial) << threads;
    }
}

TEST_F(Walk, NamesWithoutWildcardsAreLookedUpAndMarkedNamed) {
    file("a.txt");
    file("s/a.txt");
    file("s/t/a.txt");
    file("s/.git/a.txt");
    dir("d.txt");
    ASSERT_EQ(mkfifo(full("f.txt").c_str(), 0600), 0);
    EXPECT_EQ(found_files(root, "a.txt", false), (Names{"=a.txt"}));
    // Only the file in the starting folder is marked as named; those met through recursion are
    // ordinary finds. The copy in s/.git stays out, since the pattern does not name that folder.
    EXPECT_EQ(found_files(root, "a.txt", true), (Names{"=a.txt", "s/t/a.txt", "s/a.txt"}));
    EXPECT_EQ(found_files(root, "s/a.txt", false), (Names{"=s/a.txt"}));
    EXPECT_EQ(found_files(root, "a.tx?", false), (Names{"a.txt"}));
    // A missing name, a pipe and a missing name in an existing folder each give an empty list and
    // no exception.
    for (const char* none : {"missing.txt", "f.txt", "s/none"})
        EXPECT_EQ(found_files(root, none, false), Names{}) << none;
    EXPECT_EQ(found_files(root, "d.txt", false), Names{}); // a folder: all its files, none
}

TEST_F(Walk, ListedNamesAreTakenLiterallyAndHeldToTheWalkRules) {
    file("a.txt");
    file("out/x.txt");
    file("in/y.txt");
    file("in/st*r.txt");
    file("in/sp ace.txt");
    file("in/.git/config");
    file("in/sub/z.txt");
    dir("in/dir");
    ASSERT_EQ(mkfifo(full("in/fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink(full("out/x.txt").c_str(), full("in/esc.txt").c_str()), 0);
    ASSERT_EQ(symlink("y.txt", full("in/ok.txt").c_str()), 0);
    ASSERT_EQ(symlink("../out", full("in/outdir").c_str()), 0);
    ASSERT_EQ(symlink("sub", full("in/subdir").c_str()), 0);
    ASSERT_EQ(chdir(full("in").c_str()), 0);
    std::vector<FoundFile> list;
    // Names given to Find are taken relative to this folder, which is also the bound they must not
    // leave.
    CListedFiles here{CDir(nbuffer("."))};
    // Names that leave the folder, lexically or through a link, are left out like links
    // leading out of a walk; a link inside it is followed.
    const std::string inside = full("in/sub/z.txt");
    // Tries one name per rule. A "*" is an ordinary character here, and an absolute path is
    // accepted if it lies inside the folder.
    for (const std::string& name :
         Names{"y.txt", "fifo", "esc.txt", "ok.txt", "missing", "st*r.txt", "sp ace.txt", "dir",
               ".git/config", "./../a.txt", "../a.txt", "outdir/x.txt", full("out/x.txt"), inside,
               "subdir/z.txt", "nodir/n.txt", "sub/../y.txt"})
        here.Find(list, nb(name));
    Names got;
    for (const FoundFile& f : list) {
        EXPECT_FALSE(f.named) << str(f.path);
        EXPECT_TRUE(f.folder) << str(f.path);
        got.push_back(str(f.path).substr(root.size() + 1));
    }
    // Names that do not exist, "missing" and "nodir/n.txt", stay in the list, while the pipe, the
    // folder and .git/config are dropped. "sub/../y.txt" is reduced to in/y.txt and listed again,
    // so duplicates are kept.
    EXPECT_EQ(got, (Names{"in/y.txt", "in/ok.txt", "in/missing", "in/st*r.txt", "in/sp ace.txt",
                          "in/sub/z.txt", "in/subdir/z.txt", "in/nodir/n.txt", "in/y.txt"}));
}

TEST_F(Walk, DeepTreesNeedNoCallStack) {
    // Deep enough to overflow a 256 KiB stack with a frame per level, short of PATH_MAX.
    std::string rel = "d";
    ASSERT_EQ(mkdir(full(rel).c_str(), 0700), 0);
    // Each of the 1999 rounds adds two bytes, so rel ends at 3999. With "/leaf.txt" that is 4008,
    // which leaves little of Linux's 4096-byte limit for the scratch root; a longer root or more
    // levels would make the calls fail.
    for (int i = 1; i < 2000; ++i) {
        rel += "/d";
        ASSERT_EQ(mkdir(full(rel).c_str(), 0700), 0) << i;
    }
    file(rel + "/leaf.txt");
    // Carries the root into the thread and the outcome back, so the checks can run on the test's
    // own thread.
    struct Job {
        std::string root;
        size_t count = 0;
        std::string error;
    } job;
    job.root = root;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // The small stack is the point of the test: a walk recursing once per folder would run out of
    // it after some of the 2000 levels.
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    // Captures nothing, since only such a lambda converts to the plain function pointer
    // pthread_create takes; its data comes through the void pointer.
    auto body = [](void* p) -> void* {
        Job& j = *static_cast<Job*>(p);
        // An exception leaving a thread's function would end the whole process, so its text is
        // stored for the check below.
        try {
            std::vector<nbuffer> list;
            CDir(nb(j.root)).GetAllFiles(list, nbuffer("*.txt"), true, true);
            j.count = list.size();
        } catch (const vlExp& e) {
            j.error = str(e.GetText());
        }
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, body, &job), 0);
    // Nothing else guards job: the join makes the thread's writes visible here and keeps job alive
    // while it runs.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(job.error, "");
    EXPECT_EQ(job.count, 1u);
}
