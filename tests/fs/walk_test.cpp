// CDir walks: pattern forms, order, recursion, hidden entries, what counts as a file, the
// wildcard rules, and the walk errors.
#include "fs/dir.h"
#include "fs/wildcard.h"

#include "runtime/exceptions.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Vell;
using namespace fs_test;

namespace {

using Names = std::vector<std::string>;

class Walk : public Scratch {
protected:
    // GetAllFiles from the current directory, as full paths made relative to root for reading.
    Names files(const std::string& pattern, bool recursive, bool hidden = true) {
        std::vector<nbuffer> list;
        uint32_t n = CDir(nbuffer(".")).GetAllFiles(list, nb(pattern), recursive, hidden);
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
            EXPECT_EQ(s.rfind(root + "/", 0), 0u) << s; // always a full path
            out.push_back(s.substr(root.size() + 1));
        }
        return out;
    }
};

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
    EXPECT_EQ(files("*.txt", true), (Names{"a.txt", "one/deep/c.txt", "one/b.txt", "two/d.txt"}));
    EXPECT_EQ(files("*.txt", false), (Names{"a.txt"}));
    EXPECT_EQ(subdirs("*", true, true, false), (Names{"one/deep", "one", "two"}));
}

TEST_F(Walk, NamesAreInByteOrder) {
    for (const char* n : {"b", "a", "B", "\xc3\xa9", "A_", "a.b", "_", "10", "9"})
        file(n);
    EXPECT_EQ(files("*", false), (Names{"10", "9", "A_", "B", "_", "a", "a.b", "b", "\xc3\xa9"}));
}

TEST_F(Walk, PatternFormsAndDirectoryParts) {
    file("top.txt");
    file("sub/s1.txt");
    file("sub/s2.log");
    file("sub/inner/s3.txt");
    file("w/x.txt");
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
    ASSERT_EQ(chdir(root.c_str()), 0);
    std::vector<nbuffer> list;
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
    ASSERT_EQ(symlink(".", full("loop").c_str()), 0);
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
    EXPECT_EQ(files("*", true, false), (Names{"v.txt"}));
    EXPECT_EQ(files("*", true, true), (Names{".h.txt", "v.txt", ".hdir/in.txt", "d/.in.txt"}));
    EXPECT_EQ(subdirs("*", false, false, false), (Names{"d"}));
    EXPECT_EQ(subdirs("*", false, false, true), (Names{".", "..", "d"}));
    EXPECT_EQ(subdirs("*", true, true, true),
              (Names{".", "..", ".hdir/.", ".hdir/..", ".hdir", "d/.", "d/..", "d"}));
}

TEST_F(Walk, SubDirPatternAppliesAtEveryLevel) {
    dir("x1/x2/y");
    file("x1/x2/xfile");
    file("x1/xfile");
    dir("x1/z");
    dir("y1");
    EXPECT_EQ(subdirs("x*", true, true, false), (Names{"x1/x2", "x1"}));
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
    std::vector<nbuffer> list{nbuffer("kept")};
    CDir here(nbuffer("."));
    EXPECT_EQ(dir_error([&] { here.GetAllFiles(list, nbuffer("missing/*.txt"), false, true); }, 3),
              "CDir::Open - error open dir : not exist\n"
              "  dir to open         = " +
                  root +
                  "/missing/\n"
                  "  current working dir = " +
                  root + "/\n");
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
    EXPECT_EQ(here.GetAllFiles(list, nbuffer("*"), false, true), 2u);
    EXPECT_EQ(str(list[0]), "kept");
}

TEST_F(Walk, VanishedDirectoryHoldsNoFiles) {
    file("gone/in.txt");
    std::vector<nbuffer> list;
    CDir gone(nbuffer("gone"));
    std::filesystem::remove_all(full("gone"));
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
    ASSERT_EQ(chmod(full("shut").c_str(), 0), 0);
    auto walk = [&](const char* pattern, bool recursive) {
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
    EXPECT_EQ(walk("*", false), root + "/top.txt;");
}
