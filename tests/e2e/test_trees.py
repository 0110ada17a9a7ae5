"""Walks over real trees: version-control metadata, binary files, links, one rewrite per file,
deep trees, file lists from other tools, and names that fold without the locale."""
import fcntl
import os
import resource
import shutil
import subprocess
import time
import unittest

from attacker import readable_qln
from qlntest import QLN, ScratchTest, run

# A PNG signature and chunk header, then the search string inside the "image" data.
PNG = b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR\x00\x00\x00\x01main\x00\x00\x00\x00IEND\xaeB`\x82"


def git(cwd, *args):
    # No GIT_DIR or the like from a caller (a hook, `git rebase -x`): the fixture is its own repo.
    env = {k: v for k, v in os.environ.items() if not k.startswith("GIT_")}
    env.update(GIT_AUTHOR_NAME="qln", GIT_AUTHOR_EMAIL="qln@example.com",
               GIT_COMMITTER_NAME="qln", GIT_COMMITTER_EMAIL="qln@example.com",
               GIT_CONFIG_GLOBAL="/dev/null", GIT_CONFIG_SYSTEM="/dev/null")
    return subprocess.run(["git"] + list(args), cwd=cwd, env=env, check=True,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE).stdout


def snapshot(top):
    """Every file below `top` (links as their target text) with its bytes."""
    found = {}
    for folder, dirs, files in os.walk(top):
        for name in files + [d for d in dirs if os.path.islink(os.path.join(folder, d))]:
            p = os.path.join(folder, name)
            rel = os.path.relpath(p, top)
            if os.path.islink(p):
                found[rel] = b"-> " + os.readlink(p).encode()
            else:
                with open(p, "rb") as f:
                    found[rel] = f.read()
    return found


def reported(out):
    """The paths of the per-file reports, in order."""
    return [line.split(b": ", 1)[1].decode() for line in out.split(b"\n")
            if line.startswith(b"## ") and b" replacements in file: " in line]


class Repository(ScratchTest):
    """A real git checkout: a commit, a branch, a remote, a worktree, and other tools' folders."""

    def setUp(self):
        super().setUp()
        self.repo = self.path("repo")
        os.mkdir(self.repo)
        git(self.repo, "init", "-q", "-b", "main")
        self.write("repo/README.txt", "the main text\n")
        self.write("repo/src/app.c", "int main(void) { return 0; }\n")
        self.write("repo/img/logo.png", PNG)
        git(self.repo, "add", ".")
        git(self.repo, "commit", "-q", "-m", "main commit")
        git(self.repo, "branch", "main-old")
        git(self.repo, "remote", "add", "origin", "https://example.com/main.git")
        git(self.repo, "worktree", "add", "-q", "main-wt", "main-old")
        self.write("repo/.hg/store/main.i", "main")
        self.write("repo/.svn/entries", "main")
        self.metadata = {d: snapshot(os.path.join(self.repo, d)) for d in (".git", ".hg", ".svn")}
        self.worktree_link = self.read("repo/main-wt/.git")
        self.status = git(self.repo, "status", "--porcelain")

    def assert_metadata_untouched(self):
        for d, before in self.metadata.items():
            self.assertEqual(snapshot(os.path.join(self.repo, d)), before, d)
        self.assertEqual(self.read("repo/main-wt/.git"), self.worktree_link)
        git(self.repo, "fsck", "--strict")
        git(self.repo, "status", "--porcelain")
        git(os.path.join(self.repo, "main-wt"), "status", "--porcelain")

    def test_walks_rewrite_text_and_leave_metadata_and_binaries(self):
        for encoding in ([], ["-encin:ISO-8859-1"]):
            with self.subTest(encoding=encoding):
                status, out, err = run(["*", "-s", "-f:main", "-t:trunk", "-frc"] + encoding,
                                       cwd=self.repo)
                self.assertEqual((status, err), (0, b""))
                self.assertEqual(sorted(reported(out)), sorted(
                    os.path.join(self.repo, p) for p in
                    ["README.txt", "src/app.c", "main-wt/README.txt", "main-wt/src/app.c"]))
                self.assertEqual(self.read("repo/README.txt"), b"the trunk text\n")
                self.assertEqual(self.read("repo/src/app.c"), b"int trunk(void) { return 0; }\n")
                self.assertEqual(self.read("repo/img/logo.png"), PNG)
                self.assert_metadata_untouched()
                self.assertEqual(git(self.repo, "branch", "--show-current"), b"main\n")
                for p in ["README.txt", "src/app.c", "main-wt/README.txt", "main-wt/src/app.c"]:
                    path = os.path.join(self.repo, p)
                    with open(path, "rb") as f:
                        data = f.read()
                    with open(path, "wb") as f:
                        f.write(data.replace(b"trunk", b"main"))
        self.assertEqual(git(self.repo, "status", "--porcelain"), self.status)

    def test_binary_switch_includes_binaries_but_never_metadata(self):
        status, out, err = run(["*", "-s", "-f:main", "-t:trunk", "-binary", "-encin:ISO-8859-1"],
                               cwd=self.repo)
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(self.read("repo/img/logo.png"), PNG.replace(b"main", b"trunk"))
        self.assert_metadata_untouched()

    def test_named_metadata_is_still_reached(self):
        status, _, err = run([".git/config", "-f:example.com/main", "-t:example.org/main"],
                             cwd=self.repo)
        self.assertEqual((status, err), (0, b""))
        self.assertIn(b"https://example.org/main.git", self.read("repo/.git/config"))
        status, out, _ = run(["repo/.svn/*", "-f:main", "-t:trunk", "-frc"], cwd=self.dir)
        self.assertEqual(reported(out), [self.path("repo/.svn/entries")])

    def test_files0_from_git_ls_files(self):
        self.write("repo/untracked.txt", "main")
        names = git(self.repo, "ls-files", "-z")
        status, out, err = run(["-files0:-", "-f:main", "-t:trunk", "-frc"], stdin=names,
                               cwd=self.repo)
        self.assertEqual((status, err), (0, b""))
        # In the order listed; the binary counts as found and stays as it is.
        self.assertEqual(reported(out), [os.path.join(self.repo, p)
                                         for p in ["README.txt", "src/app.c"]])
        self.assertEqual(self.read("repo/untracked.txt"), b"main")
        self.assertEqual(self.read("repo/img/logo.png"), PNG)
        self.assert_metadata_untouched()


    def test_files0_never_leaves_the_current_folder(self):
        """The index holds sub/passwd while the work tree has sub as a link to a folder
        outside; names with ../ or absolute ones leaving the folder are passed over too."""
        self.write("repo/sub/passwd", "main")
        git(self.repo, "add", "sub/passwd")
        git(self.repo, "commit", "-q", "-m", "sub")
        self.write("victim/passwd", "main")
        self.write("other.txt", "main")
        shutil.rmtree(self.path("repo/sub"))
        os.symlink(self.path("victim"), self.path("repo/sub"))
        names = git(self.repo, "ls-files", "-z") + b"../other.txt\0" + \
            self.path("other.txt").encode() + b"\0" + self.path("repo/README.txt").encode()
        status, out, err = run(["-files0:-", "-f:main", "-t:trunk", "-frc"], stdin=names,
                               cwd=self.repo)
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(reported(out), [os.path.join(self.repo, p)
                                         for p in ["README.txt", "src/app.c"]])
        self.assertEqual(self.read("victim/passwd"), b"main")
        self.assertEqual(os.listdir(self.path("victim")), ["passwd"])
        self.assertEqual(self.read("other.txt"), b"main")


class BinaryFiles(ScratchTest):
    def test_found_files_with_nul_bytes_are_skipped_unless_binary(self):
        self.write("t.txt", b"needle")
        self.write("b.dat", b"needle\x00")
        self.write("sub/c.dat", b"\x00needle")
        cases = [
            (["*", "-s"], 0, ["t.txt"]),
            (["*", "-s", "-binary"], 0, ["b.dat", "t.txt", "sub/c.dat"]),
            (["b.dat"], 0, ["b.dat"]),  # named without wildcards: as before
            (["*.dat", "-s"], 1, []),
            (["*", "-s", "/BINARY"], 0, ["b.dat", "t.txt", "sub/c.dat"]),
        ]
        for args, want_status, rewritten in cases:
            with self.subTest(args=args):
                self.write("t.txt", b"needle")
                self.write("b.dat", b"needle\x00")
                self.write("sub/c.dat", b"\x00needle")
                status, out, err = self.qln(*args, "-f:needle", "-t:pin", "-frc")
                self.assertEqual((status, err), (want_status, b""))
                self.assertEqual(reported(out), [self.path(p) for p in rewritten])
                self.assertEqual(self.read("b.dat"),
                                 b"pin\x00" if "b.dat" in rewritten else b"needle\x00")

    def test_nul_bytes_are_text_in_wide_encodings(self):
        for name, data in [("UTF-16LE", "needle".encode("utf-16-le")),
                           ("UTF-16BE", "needle".encode("utf-16-be")),
                           ("ucs-2", "needle".encode("utf-16-le"))]:
            with self.subTest(name=name):
                self.write("w.txt", data)
                status, out, err = self.qln("*.txt", "-encin:" + name, "-f:needle", "-t:pin")
                self.assertEqual((status, err), (0, b""))
                self.assertEqual(self.read("w.txt"), data.replace(
                    "needle".encode("utf-16-le" if not name.endswith("BE") else "utf-16-be"),
                    "pin".encode("utf-16-le" if not name.endswith("BE") else "utf-16-be")))

    def test_stdin_with_nul_bytes_is_text(self):
        status, out, err = self.qln("-f:a", "-t:b", stdin=b"a\x00a")
        self.assertEqual((status, out, err), (0, b"b\x00b", b""))


class OneRewritePerFile(ScratchTest):
    def test_links_hard_links_and_overlapping_patterns(self):
        self.write("a.txt", "a")
        os.symlink("a.txt", self.path("la.txt"))
        os.link(self.path("a.txt"), self.path("ha.txt"))
        self.write("sub/b.txt", "a")
        os.symlink("../a.txt", self.path("sub/up.txt"))
        cases = [
            (["*.txt"], ["a.txt"]),
            (["la.txt", "*.txt"], ["la.txt"]),
            (["ha.txt", "a.txt", "la.txt"], ["ha.txt"]),
            (["*", "-s"], ["a.txt", "sub/b.txt"]),
            (["sub/*", "*.txt", "sub/b.txt"], ["sub/b.txt", "a.txt"]),
        ]
        for args, want in cases:
            with self.subTest(args=args):
                self.write("a.txt", "a")  # rewrites the shared inode in place
                self.write("sub/b.txt", "a")
                status, out, err = self.qln(*args, "-f:a", "-t:aa", "-frc")
                self.assertEqual((status, err), (0, b""))
                self.assertEqual(reported(out), [self.path(p) for p in want])
                self.assertEqual(self.read("a.txt"), b"aa")
                self.assertEqual(self.read("ha.txt"), b"aa")

    def test_same_result_on_every_run(self):
        for n in range(30):
            self.write("t/f%02d.txt" % n, "x")
            os.symlink("f%02d.txt" % n, self.path("t/l%02d.txt" % n))
        first = None
        for _ in range(3):
            for n in range(30):
                self.write("t/f%02d.txt" % n, "x")
            status, out, _ = self.qln("t/*", "-f:x", "-t:xx", "-frc")
            self.assertEqual(status, 0)
            first = first or out
            self.assertEqual(out, first)
        self.assertEqual(len(reported(first)), 30)


class LinksLeavingTheTree(ScratchTest):
    def test_found_links_stay_inside_named_links_are_followed(self):
        self.write("outside/secret.txt", "key")
        self.write("tree/own.txt", "key")
        os.symlink(self.path("outside/secret.txt"), self.path("tree/abs.txt"))
        os.symlink("../outside/secret.txt", self.path("tree/rel.txt"))
        os.symlink("own.txt", self.path("tree/in.txt"))
        tree = self.path("tree")
        status, out, err = run(["*", "-s", "-f:key", "-t:KEY", "-frc"], cwd=tree)
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(reported(out), [os.path.join(tree, "in.txt")])
        self.assertEqual(self.read("outside/secret.txt"), b"key")
        self.assertEqual(self.read("tree/own.txt"), b"KEY")
        status, out, err = run(["rel.txt", "-f:key", "-t:KEY", "-frc"], cwd=tree)
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(self.read("outside/secret.txt"), b"KEY")


class SwappedAfterListing(ScratchTest):
    """A found name that is swapped between the listing and its read is refused, not followed.

    qln's reports go to a pipe of one page that nobody reads yet: once the first report is
    there every input has been listed, and qln cannot get past the early files' reports to the
    late names until the pipe is read, so the swap always falls in that window. That holds for
    one file at a time (-j:1): threads work ahead of the reports and may reach the late names
    before the swap."""

    EARLY = 300

    def build_tree(self):
        shutil.rmtree(self.path("tree"), ignore_errors=True)
        self.write("outside/secret.txt", "key")
        for i in range(self.EARLY):
            self.write("tree/a%03d.txt" % i, "key")
        self.write("tree/own3.dat", "key")
        self.write("tree/own4.dat", "key")
        self.write("tree/spare.dat", "key")
        for name in ["z1.txt", "z2.txt"]:
            self.write("tree/" + name, "key")
        os.symlink("own3.dat", self.path("tree/z3.txt"))
        os.symlink("own4.dat", self.path("tree/z4.txt"))

    def swap(self):
        os.unlink(self.path("tree/z1.txt"))
        os.symlink(self.path("outside/secret.txt"), self.path("tree/z1.txt"))
        os.rename(self.path("tree/spare.dat"), self.path("tree/z2.txt"))
        os.unlink(self.path("tree/z3.txt"))
        os.symlink("../outside/secret.txt", self.path("tree/z3.txt"))

    def run_held(self, args):
        read_end, write_end = os.pipe()
        self.assertEqual(fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, 4096), 4096)
        p = subprocess.Popen([QLN, "-j:1"] + args, cwd=self.path("tree"),
                             stdin=subprocess.DEVNULL, stdout=write_end, stderr=subprocess.PIPE,
                             env=dict(os.environ, LC_ALL="C.UTF-8"))
        os.close(write_end)
        with os.fdopen(read_end, "rb") as reports:
            first = reports.read(1)
            self.assertEqual(first, b"\n")
            self.swap()
            out = first + reports.read()
        err = p.stderr.read()
        p.stderr.close()
        return p.wait(), out, err

    def test_swapped_names_are_reported_and_nothing_outside_is_written(self):
        names = ["a%03d.txt" % i for i in range(self.EARLY)] + ["z1.txt", "z2.txt", "z3.txt",
                                                               "z4.txt"]
        self.write("list0", "\0".join(names))
        tree = self.path("tree")
        for args in (["*.txt"], ["-files0:../list0"]):
            with self.subTest(args=args):
                self.build_tree()
                # One worker: with several, later files may be read before the reports
                # of the early ones block, and the swap would miss its window.
                status, out, err = self.run_held(args + ["-f:key", "-t:KEY", "-frc", "-j:1"])
                self.assertEqual(err, b"".join(
                    b"[ERROR] file changed while being processed: " +
                    os.path.join(tree, n).encode() + b"\n" for n in ["z1.txt", "z2.txt",
                                                                      "z3.txt"]))
                self.assertEqual(status, 255)
                self.assertEqual(reported(out), [os.path.join(tree, n) for n in names[:-4]] +
                                 [os.path.join(tree, "z4.txt")])
                self.assertEqual(self.read("outside/secret.txt"), b"key")
                self.assertEqual(self.read("tree/z2.txt"), b"key")
                self.assertEqual(self.read("tree/own3.dat"), b"key")
                self.assertEqual(self.read("tree/own4.dat"), b"KEY")
                self.assertEqual(os.readlink(self.path("tree/z1.txt")),
                                 self.path("outside/secret.txt"))

class DeepTrees(ScratchTest):
    def tearDown(self):
        subprocess.run(["rm", "-rf", self.dir], check=True)  # deeper than shutil can recurse
        super().tearDown()

    def test_deep_tree_with_a_small_stack(self):
        deep = self.dir
        for _ in range(2000):
            deep = os.path.join(deep, "d")
            os.mkdir(deep)
        with open(os.path.join(deep, "leaf.txt"), "wb") as f:
            f.write(b"hit")

        def small_stack():
            resource.setrlimit(resource.RLIMIT_STACK, (256 * 1024, 256 * 1024))

        p = subprocess.run([QLN, "*.txt", "-s", "-f:hit", "-t:HIT", "-frc"], cwd=self.dir,
                           preexec_fn=small_stack, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=120)
        self.assertEqual((p.returncode, p.stderr), (0, b""))
        self.assertEqual(reported(p.stdout), [os.path.join(deep, "leaf.txt")])
        with open(os.path.join(deep, "leaf.txt"), "rb") as f:
            self.assertEqual(f.read(), b"HIT")


    def test_tree_deeper_than_a_path_can_name(self):
        """10,000 levels: far past the longest path the system looks up, so every folder is
        entered from its parent; a folder that cannot be entered is reported and the rest is
        done. Run as another user when root, whom no folder can keep out."""
        tree = self.path("tree")
        os.mkdir(tree)
        os.chmod(self.dir, 0o755)

        def as_another_user():
            if os.geteuid() == 0:
                os.chown(tree, 65534, 65534)
                os.setgid(65534)
                os.setuid(65534)

        def write(name, fd):
            with open(os.open(name, os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd), "wb") as f:
                f.write(b"hit")

        def build():
            fd = os.open(tree, os.O_RDONLY | os.O_DIRECTORY)
            for level in range(10_000):
                os.mkdir("d", dir_fd=fd)
                if level == 5_000:
                    os.mkdir("shut", dir_fd=fd)
                    shut = os.open("shut", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
                    write("in.txt", shut)
                    os.close(shut)
                    os.chmod("shut", 0o000, dir_fd=fd)
                write("f.txt", fd)
                fd, up = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd), fd
                os.close(up)
            write("leaf.txt", fd)

        pid = os.fork()
        if pid == 0:
            try:
                as_another_user()
                build()
            finally:
                os._exit(0)
        os.waitpid(pid, 0)
        if os.stat(tree).st_uid == os.getuid() == 0:
            self.skipTest("no other user to run qln as")

        def small_stack():
            as_another_user()
            resource.setrlimit(resource.RLIMIT_STACK, (256 * 1024, 256 * 1024))

        env = dict(os.environ, HOME="/nonexistent")  # no state folder of someone else's
        env.pop("XDG_STATE_HOME", None)
        p = subprocess.run([readable_qln(), "*.txt", "-s", "-f:hit", "-t:HIT", "-frc"],
                           cwd=tree, env=env, preexec_fn=small_stack, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=300)
        level_5000 = os.path.join(tree, *["d"] * 5_000)
        self.assertEqual(p.stderr, b"[ERROR] can't enter folder: " + level_5000.encode()
                         + b"/shut/ (Permission denied)\n")
        self.assertEqual(p.returncode, 255)
        found = reported(p.stdout)
        self.assertEqual(len(found), 10_001)
        self.assertEqual(found[:2], [os.path.join(tree, "f.txt"),
                                     os.path.join(tree, *["d"] * 10_000, "leaf.txt")])
        self.assertEqual(found[-1], os.path.join(tree, "d", "f.txt"))
        fd = os.open(os.path.join(tree, *["d"] * 1_000), os.O_RDONLY | os.O_DIRECTORY)
        with open(os.open("f.txt", os.O_RDONLY, dir_fd=fd), "rb") as f:
            self.assertEqual(f.read(), b"HIT")
        os.close(fd)
        if os.geteuid() != 0:  # so that the folder can be removed
            fd = os.open(tree, os.O_RDONLY | os.O_DIRECTORY)
            for _ in range(5_000):
                fd, up = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd), fd
                os.close(up)
            os.chmod("shut", 0o755, dir_fd=fd)
            os.close(fd)


class FileLists(ScratchTest):
    def test_lines_and_nul_separated_lists(self):
        self.write("a.txt", "x")
        self.write("sp ace.txt", "x")
        self.write("st*r.txt", "x")
        self.write("b.txt", "x")
        self.write("new\nline.txt", "x")
        self.write(b"\xff.txt".decode("utf-8", "surrogateescape"), "x")
        self.write("bin.dat", b"x\x00")
        os.mkdir(self.path("dir"))
        os.mkfifo(self.path("fifo"))
        self.write("list", b"sp ace.txt\n\nst*r.txt\na.txt\n./a.txt\ndir\nfifo\n\xff.txt\n"
                           b"bin.dat\nmissing.txt\n")
        missing = self.path("missing.txt").encode()
        status, out, err = self.qln("-files:list", "b.txt", "-f:x", "-t:y", "-frc")
        self.assertEqual(status, 255)
        self.assertEqual(err, b"[ERROR] failed reading file: " + missing + b"\n@ "
                         + err.split(b"\n@ ", 1)[1])
        self.assertEqual(err.count(b"[ERROR]"), 1)
        # Command-line patterns first, then the list in its order, each file once.
        self.assertEqual(out.split(b"\n## 1 replacements in file: ")[1:], [
            self.path(p).encode() + b"\n" for p in ["b.txt", "sp ace.txt", "st*r.txt", "a.txt"]]
            + [self.path("").encode() + b"\xff.txt\n"])
        self.assertEqual(self.read("b.txt"), b"y")
        self.assertEqual(self.read("new\nline.txt"), b"x")
        self.assertEqual(self.read("bin.dat"), b"x\x00")
        self.write("list0", b"new\nline.txt\x00\x00a.txt\x00a.txt")
        self.write("a.txt", "x")
        status, out, err = self.qln("/files0=list0", "-f:x", "-t:y", "-frc")
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(out, b"".join(b"\n## 1 replacements in file: " + self.path(p).encode()
                                       + b"\n" for p in ["new\nline.txt", "a.txt"]))
        self.assertEqual(self.read("new\nline.txt"), b"y")
        self.assertEqual(self.read("a.txt"), b"y")

    def test_list_on_stdin_means_files_not_text(self):
        self.write("a.txt", "x")
        status, out, err = self.qln("-files:-", "-f:x", "-t:y", stdin=b"a.txt\n")
        self.assertEqual((status, out, err), (0, b"", b""))
        self.assertEqual(self.read("a.txt"), b"y")
        status, out, err = self.qln("-files:-", "-f:x", "-t:y", stdin=b"\n")
        self.assertEqual((status, out, err), (255, b"", b"[FATAL ERROR] can't find the file(s)!\n"))

    def test_list_from_a_named_fifo_waits_for_its_writer(self):
        self.write("a.txt", "x")
        os.mkfifo(self.path("names"))
        p = subprocess.Popen([QLN, "-files:names", "-f:x", "-t:y"], cwd=self.dir,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        # The writer comes late: qln must wait for it rather than take an empty list.
        time.sleep(0.5)
        fd = None
        while fd is None and p.poll() is None:
            try:
                fd = os.open(self.path("names"), os.O_WRONLY | os.O_NONBLOCK)
            except OSError:
                time.sleep(0.05)  # qln has not opened its end yet
        if fd is not None:
            os.write(fd, b"a.txt\n")
            os.close(fd)
        out, err = p.communicate(timeout=60)
        self.assertEqual((p.returncode, out, err), (0, b"", b""))
        self.assertEqual(self.read("a.txt"), b"y")

    def test_unreadable_list_ends_the_run(self):
        self.write("a.txt", "x")
        status, out, err = self.qln("-files:nolist", "a.txt", "-f:x", "-t:y")
        self.assertEqual((status, out), (255, b""))
        self.assertTrue(err.startswith(b"[FATAL ERROR] "), err)
        self.assertEqual(self.read("a.txt"), b"x")


class LocaleIndependentNames(ScratchTest):
    LOCALE = "tr_TR.UTF-8"

    def setUp(self):
        super().setUp()
        locales = subprocess.run(["locale", "-a"], stdout=subprocess.PIPE).stdout.lower()
        if b"tr_tr.utf8" not in locales.split():
            self.skipTest("no tr_TR.UTF-8 locale on this machine (tools/deps installs "
                          "locales-all)")

    def test_switch_and_encoding_names_under_turkish_locale(self):
        env = {"LC_ALL": self.LOCALE}
        cases = [
            (["-FIC:a", "-t:b"], b"aAIi", (0, b"bbIi", b"")),
            (["-FIC:i", "-t:x"], b"iI", (0, b"xx", b"")),
            (["-RIC:[a]", "-t:b"], b"aA", (0, b"bb", b"")),
            (["-encin:ISO-8859-9", "-encout:iso-8859-9", "-f:a", "-t:b"], b"a\xdd",
             (0, b"b\xdd", b"")),
            (["-ENCIN:utf-8", "-encout:UTF-8", "-f:i", "-t:I"], b"ii", (0, b"II", b"")),
            (["-f:a", "-t:b", "-UNISIGN", "-STDIO"], b"a", (0, b"b", b"")),
        ]
        for args, stdin, want in cases:
            with self.subTest(args=args):
                self.assertEqual(run(args, stdin=stdin, env=env), want)
        self.write("bin.dat", b"a\x00")
        status, _, err = self.qln("*.dat", "-f:a", "-t:b", "-BINARY", env=env)
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(self.read("bin.dat"), b"b\x00")


if __name__ == "__main__":
    unittest.main()
