// CDir path rules: normal and directory forms, splitting patterns, lexical full paths, the
// current directory, creating and opening directories, with their messages.
#include "fs/dir.h"

#include "runtime/exceptions.h"
#include "scratch.h"

#include <gtest/gtest.h>

using namespace Vell;
using namespace fs_test;

namespace {

// The text of the dirExp that `f` throws, with its code; fails the test when none is thrown.
template <class F> std::string dir_error(F f, uint32_t code) {
    try {
        // An exception of another type is not caught here and fails the calling test by itself.
        f();
    } catch (const dirExp& e) {
        // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot be used in a
        // function that returns a string. A wrong code still lets the caller compare the text.
        EXPECT_EQ(e.GetCode(), code);
        return str(e.GetText());
    }
    ADD_FAILURE() << "no dirExp thrown";
    return {};
}

struct TextCase {
    const char* in;
    const char* out;
};

} // namespace

// A plain TEST without the scratch directory: the expected forms come from the text alone.
TEST(CDirText, NormalizeAndDirForm) {
    // Only a run of slashes at the end shrinks to one: "a/b///" becomes "a/b/", while "a//b" keeps
    // its inner pair. A backslash is an ordinary character.
    const TextCase normalize[] = {
        {"a/b//", "a/b/"}, {"a//b", "a//b"}, {"a/b///", "a/b/"},   {"//", "/"},
        {"/", "/"},        {"", ""},         {"a\\b\\", "a\\b\\"}, {"a", "a"},
    };
    for (const auto& c : normalize)
        EXPECT_EQ(str(CDir::NormalizePath(nbuffer(c.in))), c.out) << c.in;
    // Exactly one slash ends the result, and "a\" gains one because a backslash does not count as
    // a separator. Empty stays empty, since adding a slash would turn it into the root.
    const TextCase dir_form[] = {
        {"a", "a/"}, {"a/", "a/"}, {"a//", "a/"}, {"", ""}, {"/", "/"}, {"a\\", "a\\/"},
    };
    for (const auto& c : dir_form)
        EXPECT_EQ(str(CDir::ToDirPath(nbuffer(c.in))), c.out) << c.in;
    EXPECT_TRUE(CDir::IsAbsolutePath(nbuffer("/x")));
    EXPECT_FALSE(CDir::IsAbsolutePath(nbuffer("x/")));
    EXPECT_FALSE(CDir::IsAbsolutePath(nbuffer("c:/x")));
    EXPECT_FALSE(CDir::IsAbsolutePath(nbuffer("\\x")));
    EXPECT_FALSE(CDir::IsAbsolutePath(nbuffer()));
    EXPECT_EQ(str(CDir::JoinName(nbuffer("/a/"), nbuffer("b"))), "/a/b");
}

// Relative names in these tests resolve against `root`, which is also the working directory that
// GetPwd reports.
class CDirPaths : public Scratch {};

TEST_F(CDirPaths, SplitsPatternsIntoDirAndName) {
    // What exists on disk decides the split: "a/b" is a directory and leaves no name part, while
    // "a/b/x" does not exist, so "x" becomes the name. A final slash settles it without the disk,
    // as "nodir/" shows.
    dir("src");
    dir("a/b");
    struct Case {
        const char* pattern;
        const char* dir_part;
        const char* name_part;
    } cases[] = {
        {"a/b/*.txt", "a/b/", "*.txt"},
        {"*.txt", "./", "*.txt"},
        {"a/b/x", "a/b/", "x"},
        {"src", "src/", ""},
        {"a/b/", "a/b/", ""},
        {"a/b", "a/b/", ""},
        {"c:*.txt", "./", "c:*.txt"},
        {"a\\b", "./", "a\\b"},
        {"/x", "/", "x"},
        {"nodir/", "nodir/", ""},
        {".", "./", ""},
        {"../*", "../", "*"},
    };
    for (const auto& c : cases) {
        // Both functions overwrite their argument with the result, so each gets its own copy of
        // the pattern.
        nbuffer d(c.pattern), n(c.pattern);
        CDir::GetPathDir(d);
        CDir::GetPathFilename(n);
        EXPECT_EQ(str(d), c.dir_part) << c.pattern;
        EXPECT_EQ(str(n), c.name_part) << c.pattern;
    }
    EXPECT_TRUE(CDir::IsDir(nbuffer("src//")));
    EXPECT_FALSE(CDir::IsDir(nbuffer("nodir")));
    EXPECT_FALSE(CDir::IsDir(nbuffer()));
}

TEST_F(CDirPaths, FullPathsAreLexical) {
    dir("real/inner");
    // The link points two levels down, so following it on disk and then going up would end in
    // root/real, not in root.
    std::filesystem::create_directory_symlink(root + "/real/inner", root + "/link");
    const std::string r = root;
    // A final slash survives only if the input had one: "./" keeps it, "." does not. Going up
    // stops at the root: "/a/b/../../../c/" climbs three levels from a depth of two and still
    // gives "/c/".
    const struct {
        std::string in, out;
    } cases[] = {
        {"x", r + "/x"}, {"./x/", r + "/x/"},         {".", r},
        {"./", r + "/"}, {"a/../b", r + "/b"},        {"a//b/./c/..", r + "/a/b"},
        {"link/..", r}, // not the link's parent "real"
        {"/../..", "/"}, {"/a/b/../../../c/", "/c/"}, {"a\\..\\b", r + "/a\\..\\b"},
    };
    for (const auto& c : cases) {
        nbuffer p = nb(c.in);
        CDir::ConvToFullPath(p);
        EXPECT_EQ(str(p), c.out) << c.in;
    }
    // Unlike the conversion of ".", this result ends in a slash.
    EXPECT_EQ(str(CDir::GetPwd()), r + "/");
}

TEST_F(CDirPaths, EmptyArgumentsAreRefused) {
    nbuffer empty;
    EXPECT_EQ(dir_error([&] { CDir::GetPathDir(empty); }, 2),
              "CDir::GetPathDir - nothing to match");
    EXPECT_EQ(dir_error([&] { CDir::GetPathFilename(empty); }, 2),
              "CDir::GetPathFilename - nothing to match");
    EXPECT_EQ(dir_error([&] { CDir::ConvToFullPath(empty); }, 2),
              "CDir::ConvToFullPath - nothing to convert");
    EXPECT_EQ(dir_error([&] { CDir::MakeDir(empty, true); }, 2), "CDir::MakeDir - nothing to make");
    // The variable needs a name: `CDir(empty);` would declare a new CDir called empty instead of
    // opening the buffer.
    EXPECT_EQ(dir_error([&] { CDir d(empty); }, 2), "CDir::Open - nothing to open");
}

TEST_F(CDirPaths, LostWorkingDirectoryIsReported) {
    dir("gone");
    // The order matters: the process must be inside the directory before it is removed, so that
    // its working directory no longer has a path. System error 2 below is ENOENT.
    ASSERT_EQ(chdir("gone"), 0);
    ASSERT_EQ(rmdir((root + "/gone").c_str()), 0);
    nbuffer rel("x");
    EXPECT_EQ(dir_error([&] { CDir::ConvToFullPath(rel); }, 9),
              "CDir::ConvToFullPath - error convert to full path\n"
              "  path to convert   = x\n"
              "  system error no   = 2\n"
              "  system error desc = No such file or directory");
    EXPECT_EQ(dir_error([] { CDir::GetPwd(); }, 12),
              "CDir::GetPwd - error get path of current working dir\n"
              "  system error no   = 2\n"
              "  system error desc = No such file or directory");
    nbuffer abs = nb(root + "/./y");
    CDir::ConvToFullPath(abs); // absolute paths need no working directory
    EXPECT_EQ(str(abs), root + "/y");
}

TEST_F(CDirPaths, OpenHoldsFullDirectoryForm) {
    dir("sub/deeper");
    EXPECT_EQ(str(CDir(nbuffer(".")).GetPath()), root + "/");
    EXPECT_EQ(str(CDir(nbuffer("sub//")).GetPath()), root + "/sub/");
    // The ".." is folded away before the path is stored, so the object holds sub itself.
    EXPECT_EQ(str(CDir(nbuffer("sub/deeper/..")).GetPath()), root + "/sub/");
    CDir sub(nbuffer("sub"));
    // The name is taken relative to `sub`, not to the working directory.
    EXPECT_EQ(str(sub.OpenSubDir(nbuffer("deeper")).GetPath()), root + "/sub/deeper/");
    // The message shows the full directory form, with the final slash, although the argument was
    // relative and had none.
    EXPECT_EQ(dir_error([] { CDir d(nbuffer("missing/x")); }, 3),
              "CDir::Open - error open dir : not exist\n"
              "  dir to open         = " +
                  root +
                  "/missing/x/\n"
                  "  current working dir = " +
                  root + "/\n");
    EXPECT_EQ(dir_error([&] { sub.OpenSubDir(nbuffer("nope")); }, 3),
              "CDir::Open - error open dir : not exist\n"
              "  dir to open         = " +
                  root +
                  "/sub/nope/\n"
                  "  current working dir = " +
                  root + "/\n");
    // no_check takes the path as it is; create makes it with its parents.
    EXPECT_EQ(str(CDir(nbuffer("ghost"), false, true).GetPath()), root + "/ghost/");
    EXPECT_FALSE(CDir::IsDir(nbuffer("ghost")));
    CDir made(nbuffer("new/a/b"), true);
    EXPECT_TRUE(CDir::IsDir(nbuffer("new/a/b")));
}

TEST_F(CDirPaths, MakeDirCreatesParentsOrReports) {
    CDir::MakeDir(nbuffer("p/q/r/"), true);
    EXPECT_TRUE(CDir::IsDir(nbuffer("p/q/r")));
    CDir::MakeDir(nbuffer("p/q"), false); // existing: nothing to do
    // Created by its full path and then looked up by its relative one, so both must lead to the
    // same place.
    CDir::MakeDir(nbuffer(full("abs").c_str()), false);
    EXPECT_TRUE(CDir::IsDir(nbuffer("abs")));
    // The parent "x" is missing and the recursive flag is off, so the system refuses with ENOENT.
    // The message repeats the path as given, not its full form.
    EXPECT_EQ(dir_error([] { CDir::MakeDir(nbuffer("x/y"), false); }, 8),
              "CDir::MakeDir - error create dir\n"
              "  dir to create     = x/y\n"
              "  is recursive job  = false\n"
              "  system error no   = 2\n"
              "  system error desc = No such file or directory");
    file("plain");
    // A regular file stands where a parent is needed, which even the recursive form cannot pass:
    // error 20 is ENOTDIR. The reported path has lost its final slashes, "plain/y//" becoming
    // "plain/y".
    EXPECT_EQ(dir_error([] { CDir::MakeDir(nbuffer("plain/y//"), true); }, 8),
              "CDir::MakeDir - error create dir\n"
              "  dir to create     = plain/y\n"
              "  is recursive job  = true\n"
              "  system error no   = 20\n"
              "  system error desc = Not a directory");
}
